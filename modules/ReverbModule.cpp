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

constexpr int quietLimit = 1 << 30;   // quiet counts stop here

/** tanh within 1.1e-4 and never beyond +-1: JUCE's Pade form on -5..5 (it overshoots
    1 by 1e-5 at the ends) and +-1 outside, where tanh is within 1e-4 of it. */
inline float boundedTanh (float x) noexcept
{
    const auto y = juce::dsp::FastMathApproximations::tanh (juce::jlimit (-5.0f, 5.0f, x));
    return juce::jlimit (-1.0f, 1.0f, y);
}

/** Sets a ramp's target unless it is approximately the current one, so a setting that
    arrives again within rounding never restarts a running ramp. */
template <typename Ramp>
void setRampTarget (Ramp& ramp, float target) noexcept
{
    if (! approxEqual (target, ramp.getTargetValue()))
        ramp.setTargetValue (target);
}

/** boundedTanh on four values at once. */
inline reverbLanes::F4 boundedTanh (reverbLanes::F4 x) noexcept
{
    using namespace reverbLanes;
    const auto c = atMost (atLeast (x, splat (-5.0f)), splat (5.0f));
    const auto c2 = c * c;
    const auto numerator = c * (splat (135135.0f) + c2 * (splat (17325.0f) + c2 * (splat (378.0f) + c2)));
    const auto denominator = splat (135135.0f) + c2 * (splat (62370.0f) + c2 * (splat (3150.0f) + splat (28.0f) * c2));
    return atMost (atLeast (numerator / denominator, splat (-1.0f)), splat (1.0f));
}

/** A ramp's next n values, as n calls of getNextValue. */
template <typename Ramp>
void fillRamp (Ramp& ramp, float* dest, int n) noexcept
{
    if (! ramp.isSmoothing())
    {
        std::fill (dest, dest + n, ramp.getTargetValue());
        return;
    }

    for (int i = 0; i < n; ++i)
        dest[i] = ramp.getNextValue();
}

/** Per sample: both inputs written, both lines read the ramp's distance behind the
    newest sample, as DelayBuffer::write and readInterpolated. */
template <typename Ramp>
void readPreDelay (DelayBuffer& lineL, DelayBuffer& lineR, Ramp& ramp, const float* inL, const float* inR,
                   float* outL, float* outR, int n) noexcept
{
    auto* sl = lineL.samples.data();
    auto* sr = lineR.samples.data();
    const auto mask = lineL.mask;
    const auto limit = (float) (mask - 2);
    auto w = lineL.writeIndex;

    auto step = [&] (int i, int whole, float fraction)
    {
        sl[w] = inL[i];
        sr[w] = inR[i];
        w = (w + 1) & mask;
        const auto newer = (w - 1 - whole) & mask;
        const auto older = (w - 2 - whole) & mask;
        outL[i] = sl[newer] + (sl[older] - sl[newer]) * fraction;
        outR[i] = sr[newer] + (sr[older] - sr[newer]) * fraction;
    };

    if (ramp.isSmoothing())
    {
        for (int i = 0; i < n; ++i)
        {
            const auto c = juce::jlimit (0.0f, limit, ramp.getNextValue());
            const auto whole = (int) c;
            step (i, whole, c - (float) whole);
        }
    }
    else
    {
        const auto c = juce::jlimit (0.0f, limit, ramp.getTargetValue());
        const auto whole = (int) c;
        const auto fraction = c - (float) whole;

        if (whole + n + 2 > mask)
        {
            // So long a delay that the run's own writes would reach its reads.
            for (int i = 0; i < n; ++i)
                step (i, whole, fraction);
        }
        else
        {
            // The whole run goes in first; sample i then reads at the same distance
            // behind its own position, four samples at a time where nothing wraps.
            using namespace reverbLanes;
            const auto start = w;
            const auto firstPart = std::min (n, mask + 1 - start);
            std::copy (inL, inL + firstPart, sl + start);
            std::copy (inR, inR + firstPart, sr + start);
            std::copy (inL + firstPart, inL + n, sl);
            std::copy (inR + firstPart, inR + n, sr);
            w = (start + n) & mask;

            const auto f = splat (fraction);
            int i = 0;
            for (; i + 4 <= n; i += 4)
            {
                const auto newer = (start + i - whole) & mask;
                if (newer >= 1 && newer <= mask - 3)
                {
                    const auto al = load (sl + newer), bl = load (sl + newer - 1);
                    const auto ar = load (sr + newer), br = load (sr + newer - 1);
                    store (outL + i, al + (bl - al) * f);
                    store (outR + i, ar + (br - ar) * f);
                }
                else
                {
                    for (int k = i; k < i + 4; ++k)
                    {
                        const auto at = (start + k - whole) & mask, before = (at - 1) & mask;
                        outL[k] = sl[at] + (sl[before] - sl[at]) * fraction;
                        outR[k] = sr[at] + (sr[before] - sr[at]) * fraction;
                    }
                }
            }

            for (; i < n; ++i)
            {
                const auto at = (start + i - whole) & mask, before = (at - 1) & mask;
                outL[i] = sl[at] + (sl[before] - sl[at]) * fraction;
                outR[i] = sr[at] + (sr[before] - sr[at]) * fraction;
            }
        }
    }

    lineL.writeIndex = w;
    lineR.writeIndex = w;
}

} // namespace

