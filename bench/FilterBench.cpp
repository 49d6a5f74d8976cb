#include "BenchSupport.h"
#include "modules/FilterModule.h"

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

void runFilter (benchmark::State& state, bool silent, bool moving)
{
    juce::ScopedNoDenormals noDenormals; // as the processor's block does
    FilterModule module;
    module.prepare (bench::sampleRate, bench::blockSize, 2);

    auto block = bench::makeTestBlock();
    if (silent)
        block.clear();

    juce::AudioBuffer<float> work (2, bench::blockSize);
    FilterSettings settings;
    settings.mode = (int) state.range (0);
    settings.reso = 0.5f;
    settings.drive = 0.3f;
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

void BM_FilterMovingSweepSilence (benchmark::State& state)
{
    runFilter (state, true, true);
}

/** The knob at rest half way down: no ramp moves, so no coefficient is recomputed. */
void BM_FilterRestingSweep (benchmark::State& state)
{
    runFilter (state, false, false);
}
} // namespace

// Argument: the character (0 CLEAN, 1 DJ, 2 LADDER, 3 SVF, 4 MS-20, 5 SEM, 6 COMB).
BENCHMARK (BM_FilterMovingSweep)->DenseRange (0, numFilterVoices - 1);
BENCHMARK (BM_FilterMovingSweepSilence)->DenseRange (0, numFilterVoices - 1);
BENCHMARK (BM_FilterRestingSweep)->DenseRange (0, numFilterVoices - 1);
