/*
 * The filter tile draws an analytic response curve over a spectrum analyser of the filter's
 * output, with mode pills, Sweep, Reso and Drive knobs, and a caption naming the filter type and
 * its cutoff. Each editor tick, refresh eases the pill highlight, applies any mode change (which
 * shows or hides Drive and lays out again), rebuilds the curve only when drawsLike sees a visible
 * change, and then feeds new scope frames to the analyser. The curve comes from the module's
 * published FilterReadout while it runs, and from a settled readout built from the display
 * settings otherwise. layoutContent stacks the areas and rebuilds both outlines for the new
 * geometry.
 */
#include "panels/FilterPanel.h"
#include "panels/AnalyserPath.h"

#include "ui/DrawingHelpers.h"
#include "ui/Theme.h"
#include "engine/ParameterNames.h"
#include "engine/VelmoAudioProcessor.h"
#include "modules/DspCore.h"
#include "modules/FilterModule.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace
{
// The floor of the response in dB, 30 dB below the bottom of the display, so a curve falling past
// -60 dB is simply clamped to the bottom edge.
constexpr float floorDb = -90.0f;

// Display range: 20 Hz..20 kHz (three decades) across, +12 dB at the top to -60 dB at the bottom.
constexpr float displayTopDb = 12.0f;
// 12 - 72 gives -60 dB at the bottom edge.
constexpr float displaySpanDb = 72.0f;

constexpr float analyserFloorDb = -66.0f;
// The comb curve uses one point per pixel, between curvePoints and this cap; other modes use
// curvePoints.
constexpr int analyserPoints = 96;
constexpr int curvePoints = 160;
constexpr int maxCombPoints = 720;

// Share of the remaining way the pill highlight travels per 16 ms tick, and the distance
// (px) inside which it snaps.
constexpr float highlightEasing = 0.3f;
constexpr float highlightSnap = 0.7f;

// Characters that use the Drive knob: DJ, LADDER, MS-20 and COMB.
bool modeUsesDrive (int mode)
{
    // These values follow the pill order: CLEAN 0, DJ 1, LADDER 2, SVF 3, MS-20 4, SEM 5, COMB 6.
    return mode == 1 || mode == 2 || mode == 4 || mode == 6;
}

float toDb (float magnitude)
{
    // The first test also rejects NaN; the second rejects infinities.
    if (! (magnitude > 0.0f) || ! std::isfinite (magnitude))
        return floorDb;
    return std::max (floorDb, 20.0f * std::log10 (magnitude));
}

float combResponse (const FilterCurveValues& v, float f)
{
    // A comb amount this small draws a flat 0 dB line.
    if (v.combAmount <= 1.0e-4f)
        return 1.0f;

    using C = std::complex<float>;
    const auto combHz = std::max (20.0f, v.combFreq);
    // theta is the phase of a delay of half the comb period. At f = combHz, theta = pi and
    // halfPeriod = -1.
    const auto theta = juce::MathConstants<float>::pi * f / combHz;
    const auto halfPeriod = C (std::cos (theta), -std::sin (theta));

    // The feedback path: a one-pole 150 Hz high-pass times a delay of half the comb period.
    const auto u = f / 150.0f;
    const auto g = 1.0f + u * u;
    // d is the feedback loop's denominator, and n is the feedforward term, scaled to 1 at 0 Hz. At
    // f = combHz, n = 0.1 / 1.9, about 0.053, roughly -25.6 dB.
    const auto d = C (1.0f) - v.combFeedback * C (u * u / g, u / g) * halfPeriod;
    const auto n = (C (1.0f) + 0.9f * halfPeriod) / 1.9f;

    const auto w = f / combHz;
    // A second-order notch, (1-w^2)/(1-w^2+jw/Q), which reaches zero at f = combHz. Dividing is
    // done as multiplying by the conjugate over the norm, with the norm floored so a zero
    // denominator cannot divide by zero.
    const auto notchDen = C (1.0f - w * w, w / std::max (0.05f, v.combQ));
    const auto notch = (1.0f - w * w) * std::conj (notchDen) / std::max (std::norm (notchDen), 1.0e-12f);
    const auto comb = n * std::conj (d) / std::max (std::norm (d), 1.0e-9f);

    // The wet mix: an amount of 0 gives unity and 1 gives the full comb-times-notch response.
    return std::abs (C (1.0f) + v.combAmount * (comb * notch - C (1.0f)));
}

float sweepResponse (const FilterCurveValues& v, double f)
{
    using C = std::complex<double>;
    // Second-order sections at normalised frequency r. At r = 1 the low-pass magnitude equals Q,
    // so a Q of 0.707 gives about -3 dB at the cutoff.
    const auto r1 = f / std::max ((double) v.highCutHz, 1.0);
    const auto lowPass = 1.0 / C (1.0 - r1 * r1, r1 / std::max ((double) v.highCutQ, 0.05));
    const auto r2 = f / std::max ((double) v.lowCutHz, 1.0);
    const auto highPass = -r2 * r2 / C (1.0 - r2 * r2, r2 / std::max ((double) v.lowCutQ, 0.05));

    // Fractional exponents blend a 12 dB/oct section into 24 dB/oct (principal value).
    const auto p = std::pow (highPass, (double) v.lowCutOrder) * std::pow (lowPass, (double) v.highCutOrder);
    // With a wet amount of 0 the result is exactly 1 (0 dB), whatever the sections give.
    const auto blend = std::max ((double) v.thruBlend, 1.0e-6);
    const auto wet = juce::jlimit (0.0, 1.0, (double) v.amount);
    return (float) std::abs (1.0 + wet * (blend * p - 1.0));
}
} // namespace

