#include "engine/ParameterNames.h"
#include "support/ProcessorHarness.h"
#include "support/SignalTools.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace juce
{
// JUCE's own message-loop step (juce_events); modal loops are off in this build.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
// Trims move in 0.1 dB steps: -6 dB is the nearest to a halving.
constexpr float trimDb = -6.0f;
const double trimGain = std::pow (10.0, trimDb / 20.0);

std::vector<float> scopeLeft (VelmoAudioProcessor& p, int module)
{
    std::vector<float> left (2048), right (2048);
    p.moduleScopes[(size_t) module].copyLatest (left.data(), right.data());
    return left;
}

/** Modules that pass a signal through untouched at these settings, each with a trim
    that halves its output: a slot's scope level then tells how many ran before it. */
void makeHalvingChain (ProcessorHarness& h)
{
    h.allModulesOff();
    h.set ("sat.mix", 0.0f);
    h.set ("dly.mix", 0.0f);
    h.set ("rev.mix", 0.0f);
    for (auto* id : { "sat.on", "eq.on", "flt.on", "dly.on", "rev.on" })
        h.set (id, 1.0f);
    for (auto* id : { "sat.trim", "eq.trim", "flt.trim", "dly.trim", "rev.trim" })
        h.set (id, trimDb);
}
} // namespace

TEST (ModuleOrder, FieldsReadModuloSix)
{
    VelmoAudioProcessor p;
    EXPECT_EQ (p.getModuleOrder(), (std::array<int, 6> { 5, 4, 1, 2, 0, 3 }));

    p.moduleOrder = 6u | (7u << 3) | (2u << 6) | (3u << 9) | (4u << 12) | (5u << 15);
    EXPECT_EQ (p.getModuleOrder(), (std::array<int, 6> { 0, 1, 2, 3, 4, 5 }));
}

TEST (ModuleOrder, SlotsRunInThePackedOrder)
{
    const std::array<std::array<int, 6>, 3> orders { { { 0, 1, 2, 3, 4, 5 }, { 5, 4, 1, 2, 0, 3 }, { 3, 5, 0, 1, 4, 2 } } };

    for (const auto& order : orders)
    {
        ProcessorHarness h;
        h.prepare();
        h.processor.editorOpened(); // scopes are written while an editor is open
        makeHalvingChain (h);
        h.processor.setModuleOrder (order);
        h.run (signals::constant (0.8f, 4096));

        int halvings = 0;
        for (const auto module : order)
        {
            SCOPED_TRACE ("module " + std::to_string (module));
            halvings += module == 3 ? 0 : 1; // Dynamics is off: no trim
            EXPECT_NEAR (scopeLeft (h.processor, module).back(), 0.8 * std::pow (trimGain, halvings), 1e-4);
        }
    }
}

TEST (Solo, OtherSlotsFadeToTheirInputOverTwelveMilliseconds)
{
    ProcessorHarness h;
    h.prepare();
    h.allModulesOff();
    h.set ("sat.on", 1.0f);
    h.set ("sat.mix", 0.0f);
    h.set ("sat.trim", trimDb);

    h.processor.soloModule = 2;
    const auto out = signals::channel (h.run (signals::constant (1.0f, 2048)), 0);

    // 12 ms at 48 kHz is 576 samples from the processed level back to the input.
    EXPECT_NEAR (out[0], trimGain, 1e-3);
    EXPECT_NEAR (out[288], 0.5 * (1.0 + trimGain), 2e-3);
    EXPECT_NEAR (out[600], 1.0, 1e-6);

    h.processor.soloModule = -1;
    const auto back = signals::channel (h.run (signals::constant (1.0f, 1024)), 0);
    EXPECT_NEAR (back[0], 1.0, 1e-3);
    EXPECT_NEAR (back[700], trimGain, 1e-6);
}

TEST (Solo, AnOffModulesFadeFollowsTheSolo)
{
    ProcessorHarness h;
    h.prepare();
    h.allModulesOff();
    h.processor.soloModule = 2;
    h.run (signals::constant (1.0f, 2048));
    EXPECT_EQ (h.processor.moduleFades[0], 0.0f);

    const auto before = h.processor.moduleFades;
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    h.processor.soloModule = -1;
    h.processor.processBlock (empty, midi);
    EXPECT_EQ (h.processor.moduleFades, before) << "a block of no samples changes no fade";
}

