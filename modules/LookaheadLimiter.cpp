/*
 * Limits one or two channels to a ceiling with lookahead. Each sample's required gain (the ceiling
 * over its peak) goes through a running minimum over `window` samples, then an instant-attack
 * exponential release, then a moving average of the same length. The audio, delayed by lookahead -
 * 1 samples, is multiplied by the result. process() cuts a block into runs of at most maxRun
 * samples, and computeGains() keeps the minimum's segments, the smoothed gain and the averager in
 * step. The run counters let a run that needs neither reduction nor release skip the per-sample
 * work; until prepare() has run, process() leaves the audio untouched.
 */
#include "LookaheadLimiter.h"

#include "DspCore.h"
#include "DynamicsMath.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr int longRun = 1 << 30; // saturation of the run counters

    int addRun (int run, int n) noexcept
    {
        // Saturating add for non-negative n: with run = longRun - 5 and n = 10 the result stays at
        // longRun, so counters can grow through any length of quiet input without overflowing.
        return run < longRun - n ? run + n : longRun;
    }

    /** The gain each frame needs to stay under the ceiling (1 when it is under already). The
        gain is shaded by a millionth (below 0.00001 dB) so that the rounding of this division
        and of the averaged gain can never lift a sample above the ceiling. */
    void requiredGains (const float* left, const float* right, int n, float ceilingGain, float* required) noexcept
    {
        int i = 0;

#if DYNAMICS_SSE2
        {
            using namespace dynamicsLanes;
            // -0.0f has only the sign bit set, so and-not with it gives each lane's absolute
            // value.
            const auto signBit = splat (-0.0f), ceiling = splat (ceilingGain);
            const auto tiny = splat (1.0e-9f), shade = splat (0.999999f), one = splat (1.0f);
            for (; i + 4 <= n; i += 4)
            {
                auto peak = _mm_andnot_ps (signBit, _mm_loadu_ps (left + i));
                if (right != nullptr)
                    peak = maxOf (peak, _mm_andnot_ps (signBit, _mm_loadu_ps (right + i)));
                // The divisor is held at 1e-9 or more, so a lane whose peak is zero divides by a
                // finite value; the select below discards that lane anyway.
                const auto need = _mm_mul_ps (_mm_div_ps (ceiling, maxOf (peak, tiny)), shade);
                _mm_storeu_ps (required + i, select (_mm_cmpgt_ps (peak, ceiling), need, one));
            }
        }
#endif

        for (; i < n; ++i)
        {
            const auto peak = right != nullptr ? std::max (std::abs (left[i]), std::abs (right[i])) : std::abs (left[i]);
            // Example: ceiling 1 and peak 2 give 0.5 x 0.999999 = 0.4999995; a peak at or below
            // the ceiling needs no reduction and gets 1.
            required[i] = peak > ceilingGain ? ceilingGain / std::max (peak, 1.0e-9f) * 0.999999f : 1.0f;
        }
    }

    /** GainAverager::averageOf over n running sums. */
    void averages (const GainAverager& averager, const double* sums, int n, float* gains) noexcept
    {
        int i = 0;

#if DYNAMICS_SSE2
        {
            // Two doubles per register, the same division, limits and rounding to float.
            const auto divisor = _mm_set1_pd ((double) averager.size), zero = _mm_setzero_pd(), one = _mm_set1_pd (1.0);
            const auto average = [&] (const double* s)
            {
                const auto a = _mm_div_pd (_mm_loadu_pd (s), divisor);
                const auto aboveOne = _mm_cmpgt_pd (a, one);
                // Lanes above 1 become 1, and the next line turns those below 0 into 0, so every
                // average lands in 0..1.
                const auto upper = _mm_or_pd (_mm_and_pd (aboveOne, one), _mm_andnot_pd (aboveOne, a));
                const auto negative = _mm_cmplt_pd (a, zero);
                return _mm_cvtpd_ps (_mm_andnot_pd (negative, upper));
            };

            // Each call converts two doubles to two floats in the low lanes; movelh packs both
            // pairs into one store of four gains.
            for (; i + 4 <= n; i += 4)
                _mm_storeu_ps (gains + i, _mm_movelh_ps (average (sums + i), average (sums + i + 2)));
        }
#endif

        for (; i < n; ++i)
            gains[i] = averager.averageOf (sums[i]);
    }

    /** A run of required gains that reduce nothing. */
    struct GainRun
    {
        float values[LookaheadLimiter::maxRun];
    };

    // All ones, so a run that needs no reduction goes through the same path as one that does
    // without a buffer being filled each time.
    constexpr GainRun makeUnreducedGains() noexcept
    {
        GainRun run {};
        for (auto& v : run.values)
            v = 1.0f;
        return run;
    }

    constexpr GainRun unreducedGains = makeUnreducedGains();
} // namespace

