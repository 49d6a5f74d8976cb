#include "editor/RouteBar.h"
#include "support/ComponentTestTools.h"
#include "support/RepaintRecorder.h"
#include "ui/DrawingHelpers.h"
#include "ui/Theme.h"
#include "engine/VelmoAudioProcessor.h"

#include <gtest/gtest.h>

namespace
{
using Order = RouteBar::Order;

// 360 px wide: 60 px chips; a body spans slot x 60 + 2 .. + 58, its solo box
// slot x 60 + 45 .. + 56 and y 7.5 .. 18.5 in a 24 px bar.
constexpr int barWidth = 360;
constexpr int barHeight = 24;

juce::MouseEvent mouseAt (juce::Component& c, float x, float y, juce::ModifierKeys mods = {})
{
    const juce::Point<float> p (x, y);
    return syntheticMouseEvent (c, p, p, mods.withFlags (juce::ModifierKeys::leftButtonModifier));
}

uint32_t packed (const Order& order)
{
    uint32_t word = 0;
    for (int i = 0; i < 6; ++i)
        word += (uint32_t) (order[(size_t) i] & 7) << (3 * i);
    return word;
}

float chipCentre (int slot) { return (float) slot * 60.0f + 20.0f; } // clear of the solo box
float soloCentreX (int slot) { return (float) slot * 60.0f + 50.0f; }

class RouteBarTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        applyTheme (themeRgb);
        bar.setBounds (0, 0, barWidth, barHeight);
        connectRouteBar (bar, processor);
        processor.soloModule = -1;

        // Count the order changes on top of the processor wiring.
        auto toProcessor = bar.onOrderChanged;
        bar.onOrderChanged = [this, toProcessor] (const Order& o)
        {
            ++orderChanges;
            toProcessor (o);
        };
    }

    void press (float x, float y = 12.0f, juce::ModifierKeys mods = {}) { bar.mouseDown (mouseAt (bar, x, y, mods)); }
    void drag (float x, float y = 12.0f) { bar.mouseDrag (mouseAt (bar, x, y)); }
    void release (float x, float y = 12.0f) { bar.mouseUp (mouseAt (bar, x, y)); }

    VelmoAudioProcessor processor;
    RouteBar bar;
    int orderChanges = 0;
};
} // namespace