void ReverbModule::prepare (double newSampleRate)
{
    sampleRate = preparedRate (newSampleRate);
    rateScale = sampleRate / 48000.0;

    preDelayL.prepare (16 + (int) (maxPreDelaySeconds * sampleRate));
    preDelayR.prepare (16 + (int) (maxPreDelaySeconds * sampleRate));

    // Rings as long as the longest stage needs (at the longest diffuserScale).
    auto diffuserSpan = 0;
    for (const auto& side : diffuserBases)
        for (auto base : side)
            diffuserSpan = std::max (diffuserSpan, 26 + (int) (maxDiffuserScale * base * rateScale));
    inputDiffusers.prepare (diffuserSpan);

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
    settingsApplied = false;
    reset();
}

void ReverbModule::clearInputSide() noexcept
{
    preDelayL.clear();
    preDelayR.clear();
    earlyL.clear();
    earlyR.clear();

    inputDiffusers.clear();
}

void ReverbModule::clearSignal() noexcept
{
    clearInputSide();

    for (int ch = 0; ch < 2; ++ch)
    {
        lowCutState[ch][0] = lowCutState[ch][1] = 0.0f;
        highCutState[ch][0] = highCutState[ch][1] = 0.0f;
        colorState[ch] = 0.0f;
    }

    network.clear();
    shimmer.clearSignal();
}

