#include "DelayReference.h"
#include "modules/DelayModule.h"
#include "support/SignalTools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
using delayReference::PlainDelay;

constexpr double rate48k = 48000.0;
constexpr int blockSize = 512;

/** A stretch of blocks with one set of settings and tempo; `sound` selects a noise burst
    over its first `soundLength` samples, silence after it. */
struct Step
{
    DelaySettings settings;
    double bpm;
    int length;
    int soundLength = 0;
};

/** The module and a plain delay that never sleeps, fed the same blocks. */
struct SideBySide
{
    explicit SideBySide (int channels = 2)
        : numChannels (channels)
    {
        module.prepare (rate48k, blockSize, channels);
        plain.prepare (rate48k, blockSize, channels);
    }

    /** Runs the steps; returns the largest difference between the two outputs and keeps
        the module's output and the block indexes at which it slept. */
    double run (const std::vector<Step>& steps)
    {
        juce::ScopedNoDenormals noDenormals;
        double worst = 0.0;
        int seed = 5;

        for (const auto& step : steps)
        {
            std::vector<std::vector<float>> input;
            for (int ch = 0; ch < numChannels; ++ch)
            {
                auto x = signals::noise (step.soundLength, 0.5f, seed++);
                x.resize ((size_t) step.length, 0.0f);
                input.push_back (x);
            }

            for (int start = 0; start < step.length; start += blockSize)
            {
                const auto n = std::min (blockSize, step.length - start);
                juce::AudioBuffer<float> a (numChannels, n), b (numChannels, n);

                for (int ch = 0; ch < numChannels; ++ch)
                {
                    a.copyFrom (ch, 0, input[(size_t) ch].data() + start, n);
                    b.copyFrom (ch, 0, input[(size_t) ch].data() + start, n);
                }

                module.process (a, step.settings, step.bpm);
                plain.process (b, step.settings, step.bpm);
                sleptBlocks.push_back (module.asleep);

                for (int ch = 0; ch < numChannels; ++ch)
                {
                    for (int i = 0; i < n; ++i)
                    {
                        worst = std::max (worst, (double) std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
                        output.push_back (a.getSample (ch, i));
                    }
                }
            }
        }

        return worst;
    }

    bool sleptAtAll() const { return std::find (sleptBlocks.begin(), sleptBlocks.end(), true) != sleptBlocks.end(); }

    int numChannels;
    DelayModule module;
    PlainDelay plain;
    std::vector<bool> sleptBlocks;
    std::vector<float> output;
};

DelaySettings echoes()
{
    DelaySettings s;
    s.timeMs = 100.0f;
    s.feedback = 0.5f;
    s.mix = 0.5f;
    return s;
}

/** A length in samples, rounded up to whole blocks. */
int seconds (double s) { return (int) std::ceil (s * rate48k / blockSize) * blockSize; }
} // namespace

TEST (DelayModule, SleepsOnceTheLoopHasDecayedAndWakesAsIfItNeverSlept)
{
    struct Case
    {
        const char* name;
        DelaySettings settings;
        int channels;
        double tailSeconds; // the repeats' decay below the threshold, the line's 4 s reach and a margin
        float laterTimeMs = 260.0f;
    };

    auto plain = echoes();
    auto busy = echoes();
    busy.feedback = 0.7f;
    busy.pingPong = true;
    busy.diffusion = 0.8f;
    busy.duck = 0.6f;
    busy.width = 1.5f;
    busy.offset = 20.0f;
    auto synced = echoes();
    synced.sync = true;
    synced.division = division8D;

    const Case cases[] = {
        { "plain echoes", plain, 2, 16.0 },
        { "ping-pong, diffusion, ducking, width and offset", busy, 2, 150.0 },
        { "tempo-synced", synced, 2, 45.0 },
        { "mono module", busy, 1, 150.0 },
        // Shortened while asleep: the glide ends and the first echo is read from what the
        // line held before the sleep, well before the longer time would reach back to it.
        { "time shortened while asleep", plain, 2, 16.0, 12.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // What changes while it sleeps: a longer time (and for the synced case a new
        // tempo), more mix, diffusion coming on, a new width and offset. The sound comes
        // back while all of them are still gliding.
        auto later = c.settings;
        later.timeMs = c.laterTimeMs;
        later.mix = 0.8f;
        later.diffusion = 0.5f;
        later.width = 0.7f;
        later.offset = -10.0f;

        SideBySide run (c.channels);
        const auto tail = seconds (c.tailSeconds);
        const auto worst = run.run ({ { c.settings, 120.0, seconds (0.5), seconds (0.2) },
                                      { c.settings, 120.0, tail },
                                      { later, 90.0, 5 * blockSize },
                                      { later, 90.0, seconds (2.0), seconds (0.2) } });

        // It slept, output exact silence meanwhile, and never sat out a block with sound.
        ASSERT_TRUE (run.sleptAtAll());
        const auto firstSleep = (int) (std::find (run.sleptBlocks.begin(), run.sleptBlocks.end(), true) - run.sleptBlocks.begin());
        const auto wake = (seconds (0.5) + tail) / blockSize + 5;
        EXPECT_TRUE (run.sleptBlocks[(size_t) wake - 1]);
        EXPECT_FALSE (run.sleptBlocks[(size_t) wake]);

        const auto samplesPerBlock = blockSize * c.channels;
        for (auto i = (size_t) (firstSleep * samplesPerBlock); i < (size_t) (wake * samplesPerBlock); ++i)
            ASSERT_EQ (run.output[i], 0.0f) << "sample " << i;

        // Before and after, the same sound as a delay that never sleeps, to within what the
        // line held below the silence threshold when it fell asleep.
        EXPECT_LT (worst, 1.0e-6);
    }
}

TEST (DelayModule, StaysAwakeWhileAnythingInTheLineCanStillBeReached)
{
    // The output falls silent long before the line does: with the wet signal muted, or
    // with repeats that have passed but could be reached again by a longer time. A delay
    // that slept then would lose what the never-sleeping one still plays.
    auto muted = echoes();
    muted.mix = 0.0f;
    muted.feedback = 0.9f;
    auto unmuted = muted;
    unmuted.mix = 1.0f;

    auto single = echoes();
    single.feedback = 0.0f;
    single.mix = 1.0f;
    auto longer = single;
    longer.timeMs = 3000.0f;

    struct Case
    {
        const char* name;
        DelaySettings before, after;
        double wait;
    };

    const Case cases[] = {
        { "wet muted while the repeats circulate", muted, unmuted, 1.0 },
        { "a time change that reaches back to an old echo", single, longer, 2.5 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SideBySide run;
        const auto worst = run.run ({ { c.before, 0.0, seconds (0.3), seconds (0.2) },
                                      { c.before, 0.0, seconds (c.wait) },
                                      { c.after, 0.0, seconds (1.3) } });

        EXPECT_FALSE (run.sleptAtAll());
        EXPECT_EQ (worst, 0.0);
        EXPECT_GT (signals::peak (run.output, (int) run.output.size() - 2 * seconds (1.3)), 0.05);
    }
}