int limiterLookaheadSamples (double sampleRate) noexcept
{
    const auto samples = (int) std::lround (preparedRate (sampleRate) * 0.002);
    // 0.002 x a prepared rate of 48000 rounds to 96 samples; anything that rounds below 3 gives 2,
    // the smallest lookahead.
    return samples < 3 ? 2 : samples;
}

float softClipSample (float x, float ceiling, float soft) noexcept
{
    const auto s = std::max (soft, 0.0f);
    // soft, clamped to 0..1, is the fraction of the ceiling the knee spans. With ceiling 1 and
    // soft 0.5 the knee starts at 0.5, and x = 0.9 maps to 0.5 + 0.5 tanh (0.8) ≈ 0.832, below the
    // ceiling since tanh stays under 1.
    const auto kneeStart = (1.0f - std::min (s, 1.0f)) * ceiling;
    const auto magnitude = std::abs (x);

    if (magnitude <= kneeStart)
        return x;

    const auto sign = x < 0.0f ? -1.0f : 1.0f;
    const auto kneeWidth = ceiling - kneeStart;

    // With soft at 0 the knee has no width: a plain clamp to the ceiling instead of a division by
    // almost nothing.
    if (kneeWidth <= 1.0e-6f)
        return sign * std::min (ceiling, magnitude);

    return sign * (kneeStart + kneeWidth * std::tanh ((magnitude - kneeStart) / kneeWidth));
}

float blockPeak (const float* left, const float* right, int n) noexcept
{
    int i = 0;
    auto peak = 0.0f;

#if DYNAMICS_SSE2
    if (n >= 4)
    {
        const auto signBit = _mm_set1_ps (-0.0f);
        auto lanes = _mm_setzero_ps();
        for (; i + 4 <= n; i += 4)
        {
            lanes = _mm_max_ps (lanes, _mm_andnot_ps (signBit, _mm_loadu_ps (left + i)));
            if (right != nullptr)
                lanes = _mm_max_ps (lanes, _mm_andnot_ps (signBit, _mm_loadu_ps (right + i)));
        }
        // Horizontal max: lanes 2 and 3 fold onto 0 and 1, then lane 1 onto lane 0.
        lanes = _mm_max_ps (lanes, _mm_movehl_ps (lanes, lanes));
        lanes = _mm_max_ps (lanes, _mm_shuffle_ps (lanes, lanes, _MM_SHUFFLE (1, 1, 1, 1)));
        peak = _mm_cvtss_f32 (lanes);
    }
#endif

    for (; i < n; ++i)
    {
        peak = std::max (peak, std::abs (left[i]));
        if (right != nullptr)
            peak = std::max (peak, std::abs (right[i]));
    }
    return peak;
}

//==============================================================================
void SampleDelay::prepare (int length)
{
    samples.assign ((size_t) std::max (length, 1), 0.0f);
    position = 0;
}

void SampleDelay::clear() noexcept
{
    std::fill (samples.begin(), samples.end(), 0.0f);
    position = 0;
}

