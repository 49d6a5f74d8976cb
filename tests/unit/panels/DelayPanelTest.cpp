/*
 * Tests DelayPanel against the parameter tree of a ProcessorHarness. They check control bounds at
 * several tile sizes and how the Sync switch shows Time or Div in a single slot. They also check
 * that controls and parameters update each other, and the labels, tooltips and accent colours.
 * Each test gets a panel already sized to the default tile. Teardown detaches any look-and-feel
 * and restores the RGB theme, so theme changes never leak into later tests.
 */
#include "ui/Theme.h"
#include "ui/VelmoLookAndFeel.h"
#include "engine/ParameterNames.h"
#include "panels/DelayPanel.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

namespace
{
// Themes are process-wide: every test leaves RGB current behind it.
class DelayPanelTest : public ::testing::Test
{
protected:
    // 164 × 674 is the default tile, so tests that never resize the panel see the default layout.
    DelayPanelTest() { panel.setSize (164, 674); }
    ~DelayPanelTest() override
    {
        // Clears any look-and-feel a test installed, so the panel stops referring to one that was
        // local to the test body.
        panel.setLookAndFeel (nullptr);
        applyTheme (themeRgb);
    }

    // Declared before panel, so the harness and its apvts exist when the panel is constructed from
    // them.
    ProcessorHarness h;
    DelayPanel panel { h.processor.apvts };
};
} // namespace

