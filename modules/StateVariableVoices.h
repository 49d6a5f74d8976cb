#pragma once

#include "modules/FilterVoiceChunk.h"
#include "modules/TptFilter.h"

/** The Filter module's state-variable characters: CLEAN (two low-pass sections into two
    high-pass sections, the second of each pair fading in over the first tenth of the
    sweep), DJ (a low-pass into a high-pass with a driven band-pass boost), SVF and SEM (a
    low-pass into a high-pass). They share their coefficients: every character's first
    high-cut section runs at (high-cut ramp, its Q), every first low-cut section at (low-cut
    ramp, its Q), CLEAN's second sections at the same cutoffs with Q 0.707, and DJ's
    band-pass at one of the two cutoffs with Q 1.5. Each cutoff's tangent is computed once
    per move.

    Each voice runs over a pair of channels at once (the two lanes of a StereoPair), reading
    the dry chunk interleaved and adding its contribution, times its voice gain, to an
    interleaved accumulator. prepare() allocates; the rest runs on the audio thread. */
class StateVariableVoices
{
public:
    /** One state-variable section's coefficients for a sample, each twice (one per lane). */
    struct PairCoefficients
    {
        float g[2], gr[2], h[2]; // tangent, tangent + 1/Q, h

        static PairCoefficients from (const TptCoefficients& c) noexcept
        {
            const auto gr = c.g + c.r2;
            return { { c.g, c.g }, { gr, gr }, { c.h, c.h } };
        }
    };

    /** Sizes every section for a channel count at a rate and clears it. Not real-time safe. */
    void prepare (double sampleRate, int numChannels);

    void reset() noexcept;

    /** Clears the sections of one of CLEAN, DJ, SVF or SEM (the others are ignored). */
    void resetVoice (FilterVoice voice) noexcept;

    /** True when no state of the voice's sections is above `threshold` in magnitude (true
        for the characters this class does not run). */
    bool isQuiet (FilterVoice voice, float threshold) const noexcept;

    /** Designs the chunk's coefficients from its ramp values: the shared sections when any
        of the four characters sounds, CLEAN's second sections and DJ's band-pass and drive
        when those sound. A ramp that rests costs a compare. */
    void design (const FilterRampChunk& v, int len, bool sectionsOn, bool cleanOn, bool djOn, bool djBandFollowsHighCut) noexcept;

    void renderClean (const FilterRampChunk& v, int ch0, bool hasSecond, const float* xi, float* acc, int len) noexcept;
    void renderDj (const FilterRampChunk& v, int ch0, bool hasSecond, const float* xi, float* acc, int len) noexcept;
    void renderSvf (const FilterRampChunk& v, int ch0, bool hasSecond, const float* xi, float* acc, int len) noexcept;
    void renderSem (const FilterRampChunk& v, int ch0, bool hasSecond, const float* xi, float* acc, int len) noexcept;

    /** A block in which no ramp moves, for CLEAN, DJ, SVF or SEM sounding alone at full gain:
        the channel pair ch0, ch0 + 1 (interleaved in `io`, the right lane 0 without a second
        channel) is filtered in place, with the same samples the chunked render gives. The
        sections run two at a time, each a sample behind the one that feeds it. */
    void renderSteady (FilterVoice voice, const FilterSteadyValues& v, bool djBandFollowsHighCut, int ch0, bool hasSecond,
                       float* io, int n) noexcept;

private:
    using Svf = TptFilter;
    static constexpr int chunkSize = filterChunkSize;

    double sampleRate = fallbackSampleRate;
    float cutoffLimit = 0.49f * (float) fallbackSampleRate; // highest state-variable cutoff, below Nyquist

    Svf cleanLowPass1, cleanLowPass2, cleanHighPass1, cleanHighPass2;
    Svf djLowPass, djHighPass, djBandPass;
    Svf svfLowPass, svfHighPass;
    Svf semLowPass, semHighPass;

    struct SharedTangent
    {
        float cut = -1.0f; // Hz; negative means "not set yet"
        float g = 0.0f;

        float get (float newCut, double rate) noexcept
        {
            if (newCut != cut)
            {
                cut = newCut;
                g = TptCoefficients::tangent (newCut, rate);
            }

            return g;
        }
    };

    struct SharedSection
    {
        TptCoefficients coefficients;
        float g = -1.0f, q = -1.0f; // the tangent and Q the coefficients were designed for; negative: not yet

        void tune (float newG, float newQ) noexcept
        {
            if (newQ != q)
            {
                coefficients.set (newG, newQ);
                g = newG;
                q = newQ;
            }
            else if (newG != g)
            {
                // Same Q, so 1 / Q stands; only the tangent and h move.
                coefficients.setTangent (newG);
                g = newG;
            }
        }
    };

    SharedTangent highCutTangent, lowCutTangent;
    SharedSection highCutSection, lowCutSection, highCutButterworth, lowCutButterworth, djBandSection;

    // DJ's drive shaping, recomputed only when the drive ramp moved.
    float djDriveValue = -1.0f, djDriveScale = 1.0f, djDriveNorm = 1.0f;

    // The chunk's coefficients per sample, derived from the ramps.
    float gHigh[chunkSize], gLow[chunkSize]; // tangents of the (Nyquist-limited) high-cut and low-cut
    PairCoefficients hiC[chunkSize], loC[chunkSize], hiB[chunkSize], loB[chunkSize], bandC[chunkSize];
    float djScale[chunkSize], djNorm[chunkSize];

    void renderTwoSections (Svf& lowPass, Svf& highPass, FilterVoice voice, const FilterRampChunk& v, int ch0, bool hasSecond,
                            const float* xi, float* acc, int len) noexcept;

    // The coefficients of a steady block, designed through the same caches as a chunk's.
    struct SteadyDesign
    {
        PairCoefficients highCut, lowCut, highCutButterworth, lowCutButterworth, band;
        float djScale, djNorm;
    };

    SteadyDesign designSteady (const FilterSteadyValues& v, FilterVoice voice, bool djBandFollowsHighCut) noexcept;

    void renderSteadyClean (const FilterSteadyValues& v, const SteadyDesign& d, int ch0, bool hasSecond, float* io, int n) noexcept;
    void renderSteadyDj (const FilterSteadyValues& v, const SteadyDesign& d, int ch0, bool hasSecond, float* io, int n) noexcept;
    void renderSteadyTwoSections (Svf& lowPass, Svf& highPass, const FilterSteadyValues& v, const SteadyDesign& d, int ch0,
                                  bool hasSecond, float* io, int n) noexcept;
};
