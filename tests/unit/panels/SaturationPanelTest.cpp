/*
 * Checks the saturation panel: its layout at several tile sizes, the 3 × 3 voice grid, the
 * transfer-curve cache, tooltips and theming. Each test drives the panel through the parameters of
 * a ProcessorHarness (h.set and h.get). It then calls refresh() to pull those values in, and a
 * snapshot to paint. Painting is what rebuilds an invalidated curve. Clicks reach the grid as
 * synthetic mouse events, and a parameter listener confirms that each click is wrapped in a single
 * host gesture.
 */
#include "ui/DrawingHelpers.h"
#include "support/ComponentTestTools.h"
#include "ui/Theme.h"
#include "ui/VelmoLookAndFeel.h"
#include "engine/ParameterNames.h"
#include "panels/SaturationPanel.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Down position and current position are the same point, so the event is a click with no drag.
juce::MouseEvent clickAt (juce::Component& component, juce::Point<float> position)
{
    return syntheticMouseEvent (component, position, position);
}

// Counts the gestures and host-notified values of one parameter.
struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    // The counter registers itself on construction and removes itself on destruction, so it must
    // not outlive the parameter.
    explicit GestureCounter (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~GestureCounter() override { parameter.removeListener (this); }

    // Values are counted only while a gesture is open. A value sent outside begin and end would
    // leave this count short.
    void parameterValueChanged (int, float) override { valuesInsideGesture += open ? 1 : 0; }
    void parameterGestureChanged (int, bool starting) override
    {
        starting ? ++begins : ++ends;
        open = starting;
    }

    juce::AudioProcessorParameter& parameter;
    int begins = 0, ends = 0, valuesInsideGesture = 0;
    bool open = false;
};

// Uses the shared pixel matcher with a fixed tolerance of 30.
int pixelsNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    return ::pixelsNear (image, area, colour, 30);
}

// Themes are process-wide: every test leaves RGB current behind it.
class SaturationPanelTest : public ::testing::Test
{
protected:
    // The panel is sized in the fixture, so every test starts from the default-editor layout.
    SaturationPanelTest() { panel.setSize (188, 674); }
    ~SaturationPanelTest() override
    {
        // The look-and-feel is detached before the fixture's members are destroyed. The RGB theme
        // is restored for the next test.
        panel.setLookAndFeel (nullptr);
        applyTheme (themeRgb);
    }

    // The look-and-feel is attached here rather than at construction. Each snapshot paints the
    // panel, which is when a stale curve gets rebuilt.
    juce::Image snapshot()
    {
        panel.setLookAndFeel (&lookAndFeel);
        return panel.createComponentSnapshot (panel.getLocalBounds(), true, 1.0f);
    }

    // The harness is declared first, so its parameter state exists before the panel binds to it
    // and is destroyed after it.
    ProcessorHarness h;
    VelmoLookAndFeel lookAndFeel;
    SaturationPanel panel { h.processor.apvts };
};
} // namespace

TEST_F (SaturationPanelTest, LaysOutGridCurveAndKnobsAtTileSizes)
{
    using R = juce::Rectangle<int>;
    struct Case
    {
        const char* name;
        int w, h;
        R grid, curve, drive, color, mix;
    };

    // 188 x 674 is the tile at the editor's default size, 143 x 554 at its minimum;
    // 188 x 200 is squeezed below the rows' minimum heights.
    const Case cases[] {
        { "default editor", 188, 674, { 16, 46, 162, 60 }, { 45, 112, 104, 104 }, { 31, 310, 132, 162 },
          { 18, 568, 77, 96 }, { 99, 568, 77, 96 } },
        { "smallest editor", 143, 554, { 16, 46, 117, 60 }, { 22, 112, 104, 104 }, { 16, 257, 117, 147 },
          { 18, 448, 54, 96 }, { 76, 448, 55, 96 } },
        { "squeezed", 188, 200, { 16, 46, 162, 60 }, { 70, 85, 54, 54 }, { 55, 112, 84, 0 },
          { 18, 118, 77, 72 }, { 99, 118, 77, 72 } },
    };

    // Resizing lays the panel out at once through resized(), so the bounds can be read straight
    // away.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        panel.setSize (c.w, c.h);
        EXPECT_EQ (panel.grid.getBounds(), c.grid);
        EXPECT_EQ (panel.getCurveArea(), c.curve);
        EXPECT_EQ (panel.driveKnob.getBounds(), c.drive);
        EXPECT_EQ (panel.colorKnob.getBounds(), c.color);
        EXPECT_EQ (panel.mixKnob.getBounds(), c.mix);
    }
}

