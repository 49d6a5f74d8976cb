#pragma once

#include "modules/DspCore.h"
#include "modules/FeedbackDelayNetwork.h"
#include "modules/ReverbCharacter.h"
#include "modules/ShimmerEngine.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/** One block's reverb settings, built by the processor from effective parameter values. */
struct ReverbSettings
{
    float size = 0.5f;          // 0..1
    float decay = 0.5f;         // 0..1
    float preDelay = 0.0f;      // ms, on top of the type's own pre-delay
    float damping = 0.5f;       // 0..1
    float lowCut = 20.0f;       // Hz
    float highCut = 20000.0f;   // Hz
    float width = 1.0f;         // factor
    float mix = 0.0f;           // 0..1
    int type = 0;               // ReverbType
    bool freeze = false;
    float mod = 1.0f;           // factor, 1 = normal
    float density = 1.0f;       // factor, 1 = normal
    float shimmer = 0.0f;       // 0..1
    float color = 0.0f;         // -1..1 tilt
    float diffuse = 1.0f;       // factor, 1 = normal

    bool operator== (const ReverbSettings& other) const noexcept
    {
        return size == other.size && decay == other.decay && preDelay == other.preDelay && damping == other.damping
               && lowCut == other.lowCut && highCut == other.highCut && width == other.width && mix == other.mix
               && type == other.type && freeze == other.freeze && mod == other.mod && density == other.density
               && shimmer == other.shimmer && color == other.color && diffuse == other.diffuse;
    }

    bool operator!= (const ReverbSettings& other) const noexcept { return ! (*this == other); }
};

/** A delay ring stored twice over (position p at index p and at p + size), so any run
    of up to size + 1 consecutive positions is one contiguous span of floats. */
struct MirroredRing
{
    std::vector<float> samples;   // 2 x size
    int size = 0, mask = 0, writeIndex = 0;

    /** Allocates ringSizeFor (minimumLength) positions, cleared. Not real-time safe. */
    void prepare (int minimumLength)
    {
        size = ringSizeFor (minimumLength);
        mask = size - 1;
        samples.assign ((size_t) (2 * size), 0.0f);
        writeIndex = 0;
    }

    void clear() noexcept
    {
        std::fill (samples.begin(), samples.end(), 0.0f);
        writeIndex = 0;
    }

    void write (float x) noexcept
    {
        samples[(size_t) writeIndex] = x;
        samples[(size_t) (writeIndex + size)] = x;
        writeIndex = (writeIndex + 1) & mask;
    }
};

/** The Reverb slot: pre-delay, early reflections from the type's taps, four-stage input
    diffusion per channel, the feedback delay network with shimmer fed back into it, a
    freeze that fades the input out of a lossless network, low/high cut, a colour tilt,
    width and mix. Audio thread only after prepare. */
class ReverbModule
{
public:
    static constexpr int maxTaps = 18;

    /** Sizes every buffer for the rate. Allocates; call before processing. */
    void prepare (double sampleRate);
    /** Clears every buffer and filter state: the next block starts without a tail. */
    void reset() noexcept;
    /** Reverberates the block in place. A silent block while the whole network has
        died away is cleared without running it (only the modulation, the grains and the
        ramps move on), and the module wakes on the first block with sound in it. */
    void process (juce::AudioBuffer<float>& buffer, const ReverbSettings& settings) noexcept;

    /** True while silent blocks are passing without the network running. */
    bool isAsleep() const noexcept { return asleep; }

    /** Tests switch sleeping off to compare with a module that works through silence. */
    bool sleepOnSilence = true;

    /** Applies the block's settings to the network, shimmer, taps, diffusers and tone
        filters, and returns the character of the selected type. */
    ReverbCharacter computeCharacter (const ReverbSettings& settings) noexcept;

private:
    // The block is worked through in runs of at most this many samples, each stage of
    // the signal path over the whole run before the next.
    static constexpr int maxRun = 128;
    static_assert (maxRun <= ShimmerEngine::maxRun, "a run's shimmer goes in one processRun");

    void clearInputSide() noexcept;
    /** Clears every ring and filter state, keeping everything that keeps time. */
    void clearSignal() noexcept;
    /** Returns the peak of the wet signal before the tone filters. */
    float processRun (float* left, float* right, int numSamples, float earlyLevel, float lateLevel) noexcept;
    /** True when the input has been silent, and the network's output quiet, for long
        enough that every ring can have emptied, and a scan of them all agrees. */
    bool hasDiedAway() noexcept;
    /** Moves everything that keeps time on by numSamples, as silence would. */
    void sleepThrough (int numSamples) noexcept;

    double sampleRate = fallbackSampleRate;
    double rateScale = 1.0;
    DelayBuffer preDelayL, preDelayR;
    DiffuserBank inputDiffusers;
    MirroredRing earlyL, earlyR;       // read a run of samples at a time per tap
    float tapDelay[maxTaps] {}, tapGainL[maxTaps] {}, tapGainR[maxTaps] {};
    int tapCount = 0;
    int tapWhole[maxTaps] {};          // tapDelay split once per block for the reads
    float tapFraction[maxTaps] {};
    int earlyRun = maxRun;             // longest run whose writes cannot reach a tap's reads
    FeedbackDelayNetwork network;
    ShimmerEngine shimmer;
    float lowCutState[2][2] {}, highCutState[2][2] {};   // [channel][stage]
    float lowCutCoef = 0.0f, highCutCoef = 1.0f;
    float color = 0.0f, colorCoef = 0.0f, colorLowGain = 1.0f, colorHighGain = 1.0f;
    float colorState[2] {};
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> preDelayRamp;   // 80 ms, samples
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> mixRamp;        // 20 ms, 0..1
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> widthRamp;      // 50 ms, side factor 0..2
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> freezeRamp;     // 120 ms, 1 = input shut out
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> shimmerRamp;    // 60 ms, feedback 0..0.5

public:
    /** Set by the chain after it resets the module while the module is off; cleared by
        every process call. Audio thread only. */
    bool resetDone = false;

private:
    // The type the input side was last filled with; -1 until the first block, so the
    // first block after prepare adopts its type without clearing anything.
    int lastType = -1;
    bool shimmerActive = false;

    // The settings computeCharacter last applied; until the first block, none.
    ReverbSettings appliedSettings;
    bool settingsApplied = false;

    // Sleeping on silence: samples since the input, and since the wet signal, last rose
    // above the silence threshold; knownClear after a reset, until sound arrives.
    int quietInput = 0, quietWet = 0;
    bool knownClear = true, asleep = false;
};
