#include "modules/CombVoice.h"

#include <algorithm>

void CombChannelState::prepare (double rate)
{
    sampleRate = preparedRate (rate);
    // Room for the longest comb delay (a 45 Hz comb) plus the interpolation margin.
    const auto length = 12 + (int) std::floor (sampleRate / 90.0);
    feedForward.prepare (length);
    feedback.prepare (length);
    dampingCoefficient = (float) (1.0 - std::exp (-2.0 * juce::MathConstants<double>::pi * 150.0 / sampleRate));
    reset();
}

void CombChannelState::reset() noexcept
{
    feedForward.clear();
    feedback.clear();
    ic1 = ic2 = 0.0f;
    damping = 0.0f;
}

void CombChannelState::setNotch (float freqHz, float q) noexcept
{
    const auto f = juce::jlimit (20.0f, (float) (0.45 * sampleRate), freqHz);
    const auto g = (float) prewarpTan (juce::MathConstants<float>::pi * f / (float) sampleRate);
    k = 1.0f / std::max (0.05f, q);
    a1 = 1.0f / (1.0f + g * (g + k));
    a2 = g * a1;
    a3 = g * a2;
}

float CombChannelState::process (float x, float delay, float feedbackGain, float driveAmount, float wetAmount) noexcept
{
    // readInterpolated (d) reads d samples behind the newest one, so d = delay - 1 reads
    // `delay` samples behind the position x is about to take.
    const auto xd = feedForward.readInterpolated (delay - 1.0f);
    feedForward.write (x);

    const auto yd = feedback.readInterpolated (delay - 1.0f);
    damping += (yd - damping) * dampingCoefficient;
    auto e = yd - damping; // the feedback keeps nothing below 150 Hz

    if (driveAmount > 1.0e-4f)
    {
        const auto d = 6.0f * driveAmount + 0.02f;
        e = fastTanh (e * d) / d;
    }

    const auto p = feedbackGain * e + (x + 0.9f * xd) * 0.5263158f; // (x + 0.9 xd) / 1.9
    feedback.write (p);

    const auto ic1Old = ic1;
    const auto band = a2 * (p - ic2) + a1 * ic1Old;
    ic1 = 2.0f * band - ic1Old;
    ic2 = 2.0f * (ic2 + a2 * ic1Old + a3 * (p - ic2)) - ic2;
    const auto notch = p - k * band;

    return x + (notch - x) * wetAmount;
}

namespace
{
using Pair = StereoPair;
}

void CombVoice::prepare (double sampleRate)
{
    for (auto& c : channels)
        c.prepare (sampleRate);
}

void CombVoice::reset() noexcept
{
    for (auto& c : channels)
        c.reset();

    for (size_t j = 0; j < channels.size(); ++j)
        quietSamples[j] = (int) channels[j].feedForward.samples.size(); // cleared rings hold nothing
}

void CombVoice::noteBlock (int n, int numChannels, float threshold) noexcept
{
    for (size_t j = 0; j < (size_t) std::min (numChannels, 2); ++j)
    {
        auto& c = channels[j];
        const auto size = (int) c.feedForward.samples.size();

        if (size == 0)
            continue;

        // A loud input (the usual case) shows in the feed-forward ring's newest samples.
        const auto& ff = c.feedForward;
        bool loud = false;

        for (int i = 1; i <= std::min ({ n, size, 4 }); ++i)
            loud = loud || ! (std::abs (ff.samples[(size_t) ((ff.writeIndex - i) & ff.mask)]) <= threshold);

        if (loud)
        {
            quietSamples[j] = 0;
            continue;
        }

        // Otherwise the peak of the block's samples: the last min (n, size) written before
        // the write positions.
        auto peak = 0.0f;

        for (const auto* ring : { &c.feedForward, &c.feedback })
        {
            const auto written = std::min (n, size);
            const auto end = ring->writeIndex;
            const auto start = (end - written) & ring->mask;
            const auto* data = ring->samples.data();

            const auto scan = [&peak, data] (int from, int count)
            {
                if (count > 0)
                {
                    const auto range = juce::FloatVectorOperations::findMinAndMax (data + from, count);
                    peak = std::max ({ peak, -range.getStart(), range.getEnd() });
                }
            };

            if (start + written <= size)
            {
                scan (start, written);
            }
            else
            {
                scan (start, size - start);
                scan (0, start + written - size);
            }
        }

        quietSamples[j] = peak <= threshold ? std::min (quietSamples[j] + n, size) : 0;
    }
}

