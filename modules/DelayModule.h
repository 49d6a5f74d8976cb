#pragma once

#include "modules/DelayRing.h"
#include "modules/DspCore.h"
#include "modules/LinearRamp.h"
#include "modules/TempoDivisions.h"
#include "modules/TptFilter.h"

#include <juce_audio_basics/juce_audio_basics.h>

/** What the Delay module reads each block; the processor fills it from the effective
    parameter values once per block, before the chain (the tail computation reuses it). */
struct DelaySettings
{
    float timeMs = 375.0f;     // free delay time, ms
    float feedback = 0.3f;     // loop gain, 0..0.95
    float mix = 0.25f;         // dry/wet, 0..1
    float highCut = 8000.0f;   // low-pass in the loop, Hz
    float lowCut = 120.0f;     // high-pass in the loop, Hz
    float duck = 0.0f;         // ducking depth, 0..1
    float width = 1.0f;        // wet stereo width factor, 0..2
    float offset = 0.0f;       // left/right time offset, ms, -50..50
    float diffusion = 0.0f;    // all-pass smearing of the repeats, 0..1
    int division = 10;         // DelayDivision used when synced
    bool sync = false;         // time from the host tempo and `division`
    bool pingPong = false;
};

/** Stereo feedback delay of up to 4 s: free or tempo-synced time with a 150 ms glide,
    a left/right offset, high-cut and low-cut filters inside the loop, optional four-stage
    all-pass diffusion of the repeats, ping-pong routing, wet width, ducking by the input
    level and a dry/wet mix.

    It sleeps while its input is silent and nothing it holds could still be heard: the
    block is cleared, the ramps and the duck envelope move on by the block's length, and
    the first block with sound in it is processed as if it had never slept.

    All members are used on the audio thread only; prepare() runs while audio is stopped.
    The chain sets resetDone after it resets a module that does not run; process() clears it. */
class DelayModule
{
public:
    void prepare (double newSampleRate, int maxBlockSize, int numChannels);

    /** Clears the delay memory, loop filters, diffusers and duck envelope. No allocation. */
    void reset() noexcept;

    /** hostBpm is 0 or less when the host reports no tempo (the free time is used then). */
    void process (juce::AudioBuffer<float>& buffer, const DelaySettings& settings, double hostBpm) noexcept;

    using Ramp = LinearRamp;

    /** A state-variable filter of the loop: its coefficients and each channel's state. */
    struct LoopFilter
    {
        TptCoefficients coefficients;
        TptFilter::State state[2];
    };

    double sampleRate = fallbackSampleRate;
    DelayRing line;
    LoopFilter highCutFilter; // low-pass, resonance 1/sqrt 2
    LoopFilter lowCutFilter;  // high-pass, resonance 1/sqrt 2
    AllpassStage diffusers[2][4];
    Ramp timeRamp;      // delay time in samples
    Ramp mixRamp;       // dry/wet
    Ramp feedbackRamp;  // loop gain
    Ramp offsetRamp;    // left/right offset in samples (left shorter when positive)
    Ramp widthRamp;     // wet width factor
    Ramp duckRamp;      // ducking depth
    Ramp diffusionRamp; // diffusion amount
    float duckEnvelope = 0.0f; // input peak follower
    float duckAttack = 0.01f;
    float duckRelease = 0.0005f;
    bool resetDone = false;
    bool diffusionActive = false; // the diffusers ran in the previous block

    /** Samples since anything at or above the silence threshold went into the line (counted
        a block at a time, stopping once it passes the line's reach). */
    int quietSamples = 0;
    bool asleep = false; // the last block was skipped as silence
    bool sleepOnSilence = true; // tests switch sleeping off to compare with a module that works through silence

private:
    int preparedChannels = 0; // 0 until prepare: process() then does nothing
    float maxDelaySamples = 4.0f * (float) fallbackSampleRate;
    int lineReach = 0;        // how far back a read can reach: the longest delay and its older neighbour
    float highCutHz = -1.0f;  // cutoffs last designed (only a change designs again)
    float lowCutHz = -1.0f;

    void clearDiffusers() noexcept;
    void setCutoff (LoopFilter& filter, float hz) noexcept;
    bool heldStateIsSilent() const noexcept;
    void sleep (int numSamples, bool stereo, bool diffuseNow) noexcept;

    static constexpr int chunkCapacity = 256;

    /** Per-chunk working arrays: the wet signal, the line's input, ramp values, envelope. */
    struct Scratch
    {
        alignas (16) float wet[2][chunkCapacity];
        alignas (16) float feed[2][chunkCapacity];
        alignas (16) float spare[chunkCapacity];
        alignas (16) float time[chunkCapacity];
        alignas (16) float offset[chunkCapacity];
        alignas (16) float delays[chunkCapacity];
        alignas (16) float mix[chunkCapacity];
        alignas (16) float feedback[chunkCapacity];
        alignas (16) float duck[chunkCapacity];
        alignas (16) float width[chunkCapacity];
        alignas (16) float diffusion[chunkCapacity];
        alignas (16) float envelope[chunkCapacity];
    };

    Scratch scratch {};
    bool wroteAudible = false; // something at or above the silence threshold went into the line this block

    int safeChunkLength (bool stereo) const noexcept;

    template <bool stereo, bool pingPong, bool diffuseNow>
    void processSamples (float* left, float* right, int n) noexcept;

    template <bool stereo, bool pingPong, bool diffuseNow>
    void processChunk (float* left, float* right, int n) noexcept;

    void readLine (bool stereo, int n) noexcept;

    template <bool stereo>
    void filterAndFollow (const float* left, const float* right, int n) noexcept;

    template <bool stereo, bool pingPong>
    void feedAndMix (float* left, float* right, int n) noexcept;
};
