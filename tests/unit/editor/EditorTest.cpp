/*
 * Unit tests for the plug-in editor, built on a ProcessorHarness: they check the pixel layout of
 * the header and module columns, how size, scale and theme come from the processor, the settings
 * file and environment variables, the settings and presets menus and their dialogs, the A/B
 * compare and delta buttons, and what each tick (refresh) copies from the processor. The
 * EditorTest fixture gives every test a temporary HOME with the start-up variables unset and
 * restores all of it afterwards; open() builds a fresh editor on the harness's processor. Tests
 * that need windows skip when DISPLAY is unset, and the last one starts the standalone application
 * and checks a screenshot of the display.
 */
#include "ui/Theme.h"
#include "support/TemporaryHome.h"
#include "editor/VelmoAudioProcessorEditor.h"
#include "engine/FactoryChains.h"
#include "engine/ParameterNames.h"
#include "engine/SettingsOptions.h"
#include "support/ComponentTestTools.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace juce
{
// JUCE's own message pump step (used by its dispatch loops); declared here so a test
// can run pending asynchronous callbacks without a modal loop.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
// The environment variables the editor reads when it opens; SetUp saves and unsets each so the
// shell that runs the tests cannot change their results.
const char* const startUpVariables[] { "TOVRIN_UI_SCALE", "TOVRIN_UI_SIZE", "VL_THEME", "VL_MACROMAP",
                                       "VL_PRESET",       "VL_PARAMS",      "VL_MONITOR", "VL_ADVANCED" };

// Every test gets a fresh HOME (settings file and presets), no start-up variables and
// the RGB theme, and leaves the process as it found it.
class EditorTest : public ::testing::Test
{
protected:
    // Each variable is saved before it is unset or replaced, so TearDown can restore the value the
    // process started with; the theme is reset because applyTheme changes state that outlives any
    // editor.
    void SetUp() override
    {
        home = uniqueTemporaryFolder ("velmora-editor");
        ASSERT_TRUE (home.createDirectory());

        for (const auto* name : { "HOME", "XDG_CONFIG_HOME" })
            saveVariable (name);
        for (const auto* name : startUpVariables)
        {
            saveVariable (name);
            unsetenv (name);
        }

        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
        applyTheme (themeRgb);
        hasDisplay();

        h = std::make_unique<ProcessorHarness>();
    }

    // The editor was built on h->processor, so it is destroyed before the harness; the global
    // scale is reset because a TOVRIN_UI_SCALE test changes the Desktop's process-wide factor.
    void TearDown() override
    {
        editor.reset();
        h.reset();
        applyTheme (themeRgb);
        juce::Desktop::getInstance().setGlobalScaleFactor (1.0f);

        for (const auto& [name, value] : savedVariables)
        {
            // A saved nullopt means the variable was not set at the start, so it is unset again
            // rather than left empty.
            if (value.has_value())
                setenv (name.c_str(), value->c_str(), 1);
            else
                unsetenv (name.c_str());
        }
        home.deleteRecursively();
    }

    void saveVariable (const char* name)
    {
        const auto* value = std::getenv (name);
        // One entry per name; saving the same name twice in a SetUp would overwrite the first
        // reading.
        savedVariables[name] = value != nullptr ? std::optional<std::string> (value) : std::nullopt;
    }

    // The new editor is built before the old one is released, so callers reset editor first when
    // the old one must be gone before the new one reads its settings.
    VelmoAudioProcessorEditor& open()
    {
        editor = std::make_unique<VelmoAudioProcessorEditor> (h->processor);
        return *editor;
    }

    // Reads the settings file afresh on each call; -1 means no theme has been stored.
    int storedTheme() const
    {
        juce::PropertiesFile settings (getSettingsFileOptions());
        return settings.getIntValue (settingsThemeKey, -1);
    }

    // Only checks that DISPLAY is set, not that a connection to it can be made.
    static bool hasDisplay()
    {
        if (std::getenv ("DISPLAY") == nullptr)
            return false;

        return true;
    }

    // Runs whatever asynchronous callbacks are queued (modal results, deletions).
    static void runPendingMessages()
    {
        // With true, the call returns false once nothing is queued, which ends the loop; the cap
        // of 50 stops a callback that keeps posting new messages.
        for (int i = 0; i < 50 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
        {
        }
    }

    juce::File home;
    std::map<std::string, std::optional<std::string>> savedVariables;
    std::unique_ptr<ProcessorHarness> h;
    std::unique_ptr<VelmoAudioProcessorEditor> editor;
};

struct MenuLine
{
    juce::String text;
    bool separator = false;
    bool ticked = false;
    bool hasSubMenu = false;
};

// MenuItemIterator walks only the top level here, so a submenu appears as one line with hasSubMenu
// set.
std::vector<MenuLine> linesOf (const juce::PopupMenu& menu)
{
    std::vector<MenuLine> lines;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        lines.push_back ({ item.text, item.isSeparator, item.isTicked, item.subMenu != nullptr });
    }
    return lines;
}

// The returned pointer lives inside menu and is valid only while that menu exists; the first item
// with exactly this text wins.
const juce::PopupMenu::Item* findItem (const juce::PopupMenu& menu, const juce::String& text)
{
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().text == text)
            return &it.getItem();
    return nullptr;
}

