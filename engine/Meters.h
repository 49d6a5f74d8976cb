#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

/** Input or output level meter: decaying peak, RMS and correlation. The working
    fields belong to the audio thread; the published levels are written once per
    block by the audio thread and read by the editor.

    The running values follow one-pole recursions per sample, but a block is worked
    out a chunk at a time in closed form (each sample weighted by the coefficient's
    power for its distance from the chunk's end), which runs in vector lanes. */
struct StereoMeter
{
    static constexpr int chunkLength = 64;

    StereoMeter() noexcept;

    float rmsCoeff = 0.9999f;
    float peakDecay = 0.9999f;
    float meanSquare[2] {}; // running mean squares, also the correlation's energies
    float peak[2] {};
    float crossMean = 0.0f;

    // written by the audio thread, read by the editor
    std::atomic<float> peakLevel[2] {};
    std::atomic<float> rmsLevel[2] {};
    std::atomic<float> correlation { 0.0f };

    void prepare (double rate);

    /** Every level back to 0, published too (the coefficients stay). */
    void clearLevels() noexcept;

    /** What one block adds to a meter, worked out once: a meter with the same coefficients
        takes it with take(), so two meters that see the same samples share the work. */
    struct Block
    {
        float leftSquares = 0.0f, rightSquares = 0.0f, cross = 0.0f; // sums of rmsCoeff^(n-1-i) x products
        float leftPeak = 0.0f, rightPeak = 0.0f;                      // largest peakDecay^(n-1-i) |x|
        float rmsDecay = 1.0f, peakFall = 1.0f;                      // rmsCoeff^n and peakDecay^n
    };

    /** right may be null for a mono signal. */
    Block measure (const float* left, const float* right, int numSamples) const noexcept;

    /** A block of exact silence. */
    Block measureSilence (int numSamples) const noexcept;

    /** Moves the running values over a measured block and publishes them. */
    void take (const Block& block) noexcept;

    /** Starts the running values from one block alone, as if the signal had sounded like it
        for ever: the mean squares are the block's (weighted) mean, the peaks its peaks. For
        a meter that resumes after a pause, so it reads the present level at once. */
    void startFrom (const Block& block) noexcept;

    /** measure, then take. */
    void process (const float* left, const float* right, int numSamples) noexcept;

    /** True when blocks measured by one meter suit the other. */
    bool sharesCoefficientsWith (const StereoMeter& other) const noexcept
    {
        return rmsCoeff == other.rmsCoeff && peakDecay == other.peakDecay;
    }

private:
    void setCoefficients (float rms, float peakFactor) noexcept;
    void publish() noexcept;

    // rmsWeights[i] = rmsCoeff^(chunkLength - 1 - i), rmsPowers[k] = rmsCoeff^k; the same for the peak.
    std::array<float, chunkLength> rmsWeights {}, peakWeights {};
    std::array<float, chunkLength + 1> rmsPowers {}, peakPowers {};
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

    /** Audio thread: appends a block of zeros. Once the rings hold nothing but zeros only
        the write index moves. */
    void writeSilence (int numSamples) noexcept;

    /** Audio thread: every sample written so far reads as zero from now on, so a reader
        never shows a picture older than the writes that follow (used when writing
        pauses). Costs nothing per sample. */
    void discardHistory() noexcept;

    /** Message thread: the 2048 newest samples per side, oldest first (zeros until ready,
        and in place of discarded samples). */
    void copyLatest (float* outLeft, float* outRight) const noexcept;

    /** Count of samples written so far; readers compare it to skip unchanged buffers. */
    uint32_t getWriteIndex() const noexcept { return writeIndex.load (std::memory_order_acquire); }

private:
    static constexpr uint32_t mask = ringSize - 1;

    void finishWrite (uint32_t newWriteIndex) noexcept;

    // written by the audio thread, read by the editor
    std::unique_ptr<std::atomic<float>[]> left, right;
    std::atomic<uint32_t> writeIndex { 0 }; // unsigned: wraps safely, only its low bits address the ring
    std::atomic<uint32_t> validFrom { 0 };  // samples written before this index read as zero
    std::atomic<bool> ready { false };

    uint32_t zeroRun = ringSize; // audio thread: zeros at the newest end of the rings
};
