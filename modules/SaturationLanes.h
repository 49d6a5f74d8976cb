#pragma once

#include "modules/DspCore.h"
#include "modules/SaturationCurve.h"

#include <cstdint>
#include <cstring>

/** e^t - 1 for t <= 0 in float, within a few ulps of std::expm1 at a fraction of its cost. */
inline float expm1NonPositive (float t) noexcept
{
    if (t > -0.34657359f) // |t| below ln 2 / 2: the series, which has no cancellation
    {
        auto p = 1.0f / 40320.0f;
        p = p * t + 1.0f / 5040.0f;
        p = p * t + 1.0f / 720.0f;
        p = p * t + 1.0f / 120.0f;
        p = p * t + 1.0f / 24.0f;
        p = p * t + 1.0f / 6.0f;
        p = p * t + 0.5f;
        return t + t * t * p;
    }

    if (t < -87.0f) // e^t is below the float epsilon's square: -1 exactly
        return -1.0f;

    // e^t = 2^n e^r with |r| <= ln 2 / 2; here the result is at most -0.29, so the final
    // subtraction loses no more than a couple of bits.
    const auto n = (int) (t * 1.44269504f - 0.5f); // rounds to nearest: the product is negative
    const auto r = (t - (float) n * 0.693145751953125f) - (float) n * 1.42860677e-06f;
    auto q = 1.0f / 5040.0f;
    q = q * r + 1.0f / 720.0f;
    q = q * r + 1.0f / 120.0f;
    q = q * r + 1.0f / 24.0f;
    q = q * r + 1.0f / 6.0f;
    q = q * r + 0.5f;
    q = q * r + 1.0f;
    q = q * r + 1.0f;

    // 2^n built from its exponent bits: n is -126..-1, a normal float.
    const auto bits = (std::uint32_t) (n + 127) << 23;
    float scale;
    std::memcpy (&scale, &bits, sizeof (scale));
    return q * scale - 1.0f;
}

/** saturationShape with its library tanh and expm1 replaced by fastTanh and
    expm1NonPositive: within a few float ulps of it, at a fraction of the cost. The module runs
    its two-lane twin (saturationLanes::shape, bit-identical to it); the panel draws with
    saturationShape itself. */
inline float saturationShapeFast (int voice, float x, const SaturationCurve& curve) noexcept
{
    switch (saturationDetail::voiceOf (voice))
    {
        case SaturationVoice::tube:
        case SaturationVoice::air:
            return (fastTanh ((x + curve.bias) * curve.k) - curve.shapeAtBias) * curve.gain;

        case SaturationVoice::tape:
        case SaturationVoice::xfmr:
            return fastTanh (curve.k * x) * curve.gain;

        case SaturationVoice::fuzz:
        {
            const auto y = x + curve.bias;
            return (saturationDetail::signOf (y) * -expm1NonPositive (-curve.k * std::abs (y)) - curve.shapeAtBias) * curve.gain;
        }

        case SaturationVoice::drive:
        case SaturationVoice::console:
        case SaturationVoice::soft:
        case SaturationVoice::hard:
        default:
            return saturationShape (voice, x, curve);
    }
}

//==============================================================================
// Two-lane (left, right) arithmetic for the module's per-sample loop. Each lane does
// exactly what the scalar code would do with the same operations in the same order, so the
// filters give bit-identical results in lanes; only the throughput changes. SSE2 is part
// of every x86-64 CPU; elsewhere the lanes are two plain scalars. Everything is forced
// inline: a call in the per-sample loop would spill every lane state held in registers.

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
 #define VELMORA_SATURATION_SSE2 1
 #include <emmintrin.h>
#else
 #define VELMORA_SATURATION_SSE2 0
#endif

