#include "engine/SettingsOptions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace
{
// Points HOME and XDG_CONFIG_HOME at a fresh temporary folder for one test, so
// the user's real settings file is never read or written.
class SettingsOptionsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getNonexistentChildFile ("velmora-settings", {}, false);
        ASSERT_TRUE (folder.createDirectory());

        saveVariable ("HOME", oldHome);
        saveVariable ("XDG_CONFIG_HOME", oldConfig);
        setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
        setenv ("XDG_CONFIG_HOME", folder.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    }

    void TearDown() override
    {
        restoreVariable ("HOME", oldHome);
        restoreVariable ("XDG_CONFIG_HOME", oldConfig);
        folder.deleteRecursively();
    }

    static void saveVariable (const char* name, std::optional<std::string>& store)
    {
        if (const auto* value = std::getenv (name))
            store = value;
    }

    static void restoreVariable (const char* name, const std::optional<std::string>& store)
    {
        if (store.has_value())
            setenv (name, store->c_str(), 1);
        else
            unsetenv (name);
    }

    juce::File folder;
    std::optional<std::string> oldHome, oldConfig;
};
} // namespace

TEST_F (SettingsOptionsTest, OptionsNameTheSharedXmlFile)
{
    const auto options = getSettingsFileOptions();
    EXPECT_EQ (options.applicationName, "Velmo");
    EXPECT_EQ (options.filenameSuffix, "settings");
    EXPECT_TRUE (options.folderName.endsWith ("Tovrin Labs"));
    EXPECT_EQ (options.osxLibrarySubFolder, "Application Support");
    EXPECT_FALSE (options.commonToAllUsers);
    EXPECT_FALSE (options.ignoreCaseOfKeyNames);
    EXPECT_FALSE (options.doNotSave);
    EXPECT_EQ (options.millisecondsBeforeSaving, 3000);
    EXPECT_EQ (options.storageFormat, juce::PropertiesFile::storeAsXML);
    EXPECT_EQ (options.processLock, nullptr);

    const auto file = options.getDefaultFile();
    EXPECT_EQ (file.getFileName(), "Velmo.settings");
    EXPECT_TRUE (file.isAChildOf (folder)) << file.getFullPathName();
    EXPECT_EQ (file.getParentDirectory(),
               juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Tovrin Labs"))
        << "beside the preset folder, in the application-data folder";
}

TEST_F (SettingsOptionsTest, MissingThemeReadsMinusOneAndAStoredThemeReachesTheNextReader)
{
    {
        juce::PropertiesFile settings (getSettingsFileOptions());
        EXPECT_EQ (settings.getIntValue (settingsThemeKey, -1), -1);

        settings.setValue (settingsThemeKey, 3);
        // Destroying the file saves the pending change.
    }

    EXPECT_TRUE (getSettingsFileOptions().getDefaultFile().existsAsFile());

    juce::PropertiesFile next (getSettingsFileOptions());
    EXPECT_EQ (next.getIntValue (settingsThemeKey, -1), 3);
}
