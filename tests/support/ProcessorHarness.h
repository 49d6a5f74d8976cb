#pragma once

#include "engine/VelmoAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

// Drives a VelmoAudioProcessor the way a host does: parameters set in their own
// units, blocks fed in order, output collected.
struct ProcessorHarness
{
    VelmoAudioProcessor processor;
    double rate = 48000.0;
    int blockSize = 512;

    void prepare (double newRate = 48000.0, int newBlockSize = 512)
    {
        rate = newRate;
        blockSize = newBlockSize;
        processor.prepareToPlay (rate, blockSize);
    }

    void set (const juce::String& id, float value)
    {
        auto* p = processor.apvts.getParameter (id);
        jassert (p != nullptr);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    float get (const juce::String& id) const
    {
        return processor.apvts.getRawParameterValue (id)->load();
    }

    /** Switches every effect module off: the chain then passes audio unchanged. */
    void allModulesOff()
    {
        for (auto* id : { "util.on", "sat.on", "eq.on", "flt.on", "dyn.on", "dly.on", "rev.on" })
            set (id, 0.0f);
    }

    /** Runs the signal through in blocks of blockSize (stereo copies of `left`/`right`). */
    juce::AudioBuffer<float> run (const std::vector<float>& left, const std::vector<float>& right, bool bypassed = false)
    {
        const auto n = (int) left.size();
        juce::AudioBuffer<float> out (2, n);
        juce::MidiBuffer midi;
        for (int start = 0; start < n; start += blockSize)
        {
            const auto len = std::min (blockSize, n - start);
            juce::AudioBuffer<float> block (2, len);
            block.copyFrom (0, 0, left.data() + start, len);
            block.copyFrom (1, 0, right.data() + start, len);
            if (bypassed)
                processor.processBlockBypassed (block, midi);
            else
                processor.processBlock (block, midi);
            out.copyFrom (0, start, block, 0, 0, len);
            out.copyFrom (1, start, block, 1, 0, len);
        }
        return out;
    }

    juce::AudioBuffer<float> run (const std::vector<float>& mono, bool bypassed = false)
    {
        return run (mono, mono, bypassed);
    }
};
