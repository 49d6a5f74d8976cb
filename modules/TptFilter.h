#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <vector>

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
        return static_cast<float> (std::tan (juce::MathConstants<double>::pi * cutoffHz / sampleRate));
    }

    /** Sets every coefficient from a tangent (see tangent()) and a Q above 0. */
    void set (float tangentValue, float q) noexcept
    {
        g = tangentValue;
        r2 = static_cast<float> (1.0 / q);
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

    /** One sample of a channel below the prepared count. */
    float processSample (int channel, float x, const TptCoefficients& c) noexcept
    {
        auto& ls1 = s1[(size_t) channel];
        auto& ls2 = s2[(size_t) channel];

        const auto yHP = c.h * (x - ls1 * (c.g + c.r2) - ls2);

        const auto yBP = yHP * c.g + ls1;
        ls1 = yHP * c.g + yBP;

        const auto yLP = yBP * c.g + ls2;
        ls2 = yBP * c.g + yLP;

        switch (output)
        {
            case Output::bandPass: return yBP;
            case Output::highPass: return yHP;
            case Output::lowPass:
            default:               return yLP;
        }
    }

private:
    std::vector<float> s1 { 0.0f, 0.0f }, s2 { 0.0f, 0.0f };
    Output output;
};
