/*
 * Builds the rotary knob used across the panels, plus a grid layout helper and two construction
 * helpers. A Knob owns a FineDragSlider bound to one parameter through makeSliderAttachment, and
 * draws the label above the dial and the value text below it. When the processor is a MacroHost
 * and the parameter has a live value, a timer polls the macro mapping slots. refresh caches
 * whether a macro moves the parameter, the base and modulated values and the first mapping's
 * macro. paint, paintOverChildren, getValueText and updateTooltip read only that cached state,
 * never the slots.
 */
#include "ui/Knob.h"

#include "ui/DrawingHelpers.h"
#include "ui/Theme.h"
#include "engine/MacroMapping.h"

#include <cmath>

namespace
{
// Per-size layout: strip heights in pixels, font heights, and whether the slider gets the "trim"
// property.
struct KnobSize
{
    int labelStrip;
    int valueStrip;
    float labelFont; // bold
    float valueFont; // plain
    bool trim;
};

// Indexed by size type; sizeOf clamps the index, so only these three rows are ever read.
constexpr KnobSize knobSizes[] {
    { 14, 16, 11.0f, 12.5f, false }, // 0 large
    { 13, 15, 10.0f, 11.5f, false }, // 1 medium
    { 11, 12, 9.0f, 10.0f, true },   // 2 small
};

// Out-of-range types take the nearest row: 5 gives the small row, -1 the large one.
const KnobSize& sizeOf (int type)
{
    return knobSizes[juce::jlimit (0, 2, type)];
}

// About 30 refreshes a second.
constexpr int macroTimerMs = 33;
// Full-sweep drag distances for the knob, replacing the slider's own 250/2000 defaults.
constexpr int knobDragPixels = 500;
constexpr int knobFineDragPixels = 4000;
} // namespace

//==============================================================================
FineDragSlider::FineDragSlider() = default;

void FineDragSlider::mouseDown (const juce::MouseEvent& e)
{
    // The extent is chosen before the base class starts the drag, so the Shift state at the press
    // governs the whole drag.
    setMouseDragSensitivity (dragExtentPixels[e.mods.isShiftDown() ? 1 : 0]);
    juce::Slider::mouseDown (e);
}

//==============================================================================
Knob::Knob (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID, const juce::String& labelText,
            juce::Colour fillColour, bool bipolar, int sizeType, const juce::String& tooltip)
    : type (juce::jlimit (0, 2, sizeType)),
      labelHeight (sizeOf (sizeType).labelStrip),
      valueHeight (sizeOf (sizeType).valueStrip),
      label (labelText)
{
    slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    slider.setColour (juce::Slider::rotarySliderFillColourId, fillColour);
    // Slider properties carry these flags to the drawing code; paintOverChildren reads "bipolar"
    // and "neutral" back.
    slider.getProperties().set ("bipolar", bipolar);
    slider.getProperties().set ("trim", sizeOf (type).trim);
    slider.dragExtentPixels = { knobDragPixels, knobFineDragPixels };
    // Applies the normal extent now, since mouseDown only picks an extent at the next press.
    slider.setMouseDragSensitivity (knobDragPixels);
    // Repaints the whole knob, not just the dial, so the value strip text follows every change.
    slider.onValueChange = [this] { repaint(); };
    addAndMakeVisible (slider);

    // Both may end up null for an unknown ID; every later use of parameter checks it, and the
    // slider then stays unbound.
    parameter = state.getParameter (parameterID);
    attachment = makeSliderAttachment (state, parameterID, slider);

    if (tooltip.isNotEmpty())
    {
        baseTooltip = tooltip;
        updateTooltip();
    }

    // The neutral point is the parameter's default as a normalised 0..1 value, the same scale
    // convertTo0to1 yields in paintOverChildren.
    if (bipolar && parameter != nullptr)
        slider.getProperties().set ("neutral", (double) parameter->getDefaultValue());

    // The timer runs only when both a MacroHost processor and a live value exist.
    macroHost = dynamic_cast<MacroHost*> (&state.processor);
    if (parameter != nullptr)
        liveValue = state.getRawParameterValue (parameterID);

    if (macroHost != nullptr && liveValue != nullptr)
        startTimer (macroTimerMs);
}

Knob::~Knob()
{
    // Stops polling before the members are destroyed.
    stopTimer();
}

void Knob::setLabel (const juce::String& newLabel)
{
    // An unchanged label costs no repaint.
    if (newLabel == label)
        return;

    label = newLabel;
    repaint();
}

void Knob::setTooltip (const juce::String& newTooltip)
{
    baseTooltip = newTooltip;
    updateTooltip();
}

void Knob::updateTooltip()
{
    auto composed = baseTooltip;
    // mappedMacro is zero-based, so index 2 shows as "macro 3".
    if (mappedMacro >= 0)
        composed << " - mapped to macro " << (mappedMacro + 1);

    // The base setter: our own override would take the composed text as the new base
    // and append the suffix a second time.
    juce::SettableTooltipClient::setTooltip (composed);
    // The dial covers most of the knob, so it needs the same text to show it while hovering over
    // the dial.
    slider.setTooltip (composed);
}

