#include "ui/DrawingHelpers.h"
#include "support/ComponentTestTools.h"
#include "ui/Theme.h"
#include "panels/PressScope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
juce::MouseEvent clickAt (juce::Component& component, float y)
{
    const juce::Point<float> position ((float) component.getWidth() * 0.5f, y);
    return syntheticMouseEvent (component, position, position);
}

juce::Image render (juce::Component& c)
{
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g (image);
    c.paintEntireComponent (g, true);
    return image;
}

// Largest channel difference between two colours, 0..255.
int distance (juce::Colour a, juce::Colour b)
{
    return std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                       std::abs (a.getBlue() - b.getBlue()), std::abs (a.getAlpha() - b.getAlpha()) });
}

// Themes are process-wide: every test leaves RGB current behind it.
class PressScopeTest : public ::testing::Test
{
protected:
    void TearDown() override { applyTheme (themeRgb); }
};

constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();
} // namespace

TEST_F (PressScopeTest, StartsEmptyAndLetsClicksThrough)
{
    PressScope scope;
    bool self = true, children = true;
    scope.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self);
    EXPECT_FALSE (children);
    EXPECT_EQ (scope.getWriteIndex(), 0);
    EXPECT_FLOAT_EQ (scope.getNeedlePosition(), 1.0f);
    for (int i = 0; i < PressScope::historyLength; ++i)
    {
        ASSERT_FLOAT_EQ (scope.getLevelAt (i), -60.0f);
        ASSERT_FLOAT_EQ (scope.getReductionAt (i), 0.0f);
        ASSERT_FALSE (scope.getActivityAt (i));
    }
    EXPECT_EQ (scope.getReadoutText(), "0.0");
    EXPECT_EQ (scope.getReadoutLabel(), "GR");
}

TEST_F (PressScopeTest, HistoryIsARingOf220Columns)
{
    PressScope scope;
    for (int i = 1; i <= 225; ++i)
        scope.pushColumn ((float) -i * 0.1f, (float) i, i % 2 == 0);

    EXPECT_EQ (scope.getWriteIndex(), 225 % 220);
    EXPECT_FLOAT_EQ (scope.getReductionAt (scope.getWriteIndex()), 225.0f);
    EXPECT_FLOAT_EQ (scope.getReductionAt (scope.getWriteIndex() - 1), 224.0f);
    EXPECT_TRUE (scope.getActivityAt (scope.getWriteIndex() - 1));
    // 220 columns back is the same column again.
    EXPECT_FLOAT_EQ (scope.getReductionAt (scope.getWriteIndex() - 219), 6.0f);
}

TEST_F (PressScopeTest, NonFiniteValuesAreStoredAndShownAsTheFloor)
{
    PressScope scope;
    scope.setSize (240, 60);
    for (int i = 0; i < 30; ++i)
        scope.pushColumn (i % 2 == 0 ? notANumber : inf, i % 2 == 0 ? inf : notANumber, false);

    EXPECT_FLOAT_EQ (scope.getLevelAt (scope.getWriteIndex()), -60.0f);
    EXPECT_FLOAT_EQ (scope.getReductionAt (scope.getWriteIndex()), 0.0f);

    scope.setReadout (notANumber, false);
    EXPECT_EQ (scope.getReadoutText(), "0.0");
    scope.setReadout (-inf, true);
    EXPECT_EQ (scope.getReadoutText(), "0.0");
    EXPECT_EQ (scope.getReadoutLabel(), "MOV");

    // Floor columns draw no trace: the middle of the newest column is the bare well.
    const auto image = render (scope);
    const auto well = image.getPixelAt (10, 45);
    EXPECT_LE (distance (image.getPixelAt (200, 45), well), 2);
    EXPECT_LE (distance (image.getPixelAt (200, 10), well), 2);
}

