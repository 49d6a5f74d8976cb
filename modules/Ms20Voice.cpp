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

/** One half's folded loop coefficients (see Ms20Chunk) for its one-pole gain g, the loop
    feedback k and the saturator's drive h. */
struct Ms20Fold
{
    float A, B, C, out;
};

inline Ms20Fold foldMs20Half (bool lowHalf, float g, float k, float h) noexcept
{
    const auto a = 1.0f - g; // b for the high-pass half
    const auto norm = 1.0f / (1.0f - k * g * a);
    const auto u = h > 0.03f ? h : 1.0f; // the saturator's drive, 1 while it is bypassed
    return { (lowHalf ? a * a * k : a * k) * norm * u, (lowHalf ? a * k : a * g * k) * norm * u, (norm - 1.0f) * u,
             g * (1.0f / u) };
}

/** One sample's coefficients, each in both lanes, and the saturator's drive. */
struct Ms20Lanes
{
    Pair g1, g2, lowA, lowB, lowC, lowOut, highA, highB, highC, highOut, invH;
    float h;

    static Ms20Lanes at (const Ms20Chunk& c, const float* h, int i) noexcept
    {
        return { Pair::all (c.g1[i]),     Pair::all (c.g2[i]),    Pair::all (c.lowA[i]),  Pair::all (c.lowB[i]),
                 Pair::all (c.lowC[i]),   Pair::all (c.lowOut[i]), Pair::all (c.highA[i]), Pair::all (c.highB[i]),
                 Pair::all (c.highC[i]),  Pair::all (c.highOut[i]), Pair::all (c.invH[i]), h[i] };
    }
};

/** The low-pass half of Ms20ChannelState::process on both lanes (states 0..2); returns q. */
forcedinline Pair ms20LowHalf (Pair x, const Ms20Lanes& c, Pair* s) noexcept
{
    const auto g1 = c.g1;

    auto v = (x - s[0]) * g1;
    const auto p = v + s[0];
    s[0] = p + v;

    // v = (p + y - s1) g1, with y = sat (...) / u folded into lowOut.
    const auto shaped = ms20Saturate (s[1] * c.lowA - s[2] * c.lowB + p * c.lowC, c.h);
    v = shaped * c.lowOut + (p - s[1]) * g1;
    const auto q = v + s[1];
    s[1] = q + v;

    v = (q - s[2]) * g1;
    s[2] = s[2] + Pair::all (2.0f) * v;

    return q;
}

/** The high-pass half of Ms20ChannelState::process on both lanes (states 3..5). */
forcedinline Pair ms20HighHalf (Pair q, const Ms20Lanes& c, Pair* s) noexcept
{
    const auto g2 = c.g2;

    auto v = (q - s[3]) * g2;
    const auto l = v + s[3];
    s[3] = l + v;
    const auto r = q - l;

    // z = y + r and v = (z - s4) g2, with y = sat (...) / u folded into highOut.
    const auto shaped = ms20Saturate (s[5] * c.highA - s[4] * c.highB + r * c.highC, c.h);
    const auto z = shaped * c.invH + r;
    v = shaped * c.highOut + (r - s[4]) * g2;
    const auto w = v + s[4];
    s[4] = w + v;
    const auto out = z - w;

    v = (out - s[5]) * g2;
    s[5] = s[5] + Pair::all (2.0f) * v;

    return out;
}

/** The six states of both channels as lanes: left first, right second. */
void loadLanes (const Ms20ChannelState& left, const Ms20ChannelState& right, Pair (&s)[6]) noexcept
{
    const float* const l[] = { &left.s0, &left.s1, &left.s2, &left.s3, &left.s4, &left.s5 };
    const float* const r[] = { &right.s0, &right.s1, &right.s2, &right.s3, &right.s4, &right.s5 };
    for (int i = 0; i < 6; ++i)
        s[i] = Pair::of (*l[i], *r[i]);
}

/** Writes the lanes back. A mono block ran the right lane on silence: with no `right`,
    the right state stays as it was. */
