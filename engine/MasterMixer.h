#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** The dry side of the master mix: a ring of the input as it arrived, read back
    delayed by the reported latency so dry and processed line up, with 12 ms ramps
    for the mix and delta amounts. Audio thread only, apart from prepare. */
struct MasterMixer
{
    juce::AudioBuffer<float> dryRing;
    int ringSize = 1;
    int maxDelay = 1;
    int writePos = 0;
    int blockStart = 0;
    int rampLength = 1;
    float mixNow = -1.0f;   // -1: not yet set, the first block starts at its target
    float deltaNow = -1.0f;

    void prepare (double rate, int blockSize, int numChannels);

    void pushDry (const juce::AudioBuffer<float>& buffer) noexcept;

    /** out = (processed - dry) x mix + dry, the mix ramping towards mixTarget. */
    void mix (juce::AudioBuffer<float>& buffer, float mixTarget, int delay) noexcept;

    /** out = (processed - dry) x mix + dry - dry x delta, both amounts ramping. */
    void mixWithDelta (juce::AudioBuffer<float>& buffer, float mixTarget, float deltaTarget, int delay) noexcept;

private:
    int dryStart (int delay) const noexcept;
    float dryAt (int channel, int start, int i) const noexcept;
};
