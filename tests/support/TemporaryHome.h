#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <optional>
#include <string>

/** A new folder name under the temporary directory, unique across the test processes
    that CTest runs side by side (a name that merely doesn't exist yet can be taken by
    two processes at once). */
inline juce::File uniqueTemporaryFolder (const juce::String& name)
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (name + "-" + juce::Uuid().toString());
}

/** Points HOME and XDG_CONFIG_HOME at a fresh temporary folder for its lifetime, so a
    test never reads or writes the user's real presets or settings. */
class TemporaryHome
{
public:
    explicit TemporaryHome (const juce::String& name = "velmora-home")
        : folder (uniqueTemporaryFolder (name))
    {
        folder.createDirectory();
        save ("HOME", oldHome);
        save ("XDG_CONFIG_HOME", oldConfig);
        setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
        setenv ("XDG_CONFIG_HOME", folder.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    }

    ~TemporaryHome()
    {
        restore ("HOME", oldHome);
        restore ("XDG_CONFIG_HOME", oldConfig);
        folder.deleteRecursively();
    }

    const juce::File folder;

private:
    static void save (const char* name, std::optional<std::string>& store)
    {
        if (const auto* value = std::getenv (name))
            store = value;
    }

    static void restore (const char* name, const std::optional<std::string>& store)
    {
        if (store.has_value())
            setenv (name, store->c_str(), 1);
        else
            unsetenv (name);
    }

    std::optional<std::string> oldHome, oldConfig;

    JUCE_DECLARE_NON_COPYABLE (TemporaryHome)
};
