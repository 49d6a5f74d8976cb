#include "editor/VelmoAudioProcessorEditor.h"
#include "engine/VelmoAudioProcessor.h"

// The plug-in wrappers and the standalone window create the processor here.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VelmoAudioProcessor();
}

// The editor is made here, in the glue, so that the engine never includes GUI code.
juce::AudioProcessorEditor* VelmoAudioProcessor::createEditor()
{
    return new VelmoAudioProcessorEditor (*this);
}
