#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

// The peak stage at the end of the Dynamics module: a look-ahead limiter that never
// lets a sample past its ceiling, and a tanh soft clipper.

/** Samples the limiter looks ahead at a rate: 2 ms rounded half away from zero, at least 2
    (96 at 48 kHz). Non-positive rates count as 48 kHz. The limiter's audio (and the
    Dynamics dry path) runs one sample less than this behind the input. */
int limiterLookaheadSamples (double sampleRate) noexcept;

/** Samples by which the limiter delays the audio: the latency the processor reports while
    Dynamics runs its limiter stage (95 at 48 kHz, 87 at 44.1 kHz). */
inline int limiterLatencySamples (double sampleRate) noexcept
{
    return limiterLookaheadSamples (sampleRate) - 1;
}

/** Soft clip of one sample against a linear ceiling. `soft` 0 is a hard clip; 1 starts the
    tanh knee at 0. The result never exceeds the ceiling in magnitude. */
float softClipSample (float x, float ceiling, float soft) noexcept;

/** The largest magnitude in n samples of one or two channels (`right` may be null). */
float blockPeak (const float* left, const float* right, int n) noexcept;

/** A plain integer delay: a vector and a write position. An unsized delay passes its input
    straight through. */
struct SampleDelay
{
    std::vector<float> samples;
    int position = 0;

    /** Sizes the ring, cleared. Not real-time safe. */
    void prepare (int length);
    void clear() noexcept;

    /** Stores x and returns the sample stored `delaySamples` calls earlier
        (0 returns x; at most size - 1). */
    float process (float x, int delaySamples) noexcept
    {
        const auto size = (int) samples.size();
        if (size == 0)
            return x;

        samples[(std::size_t) position] = x;
        auto readPos = position - delaySamples;
        if (readPos < 0)
            readPos += size;
        if (++position == size)
            position = 0;
        return samples[(std::size_t) readPos];
    }

    /** n calls of process at once: output[i] is what process (input[i], delaySamples) would
        return. `output` must not overlap `input`. */
    void process (const float* input, float* output, int n, int delaySamples) noexcept;
};

/** Moving average of the limiter gain over a fixed number of samples: each new gain adds
    (double) gain - (double) window[position] to the sum and replaces that entry. */
struct GainAverager
{
    std::vector<float> window;
    double sum = 0.0; // kept in double so the running sum does not drift
    int size = 0;
    int position = 0;

    void prepare (int length);

    /** Every entry 1 (no reduction), sum = size, position 0. */
    void reset() noexcept;

    /** A running sum as the average gain, limited to 0..1. */
    float averageOf (double runningSum) const noexcept
    {
        const auto average = runningSum / (double) size;
        return (float) (average < 0.0 ? 0.0 : (average > 1.0 ? 1.0 : average));
    }
};

/** Look-ahead peak limiter. Each sample it computes the gain that would keep the sample
    under the ceiling, holds the minimum of those gains over the look-ahead window, releases
    it exponentially toward 1 and smooths it with a moving average over the same window, so
    that the gain has fully arrived when the delayed peak is played. Audio thread only after
    prepare; nothing allocates after prepare.

    The window minimum is kept in segments of `window` samples: the minimum of the last
    `window` gains is the smaller of the running minimum since the current segment began and
    the minimum of the previous segment from the same position on (precomputed once per
    segment), so every sample costs two comparisons whatever the signal. */
struct LookaheadLimiter
{
    std::vector<float> segmentGains; // required gains of the current segment so far
    std::vector<float> tailMinimum;  // tailMinimum[j]: minimum of the previous segment from j on; [window] = 1
    int window = 96;                 // samples the minimum spans (= lookahead)
    int segmentPosition = 0;         // position of the next sample in its segment
    float segmentMinimum = 1.0f;     // minimum of the current segment so far
    int unreducedRun = 0;            // consecutive samples that needed no reduction (saturating)
    GainAverager averager;
    int steadyRun = 0;               // consecutive averager entries equal to smoothedGain (saturating)
    SampleDelay delay[2];            // per channel, lookahead + 1 samples
    int lookahead = 96;
    float smoothedGain = 1.0f;       // released gain before the moving average

    /** Sizes the window, averager and delays for the rate and resets. Not real-time safe. */
    void prepare (double sampleRate);

    void reset() noexcept;

    /** Limits n frames in place (`right` may be null for mono) against a linear ceiling;
        releaseCoef is the per-sample retention of the release (exp (-1 / (ms * rate / 1000))).
        gains[i] receives the linear gain (0..1) applied to the delayed output of frame i. */
    void process (float* left, float* right, int n, float ceilingGain, float releaseCoef, float* gains) noexcept;

    /** One frame of process: returns the gain reduction applied to the delayed output, dB
        (0 or more). */
    float processSample (float& left, float* right, float ceilingGain, float releaseCoef) noexcept;

    /** True when the limiter's state no longer moves on silent input: nothing is reduced
        within the window, the released gain sits where its release rounds to itself and the
        averager holds only that gain. Its delays may still hold audio. */
    bool isSettled (float releaseCoef) const noexcept;

    /** Advances the gain state by n samples of silent input exactly as process would, without
        touching the delays (the caller knows they hold silence). Returns the smallest gain
        applied in those samples. */
    float advanceSilent (int n, float releaseCoef) noexcept;

    /** Longest run process handles in one pass (its scratch arrays live on the stack). */
    static constexpr int maxRun = 128;

private:
    /** The released gain that follows g when the window minimum is 1. */
    static float releasedGain (float g, float releaseCoef) noexcept
    {
        return std::min (releaseCoef * g + (1.0f - releaseCoef), 1.0f);
    }

    /** The gains of a run of at most maxRun frames whose required gains are `required`
        (null: all 1). */
    void computeGains (const float* required, int n, float releaseCoef, float* gains) noexcept;
    void pushRequiredGains (const float* required, float* windowMinimum, int n) noexcept;
    void pushUnreducedGains (int n) noexcept;
    void closeSegment() noexcept;
};
