#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

/** Input or output level meter: decaying peak, RMS and correlation. The working
    fields belong to the audio thread; the published levels are written once per
    block by the audio thread and read by the editor. */
struct StereoMeter
{
    float rmsCoeff = 0.9999f;
    float peakDecay = 0.9999f;
    float meanSquare[2] {};
    float peak[2] {};
    float crossMean = 0.0f;
    float leftMean = 0.0f;
    float rightMean = 0.0f;

    // written by the audio thread, read by the editor
    std::atomic<float> peakLevel[2] {};
    std::atomic<float> rmsLevel[2] {};
    std::atomic<float> correlation { 0.0f };

    void prepare (double rate);

    /** right may be null for a mono signal. */
    void process (const float* left, const float* right, int numSamples) noexcept;
};

/** The recent output of one route slot, for the panels' analysers. The rings are
    allocated once, at construction, so a reader never touches freed memory; prepare
    only clears them. */
class ScopeBuffer
{
public:
    static constexpr int ringSize = 32768;
    static constexpr int copyLength = 2048;

    ScopeBuffer();

    /** Clears the rings and marks the buffer ready. */
    void prepare() noexcept;

    bool isReady() const noexcept { return ready.load (std::memory_order_relaxed); }

    /** Audio thread: appends a block; right may be null (mono writes left to both). */
    void write (const float* left, const float* right, int numSamples) noexcept;

    /** Message thread: the 2048 newest samples per side, oldest first (zeros until ready). */
    void copyLatest (float* outLeft, float* outRight) const noexcept;

    /** Count of samples written so far; readers compare it to skip unchanged buffers. */
    uint32_t getWriteIndex() const noexcept { return writeIndex.load (std::memory_order_acquire); }

private:
    static constexpr uint32_t mask = ringSize - 1;

    // written by the audio thread, read by the editor
    std::unique_ptr<std::atomic<float>[]> left, right;
    std::atomic<uint32_t> writeIndex { 0 }; // unsigned: wraps safely, only its low bits address the ring
    std::atomic<bool> ready { false };
};
