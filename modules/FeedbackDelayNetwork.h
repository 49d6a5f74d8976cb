#pragma once

#include "modules/DspCore.h"
#include "modules/ReverbLanes.h"

#include <vector>

/** In place: the 8-point Hadamard transform, normalised by 1/sqrt(8) so it keeps energy. */
void hadamardTransform8 (float v[8]) noexcept;

/** The late reverberator: eight modulated delay lines, each followed in the loop by
    two all-passes, with per-line damping, a two-band (below/above 400 Hz) decay set
    from RT60 and a Hadamard feedback matrix. Frozen, the loop is lossless and
    unmodulated with whole-sample line lengths, so a tail holds indefinitely.
    Audio thread only after prepare.

    A sample's outputs depend only on what the lines read, and every line reads at least
    getReadAhead() samples behind its newest sample, so a run of that many samples is
    worked in two passes: readRun takes every line's taps and the outputs, writeRun then
    feeds the inputs through the loop. Each pass goes four samples at a time along each
    line (the lines' rings are contiguous, the loop all-passes mirrored), turning to
    four lines at a time only for the per-line filters. Reads behave exactly as
    DelayBuffer::readInterpolated and AllpassStage::process would on per-line rings of
    the usual sizes (the read clamp of each line is that of its own ring). */
class FeedbackDelayNetwork
{
public:
    static constexpr int numLines = 8;
    /** Most samples one readRun/writeRun pair covers. */
    static constexpr int maxRun = 128;

    /** Sizes every ring for line-length factors up to maxSize. Allocates. */
    void prepare (double sampleRate, float maxSize);
    void clear() noexcept;

    /** Once per block. sizeFactor scales the line lengths, rt60 in seconds (above
        400 Hz; lowDecayFactor scales it below), dampHz the in-loop low-pass, modDepth
        in samples, freeze 0..1 (1 = lossless), diffusion scales the loop all-passes. */
    void setParameters (float sizeFactor, float rt60, float dampHz, float lowDecayFactor,
                        float modDepth, float freeze, float diffusion) noexcept;

    void processSample (float inLeft, float inRight, float& outLeft, float& outRight) noexcept;

    /** processSample over numSamples pairs. The outputs may not alias the inputs. */
    void processBlock (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int numSamples) noexcept;

    /** How many samples' outputs can be taken before their inputs are known (1..maxRun):
        until the next setParameters every line reads at least this far back. */
    int getReadAhead() const noexcept { return readAhead; }

    /** The outputs of the next numSamples samples (at most getReadAhead()); advances the
        modulation. Each readRun is followed by a writeRun of the same length. */
    void readRun (float* outLeft, float* outRight, int numSamples) noexcept;

    /** The inputs of the samples the last readRun took: runs them through the loop. */
    void writeRun (const float* inLeft, const float* inRight, int numSamples) noexcept;

    /** Moves the line modulation and the line-length glide on by numSamples, as running
        that many samples would, without touching the rings. For a network at rest. */
    void advanceModulation (int numSamples) noexcept;

    /** True when every line, loop all-pass and filter state is within +-limit. Scans
        every ring: for an occasional check, not for every block. */
    bool isWithin (float limit) const noexcept;

    /** Samples after which every ring holds only what was written since. */
    int getRingSpan() const noexcept { return lineSize + allpassSize; }

    bool isFrozen() const noexcept { return frozen; }
    float getLineLength (int line) const noexcept { return currentLength[line]; }

private:
    bool isGliding() const noexcept;
    template <bool glide, bool snap>
    void advanceWith (int numSamples) noexcept;
    template <bool glide, bool snap>
    void readRunWith (float* outLeft, float* outRight, int numSamples) noexcept;
    void finishSample (float v[numLines], float inLeft, float inRight, int allpassAt, int lineAt) noexcept;
    void updateReadAhead() noexcept;

    // Line i's ring is lineRing[i * lineStride ...]; every line shares the size and write index.
    std::vector<float> lineRing;
    int lineSize = 0, lineMask = 0, lineWrite = 0, lineStride = 0;
    alignas (16) float lineMaxDelay[numLines] {};   // read clamp: size - 3 of the line's own ring
    // [stage][line] rings of 2 x allpassSize floats (allpassStride apart), position p at p and at p + allpassSize,
    // so a read is a fixed offset from the write position and a run of four never wraps.
    std::vector<float> allpassRing;
    int allpassSize = 0, allpassWrite = 0, allpassStride = 0;
    int allpassLength[numLines][2] {};              // lengths before the minimum of 2
    int allpassDelay[2][numLines] {};               // lengths in use, by stage
    float allpassGain = 0.7f;                       // every loop all-pass has the same gain
    alignas (16) float dampState[numLines] {};
    alignas (16) float dampCoef[numLines] {};
    alignas (16) float lowState[numLines] {};
    alignas (16) float splitCoef[numLines] {};
    alignas (16) float highGain[numLines] {};
    alignas (16) float lowGain[numLines] {};
    alignas (16) float currentLength[numLines] {};
    alignas (16) float targetLength[numLines] {};
    alignas (16) float lfoPhase[numLines] {};
    alignas (16) float lfoIncrement[numLines] {};
    float modDepth = 0.0f;
    double rateScale = 1.0;
    bool frozen = false;
    double sampleRate = fallbackSampleRate;
    int readAhead = 1;
    bool allpassRunsFit = false;                    // every loop all-pass is at least four samples
    alignas (16) float tapRun[numLines][maxRun] {}; // the taps of the last readRun, by line
};
