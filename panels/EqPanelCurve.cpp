// EqPanel's response display: the eased magnitude response, the spectrum analyser
// behind it, the grid, the legend and the band nodes.

#include "panels/EqPanel.h"
#include "panels/AnalyserPath.h"

#include "ui/DrawingHelpers.h"
#include "ui/Theme.h"
#include "engine/ParameterNames.h"
#include "engine/VelmoAudioProcessor.h"
#include "modules/EqModule.h"

#include <cmath>

namespace
{
// The curve is designed at this fixed rate, so the same settings draw the same shape in any
// session; only the analyser's frequency axis follows the processor's rate.
constexpr double curveSampleRate = 48000.0; // the curve never depends on the host rate
constexpr float dynamicThresholdDb = 0.05f; // dynamic offsets below this neither redraw nor count
// A magnitude of 0.001 or less, such as the bottom of a deep cut, reads as this floor.
constexpr float curveFloorDb = -60.0f;

// Decides whether the static curve must be recomputed. Slope and channel must match exactly, while
// frequency, gain and Q only need to be approximately equal. dynThr and dynRange are left out
// because the dynamic bells reach the curve through the published offsets instead. It walks a's
// bands and indexes b at the same positions.
bool sameBands (const EqSettings& a, const EqSettings& b)
{
    for (size_t i = 0; i < a.bands.size(); ++i)
    {
        const auto& x = a.bands[i];
        const auto& y = b.bands[i];

        if (x.slope != y.slope || x.chan != y.chan || ! approxEqual (x.freq, y.freq)
            || ! approxEqual (x.gain, y.gain) || ! approxEqual (x.q, y.q))
            return false;
    }

    return true;
}

// Every band setting the display shows besides the curve itself: node positions and
// fills, the labels with their channel letters. dynThr is not drawn.
bool sameDrawnSettings (const EqSettings& a, const EqSettings& b)
{
    // Exact comparisons: any change at all to a drawn setting, dynRange included, counts as a
    // display change.
    for (size_t i = 0; i < a.bands.size(); ++i)
    {
        const auto& x = a.bands[i];
        const auto& y = b.bands[i];

        if (x.freq != y.freq || x.gain != y.gain || x.q != y.q || x.slope != y.slope || x.chan != y.chan
            || x.dynRange != y.dynRange)
            return false;
    }

    return true;
}

float toDb (float magnitude, float floorDb)
{
    return magnitude > 0.0f ? juce::jmax (floorDb, 20.0f * std::log10 (magnitude)) : floorDb;
}

// The suffix appended to a node label. Any channel value other than mid, side, left or right gets
// no suffix.
juce::String channelSuffix (int chan)
{
    switch (chan)
    {
        case eqChannelMid:   return " M";
        case eqChannelSide:  return " S";
        case eqChannelLeft:  return " L";
        case eqChannelRight: return " R";
        default:             return {};
    }
}
} // namespace

// The points are spaced logarithmically: i = 0 gives 10 Hz, i = 255 gives 10 x 2000 = 20 kHz, and
// the middle of the range lands near 447 Hz. Because of this, evenly spaced x positions in
// buildCurvePaths trace a log axis.
double EqPanel::pointFrequency (int i) noexcept
{
    return 10.0 * std::pow (2000.0, i / (double) (numPoints - 1));
}

