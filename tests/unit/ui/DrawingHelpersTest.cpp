/*
 * Unit tests for the drawing helpers, which read the global theme. They cover grain texture
 * rendering and its cache, the knob body cache and its theme flush, size guards on every
 * primitive, the knob angle mapping, tracked and letter-spaced text, and the themed well, tile,
 * lamp and power icon. The fixture resets to the RGB theme around each test because several tests
 * switch themes partway through. The cache tests read juce::Image reference counts: 2 means the
 * cache still shares the pixels with the test, and 1 means the cache has dropped them.
 */
#include "ui/DrawingHelpers.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
class DrawingHelpersTest : public ::testing::Test
{
protected:
    // Resetting in both SetUp and TearDown means a test that fails before restoring the theme
    // cannot leak its theme into the next test.
    void SetUp() override { applyTheme (themeRgb); }
    void TearDown() override { applyTheme (themeRgb); }
};

// The final true clears the pixels to transparent, so any alpha found later was put there by the
// drawing under test.
juce::Image blank (int w, int h) { return juce::Image (juce::Image::ARGB, w, h, true); }

// Counts pixels with any alpha at all, which separates "drew nothing" from "drew something"
// regardless of colour.
int countOpaquePixels (const juce::Image& image)
{
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() > 0)
                ++count;
    return count;
}

// Rightmost column holding any drawn pixel, -1 for an empty image.
int rightmostInk (const juce::Image& image)
{
    // Columns are scanned from the right, so the first inked pixel found is already the answer and
    // the scan can stop.
    for (int x = image.getWidth() - 1; x >= 0; --x)
        for (int y = 0; y < image.getHeight(); ++y)
            if (image.getPixelAt (x, y).getAlpha() > 0)
                return x;
    return -1;
}

// Sum of absolute red, green and blue differences, ignoring alpha, in the range 0 to 765. A
// tolerance written as 3 * n allows about n per channel.
int channelDistance (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen())
           + std::abs (a.getBlue() - b.getBlue());
}

bool sameImageData (const juce::Image& a, const juce::Image& b)
{
    // Two renders with identical pixels in separate buffers compare unequal, which is how the
    // cache tests tell a hit from a fresh render.
    return a == b;  // juce::Image compares its shared pixel data
}
} // namespace

//==============================================================================
TEST_F (DrawingHelpersTest, GrainStrokeCountIsClampedToItsRange)
{
    struct Case
    {
        int w, h, strokes;
    };
    // The expected counts fit area / 22 held within 400 to 26000. For 220 x 100, 22000 / 22 =
    // 1000. For 1000 x 1000, 45454 is cut to 26000. For 10 x 10, 4 is raised to 400.
    const Case cases[] = {
        { 10, 10, 400 },        // tiny textures still get the floor
        { 0, 0, 400 },
        { 220, 100, 1000 },     // 22000 / 22
        { 1000, 1000, 26000 },  // not 45454
        { 3200, 2000, 26000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.w) + "x" + juce::String (c.h));
        EXPECT_EQ (grainStrokeCount (c.w, c.h), c.strokes);
    }
}

TEST_F (DrawingHelpersTest, GrainTextureIsTheTintWithRepeatableStrokes)
{
    const auto tint = juce::Colour (0xff383c40);
    // Two independent renders with the same inputs must agree pixel for pixel, so stroke placement
    // is repeatable and not freshly random per call.
    const auto a = renderGrainTexture (120, 80, tint);
    const auto b = renderGrainTexture (120, 80, tint);

    ASSERT_EQ (a.getWidth(), 120);
    ASSERT_EQ (a.getHeight(), 80);

    // changed counts pixels that differ from the tint at all, and maxDistance keeps the largest
    // channel distance seen.
    int changed = 0, maxDistance = 0;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 120; ++x)
        {
            ASSERT_EQ (a.getPixelAt (x, y).getARGB(), b.getPixelAt (x, y).getARGB());
            const auto d = channelDistance (a.getPixelAt (x, y), tint);
            changed += d > 0 ? 1 : 0;
            maxDistance = std::max (maxDistance, d);
        }

    // Faint strokes: many pixels touched, none far from the tint (alpha <= 0.033).
    EXPECT_GT (changed, 120 * 80 / 4);
    // At most 12 per channel across the three channels, so every stroke stays faint.
    EXPECT_LE (maxDistance, 3 * 12);

    // Degenerate sizes still give a valid 1 x 1 image.
    const auto tiny = renderGrainTexture (0, -5, tint);
    EXPECT_EQ (tiny.getWidth(), 1);
    EXPECT_EQ (tiny.getHeight(), 1);
}

