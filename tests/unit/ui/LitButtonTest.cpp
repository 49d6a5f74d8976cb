/*
 * Tests LitButton, LitSwitch and GearButton. Clicks go through the base Component mouse handlers,
 * and painting calls paintButton directly into transparent images whose pixels are compared by
 * summed RGB distance. The fixture sets the RGB theme before and after each test, so theme colours
 * such as theme::accent start known, and tests that need another theme switch to it themselves. A
 * local listener counts gesture begins, ends and value notifications, to show that a switch click
 * reaches the host as one gesture.
 */
#include "ui/LitButton.h"
#include "support/ComponentTestTools.h"
#include "ui/Theme.h"
#include "engine/VelmoAudioProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
juce::MouseEvent mouseOn (juce::Component& component)
{
    // Both the position and the press point are the centre of the local bounds, so the button
    // needs non-empty bounds for the click to land inside it.
    const auto position = component.getLocalBounds().getCentre().toFloat();
    return syntheticMouseEvent (component, position, position);
}

// A press and release on the button, through the public Component interface. A
// button ignores the mouse while hidden, so it is shown first.
void click (juce::Button& button)
{
    button.setVisible (true);
    // mouseDown and then mouseUp at the same point, with no drag between them, so the pair acts as
    // a single click.
    juce::Component& component = button;
    component.mouseDown (mouseOn (button));
    component.mouseUp (mouseOn (button));
}

int distance (juce::Colour a, juce::Colour b)
{
    // Ranges from 0 to 765 and ignores alpha.
    return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen())
           + std::abs (a.getBlue() - b.getBlue());
}

template <typename ButtonType>
juce::Image paintButton (ButtonType& button, bool highlighted = false)
{
    juce::Image image (juce::Image::ARGB, button.getWidth(), button.getHeight(), true);
    juce::Graphics g (image);
    // Skips the component hierarchy and any children; the button is always painted as not pressed,
    // with hover set by `highlighted`.
    button.paintButton (g, highlighted, false);
    return image;
}

struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    explicit GestureCounter (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~GestureCounter() override { parameter.removeListener (this); }
    void parameterValueChanged (int, float) override { ++values; }
    void parameterGestureChanged (int, bool starting) override { starting ? ++begins : ++ends; }

    juce::AudioProcessorParameter& parameter;
    int begins = 0, ends = 0, values = 0;
};

class LitButtonTest : public ::testing::Test
{
protected:
    void SetUp() override { applyTheme (themeRgb); }
    void TearDown() override { applyTheme (themeRgb); }
};
} // namespace

//==============================================================================
TEST_F (LitButtonTest, ClickTogglesAndEmptyCaptionNamesTheButtonEnable)
{
    LitButton captioned ("DELTA", LitButton::captionStyle);
    LitButton power ({}, LitButton::powerStyle);
    EXPECT_EQ (captioned.getName(), "DELTA");
    // An empty caption gives the button the name "enable", while a caption becomes its name.
    EXPECT_EQ (power.getName(), "enable");

    // Bounds are needed because click() presses at the centre of the local bounds.
    power.setBounds (0, 0, 30, 30);
    EXPECT_FALSE (power.getToggleState());
    click (power);
    EXPECT_TRUE (power.getToggleState());
    click (power);
    EXPECT_FALSE (power.getToggleState());
}

TEST_F (LitButtonTest, LongCaptionShrinksTheFontButNeverBelowEight)
{
    struct Case
    {
        const char* name;
        const char* caption;
        float width;
        float minHeight, maxHeight;
    };
    // Captions use an 11 pt bold font that shrinks to fit but stops at 8 pt. A width of 0 leaves
    // no room at all.
    const Case cases[] = {
        { "fits", "ON", 100.0f, 11.0f, 11.0f },
        { "slightly too wide", "AUTO RELEASE", 0.0f, 8.0f, 11.0f }, // width filled in below
        { "far too wide", "A VERY LONG CAPTION INDEED", 20.0f, 8.0f, 8.0f },
        { "no room at all", "X", 0.0f, 8.0f, 8.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto width = c.width;
        if (juce::String (c.name) == "slightly too wide")
            width = 0.85f * juce::Font (11.0f, juce::Font::bold).getStringWidthFloat (c.caption);

        const auto font = LitButton::captionFont (c.caption, width);
        EXPECT_GE (font.getHeight(), c.minHeight - 1.0e-4f);
        EXPECT_LE (font.getHeight(), c.maxHeight + 1.0e-4f);
        if (c.minHeight < c.maxHeight)
        {
            // When the font shrinks between the limits, the caption must fill the width to within
            // 1 px.
            EXPECT_NEAR (font.getStringWidthFloat (c.caption), width, 1.0f) << "shrunk to fit";
        }
    }
}

TEST_F (LitButtonTest, PowerStyleDrawsNoCaptionAndNoLamp)
{
    LitButton withText ("SOME TEXT", LitButton::powerStyle);
    LitButton withoutText ({}, LitButton::powerStyle);
    LitButton lamp ({}, LitButton::captionStyle);
    for (auto* b : { &withText, &withoutText, &lamp })
    {
        b->setBounds (0, 0, 90, 24);
        b->setToggleState (true, juce::dontSendNotification);
    }

    // The power style ignores its caption, so with and without text must match pixel for pixel.
    const auto a = paintButton (withText);
    const auto b = paintButton (withoutText);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 90; ++x)
            ASSERT_EQ (a.getPixelAt (x, y), b.getPixelAt (x, y)) << x << "," << y;

    // The lamp sits at (9.5, 12); the power key has plain face there.
    EXPECT_GT (distance (paintButton (lamp).getPixelAt (9, 12), b.getPixelAt (9, 12)), 60);
}