void ReverbModule::reset() noexcept
{
    clearSignal();
    shimmer.reset();

    knownClear = true;
    asleep = false;
    quietInput = quietWet = 0;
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

    earlyRun = maxRun;
    for (int i = 0; i < tapCount; ++i)
        earlyRun = std::min (earlyRun, earlyL.size - 1 - tapWhole[i]);
    earlyRun = std::max (1, earlyRun);

    inputDiffusers.gain = juce::jlimit (-0.85f, 0.85f, dn * c.diffuserGain);
    for (int ch = 0; ch < 2; ++ch)
        for (int k = 0; k < 4; ++k)
            inputDiffusers.length[ch][k] = std::max (2, (int) (c.diffuserScale * (float) diffuserBases[ch][k] * (float) rateScale));

    color = juce::jlimit (-1.0f, 1.0f, settings.color);
    colorCoef = onePoleCoefficient (colorPivotHz, sampleRate);
    colorLowGain = std::pow (10.0f, -colorTiltDb * color / 20.0f);
    colorHighGain = std::pow (10.0f, colorTiltDb * color / 20.0f);

    lowCutCoef = onePoleCoefficient (juce::jlimit (20.0f, 2000.0f, settings.lowCut), sampleRate);
    highCutCoef = onePoleCoefficient (juce::jlimit (500.0f, 20000.0f, settings.highCut), sampleRate);

    appliedSettings = settings;
    settingsApplied = true;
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

    // The character's coefficients only change with the settings.
    const auto c = settingsApplied && settings == appliedSettings ? getReverbCharacter (settings.type) : computeCharacter (settings);

    setRampTarget (mixRamp, juce::jlimit (0.0f, 1.0f, settings.mix));
    setRampTarget (widthRamp, juce::jlimit (0.0f, 2.0f, settings.width));

    const auto preDelaySamples = (std::max (settings.preDelay, 0.0f) + c.basePreDelay) * 0.001 * sampleRate;
    setRampTarget (preDelayRamp, (float) juce::jlimit (0.0, maxPreDelaySeconds * sampleRate - 4.0, preDelaySamples));
    setRampTarget (freezeRamp, settings.freeze ? 1.0f : 0.0f);
    setRampTarget (shimmerRamp, juce::jlimit (0.0f, 1.0f, settings.shimmer) * shimmerFeedback);

    const auto shimmerWanted = shimmerRamp.getTargetValue() > 0.0f || shimmerRamp.getCurrentValue() > 0.0f;
    if (shimmerWanted && ! shimmerActive)
        shimmer.reset();   // re-engaged from silence: the same grain pattern every time
    shimmerActive = shimmerWanted;

    // Silence in, and nothing left ringing: clear the block instead of running it.
    if (isSilent (buffer))
    {
        if (sleepOnSilence && ! asleep && (knownClear || hasDiedAway()))
        {
            if (! knownClear)
                clearSignal();   // everything left is below the threshold: the next sound starts from zero
            asleep = true;
        }

        if (asleep)
        {
            sleepThrough (numSamples);
            buffer.clear();
            return;
        }

        quietInput = std::min (quietInput + numSamples, quietLimit);
    }
    else
    {
        quietInput = 0;
        knownClear = false;
    }

    asleep = false;

    auto* left = buffer.getWritePointer (0);
    auto* right = numChannels > 1 ? buffer.getWritePointer (1) : nullptr;
    const auto run = tapCount > 0 ? earlyRun : maxRun;

    auto wetPeak = 0.0f;
    for (int start = 0; start < numSamples; start += run)
        wetPeak = std::max (wetPeak, processRun (left + start, right != nullptr ? right + start : nullptr,
                                                 std::min (run, numSamples - start), c.earlyLevel, c.lateLevel));

    quietWet = wetPeak > silenceThreshold ? 0 : std::min (quietWet + numSamples, quietLimit);
}

bool ReverbModule::hasDiedAway() noexcept
{
    // Silent input has filled the pre-delay and early rings; the network has put out
    // nothing audible for long enough to have rewritten its rings (and the shimmer's).
    const auto inputSpan = (int) preDelayL.samples.size() + earlyL.size;
    const auto wetSpan = network.getRingSpan() + (shimmerActive ? shimmer.getRingSpan() : 0);
    if (quietInput < inputSpan || quietWet < wetSpan)
        return false;

    auto within = [] (float x) { return std::abs (x) <= silenceThreshold; };
    auto statesQuiet = true;
    for (int ch = 0; ch < 2; ++ch)
        statesQuiet = statesQuiet && within (lowCutState[ch][0]) && within (lowCutState[ch][1]) && within (highCutState[ch][0])
                      && within (highCutState[ch][1]) && within (colorState[ch]);

    const auto diffusersQuiet = allWithin (inputDiffusers.rings, silenceThreshold);

    // The counts make this scan rare: once when the tail has gone, or once per span if
    // something (a frozen line, a stubborn shimmer) still holds sound.
    if (statesQuiet && diffusersQuiet && network.isWithin (silenceThreshold)
        && (! shimmerActive || shimmer.isWithin (silenceThreshold)))
        return true;

    quietWet = 0;
    return false;
}

void ReverbModule::sleepThrough (int numSamples) noexcept
{
    for (auto* ramp : { &preDelayRamp, &mixRamp, &widthRamp, &freezeRamp, &shimmerRamp })
        for (int i = 0; i < numSamples && ramp->isSmoothing(); ++i)
            ramp->getNextValue();

    network.advanceModulation (numSamples);
    if (shimmerActive)
        shimmer.advance (numSamples);
}

