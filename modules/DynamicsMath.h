#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

// SSE2 lanes for the Dynamics module's per-sample maths where the target has them (every
// x86-64); plain floats elsewhere. Defining DYNAMICS_SSE2 as 0 forces the plain version.
#ifndef DYNAMICS_SSE2
 #if defined (__SSE2__) || defined (_M_X64) || (defined (_M_IX86_FP) && _M_IX86_FP >= 2)
  #define DYNAMICS_SSE2 1
 #else
  #define DYNAMICS_SSE2 0
 #endif
#endif

#if DYNAMICS_SSE2
 #include <emmintrin.h>
#endif

/** Natural logarithm and exponential in float for the per-sample detectors: inlined
    polynomial forms with about two units in the last place of error (the accuracy of the
    library functions, at a fraction of the cost of the calls). */
namespace dynamicsMath
{
    /** ln x for a positive, normal x. */
    inline float logPositive (float x) noexcept
    {
        // x = m * 2^e with m in [sqrt 0.5, sqrt 2), found from the bits without a branch.
        constexpr std::int32_t sqrtHalfBits = 0x3f3504f3;
        std::int32_t bits;
        std::memcpy (&bits, &x, sizeof (bits));
        const auto offset = bits - sqrtHalfBits;
        const auto exponent = (float) (offset >> 23);
        const std::int32_t mantissaBits = (offset & 0x007fffff) + sqrtHalfBits;
        float m;
        std::memcpy (&m, &mantissaBits, sizeof (m));
        m -= 1.0f;

        const auto z = m * m;
        auto y = ((((((((7.0376836292e-2f * m - 1.1514610310e-1f) * m + 1.1676998740e-1f) * m
                       - 1.2420140846e-1f) * m + 1.4249322787e-1f) * m - 1.6668057665e-1f) * m
                     + 2.0000714765e-1f) * m - 2.4999993993e-1f) * m + 3.3333331174e-1f) * m * z;
        y += -2.12194440e-4f * exponent;
        y += -0.5f * z;
        return m + y + 0.693359375f * exponent;
    }

    constexpr float expLowest = -87.3f, expHighest = 88.3f;

    /** e^x for x within expLowest..expHighest (the result is then a normal float). */
    inline float expInRange (float x) noexcept
    {
        // n = x / ln 2 rounded to the nearest integer, by the 1.5 x 2^23 trick (no branch).
        constexpr float roundingMagic = 12582912.0f;
        const auto n = (x * 1.44269504088896341f + roundingMagic) - roundingMagic;

        x -= n * 0.693359375f;
        x -= n * -2.12194440e-4f;

        const auto z = x * x;
        const auto y = (((((1.9875691500e-4f * x + 1.3981999507e-3f) * x + 8.3334519073e-3f) * x
                          + 4.1665795894e-2f) * x + 1.6666665459e-1f) * x + 5.0000001201e-1f) * z + x + 1.0f;

        const auto scaleBits = ((std::int32_t) n + 127) << 23;
        float scale;
        std::memcpy (&scale, &scaleBits, sizeof (scale));
        return y * scale;
    }

    /** e^x; arguments are limited to expLowest..expHighest. */
    inline float exp (float x) noexcept
    {
        return expInRange (std::min (std::max (x, expLowest), expHighest));
    }
} // namespace dynamicsMath

#if DYNAMICS_SSE2
/** Four lanes of the same maths: every lane goes through exactly the operations of the
    scalar function, in the same order, so each lane's result is bit for bit the scalar one.
    The comparisons keep the scalar forms' choices for NaN and signed zeros too:
    std::max (a, b) is _mm_max_ps (b, a) and std::min (a, b) is _mm_min_ps (b, a). */
namespace dynamicsLanes
{
    inline __m128 splat (float x) noexcept { return _mm_set1_ps (x); }

    /** std::max (a, b) in each lane. */
    inline __m128 maxOf (__m128 a, __m128 b) noexcept { return _mm_max_ps (b, a); }

    /** std::min (a, b) in each lane. */
    inline __m128 minOf (__m128 a, __m128 b) noexcept { return _mm_min_ps (b, a); }