namespace
{
/** Dynamics on in its limiter stage at Dyn Mix 0: a pure delay of the reported latency
    (95 samples at 48 kHz) with nothing above its ceiling. */
void makeDynamicsAPureDelay (ProcessorHarness& h)
{
    h.set ("dyn.on", 1.0f);
    h.set ("dyn.stage", 0.0f);
    h.set ("dyn.mix", 0.0f);
}

/** Where the output differs from `expected`, sample by sample, by more than `tolerance`. */
std::vector<int> mismatches (const std::vector<float>& out, const std::vector<float>& expected, float tolerance)
{
    std::vector<int> at;
    for (size_t i = 0; i < out.size(); ++i)
        if (std::abs (out[i] - expected[i]) > tolerance)
            at.push_back ((int) i);
    return at;
}
} // namespace

TEST (Solo, EverySoloKeepsTheWetPathAtTheReportedLatency)
{
    // Every module on and passing its input through; at Master Mix 50 % the impulse comes
    // out once, whole, at the latency (dry and wet halves on the same sample), at 100 % at
    // the same place. A slot soloed out without its delay puts half of it 95 samples early.
    for (const auto mix : { 0.5f, 1.0f })
    {
        for (int solo = -1; solo < numModules; ++solo)
        {
            SCOPED_TRACE ("mix " + std::to_string (mix) + ", solo " + std::to_string (solo));
            ProcessorHarness h;
            makeHalvingChain (h);
            for (auto* id : { "sat.trim", "eq.trim", "flt.trim", "dly.trim", "rev.trim" })
                h.set (id, 0.0f);
            makeDynamicsAPureDelay (h);
            h.set ("main.mix", mix);
            h.processor.soloModule = solo;
            h.prepare();
            ASSERT_EQ (h.processor.getLatencySamples(), 95);

            auto in = signals::impulse (2048);
            in[0] = 0.5f;
            auto expected = std::vector<float> (2048, 0.0f);
            expected[95] = 0.5f;

            // Delay and Reverb at mix 0 and the Filter at rest pass within float rounding.
            EXPECT_EQ (mismatches (signals::channel (h.run (in), 0), expected, 1e-4f), std::vector<int> {});
        }
    }
}

TEST (Solo, SwitchingWhileAudioRunsNeverMovesTheSoundInTime)
{
    // A 0.5 impulse every 211 samples through Dynamics as a pure 95-sample delay, Master
    // Mix 50 %, blocks of 64 so solo changes land inside running crossfades. Each impulse
    // must come out once, 95 samples later, whatever the solo does meanwhile. Where a
    // crossfade brings the Dynamics slot back, its module starts from a reset, so an impulse
    // inside the first 95 samples of that fade may lose up to 95/576 of its wet half.
    ProcessorHarness h;
    h.allModulesOff();
    makeDynamicsAPureDelay (h);
    h.set ("eq.on", 1.0f);
    h.set ("main.mix", 0.5f);
    h.prepare (48000.0, 64);

    constexpr int period = 211, latency = 95, blocksPerStep = 9;
    const int solos[] { -1, 1, 3, 1, -1, 2, -1, 3, 0, 3, -1, 4, 4, 5, 3, -1 };
    const auto total = (int) std::size (solos) * blocksPerStep * 64;

    std::vector<float> in ((size_t) total, 0.0f), expected ((size_t) total + latency, 0.0f);
    for (int i = 0; i < total; i += period)
    {
        in[(size_t) i] = 0.5f;
        expected[(size_t) (i + latency)] = 0.5f;
    }
    expected.resize ((size_t) total);

    std::vector<float> out;
    for (size_t step = 0; step < std::size (solos); ++step)
    {
        h.processor.soloModule = solos[step];
        const auto start = (long) step * blocksPerStep * 64;
        const std::vector<float> slice (in.begin() + start, in.begin() + start + blocksPerStep * 64);
        const auto part = signals::channel (h.run (slice), 0);
        out.insert (out.end(), part.begin(), part.end());
    }

    for (size_t i = 0; i < out.size(); ++i)
    {
        if (expected[i] == 0.0f)
            ASSERT_NEAR (out[i], 0.0f, 1e-6f) << "sound at sample " << i << ", " << (long) i % period << " after an impulse";
        else
            ASSERT_NEAR (out[i], 0.5f, 0.5f * 0.5f * latency / 576.0f + 1e-6f) << "impulse out at sample " << i;
    }
}

