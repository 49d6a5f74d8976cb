#include "ui/Theme.h"
#include "support/ComponentTestTools.h"
#include "engine/ParameterNames.h"
#include "modules/FilterModule.h"
#include "panels/FilterPanel.h"
#include "engine/FactoryChains.h"
#include "support/ProcessorHarness.h"
#include "support/SignalTools.h"

#include "support/ScreenImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>

namespace
{
// A wide Filter tile (the width the Dynamics tile gets in the default editor), and the
// Filter tile of the default 1280 x 864 editor itself.
constexpr int tileWidth = 236;
constexpr int tileHeight = 674;
constexpr int editorTileWidth = 164;

juce::MouseEvent clickAt (juce::Component& component, juce::Point<int> position)
{
    const auto p = position.toFloat();
    return syntheticMouseEvent (component, p, p);
}

// Counts the gestures of one parameter.
struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    explicit GestureCounter (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~GestureCounter() override { parameter.removeListener (this); }

    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int, bool starting) override { starting ? ++begins : ++ends; }

    juce::AudioProcessorParameter& parameter;
    int begins = 0, ends = 0;
};

// Runs a standalone Filter module long enough for every ramp to settle (the longest is 50 ms).
// The readout of a Filter module run by hand with these settings until its ramps settle.
FilterCurveValues settledReadout (int mode, float knob, float reso = 0.0f, float drive = 0.0f)
{
    FilterModule module;
    module.prepare (48000.0, 512, 2);
    juce::AudioBuffer<float> block (2, 512);
    const FilterSettings settings { mode, knob, reso, drive };
    for (int i = 0; i < 20; ++i)
    {
        block.clear();
        module.process (block, settings);
    }
    return FilterCurveValues::from (module.readout);
}

int pixelsNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    return ::pixelsNear (image, area, colour, 40);
}

class FilterPanelTest : public ::testing::Test
{
protected:
    FilterPanelTest() { panel.setSize (tileWidth, tileHeight); }
    void TearDown() override { applyTheme (themeRgb); }

    // What the Filter publishes after running a block: the readout, and the processor's
    // word that the module ran in the latest block.
    void setReadout (const FilterCurveValues& v)
    {
        markRunning();
        auto& r = h.processor.filter.readout;
        r.displayCutoff.store (v.displayCutoff);
        r.showsHighCut.store (v.showsHighCut);
        r.highCutHz.store (v.highCutHz);
        r.lowCutHz.store (v.lowCutHz);
        r.highCutQ.store (v.highCutQ);
        r.lowCutQ.store (v.lowCutQ);
        r.thruBlend.store (v.thruBlend);
        r.highCutOrder.store (v.highCutOrder);
        r.lowCutOrder.store (v.lowCutOrder);
        r.isComb.store (v.isComb);
        r.combFreq.store (v.combFreq);
        r.combQ.store (v.combQ);
        r.combAmount.store (v.combAmount);
        r.combFeedback.store (v.combFeedback);
        r.amount.store (v.amount);
    }

    void markRunning()
    {
        h.processor.displayBlockCount.fetch_add (1);
        h.processor.moduleRanLastBlock[moduleFilter].store (true);
    }

    juce::Image render()
    {
        juce::Image image (juce::Image::ARGB, panel.getWidth(), panel.getHeight(), true);
        juce::Graphics g (image);
        panel.paintEntireComponent (g, true);
        return image;
    }

    ProcessorHarness h;
    FilterPanel panel { h.processor, h.processor.filter, h.processor.apvts };
};

juce::String parameterIdOf (const Knob& knob)
{
    if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (knob.getParameter()))
        return withId->paramID;
    return {};
}
} // namespace

TEST_F (FilterPanelTest, BindsItsControlsWithTheirTooltips)
{
    EXPECT_TRUE (panel.modePills.isBound());
    EXPECT_EQ (panel.modePills.getNames(),
               juce::StringArray ({ "CLEAN", "DJ", "LADDER", "SVF", "MS-20", "SEM", "COMB" }));
    EXPECT_EQ (panel.modePills.getTooltip(), "Filter character - see each mode's identity in the curve");

    EXPECT_EQ (parameterIdOf (panel.sweepKnob), "flt.knob");
    EXPECT_EQ (parameterIdOf (panel.resoKnob), "flt.reso");
    EXPECT_EQ (parameterIdOf (panel.driveKnob), "flt.drive");
    EXPECT_EQ (panel.sweepKnob.getLabel(), "Sweep");
    EXPECT_EQ (panel.sweepKnob.getType(), 0);
    EXPECT_EQ (panel.resoKnob.getType(), 1);
    EXPECT_TRUE (panel.sweepKnob.getTooltip().startsWith ("Bipolar: left of centre sweeps a high cut down"));
    EXPECT_EQ (panel.resoKnob.getTooltip(), "Emphasis at the cutoff - how much the filter peaks before it rolls off");
    EXPECT_TRUE (panel.driveKnob.getTooltip().startsWith ("Saturates the filter itself (LADDER, DJ)"));

    EXPECT_EQ (panel.getNickname(), "SWEEP");
    EXPECT_TRUE (panel.hasTrim());
    EXPECT_NE (panel.getPowerParameter(), nullptr);
}

