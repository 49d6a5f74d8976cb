#pragma once

#include "ui/DrawingHelpers.h"

#include <juce_gui_basics/juce_gui_basics.h>

// Per-theme settings of the arc knob (RGB, Neon, Mono).
struct KnobArcStyle
{
    juce::Colour capColour;      // fill of the centre cap
    juce::Colour arcColour;      // the value arc
    juce::Colour pointerColour;  // the pointer line
    juce::Colour glowColour;     // arc glow and tip dot
    float glowWidth = 0.0f;      // glow width as a multiple of the arc width
    float glowAlpha = 0.0f;      // 0: no glow
    bool showTicks = false;      // 13 scale ticks
    bool tipGlow = false;        // glowing dot at the pointer tip
};

// The arc-knob style of the current theme for one paint.
KnobArcStyle makeKnobArcStyle (const KnobGeometry& geometry);

// How long the mouse rests on a control before its tooltip shows, in every window of
// the editor (ms).
constexpr int tooltipDelayMs = 700;

// The editor's look-and-feel. It holds no state: every drawing reads the live
// theme colours at paint time; only JUCE's colour IDs keep the values of the
// last applyPalette.
//
// Rotary sliders read three component properties set by their owners:
// "bipolar" (the arc starts at the neutral point), "neutral" (the 0..1 position
// drawn at the top, default 0.5) and "trim" (the small trim look).
class VelmoLookAndFeel : public juce::LookAndFeel_V4
{
public:
    VelmoLookAndFeel();

    // Maps the live theme colours onto JUCE's colour IDs. Call after every
    // theme change (the editor does when themeRevision moves).
    void applyPalette();

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle,
                           juce::Slider&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    // A fader draws its fill and cap inside its own rectangle, so it takes the
    // whole slider beside its text box, less a small gap, with no room kept for a
    // thumb overhanging its ends.
    juce::Slider::SliderLayout getSliderLayout (juce::Slider&) override;

    // A compact SliderTextBox (11 px text, 2 px side borders) that shares a narrow
    // row with its fader, in the theme colours of the moment it is made: a slider
    // makes a new one whenever its look-and-feel changes.
    juce::Label* createSliderTextBox (juce::Slider&) override;

    void drawCallOutBoxBackground (juce::CallOutBox&, juce::Graphics&, const juce::Path& boxShape,
                                   juce::Image& cachedImage) override;

    // The knob record drawRotarySlider works out from a slider's bounds,
    // position and properties.
    static KnobGeometry makeKnobGeometry (int x, int y, int width, int height, float sliderPos,
                                          float rotaryStartAngle, float rotaryEndAngle, juce::Slider&);

private:
    static void drawArcKnob (juce::Graphics&, const KnobGeometry&);
    static void drawVintageKnob (juce::Graphics&, const KnobGeometry&);
    static void drawFader (juce::Graphics&, juce::Rectangle<float> r, float sliderPos);
    static void drawVintageFader (juce::Graphics&, juce::Rectangle<float> r, float sliderPos);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelmoLookAndFeel)
};
