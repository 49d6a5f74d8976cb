#include "BenchSupport.h"
#include "modules/DelayModule.h"

namespace
{
DelaySettings benchSettings (float diffusion, bool pingPong)
{
    DelaySettings s;
    s.timeMs = 330.0f;
    s.feedback = 0.6f;
    s.mix = 0.35f;
    s.highCut = 6000.0f;
    s.lowCut = 150.0f;
    s.duck = 0.3f;
    s.width = 1.3f;
    s.offset = 8.0f;
    s.diffusion = diffusion;
    s.pingPong = pingPong;
    return s;
}

void runDelay (benchmark::State& state, const DelaySettings& settings)
{
    juce::ScopedNoDenormals noDenormals;
    DelayModule delay;
    delay.prepare (bench::sampleRate, bench::blockSize, 2);
    const auto block = bench::makeTestBlock();
    juce::AudioBuffer<float> work (2, bench::blockSize);

    for (auto _ : state)
    {
        work.makeCopyOf (block, true);
        delay.process (work, settings, 120.0);
        benchmark::DoNotOptimize (work.getReadPointer (0));
    }
    bench::reportLoad (state);
}
} // namespace

static void BM_DelayDiffused (benchmark::State& state)
{
    runDelay (state, benchSettings (0.5f, false));
}
BENCHMARK (BM_DelayDiffused);

static void BM_DelayDiffusedPingPong (benchmark::State& state)
{
    runDelay (state, benchSettings (0.5f, true));
}
BENCHMARK (BM_DelayDiffusedPingPong);

static void BM_DelayPlain (benchmark::State& state)
{
    runDelay (state, benchSettings (0.0f, false));
}
BENCHMARK (BM_DelayPlain);

// Worst case: the time glides all the time (a new target every 100 ms of audio), so every
// read sets its own fractional delay.
static void BM_DelayDiffusedGliding (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    DelayModule delay;
    delay.prepare (bench::sampleRate, bench::blockSize, 2);
    const auto block = bench::makeTestBlock();
    juce::AudioBuffer<float> work (2, bench::blockSize);
    auto settings = benchSettings (0.5f, false);
    int blocks = 0;

    for (auto _ : state)
    {
        if (++blocks % 10 == 0)
            settings.timeMs = settings.timeMs > 330.0f ? 320.0f : 340.0f;

        work.makeCopyOf (block, true);
        delay.process (work, settings, 120.0);
        benchmark::DoNotOptimize (work.getReadPointer (0));
    }
    bench::reportLoad (state);
}
BENCHMARK (BM_DelayDiffusedGliding);

static void BM_DelaySilence (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    DelayModule delay;
    delay.prepare (bench::sampleRate, bench::blockSize, 2);
    const auto settings = benchSettings (0.5f, false);
    juce::AudioBuffer<float> work (2, bench::blockSize);

    for (auto _ : state)
    {
        work.clear();
        delay.process (work, settings, 120.0);
        benchmark::DoNotOptimize (work.getReadPointer (0));
    }
    bench::reportLoad (state);
}
BENCHMARK (BM_DelaySilence);