TEST_F (FilterPanelTest, LaysOutTheTileInCleanAndInADriveCharacter)
{
    // Content (16, 46, 210, 620): display min(241, max(206, 80)) = 206 high; the bottom
    // row takes clamp(362 / 4, 76, 100) = 90 px; Sweep gets max(242 / 2, 100) = 121 px.
    EXPECT_EQ (panel.getCurrentMode(), 0);
    EXPECT_FALSE (panel.driveKnob.isVisible());
    EXPECT_EQ (panel.getCurveArea(), juce::Rectangle<int> (16, 46, 210, 206));
    EXPECT_EQ (panel.modePills.getBounds(), juce::Rectangle<int> (16, 258, 210, 38));
    EXPECT_EQ (panel.getCaptionArea(), juce::Rectangle<int> (16, 546, 210, 30));
    EXPECT_EQ (panel.sweepKnob.getBounds(), juce::Rectangle<int> (60, 349, 121, 151));
    EXPECT_EQ (panel.resoKnob.getBounds(), juce::Rectangle<int> (18, 578, 206, 86));

    struct Case
    {
        const char* name;
        int mode;
        bool drive;
    };
    for (const auto& c : { Case { "DJ", 1, true }, Case { "LADDER", 2, true }, Case { "SVF", 3, false },
                           Case { "MS-20", 4, true }, Case { "SEM", 5, false }, Case { "COMB", 6, true },
                           Case { "CLEAN", 0, false } })
    {
        SCOPED_TRACE (c.name);
        h.set ("flt.mode", (float) c.mode);
        panel.refresh();
        EXPECT_EQ (panel.getCurrentMode(), c.mode);
        EXPECT_EQ (panel.driveKnob.isVisible(), c.drive);
        EXPECT_EQ (panel.getCurveArea(), juce::Rectangle<int> (16, 46, 210, 206));
        EXPECT_EQ (panel.sweepKnob.getBounds(), juce::Rectangle<int> (60, 349, 121, 151));
        if (c.drive)
        {
            EXPECT_EQ (panel.resoKnob.getBounds(), juce::Rectangle<int> (18, 578, 101, 86));
            EXPECT_EQ (panel.driveKnob.getBounds(), juce::Rectangle<int> (123, 578, 101, 86));
        }
        else
        {
            EXPECT_EQ (panel.resoKnob.getBounds(), juce::Rectangle<int> (18, 578, 206, 86));
        }
    }
}

TEST_F (FilterPanelTest, LaysOutTheDefaultEditorsTile)
{
    // Content (16, 46, 138, 620): display round(138 x 1.15) = 159 high; the bottom row
    // takes clamp(409 / 4, 76, 100) = 100 px; Sweep is limited to the 138-px width.
    panel.setSize (editorTileWidth, tileHeight);
    EXPECT_EQ (panel.getCurveArea(), juce::Rectangle<int> (16, 46, 138, 159));
    EXPECT_EQ (panel.modePills.getBounds(), juce::Rectangle<int> (16, 211, 138, 38));
    EXPECT_EQ (panel.getCaptionArea(), juce::Rectangle<int> (16, 536, 138, 30));
    EXPECT_EQ (panel.sweepKnob.getBounds(), juce::Rectangle<int> (16, 312, 138, 168));
    EXPECT_EQ (panel.resoKnob.getBounds(), juce::Rectangle<int> (18, 568, 134, 96));

    h.set ("flt.mode", 2.0f);
    panel.refresh();
    EXPECT_EQ (panel.resoKnob.getBounds(), juce::Rectangle<int> (18, 568, 65, 96));
    EXPECT_EQ (panel.driveKnob.getBounds(), juce::Rectangle<int> (87, 568, 65, 96));

    // The lower row's 34-px pills cannot hold "MS-20" at 11 px: every name shrinks alike,
    // but not below 8 px.
    EXPECT_LT (panel.modePills.textHeight(), 11.0f);
    EXPECT_GE (panel.modePills.textHeight(), 8.0f);
    panel.modePills.setSize (40, 38);
    EXPECT_EQ (panel.modePills.textHeight(), 8.0f);
}

