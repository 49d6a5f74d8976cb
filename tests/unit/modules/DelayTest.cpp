#include "modules/DelayModule.h"
#include "support/SignalTools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
constexpr double rate48k = 48000.0;

/** Wet only, nothing in the loop but the delay itself: filters wide open, no feedback,
    ducking, offset or diffusion. */
DelaySettings wetOnly()
{
    DelaySettings s;
    s.timeMs = 100.0f;
    s.feedback = 0.0f;
    s.mix = 1.0f;
    s.highCut = 20000.0f;
    s.lowCut = 20.0f;
    s.duck = 0.0f;
    s.width = 1.0f;
    s.offset = 0.0f;
    s.diffusion = 0.0f;
    return s;
}

/** Processes the buffer in place in host-sized blocks. */
void render (DelayModule& delay, juce::AudioBuffer<float>& buffer, const DelaySettings& settings,
             double bpm = 0.0, int blockSize = 512)
{
    for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
    {
        const auto n = std::min (blockSize, buffer.getNumSamples() - start);
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, n);
        delay.process (block, settings, bpm);
    }
}

/** Runs silence long enough for every ramp (the longest is 150 ms) to reach its target. */
void settle (DelayModule& delay, const DelaySettings& settings, double bpm = 0.0, int channels = 2)
{
    juce::AudioBuffer<float> silence (channels, (int) (0.2 * delay.sampleRate));
    silence.clear();
    render (delay, silence, settings, bpm);
}

/** A 1 kHz burst of `burstLength` samples at the start of `total` samples: the loop
    filters pass 1 kHz at unity, so echo levels read as plain gains. */
std::vector<float> burst (double rate, int total, int burstLength = 1200, float amplitude = 1.0f)
{
    auto x = signals::sine (1000.0, rate, burstLength, amplitude);
    x.resize ((size_t) total, 0.0f);
    return x;
}

/** Level of the 1 kHz burst whose echo starts at `start`, measured inside the burst. */
double echoLevel (const std::vector<float>& x, int start, double rate = rate48k)
{
    return signals::amplitudeAt (x.data() + start + 100, 1000, 1000.0, rate);
}

/** A prepared module, run with denormals flushed as the processor runs it. */
struct Prepared
{
    explicit Prepared (double rate = rate48k, int channels = 2)
    {
        delay.prepare (rate, 512, channels);
    }

    juce::ScopedNoDenormals noDenormals;
    DelayModule delay;
};
} // namespace

TEST (TempoDivisions, TableRunsFromATripletSixtyFourthToADottedHalf)
{
    ASSERT_EQ (tempoDivisionQuarters.size(), 18u);
    EXPECT_FLOAT_EQ (tempoDivisionQuarters.front(), 1.0f / 24.0f);
    EXPECT_FLOAT_EQ (tempoDivisionQuarters[division8], 0.5f);
    EXPECT_FLOAT_EQ (tempoDivisionQuarters.back(), 3.0f);

    for (size_t i = 1; i < tempoDivisionQuarters.size(); ++i)
        EXPECT_LT (tempoDivisionQuarters[i - 1], tempoDivisionQuarters[i]) << "index " << i;

    // Indexes outside the table clamp to its ends.
    // The table is single precision: a relative float tolerance.
    EXPECT_DOUBLE_EQ (tempoDivisionMs (division8, 120.0), 250.0);
    EXPECT_NEAR (tempoDivisionMs (-3, 60.0), 1000.0 / 24.0, 1.0e-4);
    EXPECT_DOUBLE_EQ (tempoDivisionMs (40, 60.0), 3000.0);
}