TEST_F (DrawingHelpersTest, GrainCacheKeepsTheLast25AndEvictsOldestFirst)
{
    const auto tint = juce::Colour (0xff123456);
    std::vector<juce::Image> first;

    // Widths 30 to 55 at the same height and tint give 26 distinct keys, one more than the cache
    // keeps.
    for (int i = 0; i < 26; ++i)
        first.push_back (getGrainTexture (30 + i, 7, tint));

    // Entry 0 was evicted (only this test holds it); entries 1..25 still cached.
    EXPECT_EQ (first[0].getReferenceCount(), 1);
    // Count 2 is the test's copy plus the cache's copy.
    for (int i = 1; i < 26; ++i)
        EXPECT_EQ (first[(size_t) i].getReferenceCount(), 2) << "size " << i;

    EXPECT_TRUE (sameImageData (getGrainTexture (31, 7, tint), first[1]));
    EXPECT_TRUE (sameImageData (getGrainTexture (55, 7, tint), first[25]));

    // Asking for the first again renders it again and evicts the next oldest.
    const auto again = getGrainTexture (30, 7, tint);
    // Width 30 was evicted, so this is a new render with its own buffer, even if its pixels match.
    EXPECT_FALSE (sameImageData (again, first[0]));
    EXPECT_EQ (first[1].getReferenceCount(), 1);

    // A different tint is a different entry.
    EXPECT_FALSE (sameImageData (getGrainTexture (30, 7, juce::Colour (0xff654321)), again));
}

TEST_F (DrawingHelpersTest, ThemeChangeFlushesEveryKnobBody)
{
    const auto colour = juce::Colour (0xff9e2f27);
    const auto start = -2.4f, end = 2.4f;

    // Two radii give two cache entries with the same flag, colour and scale.
    const auto small = getKnobBodyImage (10.0f, 1.0f, false, start, end, colour);
    const auto large = getKnobBodyImage (20.0f, 1.0f, false, start, end, colour);

    // Hits hand out the cached pixels; the angles are not part of the key.
    EXPECT_TRUE (sameImageData (getKnobBodyImage (10.2f, 1.0f, false, 0.0f, 1.0f, colour), small));
    EXPECT_EQ (large.getReferenceCount(), 2);

    // Re-applying the theme already in use still counts as a theme change for the knob cache.
    applyTheme (theme::currentTheme);
    const auto smallAfter = getKnobBodyImage (10.0f, 1.0f, false, start, end, colour);

    EXPECT_FALSE (sameImageData (smallAfter, small));
    EXPECT_EQ (large.getReferenceCount(), 1) << "the first miss after a theme change empties the whole cache";
    EXPECT_EQ (small.getReferenceCount(), 1);
}

TEST_F (DrawingHelpersTest, KnobBodyCacheEmptiesWhenFull)
{
    std::vector<juce::Image> bodies;
    // Switching theme here makes the first miss below empty whatever earlier tests cached, so the
    // cache holds exactly the bodies made in this test.
    applyTheme (themeVintage);

    // Each colour differs by one in its low byte, giving 49 distinct keys, all of which must stay
    // cached.
    for (int i = 0; i < 49; ++i)
        bodies.push_back (getKnobBodyImage (8.0f, 1.0f, false, -2.0f, 2.0f, juce::Colour (0xff000000u + (juce::uint32) i)));

    for (auto& body : bodies)
        EXPECT_EQ (body.getReferenceCount(), 2);

    // The 50th distinct key empties the whole cache instead of evicting one entry: every earlier
    // body drops to count 1 while the new one is held.
    const auto fiftieth = getKnobBodyImage (8.0f, 1.0f, true, -2.0f, 2.0f, juce::Colours::grey);
    for (auto& body : bodies)
        EXPECT_EQ (body.getReferenceCount(), 1);
    EXPECT_EQ (fiftieth.getReferenceCount(), 2);
}

TEST_F (DrawingHelpersTest, KnobBodyIsRenderedAtTheDeviceScale)
{
    const auto at1 = getKnobBodyImage (12.0f, 1.0f, true, -2.0f, 2.0f, juce::Colours::grey);
    const auto at2 = getKnobBodyImage (12.0f, 2.0f, true, -2.0f, 2.0f, juce::Colours::grey);

    // Width is 2 * radius + 6 at scale 1, so 30 for radius 12, and doubles at scale 2.
    EXPECT_EQ (at1.getWidth(), 2 * 12 + 6);
    EXPECT_EQ (at2.getWidth(), 2 * (2 * 12 + 6));
    EXPECT_FALSE (sameImageData (at1, at2));

    // The body is centred in its margin: the centre is opaque, the corners empty.
    EXPECT_EQ (at1.getPixelAt (15, 15).getAlpha(), 255);
    EXPECT_EQ (at1.getPixelAt (0, 0).getAlpha(), 0);
}

