#include "BenchSupport.h"
#include "modules/FilterModule.h"

#include <chrono>

namespace
{
/** Knob position for block b of a slow triangle sweep from -0.9 to +0.9 and back (about
    4.4 s each way at 48 kHz), so the cutoff ramps never rest. */
float sweepPosition (int64_t block)
{
    constexpr int64_t halfPeriod = 410;
    const auto phase = (float) (block % (2 * halfPeriod)) / (float) halfPeriod; // 0..2
    const auto triangle = phase < 1.0f ? phase : 2.0f - phase;                   // 0..1..0
    return -0.9f + 1.8f * triangle;
}

FilterSettings benchSettings (const benchmark::State& state)
{
    FilterSettings settings;
    settings.mode = (int) state.range (0);
    settings.knob = -0.5f;
    settings.reso = 0.5f;
    settings.drive = 0.3f;
    return settings;
}

void runFilter (benchmark::State& state, bool silent, bool moving)
{
    juce::ScopedNoDenormals noDenormals; // as the processor's block does
    FilterModule module;
    module.prepare (bench::sampleRate, bench::blockSize, 2);

    auto block = bench::makeTestBlock();
    if (silent)
        block.clear();

    juce::AudioBuffer<float> work (2, bench::blockSize);
    auto settings = benchSettings (state);
    int64_t blockIndex = 0;

    for (auto _ : state)
    {
        settings.knob = moving ? sweepPosition (blockIndex++) : -0.5f;
        work.makeCopyOf (block, true);
        module.process (work, settings);
        benchmark::DoNotOptimize (work.getReadPointer (0));
    }

    bench::reportLoad (state);
}

void BM_FilterMovingSweep (benchmark::State& state)
{
    runFilter (state, false, true);
}

/** Silence from the start: the module sleeps, but its ramps still move sample by sample. */
void BM_FilterMovingSweepSilence (benchmark::State& state)
{
    runFilter (state, true, true);
}

/** The knob at rest half way down: no ramp moves, so no coefficient is recomputed. */
void BM_FilterRestingSweep (benchmark::State& state)
{
    runFilter (state, false, false);
}

/** Silence after a burst, once the character's tail has died: the module sleeps. */
void BM_FilterAsleepAfterTail (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    FilterModule module;
    module.prepare (bench::sampleRate, bench::blockSize, 2);
    const auto settings = benchSettings (state);
    const auto burst = bench::makeTestBlock();
    juce::AudioBuffer<float> work (2, bench::blockSize);

    for (int b = 0; b < 100; ++b)
    {
        work.makeCopyOf (burst, true);
        module.process (work, settings);
    }

    for (int b = 0; b < 2000 && ! work.hasBeenCleared(); ++b) // until the tail has died
    {
        work.clear();
        module.process (work, settings);
    }

    if (! work.hasBeenCleared())
        state.SkipWithError ("the module never slept");

    for (auto _ : state)
    {
        work.clear();
        module.process (work, settings);
        benchmark::DoNotOptimize (work.getReadPointer (0));
    }

    bench::reportLoad (state);
}

/** The block with the onset that wakes a sleeping module (timed alone). */
void BM_FilterWakingBlock (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    FilterModule module;
    module.prepare (bench::sampleRate, bench::blockSize, 2);
    const auto settings = benchSettings (state);
    const auto burst = bench::makeTestBlock();
    juce::AudioBuffer<float> work (2, bench::blockSize);

    for (int b = 0; b < 10; ++b) // the crossfade from CLEAN is over
    {
        work.clear();
        module.process (work, settings);
    }

    for (auto _ : state)
    {
        module.reset();
        work.clear();
        module.process (work, settings); // asleep

        work.makeCopyOf (burst, true);
        const auto start = std::chrono::steady_clock::now();
        module.process (work, settings);
        const auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize (work.getReadPointer (0));
        state.SetIterationTime (std::chrono::duration<double> (end - start).count());
    }

    bench::reportLoad (state);
}
} // namespace

// Argument: the character (0 CLEAN, 1 DJ, 2 LADDER, 3 SVF, 4 MS-20, 5 SEM, 6 COMB).
BENCHMARK (BM_FilterMovingSweep)->DenseRange (0, numFilterVoices - 1);
BENCHMARK (BM_FilterMovingSweepSilence)->DenseRange (0, numFilterVoices - 1);
BENCHMARK (BM_FilterRestingSweep)->DenseRange (0, numFilterVoices - 1);
BENCHMARK (BM_FilterAsleepAfterTail)->DenseRange (0, numFilterVoices - 1);
BENCHMARK (BM_FilterWakingBlock)->DenseRange (0, numFilterVoices - 1)->UseManualTime();