// The chosen name, drawn dark on the lit capsule, stays inside the capsule with a pixel
// to spare at its rounded ends: every name in the 24-px pills of the smallest editor's
// tile (1000 px wide: a 99-px row) and in the 34-px ones of the default editor's (138 px).
TEST_F (FilterPanelTest, TheChosenNameFitsInsideItsLitCapsule)
{
    SweepModePills pills (h.processor.apvts, "flt.mode", { "CLEAN", "DJ", "LADDER", "SVF", "MS-20", "SEM", "COMB" }, {});
    const auto paintWithChosenText = [&pills] (juce::Colour text)
    {
        theme::background = text; // the chosen name's colour, used nowhere else by the pills
        juce::Image image (juce::Image::ARGB, pills.getWidth(), pills.getHeight(), true);
        juce::Graphics g (image);
        pills.paint (g);
        return image;
    };

    for (const auto width : { 99, editorTileWidth - 26 })
    {
        pills.setSize (width, 38);
        for (int i = 0; i < 7; ++i)
        {
            SCOPED_TRACE (juce::String (width) + " px, " + pills.getNames()[i]);
            h.set ("flt.mode", (float) i);
            for (int tick = 0; tick < 40; ++tick)
                pills.advanceHighlight();

            // Where the text shows at all: the pixels a red text changes against an invisible one.
            const auto withText = paintWithChosenText (juce::Colours::red);
            const auto withoutText = paintWithChosenText (juce::Colours::transparentBlack);
            applyTheme (themeRgb);

            const auto lit = pills.getHighlight().reduced (2.0f);
            juce::Path inside;
            inside.addRoundedRectangle (lit.reduced (1.0f), lit.getHeight() / 2.0f - 1.0f);

            int ink = 0, outside = 0;
            for (int y = 0; y < withText.getHeight(); ++y)
                for (int x = 0; x < withText.getWidth(); ++x)
                {
                    const auto a = withText.getPixelAt (x, y), b = withoutText.getPixelAt (x, y);
                    if (std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen())
                            + std::abs (a.getBlue() - b.getBlue())
                        > 24)
                    {
                        ++ink;
                        outside += inside.contains ((float) x + 0.5f, (float) y + 0.5f) ? 0 : 1;
                    }
                }

            EXPECT_GT (ink, 12);
            EXPECT_EQ (outside, 0);
        }
    }
}

TEST_F (FilterPanelTest, SmallTilesNeverGetNegativeSizes)
{
    // Display min(h, 80 or more), then gap 6, pills 38, gap 8, each min(rest, size); the
    // bottom row min(rest, clamp(rest / 4, 76, 100)) and the caption min(rest, 30) above
    // it; Sweep gets what is left. A bottom row with no height leaves Reso nowhere, not
    // where a taller tile put it.
    using R = juce::Rectangle<int>;
    struct Case
    {
        int w, h;
        R curve, pills, reso, caption, sweep;
    };
    const Case cases[] {
        { 236, 300, { 16, 46, 210, 82 }, { 16, 134, 210, 38 }, { 18, 218, 206, 72 }, { 16, 186, 210, 30 }, { 71, 180, 100, 6 } },
        { 120, 200, { 16, 46, 94, 80 }, { 16, 132, 94, 38 }, { 18, 180, 90, 10 }, { 16, 178, 94, 0 }, { 16, 178, 94, 0 } },
        { 120, 154, { 16, 46, 94, 80 }, { 16, 132, 94, 14 }, {}, { 16, 146, 94, 0 }, { 16, 146, 94, 0 } },
        { 30, 60, { 16, 46, 4, 6 }, { 16, 52, 4, 0 }, {}, { 16, 52, 4, 0 }, { 16, 52, 4, 0 } },
        { 0, 0, { 16, 46, 0, 0 }, { 16, 46, 0, 0 }, {}, { 16, 46, 0, 0 }, { 16, 46, 0, 0 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.w) + "x" + juce::String (c.h));
        panel.setSize (tileWidth, tileHeight);
        panel.setSize (c.w, c.h);

        EXPECT_EQ (panel.getCurveArea(), c.curve);
        EXPECT_EQ (panel.modePills.getBounds(), c.pills);
        EXPECT_EQ (panel.resoKnob.getBounds(), c.reso);
        EXPECT_EQ (panel.getCaptionArea(), c.caption);
        EXPECT_EQ (panel.sweepKnob.getBounds(), c.sweep);
    }
}