//==============================================================================
FilterCurveValues FilterCurveValues::from (const FilterReadout& r)
{
    // Each field is an independent relaxed load, so a single set can mix values from different
    // audio blocks.
    constexpr auto relaxed = std::memory_order_relaxed;
    FilterCurveValues v;
    v.displayCutoff = r.displayCutoff.load (relaxed);
    v.showsHighCut = r.showsHighCut.load (relaxed);
    v.highCutHz = r.highCutHz.load (relaxed);
    v.lowCutHz = r.lowCutHz.load (relaxed);
    v.highCutQ = r.highCutQ.load (relaxed);
    v.lowCutQ = r.lowCutQ.load (relaxed);
    v.thruBlend = r.thruBlend.load (relaxed);
    v.highCutOrder = r.highCutOrder.load (relaxed);
    v.lowCutOrder = r.lowCutOrder.load (relaxed);
    v.isComb = r.isComb.load (relaxed);
    v.combFreq = r.combFreq.load (relaxed);
    v.combQ = r.combQ.load (relaxed);
    v.combAmount = r.combAmount.load (relaxed);
    v.combFeedback = r.combFeedback.load (relaxed);
    v.amount = r.amount.load (relaxed);
    return v;
}

// Float fields are compared approximately, while the two flags must match exactly.
bool FilterCurveValues::drawsLike (const FilterCurveValues& o) const
{
    // The wet amount alone never triggers a redraw: it follows the cutoffs' ramps.
    return approxEqual (displayCutoff, o.displayCutoff) && approxEqual (highCutHz, o.highCutHz)
        && approxEqual (lowCutHz, o.lowCutHz) && approxEqual (highCutQ, o.highCutQ)
        && approxEqual (lowCutQ, o.lowCutQ) && approxEqual (thruBlend, o.thruBlend)
        && approxEqual (highCutOrder, o.highCutOrder) && approxEqual (lowCutOrder, o.lowCutOrder)
        && approxEqual (combFreq, o.combFreq) && approxEqual (combQ, o.combQ)
        && approxEqual (combAmount, o.combAmount) && approxEqual (combFeedback, o.combFeedback)
        && isComb == o.isComb && showsHighCut == o.showsHighCut;
}

// Comb mode uses only the comb model; every other mode uses the cut-and-blend model.
float filterResponseDb (const FilterCurveValues& values, float frequencyHz)
{
    return toDb (values.isComb ? combResponse (values, frequencyHz) : sweepResponse (values, (double) frequencyHz));
}

