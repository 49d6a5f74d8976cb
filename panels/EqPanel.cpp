/*
 * Drives the EQ tile: a frequency/gain curve display with draggable band nodes, one knob set and
 * one channel selector per band, and an analyser. Parameters are looked up once into ParameterRef
 * pairs. readBands turns their raw atomics into an EqSettings that the hit testing, node placement
 * and drawing work from. Mouse edits write through setParameter inside host change gestures;
 * dragBand and dragGain record an open drag, so that every begin is matched by one end. selectBand
 * decides which band's controls are visible. refresh, on each editor tick, recolours the controls
 * and then updates the response, the curve animation and the analyser.
 */
#include "panels/EqPanel.h"

#include "ui/DrawingHelpers.h"
#include "ui/Theme.h"
#include "engine/ParameterNames.h"
#include "engine/VelmoAudioProcessor.h"
#include "modules/EqModule.h"

#include <cmath>

namespace
{
// The display spans 10 Hz to 20 kHz, a ratio of 2000, so positions are log(f/10)/log(2000).
const auto logSpan = std::log (2000.0f); // 10 Hz .. 20 kHz

// The display's frequency position 0..1 of a frequency in Hz.
float frequencyPosition (float frequency)
{
    // Example: 1000 Hz gives log(100)/log(2000) ≈ 4.61/7.60 ≈ 0.61 across the display. Inputs
    // outside 10..20000 Hz are clamped first.
    return juce::jlimit (0.0f, 1.0f, std::log (juce::jlimit (10.0f, 20000.0f, frequency) / 10.0f) / logSpan);
}

// Names the band's kind for the readout label next to its short name.
juce::String bandKindName (int band)
{
    switch (eqBandKindOf (band))
    {
        case EqBandKind::lowCut:    return "LOW CUT";
        case EqBandKind::lowShelf:  return "LOW SHELF";
        case EqBandKind::highShelf: return "HIGH SHELF";
        case EqBandKind::highCut:   return "HIGH CUT";
        case EqBandKind::bell:      break;
    }

    // Only the bell case reaches here, through the break.
    return "BELL";
}

juce::Colour bandColour (int band)
{
    // A band's colour comes from where its default frequency sits on the display, so it stays
    // fixed while its node is dragged.
    return heatColour (EqPanel::bandColourPosition (band), 1.0f);
}

constexpr int knobType = 1;       // medium
constexpr int knobRows = 3;       // (5 knobs of a bell + 1) / 2
// Pixel distance within which a press picks up a node.
constexpr float nodeHitRadius = 22.0f;
constexpr float nodeInset = 6.6f; // keeps a node's circle inside the display
} // namespace

//==============================================================================
juce::Colour heatColour (float t, float alpha)
{
    // t is the 0..1 position along the display; it is clamped so callers can pass raw positions.
    t = juce::jlimit (0.0f, 1.0f, t);

    // Each theme maps t to its own ramp: a hue sweep, a grey ramp from 0.25 to 1, or a
    // dark-to-bright warm ramp.
    switch (theme::currentTheme)
    {
        case themeNeon:
            return juce::Colour::fromHSV (0.83f - 0.33f * t, 0.9f, 1.0f, alpha);
        case themeMono:
        {
            const auto grey = 0.25f + 0.75f * t;
            return juce::Colour::fromFloatRGBA (grey, grey, grey, alpha);
        }
        case themeVintage:
            return juce::Colour::fromHSV (0.03f + 0.08f * t, 0.75f - 0.4f * t, 0.35f + 0.6f * t, alpha);
        default:
            // Default ramp: hue runs from 0.02 at the low end to 0.78 at the high end, with fixed
            // saturation and brightness.
            return juce::Colour::fromHSV (0.02f + 0.76f * t, 0.85f, 1.0f, alpha);
    }
}

