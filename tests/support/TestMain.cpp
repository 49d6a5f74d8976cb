#include "TestDisplay.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// One JUCE message manager for the whole run: processors, value trees and
// editors all expect it to exist.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    prepareTestDisplay();
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