//==============================================================================
SweepModePills::SweepModePills (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID,
                                const juce::StringArray& pillNames, const juce::String& tooltip)
    : names (pillNames)
{
    if (tooltip.isNotEmpty())
        setTooltip (tooltip);

    // Without the parameter there is no attachment, so clicks do nothing and the selection never
    // changes.
    if (auto* parameter = state.getParameter (parameterID))
    {
        attachment = std::make_unique<juce::ParameterAttachment> (
            *parameter,
            [this] (float value)
            {
                // The callback receives the value in the parameter's units. It is truncated and
                // clamped to a valid index: 2.7 gives 2, a negative value gives 0, and anything
                // past the last name gives the last index.
                const auto last = std::max (names.size() - 1, 0);
                const auto index = value < 0.0f ? 0 : std::min ((int) value, last);
                if (index != selectedIndex)
                {
                    selectedIndex = index;
                    repaint();
                }
            },
            state.undoManager);
        // Syncs the selection with the parameter's current value straight away.
        attachment->sendInitialUpdate();
    }
}

SweepModePills::~SweepModePills()
{
    // The attachment is removed first, so its callback, which uses this object, cannot run while
    // the pills are being torn down.
    attachment.reset();
}

// Two rows with a 2 px gap between them. For example, a height of 40 gives rows of 19 px.
int SweepModePills::rowHeight() const noexcept
{
    // Never negative: a component under 2 px high has rows of 0 px.
    return std::max (0, std::min (getHeight(), (getHeight() - 2) / 2));
}

// The first row holds the first firstRowCount names and the second row holds the rest. Each row is
// split into equal columns with integer maths, so the widths add up exactly to the width. For
// example, 4 columns over 300 px start at 0, 75, 150 and 225.
juce::Rectangle<int> SweepModePills::getPillBounds (int index) const
{
    const auto w = getWidth();
    const auto r = rowHeight();
    const auto count = names.size();
    const auto upper = index < firstRowCount;
    const auto column = upper ? index : index - firstRowCount;
    const auto columns = upper ? std::min (firstRowCount, count) : count - firstRowCount;

    // An index outside the names, or a row with no columns, gives an empty rectangle.
    if (index < 0 || index >= count || columns <= 0)
        return {};

    const auto top = upper ? 0 : getHeight() - r;
    const auto left = w * column / columns;
    return { left, top, w * (column + 1) / columns - left, r };
}

void SweepModePills::mouseDown (const juce::MouseEvent& e)
{
    if (names.isEmpty() || attachment == nullptr)
        return;

    const auto position = e.getPosition();
    for (int i = 0; i < names.size(); ++i)
    {
        if (getPillBounds (i).contains (position))
        {
            // A complete gesture sends begin, set and end together, so the host records one
            // change. The value written is the pill index in units.
            attachment->setValueAsCompleteGesture ((float) i);
            return;
        }
    }
}

// The first call places the highlight at once. After that, only its position eases while its size
// jumps to the target pill. Example: a 100 px gap becomes 70 px, then 49 px, and the highlight
// snaps once it is under 0.7 px away.
void SweepModePills::advanceHighlight()
{
    const auto target = getPillBounds (selectedIndex).toFloat();

    if (! highlightValid)
    {
        highlight = target;
        highlightValid = true;
        repaint();
        return;
    }

    // Exact equality stops the repaints once the highlight has snapped.
    if (highlight == target)
        return;

    auto position = highlight.getPosition();
    position += (target.getPosition() - position) * highlightEasing;
    if (position.getDistanceFrom (target.getPosition()) < highlightSnap)
        position = target.getPosition();

    highlight = { position.x, position.y, target.getWidth(), target.getHeight() };
    repaint();
}

float SweepModePills::textRoom (int index) const
{
    // The lit capsule is the pill less 2 px a side; a text kept 2 px clear of the
    // capsule's ends never touches its rounded edge.
    return (float) getPillBounds (index).getWidth() - 8.0f;
}