TEST_F (SaturationPanelTest, AnEmptyTileLaysOutNothingAndPaintsSafely)
{
    // The state the constructor lays out in: the tile is still 0 x 0 when the trim binds.
    SaturationPanel fresh (h.processor.apvts);
    EXPECT_TRUE (fresh.getCurveArea().isEmpty());
    for (auto* c : std::initializer_list<juce::Component*> { &fresh.grid, &fresh.driveKnob, &fresh.colorKnob, &fresh.mixKnob })
        EXPECT_TRUE (c->getBounds().isEmpty());

    // Painting a 0 × 0 panel must not build a curve, since there is no square to build it in.
    panel.setSize (0, 0);
    EXPECT_TRUE (panel.getCurveArea().isEmpty());
    juce::Image image (juce::Image::ARGB, 4, 4, true);
    juce::Graphics g (image);
    panel.paint (g);
    EXPECT_EQ (panel.getCurveBuildCount(), 0);
}

TEST_F (SaturationPanelTest, ClickInEachCellSelectsThatVoiceAsOneGesture)
{
    auto& mode = *h.processor.apvts.getParameter ("sat.mode");
    const auto cell = panel.grid.getLocalBounds().toFloat();
    // The grid is split into thirds. Cell i sits in column i % 3 and row i / 3.
    const auto cw = cell.getWidth() / 3.0f, ch = cell.getHeight() / 3.0f;

    // Backwards, so every click is a change (the default is TAPE, index 0).
    for (int i = 8; i >= 0; --i)
    {
        SCOPED_TRACE (i);
        // A fresh counter per click, so the counts cover this click alone.
        GestureCounter gestures (mode);
        // Aims at the cell's centre. For i = 5 that is column 2, row 1, the point (2.5 × cw, 1.5 ×
        // ch).
        panel.grid.mouseDown (clickAt (panel.grid, { cw * ((float) (i % 3) + 0.5f), ch * ((float) (i / 3) + 0.5f) }));

        EXPECT_EQ (juce::roundToInt (h.get ("sat.mode")), i);
        EXPECT_EQ (panel.grid.getSelectedIndex(), i);
        EXPECT_EQ (gestures.begins, 1);
        EXPECT_EQ (gestures.ends, 1);
        EXPECT_EQ (gestures.valuesInsideGesture, 1);
    }

    // The far corner (and beyond it) is HARD.
    panel.grid.mouseDown (clickAt (panel.grid, { cell.getRight() + 5.0f, cell.getBottom() + 5.0f }));
    EXPECT_EQ (juce::roundToInt (h.get ("sat.mode")), 8);
}

TEST_F (SaturationPanelTest, GridWithFewerLabelsClampsClicksAndValues)
{
    // Only four labels, and an empty tooltip list.
    HeatModeGrid grid (h.processor.apvts, "sat.mode", { "A", "B", "C", "D" }, {});
    grid.setSize (90, 60);

    // A value of 7 is past the last label and is shown as index 3.
    h.set ("sat.mode", 7.0f);
    EXPECT_EQ (grid.getSelectedIndex(), 3);

    h.set ("sat.mode", 0.0f);
    // The bottom-right corner maps to cell 8 of the 3 × 3 layout, which is clamped down to 3.
    grid.mouseDown (clickAt (grid, { 89.0f, 59.0f }));
    EXPECT_EQ (juce::roundToInt (h.get ("sat.mode")), 3);
    EXPECT_EQ (grid.getTooltip(), "");
}

TEST_F (SaturationPanelTest, SlimGridsStillHitTestWithoutDividingByZero)
{
    struct Case
    {
        int w, h;
        float x, y;
        int cell;
    };
    // Worked hits. 1 × 60 at (0.9, 50): 0.9 / (1/3) = 2.7 gives column 2, and 50 / 20 = 2.5 gives
    // row 2, so cell 8. 2 × 2 at (1.0, 0.1) gives column 1, row 0. 2 × 3 at (0.2, 2.5) gives row
    // 2, column 0, so cell 6. A zero width or height gives −1.
    const Case cases[] { { 1, 60, 0.9f, 50.0f, 8 }, { 2, 2, 1.0f, 0.1f, 1 }, { 2, 3, 0.2f, 2.5f, 6 },
                         { 0, 60, 0.0f, 10.0f, -1 }, { 60, 0, 10.0f, 0.0f, -1 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.w) + " x " + juce::String (c.h));
        panel.grid.setSize (c.w, c.h);
        EXPECT_EQ (panel.grid.cellAt ({ c.x, c.y }), c.cell);

        // Starting from 4 means a click that hits no cell must leave the mode at 4.
        h.set ("sat.mode", 4.0f);
        panel.grid.mouseDown (clickAt (panel.grid, { c.x, c.y }));
        EXPECT_EQ (juce::roundToInt (h.get ("sat.mode")), c.cell < 0 ? 4 : c.cell);
    }
}

