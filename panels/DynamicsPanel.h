#pragma once

#include "ui/Knob.h"
#include "ui/LitButton.h"
#include "ui/PillSelector.h"
#include "panels/ModuleActivity.h"
#include "panels/ModuleTile.h"
#include "panels/PressScope.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <vector>

struct DynamicsModule;
class VelmoAudioProcessor;

// The Dynamics tile ("PRESS"). From the top: the gain-reduction scope, the band
// strip (MULTI only), the mode selector, the knobs of the current mode, the stage
// selector, the stage knobs, and the Auto gain / Auto rel switches.
//
// Which knobs show, and how Thresh and Makeup are labelled (VOX calls them "Peak
// red" and "Gain"), follow the mode, the stage, the auto-release switch and the
// band picked in the strip. updateModeView rebuilds the view only when one of
// those four changed, so refresh can call it every tick.
//
// Message thread only. refresh reads the module's readout without a lock (the
// audio thread writes it each block); a torn value only affects one column. While the
// module does not run (off, faded out by a solo, or fed no audio) it reduces nothing,
// and the scope shows that rather than the last readout.
class DynamicsPanel : public ModuleTile
{
public:
    DynamicsPanel (VelmoAudioProcessor& processor, DynamicsModule& dynamicsModule, juce::AudioProcessorValueTreeState& state);
    ~DynamicsPanel() override;

    // The fifteen fixed knobs in declaration order, then Up and Down of the low,
    // mid and high band.
    std::vector<Knob*> getAllKnobs();

    // The knobs a mode shows, in layout order. Modes 0 DRUM, 1 GLUE, 2 VOX, 3 MULTI;
    // any other value shows what VOX does. MULTI shows the selected band's Up/Down.
    std::vector<Knob*> getModeKnobs (int mode, bool autoRelease);

    // The knobs of the peak stage: 0 LIMIT (Input, Ceil, Rel), 1 CLIP (Input, Ceil, Soft).
    std::vector<Knob*> getStageKnobs (int stage);

    // Shows, hides, relabels and lays out the controls when the mode, the stage, the
    // auto-release switch or the selected band changed since the last call.
    void updateModeView();

    // One editor tick: selectors, view, accent colours, then one scope column.
    void refresh();

    void layoutContent (juce::Rectangle<int> content) override;

    int getShownMode() const noexcept { return shownMode; }
    int getShownStage() const noexcept { return shownStage; }
    bool getShownAutoRelease() const noexcept { return shownAutoRelease; }
    int getShownBand() const noexcept { return shownBand; }
    int getIdleTicks() const noexcept { return idleTicks; }

private:
    DynamicsModule& dynamics;
    ModuleActivity activity; // whether the module's readout is current

public:
    // Public so the editor's tests and screenshots can reach them.
    PillSelector modePills;
    PillSelector stagePills;

    Knob thresholdKnob;
    Knob ratioKnob;
    Knob glueRatioKnob;
    Knob depthKnob;
    Knob attackKnob;
    Knob releaseKnob;
    Knob kneeKnob;
    Knob makeupKnob;
    Knob mixKnob;
    Knob stageInputKnob;
    Knob ceilingKnob;
    Knob clipSoftKnob;
    Knob limReleaseKnob;
    Knob lowSplitKnob;
    Knob highSplitKnob;

    std::array<std::unique_ptr<Knob>, 3> upKnobs;   // low, mid, high
    std::array<std::unique_ptr<Knob>, 3> downKnobs; // low, mid, high

    LitSwitch autoGainSwitch;
    LitSwitch autoReleaseSwitch;

private:
    // Feeds the scope and the band strip from the module's readout, once per tick.
    void feedDisplays();

    juce::RangedAudioParameter* modeParameter = nullptr;        // not owned; null when missing
    juce::RangedAudioParameter* stageParameter = nullptr;       // not owned; null when missing
    juce::RangedAudioParameter* autoReleaseParameter = nullptr; // not owned; null when missing

    int shownMode = -1;
    int shownStage = -1;
    bool shownAutoRelease = true;
    int shownBand = -1;

public:
    PressScope scope;
    PressBandStrip bandStrip;

private:
    int idleTicks = 0; // consecutive quiet ticks; past 224 the displays stop repainting

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DynamicsPanel)
};
