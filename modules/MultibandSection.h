#pragma once

#include "modules/DspCore.h"
#include "modules/DynamicsMath.h"

#include <algorithm>

// The three-band compressor of the Dynamics module's MULTI mode: fourth-order
// Linkwitz-Riley splits (two cascaded Butterworth sections per side), a phase-aligning
// all-pass on the low band, and upward plus downward compression per band.

/** One second-order Butterworth section (Q = 1/sqrt 2): coefficients and transposed direct
    form II state in double. Identity until designed.

    Double because a float section with its poles near z = 1 (the low crossover) amplifies
    its own rounding by about 1 / w^2: at rest the bands would no longer sum to the input
    within float rounding. */
struct ButterworthStage
{
    BiquadCoefficients<double> coeffs;
    BiquadState<double> state;

    double process (double x) noexcept { return state.process (x, coeffs); }
};

/** Designs a Butterworth low-pass or high-pass section in double precision; the frequency is
    kept within 10 Hz..0.45 x rate. The filter state is kept. */
void designButterworthSection (ButterworthStage& stage, float freqHz, double sampleRate, bool highPass) noexcept;

/** Linkwitz-Riley 4th-order crossover: two low-pass then two high-pass sections at one
    frequency. The two outputs sum to an all-pass. Both paths run in double; what leaves the
    crossover is rounded to float. */
struct CrossoverFilter
{
    ButterworthStage stages[4]; // low-pass, low-pass, high-pass, high-pass

    /** Designs all four stages for a crossover frequency (states kept). */
    void design (float freqHz, double sampleRate) noexcept;

    void split (float x, float& low, float& high) noexcept
    {
        const auto in = (double) x;
        low = (float) stages[1].process (stages[0].process (in));
        high = (float) stages[3].process (stages[2].process (in));
    }

    /** The sum of both paths (added in double): unity magnitude, the crossover's phase. */
    float processAllpass (float x) noexcept
    {
        const auto in = (double) x;
        const auto low = stages[1].process (stages[0].process (in));
        const auto high = stages[3].process (stages[2].process (in));
        return (float) (low + high);
    }

    void reset() noexcept;
};

/** Detector and gain state of one band of one channel. Levels and gains in dB; the
    coefficients are per-sample retentions. */
struct MultibandBandState
{
    float levelDb = -100.0f;    // level smoothed in dB
    float gainDb = 0.0f;        // smoothed gain change
    float shownGainDb = 0.0f;   // copy for display
    float attackCoef = 0.0f;
    float releaseCoef = 0.0f;
    float detectorCoef = 0.0f;
    float downThresholdDb = -20.0f;
    float upThresholdDb = -20.0f;
    float downRatio = 0.667f;
    float upRatio = 0.667f;
    float upMaxDb = 18.0f;
    float upAmount = 1.0f;
    float downAmount = 1.0f;
};

/** Three-band upward and downward compressor. Audio thread only after prepare-time setup;
    nothing here allocates. */
struct MultibandSection
{
    CrossoverFilter lowSplit[2];    // at the low crossover, per channel
    CrossoverFilter highSplit[2];   // splits what lies above the low crossover into mid and high
    CrossoverFilter lowAllpass[2];  // high-crossover all-pass on the low band, per channel
    MultibandBandState bands[6];    // left low, mid, high, then right low, mid, high
    float bandGainDb[3] {};         // the left channel's current low, mid, high gain change, dB
    float lowHz = 120.0f, highHz = 2500.0f;
    double sampleRate = 48000.0;

    /** Sets the rate, designs the crossovers at lowHz/highHz and resets. */
    void prepare (double rate) noexcept;

    /** Redesigns all six crossovers from lowHz, highHz and sampleRate; states are kept. */
    void updateCrossovers() noexcept;

    /** Per block: the time coefficients and the per-band up and down amounts (fractions,
        low, mid, high). Negative amounts count as 0. */
    void setBandSettings (float attackCoef, float releaseCoef, float detectorCoef,
                          const float up[3], const float down[3]) noexcept;

    /** Processes one frame in place; the right channel only when stereo. `depth` 0..1 scales
        every band's gain change. */
    void processSample (float& left, float& right, bool stereo, float depth) noexcept;

    /** n frames of processSample at once (`right` null for mono), with depth[i] for frame i;
        deepestCut[i] receives max (0, the left bands' cuts) after frame i, dB. Both channels'
        bands run side by side in SIMD lanes where the target has them, with the same
        operations as processSample, so the results are the same to the bit. */
    void process (float* left, float* right, int n, const float* depth, float* deepestCut) noexcept;

    void reset() noexcept;

    /** True when the crossovers of the processed channels have rung out (every filter state
        far below what could reach -140 dBFS) and every processed band's level is under the
        floor below which it is never lifted: silent input then gives silent bands, every band
        detector sees the same floor level and every band's gain only relaxes. */
    bool hasRungOut (bool stereo) const noexcept;

    /** Zeroes the crossover states of the processed channels (they hold only a vanishing
        remainder once hasRungOut). */
    void clearFilters (bool stereo) noexcept;

    /** Advances the band detectors and gains by n samples of silent input exactly as
        processSample would once hasRungOut, except that a gain change below 1e-7 dB (a gain
        that already rounds to exactly 1) is let go rather than followed down to underflow.
        Returns the deepest left-channel band cut (dB, 0 or more) after the first of those
        samples. */
    float advanceSilent (int n, bool stereo) noexcept;

private:
    /** Splits one channel's sample into its low (phase-aligned), mid and high bands. */
    void splitChannel (int channel, float x, float* bandSamples) noexcept;
};
