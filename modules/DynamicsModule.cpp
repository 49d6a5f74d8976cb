#include "DynamicsModule.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr float dbPerNeper = 8.68588963806503655f;   // 20 / ln 10
    constexpr float nepersPerDb = 0.115129254649702284f; // ln 10 / 20

    constexpr int multiMode = (int) DynamicsMode::multi;

    // Upper limit of the automatic makeup gain, dB.
    constexpr float maxAutoMakeupDb = 24.0f;

    // Limiter reductions below this are too small to light the stage indicator, dB.
    constexpr float limiterActiveDb = 0.35f;

    // The limiter reports no reduction for gains at or above this.
    constexpr float limiterIdleGain = 0.9999f;

    /** Retention coefficient for a time in ms; times below 0.01 ms act as 0.01 ms. */
    float timeCoefficient (float ms, double rate) noexcept
    {
        return (float) std::exp (-1.0 / (std::max ((double) ms, 0.01) * 0.001 * rate));
    }

    float smooth (float target, float coefficient, float state) noexcept
    {
        return (1.0f - coefficient) * target + coefficient * state;
    }

    /** A dB reduction (>= 0) as a linear gain, without the silence floor. */
    forcedinline float reductionToLinear (float reductionDb) noexcept
    {
        return dynamicsMath::exp (-reductionDb * nepersPerDb);
    }

    /** A linear gain of at most 1 as dB of reduction (0 or more). */
    float linearToReduction (float gain) noexcept
    {
        return gain < 1.0f ? -dbPerNeper * std::log (std::max (gain, 1.0e-37f)) : 0.0f;
    }

    /** Sets a ramp's target unless it is approximately the current one, so an unchanged
        setting never restarts a running ramp. */
    template <typename Ramp>
    void setRampTarget (Ramp& ramp, float target) noexcept
    {
        if (! approxEqual (target, ramp.getTargetValue()))
            ramp.setTargetValue (target);
    }

    int normalisedMode (int mode) noexcept { return juce::jlimit (0, multiMode, mode); }
    int normalisedStage (int stage) noexcept { return stage == (int) DynamicsStage::limit ? 0 : 1; }
} // namespace

float softKneeGainReduction (float levelDb, float thresholdDb, float kneeDb, float ratio) noexcept
{
    const auto x = levelDb - thresholdDb;
    const auto slope = 1.0f - 1.0f / std::max (ratio, 1.0f);
    const auto halfKnee = kneeDb * 0.5f;

    if (kneeDb > 0.0f && x > -halfKnee && x < halfKnee)
        return (x + halfKnee) * (x + halfKnee) * slope / (2.0f * kneeDb);

    return x > 0.0f ? slope * x : 0.0f;
}

//==============================================================================
void DynamicsModule::prepare (double rate)
{
    sampleRate = preparedRate (rate);

    limiter.prepare (sampleRate);

    multiband.sampleRate = sampleRate;
    multiband.lowHz = 120.0f;
    multiband.highHz = 2500.0f;
    multiband.prepare (sampleRate);

    for (auto& d : dryDelay)
        d.prepare (std::max (2, (int) std::lround (0.002 * sampleRate)));

    makeupRamp.reset (sampleRate, 0.05);
    makeupRamp.setCurrentAndTargetValue (1.0f);
    stageInputRamp.reset (sampleRate, 0.02);
    stageInputRamp.setCurrentAndTargetValue (1.0f);
    mixRamp.reset (sampleRate, 0.02);
    mixRamp.setCurrentAndTargetValue (1.0f);
    depthRamp.reset (sampleRate, 0.05);
    depthRamp.setCurrentAndTargetValue (0.0f);

    reset();
}