    /** mask ? a : b in each lane (mask lanes all ones or all zeros). */
    inline __m128 select (__m128 mask, __m128 a, __m128 b) noexcept
    {
        return _mm_or_ps (_mm_and_ps (mask, a), _mm_andnot_ps (mask, b));
    }

    /** dynamicsMath::logPositive in each lane. */
    inline __m128 logPositive (__m128 x) noexcept
    {
        const auto sqrtHalfBits = _mm_set1_epi32 (0x3f3504f3);
        const auto offset = _mm_sub_epi32 (_mm_castps_si128 (x), sqrtHalfBits);
        const auto exponent = _mm_cvtepi32_ps (_mm_srai_epi32 (offset, 23));
        const auto mantissaBits = _mm_add_epi32 (_mm_and_si128 (offset, _mm_set1_epi32 (0x007fffff)), sqrtHalfBits);
        const auto m = _mm_sub_ps (_mm_castsi128_ps (mantissaBits), splat (1.0f));

        const auto z = _mm_mul_ps (m, m);
        auto y = _mm_sub_ps (_mm_mul_ps (splat (7.0376836292e-2f), m), splat (1.1514610310e-1f));
        y = _mm_add_ps (_mm_mul_ps (y, m), splat (1.1676998740e-1f));
        y = _mm_sub_ps (_mm_mul_ps (y, m), splat (1.2420140846e-1f));
        y = _mm_add_ps (_mm_mul_ps (y, m), splat (1.4249322787e-1f));
        y = _mm_sub_ps (_mm_mul_ps (y, m), splat (1.6668057665e-1f));
        y = _mm_add_ps (_mm_mul_ps (y, m), splat (2.0000714765e-1f));
        y = _mm_sub_ps (_mm_mul_ps (y, m), splat (2.4999993993e-1f));
        y = _mm_add_ps (_mm_mul_ps (y, m), splat (3.3333331174e-1f));
        y = _mm_mul_ps (_mm_mul_ps (y, m), z);
        y = _mm_add_ps (y, _mm_mul_ps (splat (-2.12194440e-4f), exponent));
        y = _mm_add_ps (y, _mm_mul_ps (splat (-0.5f), z));
        return _mm_add_ps (_mm_add_ps (m, y), _mm_mul_ps (splat (0.693359375f), exponent));
    }

    /** dynamicsMath::exp in each lane. */
    inline __m128 exp (__m128 x) noexcept
    {
        x = minOf (maxOf (x, splat (dynamicsMath::expLowest)), splat (dynamicsMath::expHighest));

        const auto roundingMagic = splat (12582912.0f);
        const auto n = _mm_sub_ps (_mm_add_ps (_mm_mul_ps (x, splat (1.44269504088896341f)), roundingMagic), roundingMagic);

        x = _mm_sub_ps (x, _mm_mul_ps (n, splat (0.693359375f)));
        x = _mm_sub_ps (x, _mm_mul_ps (n, splat (-2.12194440e-4f)));

        const auto z = _mm_mul_ps (x, x);
        auto y = _mm_add_ps (_mm_mul_ps (splat (1.9875691500e-4f), x), splat (1.3981999507e-3f));
        y = _mm_add_ps (_mm_mul_ps (y, x), splat (8.3334519073e-3f));
        y = _mm_add_ps (_mm_mul_ps (y, x), splat (4.1665795894e-2f));
        y = _mm_add_ps (_mm_mul_ps (y, x), splat (1.6666665459e-1f));
        y = _mm_add_ps (_mm_mul_ps (y, x), splat (5.0000001201e-1f));
        y = _mm_add_ps (_mm_add_ps (_mm_mul_ps (y, z), x), splat (1.0f));

        const auto scaleBits = _mm_slli_epi32 (_mm_add_epi32 (_mm_cvttps_epi32 (n), _mm_set1_epi32 (127)), 23);
        return _mm_mul_ps (y, _mm_castsi128_ps (scaleBits));
    }
} // namespace dynamicsLanes
#endif
