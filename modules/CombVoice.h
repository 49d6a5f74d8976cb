#pragma once

#include "modules/DspCore.h"
#include "modules/FilterVoiceChunk.h"
#include "modules/TptFilter.h"

#include <array>

/** One channel of the COMB character: a half-period feed-forward comb (nulls at the comb
    frequency and its odd harmonics) with damped feedback, followed by a notch at the comb
    frequency. Audio thread only. */
struct CombChannelState
{
    DelayBuffer feedForward;
    DelayBuffer feedback;
    float a1 = 0.0f, a2 = 0.0f, a3 = 0.0f, k = 1.0f; // notch coefficients
    float ic1 = 0.0f, ic2 = 0.0f;                    // notch states
    float damping = 0.0f;                            // one-pole low-pass of the feedback, removed from it
    float dampingCoefficient = 0.02f;
    double sampleRate = fallbackSampleRate;

    /** Sizes both rings for the longest delay at this rate and clears them. Not real-time safe. */
    void prepare (double rate);
    void reset() noexcept;

    /** Designs the notch for a frequency in Hz (limited to 20 Hz..0.45 x rate) and a Q. */
    void setNotch (float freqHz, float q) noexcept;

    /** The longest delay in samples the rings allow for the interpolated read. */
    float maxDelay() const noexcept { return (float) ((int) feedForward.samples.size() - 2); }

    /** One sample: delay in samples (2..maxDelay), feedback gain, drive 0..1, wet amount 0..1. */
    float process (float x, float delay, float feedbackGain, float driveAmount, float wetAmount) noexcept;
};

/** The Filter module's COMB character on both channels: CombChannelState's step with the
    delay split and the notch design shared by the two channels, and both channels in the
    lanes of a StereoPair. Audio thread only, apart from prepare(). */
class CombVoice
{
public:
    /** Sizes both channels' rings for this rate and clears them. Not real-time safe. */
    void prepare (double sampleRate);
    void reset() noexcept;

    /** Follows what a block of n samples wrote into the rings of its first `channels`
        channels (up to two), so that isQuiet() knows when every sample the rings still hold
        has fallen below the threshold. Call after each block the voice ran. */
    void noteBlock (int n, int channels, float threshold) noexcept;

    /** True when both rings of both channels hold nothing above `threshold` and no other
        state is above it. */
    bool isQuiet (float threshold) const noexcept;

    /** Designs the chunk's notch and delay split from the comb frequency and Q ramps. */
    void design (const FilterRampChunk& v, int len) noexcept;

    /** Adds the voice's contribution for channels ch0 and ch0 + 1 (when hasSecond) to the
        interleaved accumulator. */
    void render (const FilterRampChunk& v, int ch0, bool hasSecond, const float* xi, float* acc, int len) noexcept;

    /** A block in which no ramp moves, the voice sounding alone at full gain: the channel
        pair ch0, ch0 + 1 (interleaved in `io`) is filtered in place, with the same samples
        render() gives. */
    void renderSteady (const FilterSteadyValues& v, int ch0, bool hasSecond, float* io, int n) noexcept;

private:
    static constexpr int chunkSize = filterChunkSize;

    /** The comb over `len` samples, each sample's values from `at`; see render(). */
    template <typename SampleAt>
    void run (SampleAt at, bool steady, int ch0, bool hasSecond, const float* xi, float* acc, int len) noexcept;

    std::array<CombChannelState, 2> channels;
    std::array<int, 2> quietSamples {}; // per channel: samples written since the rings last took a value above the threshold

    float notchA1[chunkSize], notchA2[chunkSize], notchA3[chunkSize], notchK[chunkSize];
    int combIndex[chunkSize];  // whole samples of the comb delay read (as DelayBuffer::readInterpolated splits it)
    float combFrac[chunkSize]; // and the fraction
};
