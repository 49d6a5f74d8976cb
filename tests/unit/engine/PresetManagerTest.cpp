/*
 * Tests the preset manager against a processor harness whose presets folder lies under a temporary
 * home folder. Saving writes the processor's state to an XML file named after a cleaned form of
 * the given name. Loading restores that state, and listing, renaming and deleting act only on
 * files directly inside the folder. Each test builds a fresh manager in SetUp, so every test
 * starts with an empty folder and the current name "Init".
 */
#include "engine/FactoryChains.h"
#include "engine/PresetManager.h"
#include "support/ProcessorHarness.h"
#include "support/TemporaryHome.h"

#include <gtest/gtest.h>


namespace
{
class PresetManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The manager is built here rather than as a member initialiser, so it always sees the
        // harness and temporary home already constructed; the folder it reports already exists, as
        // the first test checks.
        manager = std::make_unique<PresetManager> (h.processor);
        folder = manager->getPresetsFolder();
    }

    // Destroys the manager at the end of each test, before the fixture's remaining members are
    // torn down.
    void TearDown() override { manager.reset(); }

    // Maps a name straight to "<name>.xml" with no cleaning, so tests can see exactly which file
    // the manager wrote or read.
    juce::File presetFile (const juce::String& name) const { return folder.getChildFile (name + ".xml"); }

    // Declared first because members initialise in declaration order, so the temporary home exists
    // before the harness and manager are built.
    TemporaryHome temporaryHome { "velmora-presets" };
    const juce::File& home = temporaryHome.folder;
    ProcessorHarness h;
    std::unique_ptr<PresetManager> manager;
    juce::File folder;
};
} // namespace

TEST_F (PresetManagerTest, FolderLiesInTheUsersApplicationData)
{
    EXPECT_EQ (folder, home.getChildFile (".config/Tovrin Labs/Velmo/Presets"));
    EXPECT_TRUE (folder.isDirectory());
    EXPECT_TRUE (manager->getPresetNames().isEmpty());
    EXPECT_EQ (manager->getCurrentPresetName(), "Init");
}

TEST_F (PresetManagerTest, SaveWritesAStateFileAndMakesItCurrent)
{
    h.set ("dyn.threshold", -19.0f);
    // Trace of the cleaning: the outer spaces are trimmed, and ':' and '/' are dropped, giving
    // "Drums Room2". The inner space is kept.
    ASSERT_TRUE (manager->savePreset ("  Drums: Room/2  "));
    EXPECT_EQ (manager->getCurrentPresetName(), "Drums Room2");

    const auto file = presetFile ("Drums Room2");
    ASSERT_TRUE (file.existsAsFile());
    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    EXPECT_TRUE (text.contains ("\r\n<VELMO "));
    // Once every CR LF pair is removed, no bare LF may remain.
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n')); // CR LF line ends only
    // The snapshot was taken before the new name was set.
    EXPECT_FALSE (text.contains ("presetName=\"Drums Room2\""));

    // Saving under the same name overwrites.
    h.set ("dyn.threshold", -5.0f);
    // The second save under an existing name replaces the file rather than failing or adding a
    // copy; the single listed name below confirms it.
    ASSERT_TRUE (manager->savePreset ("Drums Room2"));
    h.set ("dyn.threshold", 0.0f);
    ASSERT_TRUE (manager->loadPreset ("Drums Room2"));
    EXPECT_FLOAT_EQ (h.get ("dyn.threshold"), -5.0f);
    EXPECT_EQ (manager->getPresetNames(), juce::StringArray ("Drums Room2"));
}

TEST_F (PresetManagerTest, NamesThatCleanToNothingSaveNothing)
{
    // Each name holds only whitespace or characters that cleaning removes, so the cleaned name is
    // empty and nothing may be written.
    for (const auto* name : { "", "   ", "/:*?", " \"<>|\\ " })
    {
        SCOPED_TRACE (name);
        EXPECT_FALSE (manager->savePreset (name));
    }
    EXPECT_TRUE (manager->getPresetNames().isEmpty());
    EXPECT_EQ (manager->getCurrentPresetName(), "Init");
}

TEST_F (PresetManagerTest, FailedWriteIsReportedAndChangesNothing)
{
    // A folder that can't be replaced stands where the file would go.
    ASSERT_TRUE (presetFile ("Blocked").getChildFile ("inside").create());
    // "Blocked.xml" is a non-empty directory, so the write fails; the current name must stay
    // "Init".
    EXPECT_FALSE (manager->savePreset ("Blocked"));
    EXPECT_EQ (manager->getCurrentPresetName(), "Init");
}

