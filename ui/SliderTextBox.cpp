#include "ui/SliderTextBox.h"

#include <algorithm>
#include <utility>

namespace
{
// What JUCE keeps clear at the right of a single-line editor's text, for the caret.
constexpr int caretRoom = 2;

// The font, made from `font`, in which `text` fits in `width` px: squeezed sideways
// down to minimumHorizontalScale, then smaller.
juce::Font fontToFit (const juce::Font& font, const juce::String& text, float width, float minimumHorizontalScale)
{
    const auto textWidth = font.getStringWidthFloat (text);
    if (textWidth <= width || textWidth <= 0.0f)
        return font;

    const auto scale = std::max (0.0f, width) / textWidth;
    const auto squeeze = std::clamp (minimumHorizontalScale, 0.01f, 1.0f);
    if (scale >= squeeze)
        return font.withHorizontalScale (font.getHorizontalScale() * scale);

    return font.withHorizontalScale (font.getHorizontalScale() * squeeze).withHeight (font.getHeight() * scale / squeeze);
}
} // namespace

SliderTextBox::SliderTextBox() : juce::Label ({}, {})
{
    setJustificationType (juce::Justification::centred);
    setKeyboardType (juce::TextInputTarget::decimalKeyboard);
}

void SliderTextBox::inputAttemptWhenModal()
{
    const bool editing = isBeingEdited();

    // Keeps the typed text and leaves the modal state. The slider takes the value at
    // once, and what its owner does then may delete this box: nothing of it is used
    // below.
    juce::Label::inputAttemptWhenModal();

    if (! editing)
        return;

    // JUCE tells only the topmost modal component of a blocked click: the next one
    // down would never hear of it, and the click would be lost.
    for (auto& source : juce::Desktop::getInstance().getMouseSources())
    {
        if (! source.isDragging())
            continue;

        auto* target = source.getComponentUnderMouse();
        if (target != nullptr && target->isCurrentlyBlockedByAnotherModalComponent())
            if (auto* modal = getCurrentlyModalComponent())
                modal->inputAttemptWhenModal();
        return;
    }
}

void SliderTextBox::textEditorTextChanged (juce::TextEditor& textEditor)
{
    // The editor tells of a change only once it is shown: this is the user's typing.
    if (&textEditor == getCurrentTextEditor())
        textTyped = true;
    juce::Label::textEditorTextChanged (textEditor);
}

void SliderTextBox::textEditorFocusLost (juce::TextEditor& textEditor)
{
    // What the label does on focus loss, without counting it as typing.
    juce::Label::textEditorTextChanged (textEditor);
}

void SliderTextBox::textEditorReturnKeyPressed (juce::TextEditor& textEditor)
{
    if (&textEditor != getCurrentTextEditor())
    {
        juce::Label::textEditorReturnKeyPressed (textEditor);
        return;
    }

    const auto text = textEditor.getText();
    const bool typed = std::exchange (textTyped, false) || text != getText();

    // Keeps the text and hides the editor; the slider takes a changed text, and what
    // its owner does then may delete this box.
    const juce::Component::SafePointer<SliderTextBox> self (this);
    juce::Label::textEditorReturnKeyPressed (textEditor);

    if (self != nullptr && typed && onTextTyped != nullptr)
        onTextTyped (text);
}

void SliderTextBox::editorShown (juce::TextEditor* textEditor)
{
    textTyped = false;

    if (textEditor != nullptr)
    {
        const auto width = textEditor->getWidth() - textEditor->getBorder().getLeftAndRight()
                         - textEditor->getLeftIndent() - caretRoom;
        textEditor->applyFontToAllText (
            fontToFit (textEditor->getFont(), textEditor->getText(), (float) width, getMinimumHorizontalScale()));
    }

    juce::Label::editorShown (textEditor);
}

std::unique_ptr<juce::AccessibilityHandler> SliderTextBox::createAccessibilityHandler()
{
    return createIgnoredAccessibilityHandler (*this);
}