TEST (ModuleTrim, ZeroIsBitExactAndTheFloorAttenuates)
{
    ProcessorHarness h;
    h.prepare();
    h.allModulesOff();
    h.set ("eq.on", 1.0f);
    const auto in = signals::noise (2048, 0.5f);

    const auto same = signals::channel (h.run (in), 0);
    EXPECT_EQ (same, in);

    h.set ("eq.trim", -12.0f);
    const auto quiet = signals::channel (h.run (in), 0);
    EXPECT_NEAR (signals::peak (quiet) / signals::peak (in), std::pow (10.0, -12.0 / 20.0), 1e-6);
}

TEST (OutputStage, MixBypassAndDeltaAgainstTheLatencyAlignedDry)
{
    struct Case
    {
        const char* name;
        float mix;
        bool bypassParam, bypassedCall, delta;
        float expectedGainOfDry; // output = k x dry, delayed by the latency (trim only on processed)
    };
    // A module trim and the output trim each take 6 dB off: processed = g x dry with
    // g = trimGain squared. The dry path is never trimmed.
    const auto g = (float) (trimGain * trimGain);
    const Case cases[] {
        { "mix 1", 1.0f, false, false, false, g },
        { "mix 0", 0.0f, false, false, false, 1.0f },
        { "bypass parameter", 1.0f, true, false, false, 1.0f },
        { "bypassed host call", 1.0f, false, true, false, 1.0f },
        { "delta at mix 1", 1.0f, false, false, true, g - 1.0f },
        { "delta at mix 0.5", 0.5f, false, false, true, 0.5f * (g - 1.0f) },
        { "delta with bypass", 1.0f, true, false, true, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ProcessorHarness h;
        h.allModulesOff();
        h.set ("dyn.on", 1.0f); // limiter stage: 95 samples of latency
        h.set ("dyn.mix", 0.0f);
        h.set ("eq.on", 1.0f);
        h.set ("eq.trim", trimDb);
        h.set ("main.outGain", trimDb);
        h.set ("main.mix", c.mix);
        h.set ("main.bypass", c.bypassParam ? 1.0f : 0.0f);
        h.processor.deltaListen = c.delta;
        h.prepare();

        const auto latency = h.processor.computeLatencySamples();
        ASSERT_EQ (latency, 95);
        const auto in = signals::sine (220.0, 48000.0, 8192, 0.5f);
        const auto out = signals::channel (h.run (in, c.bypassedCall), 0);

        for (int i = 2048; i < 8192; i += 97)
            ASSERT_NEAR (out[(size_t) i], c.expectedGainOfDry * in[(size_t) (i - latency)], 2e-3) << "sample " << i;
    }
}

TEST (OutputStage, MixOneWithoutLatencyIsBitExact)
{
    ProcessorHarness h;
    h.allModulesOff();
    h.prepare();
    const auto in = signals::noise (4096, 0.9f);
    EXPECT_EQ (signals::channel (h.run (in), 0), in);
}

TEST (OutputStage, MixRampsOverTwelveMilliseconds)
{
    ProcessorHarness h;
    h.allModulesOff();
    h.set ("eq.on", 1.0f);
    h.set ("eq.trim", -12.0f);
    h.prepare();
    h.run (signals::constant (1.0f, 1024));

    // 12 ms at 48 kHz: 576 samples from the processed level to the dry input.
    const auto processed = std::pow (10.0, -12.0 / 20.0);
    h.set ("main.mix", 0.0f);
    const auto out = signals::channel (h.run (signals::constant (1.0f, 1024)), 0);
    EXPECT_NEAR (out[0], processed, 1e-6);
    EXPECT_NEAR (out[288], 0.5 * (1.0 + processed), 3e-3);
    EXPECT_NEAR (out[700], 1.0, 1e-6);
}

TEST (Latency, FollowsTheLimiterStageAtEachRate)
{
    struct Case
    {
        double rate;
        bool dynOn;
        int stage;
        int expected;
    };
    const Case cases[] {
        { 48000.0, true, 0, 95 }, { 44100.0, true, 0, 87 }, { 96000.0, true, 0, 191 },
        { 48000.0, false, 0, 0 }, { 48000.0, true, 1, 0 },  { 0.0, true, 0, 95 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        ProcessorHarness h;
        h.set ("dyn.on", c.dynOn ? 1.0f : 0.0f);
        h.set ("dyn.stage", (float) c.stage);
        h.prepare (c.rate);
        EXPECT_EQ (h.processor.getLatencySamples(), c.expected);
    }
}

TEST (Latency, AChangeReachesTheHostFromTheMessageThread)
{
    // What a host hears: the processor's change notifications with the latency flag.
    struct LatencyListener : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor* p, const ChangeDetails& details) override
        {
            if (details.latencyChanged)
                heard.push_back (p->getLatencySamples());
        }
        std::vector<int> heard;
    };

    ProcessorHarness h;
    h.set ("dyn.on", 0.0f);
    h.prepare();
    ASSERT_EQ (h.processor.getLatencySamples(), 0);
    LatencyListener listener;
    h.processor.addListener (&listener);

    h.set ("dyn.on", 1.0f);
    h.run (signals::constant (0.1f, 512));
    EXPECT_EQ (h.processor.reportedLatency.load(), 95);
    EXPECT_EQ (h.processor.getLatencySamples(), 0) << "the audio thread never reports itself";

    // The message loop runs the processor's timer, which reports the change once.
    const auto deadline = juce::Time::getMillisecondCounter() + 2000;
    while (h.processor.getLatencySamples() != 95 && juce::Time::getMillisecondCounter() < deadline)
    {
        while (juce::dispatchNextMessageOnSystemQueue (true)) {}
        juce::Thread::sleep (2);
    }
    EXPECT_EQ (h.processor.getLatencySamples(), 95);

    // Back to the clip stage: no latency, reported again.
    h.set ("dyn.stage", 1.0f);
    h.run (signals::constant (0.1f, 512));
    const auto later = juce::Time::getMillisecondCounter() + 2000;
    while (h.processor.getLatencySamples() != 0 && juce::Time::getMillisecondCounter() < later)
    {
        while (juce::dispatchNextMessageOnSystemQueue (true)) {}
        juce::Thread::sleep (2);
    }
    EXPECT_EQ (listener.heard, (std::vector<int> { 95, 0 }));
    h.processor.removeListener (&listener);
}

