#pragma once

#include "modules/DspCore.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

// SSE2 lanes for the stereo filter loops where the target has them (every x86-64); plain
// floats elsewhere. Defining FILTER_PAIR_SSE2 as 0 forces the plain version.
#ifndef FILTER_PAIR_SSE2
 #if defined (__SSE2__) || defined (_M_X64) || (defined (_M_IX86_FP) && _M_IX86_FP >= 2)
  #define FILTER_PAIR_SSE2 1
 #else
  #define FILTER_PAIR_SSE2 0
 #endif
#endif

#if FILTER_PAIR_SSE2
 #include <emmintrin.h>
#endif

/** tan (x) for 0 <= x < pi/2, in double, within a few double ulps of std::tan: rounded to
    float it gives the same value as std::tan rounded to float (unless the exact tangent lies
    within about 1e-15 of a float rounding boundary). The filters prewarp every cutoff with it
    per sample while a sweep moves, where the library call costs several times as much.

    A rational approximation on [0, pi/4] (the classic Cephes one); above pi/4 the tangent is
    the reciprocal of the tangent of pi/2 - x, whose subtraction is exact there and is
    completed with the low part of pi/2. */
inline double prewarpTan (double x) noexcept
{
    constexpr double quarterPi = 0.78539816339744830962;
    constexpr double halfPiHigh = 1.5707963267948966192;   // pi/2 rounded to double
    constexpr double halfPiLow = 6.123233995736766036e-17; // pi/2 - halfPiHigh

    const bool reflected = x > quarterPi;
    const auto z = reflected ? (halfPiHigh - x) + halfPiLow : x;
    const auto zz = z * z;

    // tan (z) = z + z zz P (zz) / Q (zz) = z (Q + zz P) / Q
    const auto p = ((-1.30936939181383777646e4 * zz + 1.15351664838587416140e6) * zz - 1.79565251976484877988e7) * zz;
    const auto q = (((zz + 1.36812963470692954678e4) * zz - 1.32089234440210967447e6) * zz + 2.50083801823357915839e7) * zz
                   - 5.38695755929454629881e7;
    const auto num = z * (q + p);

    // One division either way (and a select the compiler can vectorise).
    const auto top = reflected ? q : num;
    const auto bottom = reflected ? num : q;
    return top / bottom;
}

/** prewarpTan of n arguments, rounded to float: tangents[i] = (float) prewarpTan (arguments[i]).
    Two at a time in SSE2 lanes where available (the same operations, so the same values). */
template <typename ArgumentOf>
inline void prewarpTangents (int n, float* tangents, ArgumentOf argumentOf) noexcept
{
    int i = 0;

#if FILTER_PAIR_SSE2
    const auto quarterPi = _mm_set1_pd (0.78539816339744830962);
    const auto halfPiHigh = _mm_set1_pd (1.5707963267948966192);
    const auto halfPiLow = _mm_set1_pd (6.123233995736766036e-17);

    for (; i + 1 < n; i += 2)
    {
        const auto x = _mm_setr_pd (argumentOf (i), argumentOf (i + 1));
        const auto reflected = _mm_cmpgt_pd (x, quarterPi);
        const auto select = [reflected] (__m128d ifReflected, __m128d otherwise)
        {
            return _mm_or_pd (_mm_and_pd (reflected, ifReflected), _mm_andnot_pd (reflected, otherwise));
        };

        const auto z = select (_mm_add_pd (_mm_sub_pd (halfPiHigh, x), halfPiLow), x);
        const auto zz = _mm_mul_pd (z, z);
        const auto c = [] (double value) { return _mm_set1_pd (value); };

        auto p = _mm_add_pd (_mm_mul_pd (c (-1.30936939181383777646e4), zz), c (1.15351664838587416140e6));
        p = _mm_mul_pd (_mm_sub_pd (_mm_mul_pd (p, zz), c (1.79565251976484877988e7)), zz);
        auto q = _mm_add_pd (zz, c (1.36812963470692954678e4));
        q = _mm_sub_pd (_mm_mul_pd (q, zz), c (1.32089234440210967447e6));
        q = _mm_add_pd (_mm_mul_pd (q, zz), c (2.50083801823357915839e7));
        q = _mm_sub_pd (_mm_mul_pd (q, zz), c (5.38695755929454629881e7));
        const auto num = _mm_mul_pd (z, _mm_add_pd (q, p));

        const auto t = _mm_cvtpd_ps (_mm_div_pd (select (q, num), select (num, q)));
        tangents[i] = _mm_cvtss_f32 (t);
        tangents[i + 1] = _mm_cvtss_f32 (_mm_shuffle_ps (t, t, 1));
    }
#endif

    for (; i < n; ++i)
        tangents[i] = (float) prewarpTan (argumentOf (i));
}