TEST_F (DrawingHelpersTest, DrawKnobBodyLandsTheBodyAroundTheCentre)
{
    auto image = blank (60, 60);
    {
        juce::Graphics g (image);
        KnobGeometry k;
        k.centreX = 30.0f;
        k.centreY = 30.0f;
        k.radius = 20.0f;
        k.startAngle = -2.4f;
        k.endAngle = 2.4f;
        k.fillColour = juce::Colour (0xff2f6f3c);
        // A radius of 20 around (30, 30) reaches about x 10 to 50, so (2, 2) and (57, 57) must
        // stay empty.
        drawKnobBody (g, k, false);
    }

    EXPECT_EQ (image.getPixelAt (30, 30).getAlpha(), 255);
    EXPECT_EQ (image.getPixelAt (2, 2).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (57, 57).getAlpha(), 0);
}

//==============================================================================
TEST_F (DrawingHelpersTest, DegenerateSizesDrawNothing)
{
    auto image = blank (40, 40);
    {
        juce::Graphics g (image);
        // Each call here sits just under a size floor: plates 1.5 or 1.9 wide or tall, a 1.4
        // screw, empty text, and a 0.5-wide text area. All of them must leave the image untouched.
        drawPlate (g, { 5.0f, 5.0f, 1.5f, 30.0f }, juce::Colours::grey, 4.0f);
        drawPlate (g, { 5.0f, 5.0f, 30.0f, 1.9f }, juce::Colours::grey, 4.0f);
        drawScrew (g, { 20.0f, 20.0f }, 1.4f, 0.3f);
        drawTrackedText (g, {}, { 0.0f, 0.0f, 40.0f, 20.0f }, juce::Justification::centred, juce::Font (12.0f),
                         juce::Colours::white, 2.0f);
        drawTrackedText (g, "ABC", { 0.0f, 0.0f, 0.5f, 20.0f }, juce::Justification::centred, juce::Font (12.0f),
                         juce::Colours::white, 2.0f);

        // Tile drawing differs per theme, so each theme's guard against zero width or height is
        // exercised.
        for (int t = 0; t < numThemes; ++t)
        {
            applyTheme (t);
            drawTileBackground (g, { 10.0f, 10.0f, 0.0f, 0.0f }, "SPACE");
            drawTileBackground (g, { 10.0f, 10.0f, 20.0f, 0.0f }, "SPACE");
        }
    }

    EXPECT_EQ (countOpaquePixels (image), 0);

    // Tiny but non-empty things still draw, and do not trip over their sizes.
    {
        juce::Graphics g (image);
        for (int t = 0; t < numThemes; ++t)
        {
            applyTheme (t);
            drawTileBackground (g, { 1.0f, 1.0f, 3.0f, 3.0f }, "X");
            drawIndicatorLamp (g, { 20.0f, 20.0f }, 0.0f, true, theme::glow, theme::glowBright);
            drawPowerIcon (g, { 30.0f, 30.0f }, 0.0f, theme::text);
            // t % 2 alternates the boolean flag, so both variants are drawn across the themes.
            renderKnobBody (g, 30.0f, 10.0f, 0.5f, -2.0f, 2.0f, t % 2 == 1, theme::accent);
        }
        // Radius 1.5 draws where 1.4 did not, which puts the screw's floor between the two.
        drawScrew (g, { 20.0f, 20.0f }, 1.5f, 0.3f);
        // A 2 x 2 plate draws, while 1.5 and 1.9 did not.
        drawPlate (g, { 30.0f, 30.0f, 2.0f, 2.0f }, juce::Colours::grey, 4.0f);
    }
    EXPECT_GT (countOpaquePixels (image), 0);
}

