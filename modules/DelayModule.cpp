#include "modules/DelayModule.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace
{
// Diffuser stage lengths at 48 kHz, in samples; scaled with the rate. Mutually prime-ish
// so the four all-passes smear rather than ring.
constexpr int diffuserBaseLengths[4] = { 131, 293, 433, 617 };
constexpr float diffuserGain = 0.6f;

// Room a diffuser ring keeps beyond its stage length.
constexpr int diffuserHeadroom = 26;

// The loop filters' cutoffs stay below this fraction of the rate: at or above Nyquist the
// state-variable design turns unstable and the feedback loop runs away to NaN.
constexpr double maxCutoffFraction = 0.49;

// The loop filters' resonance, 1/sqrt 2 in float (a Butterworth response).
const float loopResonance = static_cast<float> (1.0 / std::sqrt (2.0));

/** Sets a ramp's target unless it is (approximately) the current target, so an unchanged
    setting never restarts a glide. */
void setTarget (DelayModule::Ramp& ramp, float target) noexcept
{
    if (! approxEqual (ramp.getTargetValue(), target))
        ramp.setTargetValue (target);
}

/** One all-pass stage over a run of samples, in place: the arithmetic of
    AllpassStage::process at its whole-sample delay. A stretch no longer than the stage
    reads only what was written before it, so each stretch is one loop without a
    carried dependency. */
void allpassRun (AllpassStage& stage, float* x, int n) noexcept
{
    auto* data = stage.buffer.samples.data();
    const auto mask = stage.buffer.mask;
    const auto size = mask + 1;
    const auto length = stage.length;
    const auto gain = stage.gain;
    auto w = stage.buffer.writeIndex;

    for (int done = 0; done < n;)
    {
        const auto r = (w - length) & mask;
        const auto run = std::min ({ n - done, length, size - w, size - r });
        const auto* delayed = data + r;
        auto* written = data + w;
        auto* io = x + done;

        for (int i = 0; i < run; ++i)
        {
            const auto read = delayed[i];
            const auto v = io[i] + gain * read;
            written[i] = v;
            io[i] = read - gain * v;
        }

        done += run;
        w = (w + run) & mask;
    }

    stage.buffer.writeIndex = w;
}

/** Passes a channel's wet samples through its four all-passes and blends the result in by
    the per-sample diffusion amount. */
void diffuseChunk (AllpassStage (&stages)[4], float* wet, const float* amount, float* dry, int n) noexcept
{
    std::copy (wet, wet + n, dry);

    for (auto& stage : stages)
        allpassRun (stage, wet, n);

    for (int i = 0; i < n; ++i)
        wet[i] = dry[i] + (wet[i] - dry[i]) * amount[i];
}

/** A loop filter's coefficients and state in registers, on one channel (float) or both
    side by side (StereoPair): TptFilter::step's operations in the same order, so every lane
    gives exactly the one-channel filter's samples. */
template <typename Lanes>
struct LoopSection
{
    Lanes g, gPlusR2, h, s1, s2;

    static LoopSection from (const DelayModule::LoopFilter& f) noexcept
    {
        const auto& c = f.coefficients;

        if constexpr (std::is_same_v<Lanes, float>)
            return { c.g, c.g + c.r2, c.h, f.state[0].s1, f.state[0].s2 };
        else
            return { Lanes::all (c.g), Lanes::all (c.g + c.r2), Lanes::all (c.h),
                     Lanes::of (f.state[0].s1, f.state[1].s1), Lanes::of (f.state[0].s2, f.state[1].s2) };
    }

    void store (DelayModule::LoopFilter& f) const noexcept
    {
        if constexpr (std::is_same_v<Lanes, float>)
        {
            f.state[0] = { s1, s2 };
        }
        else
        {
            f.state[0] = { s1.first(), s2.first() };
            f.state[1] = { s1.second(), s2.second() };
        }
    }

    /** One step; returns the high-pass output and leaves the low-pass one in lowPassOut. */
    Lanes step (Lanes x, Lanes& lowPassOut) noexcept
    {
        const auto yHP = h * (x - s1 * gPlusR2 - s2);
        const auto toBand = yHP * g;
        const auto yBP = toBand + s1;
        s1 = toBand + yBP;
        const auto toLow = yBP * g;
        lowPassOut = toLow + s2;
        s2 = toLow + lowPassOut;
        return yHP;
    }

    Lanes lowPass (Lanes x) noexcept
    {
        Lanes y;
        step (x, y);
        return y;
    }

    Lanes highPass (Lanes x) noexcept
    {
        Lanes unused;
        return step (x, unused);
    }
};

/** The duck envelope's peak follower, env += (x - env) * (x > env ? attack : release),
    with the coefficient chosen by a lane mask rather than a branch: which one applies
    changes from sample to sample with no pattern a predictor could learn. */
struct EnvelopeFollower
{
#if FILTER_PAIR_SSE2
    EnvelopeFollower (float start, float attackCoefficient, float releaseCoefficient) noexcept
        : env (_mm_set_ss (start)), attack (_mm_set_ss (attackCoefficient)), release (_mm_set_ss (releaseCoefficient))
    {
    }

    float next (float level) noexcept
    {
        const auto x = _mm_set_ss (level);
        const auto rising = _mm_cmpgt_ss (x, env);
        const auto c = _mm_or_ps (_mm_and_ps (rising, attack), _mm_andnot_ps (rising, release));
        env = _mm_add_ss (env, _mm_mul_ss (_mm_sub_ss (x, env), c));
        return _mm_cvtss_f32 (env);
    }

    float value() const noexcept { return _mm_cvtss_f32 (env); }

    __m128 env, attack, release;
#else
    float next (float x) noexcept
    {
        env += (x - env) * (x > env ? attack : release);
        return env;
    }

    float value() const noexcept { return env; }

    float env, attack, release;
#endif
};

/** True when any of the n samples is at or above the silence threshold (or is NaN).
    Stops at the first one, so a busy block costs a few samples. */
bool anyAudible (const float* x, int n) noexcept
{
    int i = 0;

#if FILTER_PAIR_SSE2
    const auto signBit = _mm_set1_ps (-0.0f);
    const auto threshold = _mm_set1_ps (silenceThreshold);

    for (; i + 8 <= n; i += 8)
    {
        const auto a = _mm_andnot_ps (signBit, _mm_loadu_ps (x + i));
        const auto b = _mm_andnot_ps (signBit, _mm_loadu_ps (x + i + 4));

        if (_mm_movemask_ps (_mm_or_ps (_mm_cmpnlt_ps (a, threshold), _mm_cmpnlt_ps (b, threshold))) != 0)
            return true;
    }
#endif

    for (; i < n; ++i)
        if (! (std::abs (x[i]) < silenceThreshold))
            return true;

    return false;
}
} // namespace

