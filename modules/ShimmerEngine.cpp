#include "modules/ShimmerEngine.h"

#include "modules/ReverbLanes.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr std::uint32_t generatorSeed = 0x9E3779B9u;
constexpr int diffuserBases[2][4] = { { 211, 431, 823, 1447 }, { 223, 449, 839, 1481 } };
constexpr float diffuserGain = 0.62f;
constexpr float lengthSpread = 0.25f;

/** sin (pi u) for u in 0..1 as a polynomial in u (1 - u); within 1.1e-5 of the sine. */
constexpr float window1 = 3.1423527f, window2 = 3.1249803f, window3 = 1.2220485f;

inline float grainWindow (float u) noexcept
{
    const auto y = u * (1.0f - u);
    return y * (window1 + y * (window2 + y * window3));
}

/** grainWindow on four grains at once. */
inline reverbLanes::F4 grainWindow (reverbLanes::F4 u) noexcept
{
    using namespace reverbLanes;
    const auto y = u * (splat (1.0f) - u);
    return y * (splat (window1) + y * (splat (window2) + y * splat (window3)));
}
} // namespace

void ShimmerEngine::prepare (double newSampleRate)
{
    sampleRate = preparedRate (newSampleRate);
    rateScale = (float) (sampleRate / 48000.0);
    offsetRange = (float) (0.03 * sampleRate);

    for (int g = 0; g < numGrains; ++g)
    {
        const auto octaveUp = g < 3;
        grainBaseLength[g] = (float) ((octaveUp ? 0.09 : 0.13) * sampleRate);
        grainRate[g] = octaveUp ? 1.0f : 2.0f;
    }

    // The longest read plus a run's worth, so processRun can write a run ahead of its reads.
    const auto grainSpan = (int) ((1.0 + lengthSpread) * 0.13 * sampleRate + offsetRange) + 40 + maxRun;
    grainRing.prepare (grainSpan);

    auto diffuserSpan = 0;
    for (const auto& side : diffuserBases)
        for (auto base : side)
            diffuserSpan = std::max (diffuserSpan, (int) (base * rateScale) + 26);
    diffusers.prepare (diffuserSpan);

    setFilterCutoffs (6000.0f, 250.0f);
    reset();
}

void ShimmerEngine::reset() noexcept
{
    grainRing.clear();

    diffusers.clear();
    diffusers.gain = diffuserGain;
    for (int ch = 0; ch < 2; ++ch)
    {
        for (int k = 0; k < DiffuserBank::numStages; ++k)
            diffusers.length[ch][k] = std::max (2, (int) (diffuserBases[ch][k] * rateScale));

        lowPassState[ch] = 0.0f;
        highPassState[ch] = 0.0f;
    }

    generatorState = generatorSeed;

    for (int g = 0; g < numGrains; ++g)
        drawGrain (g);

    grainPhase[0] = 0.0f;
    grainPhase[1] = grainBaseLength[1] / 3.0f;
    grainPhase[2] = grainBaseLength[2] * 2.0f / 3.0f;
    grainPhase[3] = 0.0f;
    grainPhase[4] = grainBaseLength[4] * 0.5f;
}

void ShimmerEngine::setFilterCutoffs (float lowPassHz, float highPassHz) noexcept
{
    lowPassCoef[0] = lowPassCoef[1] = onePoleCoefficient (lowPassHz, sampleRate);
    highPassCoef[0] = highPassCoef[1] = onePoleCoefficient (highPassHz, sampleRate);
}

float ShimmerEngine::nextRandom() noexcept
{
    auto s = generatorState;
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    generatorState = s;
    return (float) (s >> 8) * (1.0f / 16777216.0f);
}

void ShimmerEngine::drawGrain (int grain) noexcept
{
    const auto r1 = nextRandom();
    grainLength[grain] = grainBaseLength[grain] * (1.0f + lengthSpread * (2.0f * r1 - 1.0f));
    grainInverseLength[grain] = 1.0f / grainLength[grain];
    grainOffset[grain] = nextRandom() * offsetRange;
}

