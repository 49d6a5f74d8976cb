/*
 * Draws the Reverb tile's diagram and decides when it must be redrawn. update runs once per editor
 * tick: it compares the incoming settings with the stored ones, starts or advances a type
 * cross-fade, and repaints only when something drawn changed or a fade is running. paint fills the
 * well, splits the component into the figure part and the time-diagram part, and calls drawSpace
 * and drawResponse once per type with that type's fade weight as alpha, so the outgoing and
 * incoming drawings overlap during a fade. drawResponse takes its times from responseFor and its
 * tail heights from tailHeightAt, which are static so they can be computed without a component.
 */
#include "panels/ReverbVisual.h"

#include "ui/DrawingHelpers.h"
#include "ui/Theme.h"
#include "modules/DspCore.h"
#include "modules/ReverbCharacter.h"

#include <algorithm>
#include <cmath>

namespace
{
// Alpha 0..1 becomes the nearest byte, so faded layers land on the same steps
// whatever the colour's own alpha was.
juce::Colour withAlphaByte (juce::Colour c, float alpha)
{
    // jlimit also catches weights outside 0..1; for example, alpha 0.5 gives 127.5, which rounds
    // to byte 128.
    return c.withAlpha ((juce::uint8) juce::jlimit (0, 255, juce::roundToInt (alpha * 255.0f)));
}

constexpr float figureShare = 0.42f;  // of the inner height, for the space figure
// The tail's height at its onset, as a fraction of the time diagram's height.
constexpr float tailOnsetHeight = 0.72f;
// Height of the first tap; later taps scale from it by gain.
constexpr float tallestTapHeight = 0.82f;
// 56 segments give 57 envelope points from onset to window end.
constexpr int tailSegments = 56;
} // namespace

ReverbVisual::ReverbVisual (juce::Colour accent)
    : colour (accent)
{
}

ReverbVisual::~ReverbVisual() = default;

void ReverbVisual::update (const ReverbSettings& newSettings, bool isOn)
{
    // Starts from the running fade weight so an ongoing cross-fade keeps advancing even when
    // nothing else changed.
    float weight = fade;
    bool changed = true;

    // Within one type, only the on state, size, decay, pre-delay and damping trigger a repaint;
    // width, the cuts and mix are stored but never redraw on their own.
    if (newSettings.type == settings.type)
    {
        changed = ! (isOn == moduleOn
                     && approxEqual (newSettings.size, settings.size)
                     && approxEqual (newSettings.decay, settings.decay)
                     && approxEqual (newSettings.preDelay, settings.preDelay)
                     && approxEqual (newSettings.damping, settings.damping));
    }
    else
    {
        // A change mid-fade drops the older type and fades from the interrupted one.
        fromType = settings.type;
        fade = 0.0f;
        // Weight 0 makes the step below set fade to 0.12 on this same tick.
        weight = 0.0f;
    }

    // Stored before the fade advances, so paint already draws the new type and the new values.
    settings = newSettings;
    moduleOn = isOn;

    // Trace from a type change: 0.12, 0.24 … 0.96, then min(1.08, 1) = 1, which is nine ticks,
    // each repainting. The tick after that finds weight 1 and falls back to the comparison above.
    if (weight < 1.0f)
    {
        fade = std::min (weight + fadeStep, 1.0f);
        changed = true;
    }

    if (changed)
    {
        // Counts requests, not actual paints; several repaint calls may coalesce into one paint.
        ++repaintRequests;
        repaint();
    }
}

juce::Rectangle<float> ReverbVisual::spaceArea (float width, float height)
{
    // 5 px margins left and right, 4 px top and bottom; max keeps a tiny component from giving
    // negative sizes. For 200 x 100 the figure is 190 x 38.64 at (5, 4).
    const auto iw = std::max (width - 10.0f, 0.0f);
    const auto ih = std::max (height - 8.0f, 0.0f);
    return { 5.0f, 4.0f, iw, figureShare * ih };
}

juce::Rectangle<float> ReverbVisual::responseArea (float width, float height)
{
    const auto iw = std::max (width - 10.0f, 0.0f);
    const auto ih = std::max (height - 8.0f, 0.0f);
    const auto upper = figureShare * ih;
    // A 2 px gap, or less when nothing is left. For 200 x 100 the lower part starts at y 44.64 and
    // is 51.36 high.
    const auto gap = std::min (ih - upper, 2.0f);
    return { 5.0f, 4.0f + upper + gap, iw, ih - upper - gap };
}

void ReverbVisual::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    if (w <= 0.0f || h <= 0.0f)
        return;

    g.setColour (displayWellColour (0.035f));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 4.0f);

    const auto upper = spaceArea (w, h);
    const auto lower = responseArea (w, h);

    // Both types are drawn with the current settings. At fade 0.36 the old type draws at 0.64 and
    // the new at 0.36, so the weights always sum to 1.
    if (fade < 1.0f)
    {
        drawSpace (g, upper, fromType, 1.0f - fade);
        drawResponse (g, lower, fromType, 1.0f - fade);
        drawSpace (g, upper, settings.type, fade);
        drawResponse (g, lower, settings.type, fade);
    }
    else
    {
        drawSpace (g, upper, settings.type, 1.0f);
        drawResponse (g, lower, settings.type, 1.0f);
    }

    g.setColour (theme::outline);
    g.drawRoundedRectangle (0.5f, 0.5f, std::max (w - 1.0f, 0.0f), std::max (h - 1.0f, 0.0f), 4.0f, 1.0f);
}

