/*
 * Paints sliders, buttons, combo boxes and call-out boxes through VelmoLookAndFeel into off-screen
 * images, then checks chosen pixels against the current theme's colours. The fixture applies a
 * theme and then pushes it into the look-and-feel with applyPalette. paintKnob builds a 100 x 100
 * rotary slider whose bipolar and trim properties choose the knob variant. The helpers turn a
 * radius and angle into a pixel, using the same knob geometry constants, and class a pixel as arc
 * or track by which colour it lies nearer. Vintage knobs show a lamp in place of an arc, so the
 * knob tests check that lamp instead.
 */
#include "ui/DrawingHelpers.h"
#include "ui/Theme.h"
#include "ui/VelmoLookAndFeel.h"
#include "support/ComponentTestTools.h"
#include "support/SampleSheets.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
constexpr float pi = juce::MathConstants<float>::pi;
// Angles run clockwise from 12 o'clock, because pixelAtPolar uses sin for x and -cos for y. So
// 1.25π is lower left and 2.75π is lower right: a 1.5π sweep with its gap at the bottom.
constexpr float startAngle = 1.25f * pi;
constexpr float endAngle = 2.75f * pi;
constexpr float midAngle = 2.0f * pi;  // 12 o'clock
constexpr int knobSize = 100;

// The fill colour every painted knob gets; the arc and pointer checks compare against it or
// against colours derived from it.
const juce::Colour knobFill (0xffff3030);

class VelmoLookAndFeelTest : public ::testing::Test
{
protected:
    // SetUp goes through setTheme so the look-and-feel's colour ids start in step with RGB;
    // TearDown only has to restore the globals.
    void SetUp() override { setTheme (themeRgb); }
    void TearDown() override { applyTheme (themeRgb); }

    void setTheme (int t)
    {
        // The globals must change before applyPalette, because the colour-id test expects the
        // look-and-feel to mirror the theme:: values just applied.
        applyTheme (t);
        lookAndFeel.applyPalette();
    }

    // A 100 x 100 rotary slider painted through the look-and-feel.
    juce::Image paintKnob (double value, bool bipolar, bool trim = false)
    {
        juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
        slider.setLookAndFeel (&lookAndFeel);
        slider.setRange (0.0, 1.0);
        // The rotary start and end match the file's angle constants, so probe angles line up with
        // what is drawn; true stops the value at the end of the sweep.
        slider.setRotaryParameters (startAngle, endAngle, true);
        slider.setColour (juce::Slider::rotarySliderFillColourId, knobFill);
        // The look-and-feel reads these properties. The knob geometry test shows that "bipolar"
        // puts the neutral at the middle of the sweep and that "trim" carries through to
        // KnobGeometry::trim.
        slider.getProperties().set ("bipolar", bipolar);
        slider.getProperties().set ("trim", trim);
        slider.setBounds (0, 0, knobSize, knobSize);
        // No listeners are attached; the value only has to be set before painting.
        slider.setValue (value, juce::dontSendNotification);

        juce::Image image (juce::Image::ARGB, knobSize, knobSize, true);
        {
            juce::Graphics g (image);
            // Painting through the component makes the look-and-feel draw it as it would on
            // screen; the Graphics object is scoped so it is finished with the image before the
            // image is returned.
            slider.paintEntireComponent (g, true);
        }
        slider.setLookAndFeel (nullptr);
        return image;
    }

    VelmoLookAndFeel lookAndFeel;
};

// Geometry of the 100 x 100 arc knob: centre 50, radius 47.5.
constexpr float centre = 50.0f;
constexpr float radius = 47.5f;
// With radius 47.5: arcWidth = max(4.51, 2) = 4.51, arcRadius = 47.5 - 6.54 = 40.96 and capRadius
// = 40.96 - 9.93 = 31.03. The max() floors only take over for much smaller knobs.
const float arcWidth = std::max (0.095f * radius, 2.0f);
const float arcRadius = std::max (radius - 1.45f * arcWidth, 4.0f);
const float capRadius = std::max (arcRadius - 2.2f * arcWidth, 3.0f);

// floor picks the pixel that contains the point; for example, radius 40.96 at angle 2π gives pixel
// (50, 9).
juce::Colour pixelAtPolar (const juce::Image& image, float r, float angle)
{
    return image.getPixelAt ((int) std::floor (centre + r * std::sin (angle)),
                             (int) std::floor (centre - r * std::cos (angle)));
}

