#include "LookaheadLimiter.h"

#include "DspCore.h"

#include <algorithm>
#include <cmath>

int limiterLookaheadSamples (double sampleRate) noexcept
{
    const auto samples = (int) std::lround (preparedRate (sampleRate) * 0.002);
    return samples < 3 ? 2 : samples;
}

float softClipSample (float x, float ceiling, float soft) noexcept
{
    const auto s = std::max (soft, 0.0f);
    const auto kneeStart = (1.0f - std::min (s, 1.0f)) * ceiling;
    const auto magnitude = std::abs (x);

    if (magnitude <= kneeStart)
        return x;

    const auto sign = x < 0.0f ? -1.0f : 1.0f;
    const auto kneeWidth = ceiling - kneeStart;

    if (kneeWidth <= 1.0e-6f)
        return sign * std::min (ceiling, magnitude);

    return sign * (kneeStart + kneeWidth * std::tanh ((magnitude - kneeStart) / kneeWidth));
}

//==============================================================================
void SampleDelay::prepare (int length)
{
    samples.assign ((size_t) std::max (length, 1), 0.0f);
    position = 0;
}

void SampleDelay::clear() noexcept
{
    std::fill (samples.begin(), samples.end(), 0.0f);
    position = 0;
}

//==============================================================================
void GainAverager::prepare (int length)
{
    size = std::max (length, 1);
    window.assign ((size_t) size, 1.0f);
    reset();
}

void GainAverager::reset() noexcept
{
    std::fill (window.begin(), window.end(), 1.0f);
    sum = (double) size;
    position = 0;
}

//==============================================================================
void LookaheadLimiter::prepare (double sampleRate)
{
    lookahead = limiterLookaheadSamples (sampleRate);
    capacity = lookahead + 1;
    minGains.assign ((size_t) capacity, 1.0f);
    minTimes.assign ((size_t) capacity, 0);
    window = lookahead;
    averager.prepare (lookahead);

    for (auto& d : delay)
        d.prepare (lookahead + 1);

    reset();
}

void LookaheadLimiter::reset() noexcept
{
    head = tail = count = 0;
    sampleIndex = 0;
    averager.reset();

    for (auto& d : delay)
        d.clear();

    smoothedGain = 1.0f;
}

float LookaheadLimiter::processSample (float& left, float* right, float ceilingGain, float releaseCoef) noexcept
{
    const auto g = processSampleGain (left, right, ceilingGain, releaseCoef);
    return g < 0.9999f ? -20.0f * std::log10 (std::max (g, 1.0e-7f)) : 0.0f;
}
