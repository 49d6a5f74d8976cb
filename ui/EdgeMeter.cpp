/*
 * Draws two level bars on a dB scale from the polled peak and RMS levels of a stereo meter.
 * refresh samples the meter's atomics and keeps the values it last drew. It also latches the over
 * indicator, which only mouseDown clears. paint lays out the indicator, the bars and the caption,
 * and hands each channel to drawMeterBar, which maps every level through meterProportion.
 */
#include "ui/EdgeMeter.h"

#include "ui/DrawingHelpers.h"
#include "ui/Theme.h"
#include "engine/Meters.h"

#include <cmath>

namespace
{
constexpr float floorDb = -60.0f;
constexpr float changeThreshold = 1.0e-4f;
constexpr float scaleMarksDb[] { -6.0f, -12.0f, -24.0f, -36.0f, -48.0f };
} // namespace

float meterProportion (float level)
{
    // Zero, negative and sub -60 dB levels clamp to the floor. For example, 0.1 is -20 dB, giving
    // (-20 + 60) / 60 ≈ 0.667. Levels above full scale are capped at 1 by the limit.
    const auto db = level > 0.0f ? std::max (20.0f * std::log10 (level), floorDb) : floorDb;
    return juce::jlimit (0.0f, 1.0f, (db - floorDb) / -floorDb);
}

void drawMeterBar (juce::Graphics& g, juce::Rectangle<float> r, float peak, float rms)
{
    const auto x = r.getX(), y = r.getY(), w = r.getWidth(), h = r.getHeight();
    if (w < 2.0f || h < 8.0f)
        return;

    g.setColour (displayWellColour (0.05f));
    g.fillRoundedRectangle (r, 2.0f);

    g.setColour (theme::track);
    // Each mark is a 1 px line at its dB height; -6 dB lands 54/60 = 0.9 of the bar up from the
    // bottom.
    for (auto markDb : scaleMarksDb)
        g.fillRect (juce::Rectangle<float> (x, y + h - h * meterProportion (juce::Decibels::decibelsToGain (markDb)), w, 1.0f));

    // The zone follows the peak, not the RMS. Silence maps to -1000 dB so that it falls into the
    // lowest zone.
    const auto peakDb = peak > 0.0f ? 20.0f * std::log10 (peak) : -1000.0f;
    juce::Colour zone;
    if (peakDb > -1.0f)
        zone = theme::hotColour;
    else if (peakDb > -6.0f)
        zone = theme::warnColour;
    else
        zone = theme::currentTheme == themeMono ? theme::okColour : theme::accent;

    // The RMS body is skipped unless it is more than 1 px tall.
    const auto body = h * meterProportion (rms);
    if (body > 1.0f)
    {
        g.setColour (zone.withAlpha ((juce::uint8) 204));
        g.fillRoundedRectangle (x, y + h - body, w, body, 2.0f);
    }

    // This band reflects only the current peak; the latched indicator is drawn separately by
    // paint.
    const bool over = peak > 1.0f;
    const auto p = h * meterProportion (peak);
    if (p > 1.0f)
    {
        // The line is held 1.5 px below the top so that its 1.5 px stroke stays inside the well at
        // full scale.
        const auto lineY = y + h - std::min (h - 1.5f, p);
        g.setColour (over ? theme::hotColour : theme::text.brighter (0.55f));
        g.drawLine (x, lineY, x + w, lineY, 1.5f);
    }

    if (over)
    {
        g.setColour (theme::hotColour);
        g.fillRect (juce::Rectangle<float> (x, y, w, 3.0f));
    }

    g.setColour (theme::outline);
    g.drawRoundedRectangle (x + 0.5f, y + 0.5f, w - 1.0f, h - 1.0f, 2.0f, 1.0f);
}

//==============================================================================
EdgeMeter::EdgeMeter (const StereoMeter* meterSource, const juce::String& caption)
    : source (meterSource),
      name (caption)
{
    setTooltip (name + " level - click to clear the over indicator");
}

void EdgeMeter::refresh()
{
    if (source == nullptr)
        return;

    // Compared with what was last drawn, not with the last poll: a level that falls by less
    // than the threshold each tick (a slow release near the floor) would otherwise never
    // repaint, and the bar would stay where it was last drawn.
    float newPeak[2], newRms[2];
    bool changed = false;
    for (int c = 0; c < 2; ++c)
    {
        newPeak[c] = source->peakLevel[c].load (std::memory_order_relaxed);
        newRms[c] = source->rmsLevel[c].load (std::memory_order_relaxed);

        if (std::abs (newPeak[c] - peak[c]) > changeThreshold || std::abs (newRms[c] - rms[c]) > changeThreshold)
            changed = true;

        // The latch sets once and forces a repaint even when the levels barely moved.
        if (newPeak[c] > 1.0f && ! overLatched)
        {
            overLatched = true;
            changed = true;
        }
    }

    if (! changed)
        return;

    // Stored levels change only when a repaint is due, so the next comparison is against what is
    // on screen.
    for (int c = 0; c < 2; ++c)
    {
        peak[c] = newPeak[c];
        rms[c] = newRms[c];
    }
    repaint();
}

void EdgeMeter::mouseDown (const juce::MouseEvent&)
{
    if (! overLatched)
        return;

    overLatched = false;
    repaint();
}

void EdgeMeter::paint (juce::Graphics& g)
{
    // A 1 px border is kept on every side.
    const auto width = std::max (getWidth() - 2, 0);
    const auto height = std::max (getHeight() - 2, 0);

    const auto captionHeight = std::min (height, 12);
    g.setColour (theme::textDim);
    g.setFont (boldFont (8.5f));
    g.drawText (name, 1, height + 1 - captionHeight, width, captionHeight, juce::Justification::centred, true);

    // Above the caption: the over indicator, a gap and the bars, 3 px clear of the caption.
    const auto above = std::max (height - captionHeight - 3, 0);
    const auto indicator = std::min (5, above);
    const auto W = (float) width;
    const auto k = (float) indicator;

    if (overLatched)
    {
        g.setColour (theme::hotColour);
        g.fillRoundedRectangle (1.0f, 1.0f, W, k, 2.0f);
    }
    else if (indicator > 0)
    {
        g.setColour (theme::raised.withAlpha ((juce::uint8) 191));
        g.drawRoundedRectangle (1.5f, 1.5f, std::max (W - 1.0f, 0.0f), std::max (k - 1.0f, 0.0f), 2.0f, 1.0f);
    }

    // On small meters the gap and bars shrink. For example, a 40 px tall component gives height
    // 38, caption 12, above 23, indicator 5, gap 3 and 15 px bars starting at y 9.
    const auto gap = std::min (3, above - indicator);
    const auto barTop = (float) (1 + indicator + gap);
    const auto barHeight = (float) (above - indicator - gap);

    // Each bar gets half the width left after a 2 px gap, at least 3 px. For example, width 12
    // gives W 10, with left 4, between 2 and right 4.
    const auto left = std::min (W, std::max ((W - 2.0f) * 0.5f, 3.0f));
    const auto between = std::min (2.0f, W - left);
    const auto right = W - left - between;

    drawMeterBar (g, { 1.0f, barTop, left, barHeight }, peak[0], rms[0]);
    drawMeterBar (g, { 1.0f + left + between, barTop, right, barHeight }, peak[1], rms[1]);
}
