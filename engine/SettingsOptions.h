#pragma once

#include <juce_data_structures/juce_data_structures.h>

// The per-user settings file of the editor. Every editor, in the plug-in and in
// the standalone application, opens the same file with these options, reads or
// writes its key and closes it again (destroying the PropertiesFile saves a
// pending change). Message thread only; no inter-process lock.
//
// Keys: "theme" (int 0..3), read with -1 for a missing value.
juce::PropertiesFile::Options getSettingsFileOptions();

// The key that remembers the editor's colour theme.
inline constexpr const char* settingsThemeKey = "theme";