//==============================================================================
void EqPanel::computeResponse()
{
    // Reads the band parameters on every call; the checks below decide whether the expensive
    // per-point sum can be skipped.
    const auto bands = readBands();

    // The dynamic bells move only while the EQ runs; otherwise they rest at their static
    // gain, and the offsets the EQ last published are no longer what it would do.
    std::array<float, 4> dyn {};
    // When the module is not live, dyn stays all zero. Its four slots hold bands 2 to 5, in order.
    if (activity.update (isModuleOn()))
        for (int b = 2; b <= 5; ++b)
            dyn[(size_t) (b - 2)] = processor.eq.getDynamicGainDb (b);

    const auto mode = getEqAnalyserChannels (bands);

    // Skips the work when the target is valid, the channel mode is unchanged, the bands are about
    // the same and no dynamic offset has moved by 0.05 dB or more. For example, an offset going
    // from 1.00 to 1.04 dB is skipped, while 1.00 to 1.05 dB recomputes.
    if (targetValid && mode == channelMode && sameBands (bands, cachedBands))
    {
        bool dynamicsMoved = false;
        for (size_t i = 0; i < dyn.size(); ++i)
            dynamicsMoved = dynamicsMoved || std::abs (dyn[i] - cachedDynOffsets[i]) >= dynamicThresholdDb;

        if (! dynamicsMoved)
            return;
    }

    // The new state is cached before the curve is built, so the next call compares against these
    // values.
    cachedBands = bands;
    cachedDynOffsets = dyn;

    // A mode change marks trace 1 invalid. animateCurve then snaps it to the new target instead of
    // easing from values that belonged to another channel split.
    if (mode != channelMode)
    {
        channelMode = mode;
        drawnValid[1] = false;
    }

    targetValid = true;
    ++responseComputations;

    // Which bands shape the curve and which traces they enter.
    std::array<EqBandFilter, eqNumBands> filters;
    std::array<bool, eqNumBands> shapes {}, inTrace0 {}, inTrace1 {};

    // Each bell's static gain is shifted by its live dynamic offset and held within +-36 dB before
    // the band is designed. Other kinds of band use their settings unchanged.
    for (int b = 0; b < eqNumBands; ++b)
    {
        auto settings = bands.bands[(size_t) b];
        const auto isBell = eqBandKindOf (b) == EqBandKind::bell;
        const auto offset = isBell ? dyn[(size_t) (b - 2)] : 0.0f;

        if (isBell)
            settings.gain = juce::jlimit (-36.0f, 36.0f, settings.gain + offset);

        filters[(size_t) b] = designEqBand (b, settings, curveSampleRate);
        // A band shapes the curve when it is on, or when it is a bell whose dynamic offset is at
        // least 0.05 dB even though isBandOn rejects it.
        shapes[(size_t) b] = EqModule::isBandOn (b, bands.bands[(size_t) b])
                             || (isBell && std::abs (offset) >= dynamicThresholdDb);

        const auto chan = settings.chan;
        // Trace 0 is the single trace in mode 0, mid in mode 1 and left in mode 2; trace 1 is side
        // or right. A band is left out of a trace only when it is assigned to the other trace's
        // channel, so a band on any other channel feeds both. In mode 0 no band enters trace 1.
        inTrace0[(size_t) b] = ! ((mode == 1 && chan == eqChannelSide) || (mode == 2 && chan == eqChannelRight));
        inTrace1[(size_t) b] = mode != 0
                               && ! ((mode == 1 && chan == eqChannelMid) || (mode == 2 && chan == eqChannelLeft));
    }

    // Each band's stages are multiplied into the trace magnitude. For example, two bells each
    // giving x2 (about +6 dB) at the same point combine to x4, about +12 dB.
    for (int i = 0; i < numPoints; ++i)
    {
        const auto f = pointFrequency (i);
        float m0 = 1.0f, m1 = 1.0f;

        for (int b = 0; b < eqNumBands; ++b)
        {
            if (! shapes[(size_t) b])
                continue;

            const auto& filter = filters[(size_t) b];
            float h = 1.0f;
            for (int s = 0; s < filter.count; ++s)
                h *= (float) filter.stages[(size_t) s].magnitudeAt (f, curveSampleRate);

            if (inTrace0[(size_t) b])
                m0 *= h;

            if (inTrace1[(size_t) b])
                m1 *= h;
        }

        targetDb[0][(size_t) i] = toDb (m0, curveFloorDb);
        // In mode 0, trace 1 keeps its old values; nothing draws them.
        if (mode != 0)
            targetDb[1][(size_t) i] = toDb (m1, curveFloorDb);
    }
}

