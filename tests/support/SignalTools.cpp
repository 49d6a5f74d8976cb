/*
 * Makes test signals (sine, impulse, constant, seeded noise) as float vectors and measures float
 * arrays: level at one frequency, a least-squares sine fit, peak, rms, first crossing, finiteness,
 * denormals, largest step and dB. It also copies between vectors and AudioBuffers. The functions
 * share no state and can be called in any order. Noise repeats for a given seed, because each call
 * seeds its own generator.
 */
#include "SignalTools.h"

#include <cmath>
#include <random>

namespace signals
{
std::vector<float> sine (double frequency, double rate, int numSamples, float amplitude)
{
    std::vector<float> out ((size_t) numSamples);
    // Radians per sample. For example, 1000 Hz at 48000 gives about 0.1309, and sample 0 always
    // starts at phase zero.
    const auto w = 2.0 * juce::MathConstants<double>::pi * frequency / rate;
    for (int i = 0; i < numSamples; ++i)
        out[(size_t) i] = amplitude * (float) std::sin (w * i);
    return out;
}

std::vector<float> impulse (int numSamples)
{
    std::vector<float> out ((size_t) numSamples, 0.0f);
    if (numSamples > 0)
        out[0] = 1.0f;
    return out;
}

std::vector<float> constant (float value, int numSamples)
{
    return std::vector<float> ((size_t) numSamples, value);
}

std::vector<float> noise (int numSamples, float amplitude, int seed)
{
    std::mt19937 rng ((unsigned) seed);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    std::vector<float> out ((size_t) numSamples);
    for (auto& s : out)
        s = dist (rng);
    return out;
}

double amplitudeAt (const float* data, int numSamples, double frequency, double rate)
{
    // Returns early because the Hann window below divides by numSamples - 1, which is zero for a
    // single sample.
    if (numSamples <= 1)
        return 0.0;

    const auto w = 2.0 * juce::MathConstants<double>::pi * frequency / rate;
    double re = 0.0, im = 0.0, windowSum = 0.0;
    for (int i = 0; i < numSamples; ++i)
    {
        // Hann weight, zero at both ends. Dividing by windowSum undoes the window's loss, and the
        // factor 2 adds back the negative-frequency half, so a unit sine over many periods
        // measures close to 1.
        const auto window = 0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / (numSamples - 1));
        re += data[i] * window * std::cos (w * i);
        im -= data[i] * window * std::sin (w * i);
        windowSum += window;
    }
    return 2.0 * std::sqrt (re * re + im * im) / windowSum;
}

SineFit fitSine (const float* data, int numSamples, double frequency, double rate)
{
    // Returns zero amplitude and zero residual because fewer samples than the three unknowns
    // cannot fix the fit.
    if (numSamples < 3)
        return {};

    // Normal equations of y ~ a sin + b cos + c, solved by elimination (the three columns
    // are close to orthogonal over many periods, so this is well conditioned).
    const auto w = 2.0 * juce::MathConstants<double>::pi * frequency / rate;
    // Augmented matrix: rows and columns 0 to 2 are the sin, cos and constant sums, and column 3
    // is the right-hand side.
    double m[3][4] {};
    for (int i = 0; i < numSamples; ++i)
    {
        const double basis[3] { std::sin (w * i), std::cos (w * i), 1.0 };
        for (int r = 0; r < 3; ++r)
        {
            for (int c = 0; c < 3; ++c)
                m[r][c] += basis[r] * basis[c];
            m[r][3] += basis[r] * data[i];
        }
    }

    // Forward elimination to upper-triangular form, pivoting on the diagonal in order.
    for (int p = 0; p < 3; ++p)
        for (int r = p + 1; r < 3; ++r)
        {
            const auto k = m[r][p] / m[p][p];
            for (int c = p; c < 4; ++c)
                m[r][c] -= k * m[p][c];
        }

    double coef[3];
    // Back substitution, from the constant up to the sin coefficient.
    for (int r = 2; r >= 0; --r)
    {
        auto v = m[r][3];
        for (int c = r + 1; c < 3; ++c)
            v -= m[r][c] * coef[c];
        coef[r] = v / m[r][r];
    }

    double sum = 0.0;
    for (int i = 0; i < numSamples; ++i)
    {
        const auto e = data[i] - (coef[0] * std::sin (w * i) + coef[1] * std::cos (w * i) + coef[2]);
        sum += e * e;
    }

    // The amplitude combines the sin and cos coefficients whatever the phase: 0.6 and 0.8 give
    // 1.0. The residual rms is taken over every sample.
    return { std::hypot (coef[0], coef[1]), std::sqrt (sum / numSamples) };
}

double peak (const float* data, int numSamples)
{
    double p = 0.0;
    // Starts from 0, so an empty range gives 0.
    for (int i = 0; i < numSamples; ++i)
        p = std::max (p, (double) std::abs (data[i]));
    return p;
}

double rms (const float* data, int numSamples)
{
    // An empty range returns 0 instead of dividing by zero.
    if (numSamples <= 0)
        return 0.0;
    double sum = 0.0;
    for (int i = 0; i < numSamples; ++i)
        sum += (double) data[i] * data[i];
    return std::sqrt (sum / numSamples);
}

int firstAbove (const float* data, int numSamples, float threshold)
{
    for (int i = 0; i < numSamples; ++i)
        if (std::abs (data[i]) > threshold)
            return i;
    return -1;
}

bool allFinite (const float* data, int numSamples)
{
    for (int i = 0; i < numSamples; ++i)
        if (! std::isfinite (data[i]))
            return false;
    return true;
}

bool anyDenormal (const float* data, int numSamples)
{
    for (int i = 0; i < numSamples; ++i)
        if (std::fpclassify (data[i]) == FP_SUBNORMAL)
            return true;
    return false;
}

double maxStep (const float* data, int numSamples)
{
    double m = 0.0;
    // Starts at 1, so fewer than two samples give 0.
    for (int i = 1; i < numSamples; ++i)
        m = std::max (m, (double) std::abs (data[i] - data[i - 1]));
    return m;
}

double gainToDb (double gain)
{
    // Zero or negative gain has no logarithm, so it maps to a -300 dB floor.
    return gain > 0.0 ? 20.0 * std::log10 (gain) : -300.0;
}

juce::AudioBuffer<float> toBuffer (const std::vector<float>& left, const std::vector<float>& right)
{
    juce::AudioBuffer<float> buffer (2, (int) left.size());
    buffer.copyFrom (0, 0, left.data(), (int) left.size());
    buffer.copyFrom (1, 0, right.data(), (int) right.size());
    return buffer;
}

juce::AudioBuffer<float> toBuffer (const std::vector<float>& mono)
{
    juce::AudioBuffer<float> buffer (1, (int) mono.size());
    buffer.copyFrom (0, 0, mono.data(), (int) mono.size());
    return buffer;
}

std::vector<float> channel (const juce::AudioBuffer<float>& buffer, int index)
{
    const auto* p = buffer.getReadPointer (index);
    // Copies every sample of the chosen channel.
    return std::vector<float> (p, p + buffer.getNumSamples());
}
} // namespace signals