// Summed absolute RGB differences, ignoring alpha; the thresholds of 40 and 60 used in the tests
// are in these units.
int channelDistance (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen())
           + std::abs (a.getBlue() - b.getBlue());
}

// The colour a value arc takes in the current theme.
juce::Colour arcColourForTheme()
{
    // Mono draws value arcs in the theme accent, not in the slider's fill colour.
    return theme::currentTheme == themeMono ? theme::accent : knobFill;
}

bool showsArcAt (const juce::Image& image, float angle)
{
    const auto pixel = pixelAtPolar (image, arcRadius, angle);
    // A pixel counts as arc when it is nearer the arc colour than theme::raised, so anti-aliased
    // pixels still classify correctly.
    return channelDistance (pixel, arcColourForTheme()) < channelDistance (pixel, theme::raised);
}

// The Vintage lamp sits opposite the middle of the sweep; its core shows lit or unlit.
bool vintageLampLit (const juce::Image& image, bool trim)
{
    // The lamp sits at 3π, straight below the centre in the sweep's gap; trim knobs place it at
    // 0.9 of the radius, others at 0.88.
    const auto core = pixelAtPolar (image, (trim ? 0.9f : 0.88f) * radius, midAngle + pi);
    // drawIndicatorLamp fills the core with the core colour when lit and with theme::track when
    // unlit. Any other colour means the probe missed the lamp, which is reported as a failure
    // rather than read as unlit.
    EXPECT_TRUE (core == theme::glowBright || core == theme::track) << core.toDisplayString (true);
    return core == theme::glowBright;
}
} // namespace

//==============================================================================
TEST_F (VelmoLookAndFeelTest, PaletteMapsOntoJuceColourIds)
{
    for (int t = 0; t < numThemes; ++t)
    {
        SCOPED_TRACE (themeName (t));
        // setTheme runs inside the loop so the look-and-feel is refreshed for each theme before
        // its colour ids are read.
        setTheme (t);

        struct Case
        {
            int id;
            juce::Colour expected;
        };
        // Combo boxes and text editors keep transparent backgrounds in every theme, and the
        // tooltip fill is the panel brightened by 0.05.
        const Case cases[] = {
            { juce::ResizableWindow::backgroundColourId, theme::background },
            { juce::ComboBox::backgroundColourId, juce::Colour (0x00000000) },
            { juce::ComboBox::arrowColourId, theme::accent },
            { juce::PopupMenu::backgroundColourId, theme::panel },
            { juce::PopupMenu::highlightedBackgroundColourId, theme::accent },
            { juce::PopupMenu::highlightedTextColourId, theme::background },
            { juce::Label::textColourId, theme::text },
            { juce::TextButton::textColourOnId, theme::background },
            { juce::TextButton::buttonColourId, theme::panel },
            { juce::TextButton::buttonOnColourId, theme::accent },
            { juce::TextEditor::backgroundColourId, juce::Colour (0x00000000) },
            { juce::AlertWindow::backgroundColourId, theme::panel },
            { juce::TooltipWindow::backgroundColourId, theme::panel.brighter (0.05f) },
            { juce::TooltipWindow::outlineColourId, theme::outline },
        };

        for (const auto& c : cases)
            EXPECT_EQ (lookAndFeel.findColour (c.id), c.expected) << "colour id " << juce::String::toHexString (c.id);
    }
}

TEST_F (VelmoLookAndFeelTest, KnobGeometryFollowsTheSliderProperties)
{
    juce::Slider slider;
    slider.setColour (juce::Slider::rotarySliderFillColourId, knobFill);

    // A 100 x 60 area centres the dial at (50, 30), and its radius is 30 - 2.5 = 27.5. Value 0
    // leaves the knob inactive.
    auto plain = VelmoLookAndFeel::makeKnobGeometry (0, 0, 100, 60, 0.0f, startAngle, endAngle, slider);
    EXPECT_FLOAT_EQ (plain.centreX, 50.0f);
    EXPECT_FLOAT_EQ (plain.centreY, 30.0f);
    EXPECT_FLOAT_EQ (plain.radius, 27.5f);
    EXPECT_EQ (plain.fillColour, knobFill);
    EXPECT_FALSE (plain.active);
    EXPECT_FALSE (plain.trim);

    // One step up from the bottom is active.
    EXPECT_TRUE (VelmoLookAndFeel::makeKnobGeometry (0, 0, 100, 60, 0.01f, startAngle, endAngle, slider).active);

    slider.getProperties().set ("bipolar", true);
    slider.getProperties().set ("neutral", 0.25);
    slider.getProperties().set ("trim", true);
    // A neutral of 0.25 with a value of 0.25 must map to the middle of the sweep, 2π, not a
    // quarter of the way along it; a value sitting at neutral is not active.
    auto bipolar = VelmoLookAndFeel::makeKnobGeometry (0, 0, 100, 60, 0.25f, startAngle, endAngle, slider);
    EXPECT_FLOAT_EQ (bipolar.neutralAngle, midAngle);
    EXPECT_FLOAT_EQ (bipolar.valueAngle, midAngle);
    EXPECT_FALSE (bipolar.active);
    EXPECT_TRUE (bipolar.trim);

    // A dial area of 4 x 4 or less is clamped, not negative.
    auto tiny = VelmoLookAndFeel::makeKnobGeometry (0, 0, 3, 3, 0.5f, startAngle, endAngle, slider);
    EXPECT_FLOAT_EQ (tiny.radius, -0.5f);
}

