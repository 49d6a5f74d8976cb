/*
 * Checks the reverb display through its update, paint and static geometry calls. Each test drives
 * a ReverbVisual with repeated update calls, one per tick. It reads the fade, the repaint count
 * and the settings back through getters. It renders the visual into an image and classifies pixels
 * by colour: red accent ink, grey textDim ink, or background. The response maths (responseFor,
 * tailHeightAt, responseArea, spaceArea) is called statically, so expected pixel positions come
 * from the same formulas the visual paints with.
 */
#include "ui/DrawingHelpers.h"
#include "ui/Theme.h"
#include "modules/ReverbCharacter.h"
#include "panels/ReverbVisual.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace
{
// The same width and height size the visual and its render image, so image coordinates match
// component coordinates.
constexpr int visualWidth = 200;
constexpr int visualHeight = 92;

// Pure red, so anything drawn in the accent stands apart from the grey well and
// the grey textDim figure.
const juce::Colour testAccent { 0xffff0000 };

// Only the type changes; every other field keeps its default-constructed value, which the repaint
// and diagram cases start from.
ReverbSettings settingsOfType (int type)
{
    ReverbSettings s;
    s.type = type;
    return s;
}

// Drives the visual to a type and lets the cross-fade finish.
void settleOn (ReverbVisual& visual, const ReverbSettings& s, bool on = true)
{
    // Twelve ticks is more than the nine a cross-fade needs, so this ends with fade at 1 from any
    // start, including a fade that a type change has just restarted.
    for (int tick = 0; tick < 12; ++tick)
        visual.update (s, on);
}

juce::Image render (ReverbVisual& visual)
{
    // The image is cleared to transparent, so every non-empty pixel was painted by the visual.
    juce::Image image (juce::Image::ARGB, visualWidth, visualHeight, true);
    juce::Graphics g (image);
    visual.paintEntireComponent (g, true);
    return image;
}

bool isAccentInk (juce::Colour c)
{
    // Red must beat both green and blue by more than 24. The grey well and the grey figure, whose
    // channels are nearly equal, therefore never count.
    return c.getRed() > c.getGreen() + 24 && c.getRed() > c.getBlue() + 24;
}

// A grey clearly lighter than the well: textDim ink.
bool isGreyInk (juce::Colour c, juce::Colour well)
{
    // Spread is the gap between the largest and smallest channel. A near-neutral pixel (spread
    // under 24) counts only if it is also more than 0.08 brighter than the well, so the well
    // itself is excluded.
    const auto spread = std::max ({ c.getRed(), c.getGreen(), c.getBlue() })
                        - std::min ({ c.getRed(), c.getGreen(), c.getBlue() });
    return spread < 24 && c.getBrightness() > well.getBrightness() + 0.08f;
}

// Counts the pixels in area that pass test. The area is taken as lying inside the image.
int countPixels (const juce::Image& image, juce::Rectangle<int> area, const std::function<bool (juce::Colour)>& test)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += test (image.getPixelAt (x, y)) ? 1 : 0;
    return n;
}

// Counts the pixels that differ between two images. It walks a's dimensions, so both images must
// be the same size.
int countDifferences (const juce::Image& a, const juce::Image& b)
{
    int n = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            n += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
    return n;
}

class ReverbVisualTest : public ::testing::Test
{
protected:
    // The RGB theme is applied before and after each test, so theme colours read during painting
    // never depend on an earlier test.
    void SetUp() override
    {
        applyTheme (themeRgb);
        visual.setSize (visualWidth, visualHeight);
    }

    void TearDown() override { applyTheme (themeRgb); }

    // The red accent makes accent-coloured drawing easy to pick out. Its size is set in SetUp,
    // before any render.
    ReverbVisual visual { testAccent };
};
} // namespace

