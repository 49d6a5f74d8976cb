#include "BenchSupport.h"
#include "modules/FeedbackDelayNetwork.h"
#include "modules/ReverbModule.h"

// Each reverb type at mix 1 with typical settings, with and without shimmer
// (arguments: type, shimmer on).
static void BM_Reverb (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;   // as the processor's block does
    ReverbModule reverb;
    reverb.prepare (bench::sampleRate);

    ReverbSettings settings;
    settings.type = (int) state.range (0);
    settings.shimmer = state.range (1) != 0 ? 0.6f : 0.0f;
    settings.mix = 1.0f;
    settings.size = 0.7f;
    settings.decay = 0.7f;
    settings.color = 0.2f;

    auto block = bench::makeTestBlock();
    juce::AudioBuffer<float> work (2, bench::blockSize);

    for (auto _ : state)
    {
        work.makeCopyOf (block, true);
        reverb.process (work, settings);
        benchmark::DoNotOptimize (work.getReadPointer (0));
    }
    bench::reportLoad (state);
}
BENCHMARK (BM_Reverb)->ArgNames ({ "type", "shimmer" })->ArgsProduct ({ { 0, 1, 2 }, { 0, 1 } });

// Silence in while a frozen tail keeps the network sounding: the module must run, and
// a tail costs no more than signal.
static void BM_ReverbHeldTailOnSilence (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    ReverbModule reverb;
    reverb.prepare (bench::sampleRate);

    ReverbSettings settings;
    settings.type = (int) ReverbType::hall;
    settings.mix = 1.0f;
    settings.shimmer = 0.6f;

    auto block = bench::makeTestBlock();
    reverb.process (block, settings);   // leave a tail in the network, hold it, then feed silence
    settings.freeze = true;

    juce::AudioBuffer<float> work (2, bench::blockSize);
    for (auto _ : state)
    {
        work.clear();
        reverb.process (work, settings);
        benchmark::DoNotOptimize (work.getReadPointer (0));
    }
    bench::reportLoad (state);
}
BENCHMARK (BM_ReverbHeldTailOnSilence);

/** A reverb that has slept through its tail: run silence until it sleeps. */
static void sendToSleep (ReverbModule& reverb, const ReverbSettings& settings)
{
    juce::AudioBuffer<float> work (2, bench::blockSize);
    for (int i = 0; i < 20 * (int) bench::sampleRate / bench::blockSize && ! reverb.isAsleep(); ++i)
    {
        work.clear();
        reverb.process (work, settings);
    }
}

// Silence once the tail has died away (argument: type, with shimmer): the module sleeps.
static void BM_ReverbAsleep (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    ReverbModule reverb;
    reverb.prepare (bench::sampleRate);

    ReverbSettings settings;
    settings.type = (int) state.range (0);
    settings.mix = 0.3f;
    settings.shimmer = 0.3f;

    auto block = bench::makeTestBlock();
    reverb.process (block, settings);
    sendToSleep (reverb, settings);
    if (! reverb.isAsleep())
        state.SkipWithError ("the reverb did not fall asleep");

    juce::AudioBuffer<float> work (2, bench::blockSize);
    for (auto _ : state)
    {
        work.clear();
        reverb.process (work, settings);
        benchmark::DoNotOptimize (work.getReadPointer (0));
    }
    bench::reportLoad (state);
}
BENCHMARK (BM_ReverbAsleep)->ArgName ("type")->DenseRange (0, 2);

// The block that wakes a sleeping reverb (argument: type, with shimmer): it costs what
// any block with sound does.
static void BM_ReverbWaking (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    ReverbModule reverb;
    reverb.prepare (bench::sampleRate);

    ReverbSettings settings;
    settings.type = (int) state.range (0);
    settings.mix = 0.3f;
    settings.shimmer = 0.3f;

    const auto block = bench::makeTestBlock();
    juce::AudioBuffer<float> work (2, bench::blockSize);
    for (auto _ : state)
    {
        state.PauseTiming();
        reverb.reset();   // nothing left ringing: the silent block sleeps at once
        work.clear();
        reverb.process (work, settings);
        work.makeCopyOf (block, true);
        state.ResumeTiming();

        reverb.process (work, settings);
        benchmark::DoNotOptimize (work.getReadPointer (0));
    }
    bench::reportLoad (state);
}
BENCHMARK (BM_ReverbWaking)->ArgName ("type")->DenseRange (0, 2);

// A PLATE-sized, modulated network with a 3 s decay.
static void preparePlateSizedNetwork (FeedbackDelayNetwork& network)
{
    network.prepare (bench::sampleRate, 1.5f);
    network.setParameters (0.3f, 3.0f, 8000.0f, 0.55f, 12.0f, 0.0f, 1.0f);
}

// The late network alone (PLATE-sized, modulated), a block at a time as the module runs
// it without shimmer: the part every type pays for.
static void BM_ReverbNetworkBlock (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    FeedbackDelayNetwork network;
    preparePlateSizedNetwork (network);
    auto block = bench::makeTestBlock();
    juce::AudioBuffer<float> out (2, bench::blockSize);
    for (auto _ : state)
    {
        network.processBlock (block.getReadPointer (0), block.getReadPointer (1),
                              out.getWritePointer (0), out.getWritePointer (1), bench::blockSize);
        benchmark::DoNotOptimize (out.getReadPointer (0));
    }
    bench::reportLoad (state);
}
BENCHMARK (BM_ReverbNetworkBlock);
