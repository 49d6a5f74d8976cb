#pragma once

#include "modules/DspCore.h"

#include <cstdint>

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

    /** Produces the next shifted sample pair from what was written so far. */
    void processSample (float& left, float& right) noexcept;

    /** Feeds the signal to be shifted (the reverb's output), after processSample. */
    void write (float left, float right) noexcept
    {
        grainBufferL.write (left);
        grainBufferR.write (right);
    }

private:
    float nextRandom() noexcept;
    void drawGrain (int grain) noexcept;

    DelayBuffer grainBufferL, grainBufferR;
    AllpassStage diffusers[2][4];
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
