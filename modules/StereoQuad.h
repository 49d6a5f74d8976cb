#pragma once

#include "modules/TptFilter.h"

/** Four float lanes: an SSE2 register, or four floats where SSE2 is missing. The filter
    loops use them for two stereo sections side by side (lanes 0 and 1 one section's left
    and right, lanes 2 and 3 the next section's, usually a sample behind), so two
    recurrences run in the time of one. Every operation is the IEEE float operation of each
    lane (no fused multiply-add, no reassociation), so each lane gives exactly the samples of
    the one-channel code. */
struct StereoQuad
{
#if FILTER_PAIR_SSE2
    __m128 v;

    static StereoQuad of (float a, float b, float c, float d) noexcept { return { _mm_setr_ps (a, b, c, d) }; }
    static StereoQuad all (float a) noexcept { return { _mm_set1_ps (a) }; }
    static StereoQuad halves (float low, float high) noexcept { return { _mm_setr_ps (low, low, high, high) }; }

    /** Two adjacent floats of an interleaved stereo array in lanes 0 and 1 (lanes 2 and 3 zero). */
    static StereoQuad loadPair (const float* p) noexcept
    {
        double d;
        std::memcpy (&d, p, sizeof (d));
        return { _mm_castpd_ps (_mm_set_sd (d)) };
    }

    /** Lanes 0 and 1 to two adjacent floats. */
    void storePair (float* p) const noexcept
    {
        const auto d = _mm_cvtsd_f64 (_mm_castps_pd (v));
        std::memcpy (p, &d, sizeof (d));
    }

    float lane (int i) const noexcept
    {
        alignas (16) float f[4];
        _mm_store_ps (f, v);
        return f[i];
    }

    /** Lanes 0 and 1 of a, lanes 2 and 3 of b. */
    static StereoQuad join (StereoQuad a, StereoQuad b) noexcept { return { _mm_shuffle_ps (a.v, b.v, _MM_SHUFFLE (3, 2, 1, 0)) }; }
    /** Lanes 0 and 1 of `low` in lanes 0 and 1, lanes 0 and 1 of `high` in lanes 2 and 3. */
    static StereoQuad lowHalves (StereoQuad low, StereoQuad high) noexcept { return { _mm_movelh_ps (low.v, high.v) }; }
    /** Lanes 2 and 3 moved down to lanes 0 and 1 (and kept in 2 and 3). */
    StereoQuad upperDown() const noexcept { return { _mm_movehl_ps (v, v) }; }
    /** Lanes 2 and 3 of `low` in lanes 0 and 1, lanes 2 and 3 of `high` in lanes 2 and 3. */
    static StereoQuad highHalves (StereoQuad low, StereoQuad high) noexcept { return { _mm_movehl_ps (high.v, low.v) }; }
    /** Lane 0 of a, lane 0 of b, lane 1 of a, lane 1 of b. */
    static StereoQuad interleaveLow (StereoQuad a, StereoQuad b) noexcept { return { _mm_unpacklo_ps (a.v, b.v) }; }

    /** Lanes 0 and 1 as a StereoPair; `of` the other way. */
    StereoPair lowPair() const noexcept { return { v }; }
    static StereoQuad of (StereoPair p) noexcept { return { p.v }; }

    friend StereoQuad operator+ (StereoQuad a, StereoQuad b) noexcept { return { _mm_add_ps (a.v, b.v) }; }
    friend StereoQuad operator- (StereoQuad a, StereoQuad b) noexcept { return { _mm_sub_ps (a.v, b.v) }; }
    friend StereoQuad operator* (StereoQuad a, StereoQuad b) noexcept { return { _mm_mul_ps (a.v, b.v) }; }

    /** jlimit (lo, hi, x) per lane, except that a NaN lane gives lo. */
    StereoQuad clamp (StereoQuad lo, StereoQuad hi) const noexcept { return { _mm_min_ps (_mm_max_ps (v, lo.v), hi.v) }; }