TEST (Latency, TheProcessorMayGoOnAnotherThreadWhileAHandOverRuns)
{
    // A host that takes its time over a latency change, as a host's restart may.
    struct SlowHost : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            if (! details.latencyChanged)
                return;
            // Long enough for the other thread to destroy the processor if nothing stops it.
            entered.signal();
            for (int ms = 0; ms < 1000 && ! gone; ++ms)
                juce::Thread::sleep (1);
            goneMeanwhile = gone.load();
        }
        juce::WaitableEvent entered;
        std::atomic<bool> gone { false };
        bool goneMeanwhile = false;
    };

    SlowHost host;
    auto h = std::make_unique<ProcessorHarness>();
    h->set ("dyn.on", 0.0f);
    h->prepare();
    h->processor.addListener (&host);
    h->set ("dyn.on", 1.0f);
    h->run (signals::constant (0.1f, 512)); // publishes 95 for the message thread's poll

    // The host's thread lets the processor go as soon as the poll's hand-over is under way
    // on the message thread; the processor must outlive that hand-over.
    std::atomic<bool> done { false };
    std::thread hostThread ([&]
    {
        host.entered.wait (5000);
        h.reset();
        host.gone = true;
        done = true;
    });

    const auto deadline = juce::Time::getMillisecondCounter() + 5000;
    while (! done && juce::Time::getMillisecondCounter() < deadline)
    {
        while (juce::dispatchNextMessageOnSystemQueue (true)) {}
        juce::Thread::sleep (1);
    }
    hostThread.join();
    EXPECT_TRUE (done.load());
    EXPECT_FALSE (host.goneMeanwhile) << "the processor was destroyed while it was telling the host";
}

