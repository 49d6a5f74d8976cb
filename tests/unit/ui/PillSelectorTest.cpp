/*
 * Tests PillSelector and its SegmentControl row. The selection follows the parameter at once,
 * while the drawn highlight, shownPosition, moves only on refresh() ticks and eases toward the
 * target. Clicks go to the row's mouseDown at a chosen x on its middle line, and a local listener
 * counts gestures and value notifications. Macro tests map util.channel to macro index 2, driven
 * by the parameter macro.3, then read macroIndex and check the outline pixels it draws. The
 * fixture sets the RGB theme around each test and owns a fresh processor.
 */
#include "ui/PillSelector.h"
#include "support/ComponentTestTools.h"
#include "ui/Theme.h"
#include "engine/VelmoAudioProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
juce::MouseEvent clickAt (juce::Component& component, float x)
{
    // y is set to half the height so only x decides which segment is hit.
    const juce::Point<float> position (x, (float) component.getHeight() * 0.5f);
    return syntheticMouseEvent (component, position, position);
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

int distance (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen())
           + std::abs (a.getBlue() - b.getBlue());
}

// Six labels, one for each choice of "util.channel" in these tests.
const juce::StringArray channelLabels { "ST", "MONO", "SIDE", "L", "R", "SWAP" };

class PillSelectorTest : public ::testing::Test
{
protected:
    void SetUp() override { applyTheme (themeRgb); }
    void TearDown() override { applyTheme (themeRgb); }

    void setParameter (const juce::String& id, float value)
    {
        auto* p = processor.apvts.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    float valueOf (const juce::String& id) { return processor.apvts.getRawParameterValue (id)->load(); }

    juce::Image paint (juce::Component& c)
    {
        juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
        juce::Graphics g (image);
        c.paintEntireComponent (g, true);
        return image;
    }

    VelmoAudioProcessor processor;
};
} // namespace

//==============================================================================
TEST_F (PillSelectorTest, AutomationMovesTheSelectionAtOnceAndTheHighlightEasesAfter)
{
    PillSelector pills (processor.apvts, "util.channel", channelLabels, {});
    pills.setBounds (0, 0, 300, 24);
    const auto& row = pills.getSegments();

    pills.refresh();
    // The highlight starts at segment 0.
    ASSERT_EQ (row.shownPosition, 0.0f);

    // The parameter listener updates selectedIndex and targetIndex straight away, without a
    // refresh.
    setParameter ("util.channel", 3.0f);
    EXPECT_EQ (row.selectedIndex, 3);
    EXPECT_EQ (row.targetIndex, 3);
    EXPECT_EQ (row.shownPosition, 0.0f) << "the highlight moves only on refresh";

    // 30 % of the remaining way per tick: 0.9 after the first; 3 x 0.7^16 < 0.01
    // snaps it on the 16th.
    pills.refresh();
    // First tick: 0 + 0.3 × (3 - 0) = 0.9.
    EXPECT_NEAR (row.shownPosition, 0.9f, 1.0e-6f);

    int ticks = 1;
    auto previous = row.shownPosition;
    // The cap of 100 ticks stops the loop if the position never snaps exactly to 3.
    while (row.shownPosition != 3.0f && ticks < 100)
    {
        pills.refresh();
        ++ticks;
        EXPECT_GT (row.shownPosition, previous);
        previous = row.shownPosition;
    }
    // Counts the first tick above, so the snap lands on the 16th refresh in all.
    EXPECT_EQ (ticks, 16);
    EXPECT_EQ (row.shownPosition, 3.0f);
}

TEST_F (PillSelectorTest, InitialChoiceIsSelectedAndTheHighlightSlidesInFromTheFirst)
{
    // The choice is set before construction, so the selector starts with it selected but the
    // highlight still at 0.
    setParameter ("util.channel", 2.0f);
    PillSelector pills (processor.apvts, "util.channel", channelLabels, "Channel mode");
    auto& row = pills.getSegments();
    EXPECT_EQ (row.selectedIndex, 2);
    EXPECT_EQ (row.shownPosition, 0.0f);
    EXPECT_EQ (row.getTooltip(), "Channel mode");
    pills.refresh();
    EXPECT_GT (row.shownPosition, 0.0f);
}

TEST_F (PillSelectorTest, ValuesBeyondTheItemsSelectTheLast)
{
    // Two labels on a six-choice parameter.
    PillSelector pills (processor.apvts, "util.channel", { "A", "B" }, {});
    // 5 is past the two labels, so the selection is held at the last index, 1.
    setParameter ("util.channel", 5.0f);
    EXPECT_EQ (pills.getSegments().selectedIndex, 1);
    setParameter ("util.channel", 0.0f);
    EXPECT_EQ (pills.getSegments().selectedIndex, 0);
}

