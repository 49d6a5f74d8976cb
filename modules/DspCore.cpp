/*
 * Computes biquad coefficients in double for peak, shelf, low-pass, high-pass and band-pass
 * designs. Each design gets the cosine and sine of the per-sample angular frequency from prewarp,
 * builds six raw terms, and hands them to normalise, which divides five of them by the sixth so
 * the result is in the a0-free form that BiquadState::process runs.
 */
#include "DspCore.h"

namespace cookbook
{
namespace
{
    struct Prewarp
    {
        double cosW, sinW;
    };

    Prewarp prewarp (double rate, double freq) noexcept
    {
        // Radians per sample: 1 kHz at 48 kHz gives 2π/48 ≈ 0.131. A rate that is not positive is
        // treated as 48 kHz by preparedRate.
        const auto w = 2.0 * juce::MathConstants<double>::pi * freq / preparedRate (rate);
        return { std::cos (w), std::sin (w) };
    }

    BiquadCoefficients<double> normalise (double b0, double b1, double b2, double a0, double a1, double a2) noexcept
    {
        // The a0 term is divided out and dropped, since BiquadCoefficients stores it implicitly as
        // 1.
        return { b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0 };
    }
} // namespace

BiquadCoefficients<double> peak (double rate, double freq, double q, double gainDb) noexcept
{
    const auto [cosW, sinW] = prewarp (rate, freq);
    // Half the dB exponent, so A is the square root of the linear gain: +12 dB gives A ≈ 2. At 0
    // dB, A is 1, the numerator terms equal the denominator terms, and the filter passes
    // everything unchanged.
    const auto A = std::pow (10.0, gainDb / 40.0);
    const auto alpha = sinW / (2.0 * q);
    return normalise (1.0 + alpha * A, -2.0 * cosW, 1.0 - alpha * A,
                      1.0 + alpha / A, -2.0 * cosW, 1.0 - alpha / A);
}

BiquadCoefficients<double> lowShelf (double rate, double freq, double gainDb) noexcept
{
    const auto [cosW, sinW] = prewarp (rate, freq);
    const auto A = std::pow (10.0, gainDb / 40.0);
    const auto alpha = sinW / 2.0 * std::sqrt (2.0); // shelf slope 1
    const auto twoRootAAlpha = 2.0 * std::sqrt (A) * alpha;
    return normalise (A * ((A + 1) - (A - 1) * cosW + twoRootAAlpha),
                      2 * A * ((A - 1) - (A + 1) * cosW),
                      A * ((A + 1) - (A - 1) * cosW - twoRootAAlpha),
                      (A + 1) + (A - 1) * cosW + twoRootAAlpha,
                      -2 * ((A - 1) + (A + 1) * cosW),
                      (A + 1) + (A - 1) * cosW - twoRootAAlpha);
}

BiquadCoefficients<double> highShelf (double rate, double freq, double gainDb) noexcept
{
    const auto [cosW, sinW] = prewarp (rate, freq);
    const auto A = std::pow (10.0, gainDb / 40.0);
    const auto alpha = sinW / 2.0 * std::sqrt (2.0);
    const auto twoRootAAlpha = 2.0 * std::sqrt (A) * alpha;
    // The same terms as lowShelf with the signs of the cosW parts swapped, which mirrors the shelf
    // to the high end.
    return normalise (A * ((A + 1) + (A - 1) * cosW + twoRootAAlpha),
                      -2 * A * ((A - 1) + (A + 1) * cosW),
                      A * ((A + 1) + (A - 1) * cosW - twoRootAAlpha),
                      (A + 1) - (A - 1) * cosW + twoRootAAlpha,
                      2 * ((A - 1) - (A + 1) * cosW),
                      (A + 1) - (A - 1) * cosW - twoRootAAlpha);
}

BiquadCoefficients<double> lowPass (double rate, double freq, double q) noexcept
{
    const auto [cosW, sinW] = prewarp (rate, freq);
    const auto alpha = sinW / (2.0 * q);
    // The numerator terms sum to 2(1 − cosW), as the denominator's do, so the gain at DC is
    // exactly 1.
    return normalise ((1 - cosW) / 2, 1 - cosW, (1 - cosW) / 2, 1 + alpha, -2 * cosW, 1 - alpha);
}

BiquadCoefficients<double> highPass (double rate, double freq, double q) noexcept
{
    const auto [cosW, sinW] = prewarp (rate, freq);
    const auto alpha = sinW / (2.0 * q);
    // b0 + b1 + b2 is 0 here, so DC is fully blocked.
    return normalise ((1 + cosW) / 2, -(1 + cosW), (1 + cosW) / 2, 1 + alpha, -2 * cosW, 1 - alpha);
}

BiquadCoefficients<double> bandPass (double rate, double freq, double q) noexcept
{
    const auto [cosW, sinW] = prewarp (rate, freq);
    const auto alpha = sinW / (2.0 * q);
    // With b1 at 0 and b2 equal to −b0, there are zeros at both DC and Nyquist.
    return normalise (alpha, 0.0, -alpha, 1 + alpha, -2 * cosW, 1 - alpha);
}
} // namespace cookbook
