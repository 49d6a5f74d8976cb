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
inline float grainWindow (float u) noexcept
{
    const auto y = u * (1.0f - u);
    return y * (3.1423527f + y * (3.1249803f + y * 1.2220485f));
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
    float sum[2][2] {};      // [group][channel]
    float weight[2] {};      // sum of squared windows per group

    for (int g = 0; g < numGrains; ++g)
    {
        grainPhase[g] += grainRate[g];
        if (grainPhase[g] >= grainLength[g])
        {
            grainPhase[g] -= grainLength[g];
            drawGrain (g);
        }

        const auto w = grainWindow (grainPhase[g] * grainInverseLength[g]);

        // The read point moves 1 + rate samples per sample: 2x (octave) or 3x (octave + fifth).
        const auto d = std::max (grainLength[g] - grainPhase[g] + grainOffset[g], 2.0f);
        float l, r;
        readInterpolatedPair (grainBufferL, grainBufferR, d, l, r);

        const auto group = g < 3 ? 0 : 1;
        sum[group][0] += w * l;
        sum[group][1] += w * r;
        weight[group] += w * w;
    }

    const auto normA = 1.0f / std::sqrt (std::max (weight[0], 1.0e-6f));
    const auto normB = 1.0f / std::sqrt (std::max (weight[1], 1.0e-6f));

    float out[2];
    for (int ch = 0; ch < 2; ++ch)
    {
        auto x = sum[0][ch] * normA + 0.3f * sum[1][ch] * normB;

        for (auto& stage : diffusers[ch])
            x = processWholeSampleAllpass (stage, x);

        const auto lp = lowPassState[ch] += (x - lowPassState[ch]) * lowPassCoef[ch];
        highPassState[ch] += (lp - highPassState[ch]) * highPassCoef[ch];
        out[ch] = lp - highPassState[ch];
    }

    left = out[0];
    right = out[1];
}