void DelayModule::prepare (double newSampleRate, int maxBlockSize, int numChannels)
{
    juce::ignoreUnused (maxBlockSize);

    sampleRate = preparedRate (newSampleRate);
    const auto channels = std::max (numChannels, 1);
    preparedChannels = channels;
    maxDelaySamples = (float) (4.0 * sampleRate);
    lineReach = (int) maxDelaySamples + 2;

    line.prepare ((int) maxDelaySamples + 1, chunkCapacity, channels);
    highCutHz = lowCutHz = -1.0f; // the first block designs both

    timeRamp.reset (sampleRate, 0.15);
    mixRamp.reset (sampleRate, 0.02);
    feedbackRamp.reset (sampleRate, 0.05);
    offsetRamp.reset (sampleRate, 0.15);
    widthRamp.reset (sampleRate, 0.05);
    duckRamp.reset (sampleRate, 0.05);
    diffusionRamp.reset (sampleRate, 0.08);

    timeRamp.setCurrentAndTargetValue ((float) (0.375 * sampleRate));
    offsetRamp.setCurrentAndTargetValue (0.0f);
    duckRamp.setCurrentAndTargetValue (0.0f);
    diffusionRamp.setCurrentAndTargetValue (0.0f);
    widthRamp.setCurrentAndTargetValue (1.0f);
    mixRamp.setCurrentAndTargetValue (mixRamp.getTargetValue());
    feedbackRamp.setCurrentAndTargetValue (feedbackRamp.getTargetValue());

    duckAttack = smoothingCoefficient (0.008, sampleRate);
    duckRelease = smoothingCoefficient (0.25, sampleRate);

    for (auto& channelStages : diffusers)
    {
        for (int s = 0; s < 4; ++s)
        {
            auto& stage = channelStages[s];
            const auto length = (int) ((sampleRate / fallbackSampleRate) * diffuserBaseLengths[s]);
            stage.buffer.prepare (length + diffuserHeadroom);
            stage.length = std::max (length, 2);
            stage.gain = diffuserGain;
        }
    }

    reset();
}