void ReverbVisual::drawSpace (juce::Graphics& g, juce::Rectangle<float> area, int type, float alpha) const
{
    const auto ax = area.getX();
    const auto ay = area.getY();
    const auto aw = area.getWidth();
    const auto ah = area.getHeight();

    const auto cx = ax + aw / 2.0f;
    // The figure's scale: 2.6 times the area height unless the width minus 6 px is smaller. For a
    // 190 x 38.64 area this is 100.46.
    const auto big = std::max (0.0f, std::min (2.6f * ah, aw - 6.0f)); // never a negative figure
    const auto bottom = ay + ah - 1.0f;

    juce::Path outline, detail;

    if (type == (int) ReverbType::plate)
    {
        // The plate is at most 0.85 of the area height wide; with the example above, min(32.8,
        // 42.2) gives 32.8.
        const auto pw = std::min (0.85f * ah, 0.42f * big);
        const auto px = cx - pw / 2.0f;
        const auto plateHeight = std::max (ah - 7.0f, 0.0f);
        outline.addRoundedRectangle (px, ay + 3.0f, pw, plateHeight, 1.5f);

        // The plate's splayed supports, then three lines across the plate.
        detail.startNewSubPath (px - 6.0f, bottom);
        detail.lineTo (px, ay + 3.0f);
        detail.startNewSubPath (px + pw + 6.0f, bottom);
        detail.lineTo (px + pw, ay + 3.0f);

        for (int k = 1; k <= 3; ++k)
        {
            const auto y = ay + 3.0f + (float) k * plateHeight / 4.0f;
            detail.startNewSubPath (px + 2.0f, y);
            detail.lineTo (px + pw - 2.0f, y);
        }
    }
    else if (type == (int) ReverbType::room)
    {
        const auto rw = 0.62f * big;
        const auto rx = cx - rw / 2.0f;
        const auto rh = 0.66f * ah;
        const auto rt = bottom - rh;

        outline.addRectangle (rx, rt, rw, rh);

        // The top face in perspective.
        outline.startNewSubPath (rx, rt);
        outline.lineTo (rx + 0.16f * rw, rt - 0.2f * ah);
        outline.lineTo (rx + rw + 0.16f * rw, rt - 0.2f * ah);
        outline.lineTo (rx + rw, rt);

        // Two reflection rays from a source inside the room.
        const juce::Point<float> source { rx + 0.3f * rw, rt + 0.5f * rh };
        detail.startNewSubPath (source);
        detail.lineTo (rx + rw - 1.0f, rt + 0.28f * rh);
        detail.lineTo (rx + 0.45f * rw, bottom - 1.0f);
        detail.startNewSubPath (source);
        detail.lineTo (rx + 1.0f, bottom - 0.25f * rh);
    }
    else
    {
        // Every type other than plate and room draws as the hall.
        const auto hw = std::max (0.0f, std::min (aw - 4.0f, 0.92f * big));
        const auto hx = cx - hw / 2.0f;
        const auto wallTop = bottom - 0.34f * ah;

        outline.startNewSubPath (hx, bottom);
        outline.lineTo (hx, wallTop);
        // The control point sits above the area, but a symmetric quadratic peaks halfway between
        // wall top and control point, at about ay + 0.18·ah + 0.5, so the vault stays inside the
        // area.
        outline.quadraticTo (cx, ay + 2.0f - 0.3f * ah, hx + hw, wallTop);
        outline.lineTo (hx + hw, bottom);

        // Sound rising from the stage to the side walls and up into the vault.
        for (const auto side : { -1.0f, 1.0f })
        {
            detail.startNewSubPath (cx, bottom - 0.18f * ah);
            detail.lineTo (cx + 0.46f * side * hw, wallTop + 0.06f * ah);
            detail.lineTo (cx + 0.16f * side * hw, ay + 2.0f + 0.16f * ah);
        }
    }

    // Off dims only the figure; drawResponse always uses the accent.
    const auto ink = moduleOn ? colour : theme::textDim;

    g.setColour (withAlphaByte (ink, 0.85f * alpha));
    g.strokePath (outline, juce::PathStrokeType (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    g.setColour (withAlphaByte (ink, 0.36f * alpha));
    g.strokePath (detail, juce::PathStrokeType (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

ReverbVisual::Response ReverbVisual::responseFor (const ReverbSettings& s, int type)
{
    const auto ch = getReverbCharacter (type);

    Response r;
    // Decay is clamped to 0..1 and maps linearly onto the type's range, so 0.5 gives the midpoint
    // of decayMin and decayMax.
    r.rt60Seconds = ch.decayMin + (ch.decayMax - ch.decayMin) * juce::jlimit (0.0f, 1.0f, s.decay);
    r.preDelayMs = std::max (s.preDelay, 0.0f) + ch.basePreDelay;
    // With no early taps, the tail starts right at the pre-delay.
    r.tailOnsetMs = r.preDelayMs + (ch.tapCount > 0 ? 0.5f * ch.taps[ch.tapCount - 1].timeMs : 0.0f);
    // Size 0 scales tap times by 0.6, size 1 by 1.2.
    r.tapScale = 0.6f + 0.6f * juce::jlimit (0.0f, 1.0f, s.size);
    return r;
}

float ReverbVisual::tailHeightAt (const Response& response, float timeMs)
{
    if (timeMs < response.tailOnsetMs)
        return 0.0f;

    // -60 dB (a factor of 1000) after rt60 seconds.
    const auto seconds = (timeMs - response.tailOnsetMs) / 1000.0f;
    // The 0.05 s floor keeps a zero rt60 from dividing by zero. Example: rt60 2 s, 1 s past onset
    // gives 0.72 · 10^-1.5 ≈ 0.023.
    return tailOnsetHeight * std::pow (10.0f, -3.0f * seconds / std::max (response.rt60Seconds, 0.05f));
}

void ReverbVisual::drawResponse (juce::Graphics& g, juce::Rectangle<float> area, int type, float alpha) const
{
    const auto ax = area.getX();
    const auto ay = area.getY();
    const auto aw = area.getWidth();
    const auto ah = area.getHeight();
    // Under 8 px there is no room for a readable diagram, so nothing is drawn.
    if (aw < 8.0f || ah < 8.0f)
        return;

    // Times are clamped to the window, so taps later than 600 ms pile up on the right edge.
    const auto xAt = [ax, aw] (float timeMs) { return ax + aw * juce::jlimit (0.0f, 1.0f, timeMs / windowMs); };

    const auto ch = getReverbCharacter (type);
    const auto response = responseFor (settings, type);
    const auto top = ay + 1.0f;
    const auto base = ay + ah - 1.0f;

    g.setColour (theme::track);
    // The baseline is snapped to a whole pixel so it stays crisp.
    g.fillRect (ax, (float) juce::roundToInt (base), aw, 1.0f);

    g.setColour (withAlphaByte (theme::textDim, 0.55f * alpha));
    g.fillRect ((float) juce::roundToInt (ax), top, 1.0f, base - top);

    // The tail. Past the window's end (a pre-delay beyond 600 ms) the onset is pinned
    // at the right edge at its onset height rather than extrapolated upwards.
    const auto onset = response.tailOnsetMs;
    juce::Path tail;
    tail.startNewSubPath (xAt (onset), base);
    for (int i = 0; i <= tailSegments; ++i)
    {
        const auto t = onset + (float) i * (windowMs - onset) / (float) tailSegments;
        const auto height = tailHeightAt (response, std::max (t, onset));
        tail.lineTo (xAt (t), base - (base - top) * height);
    }
    // Dropping to the baseline at the right edge and closing makes the fill cover exactly the area
    // under the envelope.
    tail.lineTo (ax + aw, base);
    tail.closeSubPath();

    g.setColour (withAlphaByte (colour, 0.22f * alpha));
    g.fillPath (tail);
    g.setColour (withAlphaByte (colour, 0.6f * alpha));
    g.strokePath (tail, juce::PathStrokeType (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    if (ch.tapCount <= 0)
    {
        g.setColour (withAlphaByte (theme::textDim, 0.7f * alpha));
        g.setFont (boldFont (8.0f));
        g.drawText ("NO ER", juce::Rectangle<float> (ax + 4.0f, ay, std::max (aw - 8.0f, 0.0f), juce::jlimit (0.0f, 10.0f, ah)),
                    juce::Justification::topRight, true);
    }
    else
    {
        // Tap heights are relative to the first (loudest) tap.
        g.setColour (withAlphaByte (colour, 0.95f * alpha));
        // The 0.05 floor keeps a silent first tap from blowing up the ratio; taps louder than the
        // first rise above 0.82.
        const auto reference = std::max (ch.taps[0].gain, 0.05f);
        for (int k = 0; k < ch.tapCount; ++k)
        {
            const auto& tap = ch.taps[k];
            const auto x = (float) juce::roundToInt (xAt (response.tapScale * tap.timeMs + response.preDelayMs));
            const auto y = base - (tap.gain / reference) * (base - top) * tallestTapHeight;
            // Taps with zero or negative gain give y ≥ base and are skipped.
            if (y < base)
                g.fillRect (x, y, 1.0f, base - y);
        }
    }

    g.setColour (withAlphaByte (colour, 0.5f * alpha));
    const auto markerX = xAt (response.preDelayMs);
    // The pre-delay marker is dashed: 1.5 px dashes every 3 px.
    for (auto y = top; y < base; y += 3.0f)
        g.fillRect (markerX, y, 1.0f, 1.5f);
}
