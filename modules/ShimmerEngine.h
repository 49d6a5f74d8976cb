#pragma once

#include "modules/DspCore.h"
#include "modules/ReverbLanes.h"

#include <cstdint>
#include <vector>

/** Granular pitch shifter for the reverb's shimmer: three grains an octave up and
    two an octave and a fifth up read the reverb's own output (written with `write`),
    then pass four diffusers and a band-pass. Seeded, so every reset restarts the same
    grain pattern. Audio thread only after prepare. */
class ShimmerEngine
{
public:
    static constexpr int numGrains = 5;

    /** Sizes the grain and diffuser buffers. Allocates. */
    void prepare (double sampleRate);
    void reset() noexcept;
    void setFilterCutoffs (float lowPassHz, float highPassHz) noexcept;

    /** Most samples one processRun covers. */
    static constexpr int maxRun = 128;

    /** Produces the next shifted sample pair from what was written so far. */
    void processSample (float& left, float& right) noexcept;

    /** Feeds the signal to be shifted (the reverb's output), after processSample. */
    void write (float left, float right) noexcept { grainRing.write (left, right); }

    /** processSample then write, numSamples (at most maxRun) times, for a run whose
        signal to shift is known before its shifted output: sample k of the output reads
        only what was written before source sample k, as sample by sample. */
    void processRun (const float* sourceLeft, const float* sourceRight, float* outLeft, float* outRight, int numSamples) noexcept;

    /** Moves the grains on by numSamples, as running that many samples would. */
    void advance (int numSamples) noexcept;

    /** Clears the grain and diffuser buffers and the filters, keeping the grains' timing. */
    void clearSignal() noexcept;

    /** True when every buffer and filter state is within +-limit. Scans every buffer. */
    bool isWithin (float limit) const noexcept;

    /** Samples after which the grain ring and every diffuser hold only what was written since. */
    int getRingSpan() const noexcept
    {
        return grainRing.mask + 1 + DiffuserBank::numStages * diffusers.size;
    }

private:
    float nextRandom() noexcept;
    void drawGrain (int grain) noexcept;
    void stepGrains() noexcept;
    /** The grains' two group sums mixed, read newest samples behind the newest written. */
    void readGrains (int newest, float& left, float& right) noexcept;
    /** The band-pass of one channel, after its diffusers. */
    float bandPass (int channel, float x) noexcept;

    /** The signal to shift, both channels in one ring of frames: slot p + 1 holds
        position p (left, right) and slot 0 repeats the last position, so a position and
        the one before it are four consecutive floats. */
    struct FrameRing
    {
        std::vector<float> frames;
        int mask = 0, writeIndex = 0;

        void prepare (int minimumLength)
        {
            const auto size = ringSizeFor (minimumLength);
            mask = size - 1;
            frames.assign ((size_t) (2 * (size + 1)), 0.0f);
            writeIndex = 0;
        }

        void clear() noexcept
        {
            std::fill (frames.begin(), frames.end(), 0.0f);
            writeIndex = 0;
        }

        void write (float left, float right) noexcept
        {
            frames[(size_t) (2 * writeIndex + 2)] = left;
            frames[(size_t) (2 * writeIndex + 3)] = right;
            if (writeIndex == mask)
            {
                frames[0] = left;
                frames[1] = right;
            }
            writeIndex = (writeIndex + 1) & mask;
        }
    };

    FrameRing grainRing;
    DiffuserBank diffusers;
    float lowPassState[2] {}, highPassState[2] {};
    float lowPassCoef[2] {}, highPassCoef[2] {};
    // Per grain; grains 0-3 are processed as one four-lane vector, grain 4 on its own.
    float grainBaseLength[numGrains] {};                  // samples
    alignas (16) float grainLength[numGrains] {};         // samples, base +- 25 %
    alignas (16) float grainRate[numGrains] {};           // extra read speed: 1 = octave, 2 = octave + fifth
    alignas (16) float grainPhase[numGrains] {};          // samples into the grain
    alignas (16) float grainOffset[numGrains] {};         // samples of extra read distance
    alignas (16) float grainInverseLength[numGrains] {};
    float offsetRange = 0.0f;
    float rateScale = 1.0f;
    std::uint32_t generatorState = 0;
    double sampleRate = fallbackSampleRate;
};