// One height shared by every pill: 11 px scaled by the tightest name's room-to-width ratio, never
// below 8 px. Example: a 60 px name in 40 px of room gives 7.33 px, which is raised to 8 px.
float SweepModePills::textHeight() const
{
    const auto font = boldFont (11.0f);
    auto k = 1.0f;
    for (int i = 0; i < names.size(); ++i)
    {
        const auto room = textRoom (i);
        const auto width = font.getStringWidthFloat (names[i]);
        if (width > room && width > 0.0f)
            k = std::min (k, room / width);
    }
    return std::max (11.0f * k, 8.0f);
}

juce::Font SweepModePills::textFont (int index) const
{
    // A name still too wide at the 8-px floor is narrowed instead of cut off.
    auto font = boldFont (textHeight());
    const auto room = std::max (textRoom (index), 1.0f);
    const auto width = font.getStringWidthFloat (names[index]);
    if (width > room)
        font.setHorizontalScale (room / width);
    return font;
}

void SweepModePills::paint (juce::Graphics& g)
{
    if (names.isEmpty())
        return;

    const auto w = (float) getWidth();
    const auto r = (float) rowHeight();

    for (const auto top : { 0.0f, (float) getHeight() - r })
    {
        g.setColour (theme::panel.darker (0.32f));
        g.fillRoundedRectangle (0.0f, top, w, r, r / 2.0f);
        g.setColour (theme::raised.withAlpha (0.55f));
        g.drawRoundedRectangle (0.5f, top + 0.5f, std::max (0.0f, w - 1.0f), std::max (0.0f, r - 1.0f), r / 2.0f,
                                1.0f);
    }

    // Until advanceHighlight has run, the highlight is taken straight from the selected pill.
    const auto base = highlightValid ? highlight : getPillBounds (selectedIndex).toFloat();
    const juce::Rectangle<float> lit (base.getX() + 2.0f, base.getY() + 2.0f, std::max (base.getWidth() - 4.0f, 0.0f),
                                      std::max (base.getHeight() - 4.0f, 0.0f));
    const auto corner = lit.getHeight() / 2.0f;
    g.setColour (theme::accent);
    g.fillRoundedRectangle (lit, corner);
    // A white gloss over the top half of the lit capsule, fading out by its middle.
    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (0.2f), 0.0f, lit.getY(),
                                             juce::Colours::white.withAlpha (0.0f), 0.0f,
                                             lit.getY() + lit.getHeight() / 2.0f, false));
    g.fillRoundedRectangle (lit, corner);

    // Texts sit in the static pills; only the highlight glides.
    for (int i = 0; i < names.size(); ++i)
    {
        g.setFont (textFont (i));
        // The selected name is drawn dark on the accent capsule; the others use the dim text
        // colour.
        g.setColour (i == selectedIndex ? theme::background : theme::textDim);
        g.drawText (names[i], getPillBounds (i), juce::Justification::centred, false);
    }
}

//==============================================================================
FilterPanel::FilterPanel (VelmoAudioProcessor& processorToUse, FilterModule& filterModule,
                          juce::AudioProcessorValueTreeState& state)
    : ModuleTile (moduleFilter),
      processor (processorToUse),
      filter (filterModule),
      modePills (state, "flt.mode", { "CLEAN", "DJ", "LADDER", "SVF", "MS-20", "SEM", "COMB" },
                 "Filter character - see each mode's identity in the curve"),
      sweepKnob (state, "flt.knob", "Sweep", moduleAccentColour (moduleFilter, 1.0f), true, 0,
                 "Bipolar: left of centre sweeps a high cut down, right sweeps a low cut up - centre is THRU, "
                 "wire-transparent"),
      resoKnob (state, "flt.reso", "Reso", moduleAccentColour (moduleFilter, 1.0f), false, 1,
                "Emphasis at the cutoff - how much the filter peaks before it rolls off"),
      driveKnob (state, "flt.drive", "Drive", moduleAccentColour (moduleFilter, 1.0f), false, 1,
                 "Saturates the filter itself (LADDER, DJ) - tone, not level; the output is gain-compensated"),
      activity (processorToUse, moduleFilter)
{
    // Symmetric Hann window over the 2048 newest scope samples.
    for (int j = 0; j < fftSize; ++j)
        window[(size_t) j] = 0.5f - 0.5f * std::cos (juce::MathConstants<float>::twoPi * (float) j / (float) (fftSize - 1));
    // The spectrum starts flat at the floor; the analyser stays hidden until analyserValid is set.
    spectrumDb.fill (analyserFloorDb);

    attachPowerButton (state, "flt.on");
    attachTrim (state, moduleTrimParamId (moduleFilter));

    addAndMakeVisible (modePills);
    addAndMakeVisible (sweepKnob);
    addAndMakeVisible (resoKnob);
    addAndMakeVisible (driveKnob);

    modeParameter = state.getParameter ("flt.mode");
    updateMode();
}