TEST_F (FilterPanelTest, PillGeometryKeepsRowsNonNegative)
{
    // 210 x 38: rows of min(38, 36 / 2) = 18 px; three pills above, four below, a 2-px gap.
    const auto& pills = panel.modePills;
    EXPECT_EQ (pills.getPillBounds (0), juce::Rectangle<int> (0, 0, 70, 18));
    EXPECT_EQ (pills.getPillBounds (2), juce::Rectangle<int> (140, 0, 70, 18));
    EXPECT_EQ (pills.getPillBounds (3), juce::Rectangle<int> (0, 20, 52, 18));
    EXPECT_EQ (pills.getPillBounds (4), juce::Rectangle<int> (52, 20, 53, 18));
    EXPECT_EQ (pills.getPillBounds (6), juce::Rectangle<int> (157, 20, 53, 18));

    // A pill strip 1 px high has rows of 0 px, not -1 px.
    juce::AudioProcessorValueTreeState& state = h.processor.apvts;
    SweepModePills tiny (state, "flt.mode", { "A", "B", "C", "D" }, {});
    for (const auto height : { 0, 1, 2, 3 })
    {
        SCOPED_TRACE (height);
        tiny.setSize (40, height);
        for (int i = 0; i < 4; ++i)
            EXPECT_GE (tiny.getPillBounds (i).getHeight(), 0);
        juce::Image image (juce::Image::ARGB, 40, 4, true);
        juce::Graphics g (image);
        tiny.paintEntireComponent (g, true);
    }
}

