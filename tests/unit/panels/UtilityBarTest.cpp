/*
 * Checks the utility bar across the editor: layout at four widths, how it reacts to processor and
 * parameter changes, control bindings, tooltips and theme painting. The correlation value reaches
 * the bar through the processor's output meter. The bar reads it on refresh() and redraws only
 * when it has moved by a visible step. The static drawCorrelationBar is painted into a bare image,
 * so fill columns can be checked one by one. Theme tests switch the process-wide theme, then the
 * palette, then refresh before each snapshot.
 */
#include "ui/DrawingHelpers.h"
#include "ui/Theme.h"
#include "ui/VelmoLookAndFeel.h"
#include "panels/UtilityBar.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// The sum of the absolute channel differences, from 0 for identical colours to 765; the tests
// compare it against small tolerances.
int colourDistance (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen())
         + std::abs (a.getBlue() - b.getBlue());
}

// Themes are process-wide: every test leaves RGB current behind it.
class UtilityBarTest : public ::testing::Test
{
protected:
    // 1000 × 68 is the bar at the editor's minimum width.
    UtilityBarTest() { bar.setSize (1000, 68); }
    ~UtilityBarTest() override
    {
        // The look-and-feel is detached, since some tests attach a local one that is gone by now,
        // and the RGB theme is restored.
        bar.setLookAndFeel (nullptr);
        applyTheme (themeRgb);
    }

    // The value is stored in the meter's atomic, where the bar picks it up on its next refresh().
    void setCorrelation (float value) { h.processor.outputMeter.correlation.store (value); }

    ProcessorHarness h;
    // The harness is declared first, so the processor and its parameters exist before the bar
    // binds to them.
    UtilityBar bar { h.processor, h.processor.apvts };
};
} // namespace