void DelayModule::reset() noexcept
{
    line.clear();

    for (auto* filter : { &highCutFilter, &lowCutFilter })
        for (auto& state : filter->state)
            state = {};

    clearDiffusers();
    duckEnvelope = 0.0f;
    quietSamples = lineReach; // an empty line has nothing left to play
    asleep = false;
}

void DelayModule::clearDiffusers() noexcept
{
    for (auto& channelStages : diffusers)
        for (auto& stage : channelStages)
            stage.buffer.clear();
}

void DelayModule::setCutoff (LoopFilter& filter, float hz) noexcept
{
    // The tangent and the reciprocals in double, rounded to float, as the state-variable
    // filter has always designed them.
    filter.coefficients.set (static_cast<float> (std::tan (juce::MathConstants<double>::pi * hz / sampleRate)), loopResonance);
}

bool DelayModule::heldStateIsSilent() const noexcept
{
    for (const auto* filter : { &highCutFilter, &lowCutFilter })
        for (const auto& state : filter->state)
            if (! (std::abs (state.s1) < silenceThreshold && std::abs (state.s2) < silenceThreshold))
                return false;

    // Sleeping diffusers are cleared when they wake, so only running ones count.
    if (diffusionActive)
    {
        for (const auto& channelStages : diffusers)
        {
            for (const auto& stage : channelStages)
            {
                const auto& samples = stage.buffer.samples;
                const auto range = juce::FloatVectorOperations::findMinAndMax (samples.data(), (int) samples.size());

                if (! (range.getStart() > -silenceThreshold && range.getEnd() < silenceThreshold))
                    return false;
            }
        }
    }

    return true;
}

void DelayModule::sleep (int numSamples, bool stereo, bool diffuseNow) noexcept
{
    // Every ramp moves on exactly as processing would have moved it (step for step, so a
    // glide still under way carries on from the same value); the line, the filters and the
    // diffusers hold nothing above the threshold and stay as they are.
    auto advance = [this, numSamples] (Ramp& ramp)
    {
        for (int remaining = numSamples; remaining > 0 && ramp.isSmoothing(); remaining -= chunkCapacity)
            ramp.fill (scratch.spare, std::min (remaining, chunkCapacity));
    };

    advance (timeRamp);
    advance (mixRamp);
    advance (feedbackRamp);
    advance (duckRamp);

    if (stereo)
    {
        advance (offsetRamp);
        advance (widthRamp);
    }

    if (diffuseNow)
        advance (diffusionRamp);

    // With no input the envelope only releases; below the threshold it is let go.
    if (duckEnvelope >= silenceThreshold)
        duckEnvelope *= std::pow (1.0f - duckRelease, (float) numSamples);

    if (duckEnvelope < silenceThreshold)
        duckEnvelope = 0.0f;

    asleep = true;
}

