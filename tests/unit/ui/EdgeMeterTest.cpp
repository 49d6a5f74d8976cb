/*
 * Tests for the edge level meter and the bar drawing it uses. They cover the dB-to-height mapping,
 * an over indicator that latches until a click, peak and RMS read from a StereoMeter, zone colours
 * keyed by the peak, the peak line and over band, and a slow fall that must still reach the
 * screen. The fixture owns a StereoMeter: publish() stores the same levels into both of its
 * channels, and each test then calls refresh() so the meter takes them in before it is queried or
 * painted. paint() renders into a fresh transparent image so single pixels can be sampled.
 */
#include "ui/DrawingHelpers.h"
#include "support/ComponentTestTools.h"
#include "support/ScreenImage.h"
#include "ui/EdgeMeter.h"
#include "ui/Theme.h"
#include "engine/Meters.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Builds a synthetic mouse event at (5, 5) inside the component, for driving mouseDown directly.
juce::MouseEvent clickOn (juce::Component& component)
{
    const juce::Point<float> position (5.0f, 5.0f);
    return syntheticMouseEvent (component, position, position);
}

int distance (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen())
           + std::abs (a.getBlue() - b.getBlue());
}

class EdgeMeterTest : public ::testing::Test
{
protected:
    void SetUp() override { applyTheme (themeRgb); }
    void TearDown() override { applyTheme (themeRgb); }

    // Both channels get the same peak and RMS, so the left and right bars can be checked with the
    // same expected colour.
    void publish (float peak, float rms)
    {
        for (int c = 0; c < 2; ++c)
        {
            source.peakLevel[c].store (peak);
            source.rmsLevel[c].store (rms);
        }
    }

    juce::Image paint (EdgeMeter& meter)
    {
        juce::Image image (juce::Image::ARGB, meter.getWidth(), meter.getHeight(), true);
        juce::Graphics g (image);
        meter.paint (g);
        return image;
    }

    StereoMeter source;
};

// A 20 x 200 meter: bars at x 1..9 and 11..19, y 9..184; over indicator at y 1..6.
constexpr int meterWidth = 20;
constexpr int meterHeight = 200;
} // namespace

//==============================================================================
TEST (MeterProportionTest, SpansMinusSixtyToZeroDecibelsLinearly)
{
    struct Case
    {
        float level, proportion;
    };
    // The cases fit (dB + 60) / 60 held to [0, 1]. 0.1 is -20 dB, giving 40 / 60, and 0.5 is -6.02
    // dB. Zero and negative levels also give 0 instead of a logarithm's undefined result.
    const Case cases[] = {
        { 1.0f, 1.0f },
        { 4.0f, 1.0f },                   // above full scale clamps
        { 0.1f, 40.0f / 60.0f },          // -20 dB
        { 0.5f, (60.0f - 6.0206f) / 60.0f },
        { 0.001f, 0.0f },                 // -60 dB
        { 1.0e-6f, 0.0f },                // below the floor
        { 0.0f, 0.0f },
        { -0.5f, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.level);
        EXPECT_NEAR (meterProportion (c.level), c.proportion, 1.0e-5f);
    }
}

TEST_F (EdgeMeterTest, OverIndicatorLatchesAboveFullScaleUntilClicked)
{
    EdgeMeter meter (&source, "OUT");
    meter.setBounds (0, 0, meterWidth, meterHeight);

    // The over latches only on a peak strictly above 1.0.
    publish (1.0f, 0.5f);
    meter.refresh();
    EXPECT_FALSE (meter.isOverLatched()) << "exactly full scale is not an over";

    publish (1.0001f, 0.5f);
    meter.refresh();
    EXPECT_TRUE (meter.isOverLatched());

    // The meter never clears it itself.
    publish (0.0f, 0.0f);
    // A hundred refreshes of silence leave the latch set even though the peak itself already reads
    // 0.
    for (int tick = 0; tick < 100; ++tick)
        meter.refresh();
    EXPECT_TRUE (meter.isOverLatched());
    EXPECT_EQ (meter.getPeak (0), 0.0f);

    meter.mouseDown (clickOn (meter));
    EXPECT_FALSE (meter.isOverLatched());

    meter.mouseDown (clickOn (meter)); // unlatched: nothing to clear
    EXPECT_FALSE (meter.isOverLatched());

    // One channel over is enough.
    source.peakLevel[1].store (1.5f);
    meter.refresh();
    EXPECT_TRUE (meter.isOverLatched());
}

TEST_F (EdgeMeterTest, RefreshReadsBothChannelsAndTheTooltipNamesTheMeter)
{
    EdgeMeter meter (&source, "IN");
    source.peakLevel[0].store (0.25f);
    source.peakLevel[1].store (0.75f);
    source.rmsLevel[0].store (0.125f);
    source.rmsLevel[1].store (0.5f);
    meter.refresh();

    EXPECT_EQ (meter.getPeak (0), 0.25f);
    EXPECT_EQ (meter.getPeak (1), 0.75f);
    EXPECT_EQ (meter.getRms (0), 0.125f);
    EXPECT_EQ (meter.getRms (1), 0.5f);
    EXPECT_EQ (meter.getTooltip(), "IN level - click to clear the over indicator");

    EdgeMeter orphan (nullptr, "X"); // no source: nothing to read, nothing breaks
    orphan.setBounds (0, 0, meterWidth, meterHeight);
    orphan.refresh();
    // Painting with no source must also complete.
    paint (orphan);
}