forcedinline void ShimmerEngine::stepGrains() noexcept
{
    using namespace reverbLanes;

    // Grains 0-3 side by side, grain 4 on its own. A grain that reaches its end starts
    // a new one (rarely: once per grain length); those draw from the generator in
    // grain order, and only a grain's own length and offset change with its draw.
    const auto last = numGrains - 1;
    const auto phase = loadAligned (grainPhase) + loadAligned (grainRate);
    storeAligned (grainPhase, phase);
    grainPhase[last] += grainRate[last];

    if (anyAtLeast (phase, loadAligned (grainLength)) || grainPhase[last] >= grainLength[last])
    {
        for (int g = 0; g < numGrains; ++g)
        {
            if (grainPhase[g] >= grainLength[g])
            {
                grainPhase[g] -= grainLength[g];
                drawGrain (g);
            }
        }
    }
}

forcedinline void ShimmerEngine::readGrains (int newest, float& left, float& right) noexcept
{
    using namespace reverbLanes;

    // Window and read distance of grains 0-3, as for grain 4 below.
    const auto last = numGrains - 1;
    const auto* frames = grainRing.frames.data();
    const auto mask = grainRing.mask;
    const auto readLimit = (float) (mask - 2);

    const auto phase = loadAligned (grainPhase);
    const auto length = loadAligned (grainLength);
    const auto w = grainWindow (phase * loadAligned (grainInverseLength));

    // The read point moves 1 + rate samples per sample: 2x (octave) or 3x (octave + fifth).
    // std::max (d, 2), then the read clamp of DelayBuffer::readInterpolated; d is never NaN.
    const auto d = atLeast (length - phase + loadAligned (grainOffset), splat (2.0f));
    const auto c = atMost (atLeast (d, splat (0.0f)), splat (readLimit));
    const auto whole = truncate (c);

    alignas (16) int wholes[4];
    alignas (16) float fractions[4], windows[4];
    storeInt (wholes, whole);
    storeAligned (fractions, c - toFloat (whole));
    storeAligned (windows, w);

    // One grain's windowed read of both channels (lanes 0 and 1): the newer and older
    // frames are one load.
    auto grain = [&] (int wholeDelay, float fraction, float window)
    {
        const auto olderNewer = load (frames + 2 * ((newest - wholeDelay) & mask));
        const auto newer = upperPair (olderNewer);
        return splat (window) * (newer + (olderNewer - newer) * splat (fraction));
    };

    const auto wLast = grainWindow (grainPhase[last] * grainInverseLength[last]);
    const auto cLast = juce::jlimit (0.0f, readLimit, std::max (grainLength[last] - grainPhase[last] + grainOffset[last], 2.0f));
    const auto wholeLast = (int) cLast;

    // Group A (grains 0-2) and group B (3-4), each summed in grain order.
    const auto zero = splat (0.0f);
    const auto sumA = zero + grain (wholes[0], fractions[0], windows[0]) + grain (wholes[1], fractions[1], windows[1])
                      + grain (wholes[2], fractions[2], windows[2]);
    const auto sumB = zero + grain (wholes[3], fractions[3], windows[3]) + grain (wholeLast, cLast - (float) wholeLast, wLast);
    const auto weightA = 0.0f + windows[0] * windows[0] + windows[1] * windows[1] + windows[2] * windows[2];
    const auto weightB = 0.0f + windows[3] * windows[3] + wLast * wLast;

    const auto normA = 1.0f / std::sqrt (std::max (weightA, 1.0e-6f));
    const auto normB = 1.0f / std::sqrt (std::max (weightB, 1.0e-6f));

    const auto mixed = sumA * splat (normA) + splat (0.3f) * sumB * splat (normB);
    left = first (mixed);
    right = secondLane (mixed);
}

float ShimmerEngine::bandPass (int channel, float x) noexcept
{
    const auto lp = lowPassState[channel] += (x - lowPassState[channel]) * lowPassCoef[channel];
    highPassState[channel] += (lp - highPassState[channel]) * highPassCoef[channel];
    return lp - highPassState[channel];
}

