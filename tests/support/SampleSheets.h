#pragma once

#include "ui/DrawingHelpers.h"
#include "ui/EdgeMeter.h"
#include "ui/Knob.h"
#include "ui/LitButton.h"
#include "ui/PillSelector.h"
#include "ui/Theme.h"
#include "engine/VelmoAudioProcessor.h"
#include "support/ComponentTestTools.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <initializer_list>
#include <memory>
#include <vector>

// Two sheets that show many controls at once, as a person would see them. The ui
// tests check their pixels; `make screenshots` writes them as pictures.

/** Paints the component and its children into a new image, `scale` times its size. */
inline juce::Image paintScaled (juce::Component& c, float scale = 1.0f)
{
    juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) c.getWidth() * scale),
                       juce::roundToInt ((float) c.getHeight() * scale), true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    c.paintEntireComponent (g, true);
    return image;
}

/** The component's own painting alone: its children are hidden for the picture. */
inline juce::Image paintWithoutChildren (juce::Component& c, float scale = 1.0f)
{
    std::vector<juce::Component*> shown;
    for (auto* child : c.getChildren())
        if (child->isVisible())
            shown.push_back (child);

    for (auto* child : shown)
        child->setVisible (false);
    auto image = paintScaled (c, scale);
    for (auto* child : shown)
        child->setVisible (true);
    return image;
}

/** A control of a sheet and a colour that only its own drawing puts in its bounds. */
struct DrawnColour
{
    const char* name;
    juce::Component* control;
    juce::Colour colour;
    int atLeast; // pixels within 60 of the colour, in the picture at its scale
};

/** What a knob filled with `fill` draws its arc (in Vintage its body) in: the fill,
    except in Mono, whose arcs are all in the accent. */
inline juce::Colour knobColour (juce::Colour fill)
{
    return theme::currentTheme == themeMono ? theme::accent : fill;
}

/** Paints the sheet with and without its controls: each control's bounds must hold
    its colour in the first picture and none of it in the second, so the pixels come
    from the control's drawing and not from the sheet behind it. */
inline void expectDrawnByTheControls (juce::Component& sheet, float scale, std::initializer_list<DrawnColour> checks)
{
    const auto withControls = paintScaled (sheet, scale);
    const auto sheetAlone = paintWithoutChildren (sheet, scale);

    for (const auto& check : checks)
    {
        SCOPED_TRACE (check.name);
        const auto area = (check.control->getBounds().toFloat() * scale).getSmallestIntegerContainer();
        EXPECT_GE (pixelsNear (withControls, area, check.colour, 60), check.atLeast);
        EXPECT_EQ (pixelsNear (sheetAlone, area, check.colour, 60), 0);
    }
}

//==============================================================================
/** Every control of the editor on one tile, bound to a processor. */
struct ControlSheet : juce::Component
{
    /** Puts the processor in the state the sheet shows: values off their defaults,
        macro 2 moving the gain and the channel, meters with the output over. */
    static void stage (VelmoAudioProcessor& p)
    {
        const auto set = [&p] (const juce::String& id, float value)
        {
            auto* parameter = p.apvts.getParameter (id);
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        };
        const auto map = [&p] (int macro, const juce::String& id, float amount)
        {
            p.addMacroMapping (macro, id);
            p.setMacroMappingAmount (macro, p.getNumMacroMappings (macro) - 1, amount);
        };

        set ("util.gain", -6.0f);
        set ("sat.drive", 0.4f);
        set ("util.width", 150.0f);
        set ("util.channel", 2.0f);
        set ("dyn.mode", 3.0f);
        set ("dyn.trim", 3.0f);
        map (1, "util.gain", 12.0f);
        map (1, "util.channel", 2.0f);
        set ("macro.2", 0.75f);
        set ("macro.1", 0.3f);
        for (int c = 0; c < 2; ++c)
        {
            p.inputMeter.peakLevel[c].store (c == 0 ? 0.3f : 0.6f);
            p.inputMeter.rmsLevel[c].store (c == 0 ? 0.12f : 0.3f);
            p.outputMeter.peakLevel[c].store (c == 0 ? 0.92f : 1.2f);
            p.outputMeter.rmsLevel[c].store (c == 0 ? 0.5f : 0.7f);
        }
    }

