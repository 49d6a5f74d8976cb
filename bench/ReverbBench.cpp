#include "BenchSupport.h"
#include "modules/FeedbackDelayNetwork.h"
#include "modules/ReverbModule.h"

// Each reverb type at mix 1 with typical settings, with and without shimmer
// (arguments: type, shimmer on), plus silence to show the tail costs no more.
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

static void BM_ReverbSilentTail (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    ReverbModule reverb;
    reverb.prepare (bench::sampleRate);

    ReverbSettings settings;
    settings.type = (int) ReverbType::hall;
    settings.mix = 1.0f;
    settings.shimmer = 0.6f;

    auto block = bench::makeTestBlock();
    reverb.process (block, settings);   // leave a tail in the network, then feed silence

    juce::AudioBuffer<float> work (2, bench::blockSize);
    for (auto _ : state)
    {
        work.clear();
        reverb.process (work, settings);
        benchmark::DoNotOptimize (work.getReadPointer (0));
    }
    bench::reportLoad (state);
}
BENCHMARK (BM_ReverbSilentTail);

// A PLATE-sized, modulated network with a 3 s decay.
static void preparePlateSizedNetwork (FeedbackDelayNetwork& network)
{
    network.prepare (bench::sampleRate, 1.5f);
    network.setParameters (0.3f, 3.0f, 8000.0f, 0.55f, 12.0f, 0.0f, 1.0f);
}

// The late network alone (PLATE-sized, modulated): the part every type pays for.
static void BM_ReverbNetworkOnly (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    FeedbackDelayNetwork network;
    preparePlateSizedNetwork (network);
    auto block = bench::makeTestBlock();
    for (auto _ : state)
    {
        const auto* l = block.getReadPointer (0);
        const auto* r = block.getReadPointer (1);
        float sum = 0.0f;
        for (int i = 0; i < bench::blockSize; ++i)
        {
            float a, b;
            network.processSample (l[i], r[i], a, b);
            sum += a + b;
        }
        benchmark::DoNotOptimize (sum);
    }
    bench::reportLoad (state);
}
BENCHMARK (BM_ReverbNetworkOnly);

// The same network fed a whole block at a time, as the module runs it without shimmer.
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