// Only bands that are on are counted; their channel settings decide the analyser's view.
int getEqAnalyserChannels (const EqSettings& bands)
{
    bool midSide = false, leftRight = false;

    for (int b = 0; b < eqNumBands; ++b)
    {
        const auto& band = bands.bands[(size_t) b];
        if (! EqModule::isBandOn (b, band))
            continue;

        midSide = midSide || band.chan == eqChannelMid || band.chan == eqChannelSide;
        leftRight = leftRight || band.chan == eqChannelLeft || band.chan == eqChannelRight;
    }

    // Any active mid or side band gives 1, even if left/right bands are also on; otherwise any
    // left/right band gives 2, and plain stereo gives 0.
    return midSide ? 1 : (leftRight ? 2 : 0);
}

//==============================================================================
EqPanel::EqPanel (VelmoAudioProcessor& p, juce::AudioProcessorValueTreeState& s)
    : ModuleTile (moduleEq), processor (p), state (s), activity (p, moduleEq)
{
    // Binds the tile's power button and trim to this module's parameters.
    attachPowerButton (state, "eq.on");
    attachTrim (state, moduleTrimParamId (moduleEq));

    // Bands differ in what they have: gain, Q and the dynamic pair, or slope. Refs and knobs for a
    // feature a band lacks are left empty, and later code checks for that before use.
    for (int b = 0; b < eqNumBands; ++b)
    {
        auto& params = parameters[(size_t) b];
        params.freq = findParameter (eqBandFreqId (b));
        params.chan = findParameter (eqBandChanId (b));

        if (eqBandHasGain (b))
            params.gain = findParameter (eqBandGainId (b));

        if (eqBandHasQ (b))
        {
            params.q = findParameter (eqBandQId (b));
            params.dynThr = findParameter (eqBandDynThrId (b));
            params.dynRange = findParameter (eqBandDynRangeId (b));
        }

        if (eqBandHasSlope (b))
            params.slope = findParameter (eqBandSlopeId (b));

        const auto colour = bandColour (b);
        // Every knob of a band shares that band's colour. Knobs are added hidden; selectBand shows
        // one band's set.
        auto makeKnob = [&] (KnobArray& knobs, const juce::String& id, const char* label, bool bipolar, const char* tip)
        {
            auto& knob = knobs[(size_t) b];
            knob = std::make_unique<Knob> (state, id, label, colour, bipolar, knobType, tip);
            addChildComponent (*knob);
        };

        makeKnob (freqKnobs, eqBandFreqId (b), "Freq", false,
                  "This band's centre or corner frequency - drag its node on the curve, or grab the knob directly");

        if (eqBandHasGain (b))
            makeKnob (gainKnobs, eqBandGainId (b), "Gain", true,
                      "Boost or cut at this band's frequency, in dB - 0 dB is transparent (double-click parks it)");

        if (eqBandHasQ (b))
            makeKnob (qKnobs, eqBandQId (b), "Q", false,
                      "How narrow the bell is - higher Q is a tighter, more surgical band");

        if (eqBandHasSlope (b))
            makeKnob (slopeKnobs, eqBandSlopeId (b), "Slope", false, "How steeply this cut rolls off, in dB/octave");

        if (eqBandHasQ (b))
        {
            makeKnob (thrKnobs, eqBandDynThrId (b), "Thr", false,
                      "Level this band has to see before its dynamic range engages");
            makeKnob (rangeKnobs, eqBandDynRangeId (b), "Range", true,
                      "How far this bell moves once triggered - down compresses it, up expands it, 0 dB is off (a static EQ band)");
        }

        // Each band has its own channel selector, and all of them share one row; only the selected
        // band's is visible.
        chanPills[(size_t) b] = std::make_unique<PillSelector> (state, eqBandChanId (b),
                                                                juce::StringArray { "ST", "M", "S", "L", "R" },
                                                                "Band channel - stereo / mid / side / left / right");
        addChildComponent (*chanPills[(size_t) b]);
    }

    readout.setJustificationType (juce::Justification::centred);
    // The readout label lets clicks through to the curve display.
    readout.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (readout);

    // Symmetric Hann window over the 2048 analysed samples.
    for (int j = 0; j < fftSize; ++j)
        window[(size_t) j] = 0.5f - 0.5f * (float) std::cos (2.0 * juce::MathConstants<double>::pi * j / (fftSize - 1));

    // Every analyser trace starts at the floor so nothing is drawn before real data arrives.
    for (auto& trace : spectrumDb)
        trace.fill (analyserFloorDb);

    // Band 2 is selected at start, which also makes its knobs and pills visible.
    selectBand (2);
}