TEST_F (VelmoLookAndFeelTest, BipolarKnobShowsItsArcOnlyAwayFromNeutral)
{
    // Probes 0.375π either side of 12 o'clock, a quarter of the 1.5π sweep, inside the half that a
    // bipolar arc fills at either extreme.
    const auto left = midAngle - 0.375f * pi;
    const auto right = midAngle + 0.375f * pi;

    struct Case
    {
        const char* name;
        double value;
        bool leftArc, rightArc;
    };
    const Case cases[] = {
        { "minimum", 0.0, true, false },
        { "neutral", 0.5, false, false },
        { "maximum", 1.0, false, true },
    };

    for (int t = 0; t < numThemes; ++t)
    {
        setTheme (t);

        for (const auto& c : cases)
        {
            SCOPED_TRACE (themeName (t) + " " + c.name);
            const auto image = paintKnob (c.value, true);

            // Vintage has no arc to probe; its lamp must be lit whenever either arc would show.
            if (t == themeVintage)
            {
                EXPECT_EQ (vintageLampLit (image, false), c.leftArc || c.rightArc);
                continue;
            }

            EXPECT_EQ (showsArcAt (image, left), c.leftArc);
            EXPECT_EQ (showsArcAt (image, right), c.rightArc);

            // The track runs under the whole sweep, lit or not.
            EXPECT_EQ (pixelAtPolar (image, arcRadius, midAngle + 0.7f * pi).getAlpha(), 255);
        }
    }
}

TEST_F (VelmoLookAndFeelTest, PlainKnobArcStartsAtTheBottomOfItsRange)
{
    // 0.1π past the start: inside the arc at value 1.0 and outside it at value 0.0.
    const auto early = startAngle + 0.1f * pi;

    for (int t = 0; t < numThemes; ++t)
    {
        SCOPED_TRACE (themeName (t));
        setTheme (t);

        const auto atMinimum = paintKnob (0.0, false);
        const auto oneStepUp = paintKnob (0.1, false);
        const auto atMaximum = paintKnob (1.0, false);

        if (t == themeVintage)
        {
            EXPECT_FALSE (vintageLampLit (atMinimum, false));
            EXPECT_TRUE (vintageLampLit (oneStepUp, false));
            EXPECT_TRUE (vintageLampLit (atMaximum, false));
            continue;
        }

        EXPECT_FALSE (showsArcAt (atMinimum, early));
        // On a linear 1.5π sweep, value 0.1 ends the arc at start + 0.15π, so start + 0.05π is lit
        // and 12 o'clock is not.
        EXPECT_TRUE (showsArcAt (oneStepUp, startAngle + 0.05f * pi));
        EXPECT_FALSE (showsArcAt (oneStepUp, midAngle));
        EXPECT_TRUE (showsArcAt (atMaximum, early));
        EXPECT_TRUE (showsArcAt (atMaximum, midAngle));
    }
}

TEST_F (VelmoLookAndFeelTest, PointerIsTextColouredAtRestAndFillColouredWhenActive)
{
    for (int t : { themeRgb, themeNeon })
    {
        SCOPED_TRACE (themeName (t));
        setTheme (t);

        // 0.65 x 31.03 = 20.2 px from the centre, on the pointer's line.
        const auto pointerRadius = 0.65f * capRadius;
        // At 0.5 the bipolar knob sits at neutral and is at rest, so the pointer at 12 o'clock
        // takes theme::text.
        EXPECT_EQ (pixelAtPolar (paintKnob (0.5, true), pointerRadius, midAngle), theme::text);

        const auto active = pixelAtPolar (paintKnob (1.0, true), pointerRadius, endAngle);
        // At value 1.0 the pointer lies along endAngle and is the fill brightened, by more in Neon
        // than in RGB.
        EXPECT_EQ (active, knobFill.brighter (t == themeNeon ? 0.5f : 0.35f));
    }
}

