#include "DynamicsModule.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
    constexpr float dbPerNeper = 8.68588963806503655f;   // 20 / ln 10
    constexpr float nepersPerDb = 0.115129254649702284f; // ln 10 / 20

    constexpr int multiMode = (int) DynamicsMode::multi;

    // Upper limit of the automatic makeup gain, dB.
    constexpr float maxAutoMakeupDb = 24.0f;

    // Limiter reductions below this are too small to light the stage indicator, dB.
    constexpr float limiterActiveDb = 0.35f;

    const float limiterActiveGain = std::pow (10.0f, -limiterActiveDb * 0.05f);

    // The limiter reports no reduction for gains at or above this.
    constexpr float limiterIdleGain = 0.9999f;

    /** Retention coefficient for a time in ms; times below 0.01 ms act as 0.01 ms. */
    float timeCoefficient (float ms, double rate) noexcept
    {
        return (float) std::exp (-1.0 / (std::max ((double) ms, 0.01) * 0.001 * rate));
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

    /** Per-block constants of the soft-knee curve. */
    struct KneeShape
    {
        float kneeDb, halfKnee, slope;
    };

    KneeShape kneeShape (float kneeDb, float ratio) noexcept
    {
        return { kneeDb, kneeDb * 0.5f, 1.0f - 1.0f / std::max (ratio, 1.0f) };
    }

    /** The soft-knee reduction (dB) of a level x dB above the threshold, without branches
        (both pieces are computed and one is chosen) so that runs of it vectorise. */
    forcedinline float kneeCurve (float x, const KneeShape& k) noexcept
    {
        const auto inKnee = k.kneeDb > 0.0f && x > -k.halfKnee && x < k.halfKnee;
        const auto curved = (x + k.halfKnee) * (x + k.halfKnee) * k.slope / (2.0f * k.kneeDb);
        const auto straight = x > 0.0f ? k.slope * x : 0.0f;
        return inKnee ? curved : straight;
    }

    /** The static curve over n mean-square powers: target[i] is the reduction (dB) for
        power[i], 0 at or below the quiet power (where the curve gives none anyway). Returns
        false when every power of the run was that quiet. */
    bool staticCurve (const float* power, int n, float quietPower, float threshold, const KneeShape& k, float* target) noexcept
    {
        if (blockPeak (power, nullptr, n) <= quietPower)
        {
            std::fill_n (target, n, 0.0f); // a quiet run: no reduction anywhere
            return false;
        }

        int i = 0;

#if DYNAMICS_SSE2
        {
            using namespace dynamicsLanes;
            const auto zero = _mm_setzero_ps();
            const auto floorDb = splat (-100.0f);
            const auto toDb = splat (0.5f * dbPerNeper);
            const auto thresholdDb = splat (threshold);
            const auto quiet = splat (quietPower);
            const auto halfKnee = splat (k.halfKnee), negativeHalfKnee = splat (-k.halfKnee);
            const auto slope = splat (k.slope), twoKnee = splat (2.0f * k.kneeDb);
            const auto kneeOn = k.kneeDb > 0.0f ? _mm_castsi128_ps (_mm_set1_epi32 (-1)) : zero;

            for (; i + 4 <= n; i += 4)
            {
                const auto p = _mm_loadu_ps (power + i);
                const auto levelDb = select (_mm_cmpgt_ps (p, zero), maxOf (_mm_mul_ps (toDb, logPositive (p)), floorDb), floorDb);
                const auto x = _mm_sub_ps (levelDb, thresholdDb);
                const auto inKnee = _mm_and_ps (kneeOn, _mm_and_ps (_mm_cmpgt_ps (x, negativeHalfKnee), _mm_cmplt_ps (x, halfKnee)));
                const auto shifted = _mm_add_ps (x, halfKnee);
                const auto curved = _mm_div_ps (_mm_mul_ps (_mm_mul_ps (shifted, shifted), slope), twoKnee);
                const auto straight = select (_mm_cmpgt_ps (x, zero), _mm_mul_ps (slope, x), zero);
                const auto h = select (inKnee, curved, straight);
                _mm_storeu_ps (target + i, select (_mm_cmpgt_ps (p, quiet), h, zero));
            }
        }
#endif

        for (; i < n; ++i)
        {
            const auto p = power[i];
            const auto levelDb = p > 0.0f ? std::max (0.5f * dbPerNeper * dynamicsMath::logPositive (p), -100.0f) : -100.0f;
            const auto h = kneeCurve (levelDb - threshold, k);
            target[i] = p > quietPower ? h : 0.0f;
        }
        return true;
    }

    /** Linear gains of n reductions q (dB): compressorGain[i] = 10^(-q/20), 1 for no
        reduction; applied[i] the same but 0 from 100 dB of reduction on. Returns false when
        nothing in the run was reduced (every gain 1). */
    bool reductionGains (const float* reductionDb, int n, float* compressorGain, float* applied) noexcept
    {
        if (blockPeak (reductionDb, nullptr, n) <= 0.0f)
        {
            std::fill_n (compressorGain, n, 1.0f); // nothing reduced in the run
            std::fill_n (applied, n, 1.0f);
            return false;
        }

        int i = 0;

#if DYNAMICS_SSE2
        {
            using namespace dynamicsLanes;
            const auto zero = _mm_setzero_ps();
            const auto one = splat (1.0f);
            const auto signBit = splat (-0.0f);
            const auto toNepers = splat (nepersPerDb);
            const auto mute = splat (100.0f);

            for (; i + 4 <= n; i += 4)
            {
                const auto q = _mm_loadu_ps (reductionDb + i);
                const auto gain = dynamicsLanes::exp (_mm_mul_ps (_mm_xor_ps (q, signBit), toNepers));
                const auto reducing = _mm_cmpgt_ps (q, zero);
                _mm_storeu_ps (compressorGain + i, select (reducing, gain, one));
                _mm_storeu_ps (applied + i, select (reducing, select (_mm_cmplt_ps (q, mute), gain, zero), one));
            }
        }
#endif

        for (; i < n; ++i)
        {
            const auto q = reductionDb[i];
            const auto gain = reductionToLinear (q);
            compressorGain[i] = q > 0.0f ? gain : 1.0f;
            applied[i] = q > 0.0f ? (q < 100.0f ? gain : 0.0f) : 1.0f;
        }
        return true;
    }

    template <typename Ramp>
    void fillRamp (Ramp& ramp, float* values, int n) noexcept
    {
        if (! ramp.isSmoothing())
        {
            std::fill_n (values, n, ramp.getTargetValue());
            return;
        }

        for (int i = 0; i < n; ++i)
            values[i] = ramp.getNextValue();
    }

    void multiplyInPlace (float* x, const float* gains, int n) noexcept
    {
        for (int i = 0; i < n; ++i)
            x[i] *= gains[i];
    }

    constexpr int longRun = 1 << 30; // saturation of the silent-run counter

    int addRun (int run, int n) noexcept
    {
        return run < longRun - n ? run + n : longRun;
    }

    /** A reduction (dB) as it relaxes on silence: below 1e-7 dB it is let go, since the gain
        10^(-q/20) of such a q already rounds to exactly 1. Without this the envelopes would
        take minutes to reach 0 by underflow. */
    float dropNegligible (float reductionDb) noexcept
    {
        return reductionDb < 1.0e-7f ? 0.0f : reductionDb;
    }

    /** What flush-to-zero does, done here so a host without it cannot leave the silent mean
        square stuck on a denormal it never rounds away from. */
    float flushDenormal (float x) noexcept
    {
        return x < std::numeric_limits<float>::min() ? 0.0f : x;
    }

    int normalisedMode (int mode) noexcept { return juce::jlimit (0, multiMode, mode); }
    int normalisedStage (int stage) noexcept { return stage == (int) DynamicsStage::limit ? 0 : 1; }
} // namespace