void DynamicsModule::reset() noexcept
{
    grEnvelope = grFast = grSlow = meanSquare = 0.0f;
    limiter.reset();
    multiband.reset();

    for (auto& d : dryDelay)
        d.clear();

    readout.gainReductionDb.store (0.0f, std::memory_order_relaxed);
    readout.stageReductionDb.store (0.0f, std::memory_order_relaxed);
    readout.outputPeak.store (0.0f, std::memory_order_relaxed);
    readout.stageActive.store (false, std::memory_order_relaxed);
    for (auto& b : readout.bandGainDb)
        b.store (0.0f, std::memory_order_relaxed);
    readout.maxBandGainDb.store (0.0f, std::memory_order_relaxed);
}

//==============================================================================
DynamicsDetectorConfig DynamicsModule::makeDetectorConfig (const DynamicsSettings& settings) noexcept
{
    DynamicsDetectorConfig c;

    switch ((DynamicsMode) normalisedMode (settings.mode))
    {
        case DynamicsMode::drum:
            c.rmsMs = 5.0f;
            c.kneeDb = std::max (settings.knee, 0.0f);
            c.ratio = std::max (settings.ratio, 1.0f);
            c.attackMs = settings.attack;
            break;

        case DynamicsMode::glue:
            c.rmsMs = 10.0f;
            c.kneeDb = 10.0f;
            c.ratio = settings.glueRatio == 0 ? 2.0f : (settings.glueRatio == 1 ? 4.0f : 10.0f);
            c.attackMs = settings.attack;
            c.dualRelease = settings.autoRelease;
            c.fastReleaseMs = 100.0f;
            c.slowReleaseMs = 1200.0f;
            break;

        case DynamicsMode::vox:
            c.rmsMs = 20.0f;
            c.kneeDb = 16.0f;
            c.ratio = 3.0f;
            c.attackMs = 10.0f;
            c.dualRelease = true;
            c.fastReleaseMs = 60.0f;
            c.slowReleaseMs = 2500.0f;
            break;

        case DynamicsMode::multi:
        default:
            c.rmsMs = 10.0f;
            c.kneeDb = 0.0f;
            c.ratio = 1.0f;
            c.attackMs = settings.attack;
            break;
    }

    return c;
}

DynamicsCoefficients DynamicsModule::makeCoefficients (const DynamicsSettings& settings,
                                                       const DynamicsDetectorConfig& config) const noexcept
{
    DynamicsCoefficients k;
    k.attack = timeCoefficient (config.attackMs, sampleRate);
    k.release = timeCoefficient (settings.release, sampleRate);
    k.fastRelease = timeCoefficient (config.fastReleaseMs, sampleRate);
    k.slowRelease = timeCoefficient (config.slowReleaseMs, sampleRate);
    k.rms = timeCoefficient (config.rmsMs, sampleRate);
    k.limiterRelease = timeCoefficient (settings.limRelease, sampleRate);

    // At or below threshold - knee/2 the computer gives no reduction; compare the mean square
    // against that level directly and skip the logarithm.
    const auto quietDb = settings.threshold - 0.5f * config.kneeDb;
    k.quietPower = quietDb >= -100.0f ? std::pow (10.0f, quietDb * 0.1f) : -1.0f;
    return k;
}