TEST_F (SaturationPanelTest, HighlightGlidesToTheNewVoiceWhileTheTextFollowsAtOnce)
{
    panel.refresh();
    h.set ("sat.mode", 8.0f); // HARD: column 2, row 2
    EXPECT_EQ (panel.grid.getSelectedIndex(), 8);
    // The selection follows the parameter at once, but the highlight only moves on a refresh.
    EXPECT_EQ (panel.grid.getHighlightColumn(), 0.0f);

    panel.refresh();
    // Each refresh covers 30 % of the remaining distance: 0.3 × 2 = 0.6.
    EXPECT_NEAR (panel.grid.getHighlightColumn(), 0.6f, 1.0e-5f);
    EXPECT_NEAR (panel.grid.getHighlightRow(), 0.6f, 1.0e-5f);

    int ticks = 1;
    // The highlight must rise on every tick. The cap of 100 keeps a highlight that never arrives
    // from hanging the test.
    while (panel.grid.getHighlightColumn() != 2.0f && ticks < 100)
    {
        const auto before = panel.grid.getHighlightColumn();
        panel.refresh();
        EXPECT_GT (panel.grid.getHighlightColumn(), before);
        ++ticks;
    }

    // 30 % per tick snaps within 0.01 of the cell after about a dozen ticks (0.7^n x 2 < 0.01).
    EXPECT_EQ (panel.grid.getHighlightColumn(), 2.0f);
    EXPECT_EQ (panel.grid.getHighlightRow(), 2.0f);
    EXPECT_LE (ticks, 16);
}

TEST_F (SaturationPanelTest, CurveIsRebuiltOnlyWhenVoiceOrDriveMoves)
{
    auto paintOnce = [this] { snapshot(); };

    panel.refresh();
    paintOnce();
    EXPECT_TRUE (panel.isCurveValid());
    // The first paint after refresh must have built the curve at least once.
    const auto builds = panel.getCurveBuildCount();
    EXPECT_GE (builds, 1);

    // Below the 0.002 step: nothing to rebuild.
    h.set ("sat.drive", 0.001f);
    panel.refresh();
    EXPECT_TRUE (panel.isCurveValid());
    paintOnce();
    EXPECT_EQ (panel.getCurveBuildCount(), builds);

    // A macro moves the audio's drive, never the display's: the default macro maps sat.drive.
    h.set ("macro.1", 1.0f);
    panel.refresh();
    EXPECT_TRUE (panel.isCurveValid());
    EXPECT_EQ (panel.getShownDrive(), 0.0f);

    h.set ("sat.drive", 0.5f);
    panel.refresh();
    // A real drive change marks the curve stale. The rebuild waits for the next paint.
    EXPECT_FALSE (panel.isCurveValid());
    paintOnce();
    EXPECT_EQ (panel.getCurveBuildCount(), builds + 1);
    EXPECT_NEAR (panel.getShownDrive(), 0.5f, 1.0e-6f);

    h.set ("sat.mode", 5.0f);
    panel.refresh();
    EXPECT_FALSE (panel.isCurveValid());
    EXPECT_EQ (panel.getShownMode(), 5);
    paintOnce();
    EXPECT_EQ (panel.getCurveBuildCount(), builds + 2);

    // A new layout invalidates it too (the square moved).
    panel.setSize (220, 674);
    EXPECT_FALSE (panel.isCurveValid());
}

TEST_F (SaturationPanelTest, CurveFollowsTheVoiceAndNeverLeavesTheSquare)
{
    // The square for the default 188 × 674 layout, read before any parameter changes.
    const auto area = panel.getCurveArea().toFloat();

    // TAPE at drive 0 is all but linear: it lies on the diagonal.
    panel.refresh();
    snapshot();
    auto bounds = panel.getCurvePath().getBounds();
    EXPECT_NEAR (bounds.getX(), area.getX(), 0.01f);
    EXPECT_NEAR (bounds.getRight(), area.getRight(), 0.01f);
    // A near-linear curve spans the full height of the square; half a pixel allows for how the
    // ends are sampled.
    EXPECT_NEAR (panel.getCurvePath().getBounds().getHeight(), area.getHeight(), 0.5f);

    // TUBE at full drive swings below -1 on the left: clamped to the bottom edge, a flat run.
    h.set ("sat.mode", 1.0f);
    h.set ("sat.drive", 1.0f);
    panel.refresh();
    snapshot();
    bounds = panel.getCurvePath().getBounds();
    EXPECT_GE (bounds.getY(), area.getY() - 0.01f);
    EXPECT_NEAR (bounds.getBottom(), area.getBottom(), 0.01f);

    // Walks the path element by element and counts endpoints lying on the square's bottom edge,
    // which is where clamped samples land.
    juce::Path::Iterator it (panel.getCurvePath());
    int onBottomEdge = 0;
    while (it.next())
        onBottomEdge += std::abs (it.y1 - area.getBottom()) < 0.01f ? 1 : 0;
    EXPECT_GT (onBottomEdge, 10); // below x = -0.67 the shape passes -1: about 16 of the 97 points
}