void SampleDelay::process (const float* input, float* output, int n, int delaySamples) noexcept
{
    const auto size = (int) samples.size();
    if (size == 0)
    {
        std::copy_n (input, n, output);
        return;
    }

    // Copies between the ring and a block, in at most two contiguous pieces.
    const auto fromRing = [this, size] (int ringStart, float* destination, int count)
    {
        const auto first = std::min (count, size - ringStart);
        std::copy_n (samples.data() + ringStart, first, destination);
        std::copy_n (samples.data(), count - first, destination + first);
    };
    const auto intoRing = [this, size] (int ringStart, const float* source, int count)
    {
        const auto first = std::min (count, size - ringStart);
        std::copy_n (source, first, samples.data() + ringStart);
        std::copy_n (source + first, count - first, samples.data());
    };

    // The first outputs come from the ring (written before this block), the rest from the
    // input itself; the ring slots they read are never overwritten by this block's writes
    // before they are read, because the delay is shorter than the ring.
    const auto early = std::min (delaySamples, n);
    // position is the next slot to write, so the sample written delaySamples writes ago sits
    // delaySamples behind it. delaySamples must be below the ring size; the limiter uses lookahead
    // - 1 in a ring of lookahead + 1.
    auto readPos = position - delaySamples;
    if (readPos < 0)
        readPos += size;
    fromRing (readPos, output, early);
    std::copy_n (input, n - early, output + early);

    // Only the last `size` inputs survive in the ring.
    const auto kept = std::min (n, size);
    // Earlier inputs of a long block would be overwritten within it, so only the tail is written:
    // with a ring of 97 and n = 200, inputs 103..199 go in from slot (position + 103) % 97.
    intoRing ((position + (n - kept)) % size, input + (n - kept), kept);
    position = (position + n) % size;
}

//==============================================================================
void GainAverager::prepare (int length)
{
    size = std::max (length, 1);
    window.assign ((size_t) size, 1.0f);
    reset();
}

void GainAverager::reset() noexcept
{
    std::fill (window.begin(), window.end(), 1.0f);
    sum = (double) size;
    position = 0;
}

//==============================================================================
void LookaheadLimiter::prepare (double sampleRate)
{
    lookahead = limiterLookaheadSamples (sampleRate);
    window = lookahead;
    segmentGains.assign ((size_t) window, 1.0f);
    // One slot more than the window; closeSegment never writes the last slot, so it stays 1, and
    // position window - 1 reads an all-ones tail.
    tailMinimum.assign ((size_t) window + 1, 1.0f);
    averager.prepare (lookahead);

    for (auto& d : delay)
        d.prepare (lookahead + 1);

    reset();
}

void LookaheadLimiter::reset() noexcept
{
    // Required gains never exceed 1, so a window of ones is the same as an empty one.
    std::fill (segmentGains.begin(), segmentGains.end(), 1.0f);
    std::fill (tailMinimum.begin(), tailMinimum.end(), 1.0f);
    segmentPosition = 0;
    segmentMinimum = 1.0f;
    // The run counters start saturated: after a reset the state equals that after endless silence,
    // so the first quiet run can take the settled path.
    unreducedRun = longRun;

    averager.reset();
    steadyRun = longRun;

    for (auto& d : delay)
        d.clear();

    smoothedGain = 1.0f;
}

// Writes the finished segment's suffix minima: tailMinimum[j] is the smallest of
// segmentGains[j..window-1]. At position p of the next segment, the window minimum is the smaller
// of tailMinimum[p + 1] (the previous segment after p) and the running minimum of new entries
// 0..p, window values in all.
void LookaheadLimiter::closeSegment() noexcept
{
    auto minimum = 1.0f;
    for (int j = window - 1; j >= 0; --j)
    {
        minimum = std::min (segmentGains[(size_t) j], minimum);
        tailMinimum[(size_t) j] = minimum;
    }
    segmentPosition = 0;
}