// Moves drawnDb 35% of the remaining way toward targetDb on each editor tick, then rebuilds the
// paths and repaints. It does nothing until computeResponse has produced a target.
void EqPanel::animateCurve()
{
    if (! targetValid)
        return;

    // A settled curve is not a settled display: a band's channel can change the legend,
    // the second trace and a label while both traces stay where they are, and an
    // inactive band's node moves without touching the curve.
    const auto bands = readBands();
    // This is computed before shownBands is overwritten, so it compares against what the last
    // repaint showed.
    const auto displayMoved = channelMode != shownChannelMode || ! sameDrawnSettings (bands, shownBands);
    shownBands = bands;
    shownChannelMode = channelMode;

    const auto twoTraces = channelMode != 0;

    // The first valid target is copied in without easing, so the curve does not glide in from
    // zero.
    if (! drawnValid[0])
    {
        drawnDb[0] = targetDb[0];
        drawnValid[0] = true;

        if (twoTraces)
        {
            drawnDb[1] = targetDb[1];
            drawnValid[1] = true;
        }

        buildCurvePaths();
        repaint();
        return;
    }

    // A second trace that has just appeared snaps into place while trace 0 keeps easing.
    if (twoTraces && ! drawnValid[1])
    {
        drawnDb[1] = targetDb[1];
        drawnValid[1] = true;
    }

    const auto traces = twoTraces ? 2 : 1;
    // Measures the largest gap across every point of every shown trace; this single figure decides
    // both whether to settle and when to snap.
    float largest = 0.0f;
    for (int t = 0; t < traces; ++t)
        for (int i = 0; i < numPoints; ++i)
            largest = juce::jmax (largest, std::abs (targetDb[(size_t) t][(size_t) i] - drawnDb[(size_t) t][(size_t) i]));

    // Under 0.02 dB the curve counts as settled. The paths are then rebuilt only when a node,
    // label or legend has changed.
    if (largest < 0.02f)
    {
        if (displayMoved)
        {
            buildCurvePaths();
            repaint();
        }
        return;
    }

    // Example: a 10 dB gap becomes 6.5 dB after one tick and 4.225 dB after two. Because largest
    // was measured before this step, a gap under 0.1 dB, such as 0.08 dB, is replaced by the
    // target outright, and the next tick finds a 0 dB gap and stops.
    for (int t = 0; t < traces; ++t)
    {
        for (int i = 0; i < numPoints; ++i)
        {
            auto& drawn = drawnDb[(size_t) t][(size_t) i];
            drawn += (targetDb[(size_t) t][(size_t) i] - drawn) * 0.35f;
        }

        // The last small step lands exactly, so the easing ends instead of creeping.
        if (largest < 0.1f)
            drawnDb[(size_t) t] = targetDb[(size_t) t];
    }

    buildCurvePaths();
    repaint();
}

// Turns drawnDb into line paths over curveArea. Both paths are cleared first, so an empty area
// leaves nothing to draw.
void EqPanel::buildCurvePaths()
{
    for (auto& path : responsePaths)
        path.clear();

    const auto area = curveArea.toFloat();
    if (area.getWidth() <= 0.0f || area.getHeight() <= 0.0f)
        return;

    auto build = [this, area] (juce::Path& path, const std::array<float, numPoints>& db)
    {
        for (int i = 0; i < numPoints; ++i)
        {
            const juce::Point<float> point { area.getX() + area.getWidth() * (float) i / (float) (numPoints - 1),
                                             gainToY (db[(size_t) i]) };
            if (i == 0)
                path.startNewSubPath (point);
            else
                path.lineTo (point);
        }
    };

    build (responsePaths[0], drawnDb[0]);

    // Trace 1 gets a path only in a two-trace mode and once it holds eased values.
    if (channelMode != 0 && drawnValid[1])
        build (responsePaths[1], drawnDb[1]);
}

//==============================================================================
void EqPanel::updateAnalyser()
{
    // With no display area there is nothing to draw into. The scope frames then stay untaken and
    // lastScopePosition stays put.
    if (curveArea.getWidth() < 1 || curveArea.getHeight() < 1)
        return;

    // Returns early when takeNewScopeFrames reports nothing new since lastScopePosition; otherwise
    // it copies the newest fftSize samples per channel.
    if (! takeNewScopeFrames (processor.moduleScopes[(size_t) moduleEq], lastScopePosition, scopeLeft.data(), scopeRight.data()))
        return;

    const auto mode = channelMode;
    const auto traces = mode != 0 ? 2 : 1;

    // A Hann-windowed full-scale sine peaks at fftSize / 4 in its bin: that reads 0 dB.
    constexpr float fullScale = fftSize / 4.0f;

    for (int t = 0; t < traces; ++t)
    {
        for (int j = 0; j < fftSize; ++j)
        {
            const auto l = scopeLeft[(size_t) j];
            const auto r = scopeRight[(size_t) j];
            float s;

            // The signal for each trace: mode 0 analyses (L+R)/2 alone; mode 1 gives mid (L+R)/2
            // and side (L-R)/2; mode 2 gives L and R. This matches the channel split of the
            // response traces.
            if (t == 0)
                s = mode == 2 ? l : (l + r) * 0.5f;
            else
                s = mode == 1 ? (l - r) * 0.5f : r;

            fftBuffer[(size_t) j] = s * window[(size_t) j];
        }

        // JUCE's frequency-only transform uses a buffer of 2 x fftSize floats, so the half above
        // the windowed input is cleared before each transform.
        std::fill (fftBuffer.begin() + fftSize, fftBuffer.end(), 0.0f);
        fft.performFrequencyOnlyForwardTransform (fftBuffer.data());

        // Example: a sine of amplitude 1 peaks at 512 (2048 / 4) in its bin, so it reads 0 dB.
        // Readings below -66 dB read as the floor.
        smoothSpectrum (fftBuffer.data(), spectrumDb[(size_t) t].data(), numBins, fullScale, analyserFloorDb);
    }

    analyserValid = true;
    analyserHasSecond = mode != 0;
    buildAnalyserPaths();
    repaint (curveArea);
}

