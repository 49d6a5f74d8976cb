#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The text box that VelmoLookAndFeel gives a slider: the value's text, opened for
// typing by a click.
//
// While it is being edited the box is modal, as every JUCE label is. A click
// elsewhere ends the edit and keeps the typed text, as Return does, and then goes
// on as it would have gone without the edit: when the modal component below the
// box (a call-out box holding the slider) blocks that click too, that component
// is told of it, so a click outside the call-out closes it and reaches what was
// clicked, and a click on the call-out's own button closes it.
//
// The editor opens showing the whole text: a text wider than the box is squeezed,
// as the box draws it, and set smaller beyond that. Longer typing scrolls.
class SliderTextBox : public juce::Label
{
public:
    SliderTextBox();

    void inputAttemptWhenModal() override;

    // The wheel goes to the slider, which listens to its box.
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override {}

protected:
    void editorShown (juce::TextEditor*) override;

    // The slider speaks for its box.
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SliderTextBox)
};