void storeLanes (const Pair (&s)[6], Ms20ChannelState& left, Ms20ChannelState* right) noexcept
{
    float* const l[] = { &left.s0, &left.s1, &left.s2, &left.s3, &left.s4, &left.s5 };
    for (int i = 0; i < 6; ++i)
        *l[i] = s[i].first();

    if (right == nullptr)
        return;

    float* const r[] = { &right->s0, &right->s1, &right->s2, &right->s3, &right->s4, &right->s5 };
    for (int i = 0; i < 6; ++i)
        *r[i] = s[i].second();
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

bool Ms20Voice::isQuiet (float threshold) const noexcept
{
    for (const auto& m : channels)
        for (const auto s : { m.s0, m.s1, m.s2, m.s3, m.s4, m.s5 })
            if (! (std::abs (s) <= threshold))
                return false;

    return true;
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
            const auto f = foldMs20Half (lowHalf, g[i], v.k[i], v.h[i]);
            A[i] = f.A;
            B[i] = f.B;
            C[i] = f.C;
            out[i] = f.out;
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
    Pair s[6];
    loadLanes (left, right, s);

    // Each half has its own loop through a saturator; the high-pass half runs one sample
    // behind the low-pass half so that the two loops overlap instead of following each other.
    const auto finish = [&] (int i, Pair q)
    {
        const auto x = Pair::load (xi + 2 * i);
        const auto y = ms20HighHalf (q, Ms20Lanes::at (coefficients, v.h, i), s);
        (Pair::load (acc + 2 * i) + filterWetMix (x, y, v.g[i]) * Pair::all (gain[i])).store (acc + 2 * i);
    };

    auto q = ms20LowHalf (Pair::load (xi), Ms20Lanes::at (coefficients, v.h, 0), s);

    for (int i = 1; i < len; ++i)
    {
        const auto next = ms20LowHalf (Pair::load (xi + 2 * i), Ms20Lanes::at (coefficients, v.h, i), s);
        finish (i - 1, q);
        q = next;
    }

    finish (len - 1, q);

    storeLanes (s, left, hasSecond ? &right : nullptr);
}

void Ms20Voice::renderSteady (const FilterSteadyValues& v, int ch0, bool hasSecond, float* io, int n) noexcept
{
    const auto g = v.g;

    // What render() leaves for the voice alone at full gain: 0 + wet (x, y) x 1.
    const auto store = [g] (float* p, Pair x, Pair y) { (Pair::all (0.0f) + filterWetMix (x, y, g) * Pair::all (1.0f)).store (p); };

    if (ch0 > 0)
    {
        for (int i = 0; i < n; ++i)
        {
            const auto x = Pair::load (io + 2 * i);
            store (io + 2 * i, x, x);
        }

        return;
    }

    // The coefficients as design() lays them out for a chunk in which nothing moves.
    const auto& states = channels[0];
    const auto g1 = states.onePoleGain (v.t), g2 = states.onePoleGain (v.o);
    const auto low = foldMs20Half (true, g1, v.k, v.h), high = foldMs20Half (false, g2, v.k, v.h);
    const Ms20Lanes c { Pair::all (g1),       Pair::all (g2),     Pair::all (low.A),      Pair::all (low.B),
                        Pair::all (low.C),    Pair::all (low.out), Pair::all (high.A),    Pair::all (high.B),
                        Pair::all (high.C),   Pair::all (high.out), Pair::all (1.0f / (v.h > 0.03f ? v.h : 1.0f)), v.h };

    auto& left = channels[0];
    auto& right = channels[1];
    Pair s[6];
    loadLanes (left, right, s);

    // The high-pass half a sample behind the low-pass half, as in render(); sample i - 1 is
    // written after sample i is read.
    auto q = ms20LowHalf (Pair::load (io), c, s);

    for (int i = 1; i < n; ++i)
    {
        const auto next = ms20LowHalf (Pair::load (io + 2 * i), c, s);
        auto* p = io + 2 * (i - 1);
        store (p, Pair::load (p), ms20HighHalf (q, c, s));
        q = next;
    }

    auto* p = io + 2 * (n - 1);
    store (p, Pair::load (p), ms20HighHalf (q, c, s));

    storeLanes (s, left, hasSecond ? &right : nullptr);
}
