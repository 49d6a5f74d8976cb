/*
 * A per-sample stereo delay that the tests use as the exact reference. prepare sizes a JUCE
 * linear-interpolating delay line, two state-variable filters, seven linear ramps and two banks of
 * four all-pass stages, and it must run before process. For each sample, process reads the line at
 * the ramped time minus or plus the offset and filters it low-pass then high-pass. It may blend in
 * the all-pass chain, then pushes input plus feedback back into the line. It finally mixes the wet
 * signal with the dry one, after ducking and width.
 */
#pragma once

#include "modules/DelayModule.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

namespace delayReference
{
/** The delay as it was first written: one sample at a time on JUCE's delay line,
    state-variable filters and smoothed values, the diffusers as plain all-pass stages.
    The module must give exactly its bits whatever it does to run faster. */
class PlainDelay
{
public:
    using Ramp = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    void prepare (double newRate, int maxBlock, int numChannels)
    {
        // A non-positive rate falls back to 48 kHz, and the channel count is at least 1.
        rate = newRate > 0.0 ? newRate : 48000.0;
        channels = std::max (numChannels, 1);
        maxDelay = (float) (4.0 * rate);
        const juce::dsp::ProcessSpec spec { rate, (juce::uint32) std::max (maxBlock, 1), (juce::uint32) channels };

        // At 48 kHz this holds 192004 samples, four more than the longest read, maxDelay.
        line.setMaximumDelayInSamples (4 + (int) (4.0 * rate));
        line.prepare (spec);
        highCut.setType (juce::dsp::StateVariableTPTFilterType::lowpass);
        lowCut.setType (juce::dsp::StateVariableTPTFilterType::highpass);
        highCut.prepare (spec);
        lowCut.prepare (spec);
        // Real cutoffs are at least 20 Hz, so -1 makes the first process set both filters.
        highCutHz = lowCutHz = -1.0f;

        // Glide lengths in seconds: at 48 kHz the 0.15 s time glide spans 7200 samples.
        timeRamp.reset (rate, 0.15);
        mixRamp.reset (rate, 0.02);
        feedbackRamp.reset (rate, 0.05);
        offsetRamp.reset (rate, 0.15);
        widthRamp.reset (rate, 0.05);
        duckRamp.reset (rate, 0.05);
        diffusionRamp.reset (rate, 0.08);
        // The time starts at 375 ms (18000 samples at 48 kHz), so the first process glides from
        // there to the set time.
        timeRamp.setCurrentAndTargetValue ((float) (0.375 * rate));
        offsetRamp.setCurrentAndTargetValue (0.0f);
        duckRamp.setCurrentAndTargetValue (0.0f);
        diffusionRamp.setCurrentAndTargetValue (0.0f);
        widthRamp.setCurrentAndTargetValue (1.0f);
        // Mix and feedback snap to their last target, so a re-prepare jumps straight to the
        // previous settings instead of gliding.
        mixRamp.setCurrentAndTargetValue (mixRamp.getTargetValue());
        feedbackRamp.setCurrentAndTargetValue (feedbackRamp.getTargetValue());

        // One-pole coefficients with an 8 ms attack and a 250 ms release; at 48 kHz the attack is
        // about 0.0026 per sample.
        duckAttack = (float) (1.0 - std::exp (-1.0 / (0.008 * rate)));
        duckRelease = (float) (1.0 - std::exp (-1.0 / (0.25 * rate)));

        const int bases[4] = { 131, 293, 433, 617 };
        for (auto& stages : diffusers)
        {
            for (int s = 0; s < 4; ++s)
            {
                // The lengths scale with the rate: 131 becomes 262 at 96 kHz and 60 at 22.05 kHz.
                // The stored length is at least 2.
                const auto length = (int) ((rate / 48000.0) * bases[s]);
                stages[s].buffer.prepare (length + 26);
                stages[s].length = std::max (length, 2);
                stages[s].gain = 0.6f;
            }
        }

        line.reset();
        highCut.reset();
        lowCut.reset();
        clearDiffusers();
        envelope = 0.0f;
    }