TEST_F (UtilityBarTest, LaysOutItsFourBlocksAcrossTheBar)
{
    using R = juce::Rectangle<int>;
    struct Case
    {
        const char* name;
        int w;
        R title, power, position, gain, bass, channel, correlation, bassMono, invertRight, mute;
    };

    // Each case gives every block's bounds. The DC-block and invert-left switches are checked as
    // fixed offsets from Bass mono below.
    const Case cases[] {
        // The editor's minimum width: 20-px gaps, the 840-px row centred.
        { "1000 wide", 1000, { 80, 11, 66, 22 }, { 149, 11, 24, 22 }, { 80, 37, 96, 20 }, { 198, 2, 50, 64 },
          { 360, 2, 50, 64 }, { 432, 14, 168, 20 }, { 432, 40, 168, 14 }, { 620, 10, 100, 24 },
          { 720, 34, 100, 24 }, { 820, 22, 100, 24 } },
        { "default editor", 1280, { 220, 11, 66, 22 }, { 289, 11, 24, 22 }, { 220, 37, 96, 20 }, { 338, 2, 50, 64 },
          { 500, 2, 50, 64 }, { 572, 14, 168, 20 }, { 572, 40, 168, 14 }, { 760, 10, 100, 24 },
          { 860, 34, 100, 24 }, { 960, 22, 100, 24 } },
        // Between 822 and 864 px the gaps shrink toward 6.
        { "gaps shrink", 844, { 12, 11, 66, 22 }, { 81, 11, 24, 22 }, { 12, 37, 96, 20 }, { 123, 2, 50, 64 },
          { 285, 2, 50, 64 }, { 350, 14, 168, 20 }, { 350, 40, 168, 14 }, { 531, 10, 100, 24 },
          { 631, 34, 100, 24 }, { 731, 22, 100, 24 } },
        // Below 822 px the budget runs out: the switch block is centred on less room than it needs.
        { "budget runs out", 800, { 12, 11, 66, 22 }, { 81, 11, 24, 22 }, { 12, 37, 96, 20 }, { 116, 2, 50, 64 },
          { 278, 2, 50, 64 }, { 336, 14, 168, 20 }, { 336, 40, 168, 14 }, { 499, 10, 100, 24 },
          { 599, 34, 100, 24 }, { 699, 22, 100, 24 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        bar.setSize (c.w, 68);
        EXPECT_EQ (bar.getTitleArea(), c.title);
        EXPECT_EQ (bar.powerButton.getBounds(), c.power);
        EXPECT_EQ (bar.positionSelector.getBounds(), c.position);
        EXPECT_EQ (bar.gainKnob.getBounds(), c.gain);
        EXPECT_EQ (bar.bassKnob.getBounds(), c.bass);
        EXPECT_EQ (bar.channelSelector.getBounds(), c.channel);
        EXPECT_EQ (bar.getCorrelationArea(), c.correlation);
        EXPECT_EQ (bar.bassMonoSwitch.getBounds(), c.bassMono);
        EXPECT_EQ (bar.invertRightSwitch.getBounds(), c.invertRight);
        EXPECT_EQ (bar.muteSwitch.getBounds(), c.mute);
        // DC block sits 24 px below Bass mono, and Invert L sits 100 px to its right.
        EXPECT_EQ (bar.dcBlockSwitch.getBounds(), c.bassMono.translated (0, 24));
        EXPECT_EQ (bar.invertLeftSwitch.getBounds(), c.bassMono.translated (100, 0));
    }

    // Balance and width are checked at the 1000-px width only.
    bar.setSize (1000, 68);
    EXPECT_EQ (bar.balanceKnob.getBounds(), R (252, 2, 50, 64));
    EXPECT_EQ (bar.widthKnob.getBounds(), R (306, 2, 50, 64));
}

TEST_F (UtilityBarTest, BeforeTheFirstLayoutNoCorrelationIsDrawn)
{
    // A bar that has never been sized has empty title and correlation areas.
    UtilityBar fresh (h.processor, h.processor.apvts);
    EXPECT_TRUE (fresh.getCorrelationArea().isEmpty());
    EXPECT_TRUE (fresh.getTitleArea().isEmpty());

    // Painting an unsized bar draws nothing outside the (empty) areas and does not fail.
    juce::Image image (juce::Image::ARGB, 10, 10, true);
    juce::Graphics g (image);
    fresh.paint (g);

    // Even at 0 × 0, layout gives the correlation area its full 168-px width, so its width does
    // not depend on the bar's size.
    fresh.resized(); // laid out at 0 x 0, as inside an editor still being built
    EXPECT_EQ (fresh.getCorrelationArea().getWidth(), 168);
}

TEST_F (UtilityBarTest, CorrelationRedrawsOnlyOnAVisibleStep)
{
    struct Step
    {
        float published;
        float shown;
    };
    // 0.001 is under the 0.002 step; 0.503 is over it; so is a sign change.
    const Step steps[] { { 0.5f, 0.5f }, { 0.501f, 0.5f }, { 0.503f, 0.503f }, { 0.5015f, 0.503f }, { -0.4f, -0.4f } };

    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.published);
        setCorrelation (s.published);
        bar.refresh();
        EXPECT_FLOAT_EQ (bar.getShownCorrelation(), s.shown);
    }
}

