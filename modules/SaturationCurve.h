#pragma once

#include <algorithm>
#include <cmath>

// Transfer curves of the nine saturation voices, their antiderivatives and the
// first-order antiderivative anti-aliased shaper. Pure, stateless functions: the
// Saturation module runs them per sample and the saturation panel draws its curve with
// the very same code, so both agree to the last constant.
//
// A voice index outside 1..8 (0 included) acts as TAPE everywhere.

/** The voice chosen by SaturationSettings::mode. */
enum class SaturationVoice : int
{
    tape = 0,
    tube,
    drive,
    fuzz,
    air,
    console,
    xfmr,
    soft,
    hard
};

constexpr int numSaturationVoices = 9;

/** One voice's curve at one drive value. */
struct SaturationCurve
{
    float k = 0.0f;           // drive factor applied to the input before the shape
    float bias = 0.0f;        // input offset of the asymmetric voices (TUBE, FUZZ, AIR)
    float shapeAtBias = 0.0f; // shape value at the bias, subtracted so that 0 maps to 0
    float gain = 1.0f;        // output normalising factor
};

// Elementary odd-symmetric shapes.

/** 2y below 1/3, a parabolic knee up to 2/3, then +-1. */
inline float threeStageClip (float y) noexcept;

/** y - y^3/3 inside +-1, +-2/3 outside. */
inline float cubicSoftClip (float y) noexcept;

/** sign(y) * (1 - exp(-k |y|)). */
inline float exponentialClip (float y, float k) noexcept;

/** log(cosh y), written so that it stays finite for any y (antiderivative of tanh). */
inline float logCosh (float y) noexcept;
inline double logCosh (double y) noexcept;

/** The curve of `voice` at `drive` (clamped to 0..1). */
SaturationCurve makeSaturationCurve (int voice, float drive) noexcept;

/** The static transfer curve. */
inline float saturationShape (int voice, float x, const SaturationCurve& curve) noexcept;

/** Antiderivative of saturationShape in x (zero at x = 0 for the symmetric voices). It is
    evaluated in double: differences of it over one sample step are tiny against its value,
    and in float they would drown in rounding noise. */
inline double saturationShapeIntegralPrecise (int voice, double x, const SaturationCurve& curve) noexcept;

/** The same antiderivative, rounded to float. */
float saturationShapeIntegral (int voice, float x, const SaturationCurve& curve) noexcept;

/** First-order antiderivative anti-aliasing blended with the plain curve: amount 0 is the
    plain curve of x, amount 1 the mean of the curve between xPrevious and x. */
float saturationShapeAntialiased (int voice, float x, float xPrevious, const SaturationCurve& curve, float amount) noexcept;

/** The anti-aliased shaper with the antiderivatives supplied by the caller (integralX at x,
    integralPrevious at xPrevious, both from saturationShapeIntegralPrecise with the same
    curve), so a per-sample caller can reuse the previous sample's value. Gives exactly
    what saturationShapeAntialiased gives. */
inline float saturationShapeAntialiasedFrom (int voice, float x, float xPrevious,
                                             double integralX, double integralPrevious,
                                             const SaturationCurve& curve, float amount) noexcept;

//==============================================================================
// The per-sample functions are defined here, inline, so that a caller with a fixed voice
// gets them specialised for it.

namespace saturationDetail
{
constexpr float halfPi = 1.5707964f;
constexpr double halfPiDouble = 1.5707963267948966;
constexpr double ln2Double = 0.69314718055994531;

// Below this the blend weight of the anti-aliased form is treated as 0.
constexpr float minimumAmount = 1.0e-4f;
// Closer successive inputs than this use the midpoint of the curve instead of the quotient.
constexpr float minimumStep = 1.0e-5f;

inline float signOf (float y) noexcept { return y < 0.0f ? -1.0f : 1.0f; }

inline SaturationVoice voiceOf (int voice) noexcept
{
    return (voice >= 1 && voice < numSaturationVoices) ? (SaturationVoice) voice : SaturationVoice::tape;
}
} // namespace saturationDetail

inline float threeStageClip (float y) noexcept
{
    const auto a = std::abs (y);
    if (a < 1.0f / 3.0f)
        return 2.0f * y;
    if (a < 2.0f / 3.0f)
    {
        const auto t = 2.0f - 3.0f * a;
        return saturationDetail::signOf (y) * (3.0f - t * t) / 3.0f;
    }
    return saturationDetail::signOf (y);
}