void LookaheadLimiter::pushRequiredGains (const float* required, float* windowMinimum, int n) noexcept
{
    // Piece by piece within segments, so the inner loop has no branch.
    for (int i = 0; i < n;)
    {
        const auto take = std::min (n - i, window - segmentPosition);
        // A fresh segment starts its running minimum from its first value; a partly filled one
        // continues from segmentMinimum, carried across calls.
        auto minimum = segmentPosition == 0 ? required[i] : segmentMinimum;
        auto* gains = segmentGains.data() + segmentPosition;
        const auto* previous = tailMinimum.data() + segmentPosition + 1;

        for (int k = 0; k < take; ++k)
        {
            const auto x = required[i + k];
            minimum = std::min (minimum, x);
            gains[k] = x;
            windowMinimum[i + k] = std::min (previous[k], minimum);
        }

        segmentMinimum = minimum;
        segmentPosition += take;
        i += take;

        if (segmentPosition == window)
            closeSegment();
    }
}

void LookaheadLimiter::pushUnreducedGains (int n) noexcept
{
    // Two windows without reduction leave both the current and the previous segment all
    // ones: more ones only move the position.
    if (unreducedRun >= 2 * window)
    {
        segmentPosition = (segmentPosition + n) % window;
        segmentMinimum = 1.0f;
        return;
    }

    while (n > 0)
    {
        const auto take = std::min (n, window - segmentPosition);
        std::fill_n (segmentGains.begin() + segmentPosition, take, 1.0f);
        if (segmentPosition == 0)
            segmentMinimum = 1.0f;

        segmentPosition += take;
        n -= take;

        if (segmentPosition == window)
            closeSegment();
    }
}

bool LookaheadLimiter::isSettled (float releaseCoef) const noexcept
{
    // The last window - 1 required gains were 1, so every new window minimum is 1 while the gain
    // sits where release leaves it. The averager's last `size` entries all equal that gain, so
    // replacing one with another changes nothing.
    return unreducedRun >= window - 1 && steadyRun >= averager.size
           && releasedGain (smoothedGain, releaseCoef) == smoothedGain;
}

void LookaheadLimiter::computeGains (const float* required, int n, float releaseCoef, float* gains) noexcept
{
    // Nothing to reduce, nothing still releasing, the averager full of the same gain: every
    // step would leave the state as it is, so the gain is the averager's and only the
    // positions move.
    if (required == nullptr && isSettled (releaseCoef))
    {
        pushUnreducedGains (n);
        averager.position = (averager.position + n) % averager.size;
        unreducedRun = addRun (unreducedRun, n);
        steadyRun = addRun (steadyRun, n);
        std::fill_n (gains, n, averager.averageOf (averager.sum));
        return;
    }

    if (required == nullptr)
        required = unreducedGains.values;

    float windowMinimum[maxRun];
    pushRequiredGains (required, windowMinimum, n);

    // Instant toward more reduction, exponential release toward 1, then the moving average:
    // each gain replaces the oldest entry of the averager and updates its running sum (kept
    // in registers here, with the position).
    const auto previousGain = smoothedGain;
    const auto rest = 1.0f - releaseCoef;
    auto g = smoothedGain;
    auto sum = averager.sum;
    auto position = averager.position;
    auto* entries = averager.window.data();
    float released[maxRun];
    double sums[maxRun];
    for (int i = 0; i < n; ++i)
    {
        // Example: releaseCoef 0.99 lifts 0.5 to 0.99 x 0.5 + 0.01 = 0.505 when the window needs
        // nothing, but a window minimum below that takes over at once.
        g = std::min (releaseCoef * g + rest, windowMinimum[i]);
        released[i] = g;
        sum += (double) g - (double) entries[position];
        entries[position] = g;
        if (++position == averager.size)
            position = 0;
        sums[i] = sum;
    }
    smoothedGain = g;
    averager.sum = sum;
    averager.position = position;

    averages (averager, sums, n, gains);

    // Counts trailing required gains of 1; a run of all ones extends the earlier count, and any
    // other restarts it from this run's tail.
    int unreduced = 0;
    while (unreduced < n && required[n - 1 - unreduced] == 1.0f)
        ++unreduced;
    unreducedRun = unreduced == n ? addRun (unreducedRun, n) : unreduced;

    int steady = 0;
    while (steady < n && released[n - 1 - steady] == g)
        ++steady;
    // previousGain == g as well: the previous run's steady tail ended at previousGain, so the
    // stretch carries across the boundary only if it equals g.
    steadyRun = steady == n && previousGain == g ? addRun (steadyRun, n) : steady;
}

