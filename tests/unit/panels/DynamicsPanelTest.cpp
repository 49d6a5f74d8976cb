#include "ui/Theme.h"
#include "support/ComponentTestTools.h"
#include "engine/ParameterNames.h"
#include "panels/DynamicsPanel.h"
#include "support/ProcessorHarness.h"
#include "support/SignalTools.h"
#include "support/ScreenImage.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace
{
// The Dynamics tile of a default 1280 x 864 editor: the last of the six panels in
// the default order, weight 20 of 100 over 1178 px, full module-area height.
constexpr int tileWidth = 236;
constexpr int tileHeight = 674;

juce::MouseEvent clickAt (juce::Component& component, float y)
{
    const juce::Point<float> position ((float) component.getWidth() * 0.5f, y);
    return syntheticMouseEvent (component, position, position);
}

juce::String parameterIdOf (const Knob* knob)
{
    if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (knob->getParameter()))
        return withId->paramID;
    return {};
}

class DynamicsPanelTest : public ::testing::Test
{
protected:
    DynamicsPanelTest() { panel.setSize (tileWidth, tileHeight); }
    void TearDown() override { applyTheme (themeRgb); }

    juce::StringArray visibleKnobIds()
    {
        juce::StringArray ids;
        for (auto* knob : panel.getAllKnobs())
            if (knob->isVisible())
                ids.add (parameterIdOf (knob));
        return ids;
    }

    // What the module publishes after running a block: its readout, and the processor's
    // word that it ran in the latest block.
    void setReadout (float gainReductionDb, float outputPeak, bool stageActive = false)
    {
        h.processor.displayBlockCount.fetch_add (1);
        h.processor.moduleRanLastBlock[moduleDynamics].store (true);
        auto& r = h.processor.dynamics.readout;
        r.gainReductionDb.store (gainReductionDb);
        r.outputPeak.store (outputPeak);
        r.stageActive.store (stageActive);
    }

    ProcessorHarness h;
    DynamicsPanel panel { h.processor, h.processor.dynamics, h.processor.apvts };
};

const char* const threshTip = "Level that starts gain reduction";
const char* const makeupTip = "Output gain to give back what compression took away";

constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
} // namespace

TEST_F (DynamicsPanelTest, StartsInGlueWithItsControlsBound)
{
    EXPECT_EQ (panel.getShownMode(), 1);
    EXPECT_EQ (panel.getShownStage(), 0);
    EXPECT_TRUE (panel.getShownAutoRelease());
    EXPECT_EQ (panel.getShownBand(), 1);
    EXPECT_EQ (panel.getAllKnobs().size(), 21u);

    EXPECT_TRUE (panel.modePills.isBound());
    EXPECT_TRUE (panel.stagePills.isBound());
    EXPECT_TRUE (panel.autoGainSwitch.isBound());
    EXPECT_TRUE (panel.autoReleaseSwitch.isBound());
    EXPECT_EQ (panel.modePills.getSegments().items, juce::StringArray ({ "DRUM", "GLUE", "VOX", "MULTI" }));
    EXPECT_EQ (panel.stagePills.getSegments().items, juce::StringArray ({ "LIMIT", "CLIP" }));
    EXPECT_EQ (panel.autoGainSwitch.getCaption(), "Auto gain");
    EXPECT_EQ (panel.autoReleaseSwitch.getCaption(), "Auto rel");
    EXPECT_TRUE (panel.hasTrim());
    ASSERT_NE (panel.getPowerParameter(), nullptr);

    // Every knob is bound, in the module accent, medium; only Makeup is bipolar.
    for (auto* knob : panel.getAllKnobs())
    {
        SCOPED_TRACE (knob->getLabel());
        ASSERT_NE (knob->getParameter(), nullptr);
        EXPECT_EQ (knob->getType(), 1);
        EXPECT_EQ (knob->slider.findColour (juce::Slider::rotarySliderFillColourId), moduleAccentColour (moduleDynamics));
        EXPECT_EQ ((bool) knob->slider.getProperties()["bipolar"], knob == &panel.makeupKnob);
        EXPECT_TRUE (knob->getTooltip().isNotEmpty());
    }
    EXPECT_EQ (parameterIdOf (panel.upKnobs[2].get()), "dyn.mbUpHigh");
    EXPECT_EQ (parameterIdOf (panel.downKnobs[0].get()), "dyn.mbDnLow");

    EXPECT_TRUE (panel.scope.isVisible());
    EXPECT_FALSE (panel.bandStrip.isVisible());
    EXPECT_EQ (panel.bandStrip.getParentComponent(), &panel);
}

