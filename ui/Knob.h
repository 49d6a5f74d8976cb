#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

class MacroHost;

// A slider with two drag sensitivities: the normal one, and a fine one when Shift
// is held as the drag starts. The extent picked at the press holds for the whole
// drag; pressing or releasing Shift mid-drag changes nothing.
class FineDragSlider : public juce::Slider
{
public:
    FineDragSlider();

    void mouseDown (const juce::MouseEvent&) override;

    // Pixels of mouse travel for a full sweep: [0] without Shift, [1] with Shift.
    std::array<int, 2> dragExtentPixels { 250, 2000 };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FineDragSlider)
};

// The labelled rotary control of the panels: a label strip, a dial bound to one
// parameter, and a value strip. When a macro moves the parameter it also shows
// the modulated value (a ring segment and a dot over the dial, the modulated text
// in the accent colour) and names the macro in its tooltip.
//
// Size types: 0 large, 1 medium, 2 small (the trim look).
//
// Message thread only. Its 33 ms timer reads the processor's mapping slots and
// the parameter's live value without a lock, and writes nothing there.
class Knob : public juce::Component,
             public juce::SettableTooltipClient,
             private juce::Timer
{
public:
    Knob (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID, const juce::String& label,
          juce::Colour fillColour, bool bipolar, int type, const juce::String& tooltip);
    ~Knob() override;

    // Stores and repaints when the text differs.
    void setLabel (const juce::String& newLabel);
    const juce::String& getLabel() const noexcept { return label; }

    // Stores the tooltip without the macro suffix, then composes the shown one.
    void setTooltip (const juce::String& newTooltip) override;

    // The base tooltip plus " - mapped to macro N" while a macro targets the parameter.
    void updateTooltip();

    // Follows the mapping table and the macro values; the timer calls it every 33 ms.
    // Repaints only on a visible change.
    void refresh();

    void resized() override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;

    // Resets the parameter to its default as one begin/set/end gesture.
    void mouseDoubleClick (const juce::MouseEvent&) override;

    juce::RangedAudioParameter* getParameter() const noexcept { return parameter; }
    int getType() const noexcept { return type; }
    int getMappedMacro() const noexcept { return mappedMacro; }
    bool isShowingModulation() const noexcept { return showsModulation; }
    float getModulatedValue() const noexcept { return modulatedValue; }

    // The value strip's text: the modulated value while shown, else the parameter's own.
    juce::String getValueText() const;

private:
    void timerCallback() override;

    const int type;
    int labelHeight = 0;
    int valueHeight = 0;
    juce::String label;

public:
    // The child dial; owners reach it to recolour its fill.
    FineDragSlider slider;

private:
    juce::RangedAudioParameter* parameter = nullptr; // null when no parameter has the ID
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment; // released before the slider
    MacroHost* macroHost = nullptr;
    const std::atomic<float>* liveValue = nullptr; // the pointer the mapping slots hold
    bool showsModulation = false;
    float modulatedValue = 0.0f; // parameter units
    float baseValue = 0.0f;      // parameter units
    int mappedMacro = -1;        // first mapping's macro 0..3, -1 for none
    juce::String baseTooltip;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Knob)
};

// Places the components in a grid of `columns`, each cell inset 2 px, rows at most
// 100 px high, leftover height spread evenly above, between and below the rows.
// Null entries keep their cell empty.
void layoutInGrid (juce::Rectangle<int> area, const std::vector<juce::Component*>& components, int columns);

// Binds a slider to a parameter. Returns null (the slider stays unbound) when no
// parameter has that ID.
std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>
    makeSliderAttachment (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID, juce::Slider& slider);

// One of the macro bar's knobs, filled in the live accent colour.
std::unique_ptr<Knob> makeMacroKnob (juce::AudioProcessorValueTreeState& state, const char* parameterID,
                                     const juce::String& label, bool bipolar, int type);
