/*
 * Checks that DelayModule produces exactly the same samples as the per-sample PlainDelay
 * reference. Each scenario is a list of segments, and each segment is a run of samples with fixed
 * settings and host tempo. The same swelling noise goes through both processors, block by block,
 * at every block size. The outputs are then compared with no tolerance, and the test reports the
 * first sample that differs.
 */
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

/** A stretch of audio run with one set of settings and one host tempo. */
struct Segment
{
    DelaySettings settings;
    double bpm;
    int length;
};

// A named test case: its segments play back to back in one buffer, and it sets the sample rate and
// the channel counts used for prepare and for the buffer.
struct Scenario
{
    std::string name;
    std::vector<Segment> segments;
    double rate = 48000.0;
    // When this differs from bufferChannels, the mono paths run: with only one of the two counts
    // at 2 or more, the reference treats the block as mono.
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

    // A bpm of 0.0 stands for no host tempo; unsynced settings ignore it anyway.
    list.push_back ({ "steady stereo", { { s, 0.0, 30000 } } });

    {
        auto synced = s;
        synced.sync = true;
        synced.division = division16D;
        auto free = synced;
        free.sync = false;
        // At 0.0 bpm a synced delay falls back to timeMs (120 ms), so the third segment glides
        // from the tempo time back to the free time.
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
        // Width 0 leaves only the mid part of the wet signal, and the 1.0 width in narrow goes
        // through the other output path.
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
        // The two dry segments in a row show that a segment boundary with unchanged settings
        // changes nothing.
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
        // Zero time clamps to the one-sample minimum. The -1 ms offset moves the two sides 24
        // samples apart each at 48 kHz, so the right read clamps at 1 as well.
        shortTime.timeMs = 0.0f;
        shortTime.offset = -1.0f;
        auto fewMs = shortTime;
        fewMs.timeMs = 3.0f;
        fewMs.offset = 2.0f;
        fewMs.diffusion = 0.5f;
        auto longest = fewMs;
        longest.timeMs = 4000.0f;
        // 4000 ms is the 192000-sample ceiling, and the 50 ms offset adds 1200 samples per side,
        // so the right read clamps at the ceiling.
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
        // Past the end of the delay memory (131072 samples at 22.05 kHz) at fractional
        // delays: with steady times, and while the time glides.
        auto steady = s;
        // The extra hundredths make both reads fall between samples, which exercises the linear
        // interpolation.
        steady.timeMs = 100.01f;
        steady.offset = 3.01f;
        auto gliding = steady;
        gliding.timeMs = 60.01f;
        Scenario steadyAcross { "steady reads across the end of the memory", { { steady, 0.0, 134000 } } };
        steadyAcross.rate = 22050.0;
        list.push_back (steadyAcross);
        Scenario glidingAcross { "gliding reads across the end of the memory", { { steady, 0.0, 131500 }, { gliding, 0.0, 5000 } } };
        glidingAcross.rate = 22050.0;
        list.push_back (glidingAcross);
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
    // The maximum block of 512 covers the largest block size the test uses.
    p.prepare (scenario.rate, 512, scenario.preparedChannels);

    int total = 0;
    for (const auto& segment : scenario.segments)
        total += segment.length;

    juce::AudioBuffer<float> buffer (scenario.bufferChannels, total);
    for (int ch = 0; ch < scenario.bufferChannels; ++ch)
    {
        // Each channel gets its own seed (11, 12), so the sides differ and the wet signal has a
        // side part.
        const auto noise = signals::noise (total, 0.5f, 11 + ch);
        for (int i = 0; i < total; ++i)
        {
            // The swell runs from 0 to 1 with a period of about 12566 samples, and cubing it makes
            // the quiet passages far quieter: a swell of 0.5 gives a gain of 0.125.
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
            // This block refers to the samples of the big buffer at start + done without copying
            // them, so processing writes the output in place.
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
        // Block size 1 is the per-sample case, 7 and 333 leave partial last blocks, and 512 equals
        // the prepared maximum.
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
                // The assertion stops at the first differing channel, because once the bits
                // diverge, every later sample usually differs as well.
                ASSERT_TRUE (mismatch.first == e.end())
                    << "channel " << ch << ", first difference at sample " << (mismatch.first - e.begin())
                    << ": expected " << *mismatch.first << ", got " << *mismatch.second;
            }
        }
    }
}