void DelayModule::process (juce::AudioBuffer<float>& buffer, const DelaySettings& settings, double hostBpm) noexcept
{
    const auto n = buffer.getNumSamples();

    if (n < 1 || buffer.getNumChannels() < 1 || preparedChannels < 1)
        return;

    resetDone = false;

    // A module prepared for one channel never touches a second one, even in a stereo buffer.
    const auto stereo = buffer.getNumChannels() >= 2 && preparedChannels >= 2;

    // Time: synced only when the host reports a tempo, otherwise the free time.
    const auto ms = settings.sync && hostBpm > 0.0 ? tempoDivisionMs (settings.division, hostBpm)
                                                   : (double) settings.timeMs;
    setTarget (timeRamp, (float) juce::jlimit (1.0, 4.0 * sampleRate, ms * 0.001 * sampleRate));

    setTarget (mixRamp, juce::jlimit (0.0f, 1.0f, settings.mix));
    setTarget (feedbackRamp, juce::jlimit (0.0f, 0.95f, settings.feedback));
    setTarget (offsetRamp, juce::jlimit (-50.0f, 50.0f, settings.offset) * (float) (0.0005 * sampleRate));
    setTarget (widthRamp, juce::jlimit (0.0f, 2.0f, settings.width));
    setTarget (duckRamp, juce::jlimit (0.0f, 1.0f, settings.duck));
    setTarget (diffusionRamp, juce::jlimit (0.0f, 1.0f, settings.diffusion));

    // The diffusers cost nothing while diffusion rests at 0; when they wake up they start
    // clean rather than replaying whatever they held when they went to sleep.
    const auto diffuseNow = diffusionRamp.getTargetValue() > 0.0f || diffusionRamp.getCurrentValue() > 0.0f;

    if (diffuseNow && ! diffusionActive)
        clearDiffusers();

    diffusionActive = diffuseNow;

    // Cutoffs once per block, designed only when they changed.
    const auto cutoffCeiling = (float) (maxCutoffFraction * sampleRate);
    const auto highCut = std::min (juce::jlimit (200.0f, 20000.0f, settings.highCut), cutoffCeiling);
    const auto lowCut = std::min (juce::jlimit (20.0f, 2000.0f, settings.lowCut), cutoffCeiling);

    if (highCut != highCutHz)
    {
        setCutoff (highCutFilter, highCut);
        highCutHz = highCut;
    }

    if (lowCut != lowCutHz)
    {
        setCutoff (lowCutFilter, lowCut);
        lowCutHz = lowCut;
    }

    // Silent input and nothing left in the loop that a read could reach (at any delay the
    // time could glide to): nothing to hear, so skip the work. The check is made before
    // each block, so the block that brings sound back is processed in full.
    if (sleepOnSilence && quietSamples >= lineReach && isSilent (buffer) && (asleep || heldStateIsSilent()))
    {
        sleep (n, stereo, diffuseNow);
        buffer.clear();
        return;
    }

    asleep = false;
    wroteAudible = false;

    auto* left = buffer.getWritePointer (0);

    if (! stereo)
    {
        if (diffuseNow)
            processSamples<false, false, true> (left, nullptr, n);
        else
            processSamples<false, false, false> (left, nullptr, n);
    }
    else
    {
        auto* right = buffer.getWritePointer (1);

        if (settings.pingPong)
        {
            if (diffuseNow)
                processSamples<true, true, true> (left, right, n);
            else
                processSamples<true, true, false> (left, right, n);
        }
        else
        {
            if (diffuseNow)
                processSamples<true, false, true> (left, right, n);
            else
                processSamples<true, false, false> (left, right, n);
        }
    }

    // Counted from the block's end, which errs on the side of staying awake.
    quietSamples = wroteAudible ? 0 : std::min (quietSamples + n, lineReach);
}

int DelayModule::safeChunkLength (bool stereo) const noexcept
{
    // Within a chunk every read must come from samples written before the chunk began, so
    // the chunk may not be longer than the shortest whole-sample delay it can see. The time
    // and offset ramps move monotonically towards their targets, so their ends bound it.
    const auto shortestTime = std::min (timeRamp.getCurrentValue(), timeRamp.getTargetValue());
    const auto largestOffset = stereo ? std::max (std::abs (offsetRamp.getCurrentValue()), std::abs (offsetRamp.getTargetValue()))
                                      : 0.0f;
    const auto shortest = shortestTime - largestOffset;

    // One sample of margin for rounding in the per-sample subtraction.
    return shortest >= (float) (chunkCapacity + 2) ? chunkCapacity : std::max (1, (int) shortest - 1);
}

