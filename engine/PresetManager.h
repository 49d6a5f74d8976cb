#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class VelmoAudioProcessor;

/** The user's preset files: one XML state tree per preset in
    <user application data>/Tovrin Labs/Velmo/Presets, named after the preset. The
    current preset name lives in the state ("presetName"), so it travels with the host
    state and the compare slots. Message thread only.

    Names given to load, rename and delete must name a file directly inside the preset
    folder; a name with a path separator (or one that otherwise resolves elsewhere) is
    refused, so "../x" can never touch a file outside it. */
class PresetManager
{
public:
    explicit PresetManager (VelmoAudioProcessor& processor);

    /** Names of every "*.xml" file directly in the folder, sorted ignoring case. */
    juce::StringArray getPresetNames() const;

    /** Writes the live state under the cleaned name (trimmed, illegal characters
        removed) and makes that name current. False when the cleaned name is empty or
        the file could not be written; nothing changes then. */
    bool savePreset (const juce::String& name);

    /** Installs the preset's state (migrated; the editor size stays) and makes its
        name current. False for a missing file, one that isn't a state, or a name
        outside the folder. */
    bool loadPreset (const juce::String& name);

    /** Moves a preset to a cleaned new name; the current name follows when it was the
        old one. False when the new name is empty, equals the old one, is taken, or the
        old preset doesn't exist. */
    bool renamePreset (const juce::String& oldName, const juce::String& newName);

    /** Deletes a preset; the current name becomes "Init" when it was this one. */
    bool deletePreset (const juce::String& name);

    juce::String getCurrentPresetName() const;
    void setCurrentPresetName (const juce::String& name);

    const juce::File& getPresetsFolder() const noexcept { return presetsFolder; }

    /** Trimmed and passed through juce::File::createLegalFileName. */
    static juce::String makeLegalPresetName (const juce::String& name);

private:
    /** The preset's file inside the folder, or a null File when the name would leave it. */
    juce::File presetFile (const juce::String& name) const;

    VelmoAudioProcessor* processor;
    juce::AudioProcessorValueTreeState* state;
    juce::File presetsFolder;
};