TEST_F (EdgeMeterTest, IndicatorIsFilledHotOnlyWhileLatched)
{
    EdgeMeter meter (&source, "OUT");
    meter.setBounds (0, 0, meterWidth, meterHeight);

    // (10, 3) sits in the over indicator between the two bars, and it is nearly transparent while
    // unlatched.
    EXPECT_LT (paint (meter).getPixelAt (10, 3).getAlpha(), 40);

    publish (2.0f, 0.5f);
    meter.refresh();
    EXPECT_LT (distance (paint (meter).getPixelAt (10, 3), theme::hotColour), 6);

    meter.mouseDown (clickOn (meter));
    EXPECT_LT (paint (meter).getPixelAt (10, 3).getAlpha(), 40);
}

TEST_F (EdgeMeterTest, RmsBodyTakesTheZoneColourOfThePeak)
{
    struct Case
    {
        const char* name;
        int themeIndex;
        float peak;
        // The zone colour is a function so it is read after applyTheme has set that case's theme,
        // not when the table is built.
        juce::Colour (*zone)();
    };
    const Case cases[] = {
        { "normal RGB", themeRgb, 0.25f, [] { return theme::accent; } },
        { "normal Mono", themeMono, 0.25f, [] { return theme::okColour; } },
        { "above -6 dB", themeRgb, 0.7f, [] { return theme::warnColour; } },
        { "above -1 dB", themeRgb, 0.95f, [] { return theme::hotColour; } },
        { "above -6 dB Mono", themeMono, 0.7f, [] { return theme::warnColour; } },
        { "silence keeps the normal zone", themeNeon, 0.0f, [] { return theme::accent; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        applyTheme (c.themeIndex);
        EdgeMeter meter (&source, "OUT");
        meter.setBounds (0, 0, meterWidth, meterHeight);
        publish (c.peak, 0.5f); // RMS at -6 dB fills 90 % of the bar
        meter.refresh();

        // The body is the zone colour at alpha 204 of 255 (80 %) over the well colour.
        const auto expected = displayWellColour (0.05f).overlaidWith (c.zone().withAlpha ((juce::uint8) 204));
        const auto image = paint (meter);
        // At 90 % the body runs from about y 26.5 (184 - 0.9 * 175) down to 184, so y 130 is
        // inside it and y 15 is above it.
        EXPECT_LT (distance (image.getPixelAt (5, 130), expected), 8) << "left bar";
        EXPECT_LT (distance (image.getPixelAt (15, 130), expected), 8) << "right bar";
        // Above the RMS body only the well shows.
        EXPECT_LT (distance (image.getPixelAt (5, 15), displayWellColour (0.05f)), 8);
    }
}

TEST_F (EdgeMeterTest, PeakLineAndOverBandMarkTheBar)
{
    juce::Image image (juce::Image::ARGB, 10, 110, true);
    {
        juce::Graphics g (image);
        drawMeterBar (g, { 0.0f, 10.0f, 10.0f, 100.0f }, 0.1f, 0.0f); // peak at -20 dB: 2/3 up
    }
    // Peak line centred at y = 10 + 100 - 66.7 = 43.3.
    EXPECT_LT (distance (image.getPixelAt (5, 43), theme::text.brighter (0.55f)), 30);
    // At y 60, below the peak line and with RMS 0, only the well shows.
    EXPECT_LT (distance (image.getPixelAt (5, 60), displayWellColour (0.05f)), 8);

    image.clear (image.getBounds());
    {
        juce::Graphics g (image);
        drawMeterBar (g, { 0.0f, 10.0f, 10.0f, 100.0f }, 1.5f, 0.0f);
    }
    // A peak above full scale draws the hot band across the top of the bar, and y 11 lies inside
    // it.
    EXPECT_LT (distance (image.getPixelAt (5, 11), theme::hotColour), 8); // the 3 px hot band

    // Bars too small are not drawn at all.
    image.clear (image.getBounds());
    {
        juce::Graphics g (image);
        // A 1.5-wide bar and a 7.5-tall bar are both under the size floor.
        drawMeterBar (g, { 0.0f, 0.0f, 1.5f, 100.0f }, 0.5f, 0.5f);
        drawMeterBar (g, { 3.0f, 0.0f, 6.0f, 7.5f }, 0.5f, 0.5f);
    }
    for (int y = 0; y < 110; ++y)
        for (int x = 0; x < 10; ++x)
            ASSERT_EQ (image.getPixelAt (x, y).getAlpha(), 0);
}

// A release near the floor falls by less than the repaint threshold each tick: the bar
// on the screen must still follow it down, not stay where it was last drawn.
TEST_F (EdgeMeterTest, ASlowFallNearTheFloorStillReachesTheScreen)
{
    EdgeMeter meter (&source, "OUT");
    meter.setBounds (0, 0, meterWidth, meterHeight);
    meter.setVisible (true);
    publish (0.004f, 0.003f); // about -48 and -50 dB
    meter.refresh();
    ScreenImage screen (meter);

    // 0.6 dB per tick, as the meter's own release falls at 44.1 kHz.
    auto peak = 0.004f, rms = 0.003f;
    for (int tick = 0; tick < 60; ++tick)
    {
        // Per tick, 0.932 is about -0.61 dB for the peak and 0.966 about -0.30 dB for the RMS.
        peak *= 0.932f;
        rms *= 0.966f;
        publish (peak, rms);
        meter.refresh();
        screen.present();
    }

    EXPECT_EQ (screen.stalePixels(), 0) << screen.stale().bounds.toString();
    // After the 60 ticks the meter still holds the last published RMS, within 1e-4.
    EXPECT_NEAR (meter.getRms (0), rms, 1.0e-4f);
}