// ASSERT_TRUE in a void helper returns only from the helper, so the calling test goes on after a
// failed save.
void writeUserPreset (const juce::String& name, VelmoAudioProcessorEditor& e)
{
    ASSERT_TRUE (e.getPresetManager().savePreset (name));
}

juce::Colour fillOf (juce::Slider& s)
{
    return s.findColour (juce::Slider::rotarySliderFillColourId);
}
} // namespace

//==============================================================================
TEST_F (EditorTest, HeaderBarsMetersAndColumnsSitWhereTheLayoutPutsThem)
{
    auto& e = open();
    ASSERT_EQ (e.getWidth(), 1280);
    ASSERT_EQ (e.getHeight(), 864);

    struct Case
    {
        const char* name;
        juce::Rectangle<int> actual, expected;
    };
    // Columns are 6 px apart: 176 + 165 + 248 + 164 + 189 + 236 = 1178, plus five gaps of 6 =
    // 1208, so the last column ends at 36 + 1208 = 1244.
    const Case cases[] {
        { "settings", e.gearButton.getBounds(), { 1252, 12, 22, 22 } },
        { "bypass", e.bypassButton.getBounds(), { 1144, 11, 52, 24 } },
        { "mix caption", e.getMixCaptionArea(), { 1120, 0, 22, 46 } },
        { "mix knob", e.mixKnob.getBounds(), { 1086, 6, 34, 34 } },
        { "delta", e.deltaButton.getBounds(), { 1020, 11, 64, 24 } },
        { "separator", e.getSeparatorArea(), { 1013, 12, 1, 22 } },
        { "out caption", e.getOutCaptionArea(), { 989, 0, 20, 46 } },
        { "out knob", e.outKnob.getBounds(), { 955, 6, 34, 34 } },
        { "in caption", e.getInCaptionArea(), { 939, 0, 16, 46 } },
        { "in knob", e.inKnob.getBounds(), { 905, 6, 34, 34 } },
        { "A", e.slotAButton.getBounds(), { 829, 13, 20, 20 } },
        { "B", e.slotBButton.getBounds(), { 851, 13, 20, 20 } },
        { "CPY", e.copyButton.getBounds(), { 873, 13, 30, 20 } },
        { "presets", e.presetsButton.getBounds(), { 754, 12, 70, 22 } },
        { "order bar", e.routeBar.getBounds(), { 238, 11, 380, 24 } },
        { "utility bar", e.utilityBar.getBounds(), { 0, 46, 1280, 68 } },
        { "macro bar", e.macroBar.getBounds(), { 0, 800, 1280, 64 } },
        { "in meter", e.inMeter.getBounds(), { 6, 120, 24, 674 } },
        { "out meter", e.outMeter.getBounds(), { 1250, 120, 24, 674 } },
        // Default order 5, 4, 1, 2, 0, 3 over a 1208-px module area from x = 36.
        { "reverb", e.getPanel (moduleReverb).getBounds(), { 36, 120, 176, 674 } },
        { "delay", e.getPanel (moduleDelay).getBounds(), { 218, 120, 165, 674 } },
        { "eq", e.getPanel (moduleEq).getBounds(), { 389, 120, 248, 674 } },
        { "filter", e.getPanel (moduleFilter).getBounds(), { 643, 120, 164, 674 } },
        { "saturation", e.getPanel (moduleSaturation).getBounds(), { 813, 120, 189, 674 } },
        { "dynamics", e.getPanel (moduleDynamics).getBounds(), { 1008, 120, 236, 674 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (c.actual, c.expected);
    }
}

TEST_F (EditorTest, ModuleColumnsShareTheAreaByWeightInProcessingOrder)
{
    auto& e = open();
    // On a 1200-px area: widths 175 + 164 + 246 + 163 + 188 + 234 = 1170 plus five 6-px gaps =
    // 1200; each x is the previous x plus width plus 6, for example 0 + 175 + 6 = 181.
    e.layoutModules ({ 0, 0, 1200, 500 });

    const int expectedX[] { 0, 181, 351, 603, 772, 966 };
    const int expectedW[] { 175, 164, 246, 163, 188, 234 };
    const auto& order = e.getLaidOutOrder();
    for (int k = 0; k < 6; ++k)
    {
        SCOPED_TRACE (k);
        const auto bounds = e.getPanel (order[(size_t) k]).getBounds();
        EXPECT_EQ (bounds.getX(), expectedX[k]);
        EXPECT_EQ (bounds.getWidth(), expectedW[k]);
    }
    // The last column reaches the right edge exactly, with no pixel left over.
    EXPECT_EQ (e.getPanel (order[5]).getRight(), 1200);
}

TEST_F (EditorTest, ModuleColumnsFollowAChangedOrderOnTheNextTick)
{
    auto& e = open();
    // Changing the order only on the processor; the panels move when the editor next refreshes.
    h->processor.setModuleOrder ({ 0, 1, 2, 3, 4, 5 });
    EXPECT_EQ (e.getPanel (moduleSaturation).getX(), 813); // not before the tick

    e.refresh();

    EXPECT_EQ (e.getLaidOutOrder(), (std::array<int, 6> { 0, 1, 2, 3, 4, 5 }));
    // Saturation is first in the new order, so it starts at the area's left edge, and reverb, now
    // last, ends at 36 + 1208 = 1244.
    EXPECT_EQ (e.getPanel (moduleSaturation).getX(), 36);
    EXPECT_LT (e.getPanel (moduleEq).getX(), e.getPanel (moduleFilter).getX());
    EXPECT_EQ (e.getPanel (moduleReverb).getRight(), 1244);
}

TEST_F (EditorTest, StoredSizeIsReopenedAndResizesAreStored)
{
    h->processor.uiWidth = 1600;
    h->processor.uiHeight = 1000;

    auto& e = open();
    EXPECT_EQ (e.getWidth(), 1600);
    EXPECT_EQ (e.getHeight(), 1000);
    EXPECT_EQ (h->processor.uiWidth.load(), 1600);
    EXPECT_EQ (h->processor.uiHeight.load(), 1000);
    EXPECT_TRUE (e.isResizable());

    // The new size is checked only after the editor is destroyed, by which time it must be in the
    // processor.
    e.setSize (1400, 900);
    editor.reset();
    EXPECT_EQ (h->processor.uiWidth.load(), 1400);
    EXPECT_EQ (h->processor.uiHeight.load(), 900);

    auto& reopened = open();
    EXPECT_EQ (reopened.getWidth(), 1400);
    EXPECT_EQ (reopened.getHeight(), 900);
}

TEST_F (EditorTest, SizeFromTheEnvironmentNeedsALowerCaseXAfterTheWidth)
{
    struct Case
    {
        const char* text;
        int w, h;
    };
    // Only width, a lower-case x and height are accepted: "x900" has no width, "1600" no height,
    // and "1600X900" the wrong letter, so each falls back to the stored 1280 x 864.
    const Case cases[] { { "1600x900", 1600, 900 }, { "x900", 1280, 864 },   { "1600", 1280, 864 },
                         { "1600X900", 1280, 864 }, { "640x480", 640, 480 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        // The stored size is reset for each case so a fallback shows 1280 x 864, not the size the
        // previous case left.
        h->processor.uiWidth = 1280;
        h->processor.uiHeight = 864;
        setenv ("TOVRIN_UI_SIZE", c.text, 1);
        auto& e = open();
        EXPECT_EQ (e.getWidth(), c.w);
        EXPECT_EQ (e.getHeight(), c.h);
        editor.reset();
    }
}

TEST_F (EditorTest, ScaleFromTheEnvironmentIsKeptWithinOneToFour)
{
    struct Case
    {
        const char* text;
        float scale;
    };
    // Values below 1 and above 4 are clamped (0.5 to 1, 9 to 4); text that is not a number gives
    // 1.
    const Case cases[] { { "0.5", 1.0f }, { "2.5", 2.5f }, { "9", 4.0f }, { "big", 1.0f }, { "1", 1.0f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_FLOAT_EQ (VelmoAudioProcessorEditor::scaleFromText (c.text), c.scale);
    }

    setenv ("TOVRIN_UI_SCALE", "2.5", 1);
    open();
    EXPECT_FLOAT_EQ (juce::Desktop::getInstance().getGlobalScaleFactor(), 2.5f);

    // An empty variable leaves the scale alone.
    editor.reset();
    setenv ("TOVRIN_UI_SCALE", "", 1);
    open();
    EXPECT_FLOAT_EQ (juce::Desktop::getInstance().getGlobalScaleFactor(), 2.5f);
}

TEST_F (EditorTest, ThemeComesFromTheSettingsFileAndTheEnvironmentWins)
{
    {
        // The braces end the PropertiesFile's life, which saves it, before open reads the file.
        juce::PropertiesFile settings (getSettingsFileOptions());
        settings.setValue (settingsThemeKey, 2);
    }

    open();
    // Stored value 2 opens in themeMono.
    EXPECT_EQ (theme::currentTheme, themeMono);
    editor.reset();

    // Back to RGB first, so themeVintage can only come from VL_THEME.
    applyTheme (themeRgb);
    setenv ("VL_THEME", "3", 1);
    open();
    EXPECT_EQ (theme::currentTheme, themeVintage);
    editor.reset();

    // A stored value outside 0-3 is ignored.
    unsetenv ("VL_THEME");
    // Neon is set beforehand; still being Neon afterwards shows that the stored 7 neither applied
    // a theme nor reset to a default.
    applyTheme (themeNeon);
    {
        juce::PropertiesFile settings (getSettingsFileOptions());
        settings.setValue (settingsThemeKey, 7);
    }
    open();
    EXPECT_EQ (theme::currentTheme, themeNeon);
}

//==============================================================================
TEST_F (EditorTest, SettingsMenuPicksAThemeAndTheNextEditorOpensInIt)
{
    auto& e = open();
    applyTheme (themeNeon);

    // Four lines in theme order, with only the current theme, Neon at index 1, ticked.
    const auto lines = linesOf (e.buildSettingsMenu());
    ASSERT_EQ (lines.size(), 4u);
    const char* names[] { "RGB", "Neon", "Mono", "Vintage" };
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ (lines[i].text, names[i]);
        EXPECT_EQ (lines[i].ticked, i == 1);
    }

    // Dismissing the menu changes nothing.
    e.chooseTheme (0);
    EXPECT_EQ (theme::currentTheme, themeNeon);
    EXPECT_EQ (storedTheme(), -1);

    // Menu results are the theme index plus one: 3 picks names[2], Mono, which is stored as 2 and
    // applied at once.
    e.chooseTheme (3);
    EXPECT_EQ (theme::currentTheme, themeMono);
    EXPECT_EQ (storedTheme(), 2);

    editor.reset();
    applyTheme (themeRgb);
    // The theme was reset to RGB, so Mono here can only come from the settings file.
    open();
    EXPECT_EQ (theme::currentTheme, themeMono);
}

TEST_F (EditorTest, PresetsMenuWithoutUserPresetsIsTheChainsThenSave)
{
    auto& e = open();
    const auto& chains = getFactoryChains();
    const auto lines = linesOf (e.buildPresetsMenu());

    // One line per factory chain, then a separator, Save and Save As..., making chains.size() + 3.
    ASSERT_EQ (lines.size(), chains.size() + 3);
    for (size_t i = 0; i < chains.size(); ++i)
        EXPECT_EQ (lines[i].text, chains[i].name);
    EXPECT_TRUE (lines[chains.size()].separator);
    EXPECT_EQ (lines[chains.size() + 1].text, "Save");
    EXPECT_EQ (lines[chains.size() + 2].text, "Save As...");
}

TEST_F (EditorTest, PresetsMenuListsUserPresetsTicksTheCurrentAndOffersManage)
{
    auto& e = open();
    writeUserPreset ("Warm Bus", e);
    writeUserPreset ("Init", e); // named like a factory chain, and now current

    const auto menu = e.buildPresetsMenu();
    const auto lines = linesOf (menu);
    const auto chains = getFactoryChains().size();

    // Chains, separator, the two user presets, a separator, two more lines, then Manage: chains +
    // 7.
    ASSERT_EQ (lines.size(), chains + 7);
    EXPECT_TRUE (lines[chains].separator);
    EXPECT_EQ (lines[chains + 1].text, "Init");
    EXPECT_EQ (lines[chains + 2].text, "Warm Bus");
    EXPECT_TRUE (lines[chains + 3].separator);
    EXPECT_EQ (lines[chains + 6].text, "Manage");
    EXPECT_TRUE (lines[chains + 6].hasSubMenu);

    int tickedInit = 0;
    for (const auto& line : lines)
        if (line.text == "Init" && line.ticked)
            ++tickedInit;
    // The factory chain and the user preset share the name Init and both match the current name,
    // so both are ticked.
    EXPECT_EQ (tickedInit, 2);
    EXPECT_FALSE (lines[chains + 2].ticked);

    const auto* manage = findItem (menu, "Manage");
    ASSERT_NE (manage, nullptr);
    // Manage lists user presets by name, not save order: Warm Bus was saved first yet comes
    // second, after Init.
    const auto manageLines = linesOf (*manage->subMenu);
    ASSERT_EQ (manageLines.size(), 2u);
    EXPECT_EQ (manageLines[1].text, "Warm Bus");
    const auto perPreset = linesOf (*findItem (*manage->subMenu, "Warm Bus")->subMenu);
    ASSERT_EQ (perPreset.size(), 2u);
    EXPECT_EQ (perPreset[0].text, "Rename...");
    EXPECT_EQ (perPreset[1].text, "Delete");
}

TEST_F (EditorTest, ChoosingAChainOrAUserPresetNamesItInTheTooltip)
{
    auto& e = open();
    const auto& chain = getFactoryChains().back();

    const auto chainMenu = e.buildPresetsMenu();
    const auto* item = findItem (chainMenu, chain.name);
    ASSERT_NE (item, nullptr);
    ASSERT_TRUE (item->action != nullptr);
    // Runs the item's action as a click would.
    item->action();

    EXPECT_EQ (e.getPresetManager().getCurrentPresetName(), chain.name);
    EXPECT_EQ (h->processor.getModuleOrder(), chain.route);
    EXPECT_EQ (e.presetsButton.getTooltip(),
               "Presets - factory chains and your own saves. Currently: " + chain.name);

    writeUserPreset ("Keep", e);
    // Moves away from Keep so that choosing Keep below is a real change.
    e.loadFactoryChain (0);
    const auto menu = e.buildPresetsMenu();
    const auto* keep = findItem (menu, "Keep");
    ASSERT_NE (keep, nullptr);
    keep->action();
    EXPECT_EQ (e.getPresetManager().getCurrentPresetName(), "Keep");
    EXPECT_TRUE (e.presetsButton.getTooltip().endsWith ("Currently: Keep"));
}

TEST_F (EditorTest, SaveWritesTheCurrentUserPresetWithoutADialog)
{
    auto& e = open();
    // Result 1 is OK; the name is trimmed, so the file is Vocal.xml.
    e.saveDialogFinished (1, "  Vocal  ");
    const auto file = e.getPresetManager().getPresetsFolder().getChildFile ("Vocal.xml");
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (e.getPresetManager().getCurrentPresetName(), "Vocal");

    // Backdating the file lets the next save be detected by a later modification time.
    file.setLastModificationTime (juce::Time (2000, 0, 1, 0, 0));
    // The current preset is a user preset, so Save writes it straight away and shows no dialog.
    EXPECT_EQ (e.showSavePresetDialog (false), nullptr);
    EXPECT_GT (file.getLastModificationTime().getYear(), 2000);

    // Cancel, blank names and a cancelled overwrite save nothing.
    e.saveDialogFinished (0, "Other");
    e.saveDialogFinished (1, "   ");
    e.overwriteDialogFinished (0, "Vocal");
    // Only the first save left a file.
    EXPECT_EQ (e.getPresetManager().getPresetNames(), juce::StringArray ("Vocal"));
}

TEST_F (EditorTest, DialogsAskAndActOnlyWhileTheEditorExists)
{
    if (! hasDisplay())
        GTEST_SKIP() << "alert windows need a display (run under xvfb-run)";

    auto& e = open();
    writeUserPreset ("Warm Bus", e);
    // A factory chain is current, so Save must ask for a name.
    e.loadFactoryChain (0);

    // "Save" from a factory chain asks for a name, starting empty.
    auto* save = e.showSavePresetDialog (false);
    ASSERT_NE (save, nullptr);
    EXPECT_EQ (save->getName(), "Save Preset");
    EXPECT_EQ (save->getTextEditorContents ("name"), "");
    save->getTextEditor ("name")->setText ("Warm Bus");
    save->exitModalState (1);
    // exitModalState only queues the modal callback; running the pending messages makes it act.
    runPendingMessages();

    // A different preset of that name exists: nothing is written until confirmed.
    EXPECT_NE (e.getPresetManager().getCurrentPresetName(), "Warm Bus");
    auto* dialogs = juce::ModalComponentManager::getInstance();
    // The only modal component left is the overwrite question.
    ASSERT_EQ (dialogs->getNumModalComponents(), 1);
    auto* overwrite = dynamic_cast<juce::AlertWindow*> (dialogs->getModalComponent (0));
    ASSERT_NE (overwrite, nullptr);
    EXPECT_EQ (overwrite->getName(), "Overwrite Preset");
    overwrite->exitModalState (1);
    runPendingMessages();
    EXPECT_EQ (e.getPresetManager().getCurrentPresetName(), "Warm Bus");

    // "Save As..." on a user preset starts from its name.
    auto* saveAs = e.showSavePresetDialog (true);
    ASSERT_NE (saveAs, nullptr);
    EXPECT_EQ (saveAs->getTextEditorContents ("name"), "Warm Bus");
    saveAs->exitModalState (0);
    runPendingMessages();

    // Closing the editor with the delete dialog open cancels it: a press on Delete in
    // the moment before it goes deletes nothing, and then it is gone.
    auto* del = e.showDeletePresetDialog ("Warm Bus");
    ASSERT_NE (del, nullptr);
    EXPECT_EQ (del->getName(), "Delete Preset");
    // SafePointer turns null when the dialog is deleted, so the test can watch for that without a
    // dangling pointer.
    juce::Component::SafePointer<juce::AlertWindow> safeDelete (del);
    const auto* editorLookAndFeel = &e.getVelmoLookAndFeel();
    editor.reset();
    ASSERT_NE (safeDelete.getComponent(), nullptr);
    // After the editor is gone the dialog no longer uses its look-and-feel object.
    EXPECT_NE (&safeDelete->getLookAndFeel(), static_cast<const juce::LookAndFeel*> (editorLookAndFeel));
    EXPECT_FALSE (safeDelete->isCurrentlyModal (false)) << "the dialog stays open without its editor";
    safeDelete->exitModalState (1);
    runPendingMessages();
    EXPECT_EQ (safeDelete.getComponent(), nullptr);

    // A fresh PresetManager reads what is on disk, so it shows the delete really did nothing.
    PresetManager check (h->processor);
    EXPECT_TRUE (check.getPresetNames().contains ("Warm Bus"));
}

//==============================================================================
TEST_F (EditorTest, CompareButtonsActThroughTheProcessorAndTheTickLightsThem)
{
    auto& e = open();
    e.refresh();
    EXPECT_TRUE (e.slotAButton.getToggleState());
    EXPECT_FALSE (e.slotBButton.getToggleState());

    // Copy seeds slot B from A while mix is 0.5.
    h->set ("main.mix", 0.5f);
    e.copyButton.onClick();
    EXPECT_TRUE (h->processor.compareSlots[1].isValid());

    e.slotBButton.onClick();
    EXPECT_EQ (h->processor.compareSlot, 1);
    EXPECT_FLOAT_EQ (h->get ("main.mix"), 0.5f); // B was seeded from A by the copy
    EXPECT_TRUE (e.slotAButton.getToggleState()); // lamps move on the tick

    e.refresh();
    EXPECT_FALSE (e.slotAButton.getToggleState());
    EXPECT_TRUE (e.slotBButton.getToggleState());

    e.slotAButton.onClick();
    e.refresh();
    EXPECT_EQ (h->processor.compareSlot, 0);
    EXPECT_TRUE (e.slotAButton.getToggleState());
}

TEST_F (EditorTest, FreshSlotBStartsWithEveryModuleOff)
{
    auto& e = open();
    e.slotBButton.onClick();
    // Each module's power parameter.
    for (const auto* id : { "sat.on", "eq.on", "flt.on", "dyn.on", "dly.on", "rev.on" })
    {
        SCOPED_TRACE (id);
        EXPECT_EQ (h->get (id), 0.0f);
    }
    for (int m = 0; m < numModules; ++m)
        EXPECT_FALSE (e.getPanel (m).isModuleOn());
}

TEST_F (EditorTest, DeltaFollowsTheButtonAndTheButtonFollowsTheProcessor)
{
    auto& e = open();
    // The toggle is set without notification and onClick called directly, the order a real click
    // runs in.
    e.deltaButton.setToggleState (true, juce::dontSendNotification);
    e.deltaButton.onClick();
    EXPECT_TRUE (h->processor.deltaListen.load());

    h->processor.deltaListen = false;
    e.refresh();
    EXPECT_FALSE (e.deltaButton.getToggleState());

    h->processor.deltaListen = true;
    e.refresh();
    EXPECT_TRUE (e.deltaButton.getToggleState());
}

TEST_F (EditorTest, HeaderKnobsAndBypassAreBoundToTheMasterSection)
{
    auto& e = open();
    // Synchronous notification pushes each value to its parameter before the checks below.
    e.inKnob.setValue (-3.0, juce::sendNotificationSync);
    e.outKnob.setValue (4.5, juce::sendNotificationSync);
    e.mixKnob.setValue (0.25, juce::sendNotificationSync);
    e.bypassButton.setToggleState (true, juce::sendNotificationSync);

    EXPECT_FLOAT_EQ (h->get ("main.inGain"), -3.0f);
    EXPECT_FLOAT_EQ (h->get ("main.outGain"), 4.5f);
    EXPECT_FLOAT_EQ (h->get ("main.mix"), 0.25f);
    EXPECT_EQ (h->get ("main.bypass"), 1.0f);

    EXPECT_TRUE ((bool) e.inKnob.getProperties()["bipolar"]);
    EXPECT_TRUE ((bool) e.outKnob.getProperties()["bipolar"]);
    EXPECT_FALSE (e.mixKnob.getProperties().contains ("bipolar"));
    EXPECT_TRUE ((bool) e.mixKnob.getProperties()["trim"]);
    EXPECT_EQ (e.mixKnob.dragExtentPixels[1], 2000);
    EXPECT_EQ (e.gearButton.getTooltip(), "Settings");
    EXPECT_EQ (e.slotBButton.getTooltip(),
               "Slot B - starts with every module OFF, for a true A/B against unprocessed. "
               "Edit it and it keeps your edits; CPY seeds it from A");
}

//==============================================================================
TEST_F (EditorTest, HeatRunsFromMinusThreeDecibelsToFullScale)
{
    struct Case
    {
        float level;
        int heat;
    };
    // 0.708 is about -3 dB (20 log10 0.708 is close to -3.0), the bottom of the scale at heat 0;
    // 1.0 is full scale at 15, and anything louder stays at 15.
    const Case cases[] { { 0.0f, 0 }, { 0.5f, 0 }, { 0.708f, 0 }, { 0.84f, 7 }, { 0.9f, 10 }, { 1.0f, 15 }, { 3.0f, 15 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.level);
        EXPECT_EQ (VelmoAudioProcessorEditor::heatForLevel (c.level), c.heat);
    }
}

TEST_F (EditorTest, TickTurnsPeakLevelsIntoHeatAndMirrorsSolo)
{
    auto& e = open();
    h->processor.modulePeakLevels[moduleDynamics] = 1.0f;
    h->processor.modulePeakLevels[moduleEq] = 0.9f;
    h->processor.soloModule = moduleReverb;

    e.refresh();

    // Four bits per module at shift 4 x module: dynamics gets 15 and eq 10, every other module 0.
    EXPECT_EQ (e.routeBar.heatBits, (15 << (4 * moduleDynamics)) | (10 << (4 * moduleEq)));
    EXPECT_EQ (e.routeBar.shownSolo, moduleReverb);

    // While a chip is dragged the bar keeps its own order; the panels follow the processor.
    e.routeBar.dragSlot = 0;
    h->processor.setModuleOrder ({ 0, 1, 2, 3, 4, 5 });
    e.refresh();
    EXPECT_EQ (e.routeBar.order, (RouteBar::Order { 5, 4, 1, 2, 0, 3 }));
    EXPECT_EQ (e.getLaidOutOrder(), (std::array<int, 6> { 0, 1, 2, 3, 4, 5 }));

    e.routeBar.dragSlot = -1;
    e.refresh();
    EXPECT_EQ (e.routeBar.order, (RouteBar::Order { 0, 1, 2, 3, 4, 5 }));
}

TEST_F (EditorTest, ThemeChangeReachesKnobsAndTilesWithinOneTick)
{
    auto& e = open();
    e.refresh();
    // applyTheme changes the colours at once, but the knobs keep their old fill until the next
    // refresh.
    applyTheme (themeVintage);
    EXPECT_NE (fillOf (e.inKnob), theme::accent);

    e.refresh();

    for (auto* knob : { &e.inKnob, &e.outKnob, &e.mixKnob })
        EXPECT_EQ (fillOf (*knob), theme::accent);
    for (int m = 0; m < numModules; ++m)
        EXPECT_EQ (e.getPanel (m).getPowerButton().getLitColour(), moduleAccentColour (m));
}

TEST_F (EditorTest, SampleRateCaptionRoundsToWholeKilohertz)
{
    // Divides by 1000 and drops the fraction: 44100 gives 44 and 88200 gives 88.
    EXPECT_EQ (VelmoAudioProcessorEditor::sampleRateCaption (44100.0), "44 kHz");
    EXPECT_EQ (VelmoAudioProcessorEditor::sampleRateCaption (88200.0), "88 kHz");
    EXPECT_EQ (VelmoAudioProcessorEditor::sampleRateCaption (48000.0), "48 kHz");
}

TEST_F (EditorTest, PaintsInEveryThemeWithTheHeaderRule)
{
    auto& e = open();
    for (int t = 0; t < numThemes; ++t)
    {
        SCOPED_TRACE (themeName (t));
        applyTheme (t);
        e.refresh();
        // A snapshot at scale 1 keeps image pixels equal to component coordinates.
        const auto image = e.createComponentSnapshot (e.getLocalBounds(), true, 1.0f);
        ASSERT_EQ (image.getWidth(), 1280);

        // Vintage is left out of the two fixed-pixel checks.
        if (t != themeVintage)
        {
            // Row 45 is the last row of the 46-px header, where the rule is drawn.
            EXPECT_EQ (image.getPixelAt (640, 45), theme::outline);
            EXPECT_EQ (image.getPixelAt (1200, 2), theme::background);
        }

        // The title is drawn: some pixel in its area stands out from the background.
        float brightest = 0.0f;
        for (int y = 14; y < 32; ++y)
            for (int x = 12; x < 100; ++x)
                brightest = std::max (brightest, image.getPixelAt (x, y).getPerceivedBrightness());
        // A margin of 0.3 in perceived brightness tells drawn text from background noise.
        EXPECT_GT (brightest, image.getPixelAt (1200, 2).getPerceivedBrightness() + 0.3f);
    }
}

//==============================================================================
// The standalone application, started the way a user starts it, shows the editor: a
// screenshot of the display (ImageMagick's "import", installed by scripts/setup.sh)
// holds each module's accent, which only the editor's tiles draw, in their accent bars
// and knobs. The screenshot stays in the test run's working folder as editor-standalone.png.
TEST_F (EditorTest, StandaloneAppStartsAndShowsTheEditor)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";

    const juce::File app (VELMORA_STANDALONE_PATH);
    ASSERT_TRUE (app.existsAsFile()) << app.getFullPathName();

    // The child inherits this test's HOME, so it reads and writes only the temporary
    // folder, and opens in the default RGB theme.
    juce::ChildProcess standalone;
    // Stream flags 0: the child's output is not read.
    ASSERT_TRUE (standalone.start (app.getFullPathName(), 0));
    // Kills the child on every way out of the test, including an ASSERT that returns early.
    struct KillAtExit
    {
        juce::ChildProcess& process;
        ~KillAtExit() { process.kill(); }
    } killAtExit { standalone };

    // The editor shows 1500 to 2600 px of each accent (bar and knobs); a window without it
    // shows none. A busy machine may take a while to show it: look again until every
    // accent is there or half a minute has passed.
    const auto shot = juce::File::getCurrentWorkingDirectory().getChildFile ("editor-standalone.png");
    std::array<int, numModules> accentPixels {};
    // The threshold of 1000 sits below the 1500 px the editor draws of each accent, leaving room
    // for colours that differ slightly.
    const auto everyAccentShows = [&accentPixels]
    { return std::all_of (accentPixels.begin(), accentPixels.end(), [] (int n) { return n >= 1000; }); };

    // At most 15 attempts 2 s apart, about half a minute, ending early once every accent shows.
    for (int attempt = 0; attempt < 15 && ! everyAccentShows(); ++attempt)
    {
        juce::Thread::sleep (2000);
        // A standalone that crashed or quit fails here rather than after all the waiting.
        ASSERT_TRUE (standalone.isRunning());

        // Deleting the old screenshot first means the image loaded is always this attempt's.
        shot.deleteFile();
        juce::ChildProcess grab;
        ASSERT_TRUE (grab.start (juce::StringArray { "import", "-window", "root", shot.getFullPathName() }, 0))
            << "ImageMagick's import is missing: run scripts/setup.sh";
        // import gets 20 s; a hung grab fails the test instead of blocking it.
        ASSERT_TRUE (grab.waitForProcessToFinish (20000));
        ASSERT_EQ (grab.getExitCode(), 0u);

        const auto image = juce::ImageFileFormat::loadFrom (shot);
        ASSERT_TRUE (image.isValid());
        // Counts pixels within 30 of each module's accent colour over the whole screen.
        for (int m = 0; m < numModules; ++m)
            accentPixels[(size_t) m] = pixelsNear (image, image.getBounds(), moduleAccentColour (m), 30);
    }

    // The module's nickname tells which accent was missing.
    for (int m = 0; m < numModules; ++m)
        EXPECT_GE (accentPixels[(size_t) m], 1000) << moduleNickname (m);
}