TEST_F (LitButtonTest, OwnLitColourReplacesTheAccent)
{
    for (const auto themeIndex : { (int) themeRgb, (int) themeVintage })
    {
        SCOPED_TRACE (themeName (themeIndex));
        applyTheme (themeIndex);
        LitButton button ("SOLO", LitButton::captionStyle);
        button.setBounds (0, 0, 80, 24);
        button.setToggleState (true, juce::dontSendNotification);
        // With no lit colour of its own, a button lights in the theme's accent.
        EXPECT_EQ (button.getLitColour(), theme::accent);

        const juce::Colour red (0xffff2020);
        button.setLitColour (red);
        EXPECT_EQ (button.getLitColour(), red);

        const auto lampCore = paintButton (button).getPixelAt (9, 12);
        // Under Vintage the lamp core stays near theme::glowBright whatever lit colour is set.
        // Other themes show the set colour brightened by 0.55.
        if (themeIndex == themeVintage)
            EXPECT_LT (distance (lampCore, theme::glowBright), 60) << "Vintage lamps keep their own glow";
        else
            EXPECT_LT (distance (lampCore, red.brighter (0.55f)), 60);
    }
}

TEST_F (LitButtonTest, TooSmallKeysDrawNothing)
{
    LitButton button ("X", LitButton::captionStyle);
    button.setToggleState (true, juce::dontSendNotification);
    button.setBounds (0, 0, 7, 40); // 3 px of face
    const auto image = paintButton (button);
    // Every pixel must be fully transparent.
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            ASSERT_EQ (image.getPixelAt (x, y).getAlpha(), 0);
}

TEST_F (LitButtonTest, SwitchClickIsOneGestureOnItsParameter)
{
    VelmoAudioProcessor processor;
    auto* parameter = processor.apvts.getParameter ("util.mute");
    GestureCounter counter (*parameter);

    LitSwitch sw (processor.apvts, "util.mute", "Mute", {});
    sw.setBounds (0, 0, 80, 24);
    // Bound, because "util.mute" exists in the processor.
    EXPECT_TRUE (sw.isBound());
    EXPECT_EQ (sw.getTooltip(), "Mute"); // an empty tooltip shows the caption

    click (sw);
    // The click sets the raw value to 1 and arrives as exactly one begin, one end and one value.
    EXPECT_EQ (processor.apvts.getRawParameterValue ("util.mute")->load(), 1.0f);
    EXPECT_EQ (counter.begins, 1);
    EXPECT_EQ (counter.ends, 1);
    EXPECT_EQ (counter.values, 1);

    // Automation moves the switch.
    parameter->setValueNotifyingHost (0.0f);
    EXPECT_FALSE (sw.getToggleState());
}

TEST_F (LitButtonTest, SwitchOnAnUnknownParameterStillToggles)
{
    VelmoAudioProcessor processor;
    LitSwitch sw (processor.apvts, "no.such", "Ghost", "Haunts nothing");
    sw.setBounds (0, 0, 80, 24);
    // Unbound, yet an explicit tooltip is kept and a click still flips the button's own toggle
    // state.
    EXPECT_FALSE (sw.isBound());
    EXPECT_EQ (sw.getTooltip(), "Haunts nothing");

    click (sw);
    EXPECT_TRUE (sw.getToggleState());
}

TEST_F (LitButtonTest, GearTurnsAccentWhileHovered)
{
    GearButton gear;
    gear.setBounds (0, 0, 44, 44);
    // The gear button is created with an empty name.
    EXPECT_TRUE (gear.getName().isEmpty());

    // w = h = 40, R = 20, centre (22, 22); the tooth at 0 degrees runs x 32..38.4.
    EXPECT_LT (distance (paintButton (gear, false).getPixelAt (35, 22), theme::textDim), 10);
    EXPECT_LT (distance (paintButton (gear, true).getPixelAt (35, 22), theme::accent), 10);

    // Between two teeth, outside the ring: only the hover disc.
    EXPECT_EQ (paintButton (gear, false).getPixelAt (34, 27).getAlpha(), 0);
    EXPECT_GT (paintButton (gear, true).getPixelAt (34, 27).getAlpha(), 200);
}