EqPanel::~EqPanel()
{
    // A panel closed in the middle of a drag (editor closed, host teardown) would
    // otherwise leave the host holding an open gesture on the band's parameters.
    endDragGestures();
}

float EqPanel::bandColourPosition (int band)
{
    // The colour position is the default frequency's place on the same 10 Hz..20 kHz log scale the
    // display uses.
    return frequencyPosition (eqBandDefaultFrequency (band));
}

PillSelector* EqPanel::getChannelPills (int band) const noexcept
{
    // Out-of-range bands give null rather than indexing past the array.
    return band >= 0 && band < eqNumBands ? chanPills[(size_t) band].get() : nullptr;
}

//==============================================================================
EqPanel::ParameterRef EqPanel::findParameter (const juce::String& id) const
{
    // Holds both the parameter, used for writes and gestures, and its raw atomic value, used for
    // cheap reads; either may be null if the id is missing.
    return { state.getParameter (id), state.getRawParameterValue (id) };
}

float EqPanel::rawValue (const ParameterRef& ref) noexcept
{
    // The parameter's own value in its units: no macro offset is applied here.
    return ref.value != nullptr ? ref.value->load (std::memory_order_relaxed) : 0.0f;
}

void EqPanel::setParameter (const ParameterRef& ref, float valueInUnits)
{
    if (ref.parameter == nullptr)
        return;

    // Snaps to the range's legal value, such as an integer step, before normalising, so the host
    // receives a value the parameter can hold.
    const auto legal = ref.parameter->getNormalisableRange().snapToLegalValue (valueInUnits);
    ref.parameter->setValueNotifyingHost (ref.parameter->convertTo0to1 (legal));
}

void EqPanel::setAsGesture (const ParameterRef& ref, float valueInUnits)
{
    if (ref.parameter == nullptr)
        return;

    // Wraps a single write as a complete gesture, for one-shot edits like double-click resets and
    // wheel steps.
    ref.parameter->beginChangeGesture();
    setParameter (ref, valueInUnits);
    ref.parameter->endChangeGesture();
}

EqSettings EqPanel::readBands() const
{
    EqSettings settings;

    for (int b = 0; b < eqNumBands; ++b)
    {
        const auto& params = parameters[(size_t) b];
        auto& band = settings.bands[(size_t) b];

        band.freq = rawValue (params.freq);
        // Missing features get neutral defaults: gain 0, Q 1, slope 3.
        band.gain = eqBandHasGain (b) ? rawValue (params.gain) : 0.0f;
        band.q = eqBandHasQ (b) ? rawValue (params.q) : 1.0f;
        // Slope and channel are stored as floats and truncated to their integer choices.
        band.slope = eqBandHasSlope (b) ? (int) rawValue (params.slope) : 3;
        band.chan = (int) rawValue (params.chan);

        if (eqBandHasQ (b))
        {
            band.dynThr = rawValue (params.dynThr);
            band.dynRange = rawValue (params.dynRange);
        }
    }

    return settings;
}

//==============================================================================
float EqPanel::frequencyToX (float frequency) const
{
    const auto area = curveArea.toFloat();
    // Same log mapping as frequencyPosition, scaled into the curve area.
    return area.getX() + area.getWidth() * std::log (juce::jlimit (10.0f, 20000.0f, frequency) / 10.0f) / logSpan;
}

