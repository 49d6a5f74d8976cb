/*
 * Turns one EQ band's settings and a sample rate into a cascade of biquad stages, and measures the
 * magnitude response of a stage or a whole cascade. designEqBand clamps the frequency, takes the
 * band's kind from its index, and appends either one cookbook shelf or bell, or one section per
 * table Q for the cut bands. magnitudeAt evaluates each stage's double design on the unit circle,
 * and the cascade multiplies its stages' values.
 */
#include "modules/EqBandDesign.h"

#include <complex>

namespace
{
// Butterworth cascades for 6, 12, 18, 24, 36 and 48 dB/oct. A Q of 0 marks the
// first-order section of the odd order.
struct CutCascade
{
    int numSections;
    std::array<double, 4> q;
};

// Index 2 (18 dB/oct) is third order: one first-order section followed by one second-order section
// of Q 1.
constexpr std::array<CutCascade, 6> cutCascades { {
    { 1, { 0.0 } },
    { 1, { 0.70710678 } },
    { 2, { 0.0, 1.0 } },
    { 2, { 0.5411961, 1.30656296 } },
    { 3, { 0.51763809, 0.70710678, 1.93185165 } },
    { 4, { 0.50979558, 0.60134489, 0.89997622, 2.56291545 } },
} };

/** Bilinear one-pole, prewarped so that the corner sits at `freq`. */
BiquadCoefficients<double> firstOrder (bool highPass, double rate, double freq) noexcept
{
    // k is the prewarped bilinear tangent. At freq = rate / 4, k = 1, so a1 = 0 and the low-pass
    // b0 = 0.5.
    const auto k = std::tan (juce::MathConstants<double>::pi * freq / rate);
    const auto a1 = (k - 1.0) / (k + 1.0);

    if (highPass)
    {
        const auto b0 = 1.0 / (k + 1.0);
        return { b0, -b0, 0.0, a1, 0.0 };
    }

    const auto b0 = k / (k + 1.0);
    return { b0, b0, 0.0, a1, 0.0 };
}
} // namespace

double BiquadStage::magnitudeAt (double frequency, double sampleRate) const noexcept
{
    // w is in radians per sample and z1 is e^-jw; the floored denominator keeps a zero from
    // dividing.
    const auto w = 2.0 * juce::MathConstants<double>::pi * frequency / preparedRate (sampleRate);
    const auto z1 = std::polar (1.0, -w);
    const auto z2 = z1 * z1;
    const auto& c = coefficientsDouble;
    const auto numerator = std::abs (c.b0 + c.b1 * z1 + c.b2 * z2);
    const auto denominator = std::abs (1.0 + c.a1 * z1 + c.a2 * z2);
    return numerator / std::max (denominator, 1.0e-30);
}

double EqBandFilter::magnitudeAt (double frequency, double sampleRate) const noexcept
{
    double m = 1.0;
    for (int i = 0; i < count; ++i)
        m *= stages[(size_t) i].magnitudeAt (frequency, sampleRate);

    return m;
}

EqBandFilter designEqBand (int band, const EqBandSettings& settings, double sampleRate) noexcept
{
    EqBandFilter filter;

    const auto rate = preparedRate (sampleRate);
    // The upper clamp keeps pi x freq / rate below pi / 2, so the tangent in firstOrder stays
    // finite.
    const auto freq = juce::jlimit (10.0, 0.49 * rate, (double) settings.freq);
    const auto kind = eqBandKindOf (band);

    // No table row exceeds four sections, so count never passes maxStages.
    auto append = [&filter] (const BiquadCoefficients<double>& design)
    {
        filter.stages[(size_t) filter.count].setCoefficients (design);
        ++filter.count;
    };

    switch (kind)
    {
        case EqBandKind::lowShelf:
            append (cookbook::lowShelf (rate, freq, (double) settings.gain));
            break;

        case EqBandKind::highShelf:
            append (cookbook::highShelf (rate, freq, (double) settings.gain));
            break;

        case EqBandKind::bell:
            append (cookbook::peak (rate, freq, juce::jlimit (0.1, 18.0, (double) settings.q), (double) settings.gain));
            break;

        case EqBandKind::lowCut:
        case EqBandKind::highCut:
        {
            const auto highPass = kind == EqBandKind::lowCut;
            // An out-of-range slope takes the nearest row, 0 or 5.
            const auto& cascade = cutCascades[(size_t) juce::jlimit (0, 5, settings.slope)];

            for (int i = 0; i < cascade.numSections; ++i)
            {
                const auto q = cascade.q[(size_t) i];

                if (q <= 0.0)
                    append (firstOrder (highPass, rate, freq));
                else
                    append (highPass ? cookbook::highPass (rate, freq, q) : cookbook::lowPass (rate, freq, q));
            }
            break;
        }
    }

    return filter;
}