FilterPanel::~FilterPanel() = default;

// Reads the normalised value, converts it to units and rounds it; a missing parameter reads as
// mode 0. Drive is toggled and the layout redone only when the mode changes, because layoutContent
// gives Reso the whole bottom row when Drive is hidden.
void FilterPanel::updateMode()
{
    auto mode = 0;
    if (modeParameter != nullptr)
        mode = juce::roundToInt (modeParameter->convertFrom0to1 (juce::jlimit (0.0f, 1.0f, modeParameter->getValue())));

    if (mode == currentMode)
        return;

    currentMode = mode;
    driveKnob.setVisible (modeUsesDrive (mode));
    resized();
}

void FilterPanel::refresh()
{
    // The highlight is advanced before the mode is read, so a click moves the capsule on the tick
    // after the parameter changes.
    modePills.advanceHighlight();
    updateMode();
    refreshAccent ({ &sweepKnob, &resoKnob, &driveKnob }, {});

    // A module that is not running publishes nothing: its display shows what its
    // settings give once they have settled, the picture it would show running.
    if (! activity.update (isModuleOn()))
        FilterModule::settledReadout (processor.makeDisplayFilterSettings(), settledReadout);

    // Live values are used while the module runs; otherwise the settled readout is filled just
    // above.
    const auto latest = FilterCurveValues::from (activity.isLive() ? filter.readout : settledReadout);
    if (! latest.drawsLike (shownReadout))
    {
        shownReadout = latest;
        buildCurvePath();
        repaint();
    }

    updateAnalyser();
}

// 20 Hz to 20 kHz spans three decades. Example: about 632 Hz gives log(31.6) / log(1000) = 0.5,
// the middle of the area.
float FilterPanel::xForFrequency (float hz) const
{
    const auto area = curveArea.toFloat();
    return area.getX()
         + area.getWidth() * std::log (juce::jlimit (20.0f, 20000.0f, hz) / 20.0f) / std::log (1000.0f);
}

// Example: 0 dB lands 12 / 72 = 1/6 of the way down, where paint draws its line. Values outside
// the range are clamped to the edges.
float FilterPanel::yForDecibels (float db) const
{
    const auto area = curveArea.toFloat();
    return area.getY() + area.getHeight() * juce::jlimit (0.0f, 1.0f, (displayTopDb - db) / displaySpanDb);
}

void FilterPanel::buildCurvePath()
{
    responsePath.clear();
    if (curveArea.isEmpty())
        return;

    const auto x0 = (float) curveArea.getX();
    const auto w = (float) curveArea.getWidth();

    // The comb's notches are narrow: one point per pixel so none falls between points.
    const auto n = shownReadout.isComb ? juce::jlimit (curvePoints, maxCombPoints, curveArea.getWidth()) : curvePoints;

    for (int i = 0; i < n; ++i)
    {
        // Point i lies at p = i / (n - 1) across the width, and its frequency is 20 x 1000^p,
        // which keeps the points on the same log axis as xForFrequency.
        const auto p = (float) i / (float) (n - 1);
        const auto f = 20.0f * std::pow (1000.0f, p);
        const juce::Point<float> point (x0 + w * p, yForDecibels (filterResponseDb (shownReadout, f)));
        if (i == 0)
            responsePath.startNewSubPath (point);
        else
            responsePath.lineTo (point);
    }
}

