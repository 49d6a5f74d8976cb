#include "BenchSupport.h"

#include "modules/EqModule.h"

#include <string>

namespace
{
/** Every band doing work: both cuts at 48 dB/oct, both shelves and four bells, two of
    them on mid and side. With dynamicBells the bells follow their level; the test
    material drives three of them past their 12 dB span and leaves one riding in it. */
EqSettings busySettings (bool dynamicBells, bool riding = false)
{
    EqSettings s;
    s.bands[0] = { 30.0f, 0.0f, 1.0f, 5, eqChannelStereo, 0.0f, 0.0f };
    s.bands[1] = { 90.0f, 3.0f, 1.0f, 3, eqChannelStereo, 0.0f, 0.0f };
    s.bands[2] = { 250.0f, -2.0f, 1.5f, 3, eqChannelMid, -40.0f, 0.0f };
    s.bands[3] = { 1000.0f, 1.5f, 0.7f, 3, eqChannelStereo, -35.0f, 0.0f };
    s.bands[4] = { 3500.0f, -3.0f, 2.0f, 3, eqChannelSide, -45.0f, 0.0f };
    s.bands[5] = { 8000.0f, 2.0f, 1.0f, 3, eqChannelStereo, -50.0f, 0.0f };
    s.bands[6] = { 12000.0f, -2.5f, 1.0f, 3, eqChannelStereo, 0.0f, 0.0f };
    s.bands[7] = { 16000.0f, 0.0f, 1.0f, 5, eqChannelStereo, 0.0f, 0.0f };

    if (dynamicBells)
        for (int b = 2; b <= 5; ++b)
            s.bands[(size_t) b].dynRange = b % 2 == 0 ? -6.0f : 4.0f;

    // Thresholds inside each bell's 12 dB span: every sub-block redesigns its bell.
    if (riding)
    {
        s.bands[2].dynThr = -22.0f;
        s.bands[4].dynThr = -38.0f;
        s.bands[5].dynThr = -42.0f;
    }

    return s;
}

/** The peers' comparison: all eight bands on both channels, the cuts at 24 dB/oct and
    every shelf and bell at +3 dB. */
EqSettings stereoSettings()
{
    EqSettings s;
    const float freqs[eqNumBands] = { 40.0f, 90.0f, 250.0f, 1000.0f, 3500.0f, 8000.0f, 12000.0f, 16000.0f };
    for (int b = 0; b < eqNumBands; ++b)
        s.bands[(size_t) b] = { freqs[b], b == 0 || b == 7 ? 0.0f : 3.0f, 1.0f, 3, eqChannelStereo, -30.0f, 0.0f };
    return s;
}

enum class Material
{
    music,
    silenceAfterTail, // silent blocks once the EQ has rung out and sleeps
    waking            // the first block with sound after the EQ fell asleep
};

void runEq (benchmark::State& state, const EqSettings& settings, Material material = Material::music)
{
    juce::ScopedNoDenormals noDenormals; // as the processor's block does
    EqModule eq;
    eq.prepare (bench::sampleRate);

    const auto source = bench::makeTestBlock();
    juce::AudioBuffer<float> buffer (2, bench::blockSize);

    const auto play = [&] { buffer.makeCopyOf (source, true); eq.process (buffer, settings); };
    const auto untilAsleep = [&]
    {
        while (! eq.isAsleep())
        {
            buffer.clear();
            eq.process (buffer, settings);
        }
    };

    if (material != Material::music)
    {
        for (int i = 0; i < 20; ++i)
            play();
        untilAsleep();
    }

    for (auto _ : state)
    {
        if (material == Material::music || material == Material::waking)
        {
            play();
        }
        else
        {
            buffer.clear();
            eq.process (buffer, settings);
        }

        benchmark::DoNotOptimize (buffer.getReadPointer (0));

        if (material == Material::waking)
        {
            state.PauseTiming();
            untilAsleep();
            state.ResumeTiming();
        }
    }

    bench::reportLoad (state);

    // The bells' last offsets, to see that the dynamics really worked.
    for (int b = 2; b <= 5; ++b)
        state.counters["dyn" + std::to_string (b)] = eq.getDynamicGainDb (b);
}
} // namespace

static void EqEightBandsFourDynamicBells (benchmark::State& state)
{
    runEq (state, busySettings (true));
}
BENCHMARK (EqEightBandsFourDynamicBells);

static void EqEightBandsFourDynamicBellsRiding (benchmark::State& state)
{
    runEq (state, busySettings (true, true));
}
BENCHMARK (EqEightBandsFourDynamicBellsRiding);

static void EqEightBandsStatic (benchmark::State& state)
{
    runEq (state, busySettings (false));
}
BENCHMARK (EqEightBandsStatic);

static void EqEightBandsStereo (benchmark::State& state)
{
    runEq (state, stereoSettings());
}
BENCHMARK (EqEightBandsStereo);

static void EqEightBandsFourDynamicBellsSilence (benchmark::State& state)
{
    runEq (state, busySettings (true), Material::silenceAfterTail);
}
BENCHMARK (EqEightBandsFourDynamicBellsSilence);

static void EqEightBandsFourDynamicBellsWaking (benchmark::State& state)
{
    runEq (state, busySettings (true), Material::waking);
}
BENCHMARK (EqEightBandsFourDynamicBellsWaking);