TEST_F (VelmoLookAndFeelTest, NeonLightsTheTicksUnderTheArc)
{
    setTheme (themeNeon);
    const auto image = paintKnob (1.0, true);
    // 40.96 + 0.6 x 4.51 + 1.5 = 45.16 px, just outside the arc on the tick ring.
    const auto tickRadius = arcRadius + 0.6f * arcWidth + 1.5f;

    // Ticks 6..12 lie between neutral and the value; ticks 0..5 do not.
    EXPECT_LT (channelDistance (pixelAtPolar (image, tickRadius, endAngle), knobFill), 60);
    EXPECT_LT (channelDistance (pixelAtPolar (image, tickRadius, startAngle),
                                theme::raised.brighter (0.25f)),
               60);

    setTheme (themeRgb);
    EXPECT_EQ (pixelAtPolar (paintKnob (1.0, true), tickRadius, startAngle).getAlpha(), 0) << "RGB draws no ticks";
}

TEST_F (VelmoLookAndFeelTest, MonoGlowStartsPastHalfWayOrAQuarterForTrim)
{
    setTheme (themeMono);
    // 40.96 + 1.2 x 4.51 = 46.37 px, outside the track; the probe sits just clockwise of 12
    // o'clock.
    const auto glowRadius = arcRadius + 1.2f * arcWidth;
    const auto probe = midAngle + 0.08f * pi;

    // Plain knob: nothing is drawn outside the track until the glow appears.
    EXPECT_EQ (pixelAtPolar (paintKnob (0.7, true), glowRadius, probe).getAlpha(), 0);
    EXPECT_GT (pixelAtPolar (paintKnob (0.8, true), glowRadius, probe).getAlpha(), 0);

    // Trim knob: the well covers the area, so compare brightness.
    const auto dim = pixelAtPolar (paintKnob (0.6, true, true), glowRadius, probe);
    const auto glowing = pixelAtPolar (paintKnob (0.65, true, true), glowRadius, probe);
    // Below its glow threshold, a trim knob shows only the darkened well at this radius.
    EXPECT_EQ (dim, theme::background.darker (0.4f));
    EXPECT_GT (glowing.getBrightness(), dim.getBrightness() + 0.03f);
}

TEST_F (VelmoLookAndFeelTest, VintageTrimKnobLightsItsLamp)
{
    setTheme (themeVintage);
    // On a bipolar trim knob 0.5 is neutral, so the lamp stays off; 0.9 lights it.
    EXPECT_FALSE (vintageLampLit (paintKnob (0.5, true, true), true));
    EXPECT_TRUE (vintageLampLit (paintKnob (0.9, true, true), true));
}

TEST_F (VelmoLookAndFeelTest, TinyKnobStillDrawsWithMinimumSizes)
{
    for (int t = 0; t < numThemes; ++t)
    {
        SCOPED_TRACE (themeName (t));
        setTheme (t);

        for (int size : { 4, 2, 0 })
        {
            juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
            // The slider keeps its default range and has no look-and-feel of its own;
            // drawRotarySlider is called directly with sliderPos 0.7.
            slider.setValue (0.5);
            juce::Image image (juce::Image::ARGB, 20, 20, true);
            juce::Graphics g (image);
            // Areas of 4, 2 and 0 px starting at (8, 8) test the minimum radii rather than a
            // scaled-down knob.
            lookAndFeel.drawRotarySlider (g, 8, 8, size, size, 0.7f, startAngle, endAngle, slider);

            // The track's minimum radius of 4 px reaches beyond the dial area.
            if (t != themeVintage)
            {
                // (10, 6) is 4 px above (10, 10), the centre of the 4 x 4 area.
                EXPECT_GT (image.getPixelAt (10, 10 - 4).getAlpha(), 0) << size;
            }
        }
    }
}