void FilterPanel::updateAnalyser()
{
    if (curveArea.getWidth() < 1 || curveArea.getHeight() < 1)
        return;

    if (! takeNewScopeFrames (processor.moduleScopes[(size_t) moduleFilter], lastScopePosition, scopeLeft.data(), scopeRight.data()))
        return;

    // One mono trace, (L+R)/2, windowed.
    for (int j = 0; j < fftSize; ++j)
        fftBuffer[(size_t) j] = (scopeLeft[(size_t) j] + scopeRight[(size_t) j]) * 0.5f * window[(size_t) j];
    std::fill (fftBuffer.begin() + fftSize, fftBuffer.end(), 0.0f);
    fft.performFrequencyOnlyForwardTransform (fftBuffer.data());

    // A Hann-windowed full-scale sine peaks at fftSize / 4 in its bin: that reads 0 dB.
    constexpr float fullScale = fftSize / 4.0f;
    smoothSpectrum (fftBuffer.data(), spectrumDb.data(), numBins, fullScale, analyserFloorDb);

    analyserValid = true;
    buildAnalyserOutline();
    repaint (curveArea.getIntersection (getLocalBounds()));
}

void FilterPanel::buildAnalyserOutline()
{
    if (! analyserValid)
        return;

    // A rate of 0 or below (never prepared) maps every point to the top bin.
    buildAnalyserPath (analyserPath, curveArea.toFloat(), spectrumDb.data(), numBins, fftSize, processor.sampleRate,
                       20.0, 1000.0, analyserPoints, analyserFloorDb);
}

// Stacked from the top: the display, a 6 px gap, the 38 px pill rows and an 8 px gap. The knob row
// sits at the bottom, the caption above it, and the Sweep knob is centred in what is left. take
// never hands out more than remains, so rem never goes negative.
void FilterPanel::layoutContent (juce::Rectangle<int> content)
{
    const auto x = content.getX();
    const auto w = content.getWidth();
    const auto h = content.getHeight();
    auto top = content.getY();
    auto rem = h;

    // The display: w x 1.15 high, at least 80 px, at most a third of the content (unless that is under 80).
    const auto c = juce::roundToInt ((float) w * 1.15f);
    const auto d = c < 80 ? 80 : std::min (c, std::max (h / 3, 80));
    curveArea = { x, top, w, std::min (rem, d) };
    top += curveArea.getHeight();
    rem -= curveArea.getHeight();

    const auto take = [&] (int size)
    {
        const auto taken = std::min (rem, size);
        top += taken;
        rem -= taken;
        return taken;
    };

    take (6);
    const auto pillsTop = top;
    modePills.setBounds (x, pillsTop, w, take (38));
    take (8);

    // A quarter of what remains, held between 76 and 100 px, but never more than remains. Example:
    // 300 px gives 76, and 50 px gives 50.
    const auto rowHeight = std::min (rem, juce::jlimit (76, 100, rem / 4));
    const juce::Rectangle<int> bottomRow (x, top + rem - rowHeight, w, rowHeight);
    rem -= rowHeight;

    if (rowHeight > 0 && w > 0)
    {
        if (driveKnob.isVisible())
            layoutInGrid (bottomRow, { &resoKnob, &driveKnob }, 2);
        else
            layoutInGrid (bottomRow, { &resoKnob }, 1);
    }
    else
    {
        // layoutInGrid leaves its components where they were when it has no room.
        resoKnob.setBounds ({});
        driveKnob.setBounds ({});
    }

    const auto captionHeight = std::min (rem, 30);
    captionArea = { x, top + rem - captionHeight, w, captionHeight };
    rem -= captionHeight;

    // A square of side at least 100 px, but never wider than the content, plus 30 px for the
    // label, centred vertically. Example: rem 250 and w 200 give a 125 x 155 knob.
    const auto side = std::min (std::max (rem / 2, 100), w);
    const auto knobHeight = std::min (side + 30, rem);
    sweepKnob.setBounds (x + (w - side) / 2, top + (rem - knobHeight) / 2, side, knobHeight);

    // Both outlines depend on curveArea, so they are rebuilt for the new geometry.
    buildCurvePath();
    buildAnalyserOutline();
}

