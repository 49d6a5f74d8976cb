/*
 * Maps a runtime voice index onto the header's two-lane templates for the shape, the
 * antiderivative and the anti-aliased shaper. Each switch goes through voiceOf, so an index
 * outside 1..8 runs TAPE, as the scalar functions do.
 */
#include "modules/SaturationLanes.h"

namespace saturationLanes
{
Floats shapeForVoice (int voice, Floats x, const LaneCurve& c) noexcept
{
    // Each template argument must equal its case's enumerator value (tube = 1 through hard = 8). A
    // mismatched number would quietly run another voice's curve.
    switch (saturationDetail::voiceOf (voice))
    {
        case SaturationVoice::tube:    return shape<1> (x, c);
        case SaturationVoice::drive:   return shape<2> (x, c);
        case SaturationVoice::fuzz:    return shape<3> (x, c);
        case SaturationVoice::air:     return shape<4> (x, c);
        case SaturationVoice::console: return shape<5> (x, c);
        case SaturationVoice::xfmr:    return shape<6> (x, c);
        case SaturationVoice::soft:    return shape<7> (x, c);
        case SaturationVoice::hard:    return shape<8> (x, c);
        case SaturationVoice::tape:
        default:                       return shape<0> (x, c);
    }
}

Doubles integralForVoice (int voice, Doubles x, const LaneCurve& c) noexcept
{
    switch (saturationDetail::voiceOf (voice))
    {
        case SaturationVoice::tube:    return integral<1> (x, c);
        case SaturationVoice::drive:   return integral<2> (x, c);
        case SaturationVoice::fuzz:    return integral<3> (x, c);
        case SaturationVoice::air:     return integral<4> (x, c);
        case SaturationVoice::console: return integral<5> (x, c);
        case SaturationVoice::xfmr:    return integral<6> (x, c);
        case SaturationVoice::soft:    return integral<7> (x, c);
        case SaturationVoice::hard:    return integral<8> (x, c);
        case SaturationVoice::tape:
        default:                       return integral<0> (x, c);
    }
}

Floats antialiasedForVoice (int voice, Floats x, Floats xPrevious, const LaneCurve& c, float amount) noexcept
{
    // Both antiderivatives are taken in double for both lanes, whatever the amount and step. Lanes
    // whose inputs are closer than minimumStep get the curve at their midpoint inside
    // antialiasedFromShape.
    const auto integralX = integralForVoice (voice, toDoubles (x), c);
    const auto integralPrevious = integralForVoice (voice, toDoubles (xPrevious), c);

    // The integrals above and the shape used here must come from the same voice's template.
    // Otherwise the blend would mix two curves.
    switch (saturationDetail::voiceOf (voice))
    {
        case SaturationVoice::tube:    return antialiasedFrom<1> (x, xPrevious, integralX, integralPrevious, c, amount);
        case SaturationVoice::drive:   return antialiasedFrom<2> (x, xPrevious, integralX, integralPrevious, c, amount);
        case SaturationVoice::fuzz:    return antialiasedFrom<3> (x, xPrevious, integralX, integralPrevious, c, amount);
        case SaturationVoice::air:     return antialiasedFrom<4> (x, xPrevious, integralX, integralPrevious, c, amount);
        case SaturationVoice::console: return antialiasedFrom<5> (x, xPrevious, integralX, integralPrevious, c, amount);
        case SaturationVoice::xfmr:    return antialiasedFrom<6> (x, xPrevious, integralX, integralPrevious, c, amount);
        case SaturationVoice::soft:    return antialiasedFrom<7> (x, xPrevious, integralX, integralPrevious, c, amount);
        case SaturationVoice::hard:    return antialiasedFrom<8> (x, xPrevious, integralX, integralPrevious, c, amount);
        case SaturationVoice::tape:
        default:                       return antialiasedFrom<0> (x, xPrevious, integralX, integralPrevious, c, amount);
    }
}
} // namespace saturationLanes