float EqPanel::xToFrequency (float x) const
{
    const auto area = curveArea.toFloat();
    // An empty area maps any x to 1 kHz, avoiding a division by zero.
    if (area.getWidth() <= 0.0f)
        return 1000.0f;

    // Inverse of frequencyToX: the middle of the area gives 10*sqrt(2000) ≈ 447 Hz.
    return 10.0f * std::pow (2000.0f, juce::jlimit (0.0f, 1.0f, (x - area.getX()) / area.getWidth()));
}

float EqPanel::gainToY (float gainDb) const
{
    const auto area = curveArea.toFloat();
    // The display spans ±21 dB with 0 dB at mid-height. For a 200 px area, +6 dB sits 0.5 - 6/42 ≈
    // 0.357 down, about 71 px from the top.
    return area.getY() + area.getHeight() * (0.5f - juce::jlimit (-21.0f, 21.0f, gainDb) / 42.0f);
}

float EqPanel::yToGain (float y) const
{
    const auto area = curveArea.toFloat();
    if (area.getHeight() <= 0.0f)
        return 0.0f;

    // The drag range is ±18 dB, narrower than the ±21 dB shown, so a node can be dragged to the
    // edge without going past the gain range.
    return juce::jlimit (-18.0f, 18.0f, (0.5f - (y - area.getY()) / area.getHeight()) * 2.0f * 21.0f);
}

juce::Point<float> EqPanel::nodePosition (int band, const EqSettings& bands) const
{
    const auto area = curveArea.toFloat();
    // The band index is clamped so any int reads a real band.
    const auto& settings = bands.bands[(size_t) juce::jlimit (0, eqNumBands - 1, band)];

    // jmax last: in an area narrower than two insets the left bound wins.
    const auto x = juce::jmax (area.getX() + nodeInset,
                               juce::jmin (frequencyToX (settings.freq), area.getRight() - nodeInset));
    // Bands without gain sit on the vertical centre line.
    const auto y = eqBandHasGain (band) ? gainToY (settings.gain) : area.getCentreY();
    return { x, y };
}

int EqPanel::hitTestNode (juce::Point<float> p) const
{
    const auto bands = readBands();
    // Finds the nearest node of all bands. A tie goes to the lower band, because the comparison is
    // strict.
    int best = -1;
    float bestDistance = 0.0f;

    for (int b = 0; b < eqNumBands; ++b)
    {
        const auto distance = nodePosition (b, bands).getDistanceFrom (p);
        if (best < 0 || distance < bestDistance)
        {
            best = b;
            bestDistance = distance;
        }
    }

    // The nearest node counts only within 22 px; farther presses return -1.
    return bestDistance <= nodeHitRadius ? best : -1;
}

//==============================================================================
void EqPanel::selectBand (int band)
{
    // Clamped, so callers may pass any int.
    selectedBand = juce::jlimit (0, eqNumBands - 1, band);

    for (int b = 0; b < eqNumBands; ++b)
    {
        const auto show = b == selectedBand;
        // Bands lacking a knob kind have a null entry there and are skipped.
        for (auto* knobs : { &freqKnobs, &gainKnobs, &qKnobs, &slopeKnobs, &thrKnobs, &rangeKnobs })
            if (auto* knob = (*knobs)[(size_t) b].get())
                knob->setVisible (show);

        if (auto* pills = chanPills[(size_t) b].get())
            pills->setVisible (show);
    }

    // The readout shows the selected band's short name and kind in that band's colour.
    readout.setText (eqBandShortName (selectedBand) + "  " + bandKindName (selectedBand), juce::dontSendNotification);
    readout.setColour (juce::Label::textColourId, bandColour (selectedBand));
    repaint();
}

void EqPanel::endDragGestures()
{
    // With no drag open there is nothing to close, so repeated calls are harmless.
    if (dragBand < 0)
        return;

    const auto& params = parameters[(size_t) dragBand];
    if (params.freq.parameter != nullptr)
        params.freq.parameter->endChangeGesture();

    if (dragGain && params.gain.parameter != nullptr)
        params.gain.parameter->endChangeGesture();

    // Cleared after the ends so a second call does not end the gestures twice.
    dragBand = -1;
    dragGain = false;
}