TEST_F (FilterPanelTest, ClicksSelectThePillUnderTheMouseAndNothingInTheGap)
{
    auto& pills = panel.modePills;
    auto* parameter = h.processor.apvts.getParameter ("flt.mode");
    ASSERT_NE (parameter, nullptr);

    struct Case
    {
        const char* name;
        juce::Point<int> position;
        int expected; // -1: nothing selected, the parameter keeps its value
    };
    const Case cases[] = {
        { "top-left corner", { 0, 0 }, 0 },      { "top-right corner", { 209, 0 }, 2 },
        { "bottom-left corner", { 0, 37 }, 3 },  { "bottom-right corner", { 209, 37 }, 6 },
        { "last pixel of DJ", { 139, 17 }, 1 },  { "first pixel of LADDER", { 140, 17 }, 2 },
        { "SVF/MS-20 border", { 52, 20 }, 4 },   { "gap, first line", { 100, 18 }, -1 },
        { "gap, second line", { 5, 19 }, -1 },   { "outside", { 100, 40 }, -1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        h.set ("flt.mode", 5.0f); // SEM, a pill no case expects
        GestureCounter gestures (*parameter);
        pills.mouseDown (clickAt (pills, c.position));

        const auto mode = juce::roundToInt (h.get ("flt.mode"));
        EXPECT_EQ (mode, c.expected < 0 ? 5 : c.expected);
        EXPECT_EQ (gestures.begins, c.expected < 0 ? 0 : 1);
        EXPECT_EQ (gestures.ends, gestures.begins);
        EXPECT_EQ (pills.getSelectedIndex(), mode);
    }
}

TEST_F (FilterPanelTest, HighlightJumpsOnceThenGlides)
{
    auto& pills = panel.modePills;
    EXPECT_FALSE (pills.isHighlightValid());
    panel.refresh();
    EXPECT_EQ (pills.getHighlight(), pills.getPillBounds (0).toFloat());

    h.set ("flt.mode", 6.0f);
    panel.refresh();
    const auto target = pills.getPillBounds (6).toFloat();
    EXPECT_NEAR (pills.getHighlight().getX(), 0.3f * target.getX(), 1.0e-3f);
    EXPECT_NEAR (pills.getHighlight().getY(), 0.3f * target.getY(), 1.0e-3f);
    EXPECT_EQ (pills.getHighlight().getWidth(), target.getWidth()); // size follows at once

    for (int tick = 0; tick < 40; ++tick)
        panel.refresh();
    EXPECT_EQ (pills.getHighlight(), target);
}

TEST_F (FilterPanelTest, LowPassReadsMinusThreeDecibelsAtItsCutoffPerSection)
{
    // A 12 dB/oct section at Q 0.707 is 3 dB down at its cutoff; CLEAN's fully blended
    // second section doubles that. Tolerance 0.05 dB: the formula is exact, the high-pass
    // at 1 Hz costs nothing at 1 kHz.
    struct Case
    {
        const char* name;
        float order;
        float expectedDb;
    };
    for (const auto& c : { Case { "12 dB/oct", 1.0f, -3.01f }, Case { "24 dB/oct", 2.0f, -6.02f } })
    {
        SCOPED_TRACE (c.name);
        FilterCurveValues v;
        v.highCutHz = 1000.0f;
        v.lowCutHz = 1.0f;
        v.highCutOrder = c.order;
        v.amount = 1.0f;
        EXPECT_NEAR (filterResponseDb (v, 1000.0f), c.expectedDb, 0.05f);
        EXPECT_NEAR (filterResponseDb (v, 50.0f), 0.0f, 0.05f);
        EXPECT_LT (filterResponseDb (v, 10000.0f), 12.0f * c.order * -3.0f);
    }

    // The module's own readout at a low-pass sweep draws the same law: 3 dB down at the
    // published cutoff for the 2-pole SVF.
    const auto svf = settledReadout (3, -0.5f);
    ASSERT_FALSE (svf.isComb);
    ASSERT_TRUE (svf.showsHighCut);
    EXPECT_NEAR (filterResponseDb (svf, svf.displayCutoff), -3.01f, 0.1f);
}

TEST_F (FilterPanelTest, CentreOfTheSweepReadsFlat)
{
    for (int mode = 0; mode < 6; ++mode)
    {
        SCOPED_TRACE (mode);
        const auto v = settledReadout (mode, 0.0f, 0.8f);
        for (float f = 20.0f; f <= 20000.0f; f *= 1.1f)
            ASSERT_NEAR (filterResponseDb (v, f), 0.0f, 0.01f) << f << " Hz";
    }

    // Drawn: the whole curve sits on the 0 dB line.
    setReadout (settledReadout (0, 0.0f));
    panel.refresh();
    const auto bounds = panel.getResponsePath().getBounds();
    EXPECT_NEAR (bounds.getY(), panel.yForDecibels (0.0f), 0.01f);
    EXPECT_LT (bounds.getHeight(), 0.01f);
}

TEST_F (FilterPanelTest, CombCurveHasItsNotches)
{
    // Knob 0.5: comb at 800 x 16^0.5 = 3200 Hz, fully wet. Nulls at the comb frequency
    // and its odd harmonic, near unity at the even one.
    const auto v = settledReadout (6, 0.5f);
    ASSERT_TRUE (v.isComb);
    ASSERT_NEAR (v.combFreq, 3200.0f, 1.0f);
    ASSERT_GT (v.combAmount, 0.99f);

    EXPECT_LE (filterResponseDb (v, v.combFreq), -60.0f);
    EXPECT_LE (filterResponseDb (v, 3.0f * v.combFreq), -20.0f);
    EXPECT_GE (filterResponseDb (v, 2.0f * v.combFreq), -3.0f);
    EXPECT_GE (filterResponseDb (v, 200.0f), -3.0f);

    // A comb with no mix is flat.
    auto dry = v;
    dry.combAmount = 0.0f;
    EXPECT_EQ (filterResponseDb (dry, v.combFreq), 0.0f);

    // Drawn with one point per pixel of the 210-px display, and the notch reaches deep.
    setReadout (v);
    panel.refresh();
    int points = 0;
    for (juce::Path::Iterator it (panel.getResponsePath()); it.next();)
        ++points;
    EXPECT_EQ (points, 210);
    EXPECT_GT (panel.getResponsePath().getBounds().getBottom(), panel.yForDecibels (-40.0f));
}

TEST_F (FilterPanelTest, ResponseNeverLeavesItsFloor)
{
    FilterCurveValues v;
    v.highCutHz = 20.0f;
    v.highCutOrder = 2.0f;
    v.thruBlend = 0.0f; // CLEAN fully closed: silent
    EXPECT_EQ (filterResponseDb (v, 20000.0f), -90.0f);

    v.highCutQ = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ (filterResponseDb (v, 1000.0f), -90.0f);
}

TEST_F (FilterPanelTest, CaptionNamesTheCutoffAndDisappearsAtTheEdges)
{
    struct Case
    {
        const char* name;
        bool comb;
        bool highCut;
        float cutoff;
        float combMix;
        const char* title; // empty: no caption
        const char* value;
    };
    const Case cases[] = {
        { "just under 1 kHz", false, true, 999.6f, 0.0f, "LOW PASS", "1000 Hz" },
        { "1 kHz", false, true, 1000.0f, 0.0f, "LOW PASS", "1.00 kHz" },
        { "1.5 kHz", false, true, 1500.0f, 0.0f, "LOW PASS", "1.50 kHz" },
        { "low pass at 19 kHz", false, true, 19000.0f, 0.0f, "LOW PASS", "19.00 kHz" },
        { "low pass above 19 kHz", false, true, 19001.0f, 0.0f, "", "" },
        { "high pass at 22 Hz", false, false, 22.0f, 0.0f, "HIGH PASS", "22 Hz" },
        { "high pass below 22 Hz", false, false, 21.9f, 0.0f, "", "" },
        { "high pass at 4.2 kHz", false, false, 4200.0f, 0.0f, "HIGH PASS", "4.20 kHz" },
        { "comb", true, false, 800.0f, 0.02f, "COMB", "800 Hz" },
        { "comb almost dry", true, false, 800.0f, 0.019f, "", "" },
    };

    const auto accent = moduleAccentColour (moduleFilter);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FilterCurveValues v;
        v.isComb = c.comb;
        v.showsHighCut = c.highCut;
        v.displayCutoff = c.cutoff;
        v.combFreq = c.cutoff;
        v.combAmount = c.combMix;
        setReadout (v);
        panel.refresh();

        EXPECT_EQ (panel.getCaptionTitle(), c.title);
        EXPECT_EQ (panel.getCaptionValue(), c.value);

        // The title is painted in the accent only when the caption applies.
        const auto accentPixels = pixelsNear (render(), panel.getCaptionArea().withHeight (15), accent);
        if (juce::String (c.title).isEmpty())
            EXPECT_EQ (accentPixels, 0);
        else
            EXPECT_GT (accentPixels, 5);
    }
}

