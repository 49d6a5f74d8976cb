/*
 * Builds each voice's curve constants from a drive value and gives float callers the header's
 * double antiderivative and a one-call anti-aliased shaper. makeSaturationCurve sets k, bias,
 * shapeAtBias and gain; saturationShape and its antiderivative only read them, so a constant
 * changed here changes both the module's sound and the panel's drawing.
 */
#include "modules/SaturationCurve.h"

#include <algorithm>
#include <cmath>

namespace
{
// The shared normalising factor for the asymmetric tanh voices: the swing between -c and
// +c becomes 2c.
float asymmetricTanhGain (float c, float bias, float k) noexcept
{
    // The denominator is shape(+c) - shape(-c) of tanh((x + bias) k); dividing 2c by it makes the
    // curve span exactly 2c across inputs -c..+c. The 1e-5 floor keeps the division finite.
    return 2.0f * c / std::max (std::tanh ((c - bias) * k) + std::tanh ((c + bias) * k), 1.0e-5f);
}
} // namespace

SaturationCurve makeSaturationCurve (int voice, float drive) noexcept
{
    const auto d = std::clamp (drive, 0.0f, 1.0f);
    const auto oneMinus = 1.0f - d;
    // Example: drive 0.5 gives oneMinus 0.5, its fourth power 0.0625, so c = 0.03125 + 0.5 =
    // 0.53125.
    const auto c = 0.5f * oneMinus * oneMinus * oneMinus * oneMinus + 0.5f; // 1 at drive 0, 0.5 at 1

    SaturationCurve curve;

    switch (saturationDetail::voiceOf (voice))
    {
        case SaturationVoice::tube:
            curve.k = 3.0f * d + 0.02f;
            curve.bias = 0.3f * d;
            // The shape's value at input 0, subtracted in saturationShape so that silence stays
            // silent despite the bias.
            curve.shapeAtBias = std::tanh (curve.bias * curve.k);
            curve.gain = asymmetricTanhGain (c, curve.bias, curve.k);
            break;

        case SaturationVoice::drive:
            curve.k = 5.0f * d + 1.0f / 3.0f;
            // Maps input 0.5 to output 0.5, then lowers it by 1 / (1 + 0.7 d). At drive 0, k = 1/3
            // and threeStageClip (1/6) = 1/3, so gain = 1.5.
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
            // No floor is needed here: c * k lies between 0.01 and 1.37, below pi/2, so the sine
            // is positive.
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
            // k is at least 1, so the clamp gives 0.5 k or 1. Drive 0 gives gain 1; drive 1 gives
            // k = 12, clamped to 1, and gain 0.5.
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

float saturationShapeIntegral (int voice, float x, const SaturationCurve& curve) noexcept
{
    return (float) saturationShapeIntegralPrecise (voice, (double) x, curve);
}

float saturationShapeAntialiased (int voice, float x, float xPrevious, const SaturationCurve& curve, float amount) noexcept
{
    // In these cases saturationShapeAntialiasedFrom never reads the antiderivatives: it returns
    // the plain curve or uses the midpoint. Passing zeros skips two double evaluations.
    if (amount <= saturationDetail::minimumAmount || std::abs (x - xPrevious) <= saturationDetail::minimumStep)
        return saturationShapeAntialiasedFrom (voice, x, xPrevious, 0.0, 0.0, curve, amount);

    return saturationShapeAntialiasedFrom (voice, x, xPrevious,
                                           saturationShapeIntegralPrecise (voice, (double) x, curve),
                                           saturationShapeIntegralPrecise (voice, (double) xPrevious, curve),
                                           curve, amount);
}