namespace saturationLanes
{
#if VELMORA_SATURATION_SSE2
/** Two floats (only the low two of the four SSE lanes carry data; the others hold zeros
    or values derived from them, never anything that traps or slows). */
struct Floats
{
    __m128 v;
    Floats() noexcept : v (_mm_setzero_ps()) {}
    explicit Floats (__m128 x) noexcept : v (x) {}
    Floats (float x) noexcept : v (_mm_set1_ps (x)) {}
    static forcedinline Floats pair (float left, float right) noexcept { return Floats (_mm_setr_ps (left, right, 0.0f, 0.0f)); }
    float left() const noexcept { return _mm_cvtss_f32 (v); }
    float right() const noexcept { return _mm_cvtss_f32 (_mm_shuffle_ps (v, v, _MM_SHUFFLE (1, 1, 1, 1))); }
};

struct FloatMask { __m128 v; };

forcedinline Floats operator+ (Floats a, Floats b) noexcept { return Floats (_mm_add_ps (a.v, b.v)); }
forcedinline Floats operator- (Floats a, Floats b) noexcept { return Floats (_mm_sub_ps (a.v, b.v)); }
forcedinline Floats operator* (Floats a, Floats b) noexcept { return Floats (_mm_mul_ps (a.v, b.v)); }
forcedinline Floats operator/ (Floats a, Floats b) noexcept { return Floats (_mm_div_ps (a.v, b.v)); }
forcedinline Floats operator- (Floats a) noexcept { return Floats (_mm_xor_ps (a.v, _mm_set1_ps (-0.0f))); }
forcedinline FloatMask operator< (Floats a, Floats b) noexcept { return { _mm_cmplt_ps (a.v, b.v) }; }
forcedinline FloatMask operator> (Floats a, Floats b) noexcept { return { _mm_cmpgt_ps (a.v, b.v) }; }
forcedinline Floats abs (Floats a) noexcept { return Floats (_mm_andnot_ps (_mm_set1_ps (-0.0f), a.v)); }
/** mask ? a : b, per lane. */
forcedinline Floats select (FloatMask m, Floats a, Floats b) noexcept { return Floats (_mm_or_ps (_mm_and_ps (m.v, a.v), _mm_andnot_ps (m.v, b.v))); }
forcedinline bool anyLane (FloatMask m) noexcept { return (_mm_movemask_ps (m.v) & 3) != 0; }
forcedinline bool bothLanes (FloatMask m) noexcept { return (_mm_movemask_ps (m.v) & 3) == 3; }

struct Doubles
{
    __m128d v;
    Doubles() noexcept : v (_mm_setzero_pd()) {}
    explicit Doubles (__m128d x) noexcept : v (x) {}
    Doubles (double x) noexcept : v (_mm_set1_pd (x)) {}
    static forcedinline Doubles pair (double left, double right) noexcept { return Doubles (_mm_setr_pd (left, right)); }
    double left() const noexcept { return _mm_cvtsd_f64 (v); }
    double right() const noexcept { return _mm_cvtsd_f64 (_mm_unpackhi_pd (v, v)); }
};

struct DoubleMask { __m128d v; };

forcedinline Doubles operator+ (Doubles a, Doubles b) noexcept { return Doubles (_mm_add_pd (a.v, b.v)); }
forcedinline Doubles operator- (Doubles a, Doubles b) noexcept { return Doubles (_mm_sub_pd (a.v, b.v)); }
forcedinline Doubles operator* (Doubles a, Doubles b) noexcept { return Doubles (_mm_mul_pd (a.v, b.v)); }
forcedinline Doubles operator/ (Doubles a, Doubles b) noexcept { return Doubles (_mm_div_pd (a.v, b.v)); }
forcedinline DoubleMask operator< (Doubles a, Doubles b) noexcept { return { _mm_cmplt_pd (a.v, b.v) }; }
forcedinline DoubleMask operator> (Doubles a, Doubles b) noexcept { return { _mm_cmpgt_pd (a.v, b.v) }; }
forcedinline Doubles abs (Doubles a) noexcept { return Doubles (_mm_andnot_pd (_mm_set1_pd (-0.0), a.v)); }
/** The larger of a and the floor; a NaN in a stays NaN. */
forcedinline Doubles atLeast (Doubles a, double floor) noexcept { return Doubles (_mm_max_pd (_mm_set1_pd (floor), a.v)); }
forcedinline Doubles select (DoubleMask m, Doubles a, Doubles b) noexcept { return Doubles (_mm_or_pd (_mm_and_pd (m.v, a.v), _mm_andnot_pd (m.v, b.v))); }
forcedinline bool allLanesZero (Doubles a) noexcept { return _mm_movemask_pd (_mm_cmpneq_pd (a.v, _mm_setzero_pd())) == 0; }

forcedinline Doubles toDoubles (Floats a) noexcept { return Doubles (_mm_cvtps_pd (a.v)); }
forcedinline Floats toFloats (Doubles a) noexcept { return Floats (_mm_cvtpd_ps (a.v)); }

/** 2^n from (n + roundingShift) as a double, n an integer in -1022..1023. */
forcedinline Doubles powerOfTwoFromShifted (Doubles shifted) noexcept
{
    const auto bits = _mm_add_epi64 (_mm_castpd_si128 (shifted.v), _mm_set1_epi64x (1023));
    return Doubles (_mm_castsi128_pd (_mm_slli_epi64 (bits, 52)));
}

/** n = (int) x (toward zero) per lane, returned as a float, and 2^n; n in -126..127. */
forcedinline void truncateWithPowerOfTwo (Floats x, Floats& truncated, Floats& powerOfTwo) noexcept
{
    const auto n = _mm_cvttps_epi32 (x.v);
    truncated = Floats (_mm_cvtepi32_ps (n));
    powerOfTwo = Floats (_mm_castsi128_ps (_mm_slli_epi32 (_mm_add_epi32 (n, _mm_set1_epi32 (127)), 23)));
}
#else
struct LaneMask { bool v[2]; };

/** The portable form: two plain values per type, each operation done lane by lane. */
template <typename T>
struct ScalarLanes
{
    T v[2];
    ScalarLanes() noexcept : v { T(), T() } {}
    ScalarLanes (T x) noexcept : v { x, x } {}
    static forcedinline ScalarLanes pair (T left, T right) noexcept { ScalarLanes s; s.v[0] = left; s.v[1] = right; return s; }
    T left() const noexcept { return v[0]; }
    T right() const noexcept { return v[1]; }

