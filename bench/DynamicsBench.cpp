#include "BenchSupport.h"
#include "modules/DynamicsModule.h"

namespace
{
/** One stereo 512-sample block per iteration through Dynamics in a mode, compressing
    (threshold well under the material) and with the stage working. */
void runDynamics (benchmark::State& state, int mode, int stage, bool silent)
{
    juce::ScopedNoDenormals noDenormals;

    DynamicsModule module;
    module.prepare (bench::sampleRate);

    DynamicsSettings settings;
    settings.mode = mode;
    settings.stage = stage;
    settings.threshold = -30.0f;
    settings.depth = 1.0f;
    settings.stageInput = 12.0f;
    settings.mix = 0.8f;
    settings.autoGain = true;

    auto block = bench::makeTestBlock();
    if (silent)
        block.clear();

    juce::AudioBuffer<float> work (2, bench::blockSize);

    for (auto _ : state)
    {
        work.makeCopyOf (block, true);
        module.process (work, settings);
        benchmark::DoNotOptimize (work.getReadPointer (0));
    }
    bench::reportLoad (state);
}
} // namespace

static void BM_DynamicsDrumLimit (benchmark::State& state) { runDynamics (state, 0, 0, false); }
static void BM_DynamicsGlueLimit (benchmark::State& state) { runDynamics (state, 1, 0, false); }
static void BM_DynamicsVoxLimit (benchmark::State& state) { runDynamics (state, 2, 0, false); }
static void BM_DynamicsMultiLimit (benchmark::State& state) { runDynamics (state, 3, 0, false); }
static void BM_DynamicsGlueClip (benchmark::State& state) { runDynamics (state, 1, 1, false); }
static void BM_DynamicsGlueLimitSilence (benchmark::State& state) { runDynamics (state, 1, 0, true); }
static void BM_DynamicsMultiLimitSilence (benchmark::State& state) { runDynamics (state, 3, 0, true); }

BENCHMARK (BM_DynamicsDrumLimit);
BENCHMARK (BM_DynamicsGlueLimit);
BENCHMARK (BM_DynamicsVoxLimit);
BENCHMARK (BM_DynamicsMultiLimit);
BENCHMARK (BM_DynamicsGlueClip);
BENCHMARK (BM_DynamicsGlueLimitSilence);
BENCHMARK (BM_DynamicsMultiLimitSilence);