TEST_F (ReverbVisualTest, StartsOnPlateWithNoFadeRunning)
{
    EXPECT_EQ (visual.getSettings().type, 0);
    EXPECT_EQ (visual.getFromType(), 0);
    EXPECT_EQ (visual.getFade(), 1.0f);
    EXPECT_TRUE (visual.isModuleOn());
    EXPECT_EQ (visual.getAccent(), testAccent);
}

// Each tick adds 0.12 to the fade: 8 × 0.12 = 0.96 after eight ticks. The ninth step would reach
// 1.08 and is clamped to 1.0.
TEST_F (ReverbVisualTest, TypeChangeCrossFadesOverNineTicks)
{
    const auto hall = settingsOfType (2);
    const float expected[] { 0.12f, 0.24f, 0.36f, 0.48f, 0.60f, 0.72f, 0.84f, 0.96f, 1.0f };

    for (int tick = 0; tick < 9; ++tick)
    {
        SCOPED_TRACE (tick);
        // Every update while a fade runs must request exactly one repaint.
        const auto before = visual.getRepaintRequests();
        visual.update (hall, true);
        // Accumulated steps of 0.12 in float drift by a few ulps at most.
        EXPECT_NEAR (visual.getFade(), expected[tick], 1e-5f);
        EXPECT_EQ (visual.getFromType(), 0);
        EXPECT_EQ (visual.getRepaintRequests(), before + 1);
    }
    EXPECT_EQ (visual.getFade(), 1.0f);

    // Finished: the same settings again repaint nothing.
    const auto settled = visual.getRepaintRequests();
    visual.update (hall, true);
    visual.update (hall, true);
    EXPECT_EQ (visual.getFade(), 1.0f);
    EXPECT_EQ (visual.getRepaintRequests(), settled);
}

TEST_F (ReverbVisualTest, TypeChangeMidFadeRestartsFromTheInterruptedType)
{
    for (int tick = 0; tick < 3; ++tick)
        visual.update (settingsOfType (2), true);
    ASSERT_NEAR (visual.getFade(), 0.36f, 1e-5f);

    // A new type arrives while the fade is at 0.36. The interrupted target (2) becomes the
    // from-type, and the fade restarts, already one step in at 0.12.
    visual.update (settingsOfType (1), true);
    EXPECT_EQ (visual.getFromType(), 2);
    EXPECT_EQ (visual.getSettings().type, 1);
    EXPECT_NEAR (visual.getFade(), 0.12f, 1e-6f);

    // The count starts at 1 for the update above. The cap of 20 stops a fade that never finishes
    // from looping forever. Nine ticks in total matches an uninterrupted fade.
    int ticks = 1;
    while (visual.getFade() < 1.0f && ticks < 20)
    {
        visual.update (settingsOfType (1), true);
        ++ticks;
    }
    EXPECT_EQ (ticks, 9);
}