TEST_F (FilterPanelTest, RedrawsOnlyWhenTheReadoutChanges)
{
    FilterCurveValues v;
    v.highCutHz = 2000.0f;
    v.displayCutoff = 2000.0f;
    setReadout (v);
    panel.refresh();
    EXPECT_EQ (panel.getShownValues().highCutHz, 2000.0f);

    // The wet amount alone does not count as a change.
    markRunning();
    h.processor.filter.readout.amount.store (0.5f);
    panel.refresh();
    EXPECT_EQ (panel.getShownValues().amount, 1.0f);

    markRunning();
    h.processor.filter.readout.highCutHz.store (2100.0f);
    panel.refresh();
    EXPECT_EQ (panel.getShownValues().highCutHz, 2100.0f);
    EXPECT_EQ (panel.getShownValues().amount, 0.5f);
}

TEST_F (FilterPanelTest, AnalyserShowsTheFilterOutputAndSurvivesAZeroRate)
{
    auto& scope = h.processor.moduleScopes[(size_t) moduleFilter];
    scope.prepare();
    // A tone on the analyser's 61st point (j = 60 of 96), about 1570 Hz: bin 66.98 at 48 kHz.
    const auto toneHz = 20.0 * std::pow (1000.0, 60.0 / 95.0);
    const auto tone = signals::sine (toneHz, 48000.0, 2048, 1.0f);

    for (int tick = 0; tick < 30; ++tick)
    {
        scope.write (tone.data(), tone.data(), (int) tone.size());
        panel.refresh();
    }
    ASSERT_TRUE (panel.isAnalyserValid());

    // A full-scale sine reads about 0 dB in its bin (0.02 bin off centre: no scalloping to
    // speak of), and a bin far away stays near the -66 dB floor.
    EXPECT_NEAR (panel.analyserLevelDb (67), 0.0f, 1.0f);
    EXPECT_LT (panel.analyserLevelDb (400), -50.0f);

    // The path peaks at that point, at the top of the display (0 dB).
    const auto bounds = panel.getAnalyserPath().getBounds();
    EXPECT_NEAR (bounds.getY(), (float) panel.getCurveArea().getY(), 4.0f);

    // An unchanged scope costs nothing: the levels stay as they are.
    const auto before = panel.analyserLevelDb (400);
    panel.refresh();
    EXPECT_EQ (panel.analyserLevelDb (400), before);

    // A processor that never learned its rate maps everything to the top bin, finitely.
    h.processor.sampleRate = 0.0;
    scope.write (tone.data(), tone.data(), (int) tone.size());
    panel.refresh();
    const auto zeroRate = panel.getAnalyserPath().getBounds();
    EXPECT_TRUE (std::isfinite (zeroRate.getY()) && std::isfinite (zeroRate.getHeight()));
    EXPECT_LE (zeroRate.getBottom(), (float) panel.getCurveArea().getBottom() + 0.01f);
}