/** Coefficients of a topology-preserving-transform state-variable filter, split so that
    sections sharing a cutoff share its tangent and sections sharing a Q share the rest.

    The arithmetic repeats juce::dsp::StateVariableTPTFilter<float> step for step (the
    tangent in double, the reciprocals in double, rounded to float where JUCE rounds), so a
    TptFilter fed the same cutoffs and resonances gives the same samples. */
struct TptCoefficients
{
    float g = 0.0f;  // tan (pi fc / fs)
    float r2 = 1.0f; // 1 / Q
    float h = 1.0f;  // 1 / (1 + r2 g + g^2)

    /** The tangent for a cutoff in Hz (below half the rate). */
    static float tangent (float cutoffHz, double sampleRate) noexcept
    {
        return static_cast<float> (prewarpTan (juce::MathConstants<double>::pi * cutoffHz / sampleRate));
    }

    /** Sets every coefficient from a tangent (see tangent()) and a Q above 0. */
    void set (float tangentValue, float q) noexcept
    {
        r2 = static_cast<float> (1.0 / q);
        setTangent (tangentValue);
    }

    /** Moves only the cutoff: the same as set() with the Q the current r2 came from. */
    void setTangent (float tangentValue) noexcept
    {
        g = tangentValue;
        h = static_cast<float> (1.0 / (1.0 + r2 * g + g * g));
    }
};

/** Low-, band- or high-pass state-variable filter, run from coefficients the caller owns
    (see TptCoefficients). prepare() allocates; the rest runs on the audio thread. */
class TptFilter
{
public:
    enum class Output
    {
        lowPass,
        bandPass,
        highPass
    };

    /** One channel's two integrator states, for loops that keep them in registers. */
    struct State
    {
        float s1 = 0.0f, s2 = 0.0f;
    };

    struct Outputs
    {
        float lowPass, bandPass, highPass;
    };

    explicit TptFilter (Output o = Output::lowPass) noexcept : output (o) {}

    void setOutput (Output o) noexcept { output = o; }

    /** Sizes the state for a channel count and clears it. Not real-time safe. */
    void prepare (int numChannels)
    {
        s1.assign ((size_t) juce::jmax (numChannels, 1), 0.0f);
        s2.assign (s1.size(), 0.0f);
    }

    void reset() noexcept
    {
        std::fill (s1.begin(), s1.end(), 0.0f);
        std::fill (s2.begin(), s2.end(), 0.0f);
    }

    /** True when no channel's state is above `threshold` in magnitude. */
    bool isQuiet (float threshold) const noexcept
    {
        for (size_t i = 0; i < s1.size(); ++i)
            if (! (std::abs (s1[i]) <= threshold && std::abs (s2[i]) <= threshold))
                return false;

        return true;
    }

    /** The state of a channel below the prepared count. */
    State getState (int channel) const noexcept { return { s1[(size_t) channel], s2[(size_t) channel] }; }

    void setState (int channel, State s) noexcept
    {
        s1[(size_t) channel] = s.s1;
        s2[(size_t) channel] = s.s2;
    }

    /** One sample through a channel's state; every output of the section. */
    static Outputs step (float x, const TptCoefficients& c, State& s) noexcept
    {
        const auto yHP = c.h * (x - s.s1 * (c.g + c.r2) - s.s2);

        const auto yBP = yHP * c.g + s.s1;
        s.s1 = yHP * c.g + yBP;

        const auto yLP = yBP * c.g + s.s2;
        s.s2 = yBP * c.g + yLP;

        return { yLP, yBP, yHP };
    }

    /** One sample of a channel below the prepared count. */
    float processSample (int channel, float x, const TptCoefficients& c) noexcept
    {
        auto s = getState (channel);
        const auto y = step (x, c, s);
        setState (channel, s);

        switch (output)
        {
            case Output::bandPass: return y.bandPass;
            case Output::highPass: return y.highPass;
            case Output::lowPass:
            default:               return y.lowPass;
        }
    }

private:
    std::vector<float> s1 { 0.0f, 0.0f }, s2 { 0.0f, 0.0f };
    Output output;
};

//==============================================================================
//==============================================================================
/** Two channels side by side: lanes 0 and 1 of an SSE2 register, or two floats where SSE2
    is missing. Every operation is the IEEE float operation of each lane (no fused
    multiply-add, no reassociation), so each lane gives exactly the samples the one-channel
    code gives. Loads and stores move two adjacent floats of an interleaved array. */
