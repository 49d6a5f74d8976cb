/*
 * Benchmarks the saturation and utility modules one block at a time. runBlocks refills a stereo
 * buffer every iteration with the test block or with silence, then hands it and a running block
 * count to the process lambda. It keeps the output alive through DoNotOptimize and passes the
 * state to bench::reportLoad. Saturation cases cover each voice, a drive that alternates every
 * block, and blocks after the module has gone to sleep. Utility cases run busy settings on music
 * and on silence, and default settings on music.
 */
#include "BenchSupport.h"

#include "modules/SaturationModule.h"
#include "modules/UtilityModule.h"

namespace
{
// Indexed by the benchmark's range argument, so the nine names must stay in step with DenseRange
// (0, 8) below.
const char* const voiceNames[] = { "TAPE", "TUBE", "DRIVE", "FUZZ", "AIR", "CONSOLE", "XFMR", "SOFT", "HARD" };

enum class Material
{
    music,
    silence
};

template <typename Process>
void runBlocks (benchmark::State& state, Material material, Process&& process)
{
    const auto source = bench::makeTestBlock();
    juce::AudioBuffer<float> buffer (2, bench::blockSize);
    int block = 0;

    for (auto _ : state)
    {
        // Refilled on every iteration because process works in place: each block starts from the
        // same input, not from the previous block's output.
        if (material == Material::silence)
            buffer.clear();
        else
            buffer.makeCopyOf (source, true);

        // The count goes 0, 1, 2, … over the run, so a lambda can vary its settings by block.
        process (buffer, block++);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    bench::reportLoad (state);
}

//==============================================================================
// Saturation: every voice at a working drive with a colour tilt.

void saturationVoice (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals; // as the processor's block does
    const auto voice = (int) state.range (0);
    state.SetLabel (voiceNames[voice]);

    SaturationModule module;
    module.prepare (bench::sampleRate);
    SaturationSettings settings;
    settings.mode = voice;
    settings.drive = 0.7f;
    settings.color = 0.3f;

    runBlocks (state, Material::music, [&] (auto& buffer, int) { module.process (buffer, settings); });
}

// Drive automated every block: the ramp never settles, so the curve is rebuilt every sample.
void saturationDriveMoving (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    SaturationModule module;
    module.prepare (bench::sampleRate);
    SaturationSettings settings;
    settings.mode = (int) SaturationVoice::tape;
    settings.color = -0.4f;

    runBlocks (state, Material::music, [&] (auto& buffer, int block)
               {
                   // Even blocks get 0.4 and odd blocks 0.9, e.g. block 0 → 0.4 and block 1 → 0.9,
                   // so drive changes on every block.
                   settings.drive = (block & 1) != 0 ? 0.9f : 0.4f;
                   module.process (buffer, settings);
               });
}

// Silent blocks once the module has let its tail die and sleeps, and the first block with
// sound after that.
void saturationAfterTail (benchmark::State& state, bool waking)
{
    juce::ScopedNoDenormals noDenormals;
    SaturationModule module;
    module.prepare (bench::sampleRate);
    SaturationSettings settings;
    settings.mode = (int) SaturationVoice::tape;
    settings.drive = 0.7f;
    settings.color = 0.3f;

    const auto source = bench::makeTestBlock();
    juce::AudioBuffer<float> buffer (2, bench::blockSize);
    // Feeds cleared blocks until the module reports it is asleep.
    const auto untilAsleep = [&]
    {
        while (! module.isAsleep())
        {
            buffer.clear();
            module.process (buffer, settings);
        }
    };

    // Twenty blocks of music first give the module a tail to let die before it can sleep.
    for (int i = 0; i < 20; ++i)
    {
        buffer.makeCopyOf (source, true);
        module.process (buffer, settings);
    }
    untilAsleep();

    for (auto _ : state)
    {
        if (waking)
            buffer.makeCopyOf (source, true);
        else
            buffer.clear();

        module.process (buffer, settings);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));

        // Outside the timing, so every timed waking block is the first sound after sleep.
        if (waking)
        {
            state.PauseTiming();
            untilAsleep();
            state.ResumeTiming();
        }
    }

    bench::reportLoad (state);
}

void saturationSilence (benchmark::State& state) { saturationAfterTail (state, false); }
void saturationWaking (benchmark::State& state) { saturationAfterTail (state, true); }

//==============================================================================
// Utility

UtilitySettings busyUtility()
{
    // Several options switched on at once, against the default-constructed settings that
    // utilityNeutral uses.
    UtilitySettings s;
    s.gainDb = -3.0f;
    s.balance = 0.2f;
    s.width = 1.4f;
    s.bassFreq = 150.0f;
    s.bassMono = true;
    s.invertR = true;
    s.dcBlock = true;
    return s;
}

// The lambda captures `settings` by reference; the temporary from busyUtility lives until this
// call returns.
void utility (benchmark::State& state, const UtilitySettings& settings, Material material)
{
    juce::ScopedNoDenormals noDenormals;
    UtilityModule module;
    module.prepare (bench::sampleRate);
    runBlocks (state, material, [&] (auto& buffer, int) { module.process (buffer, settings); });
}

void utilityBusy (benchmark::State& state) { utility (state, busyUtility(), Material::music); }
void utilityBusySilence (benchmark::State& state) { utility (state, busyUtility(), Material::silence); }
void utilityNeutral (benchmark::State& state) { utility (state, {}, Material::music); }
} // namespace

// Runs voices 0 to 8, one benchmark for each name in voiceNames.
BENCHMARK (saturationVoice)->Name ("Saturation/voice")->DenseRange (0, 8);
BENCHMARK (saturationDriveMoving)->Name ("Saturation/driveMoving");
BENCHMARK (saturationSilence)->Name ("Saturation/silence");
BENCHMARK (saturationWaking)->Name ("Saturation/waking");
BENCHMARK (utilityBusy)->Name ("Utility/busy");
BENCHMARK (utilityBusySilence)->Name ("Utility/busySilence");
BENCHMARK (utilityNeutral)->Name ("Utility/neutral");
