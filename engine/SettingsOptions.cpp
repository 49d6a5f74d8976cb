#include "engine/SettingsOptions.h"

juce::PropertiesFile::Options getSettingsFileOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Velmo";
    options.filenameSuffix = "settings";
   #if JUCE_LINUX || JUCE_BSD
    // JUCE puts a Linux settings file at "~/" + folderName: keep it beside the preset
    // folder, inside the user's application-data folder.
    options.folderName = ".config/Tovrin Labs";
   #else
    options.folderName = "Tovrin Labs";
   #endif
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}