TEST (Tail, DelayAndReverbExamples)
{
    struct Case
    {
        const char* name;
        float delayMs, feedback;
        bool pingPong;
        float delayMix, reverbMix;
        double expected, tolerance;
    };
    const Case cases[] {
        { "500 ms at 0.5", 500.0f, 0.5f, false, 0.5f, 0.0f, 4.98, 0.01 },
        { "500 ms at 0.5, ping-pong", 500.0f, 0.5f, true, 0.5f, 0.0f, 9.97, 0.01 },
        { "1000 ms at 0.95 caps at 30 s", 1000.0f, 0.95f, false, 0.5f, 0.0f, 30.0, 1e-6 },
        { "no feedback: one repeat", 500.0f, 0.0f, false, 0.5f, 0.0f, 0.5, 1e-6 },
        { "both silent", 500.0f, 0.5f, false, 0.0f, 0.0f, 0.0, 0.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ProcessorHarness h;
        h.set ("dly.time", c.delayMs);
        h.set ("dly.feedback", c.feedback);
        h.set ("dly.pingPong", c.pingPong ? 1.0f : 0.0f);
        h.set ("dly.mix", c.delayMix);
        h.set ("rev.mix", c.reverbMix);
        h.prepare();
        h.run (signals::constant (0.0f, 512));
        EXPECT_NEAR (h.processor.getTailLengthSeconds(), c.expected, c.tolerance);
    }
}

TEST (Tail, ReverbAddsItsDecayAndPreDelay)
{
    ProcessorHarness h;
    EXPECT_EQ (h.processor.getTailLengthSeconds(), 0.0) << "before any prepare";
    h.set ("dly.mix", 0.0f);
    h.set ("rev.mix", 0.3f);
    h.set ("rev.decay", 0.5f);
    h.set ("rev.preDelay", 0.0f);
    h.prepare();
    h.run (signals::constant (0.0f, 512));

    const auto c = getReverbCharacter (0);
    EXPECT_NEAR (h.processor.getTailLengthSeconds(), 0.5 * (c.decayMin + c.decayMax) + c.basePreDelay * 0.001 + 0.25, 1e-4);
}

TEST (Meters, CorrelationOfSimpleSignals)
{
    struct Case
    {
        const char* name;
        float leftGain, rightGain;
        float expected;
    };
    const Case cases[] { { "identical", 1, 1, 1 }, { "opposite", 1, -1, -1 }, { "left only", 1, 0, 0 }, { "silence", 0, 0, 0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        StereoMeter meter;
        meter.prepare (48000.0);
        const auto s = signals::sine (440.0, 48000.0, 48000);
        std::vector<float> l (s.size()), r (s.size());
        for (size_t i = 0; i < s.size(); ++i)
        {
            l[i] = s[i] * c.leftGain;
            r[i] = s[i] * c.rightGain;
        }
        meter.process (l.data(), r.data(), (int) s.size());
        EXPECT_NEAR (meter.correlation.load(), c.expected, 1e-3);
    }
}

TEST (Scopes, ZerosBeforePrepareThenTheNewestSamplesOldestFirst)
{
    ProcessorHarness h;
    EXPECT_EQ (signals::peak (scopeLeft (h.processor, 1)), 0.0);

    h.prepare();
    h.processor.editorOpened();
    h.allModulesOff();
    std::vector<float> ramp (512);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = (float) (i + 1) / 512.0f;
    h.run (ramp);

    const auto latest = scopeLeft (h.processor, 1);
    EXPECT_EQ (signals::peak (latest.data(), 1536), 0.0);
    EXPECT_FLOAT_EQ (latest[1536], ramp.front());
    EXPECT_FLOAT_EQ (latest[2047], ramp.back());
}

TEST (Robustness, OddBlockSizesAndMonoStayFinite)
{
    ProcessorHarness h;
    h.set ("dly.mix", 0.5f);
    h.set ("rev.mix", 0.5f);
    h.set ("sat.drive", 0.8f);
    h.prepare (48000.0, 256);
    juce::MidiBuffer midi;

    for (const auto n : { 1, 256, 512, 1000 })
    {
        auto block = signals::toBuffer (signals::noise (n), signals::noise (n, 1.0f, 2));
        h.processor.processBlock (block, midi);
        EXPECT_TRUE (signals::allFinite (block.getReadPointer (0), n)) << n;
    }

    ProcessorHarness mono;
    mono.processor.setPlayConfigDetails (1, 1, 48000.0, 256);
    mono.prepare (48000.0, 256);
    auto block = signals::toBuffer (signals::noise (600));
    mono.processor.processBlock (block, midi);
    EXPECT_TRUE (signals::allFinite (block.getReadPointer (0), 600));
}
