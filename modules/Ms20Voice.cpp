#include "modules/Ms20Voice.h"

#include <algorithm>

float Ms20ChannelState::onePoleGain (float hz) const noexcept
{
    const auto f = juce::jlimit (5.0f, (float) (0.45 * sampleRate), hz);
    const auto g = (float) prewarpTan (juce::MathConstants<float>::pi * f / (float) sampleRate);
    return g / (1.0f + g);
}

void Ms20Coefficients::set (float newG1, float newG2, float newK, float newH) noexcept
{
    const bool kMoved = newK != k;

    if (kMoved || newG1 != g1)
    {
        g1 = newG1;
        a = 1.0f - g1;
        lowNorm = 1.0f / (1.0f - newK * g1 * a);
    }

    if (kMoved || newG2 != g2)
    {
        g2 = newG2;
        b = 1.0f - g2;
        highNorm = 1.0f / (1.0f - newK * g2 * b);
    }

    k = newK;

    if (newH != h)
    {
        h = newH;
        saturates = h > 0.03f;
        invH = saturates ? 1.0f / h : 1.0f;
    }
}

float Ms20ChannelState::process (float x, const Ms20Coefficients& c) noexcept
{
    const auto sat = [&c] (float z) { return c.saturates ? lowLatencyTanh (c.h * z) * c.invH : z; };
    const auto g1 = c.g1;
    const auto g2 = c.g2;

    // Low-pass half: input one-pole, then the resonant pair with the loop around it.
    auto v = (x - s0) * g1;
    const auto p = v + s0;
    s0 = p + v;

    auto y = ((s1 * c.a * c.a - s2 * c.a) * c.k + p) * c.lowNorm - p;
    y = sat (y);

    v = (p + y - s1) * g1;
    const auto q = v + s1;
    s1 = q + v;

    v = (q - s2) * g1;
    s2 = s2 + 2.0f * v;

    // High-pass half: the same loop around the high-pass outputs.
    v = (q - s3) * g2;
    const auto l = v + s3;
    s3 = l + v;
    const auto r = q - l;

    y = ((s5 * c.b - s4 * c.b * g2) * c.k + r) * c.highNorm - r;
    y = sat (y);
    const auto z = y + r;

    v = (z - s4) * g2;
    const auto w = v + s4;
    s4 = w + v;
    const auto out = z - w;

    v = (out - s5) * g2;
    s5 = s5 + 2.0f * v;

    return out;
}

namespace
{
using Pair = StereoPair;

forcedinline Pair ms20Saturate (Pair y, float hValue) noexcept
{
    return hValue > 0.03f ? y.lowLatencyTanh() : y;
}

/** The low-pass half of Ms20ChannelState::process on both lanes (states 0..2); returns q. */
forcedinline Pair ms20LowHalf (Pair x, const Ms20Chunk& c, int i, float hValue, Pair* s) noexcept
{
    const auto g1 = Pair::all (c.g1[i]);

    auto v = (x - s[0]) * g1;
    const auto p = v + s[0];
    s[0] = p + v;

    // v = (p + y - s1) g1, with y = sat (...) / u folded into lowOut.
    const auto shaped = ms20Saturate (s[1] * Pair::all (c.lowA[i]) - s[2] * Pair::all (c.lowB[i]) + p * Pair::all (c.lowC[i]), hValue);
    v = shaped * Pair::all (c.lowOut[i]) + (p - s[1]) * g1;
    const auto q = v + s[1];
    s[1] = q + v;

    v = (q - s[2]) * g1;
    s[2] = s[2] + Pair::all (2.0f) * v;

    return q;
}

/** The high-pass half of Ms20ChannelState::process on both lanes (states 3..5). */
forcedinline Pair ms20HighHalf (Pair q, const Ms20Chunk& c, int i, float hValue, Pair* s) noexcept
{
    const auto g2 = Pair::all (c.g2[i]);

    auto v = (q - s[3]) * g2;
    const auto l = v + s[3];
    s[3] = l + v;
    const auto r = q - l;

    // z = y + r and v = (z - s4) g2, with y = sat (...) / u folded into highOut.
    const auto shaped = ms20Saturate (s[5] * Pair::all (c.highA[i]) - s[4] * Pair::all (c.highB[i]) + r * Pair::all (c.highC[i]), hValue);
    const auto z = shaped * Pair::all (c.invH[i]) + r;
    v = shaped * Pair::all (c.highOut[i]) + (r - s[4]) * g2;
    const auto w = v + s[4];
    s[4] = w + v;
    const auto out = z - w;

    v = (out - s[5]) * g2;
    s[5] = s[5] + Pair::all (2.0f) * v;

    return out;
}
} // namespace