bool CombVoice::isQuiet (float threshold) const noexcept
{
    for (size_t j = 0; j < channels.size(); ++j)
    {
        const auto& c = channels[j];

        if (quietSamples[j] < (int) c.feedForward.samples.size())
            return false;

        for (const auto s : { c.ic1, c.ic2, c.damping })
            if (! (std::abs (s) <= threshold))
                return false;
    }

    return true;
}

void CombVoice::design (const FilterRampChunk& v, int len) noexcept
{
    // The notch as CombChannelState::setNotch designs it, and the delay split, for every
    // sample (both channels share them), four samples at a time where SSE2 is available.
    const auto& left = channels[0];
    const auto rate = (float) left.sampleRate;
    const auto highest = (float) (0.45 * left.sampleRate);
    const auto maxDelay = left.maxDelay();
    const auto lastIndex = (float) (left.feedForward.mask - 2);
    float g[chunkSize];

    prewarpTangents (len, g, [&v, highest, rate] (int i)
                     { return (double) (juce::MathConstants<float>::pi * juce::jlimit (20.0f, highest, v.cf[i]) / rate); });

    int i = 0;

#if FILTER_PAIR_SSE2
    // Four samples at a time, the same operations as the plain loop below (max and min
    // pick as std::max and jlimit do for the finite values the ramps give).
    const auto one = _mm_set1_ps (1.0f);
    const auto two = _mm_set1_ps (2.0f);

    for (; i + 3 < len; i += 4)
    {
        const auto gv = _mm_loadu_ps (g + i);
        const auto k = _mm_div_ps (one, _mm_max_ps (_mm_loadu_ps (v.cq + i), _mm_set1_ps (0.05f)));
        const auto a1 = _mm_div_ps (one, _mm_add_ps (one, _mm_mul_ps (gv, _mm_add_ps (gv, k))));
        const auto a2 = _mm_mul_ps (gv, a1);
        _mm_storeu_ps (notchK + i, k);
        _mm_storeu_ps (notchA1 + i, a1);
        _mm_storeu_ps (notchA2 + i, a2);
        _mm_storeu_ps (notchA3 + i, _mm_mul_ps (gv, a2));

        const auto delay = _mm_div_ps (_mm_set1_ps (rate), _mm_mul_ps (two, _mm_max_ps (_mm_loadu_ps (v.cf + i), _mm_set1_ps (20.0f))));
        const auto limited = _mm_min_ps (_mm_max_ps (delay, two), _mm_set1_ps (maxDelay));
        const auto d = _mm_min_ps (_mm_max_ps (_mm_sub_ps (limited, one), _mm_setzero_ps()), _mm_set1_ps (lastIndex));
        const auto whole = _mm_cvttps_epi32 (d);
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (combIndex + i), whole);
        _mm_storeu_ps (combFrac + i, _mm_sub_ps (d, _mm_cvtepi32_ps (whole)));
    }