TEST_F (PillSelectorTest, ClicksSelectTheSegmentUnderTheMouseAsOneGesture)
{
    auto* parameter = processor.apvts.getParameter ("util.channel");
    PillSelector pills (processor.apvts, "util.channel", channelLabels, {});
    pills.setBounds (0, 0, 300, 24); // 50 px segments
    auto& row = pills.getSegments();

    struct Case
    {
        const char* name;
        float x;
        int index;
    };
    // The index is x divided by 50, then held between 0 and 5. So 120 gives 2, 50 starts segment
    // 1, and 300, 340 or -25 land on the ends.
    const Case cases[] = {
        { "third segment", 120.0f, 2 },
        { "first pixel", 0.0f, 0 },
        { "right edge of the last", 299.99f, 5 },
        { "exactly the right end", 300.0f, 5 },
        { "past the right end", 340.0f, 5 },
        { "past the left end", -25.0f, 0 },
        { "segment boundary", 50.0f, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new counter for each case, so counts cover this click only.
        GestureCounter counter (*parameter);
        // The cases share one selector, so `before` is the previous case's choice. For instance,
        // "exactly the right end" follows 5 with 5 and sends nothing.
        const auto before = row.selectedIndex;
        row.mouseDown (clickAt (row, c.x));
        EXPECT_EQ ((int) valueOf ("util.channel"), c.index);
        EXPECT_EQ (row.selectedIndex, c.index);

        // A click on the current choice changes nothing and tells the host nothing.
        const auto gestures = before != c.index ? 1 : 0;
        EXPECT_EQ (counter.begins, gestures);
        EXPECT_EQ (counter.ends, gestures);
        EXPECT_EQ (counter.values, gestures);
    }
}

TEST_F (PillSelectorTest, MacroOutlineMarksTheMacrosChoiceOnlyWhenItDiffers)
{
    setParameter ("util.channel", 1.0f);
    processor.addMacroMapping (2, "util.channel");
    // Mapping 0 of macro 2 gets an amount of 3 choices.
    processor.setMacroMappingAmount (2, 0, 3.0f);

    PillSelector pills (processor.apvts, "util.channel", channelLabels, {});
    pills.setBounds (0, 0, 300, 24);
    const auto& row = pills.getSegments();
    // 30 ticks are more than enough to settle a one-segment move.
    for (int i = 0; i < 30; ++i)
        pills.refresh(); // highlight settled on segment 1

    // Outline of segment 4 (x 202..248): its left edge at x = 202, mid-height.
    const auto outlinePixel = [&] { return paint (pills).getPixelAt (202, 12); };
    const auto plain = outlinePixel();

    struct Case
    {
        const char* name;
        float macro;
        int macroIndex;
        bool outlined;
    };
    // The macro's choice is 1 + 3 × macro, rounded: 0.6 gives 2.8, which becomes 3.
    const Case cases[] = {
        { "macro at 0: same choice", 0.0f, 1, false },
        { "macro full: 1 + 3", 1.0f, 4, true },
        { "macro at 0.6: 1 + 1.8 snaps to 3", 0.6f, 3, true },
        { "back to 0", 0.0f, 1, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        setParameter ("macro.3", c.macro);
        pills.refresh();
        EXPECT_EQ (row.macroIndex, c.macroIndex);
        EXPECT_EQ (row.selectedIndex, 1) << "the highlight stays on the parameter's own choice";
        if (c.macroIndex == 4)
        {
            const auto pixel = outlinePixel();
            EXPECT_GT (distance (pixel, plain), 100);
            // The outline pixel must move far from the plain one and end up closer to the accent.
            EXPECT_LT (distance (pixel, theme::accent), distance (plain, theme::accent) / 3);
        }
        else
        {
            // With macroIndex 3 the outline is on segment 3, so segment 4's edge stays plain. At
            // macroIndex 1 no outline is drawn at all.
            EXPECT_EQ (outlinePixel(), plain);
        }
    }

    processor.removeMacroMapping (2, 0);
    pills.refresh();
    // Removing the mapping makes the next refresh report no macro choice.
    EXPECT_EQ (row.macroIndex, -1);
}

TEST_F (PillSelectorTest, UnknownParameterShowsItemsWithTheFirstSelected)
{
    PillSelector pills (processor.apvts, "no.such", { "ONE", "TWO" }, {});
    pills.setBounds (0, 0, 100, 20);
    auto& row = pills.getSegments();

    // Unbound: the first item is selected, and a click on the second at x 90 leaves the selection
    // unchanged.
    EXPECT_FALSE (pills.isBound());
    EXPECT_EQ (row.selectedIndex, 0);
    row.mouseDown (clickAt (row, 90.0f));
    EXPECT_EQ (row.selectedIndex, 0);
    pills.refresh();
    EXPECT_EQ (row.macroIndex, -1);
    // The items are still drawn.
    EXPECT_GT (paint (pills).getPixelAt (50, 10).getAlpha(), 0);
}

TEST_F (PillSelectorTest, LongLabelsShrinkTheFontButNeverBelowEight)
{
    SegmentControl row;
    row.items = { "STEREO", "MONO" };

    row.setBounds (0, 0, 400, 20);
    // At 400 px, each 200 px segment fits the full 11 pt font.
    EXPECT_FLOAT_EQ (row.labelFont().getHeight(), 11.0f);

    const auto widest = juce::Font (11.0f, juce::Font::bold).getStringWidthFloat ("STEREO");
    // Each of the two segments gets 0.8 of "STEREO"'s 11 pt width plus 6 px, so the font must
    // shrink but stay above 8.
    row.setBounds (0, 0, (int) std::round (2.0f * (0.8f * widest + 6.0f)), 20);
    EXPECT_GT (row.labelFont().getHeight(), 8.0f);
    EXPECT_LT (row.labelFont().getHeight(), 11.0f);

    row.setBounds (0, 0, 30, 20);
    // 15 px per segment forces the 8 pt floor.
    EXPECT_FLOAT_EQ (row.labelFont().getHeight(), 8.0f);

    row.items.clear(); // nothing to draw, nothing to click
    row.setBounds (0, 0, 30, 20);
    // With no items, segmentAt returns -1 for any x.
    EXPECT_EQ (row.segmentAt (10.0f), -1);
}