void EqPanel::mouseDown (const juce::MouseEvent& e)
{
    // Presses outside the curve area, on the knobs or labels, are ignored here.
    if (! curveArea.contains (e.getPosition()))
        return;

    // A press without the release of the last drag (a lost mouse-up) closes that
    // drag's gestures first, so begin and end always pair up.
    endDragGestures();

    const auto hit = hitTestNode (e.position);
    // A press on empty curve space selects the band whose frequency is horizontally nearest, and
    // starts no drag.
    if (hit < 0)
    {
        const auto bands = readBands();
        int nearest = 0;
        float nearestDistance = std::numeric_limits<float>::max();

        for (int b = 0; b < eqNumBands; ++b)
        {
            const auto distance = std::abs (frequencyToX (bands.bands[(size_t) b].freq) - e.position.x);
            if (distance < nearestDistance)
            {
                nearest = b;
                nearestDistance = distance;
            }
        }

        selectBand (nearest);
        return;
    }

    selectBand (hit);
    dragBand = hit;
    // Bands 0 and 7 drag frequency only; every other band's node also moves its gain with y.
    dragGain = hit != 0 && hit != 7;

    const auto& params = parameters[(size_t) hit];
    if (params.freq.parameter != nullptr)
        params.freq.parameter->beginChangeGesture();

    if (dragGain && params.gain.parameter != nullptr)
        params.gain.parameter->beginChangeGesture();
}

void EqPanel::mouseDrag (const juce::MouseEvent& e)
{
    if (dragBand < 0)
        return;

    const auto& params = parameters[(size_t) dragBand];
    // No per-move gesture is needed: mouseDown opened the gestures that these writes fall inside.
    setParameter (params.freq, xToFrequency (e.position.x));

    if (dragGain)
        setParameter (params.gain, yToGain (e.position.y));
}

void EqPanel::mouseUp (const juce::MouseEvent&)
{
    // Closes the gestures mouseDown opened.
    endDragGestures();
}

void EqPanel::mouseDoubleClick (const juce::MouseEvent& e)
{
    const auto hit = hitTestNode (e.position);
    if (hit < 0)
        return;

    // The second press of the double-click has already begun a drag on this node;
    // close it first so the host never sees a gesture nested inside another.
    endDragGestures();

    selectBand (hit);
    const auto& params = parameters[(size_t) hit];

    switch (eqBandKindOf (hit))
    {
        case EqBandKind::lowCut:  setAsGesture (params.freq, 20.0f); break;    // at or below 20.5 Hz the cut is off
        case EqBandKind::highCut: setAsGesture (params.freq, 20000.0f); break; // at or above 19999.5 Hz likewise
        case EqBandKind::lowShelf:
        case EqBandKind::highShelf:
            setAsGesture (params.gain, 0.0f);
            break;
        case EqBandKind::bell:
            setAsGesture (params.gain, 0.0f);
            setAsGesture (params.dynRange, 0.0f);
            break;
    }
}

void EqPanel::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // Wheel over empty space acts on the selected band.
    auto band = hitTestNode (e.position);
    if (band < 0)
        band = selectedBand;

    const auto& params = parameters[(size_t) band];

    switch (eqBandKindOf (band))
    {
        case EqBandKind::lowCut:
        case EqBandKind::highCut:
        {
            // Tiny wheel deltas are ignored, so a near-zero event does not step the slope.
            if (params.slope.parameter == nullptr || std::abs (wheel.deltaY) < 1.0e-4f)
                return;

            const auto slope = (int) rawValue (params.slope);
            // Each wheel event steps the slope by one in the wheel's direction, kept within 0..5.
            const auto next = juce::jlimit (0, 5, wheel.deltaY > 0.0f ? slope + 1 : slope - 1);
            setAsGesture (params.slope, (float) next);
            break;
        }

        case EqBandKind::bell:
        {
            if (params.q.parameter == nullptr)
                return;

            // Q scales by 1 + 1.5 * deltaY: Q 2 with deltaY 0.1 becomes 2.3. A delta at or below
            // -2/3 would make the factor zero or negative, and the clamp to 0.1 catches it.
            const auto q = juce::jlimit (0.1f, 18.0f, rawValue (params.q) * (1.0f + 1.5f * wheel.deltaY));
            setAsGesture (params.q, q);
            break;
        }

        // Shelves take no wheel edit.
        case EqBandKind::lowShelf:
        case EqBandKind::highShelf:
            break;
    }
}