void ShimmerEngine::processSample (float& left, float& right) noexcept
{
    stepGrains();

    float mixed[2];
    readGrains (grainRing.writeIndex - 1, mixed[0], mixed[1]);
    diffusers.process (mixed, mixed + 1, &left, &right, 1);

    left = bandPass (0, left);
    right = bandPass (1, right);
}

void ShimmerEngine::processRun (const float* sourceLeft, const float* sourceRight, float* outLeft, float* outRight, int numSamples) noexcept
{
    jassert (numSamples <= maxRun);

    // The whole run's source goes in first: sample k then reads from k samples before
    // the newest, so it sees exactly what it would have seen sample by sample (the
    // buffers keep maxRun samples beyond the longest read).
    const auto start = grainRing.writeIndex;
    for (int k = 0; k < numSamples; ++k)
        write (sourceLeft[k], sourceRight[k]);

    for (int k = 0; k < numSamples; ++k)
    {
        stepGrains();
        readGrains (start + k - 1, outLeft[k], outRight[k]);
    }

    // The diffusers, and the band-pass on each few samples as they come out: each filter
    // state is a chain of dependent operations, which the next samples' diffusion overlaps.
    auto lowPassL = lowPassState[0], highPassL = highPassState[0];
    auto lowPassR = lowPassState[1], highPassR = highPassState[1];
    const auto lowPassKL = lowPassCoef[0], highPassKL = highPassCoef[0];
    const auto lowPassKR = lowPassCoef[1], highPassKR = highPassCoef[1];
    diffusers.process (outLeft, outRight, outLeft, outRight, numSamples, [&] (int from, int count)
    {
        for (int k = from; k < from + count; ++k)
        {
            lowPassL += (outLeft[k] - lowPassL) * lowPassKL;
            highPassL += (lowPassL - highPassL) * highPassKL;
            outLeft[k] = lowPassL - highPassL;

            lowPassR += (outRight[k] - lowPassR) * lowPassKR;
            highPassR += (lowPassR - highPassR) * highPassKR;
            outRight[k] = lowPassR - highPassR;
        }
    });
    lowPassState[0] = lowPassL;
    highPassState[0] = highPassL;
    lowPassState[1] = lowPassR;
    highPassState[1] = highPassR;
}

void ShimmerEngine::advance (int numSamples) noexcept
{
    // From one grain's end to the next: the phases in between are runs of exact
    // additions; the sample where a grain ends goes as any sample does, so the new
    // grains are drawn in the same order.
    constexpr auto never = std::numeric_limits<float>::infinity();
    for (int remaining = numSamples; remaining > 0;)
    {
        auto untilEnd = remaining + 1;
        for (int g = 0; g < numGrains; ++g)
        {
            // Far from its end (each addition rounds by far less than a sample), a grain
            // needs no exact count.
            if ((double) grainPhase[g] + (double) remaining * grainRate[g] + 1.0 < (double) grainLength[g])
                continue;

            auto phase = grainPhase[g];
            const auto steps = addRepeatedly (phase, grainRate[g], remaining, grainLength[g]);
            if (phase >= grainLength[g])
                untilEnd = std::min (untilEnd, steps);
        }

        const auto between = std::min (untilEnd - 1, remaining);
        for (int g = 0; g < numGrains; ++g)
            addRepeatedly (grainPhase[g], grainRate[g], between, never);
        remaining -= between;

        if (remaining > 0)
        {
            stepGrains();
            --remaining;
        }
    }
}

void ShimmerEngine::clearSignal() noexcept
{
    grainRing.clear();
    diffusers.clear();

    for (int ch = 0; ch < 2; ++ch)
    {
        lowPassState[ch] = 0.0f;
        highPassState[ch] = 0.0f;
    }
}

bool ShimmerEngine::isWithin (float limit) const noexcept
{
    for (int ch = 0; ch < 2; ++ch)
    {
        if (std::abs (lowPassState[ch]) > limit || std::abs (highPassState[ch]) > limit)
            return false;

    }

    return allWithin (grainRing.frames, limit) && allWithin (diffusers.rings, limit);
}