#endif

    for (; i < len; ++i)
    {
        const auto k = 1.0f / std::max (0.05f, v.cq[i]);
        const auto a1 = 1.0f / (1.0f + g[i] * (g[i] + k));
        const auto a2 = g[i] * a1;
        notchK[i] = k;
        notchA1[i] = a1;
        notchA2[i] = a2;
        notchA3[i] = g[i] * a2;

        // The rings are read `delay` samples behind the position the input is about to
        // take, split as DelayBuffer::readInterpolated (delay - 1) splits it.
        const auto delay = juce::jlimit (2.0f, maxDelay, rate / (2.0f * std::max (20.0f, v.cf[i])));
        const auto d = juce::jlimit (0.0f, lastIndex, delay - 1.0f);
        combIndex[i] = (int) d;
        combFrac[i] = d - (float) combIndex[i];
    }

    for (auto& c : channels)
    {
        c.k = notchK[len - 1];
        c.a1 = notchA1[len - 1];
        c.a2 = notchA2[len - 1];
        c.a3 = notchA3[len - 1];
    }
}

namespace
{
/** One sample's comb values: the delay split, the feedback, drive and wet amounts, the notch
    and the voice gain. */
struct CombSample
{
    int index;
    float frac, dr, fb, ca, a1, a2, a3, k, gain;
};
} // namespace