TEST_F (RouteBarTest, DragMovesTheChipAndPacksTheOrderIntoTheProcessor)
{
    struct Case
    {
        const char* name;
        int from, to;
        Order expected;
    };
    const Case cases[] {
        { "slot 0 to 3", 0, 3, { 4, 1, 2, 5, 0, 3 } },
        { "slot 4 to 1", 4, 1, { 5, 0, 4, 1, 2, 3 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        bar.setOrder ({ 5, 4, 1, 2, 0, 3 });
        processor.setModuleOrder (bar.order);
        orderChanges = 0;

        press (chipCentre (c.from));
        EXPECT_TRUE (bar.isDragging());
        drag (chipCentre (c.to)); // one event across several slots

        EXPECT_EQ (bar.order, c.expected);
        EXPECT_EQ (bar.dragSlot, c.to);
        EXPECT_EQ (orderChanges, 1);
        EXPECT_EQ (processor.moduleOrder.load(), packed (c.expected));
        EXPECT_EQ (processor.getModuleOrder(), c.expected);

        // Moving within the same slot and releasing change nothing more.
        drag (chipCentre (c.to) + 5.0f);
        release (chipCentre (c.to) + 5.0f);
        EXPECT_FALSE (bar.isDragging());
        EXPECT_EQ (orderChanges, 1);
        EXPECT_EQ (bar.order, c.expected);
    }
}

TEST_F (RouteBarTest, DragStepsReportEveryBoundaryCrossedOneEventAtATime)
{
    press (chipCentre (0));
    drag (chipCentre (1));
    drag (chipCentre (2));
    drag (chipCentre (1));
    EXPECT_EQ (orderChanges, 3);
    EXPECT_EQ (bar.order, (Order { 4, 5, 1, 2, 0, 3 }));
    EXPECT_EQ (processor.getModuleOrder(), bar.order);
}

TEST_F (RouteBarTest, PressesOutsideTheBarClampToTheEndChips)
{
    press (-30.0f);
    EXPECT_EQ (bar.dragSlot, 0);
    release (-30.0f);

    press ((float) barWidth + 40.0f);
    EXPECT_EQ (bar.dragSlot, 5);

    // Dragging far left carries the last chip to the first slot.
    drag (-500.0f);
    EXPECT_EQ (bar.order, (Order { 3, 5, 4, 1, 2, 0 }));
    EXPECT_EQ (orderChanges, 1);
}

TEST_F (RouteBarTest, SoloBoxTogglesSoloAndAltClickMovesIt)
{
    // SPACE (module 5) shows in slot 0 of the default order.
    press (soloCentreX (0));
    EXPECT_EQ (processor.soloModule.load(), 5);
    EXPECT_FALSE (bar.isDragging());

    press (soloCentreX (0));
    EXPECT_EQ (processor.soloModule.load(), -1);

    press (soloCentreX (0));
    press (chipCentre (3), 12.0f, juce::ModifierKeys::altModifier); // the body of SWEEP (module 2)
    EXPECT_EQ (processor.soloModule.load(), 2);
    EXPECT_FALSE (bar.isDragging());

    // Solo presses never start a drag, so dragging after them moves nothing.
    drag (chipCentre (0));
    EXPECT_EQ (orderChanges, 0);
    EXPECT_EQ (bar.order, (Order { 5, 4, 1, 2, 0, 3 }));
}

TEST_F (RouteBarTest, PressJustOutsideTheSoloBoxStartsADrag)
{
    press (45.0f - 0.5f); // left of slot 0's box
    EXPECT_TRUE (bar.isDragging());
    release (44.5f);

    press (50.0f, 18.5f); // the box's bottom edge is exclusive
    EXPECT_TRUE (bar.isDragging());
    EXPECT_EQ (processor.soloModule.load(), -1);
}

TEST_F (RouteBarTest, ZeroWidthBarIgnoresPresses)
{
    bar.setBounds (0, 0, 0, barHeight);
    press (0.0f);
    EXPECT_FALSE (bar.isDragging());
    press (5.0f, 12.0f, juce::ModifierKeys::altModifier);
    drag (100.0f);
    EXPECT_EQ (processor.soloModule.load(), -1);
    EXPECT_EQ (orderChanges, 0);
    EXPECT_EQ (bar.order, (Order { 5, 4, 1, 2, 0, 3 }));
}

TEST_F (RouteBarTest, UnsetCallbacksAreSkipped)
{
    RouteBar plain;
    plain.setBounds (0, 0, barWidth, barHeight);
    plain.mouseDown (mouseAt (plain, soloCentreX (2), 12.0f));
    EXPECT_FALSE (plain.isDragging());

    plain.mouseDown (mouseAt (plain, chipCentre (0), 12.0f));
    plain.mouseDrag (mouseAt (plain, chipCentre (3), 12.0f));
    EXPECT_EQ (plain.order, (Order { 4, 1, 2, 5, 0, 3 }));
}

TEST_F (RouteBarTest, ProcessorCallbacksClampSoloAndHeat)
{
    struct Case
    {
        int current, pressed, expected;
    };
    const Case cases[] { { -1, 9, 5 }, { -1, -4, -1 }, { 3, 3, -1 }, { 3, 0, 0 }, { 5, 7, 5 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.current) + " then " + juce::String (c.pressed));
        processor.soloModule = c.current;
        bar.setSolo (c.pressed);
        EXPECT_EQ (processor.soloModule.load(), c.expected);
        EXPECT_EQ (bar.getSolo(), c.expected);
    }

    processor.modulePeakLevels[0] = 0.25f;
    processor.modulePeakLevels[5] = 0.75f;
    EXPECT_FLOAT_EQ (bar.getHeat (-3), 0.25f);
    EXPECT_FLOAT_EQ (bar.getHeat (5), 0.75f);
    EXPECT_FLOAT_EQ (bar.getHeat (40), 0.75f);
}

TEST_F (RouteBarTest, SetOrderRepaintsOnlyOnChange)
{
    // The editor hands the processor's order to the bar on every tick.
    bar.setVisible (true);
    auto& repaints = RepaintRecorder::attachTo (bar);

    bar.setOrder ({ 5, 4, 1, 2, 0, 3 }); // the order it already shows
    EXPECT_EQ (repaints.count(), 0);

    bar.setOrder ({ 0, 1, 2, 3, 4, 5 });
    EXPECT_EQ (bar.order, (Order { 0, 1, 2, 3, 4, 5 }));
    EXPECT_EQ (repaints.count(), 1);

    bar.setOrder ({ 0, 1, 2, 3, 4, 5 });
    EXPECT_EQ (repaints.count(), 1);
}

namespace
{
juce::Image render (RouteBar& bar)
{
    juce::Image image (juce::Image::ARGB, bar.getWidth(), bar.getHeight(), true);
    juce::Graphics g (image);
    bar.paintEntireComponent (g, true);
    return image;
}

// Distance between two opaque colours, 0..765.
int distance (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue());
}
} // namespace

