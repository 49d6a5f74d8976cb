#pragma once

#include "modules/DspCore.h"
#include "modules/FilterVoiceChunk.h"
#include "modules/TptFilter.h"

#include <array>

/** The coefficients of one sample of the MS-20 step (Ms20ChannelState::process), derived
    from the ramps: both channels share them, and the step has no division but the
    saturation's. (The module lays the same values out per chunk, folded for its stereo loop.) */
struct Ms20Coefficients
{
    float g1 = 0.0f, g2 = 0.0f;          // one-pole gains of the low-pass and high-pass halves
    float k = 0.586f;                    // loop feedback
    float h = 0.02f;                     // saturation drive
    float a = 1.0f, b = 1.0f;            // 1 - g1, 1 - g2
    float lowNorm = 1.0f, highNorm = 1.0f; // 1 / (1 - k g1 a), 1 / (1 - k g2 b)
    float invH = 1.0f;
    bool saturates = false;              // h above 0.03

    /** Recomputes only what depends on a changed input. */
    void set (float newG1, float newG2, float newK, float newH) noexcept;
};

/** One channel of the MS-20 character: a 12 dB/oct low-pass into a 12 dB/oct high-pass,
    each with a saturating resonance loop. Audio thread only. */
struct Ms20ChannelState
{
    double sampleRate = fallbackSampleRate;
    float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f, s4 = 0.0f, s5 = 0.0f;

    /** Trapezoidal one-pole gain G for a cutoff in Hz, limited to 5 Hz..0.45 x rate. */
    float onePoleGain (float hz) const noexcept;

    /** One sample. The loop feedback k of 0.586 gives Q 0.707; the saturation is
        tanh (h z) / h (lowLatencyTanh: it sits inside both resonance loops), bypassed while
        h is at or below 0.03. The module runs the same step on both channels at once. */
    float process (float x, const Ms20Coefficients& c) noexcept;

    void reset() noexcept { s0 = s1 = s2 = s3 = s4 = s5 = 0.0f; }
};

/** The MS-20 step's coefficients per sample of a chunk, with the loop gains folded together so
    that each resonance loop (state -> saturator -> state) is as short a chain as it can be:
    the loop is what limits this character's speed. With u = h when the saturator is on, else
    1, the low-pass half's saturator input is s1 lowA - s2 lowB + p lowC, i.e.
    ((s1 a a - s2 a) k + p) lowNorm - p, times u; likewise for the high-pass half. */
struct Ms20Chunk
{
    static constexpr int size = filterChunkSize;

    float g1[size], g2[size];
    float lowA[size], lowB[size], lowC[size], lowOut[size];    // lowOut: g1 / u
    float highA[size], highB[size], highC[size], highOut[size]; // highOut: g2 / u
    float invH[size];
};

/** The Filter module's MS-20 character on both channels: Ms20ChannelState's step with both
    channels in the two lanes of a StereoPair and the chunk's coefficients laid out per
    sample. Audio thread only, apart from prepare(). */
class Ms20Voice
{
public:
    void prepare (double sampleRate) noexcept;
    void reset() noexcept;

    /** True when no channel's state is above `threshold` in magnitude. */
    bool isQuiet (float threshold) const noexcept;

    /** Designs the chunk's coefficients from the cutoff, feedback and drive ramps. */
    void design (const FilterRampChunk& v, int len) noexcept;

    /** Adds the voice's contribution for channels ch0 and ch0 + 1 (when hasSecond) to the
        interleaved accumulator. */
    void render (const FilterRampChunk& v, int ch0, bool hasSecond, const float* xi, float* acc, int len) noexcept;

    /** A block in which no ramp moves, the voice sounding alone at full gain: the channel
        pair ch0, ch0 + 1 (interleaved in `io`) is filtered in place, with the same samples
        render() gives. */
    void renderSteady (const FilterSteadyValues& v, int ch0, bool hasSecond, float* io, int n) noexcept;

private:
    std::array<Ms20ChannelState, 2> channels;
    Ms20Chunk coefficients;
};
