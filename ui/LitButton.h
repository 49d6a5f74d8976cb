#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// A toggle drawn as a lit key: style 0 shows a caption and an indicator lamp,
// style 1 a power icon. Its lit colour follows the live accent until
// setLitColour is first called. Mouse-only: it never takes the keyboard focus, so
// no key clicks it.
class LitButton : public juce::Button
{
public:
    static constexpr int captionStyle = 0;
    static constexpr int powerStyle = 1;

    LitButton (const juce::String& text, int style);

    // Does nothing when this colour is already the button's own.
    void setLitColour (juce::Colour c);

    // The lit colour: the own colour once set, else the live accent.
    juce::Colour getLitColour() const;

    const juce::String& getCaption() const noexcept { return text; }
    int getStyle() const noexcept { return style; }

    // The caption font: bold 11, shrunk down to 8 when the caption is wider than
    // availableWidth.
    static juce::Font captionFont (const juce::String& caption, float availableWidth);

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    void drawVintageFace (juce::Graphics&, juce::Rectangle<float> r, bool lit, bool highlighted, bool down) const;
    void drawFace (juce::Graphics&, juce::Rectangle<float> r, bool lit, bool highlighted, bool down) const;
    juce::Colour captionColour (bool lit) const;

    juce::String text;
    int style = captionStyle;
    juce::Colour ownLitColour;
    bool hasOwnLitColour = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LitButton)
};

// A caption-style LitButton bound to a bool parameter. An unknown parameter ID
// leaves it unbound: it still toggles, but moves nothing.
class LitSwitch : public LitButton
{
public:
    LitSwitch (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID, const juce::String& text,
               const juce::String& tooltip);
    ~LitSwitch() override;

    bool isBound() const noexcept { return attachment != nullptr; }

private:
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LitSwitch)
};

// The editor's settings button, drawn as a gear; accent-coloured while hovered.
// Mouse-only, as LitButton.
class GearButton : public juce::Button
{
public:
    GearButton();

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GearButton)
};