//==============================================================================
void EqPanel::layoutContent (juce::Rectangle<int> content)
{
    const auto w = content.getWidth();
    const auto h = content.getHeight();

    // Width under 60 px gives a fixed 120 px display. Otherwise the height left after three 76 px
    // knob rows and 56 px of rows sets it, with at least 120 px and at most twice the width.
    // Example: 300x500 gives 500-228-56 = 216 px.
    const auto displayHeight = 2 * w < 119 ? 120 : juce::jmin (juce::jmax (h - knobRows * 76 - 56, 120), 2 * w);
    auto rest = content;
    curveArea = rest.removeFromTop (juce::jmin (h, displayHeight));

    // Each row is capped by what remains, so a short tile gives empty rows instead of negative
    // heights.
    auto take = [&rest] (int height) { return rest.removeFromTop (juce::jmin (height, rest.getHeight())); };
    take (8);
    const auto readoutRow = take (22);
    take (4);
    const auto channelRow = take (18);
    take (4);
    knobArea = rest;

    // Every band's knobs are gridded into the same area; only the selected band's are visible, so
    // they never overlap on screen.
    for (int b = 0; b < eqNumBands; ++b)
    {
        std::vector<juce::Component*> knobs;
        for (auto* list : { &freqKnobs, &gainKnobs, &qKnobs, &slopeKnobs, &thrKnobs, &rangeKnobs })
            if (auto* knob = (*list)[(size_t) b].get())
                knobs.push_back (knob);

        // Skipped for bands with no knobs, or when no room is left.
        if (! knobs.empty() && ! knobArea.isEmpty())
            layoutInGrid (knobArea, knobs, 2);

        if (auto* pills = chanPills[(size_t) b].get())
            pills->setBounds (channelRow);
    }

    readout.setBounds (readoutRow);
    readout.setFont (boldFont (0.62f * (float) readoutRow.getHeight()));

    // Curve paths are rebuilt only once drawnValid[0] is set; analyser paths are rebuilt on every
    // layout.
    if (drawnValid[0])
        buildCurvePaths();

    buildAnalyserPaths();
}

void EqPanel::refresh()
{
    // The tile accent is applied with empty lists, because the knobs here take band colours
    // instead.
    refreshAccent ({}, {});

    for (int b = 0; b < eqNumBands; ++b)
    {
        const auto colour = bandColour (b);
        // Band colours are re-applied each tick so a theme change shows; setColour is skipped when
        // the colour already matches.
        for (auto* knobs : { &freqKnobs, &gainKnobs, &qKnobs, &slopeKnobs, &thrKnobs, &rangeKnobs })
            if (auto* knob = (*knobs)[(size_t) b].get())
                if (knob->slider.findColour (juce::Slider::rotarySliderFillColourId) != colour)
                    knob->slider.setColour (juce::Slider::rotarySliderFillColourId, colour);

        if (auto* pills = chanPills[(size_t) b].get())
            pills->refresh();
    }

    // The readout colour follows the theme through the selected band's colour.
    readout.setColour (juce::Label::textColourId, bandColour (selectedBand));

    // Response, curve animation and analyser update in that order, after the controls have been
    // coloured.
    computeResponse();
    animateCurve();
    updateAnalyser();
}