TEST_F (ReverbVisualTest, RepaintsOnceForDrawnSettingsAndNeverForTheOthers)
{
    struct Case
    {
        const char* name;
        std::function<void (ReverbSettings&, bool&)> change;
        int repaints;
    };
    // Each case starts from a settled ROOM and changes one thing. Settings the diagram draws
    // repaint exactly once across two identical updates. Settings it does not draw repaint never.
    // A one-ulp change of size is expected to count as no change.
    const Case cases[] {
        { "size", [] (ReverbSettings& s, bool&) { s.size = 0.8f; }, 1 },
        { "decay", [] (ReverbSettings& s, bool&) { s.decay = 0.1f; }, 1 },
        { "pre-delay", [] (ReverbSettings& s, bool&) { s.preDelay = 40.0f; }, 1 },
        { "damping", [] (ReverbSettings& s, bool&) { s.damping = 0.9f; }, 1 },
        { "module off", [] (ReverbSettings&, bool& on) { on = false; }, 1 },
        { "width", [] (ReverbSettings& s, bool&) { s.width = 0.2f; }, 0 },
        { "mix", [] (ReverbSettings& s, bool&) { s.mix = 0.7f; }, 0 },
        { "low cut", [] (ReverbSettings& s, bool&) { s.lowCut = 400.0f; }, 0 },
        { "high cut", [] (ReverbSettings& s, bool&) { s.highCut = 3000.0f; }, 0 },
        { "freeze and shimmer", [] (ReverbSettings& s, bool&) { s.freeze = true; s.shimmer = 0.5f; }, 0 },
        { "size by less than float resolution", [] (ReverbSettings& s, bool&) { s.size = std::nextafter (0.5f, 1.0f); }, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh visual per case keeps repaint counts and settled state from carrying over
        // between cases.
        ReverbVisual v (testAccent);
        auto s = settingsOfType (1);
        settleOn (v, s);

        bool on = true;
        c.change (s, on);
        const auto before = v.getRepaintRequests();
        v.update (s, on);
        v.update (s, on);
        EXPECT_EQ (v.getRepaintRequests() - before, c.repaints);
    }
}

TEST_F (ReverbVisualTest, DiagramFollowsEachTypesDecayRangeAndPreDelay)
{
    // Every field at its starting value: decay 0.5, size 0.5, no user pre-delay.
    struct Case
    {
        const char* name;
        int type;
        float rt60;   // s: the middle of the type's decay range
        float onset;  // ms: the type's own pre-delay plus half its last tap
    };
    // Worked values. HALL: 1.2 + 0.5 × 4.8 = 3.6 s, onset 32 + 53.7 = 85.7 ms. ROOM: 0.25 + 0.475
    // = 0.725 s, onset 10 + 19.7 = 29.7 ms. PLATE: 0.8 + 2.1 = 2.9 s, onset 2 ms, with no tap
    // term.
    const Case cases[] {
        { "HALL", 2, 1.2f + 0.5f * (6.0f - 1.2f), 32.0f + 107.4f / 2.0f },
        { "ROOM", 1, 0.25f + 0.5f * (1.2f - 0.25f), 10.0f + 39.4f / 2.0f },
        { "PLATE", 0, 0.8f + 0.5f * (5.0f - 0.8f), 2.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto r = ReverbVisual::responseFor (ReverbSettings {}, c.type);
        EXPECT_NEAR (r.rt60Seconds, c.rt60, 1e-5f);
        EXPECT_NEAR (r.tailOnsetMs, c.onset, 1e-4f);

        // The envelope itself: 72 % of the height at the onset, nothing before it,
        // and the RT60 read back from the slope between two points 100 ms apart.
        EXPECT_EQ (ReverbVisual::tailHeightAt (r, c.onset - 0.5f), 0.0f);
        EXPECT_NEAR (ReverbVisual::tailHeightAt (r, c.onset), 0.72f, 1e-6f);
        const auto a = ReverbVisual::tailHeightAt (r, c.onset + 50.0f);
        const auto b = ReverbVisual::tailHeightAt (r, c.onset + 150.0f);
        // RT60 is the time for a 60 dB, or 1000×, fall, so over 0.1 s the ratio is 10^(3 × 0.1 /
        // rt60). Solving gives rt60 = 0.3 / log10(a / b); for HALL, 0.3 / (0.3 / 3.6) = 3.6 s.
        const auto measuredRt60 = 0.1f * 3.0f / std::log10 (a / b);
        EXPECT_NEAR (measuredRt60, c.rt60, 1e-3f * c.rt60);
    }

    // A user pre-delay shifts the onset; a negative one counts as none.
    ReverbSettings s;
    s.preDelay = 50.0f;
    // ROOM's own 10 ms, the user's 50 ms and half its last tap (19.7 ms) give 79.7 ms.
    EXPECT_NEAR (ReverbVisual::responseFor (s, 1).tailOnsetMs, 10.0f + 50.0f + 19.7f, 1e-4f);
    s.preDelay = -20.0f;
    // The negative pre-delay adds nothing, leaving only ROOM's own 10 ms.
    EXPECT_NEAR (ReverbVisual::responseFor (s, 1).preDelayMs, 10.0f, 1e-6f);

    // Decay outside 0..1 stays inside the type's range; a stray type is a HALL.
    s.decay = 3.0f;
    // Decay 3 is held at 1, the top of HALL's range (6 s). Decay −1 is held at 0, and type 7 falls
    // back to HALL's bottom of 1.2 s.
    EXPECT_NEAR (ReverbVisual::responseFor (s, 2).rt60Seconds, 6.0f, 1e-6f);
    s.decay = -1.0f;
    EXPECT_NEAR (ReverbVisual::responseFor (s, 7).rt60Seconds, 1.2f, 1e-6f);
}

TEST_F (ReverbVisualTest, TailIsDrawnWhereTheEnvelopePutsIt)
{
    settleOn (visual, settingsOfType (2));
    const auto image = render (visual);

    // Top and base sit one pixel inside the response area, matching the vertical span the tail is
    // scaled into.
    const auto lower = ReverbVisual::responseArea ((float) visualWidth, (float) visualHeight);
    const auto top = lower.getY() + 1.0f;
    const auto base = lower.getBottom() - 1.0f;
    const auto response = ReverbVisual::responseFor (visual.getSettings(), 2);

    // Columns well past the last tap: the filled tail reaches the envelope's height
    // and no higher. One and a half pixels of slack cover the 1-px stroke and the
    // straight segments between the path's 57 points.
    for (const int x : { 80, 120, 170 })
    {
        SCOPED_TRACE (x);
        // The centre of pixel column x is mapped to milliseconds across the diagram's time window.
        const auto t = ((float) x + 0.5f - lower.getX()) / lower.getWidth() * ReverbVisual::windowMs;
        const auto y = base - (base - top) * ReverbVisual::tailHeightAt (response, t);
        // Two pixels below the envelope must be inside the accent fill. Two and a half above must
        // be clear of it.
        EXPECT_TRUE (isAccentInk (image.getPixelAt (x, juce::roundToInt (y + 2.0f))));
        EXPECT_FALSE (isAccentInk (image.getPixelAt (x, juce::roundToInt (y - 2.5f))));
    }

    // HALL has fourteen taps: vertical accent lines rise above the tail's onset height.
    const auto tallest = base - (base - top) * 0.82f;
    const auto firstTapX = juce::roundToInt (lower.getX() + lower.getWidth()
                                             * (response.tapScale * 12.0f + response.preDelayMs) / ReverbVisual::windowMs);
    // The sample is one pixel below that height, in the column of the first tap's time (tap
    // position scaled by tapScale, plus the pre-delay).
    EXPECT_TRUE (isAccentInk (image.getPixelAt (firstTapX, juce::roundToInt (tallest) + 1)));
}

TEST_F (ReverbVisualTest, PlateShowsNoEarlyReflectionsLabel)
{
    // A 36 × 10 box at the top-right of the diagram, 4 px in from its right edge.
    const auto lower = ReverbVisual::responseArea ((float) visualWidth, (float) visualHeight).toNearestInt();
    const auto labelCorner = juce::Rectangle<int> (lower.getRight() - 40, lower.getY(), 36, 10);
    const auto well = displayWellColour (0.035f);
    const auto grey = [well] (juce::Colour c) { return isGreyInk (c, well); };

    settleOn (visual, settingsOfType (0));
    auto image = render (visual);
    // PLATE draws the label, so grey ink appears in that box; HALL must leave it with no grey at
    // all.
    EXPECT_GT (countPixels (image, labelCorner, grey), 5);

    settleOn (visual, settingsOfType (2));
    image = render (visual);
    EXPECT_EQ (countPixels (image, labelCorner, grey), 0);
}

TEST_F (ReverbVisualTest, ModuleOffGreysTheFigureButNotTheDiagram)
{
    const auto upper = ReverbVisual::spaceArea ((float) visualWidth, (float) visualHeight).toNearestInt();
    const auto lower = ReverbVisual::responseArea ((float) visualWidth, (float) visualHeight).toNearestInt();
    const auto well = displayWellColour (0.035f);
    const auto grey = [well] (juce::Colour c) { return isGreyInk (c, well); };

    for (const int type : { 0, 1, 2 })
    {
        SCOPED_TRACE (type);
        // A fresh visual per type keeps the earlier type's fade out of the renders.
        ReverbVisual v (testAccent);
        v.setSize (visualWidth, visualHeight);

        settleOn (v, settingsOfType (type), true);
        auto image = render (v);
        EXPECT_GT (countPixels (image, upper, isAccentInk), 20);
        EXPECT_EQ (countPixels (image, upper, grey), 0);

        // Only the on flag changes, so the type stays the same and no cross-fade starts.
        settleOn (v, settingsOfType (type), false);
        image = render (v);
        EXPECT_EQ (countPixels (image, upper, isAccentInk), 0);
        EXPECT_GT (countPixels (image, upper, grey), 20);
        EXPECT_GT (countPixels (image, lower, isAccentInk), 200);
    }
}

TEST_F (ReverbVisualTest, PreDelayPastTheWindowPinsEverythingToTheRightEdge)
{
    auto s = settingsOfType (1);
    // 700 ms places the onset beyond the time window.
    s.preDelay = 700.0f;
    s.decay = 0.0f; // the steepest tail: extrapolating it backwards would shoot far up
    settleOn (visual, s);
    const auto image = render (visual);

    const auto lower = ReverbVisual::responseArea ((float) visualWidth, (float) visualHeight);
    const auto right = juce::roundToInt (lower.getRight());

    // Nothing of the diagram escapes into the figure above it...
    const auto upper = ReverbVisual::spaceArea ((float) visualWidth, (float) visualHeight).toNearestInt();
    // A strip from 10 px left of the diagram's right edge to 4 px past it, from the top of the
    // image down to the bottom of the figure.
    const auto aboveDiagram = juce::Rectangle<int> (right - 10, 0, 14, upper.getBottom());
    EXPECT_EQ (countPixels (image, aboveDiagram, isAccentInk), 0);

    // ...the middle of the time axis stays empty, and the right edge carries it all.
    const auto middle = juce::Rectangle<int> (30, juce::roundToInt (lower.getY()) + 1, 120,
                                              juce::roundToInt (lower.getHeight()) - 3);
    EXPECT_EQ (countPixels (image, middle, isAccentInk), 0);
    // A two-pixel column straddling the right edge, across the diagram's full height.
    EXPECT_GT (countPixels (image, { right - 1, juce::roundToInt (lower.getY()), 2,
                                      juce::roundToInt (lower.getHeight()) }, isAccentInk), 10);
}

TEST_F (ReverbVisualTest, CrossFadeShowsBothTypesThenOnlyTheNewOne)
{
    settleOn (visual, settingsOfType (0));
    const auto plate = render (visual);

    // The same end state reached from another type.
    ReverbVisual reference (testAccent);
    reference.setSize (visualWidth, visualHeight);
    settleOn (reference, settingsOfType (1));
    settleOn (reference, settingsOfType (2));
    const auto hall = render (reference);

    // Four ticks leave the fade at 0.48, part way between the two types.
    for (int tick = 0; tick < 4; ++tick)
        visual.update (settingsOfType (2), true);
    const auto midway = render (visual);
    EXPECT_GT (countDifferences (midway, plate), 100);
    EXPECT_GT (countDifferences (midway, hall), 100);

    // Five more make nine in total, which completes the fade.
    for (int tick = 0; tick < 5; ++tick)
        visual.update (settingsOfType (2), true);
    ASSERT_EQ (visual.getFade(), 1.0f);
    EXPECT_EQ (countDifferences (render (visual), hall), 0);
}