void Ms20Voice::prepare (double sampleRate) noexcept
{
    for (auto& m : channels)
        m.sampleRate = sampleRate;
}

void Ms20Voice::reset() noexcept
{
    for (auto& m : channels)
        m.reset();
}

void Ms20Voice::design (const FilterRampChunk& v, int len) noexcept
{
    // As Ms20Coefficients::set designs them, for every sample of the chunk.
    const auto& states = channels[0];
    auto& c = coefficients;

    const auto onePoleGains = [len, &states] (const float* hz, bool moves, float* g)
    {
        if (moves)
        {
            // Ms20ChannelState::onePoleGain, the arguments four at a time and the tangents
            // two at a time where SSE2 is available (the same operations).
            const auto highest = (float) (0.45 * states.sampleRate);
            const auto rate = (float) states.sampleRate;
            constexpr auto pi = juce::MathConstants<float>::pi;
            float arguments[filterChunkSize];
            int i = 0;

#if FILTER_PAIR_SSE2
            for (; i + 3 < len; i += 4)
            {
                const auto f = _mm_min_ps (_mm_max_ps (_mm_loadu_ps (hz + i), _mm_set1_ps (5.0f)), _mm_set1_ps (highest));
                _mm_storeu_ps (arguments + i, _mm_div_ps (_mm_mul_ps (_mm_set1_ps (pi), f), _mm_set1_ps (rate)));
            }
#endif

            for (; i < len; ++i)
                arguments[i] = pi * juce::jlimit (5.0f, highest, hz[i]) / rate;

            prewarpTangents (len, g, [&arguments] (int j) { return (double) arguments[j]; });

            for (int j = 0; j < len; ++j)
                g[j] = g[j] / (1.0f + g[j]);
        }
        else
        {
            std::fill (g, g + len, states.onePoleGain (hz[0]));
        }
    };

    onePoleGains (v.t, v.tMoves, c.g1);
    onePoleGains (v.o, v.oMoves, c.g2);

    // A half's coefficients move only with its cutoff, k or h; a chunk where none of them
    // moves designs one sample and repeats it.
    const bool loopMoves = v.kMoves || v.hMoves;

    const auto designHalf = [&v, &c, len] (bool lowHalf, bool moves)
    {
        const auto* g = lowHalf ? c.g1 : c.g2;
        auto* A = lowHalf ? c.lowA : c.highA;
        auto* B = lowHalf ? c.lowB : c.highB;
        auto* C = lowHalf ? c.lowC : c.highC;
        auto* out = lowHalf ? c.lowOut : c.highOut;

        const auto one = [&] (int i)
        {
            const auto k = v.k[i];
            const auto a = 1.0f - g[i]; // b for the high-pass half
            const auto norm = 1.0f / (1.0f - k * g[i] * a);
            const auto u = v.h[i] > 0.03f ? v.h[i] : 1.0f; // the saturator's drive, 1 while it is bypassed

            A[i] = (lowHalf ? a * a * k : a * k) * norm * u;
            B[i] = (lowHalf ? a * k : a * g[i] * k) * norm * u;
            C[i] = (norm - 1.0f) * u;
            out[i] = g[i] * (1.0f / u);
        };

        if (moves)
        {
            int i = 0;

#if FILTER_PAIR_SSE2
            // Four samples at a time: the same operations as one().
            const auto one4 = _mm_set1_ps (1.0f);

            for (; i + 3 < len; i += 4)
            {
                const auto k = _mm_loadu_ps (v.k + i);
                const auto gi = _mm_loadu_ps (g + i);
                const auto a = _mm_sub_ps (one4, gi);
                const auto norm = _mm_div_ps (one4, _mm_sub_ps (one4, _mm_mul_ps (_mm_mul_ps (k, gi), a)));
                const auto h = _mm_loadu_ps (v.h + i);
                const auto on = _mm_cmpgt_ps (h, _mm_set1_ps (0.03f));
                const auto u = _mm_or_ps (_mm_and_ps (on, h), _mm_andnot_ps (on, one4));

                const auto first = lowHalf ? _mm_mul_ps (_mm_mul_ps (a, a), k) : _mm_mul_ps (a, k);
                const auto second = lowHalf ? _mm_mul_ps (a, k) : _mm_mul_ps (_mm_mul_ps (a, gi), k);
                _mm_storeu_ps (A + i, _mm_mul_ps (_mm_mul_ps (first, norm), u));
                _mm_storeu_ps (B + i, _mm_mul_ps (_mm_mul_ps (second, norm), u));
                _mm_storeu_ps (C + i, _mm_mul_ps (_mm_sub_ps (norm, one4), u));
                _mm_storeu_ps (out + i, _mm_mul_ps (gi, _mm_div_ps (one4, u)));
            }
#endif

            for (; i < len; ++i)
                one (i);
        }
        else
        {
            one (0);
            std::fill (A + 1, A + len, A[0]);
            std::fill (B + 1, B + len, B[0]);
            std::fill (C + 1, C + len, C[0]);
            std::fill (out + 1, out + len, out[0]);
        }
    };

    designHalf (true, v.tMoves || loopMoves);
    designHalf (false, v.oMoves || loopMoves);

    if (v.hMoves)
    {
        for (int i = 0; i < len; ++i)
            c.invH[i] = 1.0f / (v.h[i] > 0.03f ? v.h[i] : 1.0f);
    }
    else
    {
        std::fill (c.invH, c.invH + len, 1.0f / (v.h[0] > 0.03f ? v.h[0] : 1.0f));
    }
}

