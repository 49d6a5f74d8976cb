#pragma once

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
float threeStageClip (float y) noexcept;

/** y - y^3/3 inside +-1, +-2/3 outside. */
float cubicSoftClip (float y) noexcept;

/** sign(y) * (1 - exp(-k |y|)). */
float exponentialClip (float y, float k) noexcept;

/** log(cosh y), written so that it stays finite for any y (antiderivative of tanh). */
float logCosh (float y) noexcept;
double logCosh (double y) noexcept;

/** The curve of `voice` at `drive` (clamped to 0..1). */
SaturationCurve makeSaturationCurve (int voice, float drive) noexcept;

/** The static transfer curve. */
float saturationShape (int voice, float x, const SaturationCurve& curve) noexcept;

/** Antiderivative of saturationShape in x (zero at x = 0 for the symmetric voices). It is
    evaluated in double: differences of it over one sample step are tiny against its value,
    and in float they would drown in rounding noise. */
double saturationShapeIntegralPrecise (int voice, double x, const SaturationCurve& curve) noexcept;

/** The same antiderivative, rounded to float. */
float saturationShapeIntegral (int voice, float x, const SaturationCurve& curve) noexcept;

/** First-order antiderivative anti-aliasing blended with the plain curve: amount 0 is the
    plain curve of x, amount 1 the mean of the curve between xPrevious and x. */
float saturationShapeAntialiased (int voice, float x, float xPrevious, const SaturationCurve& curve, float amount) noexcept;

/** The anti-aliased shaper with the antiderivatives supplied by the caller (integralX at x,
    integralPrevious at xPrevious, both from saturationShapeIntegralPrecise with the same
    curve), so a per-sample caller can reuse the previous sample's value. Gives exactly
    what saturationShapeAntialiased gives. */
float saturationShapeAntialiasedFrom (int voice, float x, float xPrevious,
                                      double integralX, double integralPrevious,
                                      const SaturationCurve& curve, float amount) noexcept;