void LookaheadLimiter::process (float* left, float* right, int n, float ceilingGain, float releaseCoef, float* gains) noexcept
{
    if (segmentGains.empty())
    {
        std::fill_n (gains, n, 1.0f); // not prepared: pass through untouched
        return;
    }

    // Each averaged gain is at most a window minimum that includes the sample leaving the delay.
    // With lookahead 96, output i carries input i - 95, and each of the 96 averaged gains, from
    // times i - 95 to i, has a window reaching back to i - 95. The shading in requiredGains covers
    // rounding.
    const auto delaySamples = lookahead - 1;

    for (int start = 0; start < n; start += maxRun)
    {
        const auto len = std::min (maxRun, n - start);
        auto* l = left + start;
        auto* r = right != nullptr ? right + start : nullptr;
        auto* runGains = gains + start;

        // Below the ceiling every required gain would be 1, so the divisions are skipped and the
        // shared ones are used.
        if (blockPeak (l, r, len) > ceilingGain)
        {
            float required[maxRun];
            requiredGains (l, r, len, ceilingGain, required);
            computeGains (required, len, releaseCoef, runGains);
        }
        else
        {
            computeGains (nullptr, len, releaseCoef, runGains);
        }

        float delayed[maxRun];
        delay[0].process (l, delayed, len, delaySamples);
        for (int i = 0; i < len; ++i)
            l[i] = delayed[i] * runGains[i];

        if (r != nullptr)
        {
            delay[1].process (r, delayed, len, delaySamples);
            for (int i = 0; i < len; ++i)
                r[i] = delayed[i] * runGains[i];
        }
    }
}

float LookaheadLimiter::processSample (float& left, float* right, float ceilingGain, float releaseCoef) noexcept
{
    float g;
    process (&left, right, 1, ceilingGain, releaseCoef, &g);
    // Reduction as positive dB: g = 0.5 reports about 6.02; gains from 0.9999 up count as none,
    // and the 1e-7 floor caps it at 140 dB.
    return g < 0.9999f ? -20.0f * std::log10 (std::max (g, 1.0e-7f)) : 0.0f;
}

float LookaheadLimiter::advanceSilent (int n, float releaseCoef) noexcept
{
    if (segmentGains.empty())
        return 1.0f;

    // Delay positions move as if n samples had gone through, without writing the rings.
    for (auto& d : delay)
        d.position = (d.position + n) % (int) d.samples.size();

    if (isSettled (releaseCoef))
    {
        pushUnreducedGains (n);
        averager.position = (averager.position + n) % averager.size;
        unreducedRun = addRun (unreducedRun, n);
        steadyRun = addRun (steadyRun, n);
        return averager.averageOf (averager.sum);
    }

    auto smallest = 1.0f;
    for (int start = 0; start < n; start += maxRun)
    {
        const auto len = std::min (maxRun, n - start);
        float gains[maxRun];
        computeGains (nullptr, len, releaseCoef, gains);
        // The deepest gain of the stretch, 1 when nothing was reduced.
        smallest = std::min (smallest, juce::FloatVectorOperations::findMinimum (gains, len));
    }
    return smallest;
}
