#pragma once

#include "ui/Knob.h"
#include "ui/LitButton.h"
#include "panels/ModuleTile.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

// The Delay tile ("RELAY"): ten knobs and two switches, no display. The free Time
// knob and the tempo Div knob share one place: which of them shows follows the
// Sync switch, so the user sees one knob whose meaning follows the switch. The
// hidden knob stays bound and keeps its parameter's value.
//
// Message thread only. The editor calls refresh on every 16 ms tick and then
// re-applies the module accent over accentKnobs and accentSwitches.
class DelayPanel : public ModuleTile
{
public:
    explicit DelayPanel (juce::AudioProcessorValueTreeState& state);
    ~DelayPanel() override;

    // Applies the sync rule: Time shows while "dly.sync" is off, Div while it is on.
    void refresh();

    void layoutContent (juce::Rectangle<int> content) override;

    // The ten knobs and the two switches, for refreshAccent.
    std::vector<Knob*> accentKnobs();
    std::vector<LitButton*> accentSwitches();

    // Public so the editor and tests can reach them.
    Knob timeKnob, divisionKnob, feedbackKnob, duckKnob, widthKnob, offsetKnob, diffuseKnob, lowCutKnob,
        highCutKnob, mixKnob;
    LitSwitch syncSwitch, pingPongSwitch;

private:
    juce::RangedAudioParameter* syncParameter = nullptr; // not owned; null when missing
    int shownSync = -1; // the sync state the visibility was last set for: -1 before the first check

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DelayPanel)
};