    explicit ControlSheet (VelmoAudioProcessor& p)
        : gain (p.apvts, "util.gain", "Gain", theme::accent, true, 0, "Gain"),
          drive (p.apvts, "sat.drive", "Drive", moduleAccentColour (0), false, 1, {}),
          width (p.apvts, "util.width", "Width", theme::accent, false, 2, {}),
          macro (makeMacroKnob (p.apvts, "macro.1", "ENERGY", false, 2)),
          offButton ("BYP", LitButton::captionStyle),
          onButton ("DELTA", LitButton::captionStyle),
          ownColourButton ("SOLO", LitButton::captionStyle),
          narrowButton ("AUTO RELEASE", LitButton::captionStyle),
          powerOff ({}, LitButton::powerStyle),
          powerOn ({}, LitButton::powerStyle),
          freeze (p.apvts, "rev.freeze", "Freeze", {}),
          inMeter (&p.inputMeter, "IN"),
          outMeter (&p.outputMeter, "OUT"),
          channel (p.apvts, "util.channel", { "ST", "MONO", "SIDE", "L", "R", "SWAP" }, {}),
          mode (p.apvts, "dyn.mode", { "DRUM", "GLUE", "VOCAL", "MULTI" }, {}),
          narrowPills (p.apvts, "util.prePost", { "PRE-PROCESSING", "POST-PROCESSING" }, {})
    {
        for (auto* c : std::initializer_list<juce::Component*> { &gain, &drive, &width, macro.get(), &trim, &offButton,
                                                                 &onButton, &ownColourButton, &narrowButton, &powerOff,
                                                                 &powerOn, &freeze, &gear, &gearHover, &inMeter,
                                                                 &outMeter, &channel, &mode, &narrowPills, &slotButton })
            addAndMakeVisible (c);

        // The header's compare slot, lit: drawn in the look-and-feel's colours, which only
        // its applyPalette brings to the current theme.
        slotButton.setToggleState (true, juce::dontSendNotification);

        trim.setSliderStyle (juce::Slider::RotaryVerticalDrag);
        trim.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        trim.getProperties().set ("trim", true);
        trim.getProperties().set ("bipolar", true);
        trim.setColour (juce::Slider::rotarySliderFillColourId, moduleAccentColour (3));
        trimAttachment = makeSliderAttachment (p.apvts, "dyn.trim", trim);

        onButton.setToggleState (true, juce::dontSendNotification);
        ownColourButton.setToggleState (true, juce::dontSendNotification);
        ownColourButton.setLitColour (moduleAccentColour (4));
        narrowButton.setToggleState (true, juce::dontSendNotification);
        powerOn.setToggleState (true, juce::dontSendNotification);
        gearHover.setState (juce::Button::buttonOver);

        setSize (620, 330);
    }

    /** Runs the editor's ticks until the modulation shows and the meters hold. */
    void settle()
    {
        for (int tick = 0; tick < 40; ++tick)
        {
            gain.refresh();
            channel.refresh();
            mode.refresh();
            narrowPills.refresh();
        }
        inMeter.refresh();
        outMeter.refresh();
    }

    void resized() override
    {
        layoutInGrid ({ 20, 36, 400, 110 }, { &gain, &drive, &width, macro.get() }, 4);
        trim.setBounds (440, 60, 40, 40);
        gear.setBounds (500, 60, 30, 30);
        gearHover.setBounds (540, 60, 30, 30);

        offButton.setBounds (20, 160, 80, 26);
        onButton.setBounds (110, 160, 80, 26);
        ownColourButton.setBounds (200, 160, 80, 26);
        narrowButton.setBounds (290, 160, 62, 26);
        powerOff.setBounds (370, 158, 30, 30);
        powerOn.setBounds (410, 158, 30, 30);
        freeze.setBounds (450, 160, 90, 26);

        channel.setBounds (20, 210, 300, 24);
        mode.setBounds (20, 250, 240, 24);
        narrowPills.setBounds (280, 250, 120, 22);
        slotButton.setBounds (440, 205, 40, 24);

        inMeter.setBounds (550, 110, 24, 200);
        outMeter.setBounds (582, 110, 24, 200);
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (theme::background);
        drawTileBackground (g, getLocalBounds().reduced (6).toFloat(), "Controls");
    }