template <typename SampleAt>
forcedinline void CombVoice::run (SampleAt at, bool steady, int ch0, bool hasSecond, const float* xi, float* acc, int len) noexcept
{
    // steady: acc is xi, and each sample's contribution is written as 0 + contribution x gain
    // (what adding it to a cleared accumulator gives) once the sample has been read.
    const auto emitPair = [steady, acc] (int i, Pair contribution, float gainValue)
    {
        const auto base = steady ? Pair::all (0.0f) : Pair::load (acc + 2 * i);
        (base + contribution * Pair::all (gainValue)).store (acc + 2 * i);
    };

    if (ch0 > 0 || channels[0].feedForward.samples.empty())
    {
        for (int i = 0; i < len; ++i)
        {
            const auto s = at (i);

            if (steady)
            {
                acc[2 * i] = 0.0f + xi[2 * i] * s.gain;
                acc[2 * i + 1] = 0.0f + xi[2 * i + 1] * s.gain;
            }
            else
            {
                acc[2 * i] += xi[2 * i] * s.gain;
                acc[2 * i + 1] += xi[2 * i + 1] * s.gain;
            }
        }

        return;
    }

    // Both channels' rings and states in locals; the arithmetic is CombChannelState::process
    // with the delay split and the notch design shared by the two channels.
    struct Channel
    {
        float* ff;
        float* fb;
        int ffWrite, fbWrite;
        float ic1, ic2, damping;
    };

    const auto mask = channels[0].feedForward.mask;
    const auto numChannels = hasSecond ? 2 : 1; // a mono block leaves the right ring alone
    Channel c[2] {};

    for (size_t j = 0; j < (size_t) numChannels; ++j)
        c[j] = { channels[j].feedForward.samples.data(), channels[j].feedback.samples.data(), channels[j].feedForward.writeIndex,
                 channels[j].feedback.writeIndex, channels[j].ic1, channels[j].ic2, channels[j].damping };

    if (hasSecond)
    {
        // Stereo: the two channels in the lanes of a StereoPair; only the ring reads and
        // writes go lane by lane.
        auto ic1 = Pair::of (c[0].ic1, c[1].ic1), ic2 = Pair::of (c[0].ic2, c[1].ic2);
        auto damping = Pair::of (c[0].damping, c[1].damping);
        const auto dampingCoefficient = Pair::of (channels[0].dampingCoefficient, channels[1].dampingCoefficient);
        auto* ff0 = c[0].ff;
        auto* ff1 = c[1].ff;
        auto* fb0 = c[0].fb;
        auto* fb1 = c[1].fb;
        auto ffWrite0 = c[0].ffWrite, ffWrite1 = c[1].ffWrite, fbWrite0 = c[0].fbWrite, fbWrite1 = c[1].fbWrite;

        // The four rings advance together, so their write positions normally agree and one
        // position serves all eight reads; `shared` picks that loop.
        const auto run = [&] (auto shared)
        {
            for (int i = 0; i < len; ++i)
            {
                const auto s = at (i);
                const auto index = s.index;
                const auto frac = Pair::all (s.frac);
                const auto x = Pair::load (xi + 2 * i);

                int r0, r1, q0, q1; // newer read positions: feed-forward and feedback, left and right

                if constexpr (decltype (shared)::value)
                {
                    r0 = r1 = q0 = q1 = (ffWrite0 - 1 - index) & mask;
                }
                else
                {
                    r0 = (ffWrite0 - 1 - index) & mask;
                    r1 = (ffWrite1 - 1 - index) & mask;
                    q0 = (fbWrite0 - 1 - index) & mask;
                    q1 = (fbWrite1 - 1 - index) & mask;
                }

                const auto xa = Pair::of (ff0[r0], ff1[r1]);
                const auto xb = Pair::of (ff0[(r0 - 1) & mask], ff1[(r1 - 1) & mask]);
                const auto xd = xa + (xb - xa) * frac;
                ff0[ffWrite0] = xi[2 * i];
                ff1[ffWrite1] = xi[2 * i + 1];

                const auto ya = Pair::of (fb0[q0], fb1[q1]);
                const auto yb = Pair::of (fb0[(q0 - 1) & mask], fb1[(q1 - 1) & mask]);
                const auto yd = ya + (yb - ya) * frac;
                damping = damping + (yd - damping) * dampingCoefficient;
                auto e = yd - damping; // the feedback keeps nothing below 150 Hz

                if (s.dr > 1.0e-4f)
                {
                    const auto d = Pair::all (6.0f * s.dr + 0.02f);
                    e = (e * d).fastTanh() / d;
                }

                const auto p = Pair::all (s.fb) * e + (x + Pair::all (0.9f) * xd) * Pair::all (0.5263158f);
                alignas (8) float written[2];
                p.store (written);
                fb0[fbWrite0] = written[0];
                fb1[fbWrite1] = written[1];

                if constexpr (decltype (shared)::value)
                {
                    ffWrite0 = ffWrite1 = fbWrite0 = fbWrite1 = (ffWrite0 + 1) & mask;
                }
                else
                {
                    ffWrite0 = (ffWrite0 + 1) & mask;
                    ffWrite1 = (ffWrite1 + 1) & mask;
                    fbWrite0 = (fbWrite0 + 1) & mask;
                    fbWrite1 = (fbWrite1 + 1) & mask;
                }

                const auto a2 = Pair::all (s.a2);
                const auto ic1Old = ic1;
                const auto band = a2 * (p - ic2) + Pair::all (s.a1) * ic1Old;
                ic1 = Pair::all (2.0f) * band - ic1Old;
                ic2 = Pair::all (2.0f) * (ic2 + a2 * ic1Old + Pair::all (s.a3) * (p - ic2)) - ic2;
                const auto notched = p - Pair::all (s.k) * band;

                emitPair (i, x + (notched - x) * Pair::all (s.ca), s.gain);
            }
        };

        if (ffWrite0 == ffWrite1 && ffWrite0 == fbWrite0 && ffWrite0 == fbWrite1)
            run (std::true_type {});
        else
            run (std::false_type {});

        c[0] = { ff0, fb0, ffWrite0, fbWrite0, ic1.first(), ic2.first(), damping.first() };
        c[1] = { ff1, fb1, ffWrite1, fbWrite1, ic1.second(), ic2.second(), damping.second() };
    }
    else
    {
        auto& s = c[0];
        const auto dampingCoefficient = channels[0].dampingCoefficient;

        for (int i = 0; i < len; ++i)
        {
            const auto smp = at (i);
            const auto index = smp.index;
            const auto frac = smp.frac;
            const auto in = xi[2 * i];

            const auto xa = s.ff[(s.ffWrite - 1 - index) & mask];
            const auto xb = s.ff[(s.ffWrite - 2 - index) & mask];
            const auto xd = xa + (xb - xa) * frac;
            s.ff[s.ffWrite & mask] = in;
            s.ffWrite = (s.ffWrite + 1) & mask;

            const auto ya = s.fb[(s.fbWrite - 1 - index) & mask];
            const auto yb = s.fb[(s.fbWrite - 2 - index) & mask];
            const auto yd = ya + (yb - ya) * frac;
            s.damping += (yd - s.damping) * dampingCoefficient;
            auto e = yd - s.damping; // the feedback keeps nothing below 150 Hz

            if (smp.dr > 1.0e-4f)
            {
                const auto d = 6.0f * smp.dr + 0.02f;
                e = fastTanh (e * d) / d;
            }

            const auto p = smp.fb * e + (in + 0.9f * xd) * 0.5263158f; // (x + 0.9 xd) / 1.9
            s.fb[s.fbWrite & mask] = p;
            s.fbWrite = (s.fbWrite + 1) & mask;

            const auto ic1Old = s.ic1;
            const auto band = smp.a2 * (p - s.ic2) + smp.a1 * ic1Old;
            s.ic1 = 2.0f * band - ic1Old;
            s.ic2 = 2.0f * (s.ic2 + smp.a2 * ic1Old + smp.a3 * (p - s.ic2)) - s.ic2;
            const auto notched = p - smp.k * band;
            const auto contribution = (in + (notched - in) * smp.ca) * smp.gain;
            const auto silentRight = xi[2 * i + 1] * smp.gain; // no second channel: stays 0

            if (steady)
            {
                acc[2 * i] = 0.0f + contribution;
                acc[2 * i + 1] = 0.0f + silentRight;
            }
            else
            {
                acc[2 * i] += contribution;
                acc[2 * i + 1] += silentRight;
            }
        }
    }

    for (size_t j = 0; j < (size_t) numChannels; ++j)
    {
        channels[j].feedForward.writeIndex = c[j].ffWrite;
        channels[j].feedback.writeIndex = c[j].fbWrite;
        channels[j].ic1 = c[j].ic1;
        channels[j].ic2 = c[j].ic2;
        channels[j].damping = c[j].damping;
    }
}