void DynamicsModule::updateParameters (const DynamicsSettings& settings, const DynamicsDetectorConfig& config,
                                       const DynamicsCoefficients& coefficients) noexcept
{
    resetDone = false;

    const auto stage = normalisedStage (settings.stage);
    if (stage != lastStage)
    {
        limiter.reset();
        lastStage = stage;
    }

    const auto mode = normalisedMode (settings.mode);
    if (mode != lastMode)
    {
        if (mode == multiMode)
            multiband.reset();
        else if (lastMode == multiMode)
            grEnvelope = grFast = grSlow = meanSquare = 0.0f;

        lastMode = mode;
    }

    // Crossovers glide a quarter of the remaining distance per block.
    lowSmoothedHz += (juce::jlimit (30.0f, 600.0f, settings.mbLowHz) - lowSmoothedHz) * 0.25f;
    highSmoothedHz += (juce::jlimit (600.0f, 12000.0f, settings.mbHighHz) - highSmoothedHz) * 0.25f;
    const auto low = juce::jlimit (30.0f, 600.0f, lowSmoothedHz);
    const auto high = std::min (std::max (highSmoothedHz, 2.0f * low), (float) (0.45 * sampleRate));

    if (std::abs (low - multiband.lowHz) >= 0.01f || std::abs (high - multiband.highHz) >= 0.01f)
    {
        multiband.lowHz = low;
        multiband.highHz = high;
        multiband.updateCrossovers();
    }

    const float up[3] = { settings.mbUpLow, settings.mbUpMid, settings.mbUpHigh };
    const float down[3] = { settings.mbDnLow, settings.mbDnMid, settings.mbDnHigh };
    multiband.setBandSettings (coefficients.attack, coefficients.release, coefficients.rms, up, down);

    float autoMakeupDb = 0.0f;
    if (settings.autoGain && mode != multiMode)
        autoMakeupDb = juce::jlimit (0.0f, maxAutoMakeupDb,
                                     softKneeGainReduction (-6.0f, settings.threshold, config.kneeDb, config.ratio));

    setRampTarget (makeupRamp, decibelsToGain (autoMakeupDb + settings.makeup));
    setRampTarget (stageInputRamp, decibelsToGain (settings.stageInput));
    setRampTarget (mixRamp, juce::jlimit (0.0f, 1.0f, settings.mix));
    setRampTarget (depthRamp, juce::jlimit (0.0f, 1.0f, settings.depth));
}

float DynamicsModule::computeGainReduction (float left, float right, bool stereo, const DynamicsSettings& settings,
                                            const DynamicsDetectorConfig& config,
                                            const DynamicsCoefficients& coefficients) noexcept
{
    const auto power = stereo ? (left * left + right * right) * 0.5f : left * left;
    meanSquare = smooth (power, coefficients.rms, meanSquare);

    float h = 0.0f;
    if (meanSquare > coefficients.quietPower)
    {
        // 20 log10 (sqrt (meanSquare)) without the square root.
        const auto levelDb = meanSquare > 0.0f ? std::max (0.5f * dbPerNeper * dynamicsMath::logPositive (meanSquare), -100.0f)
                                               : -100.0f;
        h = softKneeGainReduction (levelDb, settings.threshold, config.kneeDb, config.ratio);
    }

    float result;
    if (config.dualRelease)
    {
        const auto h2 = h * 0.5f;
        grFast = smooth (h2, grFast < h2 ? coefficients.attack : coefficients.fastRelease, grFast);
        grSlow = smooth (h2, grSlow < h2 ? coefficients.attack : coefficients.slowRelease, grSlow);
        result = grFast + grSlow;
    }
    else
    {
        result = smooth (h, h > grEnvelope ? coefficients.attack : coefficients.release, grEnvelope);
        grFast = grSlow = result * 0.5f;
    }

    grEnvelope = result;
    return result;
}