float ReverbModule::processRun (float* left, float* right, int numSamples, float earlyLevel, float lateLevel) noexcept
{
    using namespace reverbLanes;

    const auto n = numSamples;
    const auto* inRight = right != nullptr ? right : left;   // a mono block feeds both sides

    // Per-sample ramp values for the run (the constant target when a ramp has settled).
    alignas (16) float freezeGain[maxRun], shimmerGain[maxRun], widthGain[maxRun], mixGain[maxRun];
    fillRamp (freezeRamp, freezeGain, n);
    fillRamp (widthRamp, widthGain, n);
    fillRamp (mixRamp, mixGain, n);
    if (shimmerActive)
        fillRamp (shimmerRamp, shimmerGain, n);

    // Pre-delay, as DelayBuffer::write and readInterpolated on both sides.
    alignas (16) float pre[2][maxRun];
    readPreDelay (preDelayL, preDelayR, preDelayRamp, left, inRight, pre[0], pre[1], n);

    // Early reflections: the run is written first, then each tap adds its whole run.
    alignas (16) float early[2][maxRun];
    std::fill (early[0], early[0] + n, 0.0f);
    std::fill (early[1], early[1] + n, 0.0f);
    if (tapCount > 0)
    {
        const auto start = earlyL.writeIndex;
        for (int i = 0; i < n; ++i)
        {
            earlyL.write (pre[0][i]);
            earlyR.write (pre[1][i]);
        }

        // Each tap's newer reads for the run are positions start - whole ..., each older
        // one the position before; the mirrored ring keeps them contiguous. Four samples
        // at a time take every tap in turn, the sums kept in registers.
        const float* newerL[maxTaps];
        const float* newerR[maxTaps];
        for (int t = 0; t < tapCount; ++t)
        {
            const auto first = ((start - tapWhole[t] - 1) & earlyL.mask) + 1;
            newerL[t] = earlyL.samples.data() + first;
            newerR[t] = earlyR.samples.data() + first;
        }

        int i = 0;
        for (; i + 4 <= n; i += 4)
        {
            auto sumL = splat (0.0f), sumR = splat (0.0f);
            for (int t = 0; t < tapCount; ++t)
            {
                const auto f = splat (tapFraction[t]);
                const auto aL = load (newerL[t] + i), bL = load (newerL[t] + i - 1);
                const auto aR = load (newerR[t] + i), bR = load (newerR[t] + i - 1);
                sumL = sumL + splat (tapGainL[t]) * (aL + (bL - aL) * f);
                sumR = sumR + splat (tapGainR[t]) * (aR + (bR - aR) * f);
            }
            storeAligned (early[0] + i, sumL);
            storeAligned (early[1] + i, sumR);
        }

        for (; i < n; ++i)
        {
            for (int t = 0; t < tapCount; ++t)
            {
                const auto f = tapFraction[t];
                early[0][i] += tapGainL[t] * (newerL[t][i] + (newerL[t][i - 1] - newerL[t][i]) * f);
                early[1][i] += tapGainR[t] * (newerR[t][i] + (newerR[t][i - 1] - newerR[t][i]) * f);
            }
        }
    }

    alignas (16) float diffused[2][maxRun];
    inputDiffusers.process (pre[0], pre[1], diffused[0], diffused[1], n);

    // Freeze fades the input out of the network; the shimmer feeds back into it.
    alignas (16) float late[2][maxRun];
    if (shimmerActive)
    {
        // The network's outputs for as many samples as it can read ahead go to the
        // shimmer, whose shifted output joins those samples' network input.
        alignas (16) float shifted[2][maxRun], feed[2][maxRun];
        for (int done = 0; done < n;)
        {
            const auto run = std::min (n - done, network.getReadAhead());
            network.readRun (late[0] + done, late[1] + done, run);
            shimmer.processRun (late[0] + done, late[1] + done, shifted[0], shifted[1], run);

            int i = 0;
            for (; i + 4 <= run; i += 4)
            {
                const auto open = splat (1.0f) - load (freezeGain + done + i);
                const auto amount = open * load (shimmerGain + done + i);
                for (int ch = 0; ch < 2; ++ch)
                    store (feed[ch] + i, open * load (diffused[ch] + done + i) + amount * boundedTanh (load (shifted[ch] + i)));
            }

            for (; i < run; ++i)
            {
                const auto f = freezeGain[done + i];
                const auto sh = shimmerGain[done + i];
                feed[0][i] = (1.0f - f) * diffused[0][done + i] + (1.0f - f) * sh * boundedTanh (shifted[0][i]);
                feed[1][i] = (1.0f - f) * diffused[1][done + i] + (1.0f - f) * sh * boundedTanh (shifted[1][i]);
            }

            network.writeRun (feed[0], feed[1], run);
            done += run;
        }
    }
    else
    {
        alignas (16) float feed[2][maxRun];
        for (int i = 0; i < n; ++i)
        {
            feed[0][i] = (1.0f - freezeGain[i]) * diffused[0][i];
            feed[1][i] = (1.0f - freezeGain[i]) * diffused[1][i];
        }
        network.processBlock (feed[0], feed[1], late[0], late[1], n);
    }

    // Wet sum, then per side two stages of (one-pole high-pass at the low cut, one-pole
    // low-pass at the high cut) and the colour tilt, both sides in one vector.
    alignas (16) float wet[2][maxRun];
    const auto lowCutK = splat (lowCutCoef), highCutK = splat (highCutCoef);
    auto lowCut0 = lanes (lowCutState[0][0], lowCutState[1][0], 0.0f, 0.0f);
    auto lowCut1 = lanes (lowCutState[0][1], lowCutState[1][1], 0.0f, 0.0f);
    auto highCut0 = lanes (highCutState[0][0], highCutState[1][0], 0.0f, 0.0f);
    auto highCut1 = lanes (highCutState[0][1], highCutState[1][1], 0.0f, 0.0f);
    auto tilt = lanes (colorState[0], colorState[1], 0.0f, 0.0f);
    const auto tiltK = splat (colorCoef), tiltHigh = splat (colorHighGain), tiltLow = splat (colorLowGain);
    const auto applyColor = color != 0.0f;

    auto peak = splat (0.0f);
    for (int i = 0; i < n; ++i)
    {
        auto x = lanes (lateLevel * late[0][i] + earlyLevel * early[0][i],
                        lateLevel * late[1][i] + earlyLevel * early[1][i], 0.0f, 0.0f);
        peak = larger (peak, abs (x));

        lowCut0 = lowCut0 + (x - lowCut0) * lowCutK;
        highCut0 = highCut0 + ((x - lowCut0) - highCut0) * highCutK;
        x = highCut0;
        lowCut1 = lowCut1 + (x - lowCut1) * lowCutK;
        highCut1 = highCut1 + ((x - lowCut1) - highCut1) * highCutK;
        x = highCut1;

        if (applyColor)
        {
            tilt = tilt + (x - tilt) * tiltK;
            x = (x - tilt) * tiltHigh + tilt * tiltLow;
        }

        wet[0][i] = first (x);
        wet[1][i] = first (swapPairs (x));
    }

    alignas (16) float state[4];
    store (state, lowCut0);
    lowCutState[0][0] = state[0];
    lowCutState[1][0] = state[1];
    store (state, lowCut1);
    lowCutState[0][1] = state[0];
    lowCutState[1][1] = state[1];
    store (state, highCut0);
    highCutState[0][0] = state[0];
    highCutState[1][0] = state[1];
    store (state, highCut1);
    highCutState[0][1] = state[0];
    highCutState[1][1] = state[1];
    store (state, tilt);
    colorState[0] = state[0];
    colorState[1] = state[1];

    // Width and mix against the dry input.
    for (int i = 0; i < n; ++i)
    {
        const auto wd = widthGain[i];
        const auto m = mixGain[i];
        const auto mid = (wet[0][i] + wet[1][i]) * 0.5f;
        const auto side = (wet[0][i] - wet[1][i]) * 0.5f * wd;

        const auto inL = left[i];
        const auto inR = inRight[i];
        left[i] = (mid + side) * m + (1.0f - m) * inL;
        if (right != nullptr)
            right[i] = (mid - side) * m + (1.0f - m) * inR;
    }

    return largestLane (peak);
}