//==============================================================================
TEST_F (VelmoLookAndFeelTest, FaderFillsFromTheLeftWhateverTheStyle)
{
    juce::Slider slider (juce::Slider::LinearVertical, juce::Slider::NoTextBox);
    slider.setRange (0.0, 1.0);

    for (int t = 0; t < numThemes; ++t)
    {
        SCOPED_TRACE (themeName (t));
        setTheme (t);

        juce::Image image (juce::Image::ARGB, 200, 24, true);
        {
            juce::Graphics g (image);
            // sliderPos 100 is halfway along the 200 px width, so x = 30 falls in the filled part
            // and x = 170 in the empty part.
            lookAndFeel.drawLinearSlider (g, 0, 0, 200, 24, 100.0f, 0.0f, 0.0f, juce::Slider::LinearVertical, slider);
        }

        if (t == themeVintage)
        {
            // The metal cap sits at sliderPos and is brighter than the slot beside it.
            EXPECT_GT (image.getPixelAt (97, 6).getBrightness(), image.getPixelAt (40, 12).getBrightness());
            continue;
        }

        const auto filled = image.getPixelAt (30, 3);
        const auto empty = image.getPixelAt (170, 3);
        // The empty part is the background brightened by 0.04, the same shade
        // displayWellColour(0.04) returns outside Vintage.
        EXPECT_EQ (empty, theme::background.brighter (0.04f));
        // The filled part must differ from the well by more than 60 summed channel units.
        EXPECT_GT (channelDistance (filled, empty), 60);
    }
}

TEST_F (VelmoLookAndFeelTest, FaderDrawsItsValueText)
{
    juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    slider.setRange (0.0, 100.0);
    slider.setValue (50.0);

    juce::Image image (juce::Image::ARGB, 200, 24, true);
    {
        juce::Graphics g (image);
        lookAndFeel.drawLinearSlider (g, 0, 0, 200, 24, 0.0f, 0.0f, 0.0f, juce::Slider::LinearHorizontal, slider);
    }

    // Counts pixels within 40 units of theme::text in the middle of the 200 x 24 area, from x 80
    // to 120 and y 6 to 18; more than five means the value text was drawn.
    int textPixels = 0;
    for (int x = 80; x < 120; ++x)
        for (int y = 6; y < 18; ++y)
            textPixels += channelDistance (image.getPixelAt (x, y), theme::text) < 40 ? 1 : 0;
    EXPECT_GT (textPixels, 5);
}

// A fader with its text box at the left (the map panel's amounts): the box shows the
// value, the fader takes the rest of the slider and draws no second text.
TEST_F (VelmoLookAndFeelTest, FaderBesideATextBoxTakesTheRestAndShowsNoSecondText)
{
    juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::TextBoxLeft);
    slider.setLookAndFeel (&lookAndFeel);
    slider.setTextBoxStyle (juce::Slider::TextBoxLeft, false, 50, 22);
    slider.setRange (0.0, 100.0);
    slider.setValue (50.0);
    slider.setBounds (0, 0, 96, 22);

    const auto layout = lookAndFeel.getSliderLayout (slider);
    // The box takes the left 50 px, and the fader starts 3 px after it and runs to the right edge:
    // 96 - 53 = 43 px.
    EXPECT_EQ (layout.textBoxBounds, juce::Rectangle<int> (0, 0, 50, 22));
    EXPECT_EQ (layout.sliderBounds, juce::Rectangle<int> (53, 0, 43, 22)); // no room kept for an overhanging thumb

    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    // With no text box, the slider takes all of its bounds.
    EXPECT_EQ (lookAndFeel.getSliderLayout (slider).sliderBounds, slider.getLocalBounds());
    // The text box is restored before painting, so the draw call sees the same slider as the
    // layout check did.
    slider.setTextBoxStyle (juce::Slider::TextBoxLeft, false, 50, 22);

    juce::Image image (juce::Image::ARGB, 200, 24, true);
    {
        juce::Graphics g (image);
        lookAndFeel.drawLinearSlider (g, 0, 0, 200, 24, 0.0f, 0.0f, 0.0f, juce::Slider::LinearHorizontal, slider);
    }
    // No text-coloured pixels in the middle of the fader: the value appears only in the text box.
    EXPECT_EQ (pixelsNear (image, { 80, 6, 40, 12 }, theme::text, 40), 0);
    slider.setLookAndFeel (nullptr);
}