    Knob gain, drive, width;
    std::unique_ptr<Knob> macro;
    FineDragSlider trim;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> trimAttachment;
    LitButton offButton, onButton, ownColourButton, narrowButton, powerOff, powerOn;
    LitSwitch freeze;
    GearButton gear, gearHover;
    EdgeMeter inMeter, outMeter;
    PillSelector channel, mode, narrowPills;
    juce::TextButton slotButton { "A" };
};

//==============================================================================
/** A sample of every standard JUCE widget the look-and-feel draws, on a tile with a
    few of the drawing helpers beside them. */
struct WidgetSampleRow : juce::Component
{
    static constexpr float startAngle = 1.25f * juce::MathConstants<float>::pi;
    static constexpr float endAngle = 2.75f * juce::MathConstants<float>::pi;

    WidgetSampleRow()
    {
        for (auto* s : { &big, &bipolar, &trim, &neutral })
        {
            s->setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
            s->setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
            s->setRange (0.0, 1.0);
            s->setRotaryParameters (startAngle, endAngle, true);
            addAndMakeVisible (*s);
        }

        for (auto* s : { &bipolar, &neutral })
            s->getProperties().set ("bipolar", true);
        trim.getProperties().set ("trim", true);
        trim.getProperties().set ("bipolar", true);

        big.setValue (0.72);
        bipolar.setValue (0.25);
        trim.setValue (0.8);
        neutral.setValue (0.5);

        fader.setSliderStyle (juce::Slider::LinearHorizontal);
        fader.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        fader.setRange (-24.0, 24.0, 0.1);
        fader.setTextValueSuffix (" dB");
        fader.setValue (6.0);
        addAndMakeVisible (fader);

        bypass.setButtonText ("BYP");
        delta.setButtonText ("DELTA");
        delta.setToggleState (true, juce::dontSendNotification);
        addAndMakeVisible (bypass);
        addAndMakeVisible (delta);

        combo.addItem ("Plate", 1);
        combo.setSelectedId (1, juce::dontSendNotification);
        addAndMakeVisible (combo);

        setSize (660, 190);
    }

    /** The knobs take their module accents from the current theme. */
    void applyAccents()
    {
        big.setColour (juce::Slider::rotarySliderFillColourId, moduleAccentColour (0));
        bipolar.setColour (juce::Slider::rotarySliderFillColourId, moduleAccentColour (2));
        trim.setColour (juce::Slider::rotarySliderFillColourId, moduleAccentColour (3));
        neutral.setColour (juce::Slider::rotarySliderFillColourId, moduleAccentColour (5));
    }

    void resized() override
    {
        big.setBounds (30, 50, 90, 90);
        bipolar.setBounds (130, 60, 70, 70);
        trim.setBounds (210, 75, 40, 40);
        neutral.setBounds (260, 60, 70, 70);
        fader.setBounds (350, 55, 170, 22);
        bypass.setBounds (350, 95, 70, 24);
        delta.setBounds (430, 95, 70, 24);
        combo.setBounds (530, 55, 110, 24);
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (theme::background);
        drawTileBackground (g, getLocalBounds().reduced (8).toFloat(), "Saturation");
        drawThemedText (g, themeName (theme::currentTheme), { 350.0f, 140.0f, 150.0f, 20.0f },
                        juce::Justification::centredLeft, boldFont (13.0f), theme::textDim);
        drawIndicatorLamp (g, { 550.0f, 110.0f }, 5.0f, true, theme::glow, theme::glowBright);
        drawIndicatorLamp (g, { 570.0f, 110.0f }, 5.0f, false, theme::glow, theme::glowBright);
        drawPowerIcon (g, { 600.0f, 110.0f }, 7.0f, moduleAccentColour (1));
        juce::Path glowLine;
        glowLine.startNewSubPath (530.0f, 150.0f);
        glowLine.lineTo (630.0f, 140.0f);
        strokePathWithGlow (g, glowLine, theme::accent, 2.0f, 4.0f, 0.5f);
        g.setColour (theme::accent);
        g.strokePath (glowLine, juce::PathStrokeType (2.0f));
    }

    juce::Slider big, bipolar, trim, neutral, fader;
    juce::TextButton bypass, delta;
    juce::ComboBox combo;
};