inline float cubicSoftClip (float y) noexcept
{
    if (std::abs (y) < 1.0f)
        return y - y * y * y / 3.0f;
    return saturationDetail::signOf (y) * (2.0f / 3.0f);
}

inline float exponentialClip (float y, float k) noexcept
{
    return saturationDetail::signOf (y) * -std::expm1 (-k * std::abs (y));
}

inline float logCosh (float y) noexcept
{
    const auto a = std::abs (y);
    return a + std::log1p (std::exp (-2.0f * a)) - 0.6931472f;
}

inline double logCosh (double y) noexcept
{
    // log (1 + e) with e in (0, 1]: its absolute error is the same as log1p's (only
    // absolute error matters, the result is differenced), and log is the cheaper call.
    const auto a = std::abs (y);
    return a + std::log (1.0 + std::exp (-2.0 * a)) - saturationDetail::ln2Double;
}

inline float saturationShape (int voice, float x, const SaturationCurve& curve) noexcept
{
    const auto k = curve.k;

    switch (saturationDetail::voiceOf (voice))
    {
        case SaturationVoice::tube:
        case SaturationVoice::air:
            return (std::tanh ((x + curve.bias) * k) - curve.shapeAtBias) * curve.gain;

        case SaturationVoice::drive:
            return threeStageClip (k * x) * curve.gain;

        case SaturationVoice::fuzz:
            return (exponentialClip (x + curve.bias, k) - curve.shapeAtBias) * curve.gain;

        case SaturationVoice::console:
        {
            const auto y = k * x;
            return (std::abs (y) < saturationDetail::halfPi ? std::sin (y) : saturationDetail::signOf (y)) * curve.gain;
        }

        case SaturationVoice::soft:
            return cubicSoftClip (k * x) * curve.gain;

        case SaturationVoice::hard:
            return std::clamp (k * x, -1.0f, 1.0f) * curve.gain;

        case SaturationVoice::tape:
        case SaturationVoice::xfmr:
        default:
            return std::tanh (k * x) * curve.gain;
    }
}

inline double saturationShapeIntegralPrecise (int voice, double x, const SaturationCurve& curve) noexcept
{
    // Every real curve has k >= 0.0002; the floor only keeps a default record finite.
    const auto k = std::max ((double) curve.k, 1.0e-7);
    const auto bias = (double) curve.bias;
    const auto shapeAtBias = (double) curve.shapeAtBias;
    const auto u = std::abs (k * x);

    double value;

    switch (saturationDetail::voiceOf (voice))
    {
        case SaturationVoice::tube:
        case SaturationVoice::air:
            value = logCosh ((x + bias) * k) / k - x * shapeAtBias;
            break;

        case SaturationVoice::drive:
            if (u < 1.0 / 3.0)
            {
                value = u * u / k;
            }
            else if (u < 2.0 / 3.0)
            {
                const auto v = 2.0 - 3.0 * u;
                value = (v * v * v / 27.0 - v / 3.0 + 11.0 / 27.0) / k;
            }
            else
            {
                value = (u - 7.0 / 27.0) / k;
            }
            break;

        case SaturationVoice::fuzz:
        {
            const auto w = std::abs (x + bias);
            value = std::expm1 (-k * w) / k + w - x * shapeAtBias;
            break;
        }

        case SaturationVoice::console:
            value = u < saturationDetail::halfPiDouble ? (1.0 - std::cos (u)) / k : (u - saturationDetail::halfPiDouble + 1.0) / k;
            break;

        case SaturationVoice::soft:
            value = u < 1.0 ? (u * u / 2.0 - u * u * u * u / 12.0) / k : (2.0 * u / 3.0 - 0.25) / k;
            break;

        case SaturationVoice::hard:
            value = u < 1.0 ? (u * u / 2.0) / k : (u - 0.5) / k;
            break;

        case SaturationVoice::tape:
        case SaturationVoice::xfmr:
        default:
            value = logCosh (u) / k;
            break;
    }

    return value * (double) curve.gain;
}

inline float saturationShapeAntialiasedFrom (int voice, float x, float xPrevious,
                                             double integralX, double integralPrevious,
                                             const SaturationCurve& curve, float amount) noexcept
{
    const auto y = saturationShape (voice, x, curve);

    if (amount <= saturationDetail::minimumAmount)
        return y;

    const auto mean = std::abs (x - xPrevious) > saturationDetail::minimumStep
                          ? (float) ((integralX - integralPrevious) / ((double) x - (double) xPrevious))
                          : saturationShape (voice, 0.5f * (x + xPrevious), curve);

    return y + (mean - y) * amount;
}
