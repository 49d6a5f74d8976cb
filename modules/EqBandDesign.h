#pragma once

#include "modules/DspCore.h"

#include <array>

// The EQ's band filters: one band's settings and a sample rate become a cascade of
// up to four biquads. The EQ module runs them at the host rate; the EQ panel designs
// the same bands at 48 kHz to draw its response curve.

/** Which signal a band works on; the `chan` field of EqBandSettings holds one of these. */
enum EqBandChannel : int
{
    eqChannelStereo = 0,
    eqChannelMid = 1,
    eqChannelSide = 2,
    eqChannelLeft = 3,
    eqChannelRight = 4
};

/** One band's values for a block. The processor fills every field; bands without a
    parameter for a field get the fallback noted beside it. */
struct EqBandSettings
{
    float freq = 1000.0f;   // Hz
    float gain = 0.0f;      // dB; always 0 on the cut bands
    float q = 1.0f;         // bells only; 1 elsewhere
    int slope = 3;          // cut bands only: index 0-5 = 6, 12, 18, 24, 36, 48 dB/oct
    int chan = 0;           // EqBandChannel
    float dynThr = -30.0f;  // dB, bells only
    float dynRange = 0.0f;  // dB, bells only; 0 keeps the bell static
};

constexpr int eqNumBands = 8;

struct EqSettings
{
    std::array<EqBandSettings, eqNumBands> bands {}; // band 0 (low cut) first
};

/** The fixed role of a band index: 0 low cut, 1 low shelf, 7 high cut, 6 high shelf;
    every other index is a bell. */
enum class EqBandKind
{
    lowCut,
    lowShelf,
    bell,
    highShelf,
    highCut
};

inline EqBandKind eqBandKindOf (int band) noexcept
{
    switch (band)
    {
        case 0:  return EqBandKind::lowCut;
        case 1:  return EqBandKind::lowShelf;
        case 6:  return EqBandKind::highShelf;
        case 7:  return EqBandKind::highCut;
        default: return EqBandKind::bell;
    }
}

/** One biquad of a band: the design in double, the same values rounded to float, and a
    TDF-II state per channel (two).

    The audio path runs in double: the design's coefficients and double states. A float
    section whose poles sit close to z = 1 (a low corner) amplifies its own rounding by
    about 1 / w^2, up to some 80 dB at the lowest corners; in double that noise stays far
    below the rounding of the float samples a band puts out. */
struct BiquadStage
{
    BiquadCoefficients<float> coefficients;         // the design rounded to float (the dynamic bells' detector runs on it)
    BiquadCoefficients<double> coefficientsDouble;  // the design; the audio path and the response curves use it
    std::array<BiquadState<double>, 2> states {};

    /** Stores a design in both precisions; the states are kept. */
    void setCoefficients (const BiquadCoefficients<double>& design) noexcept
    {
        coefficientsDouble = design;
        coefficients = design.as<float>();
    }

    double processSample (int channel, double x) noexcept
    {
        return states[(size_t) channel].process (x, coefficientsDouble);
    }

    void reset() noexcept
    {
        for (auto& s : states)
            s.reset();
    }

    /** |H| of the double design at a frequency in Hz. */
    double magnitudeAt (double frequency, double sampleRate) const noexcept;
};

/** A band's cascade: only the first `count` stages run. */
struct EqBandFilter
{
    static constexpr int maxStages = 4;

    std::array<BiquadStage, maxStages> stages {};
    int count = 0;

    /** One sample through the cascade in double; the band's output is rounded to float. */
    float processSample (int channel, float x) noexcept
    {
        auto v = (double) x;
        for (int i = 0; i < count; ++i)
            v = stages[(size_t) i].processSample (channel, v);

        return (float) v;
    }

    /** Takes another filter's coefficients (both precisions) and count; states stay. */
    void copyDesignFrom (const EqBandFilter& other) noexcept
    {
        for (size_t i = 0; i < stages.size(); ++i)
        {
            stages[i].coefficients = other.stages[i].coefficients;
            stages[i].coefficientsDouble = other.stages[i].coefficientsDouble;
        }

        count = other.count;
    }

    void reset() noexcept
    {
        for (auto& s : stages)
            s.reset();
    }

    /** |H| of the whole cascade (double design) at a frequency in Hz; 1 with no stage. */
    double magnitudeAt (double frequency, double sampleRate) const noexcept;
};

/** Designs band `band` (its kind follows the index) at `sampleRate` (48 kHz when not
    positive). Frequencies clamp to 10 Hz .. 0.49 x rate, bell Q to 0.1 .. 18 and slope
    indices to 0 .. 5. Pure: the result's states are zero. */
EqBandFilter designEqBand (int band, const EqBandSettings& settings, double sampleRate) noexcept;