TEST (DelayModule, EchoArrivesAfterTheSetTime)
{
    struct Case
    {
        const char* name;
        double rate;
        float timeMs;
        bool sync;
        int division;
        double bpm;
        float offsetMs;
        int expectedLeft, expectedRight;
    };

    const Case cases[] = {
        { "free 100 ms", rate48k, 100.0f, false, division8, 120.0, 0.0f, 4800, 4800 },
        { "free 100 ms at 44.1 kHz", 44100.0, 100.0f, false, division8, 0.0, 0.0f, 4410, 4410 },
        { "synced 1/8 at 120 BPM", rate48k, 100.0f, true, division8, 120.0, 0.0f, 12000, 12000 },
        { "synced 1/4D at 90 BPM", rate48k, 100.0f, true, division4D, 90.0, 0.0f, 48000, 48000 },
        { "synced without host tempo", rate48k, 100.0f, true, division8, 0.0, 0.0f, 4800, 4800 },
        { "synced with negative tempo", rate48k, 100.0f, true, division8, -1.0, 0.0f, 4800, 4800 },
        { "zero time is one sample", rate48k, 0.0f, false, division8, 0.0, 0.0f, 1, 1 },
        { "long time stops at 4 s", rate48k, 10000.0f, false, division8, 0.0, 0.0f, 192000, 192000 },
        { "offset +50 ms", rate48k, 100.0f, false, division8, 0.0, 50.0f, 3600, 6000 },
        { "offset -20 ms", rate48k, 100.0f, false, division8, 0.0, -20.0f, 5280, 4320 },
        { "offset beyond range", rate48k, 100.0f, false, division8, 0.0, 80.0f, 3600, 6000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Prepared p (c.rate);
        auto s = wetOnly();
        s.timeMs = c.timeMs;
        s.sync = c.sync;
        s.division = c.division;
        s.offset = c.offsetMs;
        settle (p.delay, s, c.bpm);

        const auto length = std::max (c.expectedLeft, c.expectedRight) + 200;
        auto impulse = signals::impulse (length);
        auto buffer = signals::toBuffer (impulse, impulse);
        render (p.delay, buffer, s, c.bpm);

        // Nothing before the echo (the dry signal is mixed out), and the echo's first
        // sample already carries most of the impulse through the open loop filters.
        EXPECT_EQ (signals::firstAbove (signals::channel (buffer, 0), 1.0e-4f), c.expectedLeft);
        EXPECT_EQ (signals::firstAbove (signals::channel (buffer, 1), 1.0e-4f), c.expectedRight);
        EXPECT_EQ (signals::firstAbove (signals::channel (buffer, 0), 0.3f), c.expectedLeft);
    }
}

TEST (DelayModule, SuccessiveEchoesFallByTheFeedback)
{
    struct Case
    {
        float feedback, expectedRatio;
    };

    // 1.2 is beyond the loop's limit and must act as 0.95.
    const Case cases[] = { { 0.3f, 0.3f }, { 0.5f, 0.5f }, { 0.8f, 0.8f }, { 0.95f, 0.95f }, { 1.2f, 0.95f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.feedback);
        Prepared p;
        auto s = wetOnly();
        s.timeMs = 50.0f; // 2400 samples
        s.feedback = c.feedback;
        settle (p.delay, s);

        auto x = burst (rate48k, 6 * 2400);
        auto buffer = signals::toBuffer (x, x);
        render (p.delay, buffer, s);
        const auto left = signals::channel (buffer, 0);

        EXPECT_NEAR (echoLevel (left, 2400), 1.0, 0.01);

        for (int k = 1; k < 5; ++k)
            EXPECT_NEAR (echoLevel (left, (k + 1) * 2400) / echoLevel (left, k * 2400), c.expectedRatio, 0.01) << "echo " << k;
    }
}

TEST (DelayModule, PingPongAlternatesSidesAndAppliesFeedbackOncePerCycle)
{
    Prepared p;
    auto s = wetOnly();
    s.timeMs = 50.0f;
    s.feedback = 0.5f;
    s.pingPong = true;
    settle (p.delay, s);

    // The same signal on both sides: ping-pong feeds their mono sum into the left line.
    auto x = burst (rate48k, 6 * 2400);
    auto buffer = signals::toBuffer (x, x);
    render (p.delay, buffer, s);
    const auto left = signals::channel (buffer, 0);
    const auto right = signals::channel (buffer, 1);

    struct Echo
    {
        int index;
        double left, right;
    };

    const Echo echoes[] = { { 1, 1.0, 0.0 }, { 2, 0.0, 1.0 }, { 3, 0.5, 0.0 }, { 4, 0.0, 0.5 }, { 5, 0.25, 0.0 } };

    for (const auto& e : echoes)
    {
        SCOPED_TRACE (e.index);
        EXPECT_NEAR (echoLevel (left, e.index * 2400), e.left, 0.01);
        EXPECT_NEAR (echoLevel (right, e.index * 2400), e.right, 0.01);
    }
}

TEST (DelayModule, DuckingSilencesTheWetSignalUnderLoudInputAndReleasesAfter)
{
    auto s = wetOnly();
    s.timeMs = 20.0f;
    s.feedback = 0.9f;

    auto ducked = s;
    ducked.duck = 1.0f;

    // A 0.5-peak tone for 0.5 s, then 1.5 s of silence in which the repeats ring on.
    auto x = signals::sine (1000.0, rate48k, 24000, 0.5f);
    x.resize (96000, 0.0f);

    auto run = [&] (const DelaySettings& settings)
    {
        Prepared p;
        settle (p.delay, settings);
        auto buffer = signals::toBuffer (x, x);
        render (p.delay, buffer, settings);
        return signals::channel (buffer, 0);
    };

    const auto plain = run (s);
    const auto quiet = run (ducked);

    auto windowRms = [] (const std::vector<float>& y, double from, double to)
    {
        const auto a = (int) (from * rate48k);
        return signals::rms (y.data() + a, (int) (to * rate48k) - a);
    };

    // Under the tone the wet signal is gone; 100 ms after it the envelope is still above
    // the full-duck level; a second after it the 250 ms release has let the repeats back.
    ASSERT_GT (windowRms (plain, 0.1, 0.5), 0.1);
    EXPECT_LT (windowRms (quiet, 0.1, 0.5), 1.0e-6);
    EXPECT_LT (windowRms (quiet, 0.55, 0.6), 1.0e-6);
    ASSERT_GT (windowRms (plain, 1.5, 1.7), 1.0e-4);
    EXPECT_NEAR (windowRms (quiet, 1.5, 1.7) / windowRms (plain, 1.5, 1.7), 0.96, 0.03);
}

TEST (DelayModule, WidthScalesOnlyTheSideOfTheWetSignal)
{
    // Different material on the two sides, so the wet signal has a side part.
    const auto left = burst (rate48k, 4 * 2400, 1200, 0.8f);
    const auto right = burst (rate48k, 4 * 2400, 1200, -0.3f);

    auto run = [&] (float width)
    {
        Prepared p;
        auto s = wetOnly();
        s.timeMs = 50.0f;
        s.feedback = 0.5f;
        s.width = width;
        settle (p.delay, s);
        auto buffer = signals::toBuffer (left, right);
        render (p.delay, buffer, s);
        return buffer;
    };

    const auto reference = run (1.0f);

    for (const auto width : { 0.0f, 0.5f, 2.0f, 3.0f })
    {
        SCOPED_TRACE (width);
        const auto out = run (width);
        const auto expectedWidth = std::min (width, 2.0f);
        double midError = 0.0, sideError = 0.0;

        for (int i = 0; i < out.getNumSamples(); ++i)
        {
            const auto refMid = 0.5f * (reference.getSample (0, i) + reference.getSample (1, i));
            const auto refSide = 0.5f * (reference.getSample (0, i) - reference.getSample (1, i));
            const auto mid = 0.5f * (out.getSample (0, i) + out.getSample (1, i));
            const auto side = 0.5f * (out.getSample (0, i) - out.getSample (1, i));
            midError = std::max (midError, (double) std::abs (mid - refMid));
            sideError = std::max (sideError, (double) std::abs (side - expectedWidth * refSide));
        }

        EXPECT_LT (midError, 1.0e-5);
        EXPECT_LT (sideError, 1.0e-5);

        if (width == 0.0f)
        {
            for (int i = 0; i < out.getNumSamples(); ++i)
                ASSERT_EQ (out.getSample (0, i), out.getSample (1, i)) << "sample " << i;
        }
    }
}

TEST (DelayModule, ResetWhileStoppedDropsTheOldEchoes)
{
    auto s = wetOnly();
    s.timeMs = 80.0f;
    s.feedback = 0.9f;
    s.diffusion = 1.0f;
    s.duck = 0.5f;
    s.highCut = 3000.0f;
    s.lowCut = 300.0f;

    auto x = signals::noise (9600, 0.7f);
    x.resize (2 * 48000, 0.0f);

    for (const auto stopped : { false, true })
    {
        SCOPED_TRACE (stopped ? "reset by the chain" : "kept running");
        Prepared p;
        settle (p.delay, s);
        auto buffer = signals::toBuffer (x, x);
        render (p.delay, buffer, s);
        EXPECT_FALSE (p.delay.resetDone);

        if (stopped)
        {
            // What the chain does once while the module is switched off.
            p.delay.reset();
            p.delay.resetDone = true;
        }

        juce::AudioBuffer<float> after (2, 48000);
        after.clear();
        render (p.delay, after, s);
        EXPECT_FALSE (p.delay.resetDone);

        const auto tail = signals::peak (signals::channel (after, 0));

        if (stopped)
            EXPECT_EQ (tail, 0.0);
        else
            EXPECT_GT (tail, 0.01);
    }
}

TEST (DelayModule, StaysFiniteAtEveryRateWithTheLoopPushedToItsLimits)
{
    struct Filters
    {
        const char* name;
        float highCut, lowCut;
    };

    const Filters filterSets[] = { { "open", 20000.0f, 20.0f }, { "closed", 200.0f, 2000.0f }, { "beyond range", 40000.0f, 1.0f } };

    juce::ScopedNoDenormals noDenormals;

    for (const auto rate : { 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 })
    {
        for (const auto& f : filterSets)
        {
            for (const auto pingPong : { false, true })
            {
                SCOPED_TRACE (juce::String (rate) + " Hz, " + f.name + (pingPong ? ", ping-pong" : ""));
                Prepared p (rate);
                auto s = wetOnly();
                s.timeMs = 7.0f;
                s.feedback = 1.0f;
                s.diffusion = 1.0f;
                s.highCut = f.highCut;
                s.lowCut = f.lowCut;
                s.pingPong = pingPong;
                s.offset = 3.0f;

                const auto n = (int) (1.5 * rate);
                auto left = signals::noise ((int) (0.3 * rate), 1.0f, 3);
                auto right = signals::noise ((int) (0.3 * rate), 1.0f, 4);
                left.resize ((size_t) n, 0.0f);
                right.resize ((size_t) n, 0.0f);
                auto buffer = signals::toBuffer (left, right);
                render (p.delay, buffer, s);

                for (int ch = 0; ch < 2; ++ch)
                {
                    const auto out = signals::channel (buffer, ch);
                    ASSERT_TRUE (signals::allFinite (out));
                    EXPECT_LT (signals::peak (out), 30.0);
                }
            }
        }
    }
}

TEST (DelayModule, MonoPreparedModuleLeavesASecondChannelAlone)
{
    Prepared p (rate48k, 1);
    auto s = wetOnly();
    s.timeMs = 50.0f;
    s.feedback = 0.5f;
    s.pingPong = true; // only meaningful in stereo: must not reach for a second line
    s.offset = 20.0f;
    settle (p.delay, s, 0.0, 2);

    const auto left = burst (rate48k, 3 * 2400);
    const auto right = signals::noise (3 * 2400, 0.5f);
    auto buffer = signals::toBuffer (left, right);
    render (p.delay, buffer, s);

    EXPECT_EQ (signals::channel (buffer, 1), right);

    // The first channel is a plain mono delay: echo at the time, the next at the feedback.
    const auto out = signals::channel (buffer, 0);
    EXPECT_NEAR (echoLevel (out, 2400), 1.0, 0.01);
    EXPECT_NEAR (echoLevel (out, 4800), 0.5, 0.01);
}

TEST (DelayModule, MonoBlockInAStereoModuleIsAPlainDelay)
{
    Prepared p;
    auto s = wetOnly();
    s.timeMs = 50.0f;
    s.feedback = 0.5f;
    s.mix = 0.5f;
    settle (p.delay, s, 0.0, 1);

    auto x = burst (rate48k, 3 * 2400);
    auto buffer = signals::toBuffer (x);
    render (p.delay, buffer, s);

    const auto out = signals::channel (buffer, 0);
    EXPECT_NEAR (echoLevel (out, 0), 0.5, 0.01); // dry half
    EXPECT_NEAR (echoLevel (out, 2400), 0.5, 0.01);
    EXPECT_NEAR (echoLevel (out, 4800), 0.25, 0.01);
}

TEST (DelayModule, DiffusionSmearsRepeatsWithoutChangingTheirEnergy)
{
    auto run = [] (float diffusion)
    {
        Prepared p;
        auto s = wetOnly();
        s.timeMs = 50.0f;
        s.diffusion = diffusion;
        settle (p.delay, s);
        auto impulse = signals::impulse (2400 + 20000);
        auto buffer = signals::toBuffer (impulse, impulse);
        render (p.delay, buffer, s);
        return signals::channel (buffer, 0);
    };

    auto energy = [] (const std::vector<float>& x, int from, int to)
    {
        double e = 0.0;
        for (int i = from; i < to; ++i)
            e += (double) x[(size_t) i] * x[(size_t) i];
        return e;
    };

    const auto dry = run (0.0f);
    const auto smeared = run (1.0f);
    const auto end = (int) dry.size();

    // Undiffused, only the 20 Hz low cut's slow undershoot lingers after the impulse.
    EXPECT_LT (energy (dry, 2400 + 100, end), 1.0e-2 * energy (dry, 2400, end));
    EXPECT_GT (energy (smeared, 2400 + 100, end), 0.5 * energy (smeared, 2400, end));
    // The all-passes are lossless: the smeared repeat carries the same energy.
    EXPECT_NEAR (energy (smeared, 2400, end) / energy (dry, 2400, end), 1.0, 0.02);
}

TEST (DelayModule, DiffusersWakeUpEmptyAfterAPause)
{
    juce::ScopedNoDenormals noDenormals;
    Prepared p;
    auto s = wetOnly();
    s.timeMs = 30.0f;
    s.diffusion = 1.0f;
    settle (p.delay, s);

    auto x = signals::noise (24000, 0.8f);
    auto busy = signals::toBuffer (x, x);
    render (p.delay, busy, s);

    // Diffusion off and silence: the line empties (no feedback) while the sleeping
    // diffusers would still hold the noise.
    s.diffusion = 0.0f;
    settle (p.delay, s);
    settle (p.delay, s);

    s.diffusion = 1.0f;
    juce::AudioBuffer<float> silence (2, 24000);
    silence.clear();
    render (p.delay, silence, s);

    // Only the loop filters' decayed residue (far below audibility) may remain.
    EXPECT_LT (signals::peak (signals::channel (silence, 0)), 1.0e-9);
    EXPECT_LT (signals::peak (signals::channel (silence, 1)), 1.0e-9);
}

TEST (DelayModule, TimeChangesGlideInsteadOfJumping)
{
    Prepared p;
    auto s = wetOnly();
    s.timeMs = 100.0f;

    auto tone = signals::sine (440.0, rate48k, 48000, 0.5f);
    auto before = signals::toBuffer (tone, tone);
    render (p.delay, before, s);

    // A sudden read-pointer jump would step the output by up to a full peak-to-peak.
    s.timeMs = 300.0f;
    auto after = signals::toBuffer (tone, tone);
    render (p.delay, after, s);

    const auto toneStep = signals::maxStep (tone);
    EXPECT_LT (signals::maxStep (signals::channel (after, 0)), 2.0 * toneStep);
}

TEST (DelayModule, OutputDoesNotDependOnTheHostBlockSize)
{
    // Settings that move every ramp, including times short enough that the loop has to
    // run sample by sample, and a jump back to a long time.
    std::vector<DelaySettings> segments;
    auto s = wetOnly();
    s.mix = 0.6f;
    s.feedback = 0.7f;
    s.highCut = 5000.0f;
    s.lowCut = 200.0f;
    s.diffusion = 0.8f;
    s.duck = 0.4f;
    s.width = 1.5f;
    s.offset = 10.0f;
    segments.push_back (s);
    s.timeMs = 0.0f;
    s.offset = -1.0f;
    s.pingPong = true;
    segments.push_back (s);
    s.timeMs = 3.0f;
    s.diffusion = 0.0f;
    s.width = 1.0f;
    segments.push_back (s);
    s.timeMs = 250.0f;
    s.sync = true;
    s.diffusion = 0.3f;
    s.pingPong = false;
    segments.push_back (s);

    const auto segmentLength = 12000;
    const auto left = signals::noise (segmentLength * (int) segments.size(), 0.5f, 7);
    const auto right = signals::noise (segmentLength * (int) segments.size(), 0.5f, 8);

    auto run = [&] (int blockSize)
    {
        Prepared p;
        auto buffer = signals::toBuffer (left, right);

        for (size_t k = 0; k < segments.size(); ++k)
        {
            juce::AudioBuffer<float> segment (buffer.getArrayOfWritePointers(), 2, (int) k * segmentLength, segmentLength);
            render (p.delay, segment, segments[k], 100.0, blockSize);
        }

        return buffer;
    };

    const auto reference = run (1);

    for (const auto blockSize : { 7, 256, 512, 1000 })
    {
        SCOPED_TRACE (blockSize);
        const auto out = run (blockSize);

        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (signals::channel (out, ch), signals::channel (reference, ch));
    }
}
