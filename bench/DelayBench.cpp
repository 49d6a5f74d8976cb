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

/** Runs the test block through the delay, then silence until the repeats have died away
    and the delay has gone to sleep. */
void playThenWaitForSleep (DelayModule& delay, const DelaySettings& settings)
{
    const auto block = bench::makeTestBlock();
    juce::AudioBuffer<float> work (2, bench::blockSize);

    for (int i = 0; i < 50; ++i)
    {
        work.makeCopyOf (block, true);
        delay.process (work, settings, 120.0);
    }

    for (int i = 0; i < 10000 && ! delay.asleep; ++i)
    {
        work.clear();
        delay.process (work, settings, 120.0);
    }
}
} // namespace

// The delay alone as the default chain has it, with some of it in the mix.
static void BM_DelayDefault (benchmark::State& state)
{
    DelaySettings s;
    s.mix = 0.3f;
    runDelay (state, s);
}
BENCHMARK (BM_DelayDefault);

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

// Silence while the repeats still ring: the whole loop runs. A block of sound every second
// (outside the timing) keeps them ringing however long the benchmark runs.
static void BM_DelaySilenceWhileRinging (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    DelayModule delay;
    delay.prepare (bench::sampleRate, bench::blockSize, 2);
    const auto settings = benchSettings (0.5f, false);
    const auto block = bench::makeTestBlock();
    juce::AudioBuffer<float> work (2, bench::blockSize);
    int blocks = 0;

    for (auto _ : state)
    {
        if (blocks++ % 100 == 0)
        {
            state.PauseTiming();
            work.makeCopyOf (block, true);
            delay.process (work, settings, 120.0);
            state.ResumeTiming();
        }

        work.clear();
        delay.process (work, settings, 120.0);
        benchmark::DoNotOptimize (work.getReadPointer (0));
    }
    bench::reportLoad (state);
}
BENCHMARK (BM_DelaySilenceWhileRinging);

// Silence once the tail has died: the delay sleeps. With argument 1 the zeros are not
// flagged as cleared (a host's zeros), so the block is scanned before the delay sleeps
// through it.
static void BM_DelaySilenceAfterTail (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    DelayModule delay;
    delay.prepare (bench::sampleRate, bench::blockSize, 2);
    const auto settings = benchSettings (0.5f, false);
    playThenWaitForSleep (delay, settings);
    juce::AudioBuffer<float> work (2, bench::blockSize);
    const auto scanned = state.range (0) != 0;

    if (! delay.asleep)
        state.SkipWithError ("the delay never went to sleep");

    for (auto _ : state)
    {
        work.clear();
        if (scanned)
        {
            work.getWritePointer (0); // zeros, but no longer flagged as cleared
            work.getWritePointer (1);
        }
        delay.process (work, settings, 120.0);
        benchmark::DoNotOptimize (work.getReadPointer (0));
    }
    bench::reportLoad (state);
}
BENCHMARK (BM_DelaySilenceAfterTail)->ArgName ("scanned")->Arg (0)->Arg (1);

// The first block of sound after sleeping: processed in full, after the silence check.
static void BM_DelayWakingBlock (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    DelayModule delay;
    delay.prepare (bench::sampleRate, bench::blockSize, 2);
    const auto settings = benchSettings (0.5f, false);
    const auto block = bench::makeTestBlock();
    juce::AudioBuffer<float> work (2, bench::blockSize);

    for (auto _ : state)
    {
        state.PauseTiming();
        delay.reset(); // an empty line: the next silent block sleeps
        work.clear();
        delay.process (work, settings, 120.0);
        work.makeCopyOf (block, true);
        state.ResumeTiming();

        delay.process (work, settings, 120.0);
        benchmark::DoNotOptimize (work.getReadPointer (0));
    }
    bench::reportLoad (state);
}
BENCHMARK (BM_DelayWakingBlock);