struct StereoPair
{
#if FILTER_PAIR_SSE2
    __m128 v;

    static StereoPair load (const float* p) noexcept
    {
        double d;
        std::memcpy (&d, p, sizeof (d));
        return { _mm_castpd_ps (_mm_set_sd (d)) };
    }

    void store (float* p) const noexcept
    {
        const auto d = _mm_cvtsd_f64 (_mm_castps_pd (v));
        std::memcpy (p, &d, sizeof (d));
    }

    static StereoPair of (float a, float b) noexcept { return { _mm_setr_ps (a, b, 0.0f, 0.0f) }; }
    static StereoPair all (float a) noexcept { return { _mm_set1_ps (a) }; }
    float first() const noexcept { return _mm_cvtss_f32 (v); }
    float second() const noexcept { return _mm_cvtss_f32 (_mm_shuffle_ps (v, v, 1)); }

    friend StereoPair operator+ (StereoPair a, StereoPair b) noexcept { return { _mm_add_ps (a.v, b.v) }; }
    friend StereoPair operator- (StereoPair a, StereoPair b) noexcept { return { _mm_sub_ps (a.v, b.v) }; }
    friend StereoPair operator* (StereoPair a, StereoPair b) noexcept { return { _mm_mul_ps (a.v, b.v) }; }
    friend StereoPair operator/ (StereoPair a, StereoPair b) noexcept { return { _mm_div_ps (a.v, b.v) }; }

    /** fastTanh of each lane, operation for operation (the clamp keeps a NaN, the tiny-input
        shortcut becomes a lane select). */
    StereoPair fastTanh() const noexcept
    {
        const auto clamped = clampForTanh();
        const auto tiny = tinyForTanh (clamped);
        const auto shaped = tanhRational (StereoPair { clamped }).v;
        return { _mm_or_ps (_mm_and_ps (tiny, clamped), _mm_andnot_ps (tiny, shaped)) };
    }

    /** lowLatencyTanh of each lane, operation for operation. */
    StereoPair lowLatencyTanh() const noexcept
    {
        const auto clamped = clampForTanh();
        const auto tiny = tinyForTanh (clamped);
        const auto shaped = tanhEstrin (StereoPair { clamped }).v;
        return { _mm_or_ps (_mm_and_ps (tiny, clamped), _mm_andnot_ps (tiny, shaped)) };
    }

    /** jlimit (-limit, limit, x) as fastTanh clamps (a NaN stays NaN). */
    __m128 clampForTanh() const noexcept
    {
        const auto limit = _mm_set1_ps (tanhApprox::tanhLimit);
        return _mm_max_ps (_mm_sub_ps (_mm_setzero_ps(), limit), _mm_min_ps (limit, v));
    }

    /** Lanes where fastTanh returns its input unchanged. */
    static __m128 tinyForTanh (__m128 clamped) noexcept
    {
        return _mm_cmplt_ps (_mm_andnot_ps (_mm_set1_ps (-0.0f), clamped), _mm_set1_ps (tanhApprox::tanhTinyInput));
    }
#else
    float a, b;

    static StereoPair load (const float* p) noexcept { return { p[0], p[1] }; }
    void store (float* p) const noexcept { p[0] = a; p[1] = b; }
    static StereoPair of (float x, float y) noexcept { return { x, y }; }
    static StereoPair all (float x) noexcept { return { x, x }; }
    float first() const noexcept { return a; }
    float second() const noexcept { return b; }

    friend StereoPair operator+ (StereoPair x, StereoPair y) noexcept { return { x.a + y.a, x.b + y.b }; }
    friend StereoPair operator- (StereoPair x, StereoPair y) noexcept { return { x.a - y.a, x.b - y.b }; }
    friend StereoPair operator* (StereoPair x, StereoPair y) noexcept { return { x.a * y.a, x.b * y.b }; }
    friend StereoPair operator/ (StereoPair x, StereoPair y) noexcept { return { x.a / y.a, x.b / y.b }; }

    StereoPair fastTanh() const noexcept { return { ::fastTanh (a), ::fastTanh (b) }; }
    StereoPair lowLatencyTanh() const noexcept { return { ::lowLatencyTanh (a), ::lowLatencyTanh (b) }; }
#endif

    /** The rational parts of fastTanh (Horner's form) and lowLatencyTanh (Estrin's form),
        for an input already clamped. */
    static StereoPair tanhRational (StereoPair c) noexcept { return tanhApprox::horner (c, all); }
    static StereoPair tanhEstrin (StereoPair c) noexcept { return tanhApprox::estrin (c, all); }
};

