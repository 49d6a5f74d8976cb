#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** The dry side of the master mix: a ring of the input as it arrived, read back
    delayed by the reported latency so dry and processed line up, with 12 ms ramps
    for the mix and delta amounts. Audio thread only, apart from prepare.

    A block in which the mix reads no dry samples (mix at 1, no delta) keeps only the
    history a later block can reach back for: its newest `keep` samples, the longest delay
    the caller ever passes. Silence is cheap: the ring counts the zeros at its newest end,
    and a mix of a cleared block with silent dry samples only moves its ramps and keeps the
    block marked cleared. */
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
    int zeroRun = 0;        // samples of cleared blocks pushed last, in a row (at most ringSize)

    void prepare (double rate, int blockSize, int numChannels);

    /** True when mix or mixWithDelta will read dry samples in a block with these targets. */
    bool readsDry (float mixTarget, float deltaTarget) const noexcept;

    /** Appends a block. Only its newest `keep` samples reach the ring (all of them when keep
        is at least the block's length); a later read must not reach further back. */
    void pushDry (const juce::AudioBuffer<float>& buffer, int keep) noexcept;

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