TEST_F (PresetManagerTest, ListTakesXmlFilesOnlySortedIgnoringCase)
{
    // Saved out of order and in mixed case, so the sorted list must come from sorting the names,
    // not from the order they were saved.
    for (auto* name : { "gamma", "alpha", "Beta" })
        ASSERT_TRUE (manager->savePreset (name));
    // None of these three may be listed: a non-XML file, a directory with an .xml suffix, and an
    // XML file in a subfolder.
    folder.getChildFile ("notes.txt").replaceWithText ("x");
    folder.getChildFile ("sub.xml").createDirectory();
    folder.getChildFile ("deeper").getChildFile ("inner.xml").create();

    EXPECT_EQ (manager->getPresetNames(), juce::StringArray ({ "alpha", "Beta", "gamma" }));
}

TEST_F (PresetManagerTest, LoadRestoresTheSettingButNotTheEditorSize)
{
    h.set ("rev.mix", 0.3f);
    h.processor.setModuleOrder ({ 0, 1, 2, 3, 4, 5 });
    h.processor.setMacroName (3, "BITE");
    // The saved width is 1400, but after the load it must stay at the live value of 2000.
    h.processor.uiWidth = 1400;
    ASSERT_TRUE (manager->savePreset ("Wet"));

    h.processor.applyFactoryChain (getFactoryChains()[1]);
    h.processor.setMacroName (3, "");
    h.processor.uiWidth = 2000;
    // Set to another name, so a successful load is seen to switch it back to "Wet".
    manager->setCurrentPresetName ("Other");

    ASSERT_TRUE (manager->loadPreset ("Wet"));
    EXPECT_FLOAT_EQ (h.get ("rev.mix"), 0.3f);
    EXPECT_EQ (h.processor.getModuleOrder(), (std::array<int, 6> { 0, 1, 2, 3, 4, 5 }));
    EXPECT_EQ (h.processor.getMacroName (3), "BITE");
    EXPECT_EQ (h.processor.uiWidth.load(), 2000);
    EXPECT_EQ (manager->getCurrentPresetName(), "Wet");
}

TEST_F (PresetManagerTest, RefusesFilesThatAreNotStates)
{
    h.set ("rev.mix", 0.2f);
    manager->setCurrentPresetName ("Mine");
    // Snapshot of the whole state, used to prove that each refused load leaves it untouched.
    const auto before = h.processor.buildStateTree().toXmlString();

    presetFile ("text").replaceWithText ("just some words");
    // Well-formed XML whose root type is not the processor's.
    presetFile ("other").replaceWithText ("<?xml version=\"1.0\"?>\n<OTHER><PARAM id=\"rev.mix\" value=\"0.9\"/></OTHER>");
    // A zero-length file; "missing" has no file at all.
    presetFile ("empty").create();

    for (auto* name : { "text", "other", "empty", "missing" })
    {
        SCOPED_TRACE (name);
        EXPECT_FALSE (manager->loadPreset (name));
        EXPECT_EQ (h.processor.buildStateTree().toXmlString(), before);
        EXPECT_EQ (manager->getCurrentPresetName(), "Mine");
    }
}

TEST_F (PresetManagerTest, RootInAnotherLetterCaseLoadsUnderTheLiveType)
{
    h.set ("rev.mix", 0.6f);
    ASSERT_TRUE (manager->savePreset ("Lower"));
    const auto file = presetFile ("Lower");
    // Only the root tag's case changes; the content is kept.
    file.replaceWithText (file.loadFileAsString().replace ("<VELMO", "<velmo").replace ("</VELMO>", "</velmo>"));
    h.set ("rev.mix", 0.0f);

    ASSERT_TRUE (manager->loadPreset ("Lower"));
    EXPECT_FLOAT_EQ (h.get ("rev.mix"), 0.6f);
    // The live tree keeps its own type name, not the lowercase one from the file.
    EXPECT_EQ (h.processor.apvts.state.getType().toString(), "VELMO");
}

TEST_F (PresetManagerTest, OldFilesAreMigratedOnLoadButNotRewritten)
{
    auto tree = h.processor.buildStateTree();
    // The file is given this extra property and a division value of 8; after loading, the live
    // parameter reads 16.
    tree.setProperty ("dlyDivV", 1, nullptr);
    tree.getChildWithProperty ("id", "dly.division").setProperty ("value", 8.0, nullptr);
    const auto text = tree.toXmlString();
    presetFile ("Old").replaceWithText (text);

    ASSERT_TRUE (manager->loadPreset ("Old"));
    EXPECT_FLOAT_EQ (h.get ("dly.division"), 16.0f);
    // The migration acts only on the loaded state; the file keeps its exact old text.
    EXPECT_EQ (presetFile ("Old").loadFileAsString(), text);
}

