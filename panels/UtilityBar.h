#pragma once

#include "ui/Knob.h"
#include "ui/LitButton.h"
#include "ui/PillSelector.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class VelmoAudioProcessor;

// The strip under the editor's header with every control of the Utility section:
// its power switch, PRE/POST, the channel mode, four small knobs (gain, balance,
// width, bass-mono corner) and five switches, plus a small bar showing the output
// correlation. It is not a module tile: Utility is not routed and has no trim.
//
// Message thread only. refresh runs on every editor tick and repaints only the
// title (when the power state changed) and the correlation bar (when the value
// moved by at least 0.002); the correlation itself is published by the audio
// thread's output meter and read without waiting.
class UtilityBar : public juce::Component
{
public:
    UtilityBar (VelmoAudioProcessor& processor, juce::AudioProcessorValueTreeState& state);
    ~UtilityBar() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // One editor tick: selector easing, knob accents, power title, correlation bar.
    void refresh();

    // The bar from the centre of the area towards the value (-1..1; beyond draws as the limits).
    static void drawCorrelationBar (juce::Graphics& g, juce::Rectangle<float> area, float value);

    juce::Rectangle<int> getTitleArea() const noexcept { return titleArea; }
    juce::Rectangle<int> getCorrelationArea() const noexcept { return correlationArea; }
    float getShownCorrelation() const noexcept { return shownCorrelation; }
    int getLastOnState() const noexcept { return lastOnState; }

private:
    VelmoAudioProcessor& processor;

public:
    // The controls: public so the editor's tests can click them and read their state.
    LitButton powerButton;

private:
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> powerAttachment; // null without "util.on"
    juce::RangedAudioParameter* powerParameter = nullptr; // not owned; null when missing

public:
    PillSelector positionSelector;
    PillSelector channelSelector;
    Knob gainKnob, balanceKnob, widthKnob, bassKnob;
    LitSwitch bassMonoSwitch, dcBlockSwitch, invertLeftSwitch, invertRightSwitch, muteSwitch;

private:
    juce::Rectangle<int> titleArea;        // empty until the first layout
    juce::Rectangle<int> correlationArea;  // empty until the first layout
    float shownCorrelation = 0.0f;         // the value last painted
    int lastOnState = -1;                  // power state last painted: -1 before the first refresh

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UtilityBar)
};
