#include "BenchSupport.h"
#include "engine/VelmoAudioProcessor.h"

static void BM_WholeProcessor (benchmark::State& state)
{
    VelmoAudioProcessor processor;
    processor.prepareToPlay (bench::sampleRate, bench::blockSize);
    auto block = bench::makeTestBlock();
    juce::AudioBuffer<float> work (2, bench::blockSize);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        work.makeCopyOf (block, true);
        processor.processBlock (work, midi);
        benchmark::DoNotOptimize (work.getReadPointer (0));
    }
    bench::reportLoad (state);
}
BENCHMARK (BM_WholeProcessor);
