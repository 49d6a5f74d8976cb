#pragma once

#include "modules/LinearRamp.h"
#include "modules/TptFilter.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

/** A driven four-pole transistor-ladder filter (24 dB/oct low-pass or high-pass) that
    repeats juce::dsp::LadderFilter<float>: the same saturation table, the same cutoff and
    resonance smoothers (50 ms, advanced once per sample for all channels) and the same
    per-sample equations, with one difference of float rounding: the position at which the
    next sample reads the feedback's saturation table is computed from this sample's table
    read in one multiply-add (the rest of it is known earlier), instead of from the last
    stage's output. That read is the loop every sample waits for; JUCE's order makes it
    four stages longer. It runs a whole block with each channel's state in registers.

    prepare() allocates; the rest runs on the audio thread and never allocates. */
class LadderSection
{
public:
    enum class Mode
    {
        lowPass24,
        highPass24
    };

    LadderSection();

    void setMode (Mode newMode) noexcept;

    /** Sets the rate and channel count and clears the state. Not real-time safe. */
    void prepare (double sampleRate, int numChannels);

    /** Clears the state; the smoothers jump to their targets. */
    void reset() noexcept;

    /** Clears the state and leaves the smoothers where they are. */
    void clearState() noexcept;

    /** True when no channel's state is above `threshold` in magnitude. */
    bool isQuiet (float threshold) const noexcept;

    /** Moves the smoothers on as processing numSamples samples would, without processing. */
    void advance (int numSamples) noexcept;

    void setCutoffFrequencyHz (float newCutoff) noexcept; // above 0
    void setResonance (float newResonance) noexcept;      // 0..1
    void setDrive (float newDrive) noexcept;              // 1 or more

    /** Filters numChannels channels (no more than prepared) of numSamples in place. */
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    /** The same as first.process() followed by second.process() on the same channels, but
        with both channels of both ladders in the four lanes of one SIMD register (the second
        ladder two samples behind the first): the ladder's feedback loop is long, and this way
        a stereo cascade runs its four loops in the time of one. */
    static void processCascade (LadderSection& first, LadderSection& second, float* const* channels, int numChannels,
                                int numSamples) noexcept;

    /** processCascade() from `input` to `output` (separate buffers, same channel count). */
    static void processCascade (LadderSection& first, LadderSection& second, const float* const* input, float* const* output,
                                int numChannels, int numSamples) noexcept;

private:
    static constexpr int numStages = 5;                  // the stage outputs s0..s4
    static constexpr int loopIndexSlot = numStages;      // then the table position of the next feedback read
    static constexpr int numStates = numStages + 1;
    static constexpr int cascadeChunk = 256; // long: each chunk of the cascade costs two extra iterations per channel pair
    using ChannelState = std::array<float, numStates>;

    float drive = 0.0f, drive2 = 1.0f, gain = 1.0f, gain2 = 1.0f, comp = 0.5f; // the constructor sets the drive to 1.2
    std::vector<ChannelState> state;
    float loopIndexDrive = std::numeric_limits<float>::quiet_NaN(); // the loop drive the states' table positions are for
    std::array<float, numStates> A {};

    LinearRamp cutoffTransformSmoother, scaledResonanceSmoother;

    // tanh over -5..5 in 128 points with linear interpolation and a guard point, built and
    // read exactly as JUCE's LookupTableTransform does.
    static constexpr int lutPoints = 128;
    static constexpr float lutMin = -5.0f, lutMax = 5.0f;
    std::array<float, lutPoints + 1> lutTable {};
    std::array<float, lutPoints> lutSteps {}; // lutTable[i + 1] - lutTable[i], as the interpolation computes it
    alignas (8) std::array<float, 2 * lutPoints> lutPairs {}; // lutTable[i] and lutSteps[i] side by side, for one load per lane
    float lutScaler = 0.0f, lutOffset = 0.0f;

    float cutoffFreqHz = 200.0f;
    float resonance = 0.0f;
    float cutoffFreqScaler = 0.0f;
    Mode mode = Mode::lowPass24;

    /** What the per-sample loops read, copied out of the members. */
    struct Constants
    {
        const float* table;
        const float* steps;
        const float* pairs;
        float scaler, offset, inGain, inDrive, loopGain, loopDrive, loopComp;
        float A0, A1, A2, A3, A4;
        float loopScale, top; // scaler x loopDrive: the table position per unit of the last stage; the last position
    };

    /** The table position the next feedback read takes from a last-stage output, as JUCE
        computes it (used where no earlier sample left one: after a reset or a drive change). */
    float loopIndexFor (float lastStage) const noexcept;

    /** Recomputes the states' table positions when the loop drive has changed since. */
    void refreshLoopIndices() noexcept;

    Constants constants() const noexcept;

    /** processCascade() from input to output, which may be the same buffers. */
    static void runCascade (LadderSection& first, LadderSection& second, const float* const* input, float* const* output,
                            int numChannels, int numSamples) noexcept;

    void setSampleRate (float newValue) noexcept;
    void updateCutoffFreq() noexcept { cutoffTransformSmoother.setTargetValue (std::exp (cutoffFreqHz * cutoffFreqScaler)); }
    void updateResonance() noexcept { scaledResonanceSmoother.setTargetValue (juce::jmap (resonance, 0.1f, 1.0f)); }
};
