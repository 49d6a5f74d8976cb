#include "ui/Theme.h"
#include "ui/VelmoLookAndFeel.h"
#include "engine/ParameterNames.h"
#include "panels/ModuleTile.h"
#include "support/ComponentTestTools.h"
#include "support/ProcessorHarness.h"
#include "support/RepaintRecorder.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace
{
// A panel stand-in that records the content area it is handed.
struct RecordingTile : ModuleTile
{
    using ModuleTile::ModuleTile;
    void layoutContent (juce::Rectangle<int> content) override
    {
        lastContent = content;
        ++layouts;
    }

    juce::Rectangle<int> lastContent { -1, -1, -1, -1 };
    int layouts = 0;
};

// Themes are process-wide: every test leaves RGB current behind it.
class ModuleTileTest : public ::testing::Test
{
protected:
    void TearDown() override { applyTheme (themeRgb); }

    ProcessorHarness h;
};

juce::Colour fillOf (juce::Slider& s)
{
    return s.findColour (juce::Slider::rotarySliderFillColourId);
}
} // namespace

TEST_F (ModuleTileTest, ShowsTheModulesNamesAndClampsStrayIndices)
{
    struct Case
    {
        int index;
        const char* nickname;
        const char* title;
    };
    const Case cases[] { { 0, "HEAT", "SATURATION" }, { 3, "PRESS", "DYNAMICS" }, { 5, "SPACE", "REVERB" },
                         { 9, "SPACE", "REVERB" },   { -2, "HEAT", "SATURATION" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.index);
        ModuleTile tile (c.index);
        EXPECT_EQ (tile.getModuleIndex(), c.index);
        EXPECT_EQ (tile.getNickname(), c.nickname);
        EXPECT_EQ (tile.getTitle(), c.title);
    }

    ModuleTile tile (moduleDynamics);
    EXPECT_EQ (tile.getPowerButton().getTooltip(), "PRESS (dynamics) on/off");
    EXPECT_EQ (tile.getPowerButton().getLitColour(), moduleAccentColour (moduleDynamics));
    EXPECT_FALSE (tile.getTrimSlider().isVisible());
    EXPECT_EQ (tile.getTrimSlider().getParentComponent(), nullptr);
}

TEST_F (ModuleTileTest, HeaderMakesRoomForTheTrimOnlyOnceAttached)
{
    RecordingTile tile (moduleEq);
    tile.setSize (300, 400);

    EXPECT_EQ (tile.getPowerButton().getBounds(), juce::Rectangle<int> (265, 11, 24, 26));
    EXPECT_EQ (tile.lastContent, juce::Rectangle<int> (16, 46, 274, 346));

    const auto layoutsBefore = tile.layouts;
    tile.attachTrim (h.processor.apvts, moduleTrimParamId (moduleEq));

    EXPECT_GT (tile.layouts, layoutsBefore);
    EXPECT_TRUE (tile.hasTrim());
    EXPECT_EQ (tile.getTrimSlider().getParentComponent(), &tile);
    EXPECT_EQ (tile.getTrimSlider().getBounds(), juce::Rectangle<int> (230, 8, 32, 32));
    EXPECT_EQ (tile.getPowerButton().getBounds(), juce::Rectangle<int> (265, 11, 24, 26));
    EXPECT_EQ (tile.lastContent, juce::Rectangle<int> (16, 46, 274, 346));
}

TEST_F (ModuleTileTest, TinyTilesGetEmptyContentNeverNegativeSizes)
{
    // The header row is W = max(0, w - 20) wide and R = min(32, max(0, h - 16)) high;
    // the power slot takes min(W, 26) of it, the trim slot min(W - that, 36) left of it,
    // and both controls keep their sizes, centred on their slots (halves truncated).
    struct Case
    {
        int w, h;
        juce::Rectangle<int> content, power, trim;
    };
    const Case cases[] {
        { 10, 10, { 16, 46, 0, 0 }, { -2, -5, 24, 26 }, { -6, -8, 32, 32 } },    // no row at all
        { 19, 15, { 16, 46, 0, 0 }, { -2, -5, 24, 26 }, { -6, -8, 32, 32 } },
        { 30, 60, { 16, 46, 4, 6 }, { 3, 11, 24, 26 }, { -6, 8, 32, 32 } },      // power slot 10, no trim slot
        { 60, 31, { 16, 46, 34, 0 }, { 25, 3, 24, 26 }, { 1, 0, 32, 32 } },      // trim slot 14; R = 15
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.w) + "x" + juce::String (c.h));
        RecordingTile tile (moduleDelay);
        tile.attachTrim (h.processor.apvts, "dly.trim");
        tile.setSize (c.w, c.h);

        EXPECT_EQ (tile.lastContent, c.content);
        EXPECT_EQ (tile.getPowerButton().getBounds(), c.power);
        EXPECT_EQ (tile.getTrimSlider().getBounds(), c.trim);
    }
}