TEST_F (RouteBarTest, HeatDotShowsOnTheChipOfThatModuleWhereverItSits)
{
    // Nibble 3 (PRESS) at full heat; PRESS shows in slot 5 of the default order.
    bar.heatBits = 15 << 12;
    auto image = render (bar);

    // Dot centre: solo box x - 5, body y + 4.5.
    for (int slot = 0; slot < 6; ++slot)
    {
        SCOPED_TRACE (slot);
        const auto px = image.getPixelAt ((int) (slot * 60 + 45 - 5), (int) (1 + 4.5f));
        if (slot == 5)
            EXPECT_LT (distance (px, theme::hotColour), 60);
        else
            EXPECT_GT (distance (px, theme::hotColour), 200);
    }

    bar.setOrder ({ 3, 0, 1, 2, 4, 5 });
    image = render (bar);
    EXPECT_LT (distance (image.getPixelAt (40, 5), theme::hotColour), 60);
    EXPECT_GT (distance (image.getPixelAt (5 * 60 + 40, 5), theme::hotColour), 200);
}

TEST_F (RouteBarTest, SoloedChipFillsItsSoloBoxAndDimsTheOthers)
{
    const auto plain = render (bar);
    bar.shownSolo = 5; // slot 0
    const auto soloed = render (bar);

    // Inside the filled box but clear of the "S" glyph.
    EXPECT_LT (distance (soloed.getPixelAt (46, 9), theme::accent), 40);
    // Another chip's box is only outlined: its inside is the chip body.
    EXPECT_GT (distance (soloed.getPixelAt (60 + 46, 9), theme::accent), 200);

    // Another chip's stripe fades toward the chip body; the soloed chip's doesn't.
    const auto body = theme::panel.darker (0.15f);
    EXPECT_LT (distance (soloed.getPixelAt (60 + 3, 12), body), distance (plain.getPixelAt (60 + 3, 12), body) - 40);
    EXPECT_EQ (soloed.getPixelAt (4, 12), plain.getPixelAt (4, 12)); // clear of the outline
}

// Each ">" between two chips is wider than the 4-px gap between their bodies: every
// pixel of it must show, none hidden under the next chip's body or accent stripe, and
// it stays clear of that stripe and of the solo box before it.
TEST_F (RouteBarTest, ArrowsBetweenTheChipsShowWhole)
{
    const auto paintWithDimText = [this] (juce::Colour dim)
    {
        theme::textDim = dim;
        juce::Image image (juce::Image::ARGB, barWidth, barHeight, true);
        juce::Graphics g (image);
        bar.paint (g);
        return image;
    };
    const auto withArrows = paintWithDimText (juce::Colours::lime);
    const auto withoutArrows = paintWithDimText (juce::Colours::transparentBlack);
    applyTheme (themeRgb);

    for (int i = 0; i < 5; ++i)
    {
        SCOPED_TRACE (i);
        const auto box = bar.arrowBounds (i);

        // The glyph alone, as the bar draws it: its inked pixels.
        juce::Image glyph (juce::Image::ARGB, barWidth, barHeight, true);
        {
            juce::Graphics g (glyph);
            g.setFont (boldFont (9.5f));
            g.setColour (juce::Colours::white);
            g.drawText (">", box, juce::Justification::centred, false);
        }

        int inked = 0, shown = 0, onNeighbours = 0;
        const auto soloEnd = bar.soloBounds (i).getRight();
        const auto stripeStart = bar.bodyBounds (i + 1).getX();
        for (int y = 0; y < barHeight; ++y)
            for (int x = (int) box.getX(); x < (int) box.getRight(); ++x)
                if (glyph.getPixelAt (x, y).getAlpha() >= 64)
                {
                    ++inked;
                    shown += withArrows.getPixelAt (x, y) != withoutArrows.getPixelAt (x, y) ? 1 : 0;
                    onNeighbours += ((float) x < soloEnd || (float) x + 1.0f > stripeStart) ? 1 : 0;
                }

        EXPECT_GT (inked, 8);
        EXPECT_EQ (shown, inked);
        EXPECT_EQ (onNeighbours, 0);
    }
}