TEST_F (DelayPanelTest, LaysOutKnobGridSwitchesAndMixAtTileSizes)
{
    using R = juce::Rectangle<int>;
    struct Case
    {
        const char* name;
        int w, h;
        R time, fdbk, hiCut, mix, sync, pingPong;
    };

    // 164 x 674 is the tile at the editor's default size, 125 x 554 at its minimum;
    // 164 x 200 leaves the knob grid no room at all.
    const Case cases[] {
        { "default editor", 164, 674, { 18, 55, 65, 96 }, { 87, 55, 65, 96 }, { 87, 378, 65, 96 },
          { 16, 536, 138, 130 }, { 16, 488, 138, 22 }, { 16, 510, 138, 22 } },
        { "smallest editor", 125, 554, { 18, 48, 45, 76 }, { 67, 48, 46, 76 }, { 67, 290, 46, 76 },
          { 16, 421, 99, 125 }, { 16, 373, 99, 22 }, { 16, 395, 99, 22 } },
        { "squeezed", 164, 200, {}, {}, {}, { 16, 78, 138, 114 }, { 16, 46, 138, 22 }, { 16, 68, 138, 6 } },
        { "not yet sized", 0, 0, {}, {}, {}, { 16, 46, 0, 0 }, { 16, 46, 0, 0 }, { 16, 46, 0, 0 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        panel.setSize (c.w, c.h);
        EXPECT_EQ (panel.timeKnob.getBounds(), c.time);
        // Div is expected to share Time's rectangle: the two knobs occupy one slot.
        EXPECT_EQ (panel.divisionKnob.getBounds(), c.time);
        EXPECT_EQ (panel.feedbackKnob.getBounds(), c.fdbk);
        EXPECT_EQ (panel.highCutKnob.getBounds(), c.hiCut);
        EXPECT_EQ (panel.mixKnob.getBounds(), c.mix);
        EXPECT_EQ (panel.syncSwitch.getBounds(), c.sync);
        EXPECT_EQ (panel.pingPongSwitch.getBounds(), c.pingPong);
    }

    // The grid runs Time, Fdbk / Duck, Width / Offset, Diffuse / Lo cut, Hi cut.
    panel.setSize (164, 674);
    // The grid rows start at y 55, 163, 270 and 378, a pitch of 108 or 107 px.
    EXPECT_EQ (panel.duckKnob.getBounds(), R (18, 163, 65, 96));
    EXPECT_EQ (panel.widthKnob.getBounds(), R (87, 163, 65, 96));
    EXPECT_EQ (panel.offsetKnob.getBounds(), R (18, 270, 65, 96));
    EXPECT_EQ (panel.diffuseKnob.getBounds(), R (87, 270, 65, 96));
    EXPECT_EQ (panel.lowCutKnob.getBounds(), R (18, 378, 65, 96));
}

TEST_F (DelayPanelTest, SyncSwapsTimeAndDivisionInOnePlace)
{
    // Sync is on by default: the panel opens on Div.
    EXPECT_FALSE (panel.timeKnob.isVisible());
    EXPECT_TRUE (panel.divisionKnob.isVisible());

    // refresh is called after each parameter change, and only after it are the two knobs'
    // visibilities checked.
    h.set ("dly.sync", 0.0f);
    panel.refresh();
    EXPECT_TRUE (panel.timeKnob.isVisible());
    EXPECT_FALSE (panel.divisionKnob.isVisible());

    h.set ("dly.time", 500.0f);
    h.set ("dly.sync", 1.0f);
    panel.refresh();
    EXPECT_FALSE (panel.timeKnob.isVisible());
    EXPECT_TRUE (panel.divisionKnob.isVisible());
    EXPECT_EQ (panel.divisionKnob.getBounds(), panel.timeKnob.getBounds());

    h.set ("dly.sync", 0.0f);
    panel.refresh();
    EXPECT_TRUE (panel.timeKnob.isVisible());
    EXPECT_FALSE (panel.divisionKnob.isVisible());

    // Hiding a knob leaves its parameter alone.
    EXPECT_FLOAT_EQ (h.get ("dly.time"), 500.0f);
    // The hidden Time knob's slider still shows the stored 500 ms.
    EXPECT_NEAR (panel.timeKnob.slider.getValue(), 500.0, 1.0e-3);
}

TEST_F (DelayPanelTest, OpensOnWhicheverKnobTheStoredSyncAsks)
{
    for (const auto sync : { 1.0f, 0.0f })
    {
        SCOPED_TRACE (sync);
        h.set ("dly.sync", sync);
        // A new panel built after the parameter is set must pick its visible knob at construction,
        // with 0.5 as the threshold.
        DelayPanel fresh (h.processor.apvts);
        EXPECT_EQ (fresh.divisionKnob.isVisible(), sync > 0.5f);
        EXPECT_EQ (fresh.timeKnob.isVisible(), sync < 0.5f);
    }
}

TEST_F (DelayPanelTest, ControlsDriveTheirParameters)
{
    // Notifications are sent synchronously, so the bound parameter has changed by the time the
    // next line reads it.
    panel.syncSwitch.setToggleState (false, juce::sendNotificationSync);
    EXPECT_EQ (h.get ("dly.sync"), 0.0f);
    panel.pingPongSwitch.setToggleState (true, juce::sendNotificationSync);
    EXPECT_EQ (h.get ("dly.pingPong"), 1.0f);

    panel.feedbackKnob.slider.setValue (0.6, juce::sendNotificationSync);
    EXPECT_NEAR (h.get ("dly.feedback"), 0.6f, 1.0e-4f);

    // The reverse direction: setting the parameter moves the slider without any refresh call.
    h.set ("dly.mix", 0.4f);
    EXPECT_NEAR (panel.mixKnob.slider.getValue(), 0.4, 1.0e-4);
}

TEST_F (DelayPanelTest, EveryControlCarriesItsTooltip)
{
    struct Case
    {
        juce::Component* control;
        const char* label;
        const char* tooltip;
    };
    const Case cases[] {
        { &panel.timeKnob, "Time", "Delay time in milliseconds - free-running, unsynced" },
        { &panel.divisionKnob, "Div", "Delay time as a note division, locked to the host tempo" },
        { &panel.feedbackKnob, "Fdbk", "How much of each repeat feeds back into the next - higher means more repeats" },
        { &panel.duckKnob, "Duck", "Ducks the repeats under the dry signal, so they get out of the way of what's playing" },
        { &panel.widthKnob, "Width", "Stereo width of the repeats - 0% is mono, 100% is the input's own width" },
        { &panel.offsetKnob, "Offset", "Left/right timing offset between repeats, in ms - bipolar, 0 is centred" },
        { &panel.diffuseKnob, "Diffuse", "Smears the repeats into a soft blur instead of distinct echoes" },
        { &panel.lowCutKnob, "Lo cut", "High-pass on the repeats only - keeps the dry signal's low end clean" },
        { &panel.highCutKnob, "Hi cut", "Low-pass on the repeats only - the classic dark-tape-echo roll-off" },
        { &panel.mixKnob, "Mix", "How much delay you hear - 0% is bit-exact dry" },
        { &panel.syncSwitch, "Sync", "Locks delay time to the host tempo as a note division, instead of free milliseconds" },
        { &panel.pingPongSwitch, "Ping-pong", "Repeats alternate left and right instead of both sides together" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // A Knob is checked for label, tooltip and parameter. Anything else must be a LitSwitch,
        // and if it is not, the ASSERT ends the test.
        if (auto* knob = dynamic_cast<Knob*> (c.control))
        {
            knob->refresh(); // no default macro maps a delay parameter: no suffix
            EXPECT_EQ (knob->getLabel(), c.label);
            EXPECT_EQ (knob->getTooltip(), c.tooltip);
            EXPECT_NE (knob->getParameter(), nullptr);
        }
        else
        {
            auto* button = dynamic_cast<LitSwitch*> (c.control);
            ASSERT_NE (button, nullptr);
            EXPECT_EQ (button->getCaption(), c.label);
            EXPECT_EQ (button->getTooltip(), c.tooltip);
            EXPECT_TRUE (button->isBound());
        }
    }

    // Panel-level checks: the power button's tooltip, a trim control, mix as knob type 0, and
    // Offset marked bipolar while Time is not.
    EXPECT_EQ (panel.getPowerButton().getTooltip(), "RELAY (delay) on/off");
    EXPECT_TRUE (panel.hasTrim());
    EXPECT_EQ (panel.mixKnob.getType(), 0);
    EXPECT_EQ (panel.offsetKnob.slider.getProperties()["bipolar"], juce::var (true));
    EXPECT_EQ (panel.timeKnob.slider.getProperties()["bipolar"], juce::var (false));
}

TEST_F (DelayPanelTest, AccentFollowsTheThemeAndPaintsInEveryTheme)
{
    VelmoLookAndFeel lookAndFeel;
    panel.setLookAndFeel (&lookAndFeel);

    for (int t = 0; t < numThemes; ++t)
    {
        SCOPED_TRACE (themeName (t));
        applyTheme (t);
        // The look-and-feel reloads its palette after each theme switch, before refresh and
        // refreshAccent recolour the controls.
        lookAndFeel.applyPalette();
        panel.refresh();
        panel.refreshAccent (panel.accentKnobs(), panel.accentSwitches());

        const auto accent = moduleAccentColour (moduleDelay);
        for (auto* knob : panel.accentKnobs())
            EXPECT_EQ (knob->slider.findColour (juce::Slider::rotarySliderFillColourId), accent);
        for (auto* button : panel.accentSwitches())
            EXPECT_EQ (button->getLitColour(), accent);

        // The snapshot is taken at scale 1.0, so its width must equal the panel's 164 px.
        const auto image = panel.createComponentSnapshot (panel.getLocalBounds(), true, 1.0f);
        EXPECT_EQ (image.getWidth(), 164);

        // Something is drawn in the knob grid: not one flat colour.
        const auto grid = panel.feedbackKnob.getBounds();
        // Counts the pixels of the Fdbk knob's 65 × 96 rectangle (6240 pixels) that differ from
        // its top-left pixel. More than 200 are required to count as drawn.
        const auto corner = image.getPixelAt (grid.getX(), grid.getY());
        int differing = 0;
        for (int y = grid.getY(); y < grid.getBottom(); ++y)
            for (int x = grid.getX(); x < grid.getRight(); ++x)
                differing += image.getPixelAt (x, y) != corner ? 1 : 0;
        EXPECT_GT (differing, 200);
    }
}