TEST_F (PressScopeTest, ReadoutTextCarriesSignAndOneDecimal)
{
    struct Case
    {
        float value;
        bool multiband;
        const char* text;
        const char* label;
    };
    const Case cases[] { { -3.0f, false, "-3.0", "GR" },  { 1.5f, true, "+1.5", "MOV" },
                         { -0.0f, false, "0.0", "GR" },   { -0.04f, false, "0.0", "GR" },
                         { -12.34f, true, "-12.3", "MOV" } };

    PressScope scope;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        scope.setReadout (c.value, c.multiband);
        EXPECT_EQ (scope.getReadoutText(), c.text);
        EXPECT_EQ (scope.getReadoutLabel(), c.label);
    }
}

TEST_F (PressScopeTest, WideScopeShows220ColumnsRightAligned)
{
    PressScope scope;
    scope.setSize (300, 60); // readout strip 34 px, history area 266 px
    scope.setTraceColour (juce::Colours::red);
    for (int i = 0; i < PressScope::historyLength; ++i)
        scope.pushColumn (0.0f, 0.0f, false); // full-scale level fills the height

    const auto image = render (scope);
    const auto newest = 266;
    const auto oldest = 266 - 219;
    const auto well = image.getPixelAt (10, 30).getRed();

    EXPECT_GT (image.getPixelAt (newest - 2, 20).getRed(), well + 50);
    EXPECT_GT (image.getPixelAt (oldest + 2, 20).getRed(), well + 50);
    EXPECT_LT (image.getPixelAt (oldest - 10, 20).getRed(), well + 5); // left of the history: bare well
}

TEST_F (PressScopeTest, ReductionHangsFromTheTopAndVanishesWithNone)
{
    PressScope scope;
    scope.setSize (240, 96);
    for (int i = 0; i < PressScope::historyLength; ++i)
        scope.pushColumn (-60.0f, 12.0f, false); // 12 dB reaches half way down

    auto image = render (scope);
    const auto well = image.getPixelAt (10, 80);
    EXPECT_GT (distance (image.getPixelAt (150, 20), well), 8);
    EXPECT_LE (distance (image.getPixelAt (150, 70), well), 2);

    // A module switched off: the level collapses to the centre line and no reduction is drawn.
    for (int i = 0; i < PressScope::historyLength; ++i)
        scope.pushColumn (-60.0f, 0.0f, false);
    image = render (scope);
    EXPECT_LE (distance (image.getPixelAt (150, 20), well), 2);
    EXPECT_LE (distance (image.getPixelAt (150, 70), well), 2);
}

TEST_F (PressScopeTest, ActivityTicksMarkTheTopOfTheirColumn)
{
    PressScope scope;
    scope.setSize (240, 60);
    for (int i = 0; i < PressScope::historyLength; ++i)
        scope.pushColumn (-60.0f, 0.0f, i == PressScope::historyLength - 11); // 10 columns before the newest

    const auto image = render (scope);
    const auto a = 240 - 34;
    const auto tickX = a - 10;
    EXPECT_GT (image.getPixelAt (tickX, 2).getRed(), 150);
    EXPECT_LT (image.getPixelAt (tickX + 4, 2).getRed(), 100);
    EXPECT_LT (image.getPixelAt (tickX, 8).getRed(), 100);
}