template <bool stereo, bool pingPong, bool diffuseNow>
void DelayModule::processSamples (float* left, float* right, int n) noexcept
{
    // The feedback loop runs in chunks, one stage at a time over the chunk: read the line,
    // filter, diffuse, then write the line and mix. Each sample sees exactly the values it
    // would see sample by sample (the chunk never outruns the delay), but short stage
    // loops pipeline far better than one long chain per sample, and most of them run
    // four samples at a time.
    for (int start = 0; start < n;)
    {
        const auto count = std::min (n - start, safeChunkLength (stereo));
        processChunk<stereo, pingPong, diffuseNow> (left + start, stereo ? right + start : nullptr, count);
        start += count;
    }
}

void DelayModule::readLine (bool stereo, int n) noexcept
{
    auto& s = scratch;

    if (! timeRamp.isSmoothing() && ! (stereo && offsetRamp.isSmoothing()))
    {
        // Steady times: each channel reads one contiguous stretch at one fractional delay.
        const auto t = timeRamp.getTargetValue();
        const auto o = stereo ? offsetRamp.getTargetValue() : 0.0f;
        line.readSteady (0, juce::jlimit (1.0f, maxDelaySamples, t - o), s.wet[0], n);

        if (stereo)
            line.readSteady (1, juce::jlimit (1.0f, maxDelaySamples, t + o), s.wet[1], n);

        return;
    }

    // Gliding: every sample reads at its own delay.
    timeRamp.fill (s.time, n);

    if (stereo)
        offsetRamp.fill (s.offset, n);
    else
        std::fill (s.offset, s.offset + n, 0.0f);

    for (int i = 0; i < n; ++i)
        s.delays[i] = juce::jlimit (1.0f, maxDelaySamples, s.time[i] - s.offset[i]);

    line.readMoving (0, s.delays, s.wet[0], n);

    if (stereo)
    {
        for (int i = 0; i < n; ++i)
            s.delays[i] = juce::jlimit (1.0f, maxDelaySamples, s.time[i] + s.offset[i]);

        line.readMoving (1, s.delays, s.wet[1], n);
    }
}

template <bool stereo>
void DelayModule::filterAndFollow (const float* left, const float* right, int n) noexcept
{
    auto& s = scratch;
    auto* level = s.envelope;

    for (int i = 0; i < n; ++i)
        level[i] = stereo ? std::max (std::abs (left[i]), std::abs (right[i])) : std::abs (left[i]);

    // The loop filters (high cut, then low cut; both channels side by side) and the duck
    // envelope are recursions: one loop runs all of them in registers, so their chains
    // overlap.
    using Lanes = std::conditional_t<stereo, StereoPair, float>;
    auto highCut = LoopSection<Lanes>::from (highCutFilter);
    auto lowCut = LoopSection<Lanes>::from (lowCutFilter);
    EnvelopeFollower envelope { duckEnvelope, duckAttack, duckRelease };
    auto* wetL = s.wet[0];
    auto* wetR = s.wet[1];

    for (int i = 0; i < n; ++i)
    {
        if constexpr (stereo)
        {
            const auto y = lowCut.highPass (highCut.lowPass (StereoPair::of (wetL[i], wetR[i])));
            wetL[i] = y.first();
            wetR[i] = y.second();
        }
        else
        {
            wetL[i] = lowCut.highPass (highCut.lowPass (wetL[i]));
        }

        level[i] = envelope.next (level[i]);
    }

    highCut.store (highCutFilter);
    lowCut.store (lowCutFilter);
    duckEnvelope = envelope.value();
}