void Ms20Voice::render (const FilterRampChunk& v, int ch0, bool hasSecond, const float* xi, float* acc, int len) noexcept
{
    const auto* gain = v.gains[(size_t) FilterVoice::ms20];

    // Two channel states only: the buses carry one or two channels; any further pair passes.
    if (ch0 > 0)
    {
        for (int i = 0; i < len; ++i)
        {
            const auto x = Pair::load (xi + 2 * i);
            (Pair::load (acc + 2 * i) + filterWetMix (x, x, v.g[i]) * Pair::all (gain[i])).store (acc + 2 * i);
        }

        return;
    }

    auto& left = channels[0];
    auto& right = channels[1];
    Pair s[6] = { Pair::of (left.s0, right.s0), Pair::of (left.s1, right.s1), Pair::of (left.s2, right.s2),
                  Pair::of (left.s3, right.s3), Pair::of (left.s4, right.s4), Pair::of (left.s5, right.s5) };

    // Each half has its own loop through a saturator; the high-pass half runs one sample
    // behind the low-pass half so that the two loops overlap instead of following each other.
    const auto finish = [&] (int i, Pair q)
    {
        const auto x = Pair::load (xi + 2 * i);
        const auto y = ms20HighHalf (q, coefficients, i, v.h[i], s);
        (Pair::load (acc + 2 * i) + filterWetMix (x, y, v.g[i]) * Pair::all (gain[i])).store (acc + 2 * i);
    };

    auto q = ms20LowHalf (Pair::load (xi), coefficients, 0, v.h[0], s);

    for (int i = 1; i < len; ++i)
    {
        const auto next = ms20LowHalf (Pair::load (xi + 2 * i), coefficients, i, v.h[i], s);
        finish (i - 1, q);
        q = next;
    }

    finish (len - 1, q);

    left.s0 = s[0].first();
    left.s1 = s[1].first();
    left.s2 = s[2].first();
    left.s3 = s[3].first();
    left.s4 = s[4].first();
    left.s5 = s[5].first();

    // A mono block ran the right lane on silence; the right state stays as it was.
    if (! hasSecond)
        return;

    right.s0 = s[0].second();
    right.s1 = s[1].second();
    right.s2 = s[2].second();
    right.s3 = s[3].second();
    right.s4 = s[4].second();
    right.s5 = s[5].second();
}