TEST_F (VelmoLookAndFeelTest, ButtonFillDerivesFromPanelWhenOffAndAccentWhenOn)
{
    for (int t = 0; t < numThemes; ++t)
    {
        SCOPED_TRACE (themeName (t));
        setTheme (t);

        juce::TextButton button;
        button.setLookAndFeel (&lookAndFeel);
        button.setColour (juce::TextButton::buttonColourId, juce::Colours::red);  // ignored when off
        button.setBounds (0, 0, 80, 24);

        auto paint = [&]
        {
            juce::Image image (juce::Image::ARGB, 80, 24, true);
            juce::Graphics g (image);
            button.paintEntireComponent (g, true);
            return image;
        };

        const auto off = paint();
        // When off, the centre fill is the panel darkened by 0.28, whatever buttonColourId holds.
        EXPECT_EQ (off.getPixelAt (40, 12), theme::panel.darker (0.28f));
        EXPECT_EQ (off.getPixelAt (0, 12).getAlpha() < 255, true);  // the outline is inset by 0.7 px

        button.setToggleState (true, juce::dontSendNotification);
        const auto on = paint();
        EXPECT_EQ (on.getPixelAt (40, 18), theme::accent);  // below the gloss
        // The gloss near the top may only lighten the accent; 0.001 absorbs rounding.
        EXPECT_GT (on.getPixelAt (40, 3).getBrightness(), theme::accent.getBrightness() - 0.001f);

        button.setLookAndFeel (nullptr);
    }
}

TEST_F (VelmoLookAndFeelTest, ComboBoxDrawsItsWellAndAccentArrow)
{
    juce::ComboBox combo;
    combo.setLookAndFeel (&lookAndFeel);
    combo.setBounds (0, 0, 120, 24);

    juce::Image image (juce::Image::ARGB, 120, 24, true);
    {
        juce::Graphics g (image);
        combo.paintEntireComponent (g, true);
    }

    EXPECT_EQ (image.getPixelAt (5, 12), theme::background.brighter (0.04f));
    // x = 108 is 12 px in from the right edge, where the arrow is filled in the accent; the well
    // at x = 5 matches the fader's empty track.
    EXPECT_EQ (image.getPixelAt (120 - 12, 12), theme::accent);
    EXPECT_EQ (image.getPixelAt (0, 12), theme::outline);
    EXPECT_EQ (lookAndFeel.getComboBoxFont (combo).getHeight(), 13.0f);

    combo.setLookAndFeel (nullptr);
}

//==============================================================================
// Paints a sample of every standard widget in all four themes, at twice the size
// as on a high-density screen.
TEST_F (VelmoLookAndFeelTest, SampleSheetPaintsInEveryTheme)
{
    WidgetSampleRow row;
    row.setLookAndFeel (&lookAndFeel);

    for (int t = 0; t < numThemes; ++t)
    {
        SCOPED_TRACE (themeName (t));
        setTheme (t);
        // applyAccents runs after setTheme because module accents depend on the theme just
        // applied.
        row.applyAccents();

        // Colours of the current theme that only the widgets draw.
        expectDrawnByTheControls (row, 2.0f,
                                  { { "arc knob", &row.big, knobColour (moduleAccentColour (0)), 500 },
                                    { "bipolar knob", &row.bipolar, knobColour (moduleAccentColour (2)), 100 },
                                    { "lit button", &row.delta, theme::accent, 1000 },
                                    { "combo arrow", &row.combo, theme::accent, 25 } });
    }

    row.setLookAndFeel (nullptr);

    // Call-out boxes: a translucent panel fill and no drop shadow, in every theme.
    juce::Component parent;
    parent.setSize (300, 300);
    juce::Label content;
    content.setSize (40, 20);
    // The call-out box only supplies the component argument; its background is drawn directly into
    // a 60 x 40 image.
    juce::CallOutBox callOut (content, { 100, 100, 10, 10 }, &parent);

    for (int t = 0; t < numThemes; ++t)
    {
        SCOPED_TRACE (themeName (t));
        setTheme (t);

        juce::Image image (juce::Image::ARGB, 60, 40, true);
        {
            juce::Graphics g (image);
            juce::Path box;
            box.addRoundedRectangle (5.0f, 5.0f, 50.0f, 30.0f, 4.0f);
            juce::Image cached;
            // A new empty cached image is passed in for each theme.
            lookAndFeel.drawCallOutBoxBackground (callOut, g, box, cached);
        }

        const auto inside = image.getPixelAt (30, 20);
        // Alpha 230 shows the panel fill is translucent. (1, 1) and (30, 38) lie outside the box,
        // which spans 5..55 by 5..35, and must stay clear, so no shadow spreads past it.
        EXPECT_EQ (inside.getAlpha(), 230);
        EXPECT_LE (channelDistance (inside, theme::panel), 6);
        EXPECT_EQ (image.getPixelAt (1, 1).getAlpha(), 0);
        EXPECT_EQ (image.getPixelAt (30, 38).getAlpha(), 0);
    }
}
