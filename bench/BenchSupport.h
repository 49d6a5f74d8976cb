#pragma once

#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

// Benchmarks run stereo 48 kHz blocks of 512 samples and report the CPU load
// as "cpu%": percent of one core per second of audio.
namespace bench
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

/** A stereo block of pink-ish test material at about -12 dBFS, deterministic. */
inline juce::AudioBuffer<float> makeTestBlock (int numChannels = 2, int numSamples = blockSize)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    juce::Random rng (42);
    for (int ch = 0; ch < numChannels; ++ch)
    {
        float lp = 0.0f;
        for (int i = 0; i < numSamples; ++i)
        {
            lp += 0.2f * ((rng.nextFloat() * 2.0f - 1.0f) - lp);
            const auto tone = 0.2f * std::sin (2.0f * 3.14159265f * 220.0f * (float) i / (float) sampleRate + (float) ch);
            buffer.setSample (ch, i, 0.25f * lp + tone);
        }
    }
    return buffer;
}

/** Call after the timing loop: each iteration processed `samplesPerIteration` frames. */
inline void reportLoad (benchmark::State& state, int samplesPerIteration = blockSize)
{
    const auto audioSeconds = (double) samplesPerIteration / sampleRate;
    // kIsIterationInvariantRate * kInvert turns "audio seconds per iteration" into
    // CPU seconds per audio second; times 100 gives percent of one core.
    state.counters["cpu%"] = benchmark::Counter (audioSeconds / 100.0,
                                                 benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["xRealtime"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsIterationInvariantRate);
}
} // namespace bench
