#include "modules/DelayModule.h"
#include "support/SignalTools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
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
        rate = newRate > 0.0 ? newRate : 48000.0;
        channels = std::max (numChannels, 1);
        maxDelay = (float) (4.0 * rate);
        const juce::dsp::ProcessSpec spec { rate, (juce::uint32) std::max (maxBlock, 1), (juce::uint32) channels };

        line.setMaximumDelayInSamples (4 + (int) (4.0 * rate));
        line.prepare (spec);
        highCut.setType (juce::dsp::StateVariableTPTFilterType::lowpass);
        lowCut.setType (juce::dsp::StateVariableTPTFilterType::highpass);
        highCut.prepare (spec);
        lowCut.prepare (spec);
        highCutHz = lowCutHz = -1.0f;

        timeRamp.reset (rate, 0.15);
        mixRamp.reset (rate, 0.02);
        feedbackRamp.reset (rate, 0.05);
        offsetRamp.reset (rate, 0.15);
        widthRamp.reset (rate, 0.05);
        duckRamp.reset (rate, 0.05);
        diffusionRamp.reset (rate, 0.08);
        timeRamp.setCurrentAndTargetValue ((float) (0.375 * rate));
        offsetRamp.setCurrentAndTargetValue (0.0f);
        duckRamp.setCurrentAndTargetValue (0.0f);
        diffusionRamp.setCurrentAndTargetValue (0.0f);
        widthRamp.setCurrentAndTargetValue (1.0f);
        mixRamp.setCurrentAndTargetValue (mixRamp.getTargetValue());
        feedbackRamp.setCurrentAndTargetValue (feedbackRamp.getTargetValue());

        duckAttack = (float) (1.0 - std::exp (-1.0 / (0.008 * rate)));
        duckRelease = (float) (1.0 - std::exp (-1.0 / (0.25 * rate)));

        const int bases[4] = { 131, 293, 433, 617 };
        for (auto& stages : diffusers)
        {
            for (int s = 0; s < 4; ++s)
            {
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
        const auto stereo = buffer.getNumChannels() >= 2 && channels >= 2;

        const auto ms = s.sync && bpm > 0.0 ? tempoDivisionMs (s.division, bpm) : (double) s.timeMs;
        setTarget (timeRamp, (float) juce::jlimit (1.0, 4.0 * rate, ms * 0.001 * rate));
        setTarget (mixRamp, juce::jlimit (0.0f, 1.0f, s.mix));
        setTarget (feedbackRamp, juce::jlimit (0.0f, 0.95f, s.feedback));
        setTarget (offsetRamp, juce::jlimit (-50.0f, 50.0f, s.offset) * (float) (0.0005 * rate));
        setTarget (widthRamp, juce::jlimit (0.0f, 2.0f, s.width));
        setTarget (duckRamp, juce::jlimit (0.0f, 1.0f, s.duck));
        setTarget (diffusionRamp, juce::jlimit (0.0f, 1.0f, s.diffusion));

        const auto diffuseNow = diffusionRamp.getTargetValue() > 0.0f || diffusionRamp.getCurrentValue() > 0.0f;
        if (diffuseNow && ! diffusionWasActive)
            clearDiffusers();
        diffusionWasActive = diffuseNow;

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
            const auto o = stereo ? offsetRamp.getNextValue() : 0.0f;
            const auto inL = left[i];
            const auto inR = stereo ? right[i] : 0.0f;

            const auto level = std::max (std::abs (inL), std::abs (inR));
            envelope += (level - envelope) * (level > envelope ? duckAttack : duckRelease);

            auto wl = lowCut.processSample (0, highCut.processSample (0, line.popSample (0, juce::jlimit (1.0f, maxDelay, t - o))));
            auto wr = stereo ? lowCut.processSample (1, highCut.processSample (1, line.popSample (1, juce::jlimit (1.0f, maxDelay, t + o))))
                             : 0.0f;

            if (diffuseNow)
            {
                const auto a = diffusionRamp.getNextValue();
                auto diffuse = [a] (AllpassStage (&stages)[4], float x)
                {
                    const auto d = stages[3].process (stages[2].process (stages[1].process (stages[0].process (x))));
                    return x + (d - x) * a;
                };
                wl = diffuse (diffusers[0], wl);
                if (stereo)
                    wr = diffuse (diffusers[1], wr);
            }

            if (pingPong)
            {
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
            const auto duckGain = 1.0f - std::min (4.0f * envelope, 1.0f) * k;

            if (stereo)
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

private:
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
    float maxDelay = 192000.0f;
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> line;
    juce::dsp::StateVariableTPTFilter<float> highCut, lowCut;
    float highCutHz = -1.0f, lowCutHz = -1.0f;
    AllpassStage diffusers[2][4];
    Ramp timeRamp, mixRamp, feedbackRamp, offsetRamp, widthRamp, duckRamp, diffusionRamp;
    float envelope = 0.0f, duckAttack = 0.0f, duckRelease = 0.0f;
    bool diffusionWasActive = false;
};

/** A stretch of audio run with one set of settings and one host tempo. */
struct Segment
{
    DelaySettings settings;
    double bpm;
    int length;
};

struct Scenario
{
    std::string name;
    std::vector<Segment> segments;
    double rate = 48000.0;
    int preparedChannels = 2;
    int bufferChannels = 2;
};

DelaySettings busy()
{
    DelaySettings s;
    s.timeMs = 120.0f;
    s.feedback = 0.7f;
    s.mix = 0.4f;
    s.highCut = 5000.0f;
    s.lowCut = 200.0f;
    return s;
}

/** Settings that move every ramp and path in turn: steady times, glides, sync with tempo
    changes, offsets, ping-pong, width crossing 1, ducking, diffusion switching on and off,
    feedback at its limit with closed filters, times below a chunk and at the 4 s ceiling. */
std::vector<Scenario> scenarios()
{
    std::vector<Scenario> list;
    auto s = busy();

    list.push_back ({ "steady stereo", { { s, 0.0, 30000 } } });

    {
        auto synced = s;
        synced.sync = true;
        synced.division = division16D;
        auto free = synced;
        free.sync = false;
        list.push_back ({ "sync and tempo changes", { { synced, 120.0, 9000 }, { synced, 97.3, 9000 }, { synced, 0.0, 9000 },
                                                      { free, 140.0, 6000 }, { synced, 140.0, 9000 } } });
    }

    {
        auto pp = s;
        pp.pingPong = true;
        pp.offset = 12.5f;
        pp.width = 1.6f;
        auto narrow = pp;
        narrow.width = 1.0f;
        narrow.offset = -30.0f;
        auto plain = narrow;
        plain.pingPong = false;
        plain.width = 0.0f;
        list.push_back ({ "ping-pong, offset and width", { { pp, 0.0, 8000 }, { narrow, 0.0, 8000 }, { plain, 0.0, 8000 }, { pp, 0.0, 8000 } } });
    }

    {
        auto ducked = s;
        ducked.duck = 0.8f;
        auto half = ducked;
        half.duck = 0.3f;
        half.width = 1.2f;
        auto off = half;
        off.duck = 0.0f;
        list.push_back ({ "ducking", { { ducked, 0.0, 10000 }, { half, 0.0, 6000 }, { off, 0.0, 6000 }, { ducked, 0.0, 6000 } } });
    }

    {
        auto diffused = s;
        diffused.diffusion = 0.7f;
        auto dry = diffused;
        dry.diffusion = 0.0f;
        auto full = diffused;
        full.diffusion = 1.0f;
        full.pingPong = true;
        full.offset = 5.0f;
        list.push_back ({ "diffusion on and off", { { diffused, 0.0, 9000 }, { dry, 0.0, 9000 }, { dry, 0.0, 3000 }, { full, 0.0, 9000 } } });
    }

    {
        auto hot = s;
        hot.feedback = 0.95f;
        hot.highCut = 900.0f;
        hot.lowCut = 1500.0f;
        hot.diffusion = 0.4f;
        auto open = hot;
        open.highCut = 20000.0f;
        open.lowCut = 20.0f;
        list.push_back ({ "feedback at the limit", { { hot, 0.0, 12000 }, { open, 0.0, 12000 } } });
    }

    {
        auto shortTime = s;
        shortTime.timeMs = 0.0f;
        shortTime.offset = -1.0f;
        auto fewMs = shortTime;
        fewMs.timeMs = 3.0f;
        fewMs.offset = 2.0f;
        fewMs.diffusion = 0.5f;
        auto longest = fewMs;
        longest.timeMs = 4000.0f;
        longest.offset = 50.0f;
        auto back = longest;
        back.timeMs = 200.0f;
        back.offset = 0.0f;
        list.push_back ({ "time changes", { { shortTime, 0.0, 5000 }, { fewMs, 0.0, 9000 }, { longest, 0.0, 20000 }, { back, 0.0, 9000 } } });
    }

    {
        auto mono = s;
        mono.pingPong = true; // ignored without a second channel
        mono.duck = 0.5f;
        mono.diffusion = 0.6f;
        auto gliding = mono;
        gliding.timeMs = 37.0f;
        Scenario monoBlock { "mono block in a stereo module", { { mono, 0.0, 9000 }, { gliding, 0.0, 9000 } } };
        monoBlock.bufferChannels = 1;
        list.push_back (monoBlock);

        Scenario monoModule { "mono module", { { mono, 0.0, 9000 }, { gliding, 0.0, 9000 } } };
        monoModule.preparedChannels = 1;
        list.push_back (monoModule);
    }

    {
        auto at96 = s;
        at96.diffusion = 0.5f;
        at96.offset = 7.0f;
        auto glide = at96;
        glide.timeMs = 300.0f;
        Scenario highRate { "96 kHz", { { at96, 0.0, 20000 }, { glide, 0.0, 20000 } } };
        highRate.rate = 96000.0;
        list.push_back (highRate);
    }

    return list;
}

/** Runs a scenario through a processor in blocks of blockSize: noise whose level moves
    (loud passages, quiet ones, near-silence) so the ducking and the tails both work. */
template <typename Processor>
juce::AudioBuffer<float> run (const Scenario& scenario, int blockSize)
{
    juce::ScopedNoDenormals noDenormals;
    Processor p;
    p.prepare (scenario.rate, 512, scenario.preparedChannels);

    int total = 0;
    for (const auto& segment : scenario.segments)
        total += segment.length;

    juce::AudioBuffer<float> buffer (scenario.bufferChannels, total);
    for (int ch = 0; ch < scenario.bufferChannels; ++ch)
    {
        const auto noise = signals::noise (total, 0.5f, 11 + ch);
        for (int i = 0; i < total; ++i)
        {
            const auto swell = 0.5f + 0.5f * std::sin ((float) i * 0.0005f);
            buffer.setSample (ch, i, noise[(size_t) i] * swell * swell * swell);
        }
    }

    int start = 0;
    for (const auto& segment : scenario.segments)
    {
        for (int done = 0; done < segment.length;)
        {
            const auto n = std::min (blockSize, segment.length - done);
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start + done, n);
            p.process (block, segment.settings, segment.bpm);
            done += n;
        }
        start += segment.length;
    }

    return buffer;
}
} // namespace

TEST (DelayModule, GivesTheSamplesOfThePlainPerSampleDelay)
{
    for (const auto& scenario : scenarios())
    {
        for (const auto blockSize : { 1, 7, 64, 333, 512 })
        {
            SCOPED_TRACE (scenario.name + ", blocks of " + std::to_string (blockSize));
            const auto expected = run<PlainDelay> (scenario, blockSize);
            const auto actual = run<DelayModule> (scenario, blockSize);

            for (int ch = 0; ch < expected.getNumChannels(); ++ch)
            {
                const auto e = signals::channel (expected, ch);
                const auto a = signals::channel (actual, ch);
                const auto mismatch = std::mismatch (e.begin(), e.end(), a.begin());
                ASSERT_TRUE (mismatch.first == e.end())
                    << "channel " << ch << ", first difference at sample " << (mismatch.first - e.begin())
                    << ": expected " << *mismatch.first << ", got " << *mismatch.second;
            }
        }
    }
}
