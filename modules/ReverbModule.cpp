#include "modules/ReverbModule.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

namespace
{
// Input all-pass lengths in samples at 48 kHz, in processing order; scaled by the
// type's diffuserScale (at most 1.35, the buffers allow 1.4).
constexpr int diffuserBases[2][4] = { { 142, 107, 379, 277 }, { 149, 113, 397, 293 } };
constexpr double maxDiffuserScale = 1.4;

constexpr float maxNetworkSize = 1.5f;
constexpr double maxPreDelaySeconds = 0.6;
constexpr double maxEarlySeconds = 0.18;
constexpr double colorPivotHz = 700.0;
constexpr float colorTiltDb = 14.0f;
constexpr float shimmerFeedback = 0.5f;

constexpr double preDelayRampSeconds = 0.08;
constexpr double mixRampSeconds = 0.02;
constexpr double widthRampSeconds = 0.05;
constexpr double freezeRampSeconds = 0.12;
constexpr double shimmerRampSeconds = 0.06;

/** tanh within 1.1e-4 and never beyond +-1: JUCE's Pade form on -5..5 (it overshoots
    1 by 1e-5 at the ends) and +-1 outside, where tanh is within 1e-4 of it. */
inline float boundedTanh (float x) noexcept
{
    const auto y = juce::dsp::FastMathApproximations::tanh (juce::jlimit (-5.0f, 5.0f, x));
    return juce::jlimit (-1.0f, 1.0f, y);
}
} // namespace

void ReverbModule::prepare (double newSampleRate)
{
    sampleRate = preparedRate (newSampleRate);
    rateScale = sampleRate / 48000.0;

    preDelayL.prepare (16 + (int) (maxPreDelaySeconds * sampleRate));
    preDelayR.prepare (16 + (int) (maxPreDelaySeconds * sampleRate));

    for (int ch = 0; ch < 2; ++ch)
        for (int k = 0; k < 4; ++k)
            inputDiffusers[ch][k].buffer.prepare (26 + (int) (maxDiffuserScale * diffuserBases[ch][k] * rateScale));

    earlyL.prepare (16 + (int) (maxEarlySeconds * sampleRate));
    earlyR.prepare (16 + (int) (maxEarlySeconds * sampleRate));

    network.prepare (sampleRate, maxNetworkSize);
    shimmer.prepare (sampleRate);

    preDelayRamp.reset (sampleRate, preDelayRampSeconds);
    mixRamp.reset (sampleRate, mixRampSeconds);
    widthRamp.reset (sampleRate, widthRampSeconds);
    freezeRamp.reset (sampleRate, freezeRampSeconds);
    shimmerRamp.reset (sampleRate, shimmerRampSeconds);
    preDelayRamp.setCurrentAndTargetValue (0.0f);
    mixRamp.setCurrentAndTargetValue (0.0f);
    widthRamp.setCurrentAndTargetValue (1.0f);
    freezeRamp.setCurrentAndTargetValue (0.0f);
    shimmerRamp.setCurrentAndTargetValue (0.0f);

    lastType = -1;
    shimmerActive = false;
    reset();
}

void ReverbModule::clearInputSide() noexcept
{
    preDelayL.clear();
    preDelayR.clear();
    earlyL.clear();
    earlyR.clear();

    for (auto& side : inputDiffusers)
        for (auto& stage : side)
            stage.buffer.clear();
}

void ReverbModule::reset() noexcept
{
    clearInputSide();

    for (int ch = 0; ch < 2; ++ch)
    {
        lowCutState[ch][0] = lowCutState[ch][1] = 0.0f;
        highCutState[ch][0] = highCutState[ch][1] = 0.0f;
        colorState[ch] = 0.0f;
    }

    network.clear();
    shimmer.reset();
}

