#pragma once

#include "ui/Knob.h"
#include "ui/LitButton.h"
#include "ui/PillSelector.h"
#include "modules/ReverbModule.h"
#include "panels/ModuleTile.h"
#include "panels/ReverbVisual.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <vector>

// The Reverb tile ("SPACE"): the space diagram, the type pills, a button that flips
// between two views, and under it either the main view (eight knobs in two columns)
// or the advanced view (five knobs in three columns over the Freeze and Pre sync
// switches). In the main view the pre-delay place holds the millisecond knob while
// "rev.pdSync" is off and the note-division knob while it is on; both stay bound,
// so each keeps its value while hidden.
//
// The view is not saved with the plug-in; VL_ADVANCED=1 opens the panel in the
// advanced view.
//
// Message thread only. The editor calls refresh on every 16 ms tick.
class ReverbPanel : public ModuleTile
{
public:
    explicit ReverbPanel (juce::AudioProcessorValueTreeState& state);
    ~ReverbPanel() override;

    // Shows the controls of the current view and sync state and names the button
    // after the other view. Does nothing while neither changed since the last call.
    void updateView();

    void layoutContent (juce::Rectangle<int> content) override;

    // What the diagram draws: the parameters' own values (no macro modulation) for
    // type, size, decay, pre-delay, damping, the cuts, width and mix; the other
    // fields keep their defaults. A missing parameter reads as 0.
    ReverbSettings readVisualSettings() const;

    // One editor tick, in this order: the type pills' easing, the view, the accent
    // on every knob and switch, the diagram's colour, and the diagram itself.
    void refresh();

    // Size, Decay, Pre +, Damp, Lo cut, Hi cut, Width, Mix.
    std::vector<Knob*> getMainKnobs();

    // Mod, Density, Shimmer, Color, Diffuse.
    std::vector<Knob*> getAdvancedKnobs();

    // All fourteen knobs, and the two switches, for refreshAccent.
    std::vector<Knob*> getAllKnobs();
    std::vector<LitButton*> getSwitches();

    bool isAdvanced() const noexcept { return advanced; }

    // Public so the editor and tests can reach them.
    ReverbVisual visual;
    PillSelector typePills;
    Knob sizeKnob, decayKnob, preDelayKnob, preDelayDivisionKnob, dampingKnob, lowCutKnob, highCutKnob, widthKnob,
        mixKnob, modKnob, densityKnob, shimmerKnob, colorKnob, diffuseKnob;
    LitSwitch freezeSwitch, preSyncSwitch;
    juce::TextButton viewButton { "ADVANCED" };

private:
    juce::RangedAudioParameter* preSyncParameter = nullptr; // not owned; null when missing
    bool advanced = false;
    int viewState = -1; // advanced x 2 + sync as last applied; -1 until the first updateView

    // The diagram's raw parameter values, in the order of readVisualSettings; null
    // when the layout lacks the parameter.
    struct VisualSources
    {
        const std::atomic<float>* type = nullptr;
        const std::atomic<float>* size = nullptr;
        const std::atomic<float>* decay = nullptr;
        const std::atomic<float>* preDelay = nullptr;
        const std::atomic<float>* damping = nullptr;
        const std::atomic<float>* lowCut = nullptr;
        const std::atomic<float>* highCut = nullptr;
        const std::atomic<float>* width = nullptr;
        const std::atomic<float>* mix = nullptr;
    } sources;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReverbPanel)
};