    friend ScalarLanes operator+ (ScalarLanes a, ScalarLanes b) noexcept { return pair (a.v[0] + b.v[0], a.v[1] + b.v[1]); }
    friend ScalarLanes operator- (ScalarLanes a, ScalarLanes b) noexcept { return pair (a.v[0] - b.v[0], a.v[1] - b.v[1]); }
    friend ScalarLanes operator* (ScalarLanes a, ScalarLanes b) noexcept { return pair (a.v[0] * b.v[0], a.v[1] * b.v[1]); }
    friend ScalarLanes operator/ (ScalarLanes a, ScalarLanes b) noexcept { return pair (a.v[0] / b.v[0], a.v[1] / b.v[1]); }
    friend ScalarLanes operator- (ScalarLanes a) noexcept { return pair (-a.v[0], -a.v[1]); }
    friend LaneMask operator< (ScalarLanes a, ScalarLanes b) noexcept { return { { a.v[0] < b.v[0], a.v[1] < b.v[1] } }; }
    friend LaneMask operator> (ScalarLanes a, ScalarLanes b) noexcept { return { { a.v[0] > b.v[0], a.v[1] > b.v[1] } }; }
    friend ScalarLanes abs (ScalarLanes a) noexcept { return pair (std::abs (a.v[0]), std::abs (a.v[1])); }
    /** mask ? a : b, per lane. */
    friend ScalarLanes select (LaneMask m, ScalarLanes a, ScalarLanes b) noexcept { return pair (m.v[0] ? a.v[0] : b.v[0], m.v[1] ? a.v[1] : b.v[1]); }
};

using Floats = ScalarLanes<float>;
using Doubles = ScalarLanes<double>;
using FloatMask = LaneMask;
using DoubleMask = LaneMask;

forcedinline bool anyLane (LaneMask m) noexcept { return m.v[0] || m.v[1]; }
forcedinline bool bothLanes (LaneMask m) noexcept { return m.v[0] && m.v[1]; }
forcedinline Doubles atLeast (Doubles a, double floor) noexcept { return Doubles::pair (floor > a.v[0] ? floor : a.v[0], floor > a.v[1] ? floor : a.v[1]); }
forcedinline bool allLanesZero (Doubles a) noexcept { return a.v[0] == 0.0 && a.v[1] == 0.0; }

forcedinline Doubles toDoubles (Floats a) noexcept { return Doubles::pair ((double) a.v[0], (double) a.v[1]); }
forcedinline Floats toFloats (Doubles a) noexcept { return Floats::pair ((float) a.v[0], (float) a.v[1]); }

forcedinline Doubles powerOfTwoFromShifted (Doubles shifted) noexcept
{
    Doubles result;
    for (int lane = 0; lane < 2; ++lane)
    {
        std::uint64_t bits;
        std::memcpy (&bits, &shifted.v[lane], sizeof (bits));
        bits = (bits + 1023u) << 52;
        std::memcpy (&result.v[lane], &bits, sizeof (bits));
    }
    return result;
}

forcedinline void truncateWithPowerOfTwo (Floats x, Floats& truncated, Floats& powerOfTwo) noexcept
{
    for (int lane = 0; lane < 2; ++lane)
    {
        const auto n = (int) x.v[lane];
        truncated.v[lane] = (float) n;
        const auto bits = (std::uint32_t) (n + 127) << 23;
        std::memcpy (&powerOfTwo.v[lane], &bits, sizeof (float));
    }
}
#endif

forcedinline Floats signOf (Floats y) noexcept { return select (y < Floats (0.0f), Floats (-1.0f), Floats (1.0f)); }

/** std::clamp (x, low, high) per lane (a NaN stays NaN). */
forcedinline Floats clamp (Floats x, float low, float high) noexcept
{
    return select (x < Floats (low), Floats (low), select (Floats (high) < x, Floats (high), x));
}

//==============================================================================
// Float shapes, lane for lane the same operations as their scalar counterparts
// (fastTanh, expm1NonPositive and the curves of saturationShape).

forcedinline Floats fastTanh (Floats x) noexcept
{
    const auto c = clamp (x, -tanhApprox::tanhLimit, tanhApprox::tanhLimit);
    return select (abs (c) < Floats (tanhApprox::tanhTinyInput), c,
                   tanhApprox::horner (c, [] (float k) { return Floats (k); }));
}

forcedinline Floats expm1NonPositive (Floats t) noexcept
{
    auto p = Floats (1.0f / 40320.0f);
    p = p * t + Floats (1.0f / 5040.0f);
    p = p * t + Floats (1.0f / 720.0f);
    p = p * t + Floats (1.0f / 120.0f);
    p = p * t + Floats (1.0f / 24.0f);
    p = p * t + Floats (1.0f / 6.0f);
    p = p * t + Floats (0.5f);
    const auto series = t + t * t * p;

    // Below -87 the result is -1; the clamp only keeps the exponent bits in range there.
    const auto tr = select (t < Floats (-87.0f), Floats (-87.0f), t);
    Floats n, scale;
    truncateWithPowerOfTwo (tr * Floats (1.44269504f) - Floats (0.5f), n, scale);
    const auto r = (tr - n * Floats (0.693145751953125f)) - n * Floats (1.42860677e-06f);
    auto q = Floats (1.0f / 5040.0f);
    q = q * r + Floats (1.0f / 720.0f);
    q = q * r + Floats (1.0f / 120.0f);
    q = q * r + Floats (1.0f / 24.0f);
    q = q * r + Floats (1.0f / 6.0f);
    q = q * r + Floats (0.5f);
    q = q * r + Floats (1.0f);
    q = q * r + Floats (1.0f);
    const auto reduced = select (t < Floats (-87.0f), Floats (-1.0f), q * scale - Floats (1.0f));

    return select (t > Floats (-0.34657359f), series, reduced);
}

//==============================================================================
// Double kernels for the antiderivatives. Their rounding noise is about an ulp of the
// result, like the library's: what matters is that F(x) - F(xPrevious), divided by a step
// as small as 1e-5, stays clean, so every approximation error here is far below 1e-15
// relative and the pieces join without a visible step where a branch switches.

namespace detail
{
constexpr double ln2 = 0.69314718055994531;
constexpr double ln2High = 0.6931471803691238;      // 32 significant bits: n * ln2High is exact
constexpr double ln2Low = 1.9082149292705877e-10;   // ln2 - ln2High
constexpr double log2e = 1.4426950408889634;
constexpr double roundingShift = 6755399441055744.0; // 1.5 x 2^52: adding it rounds to an integer
constexpr double sqrt2MinusOne = 0.41421356237309503;

/** e^t = scale x (1 + fraction) with scale = 2^n, for t <= 0. Below -700 (e^t < 1e-304)
    t is taken as -700, which keeps scale a normal number. */
struct ExpParts
{
    Doubles scale, fraction;
};

forcedinline ExpParts expParts (Doubles t) noexcept
{
    const auto tc = atLeast (t, -700.0);
    const auto shifted = tc * Doubles (log2e) + Doubles (roundingShift);
    const auto n = shifted - Doubles (roundingShift);
    const auto r = (tc - n * Doubles (ln2High)) - n * Doubles (ln2Low); // |r| <= ln2 / 2

    // e^r - 1 = r + r^2 P(r), with P the Taylor series to r^13 (the remainder is below 1e-17
    // relative), evaluated in Estrin's scheme: its terms in parallel instead of one long
    // chain of dependent multiply-adds.
    const auto r2 = r * r;
    const auto r4 = r2 * r2;
    const auto r8 = r4 * r4;
    const auto p01 = Doubles (1.0 / 2.0) + Doubles (1.0 / 6.0) * r;
    const auto p23 = Doubles (1.0 / 24.0) + Doubles (1.0 / 120.0) * r;
    const auto p45 = Doubles (1.0 / 720.0) + Doubles (1.0 / 5040.0) * r;
    const auto p67 = Doubles (1.0 / 40320.0) + Doubles (1.0 / 362880.0) * r;
    const auto p89 = Doubles (1.0 / 3628800.0) + Doubles (1.0 / 39916800.0) * r;
    const auto p1011 = Doubles (1.0 / 479001600.0) + Doubles (1.0 / 6227020800.0) * r;
    const auto p03 = p01 + p23 * r2;
    const auto p47 = p45 + p67 * r2;
    const auto p811 = p89 + p1011 * r2;
    const auto p = (p03 + p47 * r4) + p811 * r8;

    return { powerOfTwoFromShifted (shifted), r + r2 * p };
}

/** 2 atanh (s) - 2 s for |s| <= 3 - 2 sqrt 2 (0.1716), as s^3 times a series in s^2
    (in Estrin's scheme, as above). */
forcedinline Doubles atanhTail (Doubles s) noexcept
{
    const auto s2 = s * s; // <= 0.0295: the series to s^19 leaves below 1e-18 relative
    const auto s4 = s2 * s2;
    const auto s8 = s4 * s4;
    const auto q01 = Doubles (2.0 / 3.0) + Doubles (2.0 / 5.0) * s2;
    const auto q23 = Doubles (2.0 / 7.0) + Doubles (2.0 / 9.0) * s2;
    const auto q45 = Doubles (2.0 / 11.0) + Doubles (2.0 / 13.0) * s2;
    const auto q67 = Doubles (2.0 / 15.0) + Doubles (2.0 / 17.0) * s2;
    const auto q = (q01 + q23 * s4) + ((q45 + q67 * s4) + Doubles (2.0 / 19.0) * s8) * s8;
    return s * s2 * q;
}
} // namespace detail

/** e^t - 1 for t <= 0, within a couple of ulps of std::expm1 (t below -700 gives -1). */
forcedinline Doubles fastExpm1 (Doubles t) noexcept
{
    const auto e = detail::expParts (t);
    return e.scale * e.fraction + (e.scale - Doubles (1.0));
}

/** log (1 + e) for e in [0, 1], within a couple of ulps of std::log1p. */
forcedinline Doubles fastLog1pUnit (Doubles e) noexcept
{
    using namespace detail;
    // log (1 + e) = 2 atanh (e / (2 + e)); above sqrt 2 - 1 it is taken as
    // ln 2 + log ((1 + e) / 2) = ln 2 + 2 atanh ((e - 1) / (e + 3)), so |s| <= 0.1716.
    const auto upper = e > Doubles (sqrt2MinusOne);
    const auto s = (e - select (upper, Doubles (1.0), Doubles (0.0))) / (e + select (upper, Doubles (3.0), Doubles (2.0)));
    return (s + s + atanhTail (s)) + select (upper, Doubles (ln2), Doubles (0.0));
}

/** log (cosh u) for u >= 0 (any size): u - ln 2 + log (1 + e^-2u). Within a few ulps of
    max (log cosh u, u) of the exact value; near 0 that is far closer than the same formula
    with the library's exp and log1p, whose error there is an ulp of ln 2. */
forcedinline Doubles fastLogCosh (Doubles u) noexcept
{
    using namespace detail;
    const auto parts = expParts (Doubles (-2.0) * u);
    const auto e = parts.scale + parts.scale * parts.fraction;
    const auto expm1 = parts.scale * parts.fraction + (parts.scale - Doubles (1.0));

    // For e above sqrt 2 - 1 (u below 0.44): u + log ((1 + e) / 2) = u + 2 atanh (expm1 / (e + 3)),
    // where expm1 = e - 1 comes without cancellation; else u - ln 2 + 2 atanh (e / (e + 2)).
    const auto upper = e > Doubles (sqrt2MinusOne);
    const auto s = select (upper, expm1, e) / (e + select (upper, Doubles (3.0), Doubles (2.0)));
    return (u + select (upper, Doubles (0.0), Doubles (-ln2))) + (s + s + atanhTail (s));
}

/** 1 - cos u for 0 <= u <= pi/2, by its Taylor series (to u^22; the remainder is below
    1e-19), so it keeps full relative precision near 0. */
forcedinline Doubles fastOneMinusCos (Doubles u) noexcept
{
    // In Estrin's scheme, as expParts.
    const auto u2 = u * u;
    const auto u4 = u2 * u2;
    const auto u8 = u4 * u4;
    const auto p01 = Doubles (0.5) + Doubles (-1.0 / 24.0) * u2;
    const auto p23 = Doubles (1.0 / 720.0) + Doubles (-1.0 / 40320.0) * u2;
    const auto p45 = Doubles (1.0 / 3628800.0) + Doubles (-1.0 / 479001600.0) * u2;
    const auto p67 = Doubles (1.0 / 87178291200.0) + Doubles (-1.0 / 20922789888000.0) * u2;
    const auto p89 = Doubles (1.0 / 6402373705728000.0) + Doubles (-1.0 / 2432902008176640000.0) * u2;
    const auto p10 = Doubles (1.0 / 1124000727777607680000.0); // 1 / 22!
    const auto p = (p01 + p23 * u4) + ((p45 + p67 * u4) + (p89 + p10 * u4) * u8) * u8;
    return u2 * p;
}

//==============================================================================
/** A SaturationCurve with the constants its lane functions need, worked out once per
    curve instead of per sample. */
struct LaneCurve
{
    SaturationCurve curve;
    double k = 1.0e-7;           // max (k, 1e-7), as the antiderivative takes it
    double bias = 0.0;
    double gain = 1.0;
    double inverseK = 1.0e7;
    double gainOverK = 1.0e7;
    double shapeAtBiasGain = 0.0; // shapeAtBias x gain
};

forcedinline LaneCurve makeLaneCurve (const SaturationCurve& curve) noexcept
{
    LaneCurve c;
    c.curve = curve;
    c.k = std::max ((double) curve.k, 1.0e-7);
    c.bias = (double) curve.bias;
    c.gain = (double) curve.gain;
    c.inverseK = 1.0 / c.k;
    c.gainOverK = c.gain / c.k;
    c.shapeAtBiasGain = (double) curve.shapeAtBias * c.gain;
    return c;
}

/** saturationShapeFast for two lanes: bit-identical to it lane by lane. */
template <int voice>
forcedinline Floats shape (Floats x, const LaneCurve& lc) noexcept
{
    const auto& c = lc.curve;

    switch (saturationDetail::voiceOf (voice))
    {
        case SaturationVoice::tube:
        case SaturationVoice::air:
            return (fastTanh ((x + Floats (c.bias)) * Floats (c.k)) - Floats (c.shapeAtBias)) * Floats (c.gain);

        case SaturationVoice::fuzz:
        {
            const auto y = x + Floats (c.bias);
            return (signOf (y) * -expm1NonPositive (Floats (-c.k) * abs (y)) - Floats (c.shapeAtBias)) * Floats (c.gain);
        }

        case SaturationVoice::drive:
        {
            const auto y = Floats (c.k) * x;
            const auto a = abs (y);
            const auto t = Floats (2.0f) - Floats (3.0f) * a;
            const auto knee = signOf (y) * (Floats (3.0f) - t * t) / Floats (3.0f);
            const auto clipped = select (a < Floats (2.0f / 3.0f), knee, signOf (y));
            return select (a < Floats (1.0f / 3.0f), Floats (2.0f) * y, clipped) * Floats (c.gain);
        }

        case SaturationVoice::console:
        {
            // The library sine, lane by lane: the curve's own, so the module matches the panel.
            const auto y = Floats (c.k) * x;
            const auto sine = Floats::pair (std::sin (y.left()), std::sin (y.right()));
            return select (abs (y) < Floats (saturationDetail::halfPi), sine, signOf (y)) * Floats (c.gain);
        }

        case SaturationVoice::soft:
        {
            const auto y = Floats (c.k) * x;
            const auto inside = y - y * y * y / Floats (3.0f);
            return select (abs (y) < Floats (1.0f), inside, signOf (y) * Floats (2.0f / 3.0f)) * Floats (c.gain);
        }

        case SaturationVoice::hard:
            return clamp (Floats (c.k) * x, -1.0f, 1.0f) * Floats (c.gain);

        case SaturationVoice::tape:
        case SaturationVoice::xfmr:
        default:
            return fastTanh (Floats (c.k) * x) * Floats (c.gain);
    }
}

/** saturationShapeIntegralPrecise for two lanes, with fast kernels in place of the library's
    exp, log, expm1 and cos: within about 1e-15 of it relative to the antiderivative's scale. */
template <int voice>
forcedinline Doubles integral (Doubles x, const LaneCurve& c) noexcept
{
    const auto u = abs (Doubles (c.k) * x);

    switch (saturationDetail::voiceOf (voice))
    {
        case SaturationVoice::tube:
        case SaturationVoice::air:
            return fastLogCosh (abs ((x + Doubles (c.bias)) * Doubles (c.k))) * Doubles (c.gainOverK) - x * Doubles (c.shapeAtBiasGain);

        case SaturationVoice::drive:
        {
            const auto v = Doubles (2.0) - Doubles (3.0) * u;
            const auto knee = v * v * v * Doubles (1.0 / 27.0) - v * Doubles (1.0 / 3.0) + Doubles (11.0 / 27.0);
            const auto outer = select (u < Doubles (2.0 / 3.0), knee, u - Doubles (7.0 / 27.0));
            return select (u < Doubles (1.0 / 3.0), u * u, outer) * Doubles (c.gainOverK);
        }

        case SaturationVoice::fuzz:
        {
            const auto w = abs (x + Doubles (c.bias));
            return (fastExpm1 (Doubles (-c.k) * w) * Doubles (c.inverseK) + w - x * Doubles ((double) c.curve.shapeAtBias)) * Doubles (c.gain);
        }

        case SaturationVoice::console:
        {
            constexpr auto halfPi = saturationDetail::halfPiDouble;
            const auto inside = u < Doubles (halfPi);
            const auto wave = fastOneMinusCos (select (inside, u, Doubles (halfPi)));
            return select (inside, wave, u - Doubles (halfPi) + Doubles (1.0)) * Doubles (c.gainOverK);
        }

        case SaturationVoice::soft:
        {
            const auto u2 = u * u;
            const auto inside = u2 * Doubles (0.5) - u2 * u2 * Doubles (1.0 / 12.0);
            return select (u < Doubles (1.0), inside, u * Doubles (2.0 / 3.0) - Doubles (0.25)) * Doubles (c.gainOverK);
        }

        case SaturationVoice::hard:
            return select (u < Doubles (1.0), u * u * Doubles (0.5), u - Doubles (0.5)) * Doubles (c.gainOverK);

        case SaturationVoice::tape:
        case SaturationVoice::xfmr:
        default:
            return fastLogCosh (u) * Doubles (c.gainOverK);
    }
}

/** shape<voice> of two inputs at once. With SSE the four lanes of one register hold both
    (the lane functions work on all four), except for CONSOLE, whose sine is the library's,
    lane by lane; the results are bit for bit those of two calls. */
template <int voice>
forcedinline void shapeTwo (Floats first, Floats second, const LaneCurve& c, Floats& firstOut, Floats& secondOut) noexcept
{
#if VELMORA_SATURATION_SSE2
    if (saturationDetail::voiceOf (voice) != SaturationVoice::console)
    {
        const auto both = shape<voice> (Floats (_mm_movelh_ps (first.v, second.v)), c);
        firstOut = Floats (_mm_movelh_ps (both.v, both.v));
        secondOut = Floats (_mm_movehl_ps (both.v, both.v));
        return;
    }
#endif
    firstOut = shape<voice> (first, c);
    secondOut = shape<voice> (second, c);
}

/** antialiasedFrom with the shape at x already known (y = shape<voice> (x, c)). */
template <int voice>
forcedinline Floats antialiasedFromShape (Floats y, Floats x, Floats xPrevious, Doubles integralX, Doubles integralPrevious,
                                          const LaneCurve& c, float amount) noexcept
{
    const auto apart = abs (x - xPrevious) > Floats (saturationDetail::minimumStep);
    auto mean = toFloats ((integralX - integralPrevious) / (toDoubles (x) - toDoubles (xPrevious)));

    // Inputs closer than the minimum step use the curve at their midpoint (never 0/0).
    if (! bothLanes (apart))
        mean = select (apart, mean, shape<voice> (Floats (0.5f) * (x + xPrevious), c));

    return y + (mean - y) * Floats (amount);
}

/** The anti-aliased shaper for two lanes, from the antiderivatives at x and xPrevious
    (integral<voice> with the same curve): saturationShapeAntialiasedFrom with the fast
    shape, lane by lane. */
template <int voice>
forcedinline Floats antialiasedFrom (Floats x, Floats xPrevious, Doubles integralX, Doubles integralPrevious,
                                     const LaneCurve& c, float amount) noexcept
{
    return antialiasedFromShape<voice> (shape<voice> (x, c), x, xPrevious, integralX, integralPrevious, c, amount);
}

/** Runtime-voice forms of shape, integral and the anti-aliased shaper (the antiderivatives
    evaluated at both inputs), for checks outside the module's loop. */
Floats shapeForVoice (int voice, Floats x, const LaneCurve& c) noexcept;
Doubles integralForVoice (int voice, Doubles x, const LaneCurve& c) noexcept;
Floats antialiasedForVoice (int voice, Floats x, Floats xPrevious, const LaneCurve& c, float amount) noexcept;
} // namespace saturationLanes
