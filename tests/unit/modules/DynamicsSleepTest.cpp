#include "DynamicsReference.h"
#include "modules/DynamicsModule.h"
#include "support/SignalTools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

// On silence the module stops processing once its delays and filters have nothing left to
// play, advancing its envelopes as silence would. A module that never sleeps (the plain
// per-sample reference) must give the same output and readout throughout.
namespace
{
using Reference = dynamicsReference::Module<DynamicsSettings>;

struct Case
{
    const char* name;
    std::function<void (DynamicsSettings&)> configure;
    int channels = 2;
    int blockSize = 256;
    bool bitExact = true; // MULTI lets its crossovers' last -180 dB go when it falls asleep
    double maxSleepOnsetSeconds = 0.25; // the RMS detector falls below the knee first
    double silenceSeconds = 1.5;
    std::function<void (DynamicsSettings&)> moveWhileAsleep = [] (DynamicsSettings& s)
    {
        s.makeup = 4.0f; // ramps that move while the module sleeps
        s.mix = 0.6f;
    };
};

/** Loud material at `startSample`..+length, exact silence elsewhere. */
std::vector<float> burst (int total, int startSample, int length, int seed)
{
    std::vector<float> x ((size_t) total, 0.0f);
    const auto noise = signals::noise (length, 1.0f, seed);
    for (int i = 0; i < length && startSample + i < total; ++i)
        x[(size_t) (startSample + i)] = noise[(size_t) i] * (0.2f + 0.8f * (float) ((i / 2400) % 2));
    return x;
}

void expectSleepsAndWakesAsIfItNeverSlept (const Case& c)
{
    SCOPED_TRACE (c.name);
    juce::ScopedNoDenormals noDenormals;

    constexpr double rate = 48000.0;
    DynamicsSettings settings;
    settings.threshold = -30.0f;
    settings.depth = 1.0f;
    settings.stageInput = 9.0f;
    settings.mix = 0.9f;
    if (c.configure)
        c.configure (settings);

    DynamicsModule module;
    Reference reference;
    module.prepare (rate);
    reference.prepare (rate);

    // A burst, silence (settings move in it), a second burst starting mid-block, then
    // silence again.
    const int firstBurst = 24000, silenceStart = firstBurst;
    const int wake = silenceStart + (int) (c.silenceSeconds * rate) + 77, total = wake + 48000;
    std::vector<std::vector<float>> input;
    for (int ch = 0; ch < c.channels; ++ch)
    {
        auto x = burst (total, 0, firstBurst, 3 + ch);
        const auto second = burst (total, wake, 24000, 7 + ch);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] += second[i];
        input.push_back (x);
    }

    int firstSleepingSample = -1, sleepingBlocks = 0;
    juce::AudioBuffer<float> a, b;
    for (int start = 0; start < total; start += c.blockSize)
    {
        const auto n = std::min (c.blockSize, total - start);
        if (start >= silenceStart + 24000 && start < wake)
            c.moveWhileAsleep (settings);

        a.setSize (c.channels, n, false, false, true);
        b.setSize (c.channels, n, false, false, true);
        for (int ch = 0; ch < c.channels; ++ch)
        {
            a.copyFrom (ch, 0, input[(size_t) ch].data() + start, n);
            b.copyFrom (ch, 0, input[(size_t) ch].data() + start, n);
        }

        module.process (a, settings);
        reference.process (b, settings);

        if (a.hasBeenCleared())
        {
            ++sleepingBlocks;
            if (firstSleepingSample < 0 && start >= silenceStart)
                firstSleepingSample = start;
            ASSERT_TRUE (start + n <= wake || start >= wake + 24000) << "slept through input at " << start;
        }

        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < n; ++i)
            {
                const auto x = a.getSample (ch, i), y = b.getSample (ch, i);
                if (c.bitExact)
                    ASSERT_EQ (x, y) << "channel " << ch << ", sample " << start + i;
                else
                    ASSERT_NEAR (x, y, 1.0e-6f) << "channel " << ch << ", sample " << start + i;
            }

        const auto& r = reference.readout;
        const auto& m = module.readout;
        ASSERT_NEAR (m.gainReductionDb.load(), r.gainReductionDb, 1.0e-4f) << "block at " << start;
        ASSERT_NEAR (m.stageReductionDb.load(), r.stageReductionDb, 1.0e-4f) << "block at " << start;
        ASSERT_NEAR (m.outputPeak.load(), r.outputPeak, 1.0e-6f) << "block at " << start;
        ASSERT_EQ (m.stageActive.load(), r.stageActive) << "block at " << start;
        for (int k = 0; k < 3; ++k)
            ASSERT_NEAR (m.bandGainDb[k].load(), r.bandGainDb[k], 1.0e-4f) << "block at " << start;
    }

    // It fell asleep soon after the burst and stayed asleep until the second one.
    ASSERT_GE (firstSleepingSample, silenceStart);
    EXPECT_LE (firstSleepingSample - silenceStart, (int) (c.maxSleepOnsetSeconds * rate));
    EXPECT_GE (sleepingBlocks, (wake - firstSleepingSample) / c.blockSize);
}
} // namespace

TEST (DynamicsSleep, SleepsAfterTheTailAndWakesAsIfItNeverSlept)
{
    const Case cases[] = {
        { "glue limiter", {} },
        { "glue clipper, single release", [] (DynamicsSettings& s) { s.stage = 1; s.autoRelease = false; } },
        { "drum limiter, slow limiter release", [] (DynamicsSettings& s) { s.mode = 0; s.limRelease = 1000.0f; } },
        { "vox clipper (2.5 s release still running)", [] (DynamicsSettings& s) { s.mode = 2; s.stage = 1; } },
        { "mono drum clipper", [] (DynamicsSettings& s) { s.mode = 0; s.stage = 1; }, 1 },
        { "glue limiter in odd blocks", {}, 2, 333 },
        { "multi limiter", [] (DynamicsSettings& s) { s.mode = 3; }, 2, 256, false, 0.6 },
        { "mono multi clipper", [] (DynamicsSettings& s) { s.mode = 3; s.stage = 1; }, 1, 256, false, 0.6 },
        // Long enough for the envelopes to let their last 1e-7 dB go: the gains they leave
        // were exactly 1 already, but the recursions after waking may round differently.
        { "glue limiter after a minute", {}, 2, 512, false, 0.25, 60.0 },
        { "vox clipper after a minute", [] (DynamicsSettings& s) { s.mode = 2; s.stage = 1; }, 2, 512, false, 0.25, 60.0 },
        { "multi limiter after a minute", [] (DynamicsSettings& s) { s.mode = 3; }, 2, 512, false, 0.6, 60.0 },
        // Mode and stage changes while asleep reset what they reset, as they would awake.
        { "glue limiter waking as multi clipper", {}, 2, 256, false, 0.25, 1.5,
          [] (DynamicsSettings& s) { s.mode = 3; s.stage = 1; } },
        { "multi clipper waking as vox limiter", [] (DynamicsSettings& s) { s.mode = 3; s.stage = 1; }, 2, 256, false, 0.6, 1.5,
          [] (DynamicsSettings& s) { s.mode = 2; s.stage = 0; } },
    };

    for (const auto& c : cases)
        expectSleepsAndWakesAsIfItNeverSlept (c);
}
