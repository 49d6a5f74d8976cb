/*
 * Tests the Knob dial and its helpers by sending synthetic mouse events to the knob or its inner
 * slider, then reading the results from the processor's parameter tree, from a listener that
 * counts gestures and host notifications, and from pixels painted into offscreen images. The
 * KnobTest fixture owns a fresh processor for each test and sets the RGB theme before and after
 * it, so colour checks always start from a known palette. Macro tests map a parameter to a macro,
 * move the macro's own parameter, and call refresh() before they read modulation state, tooltips
 * or pixels. Grid layout cases and a control sheet painted in every theme close the file.
 */
#include "ui/DrawingHelpers.h"
#include "support/ComponentTestTools.h"
#include "support/SampleSheets.h"
#include "ui/EdgeMeter.h"
#include "ui/Knob.h"
#include "ui/LitButton.h"
#include "ui/PillSelector.h"
#include "ui/Theme.h"
#include "ui/VelmoLookAndFeel.h"
#include "engine/VelmoAudioProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// A synthetic mouse event on `component` at (x, y), the press having been at `down`.
juce::MouseEvent mouseAt (juce::Component& component, juce::Point<float> position, juce::Point<float> down,
                          juce::ModifierKeys mods, int clicks = 1)
{
    // A thin wrapper that lets each call choose its modifiers and click count. Every drag in these
    // tests passes the original press point as `down`, so all moves are measured from the same
    // press.
    return syntheticMouseEvent (component, position, down, mods, clicks);
}

// Plain left button. The fine-drag cases swap between this and the shifted version event by event,
// to show which event's modifiers the slider reads.
const juce::ModifierKeys leftButton (juce::ModifierKeys::leftButtonModifier);
const juce::ModifierKeys shiftLeftButton (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);

// Counts the gestures and host-notified values of one parameter.
struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    // The listener is added in the constructor and removed in the destructor, so the referenced
    // parameter must outlive the counter.
    explicit GestureCounter (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~GestureCounter() override { parameter.removeListener (this); }

    void parameterValueChanged (int, float newValue) override
    {
        ++values;
        lastValue = newValue;
        // Counts only values that arrive while a begin has been seen and its end has not. Tests
        // compare this with `values` to prove that no change fell outside a gesture.
        valuesInsideGesture += open ? 1 : 0;
    }

    void parameterGestureChanged (int, bool starting) override
    {
        starting ? ++begins : ++ends;
        // `open` only records the most recent begin or end, so overlapping gestures are not
        // tracked separately.
        open = starting;
    }

    juce::AudioProcessorParameter& parameter;
    int begins = 0, ends = 0, values = 0, valuesInsideGesture = 0;
    // -1 lies outside the 0..1 normalised range the listener receives, so it shows that no value
    // has arrived yet.
    float lastValue = -1.0f;
    bool open = false;
};

// Counts the pixels in `area` whose summed RGB distance from the current theme's accent is under
// 40 and whose alpha is above 200. For example, a pixel 10 off in each channel sums to 30 and is
// counted. Faint antialiased edges are left out.
int accentPixels (const juce::Image& image, juce::Rectangle<int> area)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            // Read on every pixel, so whichever theme applyTheme last set is the one matched.
            const auto a = theme::accent;
            if (std::abs (c.getRed() - a.getRed()) + std::abs (c.getGreen() - a.getGreen())
                    + std::abs (c.getBlue() - a.getBlue()) < 40
                && c.getAlpha() > 200)
                ++count;
        }
    return count;
}

class KnobTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The theme is applied first and the look-and-feel palette after it, the same order the
        // per-theme test below uses when it switches themes.
        applyTheme (themeRgb);
        lookAndFeel.applyPalette();
    }

    // Resetting here keeps a test that changes theme from leaking its colours into the next test.
    void TearDown() override { applyTheme (themeRgb); }

    void setParameter (const juce::String& id, float value)
    {
        auto* p = processor.apvts.getParameter (id);
        // Takes a value in parameter units, normalises it, and notifies the host, so attachments
        // and listeners react as they would to automation.
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    // Returns the raw atomic value in parameter units, such as dB, not the 0..1 value.
    float valueOf (const juce::String& id) { return processor.apvts.getRawParameterValue (id)->load(); }

    // Maps `id` to `macro` with `amount` (parameter units) and returns the mapping's index.
    void map (int macro, const juce::String& id, float amount)
    {
        processor.addMacroMapping (macro, id);
        // The new mapping is taken to be the last one for this macro, so its index is the count
        // minus one. The amount is then set on that index.
        const auto k = processor.getNumMacroMappings (macro) - 1;
        processor.setMacroMappingAmount (macro, k, amount);
    }

    juce::Image paint (juce::Component& c)
    {
        // A transparent ARGB image the component's size. paintEntireComponent also draws children
        // such as the slider, so alpha 0 marks a pixel nothing touched.
        juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
        juce::Graphics g (image);
        c.paintEntireComponent (g, true);
        return image;
    }

    // Each test gets a new processor; its apvts holds the parameters the knobs attach to.
    VelmoAudioProcessor processor;
    // Only tests that call setLookAndFeel on a knob use this.
    VelmoLookAndFeel lookAndFeel;
};
} // namespace