ReverbCharacter ReverbModule::computeCharacter (const ReverbSettings& settings) noexcept
{
    const auto c = getReverbCharacter (settings.type);
    const auto s = juce::jlimit (0.0f, 1.0f, settings.size);
    const auto dm = juce::jlimit (0.0f, 1.0f, settings.damping);
    const auto dn = juce::jlimit (0.0f, 2.0f, settings.density);
    const auto df = juce::jlimit (0.0f, 2.0f, settings.diffuse);
    const auto md = juce::jlimit (0.0f, 2.0f, settings.mod);
    const auto dc = juce::jlimit (0.0f, 1.0f, settings.decay);

    const auto dampHz = c.dampMaxHz * std::pow (c.dampMinHz / c.dampMaxHz, dm);

    network.setParameters (c.sizeMin + (c.sizeMax - c.sizeMin) * s,
                           c.decayMin + (c.decayMax - c.decayMin) * dc,
                           dampHz,
                           c.lowDecayFactor,
                           md * c.modDepthSamples,
                           settings.freeze ? 1.0f : 0.0f,
                           df);

    shimmer.setFilterCutoffs (juce::jlimit (1200.0f, 8000.0f, 0.75f * dampHz), 250.0f);

    tapCount = c.taps != nullptr ? std::min (c.tapCount, maxTaps) : 0;
    for (int i = 0; i < tapCount; ++i)
    {
        const auto& tap = c.taps[i];
        tapDelay[i] = std::max (1.0f, (float) ((0.6 * s + 0.6) * tap.timeMs * 0.001 * sampleRate));

        const auto p = (tap.pan + 1.0f) * 0.5f;
        auto gainL = std::sqrt (1.0f - p) * tap.gain;
        auto gainR = std::sqrt (p) * tap.gain;

        // Density tilts the reflections' decay: 0 leaves only the first, 2 lifts the late ones.
        if (dn != 1.0f && tapCount > 1)
        {
            const auto tilt = std::pow (dn, (float) i / (float) (tapCount - 1));
            gainL *= tilt;
            gainR *= tilt;
        }

        tapGainL[i] = gainL;
        tapGainR[i] = gainR;

        const auto clamped = juce::jlimit (0.0f, (float) (earlyL.mask - 2), tapDelay[i]);
        tapWhole[i] = (int) clamped;
        tapFraction[i] = clamped - (float) tapWhole[i];
    }

    const auto diffuserGain = juce::jlimit (-0.85f, 0.85f, dn * c.diffuserGain);
    for (int ch = 0; ch < 2; ++ch)
    {
        for (int k = 0; k < 4; ++k)
        {
            auto& stage = inputDiffusers[ch][k];
            stage.length = std::max (2, (int) (c.diffuserScale * (float) diffuserBases[ch][k] * (float) rateScale));
            stage.gain = diffuserGain;
        }
    }

    color = juce::jlimit (-1.0f, 1.0f, settings.color);
    colorCoef = onePoleCoefficient (colorPivotHz, sampleRate);
    colorLowGain = std::pow (10.0f, -colorTiltDb * color / 20.0f);
    colorHighGain = std::pow (10.0f, colorTiltDb * color / 20.0f);

    lowCutCoef = onePoleCoefficient (juce::jlimit (20.0f, 2000.0f, settings.lowCut), sampleRate);
    highCutCoef = onePoleCoefficient (juce::jlimit (500.0f, 20000.0f, settings.highCut), sampleRate);

    return c;
}

