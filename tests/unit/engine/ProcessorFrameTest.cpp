/*
 * Checks that a default-constructed processor reports the name Velmora.
 */
#include "engine/VelmoAudioProcessor.h"

#include <gtest/gtest.h>

TEST (ProcessorFrame, ReportsItsName)
{
    VelmoAudioProcessor processor;
    EXPECT_EQ (processor.getName(), "Velmora");
}