TEST_F (DrawingHelpersTest, KnobAngleMapPutsNeutralMidSweep)
{
    const auto a0 = -2.4f, a1 = 2.4f, mid = 0.0f;

    struct Case
    {
        const char* name;
        float value, neutral, angle;
    };
    // Below neutral, [0, neutral] maps linearly onto [a0, mid], and above it, [neutral, 1] maps
    // onto [mid, a1]. For neutral 0.2, value 0.1 is half of the lower side, and 0.6 is (0.6 - 0.2)
    // / 0.8 = half of the upper side. A neutral within 0.0005 of either end falls back to one
    // linear sweep.
    const Case cases[] = {
        { "neutral at half is mid", 0.5f, 0.5f, mid },
        { "neutral elsewhere is mid", 0.2f, 0.2f, mid },
        { "below neutral stretches the lower side", 0.1f, 0.2f, a0 + 0.5f * (mid - a0) },
        { "above neutral stretches the upper side", 0.6f, 0.2f, mid + 0.5f * (a1 - mid) },
        { "ends stay the ends", 1.0f, 0.2f, a1 },
        { "tiny neutral is plain linear", 0.25f, 0.0005f, a0 + 0.25f * (a1 - a0) },
        { "neutral near one is plain linear", 0.25f, 0.9995f, a0 + 0.25f * (a1 - a0) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_NEAR (knobAngleForValue (c.value, c.neutral, a0, a1), c.angle, 1.0e-5f);
    }
}

//==============================================================================
TEST_F (DrawingHelpersTest, TrackedTextSpreadsUpToItsLimitWithinTheArea)
{
    const auto font = juce::Font (14.0f);
    const juce::String text ("ABCDE");
    // The font's own width with no tracking, used to size the areas below.
    const auto natural = font.getStringWidthFloat (text);

    // Draws the text left-justified from x 10 and returns the rightmost inked column, so extra
    // tracking shows up as that column moving right.
    auto draw = [&] (float areaWidth, float maxSpacing)
    {
        auto image = blank (400, 30);
        juce::Graphics g (image);
        drawTrackedText (g, text, { 10.0f, 0.0f, areaWidth, 30.0f }, juce::Justification::centredLeft, font,
                         juce::Colour (0xff2c3036), maxSpacing);
        return rightmostInk (image);
    };

    // A negative limit and a zero limit must both draw exactly like untracked text.
    const auto plain = draw (300.0f, -1.0f);
    const auto noLimitReached = draw (300.0f, 0.0f);
    const auto spread = draw (300.0f, 5.0f);
    // With 2 px of slack per gap, below the 5 px limit, the spacing is held to the slack, so the
    // shift is 8.
    const auto boxed = draw (natural + 8.0f, 5.0f);  // 2 px of slack per gap
    const auto tooNarrow = draw (natural * 0.5f, 5.0f);

    EXPECT_EQ (noLimitReached, plain);
    // Five letters have four gaps, and each gets the full 5 px, so the ink ends about 20 px
    // further right.
    EXPECT_NEAR (spread - plain, 4 * 5, 1);
    EXPECT_NEAR (boxed - plain, 8, 1);

    // Text wider than its area gets no spacing and is not cut.
    EXPECT_EQ (tooNarrow, plain);
    // The ink reaches past the area's right edge at 10 + natural / 2, so overflowing text is not
    // clipped to its area.
    EXPECT_GT ((float) tooNarrow, 10.0f + natural * 0.5f);
}

TEST_F (DrawingHelpersTest, LightTrackedTextGetsAShadowDarkTextDoesNot)
{
    auto inkFor = [] (juce::Colour colour)
    {
        auto image = blank (120, 30);
        juce::Graphics g (image);
        drawTrackedText (g, "HEAT", { 0.0f, 0.0f, 120.0f, 30.0f }, juce::Justification::centred, boldFont (14.0f),
                         colour, 1.0f);
        return image;
    };

    const auto light = inkFor (juce::Colour (0xffeef1f3));
    const auto dark = inkFor (juce::Colour (0xff2c3036));

    // The light text gains its shadow's pixels, so it covers more of the image than the same word
    // in dark ink.
    EXPECT_GT (countOpaquePixels (light), countOpaquePixels (dark));

    // Only a shadow can put dark ink into an image of light text.
    auto darkInk = [] (const juce::Image& image)
    {
        int count = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getAlpha() > 20 && image.getPixelAt (x, y).getBrightness() < 0.3f)
                    ++count;
        return count;
    };
    EXPECT_GT (darkInk (light), 0);
}

TEST_F (DrawingHelpersTest, VintageTextIsLetterSpaced)
{
    const auto font = boldFont (11.0f);
    const juce::String text ("PRESS");

    applyTheme (themeRgb);
    // The RGB theme adds no letter spacing.
    const auto plain = themedTextWidth (font, text);
    EXPECT_FLOAT_EQ (plain, font.getStringWidthFloat (text));

    applyTheme (themeVintage);
    // Vintage adds 0.13 * font height per gap: 4 gaps * 0.13 * 11 = 5.72.
    EXPECT_NEAR (themedTextWidth (font, text) - plain, 4.0f * 0.13f * 11.0f, 1.0e-4f);
    // At height 2 the single gap is 0.55, more than 0.13 * 2 = 0.26, so small fonts get a larger
    // gap than the ratio alone gives.
    EXPECT_NEAR (themedTextWidth (juce::Font (2.0f), "AB") - juce::Font (2.0f).getStringWidthFloat ("AB"), 0.55f,
                 1.0e-4f);
    // Empty text has no gaps, so no spacing is added and the width is 0.
    EXPECT_FLOAT_EQ (themedTextWidth (font, {}), 0.0f);

    EXPECT_EQ (boldFont (11.0f).getHeight(), 11.0f);
    EXPECT_TRUE (boldFont (11.0f).isBold());
}