void Knob::timerCallback()
{
    refresh();
}

void Knob::refresh()
{
    if (macroHost == nullptr || liveValue == nullptr)
        return;

    // The first slot whose target is this parameter's live value pointer decides the named macro,
    // even if later slots also target it.
    const auto* slots = macroHost->getMacroMappingSlots();
    const MacroMappingSlot* first = nullptr;

    for (int i = 0; i < maxMacroMappings && slots != nullptr; ++i)
    {
        if (slots[i].target == liveValue)
        {
            first = slots + i;
            break;
        }
    }

    float modulated = 0.0f, base = 0.0f;
    int macro = -1;

    // Snapshots every macro value and hands them with the whole slot table to macroModulatedValue;
    // base is the unmodulated value in the same parameter units.
    if (first != nullptr)
    {
        float values[numMacros];
        for (int m = 0; m < numMacros; ++m)
            values[m] = macroHost->getMacroValue (m);

        modulated = macroModulatedValue (slots, liveValue, values);
        base = liveValue->load (std::memory_order_relaxed);
        macro = first->macroIndex;
    }

    // The tooltip is rebuilt only when the mapped macro changes, and only if there is a base
    // tooltip to extend.
    if (macro != mappedMacro)
    {
        mappedMacro = macro;
        if (baseTooltip.isNotEmpty())
            updateTooltip();
    }

    // 0.05 % of the range: smaller modulations are not worth a repaint.
    float tolerance = 1.0e-4f;
    if (parameter != nullptr)
    {
        const auto& range = parameter->getNormalisableRange();
        // Example: a 20..20000 range gives 19980 * 0.0005 ≈ 10, a 0..1 range gives 0.0005. The
        // 1e-6 floor keeps an empty range from making the tolerance zero.
        tolerance = std::max (std::abs (range.end - range.start), 1.0e-6f) * 0.0005f;
    }

    // A mapped parameter whose modulation nets out near zero shows no ring.
    const bool shows = first != nullptr && std::abs (modulated - base) > tolerance;

    // Returns without storing, so slow drift keeps being measured against the last stored values
    // until it exceeds the tolerance.
    if (shows == showsModulation && std::abs (modulated - modulatedValue) <= tolerance
        && std::abs (base - baseValue) <= tolerance)
        return;

    showsModulation = shows;
    modulatedValue = modulated;
    baseValue = base;
    repaint();
}

void Knob::resized()
{
    // Label strip on top, value strip at the bottom, each clamped to the height left. At height 20
    // the large size gets 14 and 6, leaving the slider 0 pixels.
    const auto labelStrip = std::min (getHeight(), labelHeight);
    const auto valueStrip = std::min (getHeight() - labelStrip, valueHeight);
    slider.setBounds (0, labelStrip, getWidth(), getHeight() - labelStrip - valueStrip);
}

juce::String Knob::getValueText() const
{
    // Without a parameter the value strip is blank.
    if (parameter == nullptr)
        return {};

    // The modulated value is normalised and clamped before formatting, so a value past the range
    // shows as the range end; 16 caps the text length.
    if (showsModulation)
        return parameter->getText (juce::jlimit (0.0f, 1.0f, parameter->convertTo0to1 (modulatedValue)), 16);

    return parameter->getCurrentValueAsText();
}

void Knob::paint (juce::Graphics& g)
{
    const bool vintage = theme::currentTheme == themeVintage;
    const auto& size = sizeOf (type);
    // Same strip arithmetic as resized, so the texts sit exactly above and below the slider
    // bounds.
    const auto labelStrip = std::min (getHeight(), labelHeight);
    const auto valueStrip = std::min (getHeight() - labelStrip, valueHeight);

    drawThemedText (g, label.toUpperCase(), { 0.0f, 0.0f, (float) getWidth(), (float) labelStrip },
                    juce::Justification::centred, boldFont (size.labelFont),
                    vintage ? theme::vintageBrightText : theme::textDim);

    juce::Colour valueColour;
    if (showsModulation)
        valueColour = vintage ? theme::accent.darker (0.45f) : theme::accent;
    else
        valueColour = vintage ? theme::vintageBrightText : theme::text;

    g.setColour (valueColour);
    g.setFont (juce::Font (size.valueFont));
    // The final true lets overlong text end in an ellipsis.
    g.drawText (getValueText(), 0, getHeight() - valueStrip, getWidth(), valueStrip, juce::Justification::centred, true);
}