// Near either end of its range, the sweep filter's cutoff sits at the edge of the display, so no
// caption is shown there: high cut above 19 kHz, low cut below 22 Hz. A comb needs an amount of at
// least 0.02.
bool FilterPanel::captionApplies() const
{
    const auto& v = shownReadout;
    if (v.isComb)
        return v.combAmount >= 0.02f;
    return v.showsHighCut ? v.displayCutoff <= 19000.0f : v.displayCutoff >= 22.0f;
}

juce::String FilterPanel::formatCutoff (float hz)
{
    // Example: 1234.5 Hz shows as "1.23 kHz", and 440.4 Hz shows as "440 Hz".
    if (hz >= 1000.0f)
        return juce::String (hz / 1000.0f, 2) + " kHz";
    return juce::String (juce::roundToInt (hz)) + " Hz";
}

juce::String FilterPanel::getCaptionTitle() const
{
    if (! captionApplies())
        return {};
    if (shownReadout.isComb)
        return "COMB";
    return shownReadout.showsHighCut ? "LOW PASS" : "HIGH PASS";
}

juce::String FilterPanel::getCaptionValue() const
{
    return captionApplies() ? formatCutoff (shownReadout.displayCutoff) : juce::String();
}

// Draw order: display well, analyser, decade lines, 0 dB line, curve fill and stroke, then the
// outline drawn over the curve's edges, and finally the caption.
void FilterPanel::paint (juce::Graphics& g)
{
    ModuleTile::paint (g);

    const auto accent = accentColour();

    if (curveArea.getWidth() > 0 && curveArea.getHeight() > 0)
    {
        const auto area = curveArea.toFloat();
        const auto x0 = area.getX(), y0 = area.getY(), w = area.getWidth(), h = area.getHeight();

        g.setColour (displayWellColour (0.03f));
        g.fillRoundedRectangle (area, 4.0f);

        if (analyserValid)
        {
            g.setColour (theme::textDim.withAlpha (0.16f));
            g.fillPath (analyserPath);
        }

        g.setColour (theme::track);
        for (const auto hz : { 100.0f, 1000.0f, 10000.0f })
            g.fillRect (juce::roundToInt (xForFrequency (hz)), curveArea.getY(), 1, curveArea.getHeight());

        g.setColour (theme::raised);
        g.fillRect (curveArea.getX(), juce::roundToInt (y0 + h / 6.0f), curveArea.getWidth(), 1);

        if (! responsePath.isEmpty())
        {
            auto fill = responsePath;
            // Unlike the EQ, the fill runs down to the bottom edge, since this display's 0 dB line
            // sits near the top.
            fill.lineTo (x0 + w, y0 + h);
            fill.lineTo (x0, y0 + h);
            fill.closeSubPath();
            g.setColour (accent.withAlpha (0.16f));
            g.fillPath (fill);

            g.setColour (accent);
            g.strokePath (responsePath,
                          juce::PathStrokeType (1.8f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
        }

        g.setColour (theme::outline);
        g.drawRoundedRectangle (x0 + 0.5f, y0 + 0.5f, std::max (w - 1.0f, 0.0f), std::max (h - 1.0f, 0.0f), 4.0f, 1.0f);
    }

    if (captionArea.isEmpty() || ! captionApplies())
        return;

    // The title takes up to 15 px; the cutoff value goes in the rest of the caption.
    const auto titleHeight = std::min (captionArea.getHeight(), 15);
    g.setColour (accent);
    g.setFont (boldFont (12.5f));
    g.drawText (getCaptionTitle(), captionArea.withHeight (titleHeight), juce::Justification::centred, true);

    g.setColour (theme::text);
    g.setFont (juce::Font (11.0f));
    g.drawText (getCaptionValue(), captionArea.withTrimmedTop (titleHeight), juce::Justification::centredTop, true);
}
