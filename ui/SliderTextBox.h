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
//
// The slider takes a kept text only when it reads as another value than the one
// it holds. onTextTyped hears of every text the user typed and kept, also one the
// slider found equal, for an owner whose model may hold a value between the
// slider's steps.
class SliderTextBox : public juce::Label
{
public:
    SliderTextBox();

    // Called after the slider has taken the text, when an edit ends with the text
    // kept (Return, a click elsewhere, the keyboard moving on) and the user changed
    // it, even back to the text shown. Not for Escape, nor for an edit left as it opened.
    std::function<void (const juce::String&)> onTextTyped;

    void inputAttemptWhenModal() override;

    void textEditorTextChanged (juce::TextEditor&) override;
    void textEditorFocusLost (juce::TextEditor&) override;
    void textEditorReturnKeyPressed (juce::TextEditor&) override;

    // The wheel goes to the slider, which listens to its box.
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override {}

protected:
    void editorShown (juce::TextEditor*) override;

    // The slider speaks for its box.
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    bool textTyped = false; // the open editor's text changed since it opened

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SliderTextBox)
};
