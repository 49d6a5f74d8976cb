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
};

/** Moving average of the limiter gain over a fixed number of samples. */
struct GainAverager
{
    std::vector<float> window;
    double sum = 0.0; // kept in double so the running sum does not drift
    int size = 0;
    int position = 0;

    void prepare (int length);

    /** Every entry 1 (no reduction), sum = size, position 0. */
    void reset() noexcept;

    /** Pushes a gain and returns the average of the last `size` gains, limited to 0..1. */
    float push (float gain) noexcept
    {
        if (size == 0)
            return gain;

        sum += (double) gain - (double) window[(std::size_t) position];
        window[(std::size_t) position] = gain;
        if (++position == size)
            position = 0;

        const auto average = sum / (double) size;
        return (float) (average < 0.0 ? 0.0 : (average > 1.0 ? 1.0 : average));
    }
};

/** Look-ahead peak limiter. Each sample it computes the gain that would keep the sample
    under the ceiling, holds the minimum of those gains over the look-ahead window, releases
    it exponentially toward 1 and smooths it with a moving average over the same window, so
    that the gain has fully arrived when the delayed peak is played. Audio thread only after
    prepare; no allocation in processSample. */
struct LookaheadLimiter
{
    std::vector<float> minGains;     // sliding-minimum queue: gains (ring of capacity)
    std::vector<int64_t> minTimes;   // sliding-minimum queue: sample index of each gain
    int capacity = 97;               // lookahead + 1
    int window = 96;                 // samples the minimum spans
    int head = 0, tail = 0;          // queue front, next free slot
    int count = 0;                   // entries in the queue
    int64_t sampleIndex = 0;         // samples processed since reset
    GainAverager averager;
    SampleDelay delay[2];            // per channel, lookahead + 1 samples
    int lookahead = 96;
    float smoothedGain = 1.0f;       // released gain before the moving average

    /** Sizes the queue, averager and delays for the rate and resets. Not real-time safe. */
    void prepare (double sampleRate);

    void reset() noexcept;

    /** Limits one frame in place (`right` may be null for mono) against a linear ceiling;
        releaseCoef is the per-sample retention of the release (exp (-1 / (ms * rate / 1000))).
        Returns the gain reduction applied to the delayed output, dB (0 or more). */
    float processSample (float& left, float* right, float ceilingGain, float releaseCoef) noexcept;

    /** The same step, returning the linear gain (0..1) applied to the delayed output; callers
        that only need the block's deepest reduction convert once per block. */
    float processSampleGain (float& left, float* right, float ceilingGain, float releaseCoef) noexcept
    {
        if (minGains.empty())
            return 1.0f; // not prepared: pass through untouched

        const auto peak = right != nullptr ? std::max (std::abs (left), std::abs (*right)) : std::abs (left);
        // The required gain is shaded by a millionth (below 0.00001 dB) so that the rounding
        // of this division and of the averaged gain can never lift a sample above the ceiling.
        const auto need = peak > ceilingGain ? ceilingGain / std::max (peak, 1.0e-9f) * 0.999999f : 1.0f;

        // Monotonic queue: gains increase from head to tail, so the head is the window minimum.
        while (count > 0)
        {
            const auto newest = tail == 0 ? capacity - 1 : tail - 1;
            if (need > minGains[(std::size_t) newest])
                break;

            tail = newest;
            --count;
        }

        minGains[(std::size_t) tail] = need;
        minTimes[(std::size_t) tail] = sampleIndex;
        if (++tail == capacity)
            tail = 0;
        ++count;

        while (count > 0 && minTimes[(std::size_t) head] <= sampleIndex - window)
        {
            if (++head == capacity)
                head = 0;
            --count;
        }

        ++sampleIndex;
        const auto front = minGains[(std::size_t) head];

        // Instant toward more reduction, exponential release toward 1.
        smoothedGain = std::min (releaseCoef * smoothedGain + (1.0f - releaseCoef), front);

        const auto g = averager.push (smoothedGain);

        const auto delaySamples = lookahead - 1;
        left = delay[0].process (left, delaySamples) * g;
        if (right != nullptr)
            *right = delay[1].process (*right, delaySamples) * g;

        return g;
    }
};
