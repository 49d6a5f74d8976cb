#include "modules/ShimmerEngine.h"

#include "modules/FeedbackDelayNetwork.h"

#include <algorithm>
#include <cmath>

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

    const auto grainSpan = (int) ((1.0 + lengthSpread) * 0.13 * sampleRate + offsetRange) + 40;
    grainBufferL.prepare (grainSpan);
    grainBufferR.prepare (grainSpan);

    for (int ch = 0; ch < 2; ++ch)
        for (int k = 0; k < 4; ++k)
            diffusers[ch][k].buffer.prepare ((int) (diffuserBases[ch][k] * rateScale) + 26);

    setFilterCutoffs (6000.0f, 250.0f);
    reset();
}

void ShimmerEngine::reset() noexcept
{
    grainBufferL.clear();
    grainBufferR.clear();

    for (int ch = 0; ch < 2; ++ch)
    {
        for (int k = 0; k < 4; ++k)
        {
            diffusers[ch][k].buffer.clear();
            diffusers[ch][k].length = std::max (2, (int) (diffuserBases[ch][k] * rateScale));
            diffusers[ch][k].gain = diffuserGain;
        }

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

void ShimmerEngine::processSample (float& left, float& right) noexcept
{
    using namespace reverbLanes;

    // Grains 0-3 side by side, grain 4 on its own. A grain that reaches its end starts
    // a new one (rarely: once per grain length); those draw from the generator in
    // grain order, and only a grain's own length and offset change with its draw.
    const auto last = numGrains - 1;
    auto phase = loadAligned (grainPhase) + loadAligned (grainRate);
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

        phase = loadAligned (grainPhase);
    }

    // Window and read distance of grains 0-3, as for grain 4 below.
    const auto* bufferL = grainBufferL.samples.data();
    const auto* bufferR = grainBufferR.samples.data();
    const auto mask = grainBufferL.mask;
    const auto newest = grainBufferL.writeIndex - 1;
    const auto readLimit = (float) (mask - 2);

    const auto length = loadAligned (grainLength);
    const auto w = grainWindow (phase * loadAligned (grainInverseLength));

    // The read point moves 1 + rate samples per sample: 2x (octave) or 3x (octave + fifth).
    // std::max (d, 2), then the read clamp of readInterpolatedPair; d is never NaN.
    const auto d = atLeast (length - phase + loadAligned (grainOffset), splat (2.0f));
    const auto c = atMost (atLeast (d, splat (0.0f)), splat (readLimit));
    const auto whole = truncate (c);
    const auto fraction = c - toFloat (whole);
    const auto newerAt = (splatInt (newest) - whole) & splatInt (mask);
    const auto olderAt = (splatInt (newest - 1) - whole) & splatInt (mask);
    const auto newerL = gather (bufferL, newerAt), olderL = gather (bufferL, olderAt);
    const auto newerR = gather (bufferR, newerAt), olderR = gather (bufferR, olderAt);

    alignas (16) float weightedL[4], weightedR[4], squared[4];
    store (weightedL, w * (newerL + (olderL - newerL) * fraction));
    store (weightedR, w * (newerR + (olderR - newerR) * fraction));
    store (squared, w * w);

    const auto wLast = grainWindow (grainPhase[last] * grainInverseLength[last]);
    float lastL, lastR;
    readInterpolatedPair (grainBufferL, grainBufferR,
                          std::max (grainLength[last] - grainPhase[last] + grainOffset[last], 2.0f), lastL, lastR);

    // Group A (grains 0-2) and group B (3-4), each summed in grain order.
    const auto sumAL = 0.0f + weightedL[0] + weightedL[1] + weightedL[2];
    const auto sumAR = 0.0f + weightedR[0] + weightedR[1] + weightedR[2];
    const auto sumBL = 0.0f + weightedL[3] + wLast * lastL;
    const auto sumBR = 0.0f + weightedR[3] + wLast * lastR;
    const auto weightA = 0.0f + squared[0] + squared[1] + squared[2];
    const auto weightB = 0.0f + squared[3] + wLast * wLast;

    const auto normA = 1.0f / std::sqrt (std::max (weightA, 1.0e-6f));
    const auto normB = 1.0f / std::sqrt (std::max (weightB, 1.0e-6f));

    const float mixed[2] = { sumAL * normA + 0.3f * sumBL * normB, sumAR * normA + 0.3f * sumBR * normB };
    float out[2];
    for (int ch = 0; ch < 2; ++ch)
    {
        auto x = mixed[ch];

        for (auto& stage : diffusers[ch])
            x = processWholeSampleAllpass (stage, x);

        const auto lp = lowPassState[ch] += (x - lowPassState[ch]) * lowPassCoef[ch];
        highPassState[ch] += (lp - highPassState[ch]) * highPassCoef[ch];
        out[ch] = lp - highPassState[ch];
    }

    left = out[0];
    right = out[1];
}
