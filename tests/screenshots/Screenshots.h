#pragma once

#include "support/ComponentTestTools.h"

#include <gtest/gtest.h>

// The picture program behind `make screenshots`: each scene shows parts of the editor
// as a person would see them and writes them as PNG files for review. The unit tests
// check what the pictures show; this program only checks that they were written.

/** VELMORA_SCREENSHOT_DIR, or "screenshots" in the working folder. */
inline juce::File screenshotFolder()
{
    const auto dir = juce::SystemStats::getEnvironmentVariable ("VELMORA_SCREENSHOT_DIR", {});
    return dir.isNotEmpty() ? juce::File (dir) : juce::File::getCurrentWorkingDirectory().getChildFile ("screenshots");
}

inline void saveScreenshot (const juce::Image& image, const juce::String& name)
{
    const auto file = screenshotFolder().getChildFile (name);
    ASSERT_TRUE (writePng (image, file)) << file.getFullPathName();
}
