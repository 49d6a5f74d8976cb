#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>

class MacroHost;

// A row of segments in a rounded pill. It knows no parameter: clicks go out
// through onChange, and it shows the indices its owner sets.
class SegmentControl : public juce::Component,
                       public juce::SettableTooltipClient
{
public:
    SegmentControl() = default;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    // The segment a click at x lands in, clamped to the items; -1 with no items.
    int segmentAt (float x) const;

    // The label font: bold 11, shrunk (never below 8) when the widest item does
    // not fit its segment.
    juce::Font labelFont() const;

    // Called with the clicked segment's index.
    std::function<void (int)> onChange;

    juce::StringArray items;
    int selectedIndex = 0;        // drawn in the selected colour
    int targetIndex = 0;          // where the highlight is heading
    int macroIndex = -1;          // segment outlined as the macro's choice; -1 for none
    float shownPosition = 0.0f;   // highlight position in segment units

private:
    juce::Rectangle<float> highlightRect (float position) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SegmentControl)
};

// The panels' choice control: a SegmentControl bound to a choice parameter. A
// click sets the parameter as one complete gesture; any change of the parameter
// moves the selection at once and the highlight slides there over a few ticks;
// a macro that selects another choice outlines that segment.
//
// Message thread only. refresh reads the processor's mapping slots and the live
// value without a lock.
class PillSelector : public juce::Component
{
public:
    PillSelector (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID,
                  const juce::StringArray& labels, const juce::String& tooltip);
    ~PillSelector() override;

    // Eases the highlight (30 % of the remaining way per 16 ms tick) and updates
    // the macro outline; the owning panel calls it every editor tick.
    void refresh();

    void resized() override;

    SegmentControl& getSegments() noexcept { return segments; }
    const SegmentControl& getSegments() const noexcept { return segments; }
    bool isBound() const noexcept { return attachment != nullptr; }

private:
    void showIndex (float valueInParameterUnits);

    SegmentControl segments;
    std::unique_ptr<juce::ParameterAttachment> attachment; // null when no parameter has the ID
    MacroHost* macroHost = nullptr;
    const std::atomic<float>* liveValue = nullptr; // the pointer the mapping slots hold

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PillSelector)
};