TEST_F (ModuleTileTest, PowerSwitchFollowsTheModulesOnParameter)
{
    ModuleTile tile (moduleFilter);
    EXPECT_FALSE (tile.isModuleOn()); // unbound paints as off

    tile.attachPowerButton (h.processor.apvts, "flt.on");
    ASSERT_EQ (tile.getPowerParameter(), h.processor.apvts.getParameter ("flt.on"));

    h.set ("flt.on", 1.0f);
    EXPECT_TRUE (tile.isModuleOn());
    h.set ("flt.on", 0.0f);
    EXPECT_FALSE (tile.isModuleOn());

    // A click on the switch is a complete gesture on the parameter.
    tile.getPowerButton().setToggleState (true, juce::sendNotificationSync);
    EXPECT_EQ (h.get ("flt.on"), 1.0f);

    tile.attachPowerButton (h.processor.apvts, "no.such.switch");
    EXPECT_EQ (tile.getPowerParameter(), nullptr);
    EXPECT_FALSE (tile.isModuleOn());
}

TEST_F (ModuleTileTest, TrimKnobIsBoundWithTheTrimLook)
{
    ModuleTile tile (moduleReverb);
    tile.attachTrim (h.processor.apvts, "rev.trim");
    auto& trim = tile.getTrimSlider();

    EXPECT_EQ (trim.getSliderStyle(), juce::Slider::RotaryVerticalDrag);
    EXPECT_EQ (trim.getTextBoxPosition(), juce::Slider::NoTextBox);
    EXPECT_TRUE ((bool) trim.getProperties()["trim"]);
    EXPECT_TRUE ((bool) trim.getProperties()["bipolar"]);
    EXPECT_DOUBLE_EQ ((double) trim.getProperties()["neutral"], 0.5);
    EXPECT_EQ (trim.dragExtentPixels[0], 400);
    EXPECT_EQ (trim.dragExtentPixels[1], 3200);
    EXPECT_EQ (fillOf (trim), moduleAccentColour (moduleReverb));
    EXPECT_EQ (trim.getTooltip(), juce::String::fromUTF8 ("SPACE output trim - gain-stage into the next module (\xc2\xb1" "12 dB)"));

    trim.setValue (-6.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (h.get ("rev.trim"), -6.0f);
}

TEST_F (ModuleTileTest, RefreshAccentCarriesAThemeChangeToEveryControl)
{
    ModuleTile tile (moduleSaturation);
    tile.attachTrim (h.processor.apvts, "sat.trim");
    Knob knob (h.processor.apvts, "sat.drive", "DRIVE", juce::Colours::red, false, 0, {});
    LitButton button ("AUTO", LitButton::captionStyle);

    applyTheme (themeNeon);
    const auto accent = moduleAccentColour (moduleSaturation);
    ASSERT_NE (accent, fillOf (tile.getTrimSlider()));

    tile.refreshAccent ({ &knob, nullptr }, { &button, nullptr });

    EXPECT_EQ (fillOf (knob.slider), accent);
    EXPECT_EQ (button.getLitColour(), accent);
    EXPECT_EQ (fillOf (tile.getTrimSlider()), accent);
    EXPECT_EQ (tile.getPowerButton().getLitColour(), accent);
}

TEST_F (ModuleTileTest, SwitchingOffDimsTheAccentBarAndTheNickname)
{
    VelmoLookAndFeel lookAndFeel;
    ModuleTile tile (moduleDelay);
    tile.setLookAndFeel (&lookAndFeel);
    tile.attachPowerButton (h.processor.apvts, "dly.on");
    tile.setSize (240, 300);

    auto snapshot = [&tile]
    { return tile.createComponentSnapshot (tile.getLocalBounds(), true, 1.0f); };

    h.set ("dly.on", 1.0f);
    const auto on = snapshot();
    h.set ("dly.on", 0.0f);
    const auto off = snapshot();
    tile.setLookAndFeel (nullptr);

    // The bar runs along the left edge; its centre column is x = 2.
    const auto accent = moduleAccentColour (moduleDelay);
    auto distance = [&accent] (juce::Colour c)
    {
        return std::abs (c.getFloatRed() - accent.getFloatRed()) + std::abs (c.getFloatGreen() - accent.getFloatGreen())
               + std::abs (c.getFloatBlue() - accent.getFloatBlue());
    };
    EXPECT_LT (distance (on.getPixelAt (2, 150)), 0.15f);
    EXPECT_GT (distance (off.getPixelAt (2, 150)), distance (on.getPixelAt (2, 150)) + 0.3f);

    // Brightest pixel of the nickname's area: brighter text when on.
    auto brightest = [] (const juce::Image& image)
    {
        float best = 0.0f;
        for (int y = 14; y < 34; ++y)
            for (int x = 16; x < 60; ++x)
                best = std::max (best, image.getPixelAt (x, y).getPerceivedBrightness());
        return best;
    };
    EXPECT_GT (brightest (on), brightest (off) + 0.1f);
}

// The Filter tile of the default editor (164 px, with its trim): "SWEEP" and then
// "FILTER" in every theme. Vintage letter-spaces the nickname; it closes up rather than
// crowd the title out.
TEST_F (ModuleTileTest, TheTitleFollowsTheNicknameInEveryTheme)
{
    RecordingTile tile (moduleFilter);
    tile.attachPowerButton (h.processor.apvts, "flt.on");
    tile.attachTrim (h.processor.apvts, moduleTrimParamId (moduleFilter));
    tile.setSize (164, 674);

    for (int t = 0; t < numThemes; ++t)
    {
        SCOPED_TRACE (themeName (t));
        applyTheme (t);
        juce::Image image (juce::Image::ARGB, tile.getWidth(), tile.getHeight(), true);
        {
            juce::Graphics g (image);
            tile.paint (g);
        }

        const auto vintage = t == themeVintage;
        const auto nickname = vintage ? theme::vintageBrightText : theme::text.brighter (0.55f);
        const auto title = (vintage ? theme::vintageDimText : theme::textDim).withAlpha (0.9f);

        // The header row: the nickname from x = 22, the title after it, the trim from x = 92.
        EXPECT_GT (pixelsNear (image, { 22, 8, 40, 32 }, nickname, 60), 40);
        EXPECT_GT (pixelsNear (image, { 66, 8, 26, 32 }, title, 60), 20);
    }
}

// However the module switch moves, the next tick repaints the whole tile, so the bar
// and the names dim at once; a tick that finds the switch unchanged repaints nothing.
// (Flipping the power button repaints only the button, and a host may move the
// parameter from the audio thread, where the button's attachment only queues a message.)
TEST_F (ModuleTileTest, EveryWayOfSwitchingTheModuleRepaintsTheTileOnTheNextTick)
{
    ModuleTile tile (moduleDelay);
    tile.attachPowerButton (h.processor.apvts, "dly.on");
    tile.setSize (240, 300);
    tile.setVisible (true);
    auto& repaints = RepaintRecorder::attachTo (tile);

    struct Case
    {
        const char* source;
        std::function<void()> switchOff;
    };
    auto& processor = h.processor;
    const Case cases[] {
        { "power button", [&tile] { tile.getPowerButton().setToggleState (false, juce::sendNotificationSync); } },
        { "host automation on the audio thread",
          [&processor]
          {
              std::thread audio ([&processor] { processor.apvts.getParameter ("dly.on")->setValueNotifyingHost (0.0f); });
              audio.join();
          } },
        { "compare slot B (every module off)", [&processor] { processor.selectCompareSlot (1); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.source);
        processor.selectCompareSlot (0);
        h.set ("dly.on", 1.0f);
        tile.refreshAccent ({}, {});
        repaints.clear();

        c.switchOff();
        ASSERT_FALSE (tile.isModuleOn());
        tile.refreshAccent ({}, {});
        EXPECT_TRUE (repaints.covers (tile.getLocalBounds()));

        repaints.clear();
        tile.refreshAccent ({}, {});
        EXPECT_TRUE (repaints.nothingRequested());
    }

    // Switching back on lights it up the same way.
    h.set ("dly.on", 1.0f);
    tile.refreshAccent ({}, {});
    EXPECT_TRUE (repaints.covers (tile.getLocalBounds()));
}