float softKneeGainReduction (float levelDb, float thresholdDb, float kneeDb, float ratio) noexcept
{
    return kneeCurve (levelDb - thresholdDb, kneeShape (kneeDb, ratio));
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

    silentRun = longRun; // nothing held: the first silent block may be skipped
    asleep = false;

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

    k.ceilingGain = settings.ceiling > -100.0f ? std::pow (10.0f, settings.ceiling * 0.05f) : 0.0f;
    return k;
}

bool DynamicsModule::CoefficientInputs::operator== (const CoefficientInputs& other) const noexcept
{
    return attackMs == other.attackMs && releaseMs == other.releaseMs && fastReleaseMs == other.fastReleaseMs
           && slowReleaseMs == other.slowReleaseMs && rmsMs == other.rmsMs && limiterReleaseMs == other.limiterReleaseMs
           && thresholdDb == other.thresholdDb && kneeDb == other.kneeDb && ceilingDb == other.ceilingDb && rate == other.rate;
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

void DynamicsModule::computeGainReduction (const float* left, const float* right, int n, const DynamicsSettings& settings,
                                           const DynamicsDetectorConfig& config, const DynamicsCoefficients& coefficients,
                                           float* reductionDb) noexcept
{
    // The recursions (mean square, envelopes) run as tight serial loops; everything between
    // them runs as loops over independent samples. Each value is computed with the same
    // operations in the same order as one sample at a time would.
    const auto rmsKeep = coefficients.rms;
    const auto rmsTake = 1.0f - rmsKeep;
    float weighted[runLength];
    if (right != nullptr)
        for (int i = 0; i < n; ++i)
        {
            const auto power = (left[i] * left[i] + right[i] * right[i]) * 0.5f;
            weighted[i] = rmsTake * power;
        }
    else
        for (int i = 0; i < n; ++i)
        {
            const auto power = left[i] * left[i];
            weighted[i] = rmsTake * power;
        }

    float power[runLength];
    auto ms = meanSquare;
    for (int i = 0; i < n; ++i)
    {
        ms = weighted[i] + rmsKeep * ms;
        power[i] = ms;
    }
    meanSquare = ms;

    float target[runLength];
    const auto anyTarget = staticCurve (power, n, coefficients.quietPower, settings.threshold,
                                        kneeShape (config.kneeDb, config.ratio), target);

    // No target and nothing held: the envelopes stay at exactly 0.
    if (! anyTarget && grEnvelope == 0.0f && grFast == 0.0f && grSlow == 0.0f)
    {
        std::fill_n (reductionDb, n, 0.0f);
        return;
    }

    const auto attack = coefficients.attack;
    const auto attackTake = 1.0f - attack;

    if (config.dualRelease)
    {
        // Each half follows half the target, attacking or releasing on its own.
        const auto fast = coefficients.fastRelease, slow = coefficients.slowRelease;
        const auto fastTake = 1.0f - fast, slowTake = 1.0f - slow;
        float half[runLength], attackPart[runLength], fastPart[runLength], slowPart[runLength];
        for (int i = 0; i < n; ++i)
        {
            const auto h2 = target[i] * 0.5f;
            half[i] = h2;
            attackPart[i] = attackTake * h2;
            fastPart[i] = fastTake * h2;
            slowPart[i] = slowTake * h2;
        }

        auto f = grFast, sl = grSlow;
        for (int i = 0; i < n; ++i)
        {
            const auto h2 = half[i];
            const auto fastAttacking = attackPart[i] + attack * f;
            const auto fastReleasing = fastPart[i] + fast * f;
            const auto slowAttacking = attackPart[i] + attack * sl;
            const auto slowReleasing = slowPart[i] + slow * sl;
            f = f < h2 ? fastAttacking : fastReleasing;
            sl = sl < h2 ? slowAttacking : slowReleasing;
            reductionDb[i] = f + sl;
        }
        grFast = f;
        grSlow = sl;
        grEnvelope = reductionDb[n - 1];
    }
    else
    {
        const auto release = coefficients.release;
        const auto releaseTake = 1.0f - release;
        float attackPart[runLength], releasePart[runLength];
        for (int i = 0; i < n; ++i)
        {
            attackPart[i] = attackTake * target[i];
            releasePart[i] = releaseTake * target[i];
        }

        auto g = grEnvelope;
        for (int i = 0; i < n; ++i)
        {
            const auto attacking = attackPart[i] + attack * g;
            const auto releasing = releasePart[i] + release * g;
            g = target[i] > g ? attacking : releasing;
            reductionDb[i] = g;
        }
        grEnvelope = g;
        grFast = grSlow = g * 0.5f;
    }
}

//==============================================================================
void DynamicsModule::process (juce::AudioBuffer<float>& buffer, const DynamicsSettings& settings) noexcept
{
    const auto numSamples = buffer.getNumSamples();
    const auto numChannels = buffer.getNumChannels();
    if (numSamples < 1 || numChannels < 1)
        return;

    const auto config = makeDetectorConfig (settings);
    const CoefficientInputs inputs { config.attackMs, settings.release, config.fastReleaseMs, config.slowReleaseMs, config.rmsMs,
                                     settings.limRelease, settings.threshold, config.kneeDb, settings.ceiling, sampleRate };
    if (! (inputs == coefficientInputs))
    {
        blockCoefficients = makeCoefficients (settings, config);
        coefficientInputs = inputs;
    }
    const auto& coefficients = blockCoefficients;
    updateParameters (settings, config, coefficients);

    const bool stereo = numChannels >= 2;
    const bool isMulti = lastMode == multiMode;
    const bool isLimit = lastStage == (int) DynamicsStage::limit;
    const auto ceilingGain = coefficients.ceilingGain;
    const auto dryDelaySamples = isLimit ? limiter.lookahead - 1 : 0;
    const auto kneeStart = (1.0f - std::min (std::max (settings.clipSoft, 0.0f), 1.0f)) * ceilingGain;

    // A silent block is skipped once the module's own state has nothing left to play.
    const auto silentInput = isSilent (buffer);
    if (sleepOnSilence && silentInput && canSleep (isMulti, stereo, coefficients))
    {
        sleep (buffer, isMulti, isLimit, coefficients, config);
        silentRun = addRun (silentRun, numSamples);
        return;
    }

    asleep = false;
    silentRun = silentInput ? addRun (silentRun, numSamples) : 0;

    auto* leftData = buffer.getWritePointer (0);
    auto* rightData = stereo ? buffer.getWritePointer (1) : nullptr;

    // The block's deepest reductions are tracked as linear gains (the smallest stage gain,
    // and the smallest product of stage and compressor gains) and turned into dB once.
    float minStageGain = 1.0f, minTotalGain = 1.0f, maxOutput = 0.0f;
    bool anyActive = false;

    for (int start = 0; start < numSamples; start += runLength)
    {
        const auto n = std::min (runLength, numSamples - start);
        auto* l = leftData + start;
        auto* r = stereo ? rightData + start : nullptr;

        float dryL[runLength], dryR[runLength];
        dryDelay[0].process (l, dryL, n, dryDelaySamples);
        if (stereo)
            dryDelay[1].process (r, dryR, n, dryDelaySamples);

        // Makeup and stage input both resting at exactly 1 drive the stage with the signal as is.
        const auto unityDrive = ! makeupRamp.isSmoothing() && ! stageInputRamp.isSmoothing()
                                && makeupRamp.getTargetValue() == 1.0f && stageInputRamp.getTargetValue() == 1.0f;

        float makeup[runLength], stageInput[runLength], mix[runLength], depth[runLength];
        fillRamp (makeupRamp, makeup, n);
        fillRamp (stageInputRamp, stageInput, n);
        fillRamp (mixRamp, mix, n);
        fillRamp (depthRamp, depth, n);

        // Compressor: compressorGain[i] = 10^(-q/20) of frame i's reduction q.
        float compressorGain[runLength];
        if (isMulti)
        {
            float deepestCut[runLength], unused[runLength];
            multiband.process (l, r, n, depth, deepestCut);
            reductionGains (deepestCut, n, compressorGain, unused);
        }
        else
        {
            float reduction[runLength];
            computeGainReduction (l, r, n, settings, config, coefficients, reduction);

            float applied[runLength];
            if (reductionGains (reduction, n, compressorGain, applied))
            {
                multiplyInPlace (l, applied, n);
                if (r != nullptr)
                    multiplyInPlace (r, applied, n);
            }
        }

        if (! unityDrive)
        {
            float drive[runLength];
            for (int i = 0; i < n; ++i)
                drive[i] = stageInput[i] * makeup[i];
            multiplyInPlace (l, drive, n);
            if (r != nullptr)
                multiplyInPlace (r, drive, n);
        }

        // Stage.
        float stageGain[runLength];
        if (isLimit)
        {
            float limiterGain[runLength];
            limiter.process (l, r, n, ceilingGain, coefficients.limiterRelease, limiterGain);

            for (int i = 0; i < n; ++i)
                stageGain[i] = limiterGain[i] < limiterIdleGain ? limiterGain[i] : 1.0f;
            anyActive = anyActive || juce::FloatVectorOperations::findMinimum (limiterGain, n) < limiterActiveGain;
        }
        else if (blockPeak (l, r, n) <= kneeStart)
        {
            std::fill_n (stageGain, n, 1.0f); // every sample passes the clipper untouched
        }
        else
        {
            for (int i = 0; i < n; ++i)
            {
                const auto right = r != nullptr ? r[i] : 0.0f;
                const auto p0 = std::max (std::abs (l[i]), std::abs (right));
                l[i] = softClipSample (l[i], ceilingGain, settings.clipSoft);
                const auto clippedRight = softClipSample (right, ceilingGain, settings.clipSoft);
                if (r != nullptr)
                    r[i] = clippedRight;
                const auto p1 = std::max (std::abs (l[i]), std::abs (clippedRight));

                stageGain[i] = 1.0f;
                if (p0 > p1 + 1.0e-5f)
                {
                    anyActive = true;
                    stageGain[i] = std::max (p1, 1.0e-7f) / p0;
                }
            }
        }

        // Output: the wet signal mixed with the aligned dry one.
        for (int i = 0; i < n; ++i)
            l[i] = (1.0f - mix[i]) * dryL[i] + mix[i] * l[i];
        if (r != nullptr)
            for (int i = 0; i < n; ++i)
                r[i] = (1.0f - mix[i]) * dryR[i] + mix[i] * r[i];

        float totalGain[runLength];
        for (int i = 0; i < n; ++i)
            totalGain[i] = stageGain[i] * compressorGain[i];

        minStageGain = std::min (minStageGain, juce::FloatVectorOperations::findMinimum (stageGain, n));
        minTotalGain = std::min (minTotalGain, juce::FloatVectorOperations::findMinimum (totalGain, n));
        maxOutput = std::max (maxOutput, blockPeak (l, r, n));
    }

    publishReadout (minTotalGain, minStageGain, maxOutput, anyActive, isMulti);
}

void DynamicsModule::publishReadout (float minTotalGain, float minStageGain, float maxOutput, bool anyActive, bool isMulti) noexcept
{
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

//==============================================================================
bool DynamicsModule::canSleep (bool isMulti, bool stereo, const DynamicsCoefficients& coefficients) const noexcept
{
    // The dry path and the limiter hold the last few ms of input: all of it must be silence.
    const auto heldSamples = std::max (dryDelay[0].samples.size(), limiter.delay[0].samples.size());
    if ((size_t) silentRun < heldSamples)
        return false;

    if (isMulti)
        return multiband.hasRungOut (stereo);

    // At or below the quiet power the detector asks for no reduction, and on silence the
    // mean square only falls: the envelopes just release from here on.
    return meanSquare <= coefficients.quietPower;
}

void DynamicsModule::sleep (juce::AudioBuffer<float>& buffer, bool isMulti, bool isLimit,
                            const DynamicsCoefficients& coefficients, const DynamicsDetectorConfig& config) noexcept
{
    const auto n = buffer.getNumSamples();
    const auto stereo = buffer.getNumChannels() >= 2;

    // What the delays and filters still hold is below the silence threshold: let it go, so
    // that waking starts from exact silence.
    if (! asleep)
    {
        for (auto& d : dryDelay)
            d.clear();
        for (auto& d : limiter.delay)
            d.clear();
        multiband.clearFilters (stereo);
        asleep = true;
    }

    buffer.clear();

    for (auto* ramp : { &makeupRamp, &stageInputRamp, &mixRamp, &depthRamp })
        for (int i = 0; i < n && ramp->isSmoothing(); ++i)
            ramp->getNextValue();

    // The compressor's reduction only relaxes on silence, and the limiter's gain only
    // recovers: the block's deepest reductions are those of its first sample.
    const auto firstReduction = isMulti ? multiband.advanceSilent (n, stereo)
                                        : advanceDetectorSilent (n, config, coefficients);
    const auto compressorGain = firstReduction > 0.0f ? reductionToLinear (firstReduction) : 1.0f;

    auto stageGain = 1.0f;
    bool anyActive = false;
    if (isLimit)
    {
        const auto limiterGain = limiter.advanceSilent (n, coefficients.limiterRelease);
        stageGain = limiterGain < limiterIdleGain ? limiterGain : 1.0f;
        anyActive = limiterGain < limiterActiveGain;
    }

    publishReadout (std::min (1.0f, stageGain * compressorGain), stageGain, 0.0f, anyActive, isMulti);
}

float DynamicsModule::advanceDetectorSilent (int n, const DynamicsDetectorConfig& config,
                                             const DynamicsCoefficients& coefficients) noexcept
{
    // Zero power and zero target: computeGainReduction's recursions reduce to products
    // (0 + c x state), run here sample by sample so that they round as they would.
    if (meanSquare == 0.0f && grEnvelope == 0.0f && grFast == 0.0f && grSlow == 0.0f)
        return 0.0f;

    const auto rmsKeep = coefficients.rms;
    auto ms = meanSquare;

    if (config.dualRelease)
    {
        const auto fast = coefficients.fastRelease, slow = coefficients.slowRelease;
        auto f = fast * grFast, sl = slow * grSlow;
        ms = rmsKeep * ms;
        const auto first = f + sl;

        for (int i = 1; i < n; ++i)
        {
            f = fast * f;
            sl = slow * sl;
            ms = rmsKeep * ms;
        }

        grFast = dropNegligible (f);
        grSlow = dropNegligible (sl);
        grEnvelope = grFast + grSlow;
        meanSquare = flushDenormal (ms);
        return first;
    }

    const auto release = coefficients.release;
    auto g = release * grEnvelope;
    ms = rmsKeep * ms;
    const auto first = g;

    for (int i = 1; i < n; ++i)
    {
        g = release * g;
        ms = rmsKeep * ms;
    }

    grEnvelope = dropNegligible (g);
    grFast = grSlow = grEnvelope * 0.5f;
    meanSquare = flushDenormal (ms);
    return first;
}