    void process (juce::AudioBuffer<float>& buffer, const DelaySettings& s, double bpm)
    {
        const auto n = buffer.getNumSamples();
        // Stereo needs two channels both in the block and in prepare; otherwise only channel 0 is
        // touched.
        const auto stereo = buffer.getNumChannels() >= 2 && channels >= 2;

        // Sync needs a positive tempo, so a zero or negative bpm uses timeMs; a 1/8 at 120 BPM is
        // 250 ms, or 12000 samples.
        const auto ms = s.sync && bpm > 0.0 ? tempoDivisionMs (s.division, bpm) : (double) s.timeMs;
        setTarget (timeRamp, (float) juce::jlimit (1.0, 4.0 * rate, ms * 0.001 * rate));
        setTarget (mixRamp, juce::jlimit (0.0f, 1.0f, s.mix));
        setTarget (feedbackRamp, juce::jlimit (0.0f, 0.95f, s.feedback));
        // Each side moves by half the offset: 12.5 ms at 48 kHz is ±300 samples, which puts the
        // sides 12.5 ms apart.
        setTarget (offsetRamp, juce::jlimit (-50.0f, 50.0f, s.offset) * (float) (0.0005 * rate));
        setTarget (widthRamp, juce::jlimit (0.0f, 2.0f, s.width));
        setTarget (duckRamp, juce::jlimit (0.0f, 1.0f, s.duck));
        setTarget (diffusionRamp, juce::jlimit (0.0f, 1.0f, s.diffusion));

        // While diffusion is off, neither the stages nor its ramp advance. Turning it back on
        // clears the stages first, so they never replay old audio.
        const auto diffuseNow = diffusionRamp.getTargetValue() > 0.0f || diffusionRamp.getCurrentValue() > 0.0f;
        if (diffuseNow && ! diffusionWasActive)
            clearDiffusers();
        diffusionWasActive = diffuseNow;

        // Capping at 0.49 of the rate keeps the cutoffs below Nyquist: at 22.05 kHz a 20 kHz high
        // cut becomes about 10805 Hz.
        const auto ceiling = (float) (0.49 * rate);
        const auto hc = std::min (juce::jlimit (200.0f, 20000.0f, s.highCut), ceiling);
        const auto lc = std::min (juce::jlimit (20.0f, 2000.0f, s.lowCut), ceiling);
        if (hc != highCutHz)
            highCut.setCutoffFrequency (highCutHz = hc);
        if (lc != lowCutHz)
            lowCut.setCutoffFrequency (lowCutHz = lc);

        auto* left = buffer.getWritePointer (0);
        auto* right = stereo ? buffer.getWritePointer (1) : nullptr;
        const auto pingPong = stereo && s.pingPong;

        for (int i = 0; i < n; ++i)
        {
            const auto t = timeRamp.getNextValue();
            const auto m = mixRamp.getNextValue();
            const auto fb = feedbackRamp.getNextValue();
            // The offset ramp advances only in stereo, so a mono block leaves its glide where it
            // was.
            const auto o = stereo ? offsetRamp.getNextValue() : 0.0f;
            const auto inL = left[i];
            const auto inR = stereo ? right[i] : 0.0f;

            const auto level = std::max (std::abs (inL), std::abs (inR));
            envelope += (level - envelope) * (level > envelope ? duckAttack : duckRelease);

            // Both reads are clamped to 1..maxDelay, even when the offset would push one of them
            // past either end.
            auto wl = lowCut.processSample (0, highCut.processSample (0, line.popSample (0, juce::jlimit (1.0f, maxDelay, t - o))));
            auto wr = stereo ? lowCut.processSample (1, highCut.processSample (1, line.popSample (1, juce::jlimit (1.0f, maxDelay, t + o))))
                             : 0.0f;

            if (diffuseNow)
            {
                const auto a = diffusionRamp.getNextValue();
                auto diffuse = [a] (AllpassStage (&stages)[4], float x)
                {
                    const auto d = stages[3].process (stages[2].process (stages[1].process (stages[0].process (x))));
                    // a crossfades between the undiffused sample (a = 0) and the all-pass chain
                    // output (a = 1).
                    return x + (d - x) * a;
                };
                wl = diffuse (diffusers[0], wl);
                if (stereo)
                    wr = diffuse (diffusers[1], wr);
            }

            if (pingPong)
            {
                // In ping-pong the left line takes the mono input plus the fed-back right wet,
                // while the right takes the left wet unscaled. Feedback therefore applies once per
                // round trip: echoes of 1, 1, 0.5, 0.5 on alternating sides.
                line.pushSample (0, (inL + inR) * 0.5f + fb * wr);
                line.pushSample (1, wl);
            }
            else
            {
                line.pushSample (0, inL + fb * wl);
                if (stereo)
                    line.pushSample (1, inR + fb * wr);
            }

            const auto k = duckRamp.getNextValue();
            // The duck is at full strength once the envelope reaches 0.25. For example, an
            // envelope of 0.1 with k = 0.8 gives 1 − 0.4·0.8 = 0.68.
            const auto duckGain = 1.0f - std::min (4.0f * envelope, 1.0f) * k;

            if (stereo)
            {
                const auto w = widthRamp.getNextValue();
                // Only the side is scaled by w, so w = 0 sends the mid alone to both outputs.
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

private:
    // A target that approxEqual accepts as the current one leaves the ramp untouched, so a glide
    // isn't restarted by a nearly identical value.
    static void setTarget (Ramp& ramp, float target)
    {
        if (! approxEqual (ramp.getTargetValue(), target))
            ramp.setTargetValue (target);
    }

    void clearDiffusers()
    {
        for (auto& stages : diffusers)
            for (auto& stage : stages)
                stage.buffer.clear();
    }

    double rate = 48000.0;
    int channels = 0;
    // 4 s at 48 kHz until prepare sets the value for the real rate.
    float maxDelay = 192000.0f;
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> line;
    juce::dsp::StateVariableTPTFilter<float> highCut, lowCut;
    float highCutHz = -1.0f, lowCutHz = -1.0f;
    AllpassStage diffusers[2][4];
    Ramp timeRamp, mixRamp, feedbackRamp, offsetRamp, widthRamp, duckRamp, diffusionRamp;
    float envelope = 0.0f, duckAttack = 0.0f, duckRelease = 0.0f;
    // The diffusion state of the previous block; process compares against it to detect the
    // switch-on that clears the stages.
    bool diffusionWasActive = false;
};
} // namespace delayReference