TEST_F (SaturationPanelTest, CurveDimsWhenTheModuleIsOff)
{
    h.set ("sat.mode", 3.0f);
    h.set ("sat.drive", 0.7f);
    panel.refresh();
    const auto area = panel.getCurveArea();

    // Summed distance from the well's fill: the grid lines and frame are alike in both
    // paints, so the difference is the curve's own weight.
    auto ink = [&] (const juce::Image& image)
    {
        const auto well = displayWellColour (0.04f);
        double sum = 0.0;
        // The 2-px inset keeps the frame out of the sum.
        for (int y = area.getY() + 2; y < area.getBottom() - 2; ++y)
            for (int x = area.getX() + 2; x < area.getRight() - 2; ++x)
            {
                const auto c = image.getPixelAt (x, y);
                sum += std::abs (c.getRed() - well.getRed()) + std::abs (c.getGreen() - well.getGreen())
                     + std::abs (c.getBlue() - well.getBlue());
            }
        return sum;
    };

    h.set ("sat.on", 1.0f);
    const auto on = ink (snapshot());
    h.set ("sat.on", 0.0f);
    const auto off = ink (snapshot());

    // Toggling the module changes only how the curve is drawn, not its shape, so it must not
    // invalidate the cache.
    EXPECT_TRUE (panel.isCurveValid());
    EXPECT_GT (on, off * 1.3);
    EXPECT_GT (off, 0.0);
}

TEST_F (SaturationPanelTest, TooltipsIncludeTheDefaultMacroOnDriveAndColor)
{
    // Knob tooltips are refreshed first so that any macro suffix is present when they are read.
    panel.driveKnob.refresh();
    panel.colorKnob.refresh();
    panel.mixKnob.refresh();

    EXPECT_EQ (panel.grid.getTooltip(), "Nine voices: tape, tube, drive (TS), fuzz, air (top band only), console, "
                                        "transformer (lows only), soft and hard clip");
    EXPECT_EQ (panel.driveKnob.getTooltip(),
               "How hard the signal hits this mode's curve - more drive, more harmonics - mapped to macro 1");
    EXPECT_EQ (panel.colorKnob.getTooltip(), "Tilts the drive toward the low end or the top - bipolar, 0 is the "
                                             "mode's own natural balance - mapped to macro 1");
    EXPECT_EQ (panel.mixKnob.getTooltip(), "Parallel blend - 0% is bit-exact dry, 100% is fully saturated");
    EXPECT_EQ (panel.getPowerButton().getTooltip(), "HEAT (saturation) on/off");
    EXPECT_TRUE (panel.hasTrim());
}

TEST_F (SaturationPanelTest, PaintsInEveryThemeWithTheHighlightInTheAccent)
{
    h.set ("sat.mode", 4.0f); // AIR, the centre cell
    // Thirty refreshes let the highlight glide from column 0 to the centre cell and snap there
    // before any theme is painted.
    for (int i = 0; i < 30; ++i)
        panel.refresh();

    for (int t = 0; t < numThemes; ++t)
    {
        SCOPED_TRACE (themeName (t));
        applyTheme (t);
        // The look-and-feel palette is refreshed after each theme change so its colours follow the
        // new theme.
        lookAndFeel.applyPalette();
        panel.refresh();
        const auto image = snapshot();

        const auto grid = panel.grid.getBounds();
        // The middle third of the grid in each direction, which is the AIR cell.
        const auto centreCell = juce::Rectangle<int> (grid.getX() + grid.getWidth() / 3, grid.getY() + grid.getHeight() / 3,
                                                      grid.getWidth() / 3, grid.getHeight() / 3);
        EXPECT_GT (pixelsNear (image, centreCell, theme::accent), 100);
        // The left third holds no selected cell, so almost no accent may show there.
        EXPECT_LT (pixelsNear (image, grid.withWidth (grid.getWidth() / 3), theme::accent), 20);
        // The drive knob's fill uses the saturation module's accent, not the theme accent.
        EXPECT_EQ (panel.driveKnob.slider.findColour (juce::Slider::rotarySliderFillColourId),
                   moduleAccentColour (moduleSaturation));
    }
}
