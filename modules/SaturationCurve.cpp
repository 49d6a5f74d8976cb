#include "modules/SaturationCurve.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float halfPi = 1.5707964f;
constexpr double halfPiDouble = 1.5707963267948966;
constexpr double ln2Double = 0.69314718055994531;

// Below this the blend weight of the anti-aliased form is treated as 0.
constexpr float minimumAmount = 1.0e-4f;
// Closer successive inputs than this use the midpoint of the curve instead of the quotient.
constexpr float minimumStep = 1.0e-5f;

inline float signOf (float y) noexcept { return y < 0.0f ? -1.0f : 1.0f; }

SaturationVoice voiceOf (int voice) noexcept
{
    return (voice >= 1 && voice < numSaturationVoices) ? (SaturationVoice) voice : SaturationVoice::tape;
}

// The shared normalising factor for the asymmetric tanh voices: the swing between -c and
// +c becomes 2c.
float asymmetricTanhGain (float c, float bias, float k) noexcept
{
    return 2.0f * c / std::max (std::tanh ((c - bias) * k) + std::tanh ((c + bias) * k), 1.0e-5f);
}
} // namespace

float threeStageClip (float y) noexcept
{
    const auto a = std::abs (y);
    if (a < 1.0f / 3.0f)
        return 2.0f * y;
    if (a < 2.0f / 3.0f)
    {
        const auto t = 2.0f - 3.0f * a;
        return signOf (y) * (3.0f - t * t) / 3.0f;
    }
    return signOf (y);
}

float cubicSoftClip (float y) noexcept
{
    if (std::abs (y) < 1.0f)
        return y - y * y * y / 3.0f;
    return signOf (y) * (2.0f / 3.0f);
}

float exponentialClip (float y, float k) noexcept
{
    return signOf (y) * -std::expm1 (-k * std::abs (y));
}

float logCosh (float y) noexcept
{
    const auto a = std::abs (y);
    return a + std::log1p (std::exp (-2.0f * a)) - 0.6931472f;
}

double logCosh (double y) noexcept
{
    // log (1 + e) with e in (0, 1]: its absolute error is the same as log1p's (only
    // absolute error matters, the result is differenced), and log is the cheaper call.
    const auto a = std::abs (y);
    return a + std::log (1.0 + std::exp (-2.0 * a)) - ln2Double;
}

SaturationCurve makeSaturationCurve (int voice, float drive) noexcept
{
    const auto d = std::clamp (drive, 0.0f, 1.0f);
    const auto oneMinus = 1.0f - d;
    const auto c = 0.5f * oneMinus * oneMinus * oneMinus * oneMinus + 0.5f; // 1 at drive 0, 0.5 at 1

    SaturationCurve curve;

    switch (voiceOf (voice))
    {
        case SaturationVoice::tube:
            curve.k = 3.0f * d + 0.02f;
            curve.bias = 0.3f * d;
            curve.shapeAtBias = std::tanh (curve.bias * curve.k);
            curve.gain = asymmetricTanhGain (c, curve.bias, curve.k);
            break;

        case SaturationVoice::drive:
            curve.k = 5.0f * d + 1.0f / 3.0f;
            curve.gain = 0.5f / std::max (threeStageClip (0.5f * curve.k), 1.0e-5f) / (1.0f + 0.7f * d);
            break;

        case SaturationVoice::fuzz:
            curve.k = 14.0f * d + 0.0002f;
            curve.bias = 0.25f * d;
            curve.shapeAtBias = exponentialClip (curve.bias, curve.k);
            curve.gain = 2.0f * c / std::max (exponentialClip (c + curve.bias, curve.k) + exponentialClip (c - curve.bias, curve.k), 1.0e-5f);
            break;

        case SaturationVoice::air:
            curve.k = 6.0f * d + 0.02f;
            curve.bias = 0.22f * d;
            curve.shapeAtBias = std::tanh (curve.bias * curve.k);
            curve.gain = asymmetricTanhGain (c, curve.bias, curve.k);
            break;

        case SaturationVoice::console:
            curve.k = 1.35f * d + 0.02f;
            curve.gain = c / std::sin (c * curve.k);
            break;

        case SaturationVoice::xfmr:
            curve.k = 5.0f * d + 0.02f;
            curve.gain = c / std::tanh (c * curve.k) / (1.0f + 0.12f * d);
            break;

        case SaturationVoice::soft:
            curve.k = 4.0f * d + 0.01f;
            curve.gain = c / std::max (cubicSoftClip (c * curve.k), 1.0e-5f);
            break;

        case SaturationVoice::hard:
            curve.k = 11.0f * d + 1.0f;
            curve.gain = 0.5f / std::clamp (0.5f * curve.k, -1.0f, 1.0f);
            break;

        case SaturationVoice::tape:
        default:
            curve.k = 3.5f * d + 0.02f;
            curve.gain = c / std::tanh (c * curve.k);
            break;
    }

    return curve;
}

float saturationShape (int voice, float x, const SaturationCurve& curve) noexcept
{
    const auto k = curve.k;

    switch (voiceOf (voice))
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
            return (std::abs (y) < halfPi ? std::sin (y) : signOf (y)) * curve.gain;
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

double saturationShapeIntegralPrecise (int voice, double x, const SaturationCurve& curve) noexcept
{
    // Every real curve has k >= 0.0002; the floor only keeps a default record finite.
    const auto k = std::max ((double) curve.k, 1.0e-7);
    const auto bias = (double) curve.bias;
    const auto shapeAtBias = (double) curve.shapeAtBias;
    const auto u = std::abs (k * x);

    double value;

    switch (voiceOf (voice))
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
            value = u < halfPiDouble ? (1.0 - std::cos (u)) / k : (u - halfPiDouble + 1.0) / k;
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

float saturationShapeIntegral (int voice, float x, const SaturationCurve& curve) noexcept
{
    return (float) saturationShapeIntegralPrecise (voice, (double) x, curve);
}

float saturationShapeAntialiasedFrom (int voice, float x, float xPrevious,
                                      double integralX, double integralPrevious,
                                      const SaturationCurve& curve, float amount) noexcept
{
    const auto y = saturationShape (voice, x, curve);

    if (amount <= minimumAmount)
        return y;

    const auto mean = std::abs (x - xPrevious) > minimumStep
                          ? (float) ((integralX - integralPrevious) / ((double) x - (double) xPrevious))
                          : saturationShape (voice, 0.5f * (x + xPrevious), curve);

    return y + (mean - y) * amount;
}

float saturationShapeAntialiased (int voice, float x, float xPrevious, const SaturationCurve& curve, float amount) noexcept
{
    if (amount <= minimumAmount || std::abs (x - xPrevious) <= minimumStep)
        return saturationShapeAntialiasedFrom (voice, x, xPrevious, 0.0, 0.0, curve, amount);

    return saturationShapeAntialiasedFrom (voice, x, xPrevious,
                                           saturationShapeIntegralPrecise (voice, (double) x, curve),
                                           saturationShapeIntegralPrecise (voice, (double) xPrevious, curve),
                                           curve, amount);
}
