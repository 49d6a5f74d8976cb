#include "BenchSupport.h"
#include "modules/DynamicsModule.h"

namespace
{
/** Compressing well under the material with the stage working hard (12 dB into it). */
DynamicsSettings pressing (int mode, int stage)
{
    DynamicsSettings settings;
    settings.mode = mode;
    settings.stage = stage;
    settings.threshold = -30.0f;
    settings.depth = 1.0f;
    settings.stageInput = 12.0f;
    settings.mix = 0.8f;
    settings.autoGain = true;
    return settings;
}

/** Compressing with the stage idle: the defaults at a -24 dB threshold, as in a channel
    strip that only levels. */
DynamicsSettings levelling (int mode, int stage)
{
    DynamicsSettings settings;
    settings.mode = mode;
    settings.stage = stage;
    settings.threshold = -24.0f;
    settings.depth = 1.0f;
    return settings;
}

/** The timed loop: one stereo 512-sample block per iteration, filled by `fill`. Kept out of
    line so that a profiler can count this loop's instructions apart from the setup
    (valgrind --tool=callgrind --toggle-collect='*timeBlocks*'). */
template <typename Fill>
[[gnu::noinline]] void timeBlocks (benchmark::State& state, DynamicsModule& module, const DynamicsSettings& settings,
                                   juce::AudioBuffer<float>& work, Fill fill)
{
    for (auto _ : state)
    {
        fill();
        module.process (work, settings);
        benchmark::DoNotOptimize (work.getReadPointer (0));
    }
    bench::reportLoad (state);
}

/** One stereo 512-sample block of material per iteration. */
void runMaterial (benchmark::State& state, const DynamicsSettings& settings)
{
    juce::ScopedNoDenormals noDenormals;

    DynamicsModule module;
    module.prepare (bench::sampleRate);

    const auto block = bench::makeTestBlock();
    juce::AudioBuffer<float> work (2, bench::blockSize);
    timeBlocks (state, module, settings, work, [&] { work.makeCopyOf (block, true); });
}

/** Material, then two minutes of silence (every envelope and release has settled), then
    one silent block per iteration. */
void runSilenceAfterTail (benchmark::State& state, const DynamicsSettings& settings)
{
    juce::ScopedNoDenormals noDenormals;

    DynamicsModule module;
    module.prepare (bench::sampleRate);

    const auto block = bench::makeTestBlock();
    juce::AudioBuffer<float> work (2, bench::blockSize);

    for (int i = 0; i < 200; ++i)
    {
        work.makeCopyOf (block, true);
        module.process (work, settings);
    }

    const auto tailBlocks = (int) (120.0 * bench::sampleRate / bench::blockSize);
    for (int i = 0; i < tailBlocks; ++i)
    {
        work.clear();
        module.process (work, settings);
    }

    if (! module.asleep)
        state.SkipWithError ("the module did not fall asleep after the tail");

    timeBlocks (state, module, settings, work, [&] { work.clear(); });
}

/** The block on which material returns after silence: untimed silent blocks put the module
    to sleep, then the timed block wakes it. */
void runWakingBlock (benchmark::State& state, const DynamicsSettings& settings)
{
    juce::ScopedNoDenormals noDenormals;

    DynamicsModule module;
    module.prepare (bench::sampleRate);

    const auto block = bench::makeTestBlock();
    juce::AudioBuffer<float> work (2, bench::blockSize);

    for (auto _ : state)
    {
        state.PauseTiming();
        for (int i = 0; i < 16; ++i)
        {
            work.clear();
            module.process (work, settings);
        }
        work.makeCopyOf (block, true);
        if (! module.asleep)
            state.SkipWithError ("the module did not fall asleep before the waking block");
        state.ResumeTiming();

        module.process (work, settings);
        benchmark::DoNotOptimize (work.getReadPointer (0));
    }
    bench::reportLoad (state);
}

constexpr int drum = 0, glue = 1, vox = 2, multi = 3;
constexpr int limit = 0, clip = 1;
} // namespace

static void BM_DynamicsDrumLimit (benchmark::State& state) { runMaterial (state, pressing (drum, limit)); }
static void BM_DynamicsGlueLimit (benchmark::State& state) { runMaterial (state, pressing (glue, limit)); }
static void BM_DynamicsVoxLimit (benchmark::State& state) { runMaterial (state, pressing (vox, limit)); }
static void BM_DynamicsMultiLimit (benchmark::State& state) { runMaterial (state, pressing (multi, limit)); }
static void BM_DynamicsDrumClip (benchmark::State& state) { runMaterial (state, pressing (drum, clip)); }
static void BM_DynamicsGlueClip (benchmark::State& state) { runMaterial (state, pressing (glue, clip)); }
static void BM_DynamicsVoxClip (benchmark::State& state) { runMaterial (state, pressing (vox, clip)); }
static void BM_DynamicsMultiClip (benchmark::State& state) { runMaterial (state, pressing (multi, clip)); }
static void BM_DynamicsGlueLimitStageIdle (benchmark::State& state) { runMaterial (state, levelling (glue, limit)); }
static void BM_DynamicsGlueClipStageIdle (benchmark::State& state) { runMaterial (state, levelling (glue, clip)); }
static void BM_DynamicsDefaults (benchmark::State& state) { runMaterial (state, DynamicsSettings {}); }
static void BM_DynamicsGlueLimitSilenceAfterTail (benchmark::State& state) { runSilenceAfterTail (state, pressing (glue, limit)); }
static void BM_DynamicsVoxClipSilenceAfterTail (benchmark::State& state) { runSilenceAfterTail (state, pressing (vox, clip)); }
static void BM_DynamicsMultiLimitSilenceAfterTail (benchmark::State& state) { runSilenceAfterTail (state, pressing (multi, limit)); }
static void BM_DynamicsGlueLimitWakingBlock (benchmark::State& state) { runWakingBlock (state, pressing (glue, limit)); }
static void BM_DynamicsMultiLimitWakingBlock (benchmark::State& state) { runWakingBlock (state, pressing (multi, limit)); }

BENCHMARK (BM_DynamicsDrumLimit);
BENCHMARK (BM_DynamicsGlueLimit);
BENCHMARK (BM_DynamicsVoxLimit);
BENCHMARK (BM_DynamicsMultiLimit);
BENCHMARK (BM_DynamicsDrumClip);
BENCHMARK (BM_DynamicsGlueClip);
BENCHMARK (BM_DynamicsVoxClip);
BENCHMARK (BM_DynamicsMultiClip);
BENCHMARK (BM_DynamicsGlueLimitStageIdle);
BENCHMARK (BM_DynamicsGlueClipStageIdle);
BENCHMARK (BM_DynamicsDefaults);
BENCHMARK (BM_DynamicsGlueLimitSilenceAfterTail);
BENCHMARK (BM_DynamicsVoxClipSilenceAfterTail);
BENCHMARK (BM_DynamicsMultiLimitSilenceAfterTail);
BENCHMARK (BM_DynamicsGlueLimitWakingBlock);
BENCHMARK (BM_DynamicsMultiLimitWakingBlock);
