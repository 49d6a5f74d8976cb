#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** The dry side of the master mix: a ring of the input as it arrived, read back
    delayed by the reported latency so dry and processed line up, with 12 ms ramps
    for the mix and delta amounts. Audio thread only, apart from prepare.

    Silence is cheap: the ring counts the zeros at its newest end, so a block of cleared
    input writes nothing once the ring is all zeros, and a mix of a cleared block with
    silent dry samples only moves its ramps and keeps the block marked cleared. */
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
    int zeroRun = 0;        // zeros pushed last, in a row (at most ringSize + 1)

    void prepare (double rate, int blockSize, int numChannels);

    void pushDry (const juce::AudioBuffer<float>& buffer) noexcept;

    /** out = (processed - dry) x mix + dry, the mix ramping towards mixTarget. */
    void mix (juce::AudioBuffer<float>& buffer, float mixTarget, int delay) noexcept;

    /** out = (processed - dry) x mix + dry - dry x delta, both amounts ramping. */
    void mixWithDelta (juce::AudioBuffer<float>& buffer, float mixTarget, float deltaTarget, int delay) noexcept;

private:
    int dryStart (int delay) const noexcept;
    float dryAt (int channel, int start, int i) const noexcept;

    /** True when the dry samples a block of n samples reads at this delay are all zero. */
    bool drySilent (int numSamples, int delay) const noexcept;

    /** Copies n dry samples from the ring into out, the ring read from start. */
    void copyDry (float* out, int channel, int start, int numSamples) const noexcept;
};
