#pragma once

#include "ui/Knob.h"
#include "ui/LitButton.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

// The frame every module panel is built on: the tile body with an accent bar,
// the module's nickname and title, its power switch and (once the panel asks for
// it) its output-trim knob. Whatever is left below the 46-px header goes to the
// panel through layoutContent.
//
// Message thread only. The tile has no timer: its look follows the parameters at
// each repaint, and the panels call refreshAccent on every editor tick so a theme
// change, and a module switched on or off from anywhere, shows within one tick.
class ModuleTile : public juce::Component
{
public:
    // The index is stored as given; an index outside 0..5 shows the nearest module's names.
    explicit ModuleTile (int moduleIndex);
    ~ModuleTile() override;

    // Binds the power switch to the module's "on" parameter, replacing any earlier
    // binding. An ID the layout lacks binds nothing and the tile paints as off.
    void attachPowerButton (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID);

    // Makes the output-trim knob a child bound to the parameter (replacing any earlier
    // binding) and lays the header out again with room for it.
    void attachTrim (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID);

    // Re-applies the module accent to these controls, the trim knob and the power
    // switch; repaints only what changed colour. Null entries are skipped. Also
    // repaints the whole tile when the module switch is not what the tile was last
    // repainted for, so the bar and names dim or light up however the switch moved
    // (a click, host automation, A/B, a chain, a preset or a state load).
    void refreshAccent (const std::vector<Knob*>& knobs, const std::vector<LitButton*>& buttons);

    void paint (juce::Graphics&) override;
    void resized() override;

    // The area under the header, handed over by resized; empty in the base class.
    virtual void layoutContent (juce::Rectangle<int> content);

    int getModuleIndex() const noexcept { return moduleIndex; }
    const juce::String& getNickname() const noexcept { return nickname; }
    const juce::String& getTitle() const noexcept { return title; }

    // The power parameter's normalised value is above 0.5 (false while unbound).
    bool isModuleOn() const;

    juce::RangedAudioParameter* getPowerParameter() const noexcept { return powerParameter; }
    bool hasTrim() const noexcept { return trimAttachment != nullptr; }
    juce::Rectangle<int> getContentArea() const noexcept { return contentArea; }

    LitButton& getPowerButton() noexcept { return powerButton; }
    FineDragSlider& getTrimSlider() noexcept { return trimSlider; }

    // The module accent at full opacity in the current theme (of the index as stored).
    juce::Colour accentColour() const;

private:
    juce::String nickname;
    juce::String title;
    int moduleIndex = 0;

    LitButton powerButton;
    FineDragSlider trimSlider;
    juce::RangedAudioParameter* powerParameter = nullptr; // not owned; null until bound

    // The switch state the tile last asked to be repainted for. The power button
    // repaints itself when it flips, and the tile's paint then runs clipped to the
    // button, so a paint is no proof that the bar and names show the state.
    bool shownOn = false;

    // Declared after the controls they bind, so they are released first.
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> powerAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> trimAttachment;

    juce::Rectangle<int> contentArea;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModuleTile)
};