TEST_F (DynamicsPanelTest, ModeStageAndAutoReleaseChooseTheVisibleControls)
{
    struct Case
    {
        const char* name;
        int mode, stage;
        bool autoRelease;
        juce::StringArray knobs; // in getAllKnobs order
        bool autoReleaseSwitch;
        const char* threshLabel;
        const char* makeupLabel;
    };
    const Case cases[] {
        { "DRUM limit", 0, 0, true,
          { "dyn.threshold", "dyn.ratio", "dyn.attack", "dyn.release", "dyn.knee", "dyn.makeup", "dyn.mix",
            "dyn.stageInput", "dyn.ceiling", "dyn.limRelease" },
          false, "Thresh", "Makeup" },
        { "DRUM clip, auto rel off", 0, 1, false,
          { "dyn.threshold", "dyn.ratio", "dyn.attack", "dyn.release", "dyn.knee", "dyn.makeup", "dyn.mix",
            "dyn.stageInput", "dyn.ceiling", "dyn.clipSoft" },
          false, "Thresh", "Makeup" },
        { "GLUE auto rel", 1, 0, true,
          { "dyn.threshold", "dyn.glueRatio", "dyn.attack", "dyn.makeup", "dyn.mix", "dyn.stageInput", "dyn.ceiling",
            "dyn.limRelease" },
          true, "Thresh", "Makeup" },
        { "GLUE manual rel", 1, 1, false,
          { "dyn.threshold", "dyn.glueRatio", "dyn.attack", "dyn.release", "dyn.makeup", "dyn.mix", "dyn.stageInput",
            "dyn.ceiling", "dyn.clipSoft" },
          true, "Thresh", "Makeup" },
        { "VOX", 2, 0, false,
          { "dyn.threshold", "dyn.makeup", "dyn.mix", "dyn.stageInput", "dyn.ceiling", "dyn.limRelease" },
          false, "Peak red", "Gain" },
        { "MULTI after VOX", 3, 1, true,
          { "dyn.depth", "dyn.attack", "dyn.release", "dyn.makeup", "dyn.mix", "dyn.stageInput", "dyn.ceiling",
            "dyn.clipSoft", "dyn.mbLowHz", "dyn.mbHighHz", "dyn.mbUpMid", "dyn.mbDnMid" },
          false, "Thresh", "Makeup" },
        { "VOX clip, auto rel on", 2, 1, true,
          { "dyn.threshold", "dyn.makeup", "dyn.mix", "dyn.stageInput", "dyn.ceiling", "dyn.clipSoft" },
          false, "Peak red", "Gain" },
        { "GLUE after VOX", 1, 0, true,
          { "dyn.threshold", "dyn.glueRatio", "dyn.attack", "dyn.makeup", "dyn.mix", "dyn.stageInput", "dyn.ceiling",
            "dyn.limRelease" },
          true, "Thresh", "Makeup" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        h.set ("dyn.mode", (float) c.mode);
        h.set ("dyn.stage", (float) c.stage);
        h.set ("dyn.autoRelease", c.autoRelease ? 1.0f : 0.0f);
        panel.refresh(); // one tick is enough

        EXPECT_EQ (visibleKnobIds(), c.knobs);
        EXPECT_EQ (panel.autoReleaseSwitch.isVisible(), c.autoReleaseSwitch);
        EXPECT_TRUE (panel.autoGainSwitch.isVisible());
        EXPECT_EQ (panel.bandStrip.isVisible(), c.mode == 3);
        EXPECT_EQ (panel.thresholdKnob.getLabel(), c.threshLabel);
        EXPECT_EQ (panel.makeupKnob.getLabel(), c.makeupLabel);

        const auto vox = c.mode == 2;
        EXPECT_TRUE (panel.thresholdKnob.getTooltip().startsWith (
            vox ? "How hard the LA-2A's peak reduction works - its own law, no ratio to set" : threshTip));
        EXPECT_TRUE (panel.makeupKnob.getTooltip().startsWith (vox ? "The LA-2A's own output GAIN knob" : makeupTip));

        // The two Ratio knobs share one place, so a hidden one never holds a stale spot.
        EXPECT_EQ (panel.ratioKnob.getBounds(), panel.glueRatioKnob.getBounds());

        // Every visible knob sits inside the content area with room to draw.
        for (auto* knob : panel.getAllKnobs())
            if (knob->isVisible())
            {
                EXPECT_TRUE (panel.getContentArea().contains (knob->getBounds())) << knob->getLabel();
                EXPECT_GT (knob->getHeight(), 40) << knob->getLabel();
            }
    }
}

TEST_F (DynamicsPanelTest, GlueLayoutAtTheEditorsTileSize)
{
    panel.refresh();
    ASSERT_EQ (panel.getShownMode(), 1);
    EXPECT_EQ (panel.getContentArea(), juce::Rectangle<int> (16, 46, 210, 620));

    // Top down: scope, mode selector, mode knobs; bottom up: switches, stage knobs, stage selector.
    EXPECT_EQ (panel.scope.getBounds(), juce::Rectangle<int> (16, 46, 210, 64));
    EXPECT_EQ (panel.modePills.getBounds(), juce::Rectangle<int> (16, 114, 210, 22));
    EXPECT_EQ (panel.autoGainSwitch.getBounds(), juce::Rectangle<int> (16, 622, 210, 22));
    EXPECT_EQ (panel.autoReleaseSwitch.getBounds(), juce::Rectangle<int> (16, 644, 210, 22));
    EXPECT_EQ (panel.stageInputKnob.getBounds(), juce::Rectangle<int> (18, 544, 66, 72));
    EXPECT_EQ (panel.ceilingKnob.getBounds(), juce::Rectangle<int> (88, 544, 66, 72));
    EXPECT_EQ (panel.limReleaseKnob.getBounds(), juce::Rectangle<int> (158, 544, 66, 72));
    EXPECT_EQ (panel.stagePills.getBounds(), juce::Rectangle<int> (16, 516, 210, 22));

    // Five mode knobs in two columns of 370 px: three 100-px rows, 70 px spread around them.
    EXPECT_EQ (panel.thresholdKnob.getBounds(), juce::Rectangle<int> (18, 161, 101, 96));
    EXPECT_EQ (panel.glueRatioKnob.getBounds(), juce::Rectangle<int> (123, 161, 101, 96));
    EXPECT_EQ (panel.attackKnob.getBounds(), juce::Rectangle<int> (18, 279, 101, 96));
    EXPECT_EQ (panel.makeupKnob.getBounds(), juce::Rectangle<int> (123, 279, 101, 96));
    EXPECT_EQ (panel.mixKnob.getBounds(), juce::Rectangle<int> (18, 396, 101, 96));

    // Auto release off brings Rel back between Attack and Makeup.
    h.set ("dyn.autoRelease", 0.0f);
    panel.refresh();
    EXPECT_EQ (panel.releaseKnob.getBounds(), juce::Rectangle<int> (123, 279, 101, 96));
    EXPECT_EQ (panel.makeupKnob.getBounds(), juce::Rectangle<int> (18, 396, 101, 96));
    EXPECT_EQ (panel.mixKnob.getBounds(), juce::Rectangle<int> (123, 396, 101, 96));
}

TEST_F (DynamicsPanelTest, MultiPlacesTheBandStripAndThreeColumns)
{
    h.set ("dyn.mode", 3.0f);
    panel.refresh();

    EXPECT_TRUE (panel.bandStrip.isVisible());
    EXPECT_EQ (panel.bandStrip.getBounds(), juce::Rectangle<int> (16, 114, 210, 36));
    EXPECT_EQ (panel.modePills.getBounds(), juce::Rectangle<int> (16, 154, 210, 22));
    EXPECT_FALSE (panel.autoReleaseSwitch.isVisible());
    EXPECT_EQ (panel.autoGainSwitch.getBounds(), juce::Rectangle<int> (16, 644, 210, 22));
    // Nine knobs, three columns: Depth starts the first row, Mix ends the last.
    EXPECT_EQ (panel.depthKnob.getX(), 18);
    EXPECT_EQ (panel.mixKnob.getX(), 158);
    // The selected band's Up and Down share the last row with Mix.
    EXPECT_EQ (panel.upKnobs[1]->getX(), 18);
    EXPECT_EQ (panel.upKnobs[1]->getY(), panel.mixKnob.getY());
    EXPECT_EQ (panel.downKnobs[1]->getY(), panel.mixKnob.getY());
    EXPECT_GT (panel.mixKnob.getY(), panel.depthKnob.getY());
}

TEST_F (DynamicsPanelTest, BandClickSwapsTheUpDownPairAtOnce)
{
    h.set ("dyn.mode", 3.0f);
    panel.refresh();
    ASSERT_TRUE (panel.upKnobs[1]->isVisible());

    panel.bandStrip.mouseDown (clickAt (panel.bandStrip, 34.0f)); // bottom third: HI
    EXPECT_EQ (panel.getShownBand(), 2);
    EXPECT_TRUE (panel.upKnobs[2]->isVisible());
    EXPECT_TRUE (panel.downKnobs[2]->isVisible());
    EXPECT_FALSE (panel.upKnobs[1]->isVisible());
    EXPECT_FALSE (panel.downKnobs[1]->isVisible());
    // The new pair takes the old pair's cells.
    EXPECT_FALSE (panel.upKnobs[2]->getBounds().isEmpty());

    // Outside MULTI the selected band is remembered but no pair shows.
    h.set ("dyn.mode", 0.0f);
    panel.refresh();
    for (size_t b = 0; b < 3; ++b)
    {
        EXPECT_FALSE (panel.upKnobs[b]->isVisible());
        EXPECT_FALSE (panel.downKnobs[b]->isVisible());
    }
    EXPECT_EQ (panel.bandStrip.getSelectedBand(), 2);
}

TEST_F (DynamicsPanelTest, ScopeReadoutShowsReductionOrBandMovement)
{
    setReadout (3.0f, 0.5f);
    panel.refresh();
    EXPECT_EQ (panel.scope.getReadoutText(), "-3.0");
    EXPECT_EQ (panel.scope.getReadoutLabel(), "GR");
    EXPECT_NEAR (panel.scope.getLevelAt (panel.scope.getWriteIndex()), -6.02f, 0.01f);
    EXPECT_FLOAT_EQ (panel.scope.getReductionAt (panel.scope.getWriteIndex()), 3.0f);
    EXPECT_EQ (panel.scope.getTraceColour(), moduleAccentColour (moduleDynamics));

    auto& r = h.processor.dynamics.readout;
    h.set ("dyn.mode", 3.0f);
    r.bandGainDb[0].store (-0.5f);
    r.bandGainDb[1].store (1.5f);
    r.bandGainDb[2].store (0.25f);
    r.maxBandGainDb.store (1.5f);
    panel.refresh();
    EXPECT_EQ (panel.scope.getReadoutText(), "+1.5");
    EXPECT_EQ (panel.scope.getReadoutLabel(), "MOV");
    EXPECT_FLOAT_EQ (panel.bandStrip.getBandValue (0), -0.5f);
    EXPECT_FLOAT_EQ (panel.bandStrip.getBandValue (2), 0.25f);

    // Switched off, the module reads as silent whatever its last readout said.
    h.set ("dyn.on", 0.0f);
    r.stageActive.store (true);
    panel.refresh();
    EXPECT_EQ (panel.scope.getReadoutText(), "0.0");
    EXPECT_FLOAT_EQ (panel.bandStrip.getBandValue (1), 0.0f);
    EXPECT_FLOAT_EQ (panel.scope.getLevelAt (panel.scope.getWriteIndex()), -60.0f);
    EXPECT_FLOAT_EQ (panel.scope.getReductionAt (panel.scope.getWriteIndex()), 0.0f);
    EXPECT_FALSE (panel.scope.getActivityAt (panel.scope.getWriteIndex()));
}

TEST_F (DynamicsPanelTest, NonFiniteReadoutIsDrawnAsTheFloor)
{
    setReadout (notANumber, std::numeric_limits<float>::infinity(), true);
    panel.refresh();
    const auto column = panel.scope.getWriteIndex();
    EXPECT_FLOAT_EQ (panel.scope.getLevelAt (column), -60.0f);
    EXPECT_FLOAT_EQ (panel.scope.getReductionAt (column), 0.0f);
    EXPECT_TRUE (panel.scope.getActivityAt (column));
    EXPECT_EQ (panel.scope.getReadoutText(), "0.0");

    h.set ("dyn.mode", 3.0f);
    h.processor.dynamics.readout.bandGainDb[0].store (notANumber);
    h.processor.dynamics.readout.maxBandGainDb.store (-std::numeric_limits<float>::infinity());
    panel.refresh();
    EXPECT_FLOAT_EQ (panel.bandStrip.getBandValue (0), 0.0f);
    EXPECT_EQ (panel.scope.getReadoutText(), "0.0");

    juce::Image image (juce::Image::ARGB, tileWidth, tileHeight, true);
    juce::Graphics g (image);
    panel.paintEntireComponent (g, true);
}

TEST_F (DynamicsPanelTest, IdleScopeKeepsItsHistoryButStopsRepainting)
{
    setReadout (0.0f, 0.0f);
    panel.refresh(); // the first tick also takes the accent colour
    const auto firstIndex = panel.scope.getWriteIndex();

    auto repaints = panel.scope.getRepaintRequests();
    for (int tick = 2; tick <= 224; ++tick)
        panel.refresh();
    EXPECT_EQ (panel.getIdleTicks(), 224);
    EXPECT_EQ (panel.scope.getRepaintRequests(), repaints + 223);

    repaints = panel.scope.getRepaintRequests();
    for (int tick = 0; tick < 50; ++tick)
        panel.refresh();
    EXPECT_EQ (panel.scope.getRepaintRequests(), repaints);
    EXPECT_EQ (panel.scope.getWriteIndex(), (firstIndex + 273) % PressScope::historyLength);

    // Reduction of 0.05 dB or more is movement: the scope wakes on that very tick.
    setReadout (0.05f, 0.0f);
    panel.refresh();
    EXPECT_EQ (panel.getIdleTicks(), 0);
    EXPECT_EQ (panel.scope.getRepaintRequests(), repaints + 1);

    // So is a level above -59 dB.
    setReadout (0.0f, 0.0f);
    for (int tick = 0; tick < 230; ++tick)
        panel.refresh();
    repaints = panel.scope.getRepaintRequests();
    setReadout (0.0f, juce::Decibels::decibelsToGain (-58.0f));
    panel.refresh();
    EXPECT_EQ (panel.scope.getRepaintRequests(), repaints + 1);
}

// With the input quiet the scope soon stops repainting, but what it draws still changes
// with the mode: its label reads "MOV" in MULTI and "GR" otherwise, on the screen at once
// (and so do the needle meter's captions in Vintage).
TEST_F (DynamicsPanelTest, QuietScopeRelabelsOnTheScreenWhenTheModeChanges)
{
    setReadout (0.0f, 0.0f);
    panel.setVisible (true);
    ScreenImage screen (panel.scope);
    const auto idle = [&]
    {
        for (int tick = 0; tick < 240; ++tick)
        {
            panel.refresh();
            screen.present();
        }
    };

    for (const auto theme : { themeRgb, themeVintage })
    {
        applyTheme (theme);
        panel.scope.repaint(); // as the editor repaints everything on a theme change
        SCOPED_TRACE (themeName (theme));
        for (const auto mode : { 3, 1, 3, 0, 1 })
        {
            SCOPED_TRACE (mode);
            idle();
            h.set ("dyn.mode", (float) mode);
            panel.refresh();
            screen.present();
            EXPECT_EQ (panel.scope.getReadoutLabel(), mode == 3 ? "MOV" : "GR");
            EXPECT_EQ (screen.stalePixels(), 0) << screen.stale().bounds.toString();
        }
    }
}

TEST_F (DynamicsPanelTest, ThemeChangeRecoloursWithinOneTick)
{
    applyTheme (themeNeon);
    panel.refresh();
    const auto accent = moduleAccentColour (moduleDynamics);
    EXPECT_EQ (panel.scope.getTraceColour(), accent);
    EXPECT_EQ (panel.bandStrip.getSelectionColour(), accent);
    EXPECT_EQ (panel.upKnobs[0]->slider.findColour (juce::Slider::rotarySliderFillColourId), accent);
    EXPECT_EQ (panel.autoReleaseSwitch.getLitColour(), accent);
}

TEST_F (DynamicsPanelTest, ShortTileShrinksRowsWithoutNegativeSizes)
{
    // Content (16, 46, 210, h - 54). From the top: scope min(h, 44..64), gap 4, band strip
    // 36 + gap 4 (MULTI), mode selector 22, gap 6; from the bottom: switches 44 in GLUE
    // (22 each) else 22, gap 4, stage knobs 76, gap 4, stage selector 22, gap 4. Each row
    // takes min(what is left, its size).
    using R = juce::Rectangle<int>;
    struct Case
    {
        const char* name;
        int mode, height;
        R scope, bandStrip, modePills, stagePills, autoGain, autoRelease, stageKnobs;
    };
    const Case cases[] {
        { "stage selector 12 of 22, no mode knobs", 1, 270, { 16, 46, 210, 44 }, {}, { 16, 94, 210, 22 },
          { 16, 122, 210, 12 }, { 16, 218, 210, 22 }, { 16, 240, 210, 22 }, { 16, 138, 210, 76 } },
        { "auto release 8 of 22", 1, 160, { 16, 46, 210, 44 }, {}, { 16, 94, 210, 22 }, { 16, 122, 210, 0 },
          { 16, 122, 210, 22 }, { 16, 144, 210, 8 }, {} },
        { "mode selector 18 of 22", 1, 120, { 16, 46, 210, 44 }, {}, { 16, 94, 210, 18 }, { 16, 112, 210, 0 },
          { 16, 112, 210, 0 }, { 16, 112, 210, 0 }, {} },
        { "multi: stage knobs 4 of 76", 3, 200, { 16, 46, 210, 44 }, { 16, 94, 210, 36 }, { 16, 134, 210, 22 },
          { 16, 162, 210, 0 }, { 16, 170, 210, 22 }, {}, { 16, 162, 210, 4 } },
        { "scope 6 of 44", 0, 60, { 16, 46, 210, 6 }, {}, { 16, 52, 210, 0 }, { 16, 52, 210, 0 },
          { 16, 52, 210, 0 }, {}, {} },
        { "no content", 1, 20, { 16, 46, 210, 0 }, {}, { 16, 46, 210, 0 }, { 16, 46, 210, 0 },
          { 16, 46, 210, 0 }, { 16, 46, 210, 0 }, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        h.set ("dyn.mode", (float) c.mode);
        panel.refresh();
        panel.setSize (tileWidth, c.height);

        EXPECT_EQ (panel.scope.getBounds(), c.scope);
        if (c.mode == 3)
        {
            EXPECT_EQ (panel.bandStrip.getBounds(), c.bandStrip);
        }
        EXPECT_EQ (panel.modePills.getBounds(), c.modePills);
        EXPECT_EQ (panel.stagePills.getBounds(), c.stagePills);
        EXPECT_EQ (panel.autoGainSwitch.getBounds(), c.autoGain);
        if (c.mode == 1)
        {
            EXPECT_EQ (panel.autoReleaseSwitch.getBounds(), c.autoRelease);
        }
        for (auto* knob : { &panel.stageInputKnob, &panel.ceilingKnob, &panel.limReleaseKnob })
        {
            if (c.stageKnobs.isEmpty()) // no room: not left where a taller tile put it
                EXPECT_TRUE (knob->getBounds().isEmpty()) << knob->getLabel();
            else
                EXPECT_TRUE (c.stageKnobs.contains (knob->getBounds())) << knob->getLabel();
        }
    }

    // Mode knobs with no rows left to them are emptied too, after a tall layout placed them.
    h.set ("dyn.mode", 1.0f);
    panel.refresh();
    panel.setSize (tileWidth, 600);
    ASSERT_FALSE (panel.thresholdKnob.getBounds().isEmpty());
    panel.setSize (tileWidth, 120);
    for (auto* knob : panel.getModeKnobs (1, false))
        EXPECT_TRUE (knob->getBounds().isEmpty()) << knob->getLabel();
}

// Reduction shows only while the module runs: soloed out, or with no audio arriving, it
// reduces nothing, and the scope must not go on drawing the last reduction it published.
// The panel may not count on the module clearing its readout when it stops: the readout
// is put back as it stood, and only the processor's word on who ran tells the two apart.
TEST_F (DynamicsPanelTest, AModuleThatStopsRunningShowsNoReduction)
{
    struct Case
    {
        const char* name;
        std::function<void (ProcessorHarness&)> stopDynamics;
        bool blocksKeepComing;
    };
    const Case cases[] = {
        { "another module soloed", [] (ProcessorHarness& harness) { harness.processor.soloModule.store (moduleEq); }, true },
        { "no audio arrives", [] (ProcessorHarness&) {}, false },
    };

    h.prepare();
    h.processor.editorOpened(); // the displays are written only while an editor is open
    h.set ("dyn.threshold", -40.0f);
    const auto loud = signals::noise (4096, 0.5f, 5);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        h.processor.soloModule.store (-1);
        for (int i = 0; i < 8; ++i)
        {
            h.run (loud);
            panel.refresh();
        }
        ASSERT_GT (panel.scope.getReductionAt (panel.scope.getWriteIndex()), 3.0f);

        auto& readout = h.processor.dynamics.readout;
        const auto lastReduction = readout.gainReductionDb.load();
        const auto lastPeak = readout.outputPeak.load();

        c.stopDynamics (h);
        for (int tick = 0; tick <= ModuleActivity::stoppedAfterTicks; ++tick)
        {
            if (c.blocksKeepComing)
                h.run (loud);
            readout.gainReductionDb.store (lastReduction);
            readout.outputPeak.store (lastPeak);
            panel.refresh();
        }

        EXPECT_EQ (panel.scope.getReductionAt (panel.scope.getWriteIndex()), 0.0f);
        EXPECT_EQ (panel.scope.getReadoutText(), "0.0");
    }

    h.processor.editorClosed();
}

// Hosts' large buffers and offline renders bring long blocks far apart. Between two of
// them the module still runs and its reduction stays on the scope; only when no block has
// come for twice the last one's length is the audio taken as stopped. The length is the
// host's block, also when the processor runs it in pieces of the size it was prepared for.
TEST_F (DynamicsPanelTest, LongBlocksKeepTheReductionShownBetweenThem)
{
    struct Case
    {
        const char* name;
        int preparedBlockSize;
        bool emptyCallAfter; // hosts send 0-sample calls between blocks
    };
    const Case cases[] = {
        { "prepared for them", 16384, false },
        { "prepared for 512", 512, false },
        { "an empty call after each", 16384, true },
    };

    constexpr int block = 16384;
    constexpr int ticksPerBlock = 24; // 16384 samples at 44.1 kHz: 371.5 ms of 16 ms ticks
    const auto loud = signals::noise (block, 0.5f, 5);
    h.set ("dyn.threshold", -40.0f);
    h.processor.editorOpened(); // the displays are written only while an editor is open

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        h.prepare (44100.0, c.preparedBlockSize);
        h.blockSize = block;

        for (int i = 0; i < 3; ++i)
        {
            h.run (loud);
            if (c.emptyCallAfter)
            {
                juce::AudioBuffer<float> empty (2, 0);
                juce::MidiBuffer midi;
                h.processor.processBlock (empty, midi);
            }

            for (int tick = 0; tick < ticksPerBlock; ++tick)
            {
                panel.refresh();
                ASSERT_GT (panel.scope.getReductionAt (panel.scope.getWriteIndex()), 3.0f) << "tick " << tick;
            }
        }

        // Two more block lengths without a block: stopped.
        for (int tick = 0; tick < 2 * ticksPerBlock; ++tick)
            panel.refresh();
        EXPECT_EQ (panel.scope.getReductionAt (panel.scope.getWriteIndex()), 0.0f);
        EXPECT_EQ (panel.scope.getReadoutText(), "0.0");
    }

    h.processor.editorClosed();
}
