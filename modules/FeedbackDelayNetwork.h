#pragma once

#include "modules/DspCore.h"

#include <vector>

/** AllpassStage::process for a whole-sample length that fits its buffer (the reverb's
    stages always do): the same result without the interpolating read. */
inline float processWholeSampleAllpass (AllpassStage& stage, float x) noexcept
{
    auto& b = stage.buffer;
    const auto r = b.samples[(size_t) ((b.writeIndex - stage.length) & b.mask)];
    const auto w = x + stage.gain * r;
    b.samples[(size_t) b.writeIndex] = w;
    b.writeIndex = (b.writeIndex + 1) & b.mask;
    return r - stage.gain * w;
}

/** Two rings written in lockstep (same size, same write index) read at the same
    distance: DelayBuffer::readInterpolated on both, sharing the index work. */
inline void readInterpolatedPair (const DelayBuffer& a, const DelayBuffer& b, float d, float& outA, float& outB) noexcept
{
    jassert (a.mask == b.mask && a.writeIndex == b.writeIndex && ! a.samples.empty());
    const auto c = juce::jlimit (0.0f, (float) (a.mask - 2), d);
    const auto i = (int) c;
    const auto f = c - (float) i;
    const auto newer = (size_t) ((a.writeIndex - 1 - i) & a.mask);
    const auto older = (size_t) ((a.writeIndex - 2 - i) & a.mask);
    outA = a.samples[newer] + (a.samples[older] - a.samples[newer]) * f;
    outB = b.samples[newer] + (b.samples[older] - b.samples[newer]) * f;
}

/** In place: the 8-point Hadamard transform, normalised by 1/sqrt(8) so it keeps energy. */
void hadamardTransform8 (float v[8]) noexcept;

/** The late reverberator: eight modulated delay lines, each followed in the loop by
    two all-passes, with per-line damping, a two-band (below/above 400 Hz) decay set
    from RT60 and a Hadamard feedback matrix. Frozen, the loop is lossless and
    unmodulated with whole-sample line lengths, so a tail holds indefinitely.
    Audio thread only after prepare.

    All eight lines are written every sample, and so are all sixteen loop all-passes,
    so each group lives in one interleaved ring ([position][line]) with one write
    index: a sample's eight writes are one contiguous store and the per-line maths
    vectorises. Reads behave exactly as DelayBuffer::readInterpolated and
    AllpassStage::process would on per-line rings of the usual sizes (the read clamp
    of each line is that of its own ring). */
class FeedbackDelayNetwork
{
public:
    static constexpr int numLines = 8;

    /** Sizes every ring for line-length factors up to maxSize. Allocates. */
    void prepare (double sampleRate, float maxSize);
    void clear() noexcept;

    /** Once per block. sizeFactor scales the line lengths, rt60 in seconds (above
        400 Hz; lowDecayFactor scales it below), dampHz the in-loop low-pass, modDepth
        in samples, freeze 0..1 (1 = lossless), diffusion scales the loop all-passes. */
    void setParameters (float sizeFactor, float rt60, float dampHz, float lowDecayFactor,
                        float modDepth, float freeze, float diffusion) noexcept;

    void processSample (float inLeft, float inRight, float& outLeft, float& outRight) noexcept;

    bool isFrozen() const noexcept { return frozen; }
    float getLineLength (int line) const noexcept { return currentLength[line]; }

private:
    std::vector<float> lineRing;          // interleaved lines: [position][line]
    int lineMask = 0, lineWrite = 0;
    float lineMaxDelay[numLines] {};      // read clamp: size - 3 of the line's own ring
    std::vector<float> allpassRing;       // [stage][position][line]
    int allpassMask = 0, allpassWrite = 0, allpassStride = 0;
    int allpassLength[numLines][2] {};    // lengths before the minimum of 2
    int allpassDelay[2][numLines] {};     // lengths in use, by stage
    float allpassGain = 0.7f;             // every loop all-pass has the same gain
    float dampState[numLines] {}, dampCoef[numLines] {};
    float lowState[numLines] {}, splitCoef[numLines] {};
    float highGain[numLines] {}, lowGain[numLines] {};
    float currentLength[numLines] {}, targetLength[numLines] {};
    float lfoPhase[numLines] {}, lfoIncrement[numLines] {};
    float modDepth = 0.0f;
    double rateScale = 1.0;
    bool frozen = false;
    double sampleRate = fallbackSampleRate;
};
