#include "engine/VelmoAudioProcessor.h"

// The plug-in wrappers and the standalone window create the processor here.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VelmoAudioProcessor();
}
