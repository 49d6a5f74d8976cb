#include "modules/DelayModule.h"

#include <algorithm>
#include <cmath>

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

/** Sets a ramp's target unless it is (approximately) the current target, so an unchanged
    setting never restarts a glide. */
void setTarget (DelayModule::Ramp& ramp, float target) noexcept
{
    if (! approxEqual (ramp.getTargetValue(), target))
        ramp.setTargetValue (target);
}

/** One all-pass stage over a run of samples, with the ring's fields held in registers.
    The same arithmetic as AllpassStage::process at its whole-sample delay. */
struct AllpassRun
{
    explicit AllpassRun (AllpassStage& s) noexcept
        : stage (s), data (s.buffer.samples.data()), mask (s.buffer.mask), writeIndex (s.buffer.writeIndex),
          length (s.length), gain (s.gain)
    {
    }

    ~AllpassRun() { stage.buffer.writeIndex = writeIndex; }

    float process (float x) noexcept
    {
        const auto r = data[(writeIndex - length) & mask];
        const auto w = x + gain * r;
        data[writeIndex] = w;
        writeIndex = (writeIndex + 1) & mask;
        return r - gain * w;
    }

    AllpassStage& stage;
    float* data;
    int mask, writeIndex, length;
    float gain;
};

/** Passes a channel's wet samples through its four all-passes and blends the result in by
    the per-sample diffusion amount. */
void diffuseChunk (AllpassStage (&stages)[4], float* wet, const float* amount, int n) noexcept
{
    AllpassRun s0 (stages[0]), s1 (stages[1]), s2 (stages[2]), s3 (stages[3]);

    for (int i = 0; i < n; ++i)
    {
        const auto x = wet[i];
        const auto diffused = s3.process (s2.process (s1.process (s0.process (x))));
        wet[i] = x + (diffused - x) * amount[i];
    }
}
} // namespace

void DelayModule::prepare (double newSampleRate, int maxBlockSize, int numChannels)
{
    sampleRate = preparedRate (newSampleRate);
    const auto channels = std::max (numChannels, 1);
    preparedChannels = channels;
    maxDelaySamples = (float) (4.0 * sampleRate);

    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) std::max (maxBlockSize, 1), (juce::uint32) channels };

    line.setMaximumDelayInSamples (4 + (int) (4.0 * sampleRate));
    line.prepare (spec);

    highCutFilter.setType (juce::dsp::StateVariableTPTFilterType::lowpass);
    lowCutFilter.setType (juce::dsp::StateVariableTPTFilterType::highpass);
    highCutFilter.prepare (spec);
    lowCutFilter.prepare (spec);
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
    line.reset();
    highCutFilter.reset();
    lowCutFilter.reset();

    clearDiffusers();
    duckEnvelope = 0.0f;
}

void DelayModule::clearDiffusers() noexcept
{
    for (auto& channelStages : diffusers)
        for (auto& stage : channelStages)
            stage.buffer.clear();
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
        highCutFilter.setCutoffFrequency (highCut);
        highCutHz = highCut;
    }

    if (lowCut != lowCutHz)
    {
        lowCutFilter.setCutoffFrequency (lowCut);
        lowCutHz = lowCut;
    }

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
    // would see sample by sample (the chunk never outruns the delay), but the short stage
    // loops pipeline far better than one long chain per sample.
    for (int start = 0; start < n;)
    {
        const auto count = std::min (n - start, safeChunkLength (stereo));
        processChunk<stereo, pingPong, diffuseNow> (left + start, stereo ? right + start : nullptr, count);
        start += count;
    }
}