TEST_F (PresetManagerTest, RenameMovesTheFileAndTheCurrentNameFollows)
{
    ASSERT_TRUE (manager->savePreset ("One"));
    ASSERT_TRUE (manager->savePreset ("Two")); // current: Two

    // " First: " cleans to "First". The current name stays "Two" because the preset renamed here
    // was not current.
    EXPECT_TRUE (manager->renamePreset ("One", " First: "));
    EXPECT_TRUE (presetFile ("First").existsAsFile());
    EXPECT_FALSE (presetFile ("One").exists());
    EXPECT_EQ (manager->getCurrentPresetName(), "Two");

    EXPECT_TRUE (manager->renamePreset ("Two", "Second"));
    EXPECT_EQ (manager->getCurrentPresetName(), "Second");

    struct Case
    {
        const char* name;
        const char* from;
        const char* to;
    };
    const Case refused[] {
        { "same name", "First", "First" },
        { "new name taken", "First", "Second" },
        { "missing old preset", "Nothing", "Else" },
        { "empty new name", "First", " / " },
    };
    for (const auto& c : refused)
    {
        SCOPED_TRACE (c.name);
        // Every refused rename must leave the folder unchanged, as the list check below confirms.
        EXPECT_FALSE (manager->renamePreset (c.from, c.to));
    }
    EXPECT_EQ (manager->getPresetNames(), juce::StringArray ({ "First", "Second" }));
}

TEST_F (PresetManagerTest, DeleteRemovesTheFileAndResetsTheCurrentName)
{
    ASSERT_TRUE (manager->savePreset ("Keep"));
    ASSERT_TRUE (manager->savePreset ("Gone"));

    EXPECT_TRUE (manager->deletePreset ("Keep"));
    EXPECT_EQ (manager->getCurrentPresetName(), "Gone");
    EXPECT_TRUE (manager->deletePreset ("Gone"));
    // Deleting the current preset resets the name to "Init"; deleting a preset that is not current
    // leaves the name alone.
    EXPECT_EQ (manager->getCurrentPresetName(), "Init");
    EXPECT_FALSE (manager->deletePreset ("Gone"));
    EXPECT_TRUE (manager->getPresetNames().isEmpty());
}

TEST_F (PresetManagerTest, NamesNeverReachOutsideTheFolder)
{
    // Victims beside and above the preset folder, all valid state files.
    const auto beside = folder.getParentDirectory().getChildFile ("x.xml");
    const auto above = home.getChildFile ("victim.xml");
    ASSERT_TRUE (manager->savePreset ("seed"));
    ASSERT_TRUE (presetFile ("seed").copyFileTo (beside));
    ASSERT_TRUE (presetFile ("seed").copyFileTo (above));
    // The victim's absolute path without ".xml", so appending the suffix would name the victim
    // itself.
    const auto absoluteName = above.getFullPathName().dropLastCharacters (4);

    // Names with separators or dot parts are refused outright, even "./seed" and "sub/../seed",
    // which would resolve to a real preset.
    for (const auto& name : { juce::String ("../x"), juce::String ("..\\x"), juce::String ("../../../../victim"),
                              absoluteName, juce::String ("./seed"), juce::String ("sub/../seed") })
    {
        SCOPED_TRACE (name.toStdString());
        EXPECT_FALSE (manager->loadPreset (name));
        EXPECT_FALSE (manager->deletePreset (name));
        EXPECT_FALSE (manager->renamePreset (name, "stolen"));
        // "seed" stays current from the earlier save, because no refused call may touch it.
        EXPECT_TRUE (manager->getCurrentPresetName() == "seed");
    }
    EXPECT_TRUE (beside.existsAsFile());
    EXPECT_TRUE (above.existsAsFile());
    EXPECT_FALSE (presetFile ("stolen").exists());

    // A rename's new name is cleaned into the folder, never moved out of it.
    ASSERT_TRUE (manager->renamePreset ("seed", "../escaped"));
    // Cleaning drops the '/' but keeps the dots, so "../escaped" becomes the plain name
    // "..escaped" inside the folder.
    EXPECT_TRUE (presetFile ("..escaped").existsAsFile());
    EXPECT_FALSE (folder.getParentDirectory().getChildFile ("escaped.xml").exists());
}