void ReverbModule::process (juce::AudioBuffer<float>& buffer, const ReverbSettings& settings) noexcept
{
    const auto numSamples = buffer.getNumSamples();
    const auto numChannels = buffer.getNumChannels();

    if (numSamples < 1 || numChannels < 1 || preDelayL.samples.empty())
        return;

    resetDone = false;

    if (settings.type != lastType)
    {
        // The network keeps its tail; the input side restarts from silence for the new type.
        if (lastType >= 0)
            clearInputSide();

        lastType = settings.type;
    }

    const auto c = computeCharacter (settings);

    mixRamp.setTargetValue (juce::jlimit (0.0f, 1.0f, settings.mix));
    widthRamp.setTargetValue (juce::jlimit (0.0f, 2.0f, settings.width));

    const auto preDelaySamples = (std::max (settings.preDelay, 0.0f) + c.basePreDelay) * 0.001 * sampleRate;
    preDelayRamp.setTargetValue ((float) juce::jlimit (0.0, maxPreDelaySeconds * sampleRate - 4.0, preDelaySamples));
    freezeRamp.setTargetValue (settings.freeze ? 1.0f : 0.0f);
    shimmerRamp.setTargetValue (juce::jlimit (0.0f, 1.0f, settings.shimmer) * shimmerFeedback);

    const auto shimmerWanted = shimmerRamp.getTargetValue() > 0.0f || shimmerRamp.getCurrentValue() > 0.0f;
    if (shimmerWanted && ! shimmerActive)
        shimmer.reset();   // re-engaged from silence: the same grain pattern every time
    shimmerActive = shimmerWanted;

    auto* left = buffer.getWritePointer (0);
    auto* right = numChannels > 1 ? buffer.getWritePointer (1) : nullptr;

    const auto earlyLevel = c.earlyLevel;
    const auto lateLevel = c.lateLevel;
    const auto applyColor = color != 0.0f;

    for (int n = 0; n < numSamples; ++n)
    {
        const auto inL = left[n];
        const auto inR = right != nullptr ? right[n] : inL;

        preDelayL.write (inL);
        preDelayR.write (inR);
        float pL, pR;
        readInterpolatedPair (preDelayL, preDelayR, preDelayRamp.getNextValue(), pL, pR);

        auto eL = 0.0f, eR = 0.0f;
        if (tapCount > 0)
        {
            earlyL.write (pL);
            earlyR.write (pR);

            // Same reads as earlyL/R.readInterpolated (tapDelay[i]), split per block.
            const auto* sl = earlyL.samples.data();
            const auto* sr = earlyR.samples.data();
            const auto mask = earlyL.mask;
            const auto newest = earlyL.writeIndex - 1;
            for (int i = 0; i < tapCount; ++i)
            {
                const auto a = (newest - tapWhole[i]) & mask;
                const auto b = (a - 1) & mask;
                eL += tapGainL[i] * (sl[a] + (sl[b] - sl[a]) * tapFraction[i]);
                eR += tapGainR[i] * (sr[a] + (sr[b] - sr[a]) * tapFraction[i]);
            }
        }

        auto dL = pL, dR = pR;
        for (int k = 0; k < 4; ++k)
        {
            dL = processWholeSampleAllpass (inputDiffusers[0][k], dL);
            dR = processWholeSampleAllpass (inputDiffusers[1][k], dR);
        }

        const auto f = freezeRamp.getNextValue();
        auto nL = (1.0f - f) * dL;
        auto nR = (1.0f - f) * dR;

        if (shimmerActive)
        {
            const auto sh = shimmerRamp.getNextValue();
            float sL, sR;
            shimmer.processSample (sL, sR);
            nL += (1.0f - f) * sh * boundedTanh (sL);
            nR += (1.0f - f) * sh * boundedTanh (sR);
        }

        float oL, oR;
        network.processSample (nL, nR, oL, oR);

        if (shimmerActive)
            shimmer.write (oL, oR);

        float w[2] = { lateLevel * oL + earlyLevel * eL, lateLevel * oR + earlyLevel * eR };

        for (int ch = 0; ch < 2; ++ch)
        {
            auto x = w[ch];
            for (int k = 0; k < 2; ++k)
            {
                const auto a = lowCutState[ch][k] += (x - lowCutState[ch][k]) * lowCutCoef;
                x = highCutState[ch][k] += ((x - a) - highCutState[ch][k]) * highCutCoef;
            }

            if (applyColor)
            {
                const auto k = colorState[ch] += (x - colorState[ch]) * colorCoef;
                x = (x - k) * colorHighGain + k * colorLowGain;
            }

            w[ch] = x;
        }

        const auto wd = widthRamp.getNextValue();
        const auto m = mixRamp.getNextValue();
        const auto mid = (w[0] + w[1]) * 0.5f;
        const auto side = (w[0] - w[1]) * 0.5f * wd;

        left[n] = (mid + side) * m + (1.0f - m) * inL;
        if (right != nullptr)
            right[n] = (mid - side) * m + (1.0f - m) * inR;
    }
}