template <bool stereo, bool pingPong, bool diffuseNow>
void DelayModule::processChunk (float* left, float* right, int n) noexcept
{
    auto* wetL = scratch[0].data();
    auto* wetR = scratch[1].data();

    // Read the line and run the loop filters (high cut, then low cut). Popping before
    // pushing: a delay of d samples returns the input of d samples ago. Reading and
    // filtering share one loop: the filters' recursions leave time for the reads.
    if (! timeRamp.isSmoothing() && ! (stereo && offsetRamp.isSmoothing()))
    {
        // Steady times. The line holds one delay for all its channels, so with an offset
        // the right side is read ahead of the loop at its own delay.
        const auto t = timeRamp.getTargetValue();
        const auto o = stereo ? offsetRamp.getTargetValue() : 0.0f;
        const auto delayL = juce::jlimit (1.0f, maxDelaySamples, t - o);
        const auto delayR = juce::jlimit (1.0f, maxDelaySamples, t + o);
        const auto rightReadAhead = stereo && delayR != delayL;

        if (rightReadAhead)
        {
            line.setDelay (delayR);

            for (int i = 0; i < n; ++i)
                wetR[i] = line.popSample (1);
        }

        line.setDelay (delayL);

        for (int i = 0; i < n; ++i)
        {
            wetL[i] = lowCutFilter.processSample (0, highCutFilter.processSample (0, line.popSample (0)));

            if constexpr (stereo)
            {
                const auto x = rightReadAhead ? wetR[i] : line.popSample (1);
                wetR[i] = lowCutFilter.processSample (1, highCutFilter.processSample (1, x));
            }
        }
    }
    else
    {
        for (int i = 0; i < n; ++i)
        {
            const auto t = timeRamp.getNextValue();
            const auto o = stereo ? offsetRamp.getNextValue() : 0.0f;
            const auto x = line.popSample (0, juce::jlimit (1.0f, maxDelaySamples, t - o));
            wetL[i] = lowCutFilter.processSample (0, highCutFilter.processSample (0, x));

            if constexpr (stereo)
            {
                const auto y = line.popSample (1, juce::jlimit (1.0f, maxDelaySamples, t + o));
                wetR[i] = lowCutFilter.processSample (1, highCutFilter.processSample (1, y));
            }
        }
    }

    if constexpr (diffuseNow)
    {
        // The diffusion ramp's values for the chunk go to the spare scratch first, so each
        // channel then runs its four all-passes in one tight loop.
        auto* amount = scratch[2].data();

        for (int i = 0; i < n; ++i)
            amount[i] = diffusionRamp.getNextValue();

        diffuseChunk (diffusers[0], wetL, amount, n);

        if constexpr (stereo)
            diffuseChunk (diffusers[1], wetR, amount, n);
    }

    for (int i = 0; i < n; ++i)
    {
        const auto m = mixRamp.getNextValue();
        const auto fb = feedbackRamp.getNextValue();
        const auto inL = left[i];
        const auto inR = stereo ? right[i] : 0.0f;
        const auto wl = wetL[i];
        const auto wr = stereo ? wetR[i] : 0.0f;

        const auto level = std::max (std::abs (inL), std::abs (inR));
        duckEnvelope += (level - duckEnvelope) * (level > duckEnvelope ? duckAttack : duckRelease);

        if constexpr (pingPong)
        {
            // The loop gain applies once per left-right cycle.
            line.pushSample (0, (inL + inR) * 0.5f + fb * wr);
            line.pushSample (1, wl);
        }
        else
        {
            line.pushSample (0, inL + fb * wl);

            if constexpr (stereo)
                line.pushSample (1, inR + fb * wr);
        }

        const auto k = duckRamp.getNextValue();
        const auto duckGain = 1.0f - std::min (4.0f * duckEnvelope, 1.0f) * k;

        if constexpr (stereo)
        {
            const auto w = widthRamp.getNextValue();

            if (w != 1.0f)
            {
                const auto side = (wl - wr) * duckGain * 0.5f * w;
                const auto mid = (wl + wr) * duckGain * 0.5f;
                left[i] = (mid + side) * m + inL * (1.0f - m);
                right[i] = (mid - side) * m + inR * (1.0f - m);
            }
            else
            {
                left[i] = m * duckGain * wl + (1.0f - m) * inL;
                right[i] = m * duckGain * wr + (1.0f - m) * inR;
            }
        }
        else
        {
            left[i] = m * duckGain * wl + (1.0f - m) * inL;
        }
    }
}
