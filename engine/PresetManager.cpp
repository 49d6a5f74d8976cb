/*
 * Saves, lists, renames and deletes preset XML files in one per-user folder, and keeps the current
 * preset name as a property on the processor's state tree. Saving serialises the processor's state
 * tree under a cleaned name. Loading parses the file, checks that its root tag matches the state's
 * type, and passes the tree to the processor. Load, rename and delete resolve names through
 * presetFile, which refuses names that would reach outside the folder. The current name is read
 * and written under the processor's state lock.
 */
#include "engine/PresetManager.h"

#include "engine/VelmoAudioProcessor.h"

namespace
{
const juce::Identifier presetNameProperty { "presetName" };
const juce::String initName { "Init" };
const juce::String presetExtension { ".xml" };

juce::File findPresetsFolder()
{
    auto base = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);

    // Without a home folder JUCE gives an empty path; the temporary folder keeps the
    // five operations working for this session at least.
    if (base.getFullPathName().isEmpty())
        base = juce::File::getSpecialLocation (juce::File::tempDirectory);

    return base.getChildFile ("Tovrin Labs").getChildFile ("Velmo").getChildFile ("Presets");
}
} // namespace

PresetManager::PresetManager (VelmoAudioProcessor& p)
    : processor (&p), state (&p.apvts), presetsFolder (findPresetsFolder())
{
    presetsFolder.createDirectory(); // a failure shows up later as failed saves
}

juce::String PresetManager::makeLegalPresetName (const juce::String& name)
{
    // Trimming first keeps leading and trailing spaces out of the file name; a name made only of
    // spaces becomes empty, which the save and rename methods reject.
    return juce::File::createLegalFileName (name.trim());
}

juce::File PresetManager::presetFile (const juce::String& name) const
{
    if (name.isEmpty() || name.containsAnyOf ("/\\") || name.containsChar (0))
        return {};

    const auto file = presetsFolder.getChildFile (name + presetExtension);
    // The parent comparison is a second check that the resolved file sits directly in the folder,
    // after the separator and null-character test.
    return file.getParentDirectory() == presetsFolder ? file : juce::File();
}

juce::StringArray PresetManager::getPresetNames() const
{
    juce::StringArray names;
    // Searches only the top level of the folder; each name is the file name without ".xml".
    for (const auto& file : presetsFolder.findChildFiles (juce::File::findFiles, false, "*" + presetExtension))
        names.add (file.getFileNameWithoutExtension());

    names.sort (true);
    return names;
}

bool PresetManager::savePreset (const juce::String& name)
{
    const auto legalName = makeLegalPresetName (name);
    if (legalName.isEmpty())
        return false;

    const auto xml = processor->buildStateTree().createXml();
    if (xml == nullptr)
        return false;

    // Creates the folder again in case it was removed after construction.
    presetsFolder.createDirectory();
    if (! xml->writeTo (presetsFolder.getChildFile (legalName + presetExtension)))
        return false;

    // The current name changes only after the write succeeds.
    setCurrentPresetName (legalName);
    return true;
}

bool PresetManager::loadPreset (const juce::String& name)
{
    const auto file = presetFile (name);
    if (! file.existsAsFile())
        return false;

    const auto xml = juce::parseXML (file);
    // The root tag is compared, ignoring case, with the state tree's type, so XML from any other
    // tree is refused before it reaches loadStateTree.
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (state->state.getType().toString()))
        return false;

    processor->loadStateTree (juce::ValueTree::fromXml (*xml));
    // This runs after loadStateTree, so the file's name replaces any name the loaded tree carries.
    // Example: save "Bass", rename it to "Sub", then load "Sub"; the file still stores "Bass", and
    // this line makes "Sub" current.
    setCurrentPresetName (name);
    return true;
}

bool PresetManager::renamePreset (const juce::String& oldName, const juce::String& newName)
{
    const auto legalName = makeLegalPresetName (newName);
    if (legalName.isEmpty() || legalName == oldName)
        return false;

    const auto oldFile = presetFile (oldName);
    // Built directly rather than through presetFile because the cleaned name has already had its
    // separators removed.
    const auto newFile = presetsFolder.getChildFile (legalName + presetExtension);
    // An existing target is never overwritten.
    if (! oldFile.existsAsFile() || newFile.exists())
        return false;

    if (! oldFile.moveFileTo (newFile))
        return false;

    if (getCurrentPresetName() == oldName)
        setCurrentPresetName (legalName);
    return true;
}

bool PresetManager::deletePreset (const juce::String& name)
{
    const auto file = presetFile (name);
    // If deletion fails, the method returns false and leaves the current name unchanged.
    if (! file.existsAsFile() || ! file.deleteFile())
        return false;

    if (getCurrentPresetName() == name)
        setCurrentPresetName (initName);
    return true;
}

juce::String PresetManager::getCurrentPresetName() const
{
    const juce::ScopedLock lock (processor->getStateLock());
    // Returns "Init" when the state has no name property.
    return state->state.getProperty (presetNameProperty, initName).toString();
}

void PresetManager::setCurrentPresetName (const juce::String& name)
{
    const juce::ScopedLock lock (processor->getStateLock());
    state->state.setProperty (presetNameProperty, name, nullptr);
}