template <bool stereo, bool pingPong, bool diffuseNow>
void DelayModule::processChunk (float* left, float* right, int n) noexcept
{
    auto& s = scratch;

    readLine (stereo, n);
    mixRamp.fill (s.mix, n);
    feedbackRamp.fill (s.feedback, n);
    duckRamp.fill (s.duck, n);

    filterAndFollow<stereo> (left, right, n);

    if constexpr (diffuseNow)
    {
        diffusionRamp.fill (s.diffusion, n);
        diffuseChunk (diffusers[0], s.wet[0], s.diffusion, s.spare, n);

        if constexpr (stereo)
            diffuseChunk (diffusers[1], s.wet[1], s.diffusion, s.spare, n);
    }

    feedAndMix<stereo, pingPong> (left, right, n);

    // Into the line: channel 0's feed and, in stereo, channel 1's (in ping-pong the left
    // wet signal).
    line.write (0, s.feed[0], n);
    wroteAudible = wroteAudible || anyAudible (s.feed[0], n);

    if constexpr (stereo)
    {
        const auto* second = pingPong ? s.wet[0] : s.feed[1];
        line.write (1, second, n);
        wroteAudible = wroteAudible || anyAudible (second, n);
    }
}

template <bool stereo, bool pingPong>
void DelayModule::feedAndMix (float* left, float* right, int n) noexcept
{
    // The wet signal is ready (filtered, diffused) and s.envelope holds each sample's
    // envelope: no recursion is left, so every loop here runs four samples at a time.
    auto& s = scratch;
    const auto* wetL = s.wet[0];
    const auto* wetR = s.wet[1];
    const auto* m = s.mix;
    const auto* fb = s.feedback;
    auto* duckGain = s.duck;

    for (int i = 0; i < n; ++i)
        duckGain[i] = 1.0f - std::min (4.0f * s.envelope[i], 1.0f) * duckGain[i];

    // Feed the line before the output overwrites the input.
    auto* feedL = s.feed[0];
    auto* feedR = s.feed[1];

    if constexpr (pingPong)
    {
        // The loop gain applies once per left-right cycle; the right line takes the left
        // wet signal as it is.
        for (int i = 0; i < n; ++i)
            feedL[i] = (left[i] + right[i]) * 0.5f + fb[i] * wetR[i];
    }
    else
    {
        for (int i = 0; i < n; ++i)
            feedL[i] = left[i] + fb[i] * wetL[i];

        if constexpr (stereo)
            for (int i = 0; i < n; ++i)
                feedR[i] = right[i] + fb[i] * wetR[i];
    }

    if constexpr (stereo)
    {
        const auto widthSteady = ! widthRamp.isSmoothing();
        const auto steadyWidth = widthRamp.getTargetValue();

        // Width 1 leaves the wet pair as it is; any other width scales its side part.
        auto narrow = [&] (int i)
        {
            const auto g = m[i] * duckGain[i];
            left[i] = g * wetL[i] + (1.0f - m[i]) * left[i];
            right[i] = g * wetR[i] + (1.0f - m[i]) * right[i];
        };

        auto wide = [&] (int i, float w)
        {
            const auto side = (wetL[i] - wetR[i]) * duckGain[i] * 0.5f * w;
            const auto mid = (wetL[i] + wetR[i]) * duckGain[i] * 0.5f;
            left[i] = (mid + side) * m[i] + left[i] * (1.0f - m[i]);
            right[i] = (mid - side) * m[i] + right[i] * (1.0f - m[i]);
        };

        if (widthSteady && steadyWidth == 1.0f)
        {
            for (int i = 0; i < n; ++i)
                narrow (i);
        }
        else if (widthSteady)
        {
            for (int i = 0; i < n; ++i)
                wide (i, steadyWidth);
        }
        else
        {
            auto* w = s.width;
            widthRamp.fill (w, n);

            for (int i = 0; i < n; ++i)
            {
                if (w[i] != 1.0f)
                    wide (i, w[i]);
                else
                    narrow (i);
            }
        }
    }
    else
    {
        for (int i = 0; i < n; ++i)
            left[i] = m[i] * duckGain[i] * wetL[i] + (1.0f - m[i]) * left[i];
    }
}