TEST_F (DrawingHelpersTest, DisplayWellUsesAFixedDarkInVintage)
{
    applyTheme (themeNeon);
    // Outside Vintage the well is the theme background brightened by the amount passed.
    EXPECT_EQ (displayWellColour (0.04f), theme::background.brighter (0.04f));

    applyTheme (themeVintage);
    // Vintage starts from a fixed dark base and brightens it by 0.03 for the 0.05 passed, so its
    // well is darker than its background.
    EXPECT_EQ (displayWellColour (0.05f), juce::Colour (0xff17191c).brighter (0.03f));
    EXPECT_LT (displayWellColour (0.05f).getBrightness(), theme::background.getBrightness());
}

TEST_F (DrawingHelpersTest, TileBackgroundFollowsTheTheme)
{
    for (int t = 0; t < numThemes; ++t)
    {
        SCOPED_TRACE (themeName (t));
        applyTheme (t);

        auto image = blank (200, 160);
        {
            juce::Graphics g (image);
            drawTileBackground (g, { 0.0f, 0.0f, 200.0f, 160.0f }, "Saturation");
        }

        const auto centre = image.getPixelAt (100, 100);
        EXPECT_EQ (centre.getAlpha(), 255);
        EXPECT_LE (channelDistance (centre, theme::background), 3 * 16);

        if (t == themeVintage)
        {
            // A screw sits in the top-left corner: a bright head on the plate.
            const auto s = juce::jlimit (2.6f, 4.2f, 0.016f * 200.0f);
            const auto screw = image.getPixelAt ((int) (2.6f * s), (int) (2.6f * s - 0.6f * s));
            EXPECT_GT (screw.getBrightness(), theme::background.getBrightness());
        }
        else
        {
            // The outline runs along the left edge at mid-height.
            EXPECT_LE (channelDistance (image.getPixelAt (0, 80), theme::outline), 3 * 12);
        }
    }
}

TEST_F (DrawingHelpersTest, LampCoreShowsLitAndUnlit)
{
    for (bool lit : { false, true })
    {
        SCOPED_TRACE (lit ? "lit" : "unlit");
        auto image = blank (40, 40);
        {
            juce::Graphics g (image);
            drawIndicatorLamp (g, { 20.0f, 20.0f }, 10.0f, lit, juce::Colours::red, juce::Colours::yellow);
        }

        const auto core = image.getPixelAt (20, 20);
        // The core is exactly the bright colour when lit and the theme's track colour when unlit.
        EXPECT_EQ (core, lit ? juce::Colours::yellow : theme::track);

        // The socket ring, outside the core.
        const auto socket = image.getPixelAt (20, 27);
        EXPECT_EQ (socket.getAlpha(), 255);
        if (lit)
        {
            // The red glow over the ring keeps red above green.
            EXPECT_GT (socket.getRed(), socket.getGreen());  // the glow halo
        }
        else
        {
            EXPECT_EQ (socket, theme::background.darker (0.3f));
        }
    }
}

TEST_F (DrawingHelpersTest, PowerIconIsOpenAtTheTop)
{
    auto image = blank (40, 40);
    {
        juce::Graphics g (image);
        drawPowerIcon (g, { 20.0f, 20.0f }, 10.0f, juce::Colours::white);
    }

    // With radius 10 at (20, 20), the bar rises to y 10 at the centre, and the arc reaches y 31
    // below and x 10 on the left.
    EXPECT_GT (image.getPixelAt (20, 10).getAlpha(), 200);   // the bar
    EXPECT_GT (image.getPixelAt (20, 31).getAlpha(), 200);   // bottom of the arc
    EXPECT_GT (image.getPixelAt (10, 21).getAlpha(), 200);   // left of the arc
    EXPECT_EQ (image.getPixelAt (20, 25).getAlpha(), 0);     // inside the ring
    // Just right of the bar near the top is the arc's opening, which must stay empty.
    EXPECT_EQ (image.getPixelAt (25, 11).getAlpha(), 0);     // the gap at the top
}
