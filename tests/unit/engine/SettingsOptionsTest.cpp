/*
 * Tests the options getSettingsFileOptions returns for the shared XML settings file, and that a
 * value stored through one PropertiesFile reaches another opened later. The tests expect the
 * default file to lie under the fixture's temporary folder, so the application-data location
 * resolves inside that temporary home.
 */
#include "engine/SettingsOptions.h"
#include "support/TemporaryHome.h"

#include <gtest/gtest.h>


namespace
{
class SettingsOptionsTest : public ::testing::Test
{
protected:
    // gtest builds a fresh fixture for each test, so every test gets its own temporary home.
    TemporaryHome temporaryHome { "velmora-settings" };
    const juce::File& folder = temporaryHome.folder;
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
        // The -1 default is returned only while the key is absent from the file.
        EXPECT_EQ (settings.getIntValue (settingsThemeKey, -1), -1);

        settings.setValue (settingsThemeKey, 3);
        // Destroying the file saves the pending change.
    }

    // The file is on disk here because the destructor saved the change, well before the 3000 ms
    // save delay.
    EXPECT_TRUE (getSettingsFileOptions().getDefaultFile().existsAsFile());

    juce::PropertiesFile next (getSettingsFileOptions());
    EXPECT_EQ (next.getIntValue (settingsThemeKey, -1), 3);
}
