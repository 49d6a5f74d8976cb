#pragma once

#include "modules/DspCore.h"
#include "modules/TempoDivisions.h"

#include <juce_dsp/juce_dsp.h>

#include <array>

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

    using Ramp = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    double sampleRate = fallbackSampleRate;
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> line;
    juce::dsp::StateVariableTPTFilter<float> highCutFilter; // low-pass, default resonance
    juce::dsp::StateVariableTPTFilter<float> lowCutFilter;  // high-pass, default resonance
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

private:
    int preparedChannels = 0; // 0 until prepare: process() then does nothing
    float maxDelaySamples = 4.0f * (float) fallbackSampleRate;
    float highCutHz = -1.0f; // cutoffs last handed to the filters (design only on change)
    float lowCutHz = -1.0f;

    void clearDiffusers() noexcept;

    static constexpr int chunkCapacity = 256;
    std::array<float, chunkCapacity> scratch[3] {}; // wet samples and diffusion amounts of the chunk in progress

    int safeChunkLength (bool stereo) const noexcept;

    template <bool stereo, bool pingPong, bool diffuseNow>
    void processSamples (float* left, float* right, int n) noexcept;

    template <bool stereo, bool pingPong, bool diffuseNow>
    void processChunk (float* left, float* right, int n) noexcept;
};