// A tone fills the analyser; after a resize the screen holds the outline at the new
// display only, also outside the area the analyser's own repaints reach.
TEST_F (FilterPanelTest, AResizeLeavesNothingOfTheOldAnalyserOnTheScreen)
{
    auto& scope = h.processor.moduleScopes[(size_t) moduleFilter];
    scope.prepare();
    const auto tone = signals::sine (1000.0, 48000.0, 2048, 1.0f);
    panel.setVisible (true);
    ScreenImage screen (panel);

    const auto ticks = [&] (int count)
    {
        for (int tick = 0; tick < count; ++tick)
        {
            scope.write (tone.data(), tone.data(), (int) tone.size());
            panel.refresh();
            screen.present();
        }
    };
    ticks (30);

    for (const auto size : { juce::Point<int> (editorTileWidth, tileHeight), juce::Point<int> (tileWidth, tileHeight) })
    {
        SCOPED_TRACE (size.toString());
        panel.setSize (size.x, size.y);
        screen.present();
        ticks (3);
        EXPECT_EQ (screen.stalePixels(), 0) << screen.stale().bounds.toString();
    }
}

TEST_F (FilterPanelTest, DrawsTheCurveInTheAccentInsideTheDisplay)
{
    setReadout (settledReadout (3, -0.5f, 0.6f));
    panel.refresh();
    const auto image = render();
    const auto accent = moduleAccentColour (moduleFilter);
    EXPECT_GT (pixelsNear (image, panel.getCurveArea(), accent), 100);
    EXPECT_EQ (pixelsNear (image, panel.getCurveArea().withY (panel.getCurveArea().getBottom() + 1).withHeight (4),
                           accent),
               0);
}

//==============================================================================
// What the display shows while the Filter does not run: switched off, faded out, or with
// no audio arriving. It must be the picture the running module gives for the setting.
namespace
{
// The same picture: every value within a millionth (a parameter set in its own units comes
// back from the host's 0..1 a few ulps off what the test wrote), the flags equal.
void expectShows (const FilterPanel& panel, const FilterCurveValues& expected)
{
    const auto& shown = panel.getShownValues();
    EXPECT_EQ (shown.isComb, expected.isComb);
    EXPECT_EQ (shown.showsHighCut, expected.showsHighCut);

    const std::pair<const char*, float FilterCurveValues::*> fields[] {
        { "displayCutoff", &FilterCurveValues::displayCutoff }, { "highCutHz", &FilterCurveValues::highCutHz },
        { "lowCutHz", &FilterCurveValues::lowCutHz },           { "highCutQ", &FilterCurveValues::highCutQ },
        { "lowCutQ", &FilterCurveValues::lowCutQ },             { "thruBlend", &FilterCurveValues::thruBlend },
        { "highCutOrder", &FilterCurveValues::highCutOrder },   { "lowCutOrder", &FilterCurveValues::lowCutOrder },
        { "combFreq", &FilterCurveValues::combFreq },           { "combQ", &FilterCurveValues::combQ },
        { "combAmount", &FilterCurveValues::combAmount },       { "combFeedback", &FilterCurveValues::combFeedback },
        { "amount", &FilterCurveValues::amount },
    };
    for (const auto& [name, field] : fields)
        EXPECT_NEAR (shown.*field, expected.*field, 1.0e-6f * std::max (1.0f, std::abs (expected.*field))) << name;
}

class FilterPanelPlayingTest : public FilterPanelTest
{
protected:
    FilterPanelPlayingTest()
    {
        h.prepare();
        h.processor.editorOpened(); // the displays are written only while an editor is open
    }

    ~FilterPanelPlayingTest() override { h.processor.editorClosed(); }

    // A few blocks of audio, then one editor tick.
    void play()
    {
        h.run (noise);
        panel.refresh();
    }