TEST_F (UtilityBarTest, CorrelationBarFillsFromTheCentreTowardsTheValue)
{
    struct Case
    {
        const char* name;
        float value;
        int filledFrom, filledTo; // columns of a 200-px bar that must be filled
    };
    // On a 200-px bar the centre is at 100. −0.4 fills 40 px to the left, from 60 to 98. ±1 and
    // beyond fill to 2 px from the ends. Zero fills nothing, marked by −1.
    const Case cases[] {
        { "negative", -0.4f, 60, 98 }, { "full positive", 1.0f, 101, 197 }, { "beyond the limit", 3.0f, 101, 197 },
        { "beyond the negative limit", -5.0f, 2, 98 }, { "zero", 0.0f, -1, -1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // An RGB image filled black, so translucent fills can be predicted by layering colours
        // over black.
        juce::Image image (juce::Image::RGB, 200, 20, true);
        {
            juce::Graphics g (image);
            g.fillAll (juce::Colours::black);
            UtilityBar::drawCorrelationBar (g, { 0.0f, 0.0f, 200.0f, 20.0f }, c.value);
        }

        // The well colour as drawn over the black background.
        const auto well = juce::Colours::black.overlaidWith (displayWellColour (0.05f));
        // The fill is the hot colour for negative values and the accent otherwise, at alpha 0xbf
        // over the well.
        const auto expectedFill = well.overlaidWith (
            (c.value < 0.0f ? theme::hotColour : theme::accent).withAlpha ((juce::uint8) 0xbf));

        // Columns 2 to 197, with the 2-px margins at each end left unchecked.
        for (int x = 2; x < 198; ++x)
        {
            if (x >= 99 && x <= 100)
                continue; // the centre line
            const bool filled = x >= c.filledFrom && x <= c.filledTo;
            const auto pixel = image.getPixelAt (x, 10);
            if (filled)
                EXPECT_LT (colourDistance (pixel, expectedFill), 6) << "x " << x;
            else
                EXPECT_LT (colourDistance (pixel, well), 6) << "x " << x;
        }
    }

    // -0.4 reaches 40 % of the half width: 100 - 40 = 60, and not beyond.
    juce::Image image (juce::Image::RGB, 200, 20, true);
    {
        juce::Graphics g (image);
        g.fillAll (juce::Colours::black);
        UtilityBar::drawCorrelationBar (g, { 0.0f, 0.0f, 200.0f, 20.0f }, -0.4f);
    }
    const auto well = juce::Colours::black.overlaidWith (displayWellColour (0.05f));
    EXPECT_LT (colourDistance (image.getPixelAt (59, 10), well), 6);
    EXPECT_GT (colourDistance (image.getPixelAt (60, 10), well), 30);
}

TEST_F (UtilityBarTest, TitleFollowsThePowerStateWithinOneTick)
{
    // Counts pixels near the brightened text colour that the title uses when the section is on.
    auto titleInk = [this]
    {
        const auto image = bar.createComponentSnapshot (bar.getTitleArea(), true, 1.0f);
        const auto bright = theme::text.brighter (0.55f);
        int count = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                count += colourDistance (image.getPixelAt (x, y), bright) < 40 ? 1 : 0;
        return count;
    };

    // The title state follows the parameter on the next refresh(), with no click involved.
    h.set ("util.on", 0.0f);
    bar.refresh();
    EXPECT_EQ (bar.getLastOnState(), 0);
    EXPECT_EQ (titleInk(), 0);

    h.set ("util.on", 1.0f); // automation or a preset, not a click
    bar.refresh();
    EXPECT_EQ (bar.getLastOnState(), 1);
    EXPECT_GT (titleInk(), 10);

    // A click on the power button flips the parameter as well.
    bar.powerButton.setToggleState (false, juce::sendNotificationSync);
    EXPECT_EQ (h.get ("util.on"), 0.0f);
}

TEST_F (UtilityBarTest, ControlsDriveTheirParameters)
{
    // The segment callbacks are called directly with an index, and that index is the value the
    // parameter takes.
    bar.positionSelector.getSegments().onChange (1);
    EXPECT_EQ (h.get ("util.prePost"), 1.0f);

    bar.channelSelector.getSegments().onChange (5);
    EXPECT_EQ (h.get ("util.channel"), 5.0f);

    struct Case
    {
        LitSwitch* control;
        const char* id;
    };
    const Case switches[] { { &bar.bassMonoSwitch, "util.bassMono" }, { &bar.dcBlockSwitch, "util.dcBlock" },
                            { &bar.invertLeftSwitch, "util.invertL" }, { &bar.invertRightSwitch, "util.invertR" },
                            { &bar.muteSwitch, "util.mute" } };
    for (const auto& c : switches)
    {
        SCOPED_TRACE (c.id);
        c.control->setToggleState (true, juce::sendNotificationSync);
        EXPECT_EQ (h.get (c.id), 1.0f);
    }

    // A synchronous slider change writes the gain in dB through to the parameter.
    bar.gainKnob.slider.setValue (-6.0, juce::sendNotificationSync);
    EXPECT_NEAR (h.get ("util.gain"), -6.0f, 1.0e-3f);
}

TEST_F (UtilityBarTest, EveryControlCarriesItsTooltip)
{
    EXPECT_EQ (bar.powerButton.getTooltip(), "Utility section on/off");
    EXPECT_EQ (bar.positionSelector.getSegments().getTooltip(),
               "Where the utility section sits: before the whole chain, or after it");
    EXPECT_EQ (bar.channelSelector.getSegments().getTooltip(),
               "Channel routing: stereo, mono (mid), side only, left, right, swap");
    EXPECT_EQ (bar.channelSelector.getSegments().items,
               juce::StringArray ({ "ST", "M", "SD", "L", "R", "SW" }));

    struct KnobCase
    {
        Knob* knob;
        const char* label;
        bool bipolar;
        const char* tooltip;
    };
    const KnobCase knobs[] {
        { &bar.gainKnob, "Gain", true, "Trim on the whole bus, in dB - bipolar, 0 dB is the midpoint" },
        { &bar.balanceKnob, "Bal", true, "Left/right balance across the whole bus - bipolar, centred is even" },
        { &bar.widthKnob, "Width", true, "Stereo width, in % - 0% is mono, 100% is unchanged, above widens further" },
        { &bar.bassKnob, "Bass", false, "Corner frequency for Bass Mono, in Hz - everything below folds to mono" },
    };
    for (const auto& c : knobs)
    {
        SCOPED_TRACE (c.label);
        c.knob->refresh(); // the default macro maps no utility parameter: no suffix
        EXPECT_EQ (c.knob->getLabel(), c.label);
        EXPECT_EQ (c.knob->getTooltip(), c.tooltip);
        // All four knobs are expected to report type 2.
        EXPECT_EQ (c.knob->getType(), 2);
        // The bipolar flag is kept in the slider's properties and is compared there as a var.
        EXPECT_EQ (c.knob->slider.getProperties()["bipolar"], juce::var (c.bipolar));
    }

    struct SwitchCase
    {
        LitSwitch* control;
        const char* caption;
        const char* tooltip;
    };
    const SwitchCase switches[] {
        { &bar.bassMonoSwitch, "Bass mono",
          "Sums everything below the Bass knob's frequency to mono - keeps the low end solid in a club or on vinyl" },
        { &bar.dcBlockSwitch, "DC block",
          "Removes any DC offset in the signal - a housekeeping filter, inaudible when nothing is wrong" },
        { &bar.invertLeftSwitch, "Invert L", "Flips the left channel's polarity - for fixing an out-of-phase source" },
        { &bar.invertRightSwitch, "Invert R", "Flips the right channel's polarity - for fixing an out-of-phase source" },
        { &bar.muteSwitch, "Mute", "Silences the whole plug-in's output, click-free" },
    };
    for (const auto& c : switches)
    {
        SCOPED_TRACE (c.caption);
        EXPECT_EQ (c.control->getCaption(), c.caption);
        EXPECT_EQ (c.control->getTooltip(), c.tooltip);
        // Every switch must be bound to its parameter.
        EXPECT_TRUE (c.control->isBound());
    }
}

TEST_F (UtilityBarTest, KnobsFollowTheAccentAndTheBarPaintsInEveryTheme)
{
    VelmoLookAndFeel lookAndFeel;
    // A local look-and-feel. The fixture's destructor detaches it before it goes out of scope.
    bar.setLookAndFeel (&lookAndFeel);
    // A clearly positive correlation, so the fill lies right of the bar's centre.
    setCorrelation (0.8f);

    for (int t = 0; t < numThemes; ++t)
    {
        SCOPED_TRACE (themeName (t));
        applyTheme (t);
        // The palette is reapplied after each theme switch, before refresh and snapshot, so the
        // knobs pick up the new accent.
        lookAndFeel.applyPalette();
        bar.refresh();

        for (auto* knob : { &bar.gainKnob, &bar.balanceKnob, &bar.widthKnob, &bar.bassKnob })
            EXPECT_EQ (knob->slider.findColour (juce::Slider::rotarySliderFillColourId), theme::accent);

        const auto image = bar.createComponentSnapshot (bar.getLocalBounds(), true, 1.0f);

        // The bottom edge line, and the background above it.
        EXPECT_LT (colourDistance (image.getPixelAt (5, 67), theme::outline), 6);
        EXPECT_LT (colourDistance (image.getPixelAt (5, 30), theme::background.brighter (0.03f)), 6);

        // The correlation bar's positive fill, right of its centre.
        const auto bar0 = bar.getCorrelationArea().withTrimmedLeft (24);
        const auto fillPixel = image.getPixelAt (bar0.getCentreX() + 30, bar0.getCentreY());
        // In the mono theme a positive fill uses the OK colour in place of the accent.
        const auto positive = theme::currentTheme == themeMono ? theme::okColour : theme::accent;
        const auto expected = juce::Colours::black.overlaidWith (displayWellColour (0.05f))
                                  .overlaidWith (positive.withAlpha ((juce::uint8) 0xbf));
        // A wider tolerance than elsewhere, since this pixel is read from a full component
        // snapshot.
        EXPECT_LT (colourDistance (fillPixel, expected), 40);
    }
}