void CombVoice::render (const FilterRampChunk& v, int ch0, bool hasSecond, const float* xi, float* acc, int len) noexcept
{
    const auto* gain = v.gains[(size_t) FilterVoice::comb];
    const auto at = [&] (int i) -> CombSample
    { return { combIndex[i], combFrac[i], v.dr[i], v.fb[i], v.ca[i], notchA1[i], notchA2[i], notchA3[i], notchK[i], gain[i] }; };

    run (at, false, ch0, hasSecond, xi, acc, len);
}

void CombVoice::renderSteady (const FilterSteadyValues& v, int ch0, bool hasSecond, float* io, int n) noexcept
{
    // The notch and delay split as design() makes them for a chunk in which nothing moves.
    const auto& left = channels[0];
    const auto rate = (float) left.sampleRate;
    const auto highest = (float) (0.45 * left.sampleRate);
    const auto g = (float) prewarpTan ((double) (juce::MathConstants<float>::pi * juce::jlimit (20.0f, highest, v.cf) / rate));
    const auto k = 1.0f / std::max (0.05f, v.cq);
    const auto a1 = 1.0f / (1.0f + g * (g + k));
    const auto a2 = g * a1;
    const auto delay = juce::jlimit (2.0f, left.maxDelay(), rate / (2.0f * std::max (20.0f, v.cf)));
    const auto d = juce::jlimit (0.0f, (float) (left.feedForward.mask - 2), delay - 1.0f);
    const CombSample sample { (int) d, d - (float) (int) d, v.dr, v.fb, v.ca, a1, a2, g * a2, k, 1.0f };

    for (auto& c : channels)
    {
        c.k = k;
        c.a1 = a1;
        c.a2 = a2;
        c.a3 = g * a2;
    }

    run ([&sample] (int) { return sample; }, true, ch0, hasSecond, io, io, n);
}