    /** Truncation toward zero per lane (inputs 0..2^31) and the remaining fractions. */
    void truncate (int* whole, StereoQuad& fraction) const noexcept
    {
        const auto w = _mm_cvttps_epi32 (v);
        whole[0] = _mm_cvtsi128_si32 (w);
        whole[1] = _mm_cvtsi128_si32 (_mm_shuffle_epi32 (w, _MM_SHUFFLE (1, 1, 1, 1)));
        whole[2] = _mm_cvtsi128_si32 (_mm_shuffle_epi32 (w, _MM_SHUFFLE (2, 2, 2, 2)));
        whole[3] = _mm_cvtsi128_si32 (_mm_shuffle_epi32 (w, _MM_SHUFFLE (3, 3, 3, 3)));
        fraction = { _mm_sub_ps (v, _mm_cvtepi32_ps (w)) };
    }
#else
    float f[4];

    static StereoQuad of (float a, float b, float c, float d) noexcept { return { { a, b, c, d } }; }
    static StereoQuad all (float a) noexcept { return { { a, a, a, a } }; }
    static StereoQuad halves (float low, float high) noexcept { return { { low, low, high, high } }; }
    static StereoQuad loadPair (const float* p) noexcept { return { { p[0], p[1], 0.0f, 0.0f } }; }
    void storePair (float* p) const noexcept { p[0] = f[0]; p[1] = f[1]; }
    float lane (int i) const noexcept { return f[i]; }
    static StereoQuad join (StereoQuad a, StereoQuad b) noexcept { return { { a.f[0], a.f[1], b.f[2], b.f[3] } }; }
    static StereoQuad lowHalves (StereoQuad low, StereoQuad high) noexcept { return { { low.f[0], low.f[1], high.f[0], high.f[1] } }; }
    StereoQuad upperDown() const noexcept { return { { f[2], f[3], f[2], f[3] } }; }
    static StereoQuad highHalves (StereoQuad low, StereoQuad high) noexcept { return { { low.f[2], low.f[3], high.f[2], high.f[3] } }; }
    static StereoQuad interleaveLow (StereoQuad a, StereoQuad b) noexcept { return { { a.f[0], b.f[0], a.f[1], b.f[1] } }; }
    StereoPair lowPair() const noexcept { return StereoPair::of (f[0], f[1]); }
    static StereoQuad of (StereoPair p) noexcept { return { { p.first(), p.second(), 0.0f, 0.0f } }; }

    template <typename Op>
    static StereoQuad map (StereoQuad a, StereoQuad b, Op op) noexcept
    {
        return { { op (a.f[0], b.f[0]), op (a.f[1], b.f[1]), op (a.f[2], b.f[2]), op (a.f[3], b.f[3]) } };
    }

    friend StereoQuad operator+ (StereoQuad a, StereoQuad b) noexcept { return map (a, b, [] (float x, float y) { return x + y; }); }
    friend StereoQuad operator- (StereoQuad a, StereoQuad b) noexcept { return map (a, b, [] (float x, float y) { return x - y; }); }
    friend StereoQuad operator* (StereoQuad a, StereoQuad b) noexcept { return map (a, b, [] (float x, float y) { return x * y; }); }

    StereoQuad clamp (StereoQuad lo, StereoQuad hi) const noexcept
    {
        StereoQuad r;
        for (int i = 0; i < 4; ++i)
            r.f[i] = f[i] > lo.f[i] ? (f[i] < hi.f[i] ? f[i] : hi.f[i]) : lo.f[i];
        return r;
    }

    void truncate (int* whole, StereoQuad& fraction) const noexcept
    {
        for (int i = 0; i < 4; ++i)
        {
            whole[i] = (int) f[i];
            fraction.f[i] = f[i] - (float) whole[i];
        }
    }
#endif
};