TEST_F (PressScopeTest, TinyScopesPaintWithoutTraces)
{
    // Every column at 0 dB with 24 dB of reduction and a peak tick: all three traces
    // fill the history area wherever they are drawn.
    const auto fillHistory = [] (PressScope& scope)
    {
        for (int i = 0; i < PressScope::historyLength; ++i)
            scope.pushColumn (0.0f, 24.0f, true);
    };
    const auto drawnPixels = [] (const juce::Image& image)
    {
        int count = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                count += image.getPixelAt (x, y).getAlpha() > 0 ? 1 : 0;
        return count;
    };

    // The history is w - min(0.28 w, 34) px wide: traces need 2 px of it, w >= 3.
    struct Case
    {
        int w, h;
        bool traces;
    };
    for (const auto& c : { Case { 1, 1, false }, Case { 2, 40, false }, Case { 3, 40, true }, Case { 120, 40, true } })
    {
        SCOPED_TRACE (juce::String (c.w) + "x" + juce::String (c.h));
        PressScope full, empty;
        full.setSize (c.w, c.h);
        empty.setSize (c.w, c.h);
        fillHistory (full);

        // Without traces the history changes nothing: well, frame and text only.
        const auto shown = render (full);
        EXPECT_GT (drawnPixels (shown), 0);
        const auto bare = render (empty);
        int differing = 0;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                differing += shown.getPixelAt (x, y) != bare.getPixelAt (x, y) ? 1 : 0;
        EXPECT_EQ (differing > 0, c.traces);

        // The Vintage meter needs 24 x 18 px; smaller, the scope draws nothing at all.
        applyTheme (themeVintage);
        EXPECT_EQ (drawnPixels (render (full)) > 0, c.w >= 24 && c.h >= 18);
        applyTheme (themeRgb);
    }

    // A scope with no width or no height draws nothing, even where the context would let it.
    for (auto [w, h] : { std::pair { 0, 20 }, std::pair { 40, 0 } })
    {
        SCOPED_TRACE (juce::String (w) + "x" + juce::String (h));
        PressScope scope;
        scope.setSize (w, h);
        fillHistory (scope);
        juce::Image image (juce::Image::ARGB, 40, 20, true);
        {
            juce::Graphics g (image);
            scope.paint (g);
        }
        EXPECT_EQ (drawnPixels (image), 0);
    }
}

TEST_F (PressScopeTest, NeedleSwingsToTheLeftEndWithClampedOvershoot)
{
    PressScope scope;
    scope.setReadout (-20.0f, false);

    auto lowest = 1.0f;
    for (int i = 0; i < 200; ++i)
    {
        scope.advanceNeedle (0.016f);
        lowest = std::min (lowest, scope.getNeedlePosition());
    }

    EXPECT_LT (lowest, 0.0f);      // some overshoot past the left end
    EXPECT_GE (lowest, -0.05f);    // never beyond the stop
    EXPECT_NEAR (scope.getNeedlePosition(), 0.0f, 0.01f);

    // More than 20 dB rests at the left end too, and a long gap moves no further than 50 ms.
    PressScope a, b;
    a.setReadout (-40.0f, false);
    b.setReadout (-40.0f, false);
    a.advanceNeedle (0.05f);
    b.advanceNeedle (3.0f);
    EXPECT_FLOAT_EQ (a.getNeedlePosition(), b.getNeedlePosition());
    EXPECT_LT (a.getNeedlePosition(), 1.0f);

    PressScope still;
    still.advanceNeedle (0.016f); // no reduction: the needle rests at the right end
    EXPECT_FLOAT_EQ (still.getNeedlePosition(), 1.0f);
}

TEST_F (PressScopeTest, VintageDrawsTheMeterAndKeepsTheNeedleAcrossThemes)
{
    PressScope scope;
    scope.setSize (200, 64);
    scope.setReadout (-10.0f, false);

    applyTheme (themeVintage);
    auto image = render (scope);
    // The paper face: a warm light colour right of centre, clear of the scale and the glass.
    const auto paper = image.getPixelAt (150, 35);
    EXPECT_GT (paper.getRed(), 180);
    EXPECT_GT (paper.getRed(), paper.getBlue());
    const auto moved = scope.getNeedlePosition();
    EXPECT_LT (moved, 1.0f); // the first Vintage paint steps 16 ms

    applyTheme (themeRgb);
    render (scope);
    EXPECT_FLOAT_EQ (scope.getNeedlePosition(), moved);
}

TEST_F (PressScopeTest, ColourChangesRepaintOnlyWhenTheyDiffer)
{
    PressScope scope;
    const auto before = scope.getRepaintRequests();
    EXPECT_FALSE (scope.setTraceColour (juce::Colours::white));
    EXPECT_EQ (scope.getRepaintRequests(), before);
    EXPECT_TRUE (scope.setTraceColour (juce::Colours::orange));
    EXPECT_EQ (scope.getRepaintRequests(), before + 1);
    EXPECT_EQ (scope.getTraceColour(), juce::Colours::orange);

    PressBandStrip strip;
    EXPECT_FALSE (strip.setSelectionColour (juce::Colours::white));
    EXPECT_TRUE (strip.setSelectionColour (juce::Colours::orange));
}