//==============================================================================
void DynamicsModule::process (juce::AudioBuffer<float>& buffer, const DynamicsSettings& settings) noexcept
{
    const auto numSamples = buffer.getNumSamples();
    const auto numChannels = buffer.getNumChannels();
    if (numSamples < 1 || numChannels < 1)
        return;

    const auto config = makeDetectorConfig (settings);
    const auto coefficients = makeCoefficients (settings, config);
    updateParameters (settings, config, coefficients);

    const bool stereo = numChannels >= 2;
    const bool isMulti = lastMode == multiMode;
    const bool isLimit = lastStage == (int) DynamicsStage::limit;
    const auto ceilingGain = settings.ceiling > -100.0f ? std::pow (10.0f, settings.ceiling * 0.05f) : 0.0f;
    const auto dryDelaySamples = isLimit ? limiter.lookahead - 1 : 0;

    auto* leftData = buffer.getWritePointer (0);
    auto* rightData = stereo ? buffer.getWritePointer (1) : nullptr;

    // The block's deepest reductions are tracked as linear gains (the smallest stage gain,
    // and the smallest product of stage and compressor gains) and turned into dB once.
    float minStageGain = 1.0f, minTotalGain = 1.0f, maxOutput = 0.0f;
    bool anyActive = false;
    const auto limiterActiveGain = std::pow (10.0f, -limiterActiveDb * 0.05f);

    for (int i = 0; i < numSamples; ++i)
    {
        auto l = leftData[i];
        auto r = stereo ? rightData[i] : 0.0f;

        const auto dl = dryDelay[0].process (l, dryDelaySamples);
        const auto dr = stereo ? dryDelay[1].process (r, dryDelaySamples) : 0.0f;

        const auto g = makeupRamp.getNextValue();
        const auto si = stageInputRamp.getNextValue();
        const auto m = mixRamp.getNextValue();
        const auto dp = depthRamp.getNextValue();

        float compressorGain = 1.0f; // 10^(-q/20) of this sample's compressor reduction q
        if (isMulti)
        {
            multiband.processSample (l, r, stereo, dp);
            const auto q = std::max ({ 0.0f, -multiband.bandGainDb[0], -multiband.bandGainDb[1], -multiband.bandGainDb[2] });
            if (q > 0.0f)
                compressorGain = reductionToLinear (q);
        }
        else
        {
            const auto q = computeGainReduction (l, r, stereo, settings, config, coefficients);
            if (q > 0.0f)
            {
                compressorGain = reductionToLinear (q);
                const auto applied = q < 100.0f ? compressorGain : 0.0f;
                l *= applied;
                r *= applied;
            }
        }

        const auto drive = si * g;
        l *= drive;
        r *= drive;

        float stageGain = 1.0f;
        if (isLimit)
        {
            const auto limiterGain = limiter.processSampleGain (l, stereo ? &r : nullptr, ceilingGain, coefficients.limiterRelease);
            if (limiterGain < limiterIdleGain)
                stageGain = limiterGain;
            anyActive = anyActive || limiterGain < limiterActiveGain;
        }
        else
        {
            const auto p0 = std::max (std::abs (l), std::abs (r));
            l = softClipSample (l, ceilingGain, settings.clipSoft);
            r = softClipSample (r, ceilingGain, settings.clipSoft);
            const auto p1 = std::max (std::abs (l), std::abs (r));

            if (p0 > p1 + 1.0e-5f)
            {
                anyActive = true;
                stageGain = std::max (p1, 1.0e-7f) / p0;
            }
        }

        const auto outL = (1.0f - m) * dl + m * l;
        leftData[i] = outL;
        auto outPeak = std::abs (outL);

        if (stereo)
        {
            const auto outR = (1.0f - m) * dr + m * r;
            rightData[i] = outR;
            outPeak = std::max (outPeak, std::abs (outR));
        }

        minStageGain = std::min (minStageGain, stageGain);
        minTotalGain = std::min (minTotalGain, stageGain * compressorGain);
        maxOutput = std::max (maxOutput, outPeak);
    }

    readout.gainReductionDb.store (linearToReduction (minTotalGain), std::memory_order_relaxed);
    readout.stageReductionDb.store (linearToReduction (minStageGain), std::memory_order_relaxed);
    readout.outputPeak.store (maxOutput, std::memory_order_relaxed);
    readout.stageActive.store (anyActive, std::memory_order_relaxed);

    if (isMulti)
    {
        auto largest = std::isfinite (multiband.bandGainDb[0]) ? multiband.bandGainDb[0] : 0.0f;

        for (int b = 0; b < 3; ++b)
        {
            const auto value = multiband.bandGainDb[b];
            readout.bandGainDb[b].store (value, std::memory_order_relaxed);
            if (b > 0 && std::abs (value) > std::abs (largest))
                largest = value;
        }

        readout.maxBandGainDb.store (largest, std::memory_order_relaxed);
    }
}