// Maps the spectra onto a 10 Hz to 20 kHz log axis (10 x 2000), using processor.sampleRate to
// place the bins.
void EqPanel::buildAnalyserPaths()
{
    if (! analyserValid)
        return;

    // The processor's rate as last prepared (0 or below: every point reads the top bin).
    for (int t = 0; t < (analyserHasSecond ? 2 : 1); ++t)
        buildAnalyserPath (analyserPaths[(size_t) t], curveArea.toFloat(), spectrumDb[(size_t) t].data(), numBins,
                           fftSize, processor.sampleRate, 10.0, 2000.0, analyserPoints, analyserFloorDb);
}

//==============================================================================
void EqPanel::paint (juce::Graphics& g)
{
    // Draw order, back to front: display well, analyser, grid, 0 dB line, response fill and
    // stroke, dashed second trace with its legend, and the nodes on top.
    ModuleTile::paint (g);

    if (curveArea.getWidth() <= 0 || curveArea.getHeight() <= 0)
        return;

    const auto area = curveArea.toFloat();
    const auto x0 = area.getX(), y0 = area.getY(), w = area.getWidth(), h = area.getHeight();

    g.setColour (displayWellColour (0.03f));
    g.fillRoundedRectangle (area, 4.0f);

    if (analyserValid)
    {
        g.setColour (theme::textDim.withAlpha (0.16f));
        g.fillPath (analyserPaths[0]);

        if (analyserHasSecond)
        {
            g.setColour (theme::textDim.withAlpha (0.38f));
            g.strokePath (analyserPaths[1],
                          juce::PathStrokeType (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
        }
    }

    g.setColour (theme::track);
    for (auto f : { 20.0f, 50.0f, 100.0f, 200.0f, 500.0f, 1000.0f, 2000.0f, 5000.0f, 10000.0f })
        g.fillRect (juce::roundToInt (frequencyToX (f)), curveArea.getY(), 1, curveArea.getHeight());

    for (auto db : { -12.0f, -6.0f, 6.0f, 12.0f })
        g.fillRect (curveArea.getX(), juce::roundToInt (gainToY (db)), curveArea.getWidth(), 1);

    g.setColour (theme::raised);
    // The area spans +-21 dB symmetrically, so 0 dB sits at half the height.
    g.fillRect (curveArea.getX(), juce::roundToInt (y0 + h * 0.5f), curveArea.getWidth(), 1);

    const auto accent = moduleAccentColour (moduleEq, 1.0f);

    if (! responsePaths[0].isEmpty())
    {
        // Closes the curve back along the 0 dB line, so both boosts above it and cuts below it are
        // filled.
        auto fill = responsePaths[0];
        fill.lineTo (x0 + w, y0 + h * 0.5f);
        fill.lineTo (x0, y0 + h * 0.5f);
        fill.closeSubPath();
        g.setColour (accent.withAlpha ((juce::uint8) 36));
        g.fillPath (fill);

        g.setColour (accent);
        g.strokePath (responsePaths[0],
                      juce::PathStrokeType (1.8f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
    }

    if (channelMode != 0 && ! responsePaths[1].isEmpty())
    {
        const float dashes[] { 5.0f, 4.0f };
        juce::Path dashed;
        juce::PathStrokeType (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::butt)
            .createDashedStroke (dashed, responsePaths[1], dashes, 2);
        g.setColour (accent.withAlpha (0.85f));
        g.fillPath (dashed);

        paintLegend (g, area, accent);
    }

    // Reads the bands again at paint time, so the nodes follow parameter changes even while the
    // curve itself is settled.
    paintNodes (g, readBands());
}

// Two blocks, each up to 46 px wide, at the top right. On the right is the dashed sample with S or
// R; to its left is the solid sample with M or L. Example for a 200 px wide area: usable = 186 px,
// the right block starts 147 px in and draws 4 dashes (every 9 px while under 28 px) before its 10
// px letter; the left block starts 101 px in, with a 30 px line.
void EqPanel::paintLegend (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour accent) const
{
    const auto x0 = area.getX(), w = area.getWidth(), h = area.getHeight();
    const auto rowTop = area.getY() + 7.0f;
    // Rows are at most 12 px tall and shrink with a low display, down to 0.
    const auto rowHeight = juce::jmin (juce::jmax (h - 14.0f, 0.0f), 12.0f);
    const auto usable = juce::jmax (w - 14.0f, 0.0f);
    const auto centre = rowTop + rowHeight * 0.5f;
    const auto midSide = channelMode == 1;

    g.setFont (boldFont (9.5f));

    // Right block: the second (dashed) trace.
    const auto bw = juce::jmin (usable, 46.0f);
    const auto left = x0 + 7.0f + usable - bw;
    const auto letterWidth = juce::jmin (bw, 10.0f);

    g.setColour (accent.withAlpha (0.85f));
    g.drawText (midSide ? "S" : "R", juce::Rectangle<float> (left + bw - letterWidth, rowTop, letterWidth, rowHeight),
                juce::Justification::centredLeft, false);

    for (auto dx = left; dx < left + (bw - letterWidth) - 8.0f; dx += 9.0f)
        g.fillRect (juce::Rectangle<float> (dx, centre - 0.75f, 5.0f, 1.5f));

    // Left block: the first (solid) trace. Never a negative width in a narrow display.
    const auto bw2 = juce::jmax (0.0f, juce::jmin (usable - 46.0f, 46.0f));
    if (bw2 <= 0.0f)
        return;

    const auto left2 = x0 + 7.0f + (usable - 46.0f) - bw2;
    const auto letterWidth2 = juce::jmin (bw2, 10.0f);

    g.setColour (accent);
    g.drawText (midSide ? "M" : "L", juce::Rectangle<float> (left2 + bw2 - letterWidth2, rowTop, letterWidth2, rowHeight),
                juce::Justification::centredLeft, false);

    const auto lineLength = (bw2 - letterWidth2) - 6.0f;
    if (lineLength > 0.0f)
        g.fillRect (juce::Rectangle<float> (left2, centre - 0.9f, lineLength, 1.8f));
}

// Active bands are drawn as filled circles and inactive ones as outlines. The selected band gets a
// 7 px radius instead of 5, plus a ring 3 px further out. Only selected or active bands get a
// label, which sits in a 32 x 11 box whose bottom is 4 px above the circle.
void EqPanel::paintNodes (juce::Graphics& g, const EqSettings& bands) const
{
    const auto brightText = theme::text.brighter (0.55f);
    g.setFont (boldFont (9.0f));

    for (int b = 0; b < eqNumBands; ++b)
    {
        const auto& band = bands.bands[(size_t) b];
        const auto node = nodePosition (b, bands);
        const auto selected = b == selectedBand;
        const auto active = EqModule::isBandOn (b, band);
        const auto r = selected ? 7.0f : 5.0f;

        // Nodes follow the band's current frequency; knobs and readout keep its fixed colour.
        const auto t = std::log (juce::jlimit (10.0f, 20000.0f, band.freq) / 10.0f) / std::log (2000.0f);
        const auto colour = heatColour (t, 1.0f);
        const auto circle = juce::Rectangle<float> (2.0f * r, 2.0f * r).withCentre (node);

        if (active)
        {
            g.setColour (colour.withAlpha ((juce::uint8) 230));
            g.fillEllipse (circle);
        }
        else
        {
            g.setColour (colour.withAlpha ((juce::uint8) 115));
            g.drawEllipse (circle, 1.4f);
        }

        if (selected)
        {
            g.setColour (brightText.withAlpha (0.75f));
            g.drawEllipse (circle.expanded (3.0f), 1.0f);
        }

        if (selected || active)
        {
            g.setColour (active ? theme::text : brightText);
            g.drawText (eqBandShortName (b) + channelSuffix (band.chan),
                        juce::Rectangle<float> (node.x - 16.0f, node.y - r - 15.0f, 32.0f, 11.0f),
                        juce::Justification::centred, true);
        }
    }
}