TEST_F (PressScopeTest, BandStripClickSelectsABandOnce)
{
    PressBandStrip strip;
    strip.setSize (120, 36);
    std::vector<int> notified;
    strip.onBandSelected = [&] (int band) { notified.push_back (band); };

    EXPECT_EQ (strip.getSelectedBand(), 1);

    strip.mouseDown (clickAt (strip, 30.0f)); // bottom third
    EXPECT_EQ (strip.getSelectedBand(), 2);
    ASSERT_EQ (notified.size(), 1u);
    EXPECT_EQ (notified[0], 2);

    strip.mouseDown (clickAt (strip, 35.0f)); // the selected row again
    EXPECT_EQ (notified.size(), 1u);

    strip.mouseDown (clickAt (strip, 0.0f));
    strip.mouseDown (clickAt (strip, 12.0f));
    EXPECT_EQ (notified, (std::vector<int> { 2, 0, 1 }));

    // Rows by integer division of y x 3 by the height, clamped (a drag can report y outside).
    EXPECT_EQ (strip.bandAt (11), 0);
    EXPECT_EQ (strip.bandAt (12), 1);
    EXPECT_EQ (strip.bandAt (24), 2);
    EXPECT_EQ (strip.bandAt (-5), 0);
    EXPECT_EQ (strip.bandAt (90), 2);

    strip.setSize (120, 0);
    EXPECT_EQ (strip.bandAt (0), 0);
}

TEST_F (PressScopeTest, BandBarsGrowFromTheCentreByTheirSign)
{
    PressBandStrip strip;
    strip.setSize (122, 36); // label column 22, bar 100 wide centred at x = 72
    strip.setBandValues (9.0f, -18.0f, notANumber);
    EXPECT_FLOAT_EQ (strip.getBandValue (2), 0.0f);

    const auto image = render (strip);
    const auto ok = theme::okColour;
    const auto warn = theme::warnColour;

    // Low: +9 dB reaches a quarter of the bar to the right of the centre.
    EXPECT_LT (distance (image.getPixelAt (85, 6), ok), 40);
    EXPECT_GT (distance (image.getPixelAt (60, 6), ok), 40);
    EXPECT_GT (distance (image.getPixelAt (100, 6), ok), 40);
    // Mid: -18 dB fills the left half.
    EXPECT_LT (distance (image.getPixelAt (30, 18), warn), 40);
    EXPECT_GT (distance (image.getPixelAt (100, 18), warn), 40);
}

// The selected band's box frames its bar on all four sides, the right one included:
// it stands in the strip's last column, not one past it.
TEST_F (PressScopeTest, BandStripSelectionBoxIsClosedOnEverySide)
{
    PressBandStrip strip;
    strip.setSize (122, 36); // rows of 12 px, drawn 1 px in: the middle row spans y 13 .. 23
    strip.setSelectionColour (juce::Colours::lime);
    const auto image = render (strip);

    struct Edge
    {
        const char* name;
        juce::Rectangle<int> area;
        int atLeast;
    };
    const Edge edges[] { { "left", { 21, 13, 1, 10 }, 9 },   { "right", { 121, 13, 1, 10 }, 9 },
                         { "top", { 22, 13, 99, 1 }, 90 },   { "bottom", { 22, 22, 99, 1 }, 90 } };
    for (const auto& edge : edges)
    {
        SCOPED_TRACE (edge.name);
        EXPECT_GE (pixelsNear (image, edge.area, juce::Colours::lime, 60), edge.atLeast);
    }

    // The other rows have no box.
    EXPECT_EQ (pixelsNear (image, { 21, 0, 101, 12 }, juce::Colours::lime, 60), 0);
}
