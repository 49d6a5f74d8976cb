#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** Every parameter of the processor (138), in the order the host sees them.
    Built once by the processor's constructor, on the message thread. */
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