//==============================================================================
TEST_F (KnobTest, ShiftAtThePressSelectsTheFineDragExtent)
{
    // util.gain spans 120 dB; a 100 px drag is 1/5 of a normal knob sweep (500 px)
    // and 1/40 of a fine one (4000 px).
    struct Case
    {
        const char* name;
        bool shiftAtPress;
        bool shiftLater;
        float expectedDb;
    };
    // Only the modifier at the press matters. Normal gives 120 × 100/500 = 24 dB, fine gives 120 ×
    // 100/4000 = 3 dB, and switching shift for the second half of the drag keeps whichever extent
    // the press chose.
    const Case cases[] = {
        { "normal", false, false, 24.0f },
        { "fine", true, true, 3.0f },
        { "shift pressed mid-drag", false, true, 24.0f },
        { "shift released mid-drag", true, false, 3.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The processor lives across cases, so gain goes back to 0 dB before each new knob.
        setParameter ("util.gain", 0.0f);
        Knob knob (processor.apvts, "util.gain", "Gain", juce::Colours::red, true, 0, {});
        knob.setBounds (0, 0, 80, 120);
        auto& slider = knob.slider;

        // The press is at the centre of the 80 × 120 bounds. Two 50 px moves upward end at y =
        // -40, above the component, for 100 px in total.
        const juce::Point<float> start (40.0f, 60.0f);
        slider.mouseDown (mouseAt (slider, start, start, c.shiftAtPress ? shiftLeftButton : leftButton));
        slider.mouseDrag (mouseAt (slider, { 40.0f, 10.0f }, start, c.shiftAtPress ? shiftLeftButton : leftButton));
        slider.mouseDrag (mouseAt (slider, { 40.0f, -40.0f }, start, c.shiftLater ? shiftLeftButton : leftButton));
        slider.mouseUp (mouseAt (slider, { 40.0f, -40.0f }, start, leftButton));

        // The tolerance is half a 0.1 dB step plus a little slack.
        EXPECT_NEAR (valueOf ("util.gain"), c.expectedDb, 0.051f); // one 0.1 dB step of rounding
    }
}

TEST_F (KnobTest, PlainFineDragSliderUsesItsOwnExtents)
{
    // Used bare, without a Knob, the slider's own extents are 250 px for normal drags and 2000 px
    // for fine ones, per the expectations below.
    FineDragSlider slider;
    slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    slider.setRange (0.0, 1.0);
    slider.setBounds (0, 0, 60, 60);

    const juce::Point<float> start (30.0f, 30.0f);
    for (const auto shift : { false, true })
    {
        SCOPED_TRACE (shift ? "shift" : "normal");
        slider.setValue (0.0);
        const auto mods = shift ? shiftLeftButton : leftButton;
        slider.mouseDown (mouseAt (slider, start, start, mods));
        // A 100 px upward drag over a 0..1 range gives 100/250 = 0.4 without shift and 100/2000 =
        // 0.05 with it.
        slider.mouseDrag (mouseAt (slider, { 30.0f, -70.0f }, start, mods));
        slider.mouseUp (mouseAt (slider, { 30.0f, -70.0f }, start, mods));

        // Reports the extent chosen at the last press, checked here after the release.
        EXPECT_EQ (slider.getMouseDragSensitivity(), shift ? 2000 : 250);
        EXPECT_NEAR (slider.getValue(), shift ? 100.0 / 2000.0 : 100.0 / 250.0, 1.0e-6);
    }
}

TEST_F (KnobTest, DragIsOneGestureOnTheParameter)
{
    auto* parameter = processor.apvts.getParameter ("util.gain");
    GestureCounter counter (*parameter);
    Knob knob (processor.apvts, "util.gain", "Gain", juce::Colours::red, true, 0, {});
    knob.setBounds (0, 0, 80, 120);

    const juce::Point<float> start (40.0f, 60.0f);
    knob.slider.mouseDown (mouseAt (knob.slider, start, start, leftButton));
    // Five 10 px steps upward. Each step may notify the host, but all of them must fall inside a
    // single begin/end pair.
    for (int i = 1; i <= 5; ++i)
        knob.slider.mouseDrag (mouseAt (knob.slider, { 40.0f, 60.0f - 10.0f * (float) i }, start, leftButton));
    knob.slider.mouseUp (mouseAt (knob.slider, { 40.0f, 10.0f }, start, leftButton));

    EXPECT_EQ (counter.begins, 1);
    EXPECT_EQ (counter.ends, 1);
    EXPECT_GT (counter.values, 0);
    EXPECT_EQ (counter.values, counter.valuesInsideGesture);
}

TEST_F (KnobTest, DoubleClickResetsToTheDefaultAsOneGesture)
{
    // Starts well away from the default of 100, so the reset is visible.
    setParameter ("util.width", 170.0f);
    auto* parameter = processor.apvts.getParameter ("util.width");
    GestureCounter counter (*parameter);
    Knob knob (processor.apvts, "util.width", "Width", juce::Colours::red, false, 1, {});
    knob.setBounds (0, 0, 80, 120);

    // The double-click goes to the knob itself, at y 5 in its label strip, not to the slider, and
    // carries a click count of 2.
    knob.mouseDoubleClick (mouseAt (knob, { 40.0f, 5.0f }, { 40.0f, 5.0f }, leftButton, 2));

    EXPECT_FLOAT_EQ (valueOf ("util.width"), 100.0f);
    EXPECT_EQ (counter.begins, 1);
    EXPECT_EQ (counter.ends, 1);
    EXPECT_EQ (counter.values, 1);
    EXPECT_EQ (counter.valuesInsideGesture, 1);
    // The one notification is the normalised default, not the value in parameter units.
    EXPECT_FLOAT_EQ (counter.lastValue, parameter->getDefaultValue());
    EXPECT_FLOAT_EQ ((float) knob.slider.getValue(), 100.0f); // the dial follows through its attachment
}

TEST_F (KnobTest, StripsFollowTheSizeType)
{
    struct Case
    {
        int type, labelStrip, valueStrip;
        bool trim;
    };
    // Size type 0 has a 14 px label strip and a 16 px value strip, type 1 has 13 and 15, and type
    // 2 has 11 and 12 and is the only one marked "trim".
    const Case cases[] = { { 0, 14, 16, false }, { 1, 13, 15, false }, { 2, 11, 12, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.type);
        Knob knob (processor.apvts, "util.gain", "Gain", juce::Colours::red, false, c.type, {});
        knob.setBounds (0, 0, 70, 100);
        // The slider fills the full width between the strips. For type 0 at 100 px high, that is y
        // 14 with a height of 100 - 14 - 16 = 70.
        EXPECT_EQ (knob.slider.getBounds(), juce::Rectangle<int> (0, c.labelStrip, 70, 100 - c.labelStrip - c.valueStrip));
        EXPECT_EQ ((bool) knob.slider.getProperties()["trim"], c.trim);

        // A knob lower than its label strip gives the dial nothing.
        knob.setBounds (0, 0, 70, 8);
        // The dial's top is held at the component's 8 px bottom, and its height drops to 0 instead
        // of going negative.
        EXPECT_EQ (knob.slider.getBounds(), juce::Rectangle<int> (0, 8, 70, 0));
    }
}

TEST_F (KnobTest, BipolarKnobSetsItsNeutralPointFromTheDefault)
{
    // dyn.threshold's default sits away from the middle of its range.
    auto* threshold = processor.apvts.getParameter ("dyn.threshold");
    Knob bipolar (processor.apvts, "dyn.threshold", "Thr", juce::Colours::red, true, 0, {});
    Knob plain (processor.apvts, "dyn.threshold", "Thr", juce::Colours::red, false, 0, {});
    // Asked for bipolar, but with no parameter there is no default to take a neutral point from.
    Knob unknown (processor.apvts, "no.such", "X", juce::Colours::red, true, 0, {});

    EXPECT_TRUE ((bool) bipolar.slider.getProperties()["bipolar"]);
    // The neutral point is stored as the normalised default taken from the parameter.
    EXPECT_DOUBLE_EQ ((double) bipolar.slider.getProperties()["neutral"], (double) threshold->getDefaultValue());
    EXPECT_FALSE (plain.slider.getProperties().contains ("neutral"));
    EXPECT_FALSE (unknown.slider.getProperties().contains ("neutral"));
}

TEST_F (KnobTest, UnknownParameterLeavesTheKnobUnboundAndHarmless)
{
    Knob knob (processor.apvts, "no.such", "Ghost", juce::Colours::red, false, 0, "tip");
    knob.setBounds (0, 0, 80, 120);
    knob.setLookAndFeel (&lookAndFeel);

    // With no parameter bound, there is no value text to show.
    EXPECT_EQ (knob.getParameter(), nullptr);
    EXPECT_TRUE (knob.getValueText().isEmpty());
    // A double-click and a refresh on an unbound knob must leave it as it was, with its tooltip
    // unchanged.
    knob.mouseDoubleClick (mouseAt (knob, { 40.0f, 5.0f }, { 40.0f, 5.0f }, leftButton, 2));
    knob.refresh();
    EXPECT_EQ (knob.getTooltip(), "tip");

    const auto image = paint (knob); // the dial still draws
    // (40, 60) is the centre of the dial area in 80 × 120 bounds.
    EXPECT_GT (image.getPixelAt (40, 60).getAlpha(), 0);
    knob.setLookAndFeel (nullptr);

    juce::Slider slider;
    // Returns null for an unknown id and a live attachment for a known one.
    EXPECT_EQ (makeSliderAttachment (processor.apvts, "no.such", slider), nullptr);
    EXPECT_NE (makeSliderAttachment (processor.apvts, "main.mix", slider), nullptr);
}

TEST_F (KnobTest, MappingAddsTheMacroToTheTooltipWithinOneTick)
{
    Knob knob (processor.apvts, "util.gain", "Gain", juce::Colours::red, true, 0, "Gain of the utility");
    Knob untipped (processor.apvts, "util.gain", "Gain", juce::Colours::red, true, 0, {});
    EXPECT_EQ (knob.getTooltip(), "Gain of the utility");
    EXPECT_EQ (knob.slider.getTooltip(), "Gain of the utility");

    map (1, "util.gain", 12.0f);
    knob.refresh();
    untipped.refresh();
    EXPECT_EQ (knob.getMappedMacro(), 1);
    // Macro index 1 is shown to the user as "macro 2". The base tooltip gains the suffix " -
    // mapped to macro 2", and the inner slider carries the same text.
    EXPECT_EQ (knob.getTooltip(), "Gain of the utility - mapped to macro 2");
    EXPECT_EQ (knob.slider.getTooltip(), "Gain of the utility - mapped to macro 2");
    // An empty base tooltip stays empty even while the parameter is mapped.
    EXPECT_TRUE (untipped.getTooltip().isEmpty());

    // A new base tooltip while mapped gets the suffix once, not twice.
    knob.setTooltip ("Utility gain");
    knob.refresh();
    EXPECT_EQ (knob.getTooltip(), "Utility gain - mapped to macro 2");

    // Removes mapping 0 of macro 1. Only the next refresh drops the suffix and resets
    // getMappedMacro to -1.
    processor.removeMacroMapping (1, 0);
    knob.refresh();
    EXPECT_EQ (knob.getMappedMacro(), -1);
    EXPECT_EQ (knob.getTooltip(), "Utility gain");
}

TEST_F (KnobTest, ModulationShowsOnlyWhenTheMacroMovesTheValueVisibly)
{
    // Base of -6 dB with a 12 dB amount: macro 0.5 adds 6 dB for 0.0 dB, and macro 1 adds 12 dB
    // for 6.0 dB. The value text shows the modulated value.
    setParameter ("util.gain", -6.0f);
    map (1, "util.gain", 12.0f);
    Knob knob (processor.apvts, "util.gain", "Gain", juce::Colours::red, true, 0, {});
    knob.setBounds (0, 0, 80, 120);

    struct Case
    {
        const char* name;
        float macro;
        bool shows;
        const char* text;
    };
    const Case cases[] = {
        { "macro at 0", 0.0f, false, "-6.0 dB" },
        { "macro half way", 0.5f, true, "0.0 dB" },
        { "macro full", 1.0f, true, "6.0 dB" },
        { "below 0.05 % of the range", 0.004f, false, "-6.0 dB" }, // 0.048 dB < 0.06 dB
        { "back to 0", 0.0f, false, "-6.0 dB" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Macro index 1 is driven by the parameter "macro.2".
        setParameter ("macro.2", c.macro);
        knob.refresh();
        EXPECT_EQ (knob.isShowingModulation(), c.shows);
        EXPECT_EQ (knob.getValueText(), c.text);
    }
}

TEST_F (KnobTest, MacroRingIsDrawnOverTheDialOnlyWhileModulated)
{
    setParameter ("util.gain", 0.0f);
    map (1, "util.gain", 30.0f);
    Knob knob (processor.apvts, "util.gain", "Gain", juce::Colours::red, true, 0, {});
    knob.setLookAndFeel (&lookAndFeel);
    knob.setBounds (0, 0, 100, 130);

    // Dial: y 14..114; centre (50, 64), R = 47.5, ring radius 45.5. The base sits at
    // the top (neutral); +30 dB is a quarter of the range, half of the right side.
    const auto ringArea = juce::Rectangle<int> (52, 10, 40, 22); // just right of 12 o'clock, outside the arc

    knob.refresh();
    // This baseline with the macro at 0 means the check below counts only the accent that the ring
    // adds.
    const auto before = accentPixels (paint (knob), ringArea);

    setParameter ("macro.2", 1.0f);
    knob.refresh();
    ASSERT_TRUE (knob.isShowingModulation());
    const auto image = paint (knob);
    // Needs over 20 more accent pixels in the area than the unmodulated baseline.
    EXPECT_GT (accentPixels (image, ringArea), before + 20);

    // The dot at the modulated angle: half way from the top to the end of the sweep.
    const auto rotary = knob.slider.getRotaryParameters();
    // The base is at the middle of the sweep (0.5), and +30 dB moves it a quarter of the range, to
    // 0.75. The angle is start + 0.75 × (end - start) = 0.25 × start + 0.75 × end.
    const auto angle = 0.25f * rotary.startAngleRadians + 0.75f * rotary.endAngleRadians;
    // Angles run clockwise from 12 o'clock, so x uses sin and y uses minus cos, around the centre
    // (50, 64) at the ring radius of 45.5.
    const auto dot = juce::Point<float> (50.0f + 45.5f * std::sin (angle), 64.0f - 45.5f * std::cos (angle));
    // A 3 × 3 box around the dot's centre is enough to find it.
    EXPECT_GT (accentPixels (image, juce::Rectangle<int> ((int) dot.x - 1, (int) dot.y - 1, 3, 3)), 0);

    knob.setLookAndFeel (nullptr);
}

TEST_F (KnobTest, TinyDialShowsNoRingButStillTheModulatedText)
{
    setParameter ("util.gain", 0.0f);
    map (1, "util.gain", 30.0f);
    setParameter ("macro.2", 1.0f);

    Knob knob (processor.apvts, "util.gain", "Gain", juce::Colours::red, true, 2, {});
    knob.setBounds (0, 0, 60, 38); // dial 60 x 15: R = 5, below the ring's minimum of 6
    knob.refresh();

    ASSERT_TRUE (knob.isShowingModulation());
    // The text still shows the modulated +30 dB, even though no ring is drawn.
    EXPECT_EQ (knob.getValueText(), "30.0 dB");

    juce::Image image (juce::Image::ARGB, 60, 38, true);
    {
        juce::Graphics g (image);
        // Paints only the overlay drawn over the children, where the ring would go. Zero accent
        // pixels shows the ring was skipped.
        knob.paintOverChildren (g);
    }
    EXPECT_EQ (accentPixels (image, image.getBounds()), 0);

    // The value strip switches to the accent colour.
    const auto strip = paint (knob).getClippedImage ({ 0, 26, 60, 12 });
    EXPECT_GT (accentPixels (strip, strip.getBounds()), 0);
}

TEST_F (KnobTest, MacroKnobIsFilledInTheAccentAndExplainsItself)
{
    // Uses a theme other than the fixture's RGB, so the fill colour proves that the current accent
    // was read.
    applyTheme (themeNeon);
    auto knob = makeMacroKnob (processor.apvts, "macro.1", "ENERGY", false, 2);
    EXPECT_EQ (knob->slider.findColour (juce::Slider::rotarySliderFillColourId), theme::accent);
    EXPECT_EQ (knob->getTooltip(), "One gesture, many controls - see MAP for what this macro reaches");
    EXPECT_EQ (knob->getLabel(), "ENERGY");
    EXPECT_EQ (knob->getType(), 2);
}

//==============================================================================
TEST (LayoutInGridTest, PlacesCellsAsATableOfCountsAndColumns)
{
    struct Case
    {
        const char* name;
        int count, columns;
        juce::Rectangle<int> area;
        std::vector<juce::Rectangle<int>> expected;
    };
    // In the first case each of the 3 columns is 100 px, inset 2 px on each side to 96. Two 100 px
    // rows in 260 px leave 60 px, so the first row's y is 20 + 20 + 2 = 42 and the second's is 42
    // + 100 + 20 = 162. In the short case, 101 px splits into columns of 50 and 51, which become
    // widths 46 and 47.
    const Case cases[] = {
        // 2 rows of 100 px, 60 px spare spread 20 above, between and below.
        { "5 in 3 columns", 5, 3, { 10, 20, 300, 260 },
          { { 12, 42, 96, 96 }, { 112, 42, 96, 96 }, { 212, 42, 96, 96 }, { 12, 162, 96, 96 }, { 112, 162, 96, 96 } } },
        // Short area: cell height 30, no spare.
        { "4 in 2 columns, short", 4, 2, { 0, 0, 101, 60 },
          { { 2, 2, 46, 26 }, { 52, 2, 47, 26 }, { 2, 32, 46, 26 }, { 52, 32, 47, 26 } } },
        // One row, 40 px spare: 20 above and below.
        { "3 in 4 columns", 3, 4, { 0, 0, 200, 140 },
          { { 2, 22, 46, 96 }, { 52, 22, 46, 96 }, { 102, 22, 46, 96 } } },
        // Cells below 5 px get no height.
        { "tiny cells", 2, 1, { 0, 0, 50, 8 }, { { 2, 2, 46, 0 }, { 2, 6, 46, 0 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // `owned` keeps the components alive, while `components` is the raw-pointer list that
        // layoutInGrid takes.
        std::vector<std::unique_ptr<juce::Component>> owned;
        std::vector<juce::Component*> components;
        for (int i = 0; i < c.count; ++i)
        {
            owned.push_back (std::make_unique<juce::Component>());
            components.push_back (owned.back().get());
        }

        layoutInGrid (c.area, components, c.columns);
        for (int i = 0; i < c.count; ++i)
            EXPECT_EQ (components[(size_t) i]->getBounds(), c.expected[(size_t) i]) << "item " << i;
    }
}

TEST (LayoutInGridTest, NullEntriesKeepTheirCellAndAnAreaWithNoRoomEmptiesTheCells)
{
    juce::Component a, b;
    a.setBounds (1, 1, 1, 1);
    b.setBounds (1, 1, 1, 1);

    // The null middle entry still takes its cell, so b lands in the third column at x 202, not the
    // second.
    layoutInGrid ({ 0, 0, 300, 100 }, { &a, nullptr, &b }, 3);
    EXPECT_EQ (a.getBounds(), juce::Rectangle<int> (2, 2, 96, 96));
    EXPECT_EQ (b.getBounds(), juce::Rectangle<int> (202, 2, 96, 96));

    // No columns or no components: nothing moves.
    layoutInGrid ({ 0, 0, 300, 100 }, { &a }, 0);
    EXPECT_EQ (a.getBounds(), juce::Rectangle<int> (2, 2, 96, 96));
    // An empty list with three columns must run with no effect to check.
    layoutInGrid ({ 0, 0, 300, 100 }, {}, 3);

    // An area with no width or height leaves no knob where a taller layout put it.
    for (const auto area : { juce::Rectangle<int> (0, 0, 0, 100), juce::Rectangle<int> (10, 10, 300, 0) })
    {
        // Lays the components out in the full area first, so they start with real bounds. The
        // empty area must then clear those bounds, not leave them in place.
        layoutInGrid ({ 0, 0, 300, 100 }, { &a, nullptr, &b }, 3);
        layoutInGrid (area, { &a, nullptr, &b }, 3);
        EXPECT_TRUE (a.getBounds().isEmpty());
        EXPECT_TRUE (b.getBounds().isEmpty());
    }
}

//==============================================================================
TEST_F (KnobTest, ControlSheetRendersInEveryTheme)
{
    // Prepares the processor so that, as checked below, the gain knob is modulated and the output
    // meter has latched over.
    ControlSheet::stage (processor);
    auto* macro2 = processor.apvts.getParameter ("macro.2");

    for (int t = 0; t < numThemes; ++t)
    {
        SCOPED_TRACE (themeName (t));
        applyTheme (t);
        // Switches the theme and then reapplies the palette for each theme, so leftover colours
        // from the previous theme would show up.
        lookAndFeel.applyPalette();

        ControlSheet sheet (processor);
        sheet.setLookAndFeel (&lookAndFeel);
        sheet.settle();
        EXPECT_TRUE (sheet.gain.isShowingModulation());
        EXPECT_TRUE (sheet.outMeter.isOverLatched());

        // Colours of this theme's own palette that only the controls draw, at 2x: a theme
        // or a look-and-feel palette left over from an earlier theme shows as a miss.
        const auto palette = makeThemePalette (t);
        // The over lamp's colour: white under themeMono, and one fixed colour under every other
        // theme.
        const auto hot = juce::Colour (t == themeMono ? 0xffffffff : 0xffe4595b);
        expectDrawnByTheControls (sheet, 2.0f,
                                  { { "gain knob", &sheet.gain, palette.accent, 100 },
                                    { "drive knob", &sheet.drive, knobColour (moduleAccentColour (0)), 200 },
                                    { "trim", &sheet.trim, knobColour (moduleAccentColour (3)), 20 },
                                    { "hovered gear", &sheet.gearHover, palette.accent, 100 },
                                    { "chosen channel pill", &sheet.channel, palette.accent, 500 },
                                    { "lit compare slot", &sheet.slotButton, palette.accent, 1000 },
                                    { "output over lamp", &sheet.outMeter, hot, 100 } });

        // The gain knob's modulation ring and dot: accent over its dial that goes away
        // with the macro that moves it.
        const auto dial = ((sheet.gain.slider.getBounds() + sheet.gain.getPosition()).toFloat() * 2.0f)
                              .getSmallestIntegerContainer();
        // The dial is the slider's bounds moved into sheet coordinates and doubled to match the 2x
        // paint. This counts accent pixels within 60 of the accent there.
        const auto modulated = pixelsNear (paintScaled (sheet, 2.0f), dial, palette.accent, 60);
        macro2->setValueNotifyingHost (0.0f);
        sheet.settle();
        EXPECT_FALSE (sheet.gain.isShowingModulation());
        const auto still = pixelsNear (paintScaled (sheet, 2.0f), dial, palette.accent, 60);
        // Puts macro.2 back to 0.75 in parameter units, so the next theme's sheet starts out
        // modulated again.
        macro2->setValueNotifyingHost (macro2->convertTo0to1 (0.75f));
        // The ring and dot must add at least 80 accent pixels at 2x.
        EXPECT_GE (modulated - still, 80);

        sheet.setLookAndFeel (nullptr);
    }
}