    const std::vector<float> noise = signals::noise (4096, 0.25f, 3);
};

const FactoryChain& chainNamed (const juce::String& name)
{
    for (const auto& chain : getFactoryChains())
        if (chain.name == name)
            return chain;
    throw std::runtime_error ("no chain named " + name.toStdString());
}
} // namespace

TEST_F (FilterPanelPlayingTest, AFilterSwitchedOffShowsWhatItIsSetTo)
{
    h.set ("flt.knob", -0.66f); // LP 66 in CLEAN
    play();
    EXPECT_EQ (panel.getCaptionTitle(), "LOW PASS");
    EXPECT_EQ (panel.getCaptionValue(), "209 Hz");

    // Off, then the sweep back to THRU: no caption and a flat curve, as the running
    // module shows it.
    h.set ("flt.on", 0.0f);
    play();
    h.set ("flt.knob", 0.0f);
    panel.refresh();
    EXPECT_EQ (panel.getCaptionTitle(), "");
    for (auto hz : { 30.0f, 209.0f, 1000.0f, 15000.0f })
        EXPECT_NEAR (filterResponseDb (panel.getShownValues(), hz), 0.0f, 1.0e-3f) << hz << " Hz";

    // Still off: HP 44 and SEM show at once, with their curve.
    h.set ("flt.knob", 0.44f);
    h.set ("flt.mode", 5.0f);
    panel.refresh();
    expectShows (panel, settledReadout (5, 0.44f));
    EXPECT_EQ (panel.getCaptionTitle(), "HIGH PASS");
    EXPECT_EQ (panel.getCaptionValue(), FilterPanel::formatCutoff (settledReadout (5, 0.44f).displayCutoff));

    // Switched on again, the module's own readout takes over with the same picture.
    h.set ("flt.on", 1.0f);
    play();
    expectShows (panel, settledReadout (5, 0.44f));
}

TEST_F (FilterPanelPlayingTest, CompareSlotsAndChainsShowTheirOwnFilterAtOnce)
{
    h.processor.applyFactoryChain (chainNamed ("Bus Glue"));
    play();
    EXPECT_EQ (panel.getCaptionTitle(), "LOW PASS");
    EXPECT_EQ (panel.getCaptionValue(), "13.03 kHz");

    // B starts blank: every module off, the sweep at THRU. The next tick shows it, before
    // any block has run, and so do the ticks after blocks.
    h.processor.selectCompareSlot (1);
    panel.refresh();
    EXPECT_EQ (panel.getCaptionTitle(), "");
    expectShows (panel, settledReadout (0, 0.0f));
    play();
    EXPECT_EQ (panel.getCaptionTitle(), "");

    h.processor.selectCompareSlot (0);
    panel.refresh();
    EXPECT_EQ (panel.getCaptionValue(), "13.03 kHz");
}

TEST_F (FilterPanelPlayingTest, ASoloElsewhereOrStoppedAudioLeavesNoStaleCurve)
{
    struct Case
    {
        const char* name;
        std::function<void (ProcessorHarness&)> stopFilter; // how the Filter stops running
        bool blocksKeepComing;
    };
    const Case cases[] = {
        { "another module soloed", [] (ProcessorHarness& harness) { harness.processor.soloModule.store (moduleEq); }, true },
        { "no audio arrives", [] (ProcessorHarness&) {}, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        h.processor.soloModule.store (-1);
        h.set ("flt.mode", 3.0f);
        h.set ("flt.knob", -0.5f);
        play();
        expectShows (panel, settledReadout (3, -0.5f));

        c.stopFilter (h);
        for (int i = 0; i < 4; ++i)
            play(); // a solo crossfades out over 12 ms

        h.set ("flt.knob", 0.7f);
        for (int tick = 0; tick <= ModuleActivity::stoppedAfterTicks; ++tick)
            c.blocksKeepComing ? play() : panel.refresh();

        expectShows (panel, settledReadout (3, 0.7f));
    }
}

TEST_F (FilterPanelTest, AFreshPanelShowsTheSettingBeforeAnyAudio)
{
    h.set ("flt.mode", 4.0f);
    h.set ("flt.knob", -0.3f);
    h.set ("flt.reso", 0.6f);
    h.set ("flt.drive", 0.5f);

    FilterPanel fresh { h.processor, h.processor.filter, h.processor.apvts };
    fresh.setSize (tileWidth, tileHeight);
    fresh.refresh();
    expectShows (fresh, settledReadout (4, -0.3f, 0.6f, 0.5f));
    EXPECT_EQ (fresh.getCaptionTitle(), "LOW PASS");
}