void Knob::paintOverChildren (juce::Graphics& g)
{
    if (! showsModulation || parameter == nullptr)
        return;

    // The look-and-feel's dial geometry, so the ring sits on the dial.
    const auto bounds = slider.getBounds().toFloat();
    // Insets the slider bounds by 2 px per side and takes the largest centred circle, less half a
    // pixel.
    const auto w = std::max (bounds.getWidth() - 4.0f, 0.0f);
    const auto h = std::max (bounds.getHeight() - 4.0f, 0.0f);
    const auto cx = bounds.getX() + 2.0f + w * 0.5f;
    const auto cy = bounds.getY() + 2.0f + h * 0.5f;
    const auto radius = std::min (w, h) * 0.5f - 0.5f;

    // Dials under 6 px radius get neither ring nor dot.
    if (radius < 6.0f)
        return;

    const auto rotary = slider.getRotaryParameters();
    const auto start = rotary.startAngleRadians, end = rotary.endAngleRadians;
    const auto& sliderProperties = slider.getProperties();
    const bool bipolar = (bool) sliderProperties.getWithDefault ("bipolar", false);
    const auto neutral = (float) (double) sliderProperties.getWithDefault ("neutral", 0.5);

    // Maps a value in parameter units to a rotary angle through its normalised position; bipolar
    // knobs go through knobAngleForValue with the neutral point.
    const auto angleOf = [&] (float value)
    {
        const auto p = juce::jlimit (0.0f, 1.0f, parameter->convertTo0to1 (value));
        return bipolar ? knobAngleForValue (p, neutral, start, end) : start + p * (end - start);
    };

    const auto baseAngle = angleOf (baseValue);
    const auto modAngle = angleOf (modulatedValue);
    // The ring runs 2 px inside the dial's radius.
    const auto r = radius - 2.0f;

    // The arc is skipped below about 0.23 degrees of difference; the dot is still drawn.
    if (std::abs (modAngle - baseAngle) > 0.004f)
    {
        juce::Path arc;
        arc.addCentredArc (cx, cy, r, r, 0.0f, baseAngle, modAngle, true);
        g.setColour (theme::accent.withAlpha ((juce::uint8) 217));
        g.strokePath (arc, juce::PathStrokeType (2.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    // These angles run clockwise from 12 o'clock, as addCentredArc uses them, hence sin for x and
    // minus cos for y.
    const auto dotX = cx + r * std::sin (modAngle);
    const auto dotY = cy - r * std::cos (modAngle);
    constexpr float dotRadius = 2.7f;
    g.setColour (theme::accent);
    g.fillEllipse (dotX - dotRadius, dotY - dotRadius, 2.0f * dotRadius, 2.0f * dotRadius);
}

void Knob::mouseDoubleClick (const juce::MouseEvent&)
{
    if (parameter == nullptr)
        return;

    // The gesture makes the host record the reset as one edit; getDefaultValue is normalised, as
    // setValueNotifyingHost expects.
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (parameter->getDefaultValue());
    parameter->endChangeGesture();
}

//==============================================================================
void layoutInGrid (juce::Rectangle<int> area, const std::vector<juce::Component*>& components, int columns)
{
    const auto count = (int) components.size();
    if (count == 0 || columns <= 0)
        return;

    // No room: the cells are empty, so nothing stays drawn where a larger layout put it.
    if (area.getWidth() <= 0 || area.getHeight() <= 0)
    {
        for (auto* component : components)
            if (component != nullptr)
                component->setBounds ({});
        return;
    }

    // Rows round up: 5 components in 3 columns need 2 rows.
    const auto rows = (count + columns - 1) / columns;
    // Example: height 250 and 2 rows give cell 100 and spare 50; the rows start at 50 / 3 = 16 and
    // 100 + 100 / 3 = 133, each plus the 2 px inset.
    const auto cell = std::min (area.getHeight() / rows, 100);
    const auto spare = std::max (0, area.getHeight() - rows * cell);
    const auto width = area.getWidth();

    for (int i = 0; i < count; ++i)
    {
        auto* component = components[(size_t) i];
        if (component == nullptr)
            continue;

        const auto col = i % columns;
        const auto row = i / columns;
        // Edges come from integer division of the full width, so rounding is spread over the
        // columns; each cell is then inset 2 px per side.
        const auto x0 = width * col / columns;
        const auto x1 = width * (col + 1) / columns;

        component->setBounds (area.getX() + x0 + 2,
                              area.getY() + cell * row + (row + 1) * spare / (rows + 1) + 2,
                              std::max (x1 - x0 - 4, 0),
                              cell >= 5 ? cell - 4 : 0);
    }
}

std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>
    makeSliderAttachment (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID, juce::Slider& slider)
{
    // JUCE's attachment asserts on an unknown ID; an unknown ID simply leaves the slider unbound.
    if (state.getParameter (parameterID) == nullptr)
        return nullptr;

    return std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, parameterID, slider);
}

std::unique_ptr<Knob> makeMacroKnob (juce::AudioProcessorValueTreeState& state, const char* parameterID,
                                     const juce::String& label, bool bipolar, int type)
{
    return std::make_unique<Knob> (state, parameterID, label, theme::accent, bipolar, type,
                                   "One gesture, many controls - see MAP for what this macro reaches");
}
