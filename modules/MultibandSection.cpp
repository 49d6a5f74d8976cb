#include "MultibandSection.h"

#include <algorithm>
#include <cmath>

namespace
{
    struct BandConstants
    {
        float downThresholdDb, upThresholdDb, downRatio, upRatio, upMaxDb;
    };

    // low, mid, high
    constexpr BandConstants bandConstants[3] = {
        { -22.0f, -34.0f, 0.75f, 0.75f, 18.0f },
        { -24.0f, -36.0f, 0.75f, 0.75f, 18.0f },
        { -27.0f, -39.0f, 0.75f, 0.75f, 18.0f },
    };

    // Bands quieter than this are never lifted, so silence and noise floors stay down.
    constexpr float liftFloorDb = -62.0f;

    constexpr float dbPerNeper = 8.68588963806503655f;   // 20 / ln 10
    constexpr float nepersPerDb = 0.115129254649702284f; // ln 10 / 20
} // namespace

void designButterworthSection (ButterworthStage& stage, float freqHz, double sampleRate, bool highPass) noexcept
{
    const auto rate = preparedRate (sampleRate);
    const auto f = std::min (std::max ((double) freqHz, 10.0), 0.45 * rate);
    const auto q = 1.0 / std::sqrt (2.0);
    stage.coeffs = highPass ? cookbook::highPass (rate, f, q) : cookbook::lowPass (rate, f, q);
}

//==============================================================================
void CrossoverFilter::design (float freqHz, double sampleRate) noexcept
{
    designButterworthSection (stages[0], freqHz, sampleRate, false);
    stages[1].coeffs = stages[0].coeffs;
    designButterworthSection (stages[2], freqHz, sampleRate, true);
    stages[3].coeffs = stages[2].coeffs;
}

void CrossoverFilter::reset() noexcept
{
    for (auto& s : stages)
        s.state.reset();
}

//==============================================================================
void MultibandSection::prepare (double rate) noexcept
{
    sampleRate = preparedRate (rate);
    updateCrossovers();
    reset();
}

void MultibandSection::updateCrossovers() noexcept
{
    for (int ch = 0; ch < 2; ++ch)
    {
        lowSplit[ch].design (lowHz, sampleRate);
        highSplit[ch].design (highHz, sampleRate);
        lowAllpass[ch].design (highHz, sampleRate);
    }
}

void MultibandSection::setBandSettings (float attackCoef, float releaseCoef, float detectorCoef,
                                        const float up[3], const float down[3]) noexcept
{
    for (int i = 0; i < 6; ++i)
    {
        const auto b = i % 3;
        auto& band = bands[i];
        const auto& k = bandConstants[b];

        band.attackCoef = attackCoef;
        band.releaseCoef = releaseCoef;
        band.detectorCoef = detectorCoef;
        band.downThresholdDb = k.downThresholdDb;
        band.upThresholdDb = k.upThresholdDb;
        band.downRatio = k.downRatio;
        band.upRatio = k.upRatio;
        band.upMaxDb = k.upMaxDb;
        band.upAmount = std::max (up[b], 0.0f);
        band.downAmount = std::max (down[b], 0.0f);
    }
}

void MultibandSection::splitChannel (int channel, float x, float* bandSamples) noexcept
{
    float lowIn, rest;
    lowSplit[channel].split (x, lowIn, rest);
    highSplit[channel].split (rest, bandSamples[1], bandSamples[2]);
    bandSamples[0] = lowAllpass[channel].processAllpass (lowIn);
}

void MultibandSection::processSample (float& left, float& right, bool stereo, float depth) noexcept
{
    // Lanes 0-2 are the left low, mid and high bands, 3-5 the right ones. The logarithms,
    // the band updates and the exponentials each run as a loop over independent lanes, so
    // their long polynomial chains overlap instead of waiting on one another.
    constexpr int numLanes = 6;
    alignas (16) float samples[numLanes] = {};
    splitChannel (0, left, samples);
    if (stereo)
        splitChannel (1, right, samples + 3);

    alignas (16) float instantDb[numLanes];
    for (int k = 0; k < numLanes; ++k)
        instantDb[k] = dbPerNeper * dynamicsMath::logPositive (std::max (std::abs (samples[k]), 1.0e-7f));

    alignas (16) float gainDb[numLanes] = {};
    const auto activeLanes = stereo ? 6 : 3;

    for (int k = 0; k < activeLanes; ++k)
    {
        auto& band = bands[k];
        band.levelDb = instantDb[k] * (1.0f - band.detectorCoef) + band.detectorCoef * band.levelDb;

        // The target is computed without branches because the level hovers around the
        // thresholds. The down and up parts never both apply: every up threshold lies
        // below its down threshold.
        const auto down = -std::max (band.levelDb - band.downThresholdDb, 0.0f) * band.downRatio * band.downAmount;
        const auto up = std::min (std::max (band.upThresholdDb - band.levelDb, 0.0f) * band.upRatio * band.upAmount, band.upMaxDb);
        const auto audible = (float) (band.levelDb >= liftFloorDb);
        const auto target = (down + up) * audible;

        const auto t = target * depth;
        const auto c = band.gainDb <= t ? band.releaseCoef : band.attackCoef;
        band.gainDb = (1.0f - c) * t + c * band.gainDb;
        band.shownGainDb = band.gainDb;
        gainDb[k] = band.gainDb;
    }

    alignas (16) float gain[numLanes];
    for (int k = 0; k < numLanes; ++k)
        gain[k] = dynamicsMath::exp (gainDb[k] * nepersPerDb);

    left = ((0.0f + gain[0] * samples[0]) + gain[1] * samples[1]) + gain[2] * samples[2];
    if (stereo)
        right = ((0.0f + gain[3] * samples[3]) + gain[4] * samples[4]) + gain[5] * samples[5];

    for (int b = 0; b < 3; ++b)
        bandGainDb[b] = bands[b].shownGainDb;
}

void MultibandSection::process (float* left, float* right, int n, const float* depth, float* deepestCut) noexcept
{
    const bool stereo = right != nullptr;

#if DYNAMICS_SSE2
    using namespace dynamicsLanes;

    // Crossover lanes, in double (see ButterworthStage): left low-pass and left high-pass in
    // one register, right low-pass and right high-pass in another. The high crossover splits
    // the high-pass output, the all-pass runs on the low-pass one.
    struct LaneBiquad
    {
        __m128d b0, b1, b2, a1, a2, z1[2], z2[2];

        void process (__m128d (&x)[2]) noexcept
        {
            for (int h = 0; h < 2; ++h)
            {
                const auto y = _mm_add_pd (_mm_mul_pd (b0, x[h]), z1[h]);
                z1[h] = _mm_add_pd (_mm_sub_pd (_mm_mul_pd (b1, x[h]), _mm_mul_pd (a1, y)), z2[h]);
                z2[h] = _mm_sub_pd (_mm_mul_pd (b2, x[h]), _mm_mul_pd (a2, y));
                x[h] = y;
            }
        }
    };

    const auto channels = stereo ? 2 : 1;

    // Stage s of filter f in lanes: channel c's low-pass stage s and high-pass stage s + 2
    // (the channels share their coefficients).
    const auto gather = [channels] (CrossoverFilter* f, int s)
    {
        const auto& l0 = f[0].stages[s];
        const auto& h0 = f[0].stages[s + 2];
        const auto& l1 = f[1].stages[s];
        const auto& h1 = f[1].stages[s + 2];
        const auto lanes = [] (double a, double b) { return _mm_setr_pd (a, b); };
        const auto keepRight = channels == 2 ? 1.0 : 0.0; // mono: the right lanes run from rest
        return LaneBiquad { lanes (l0.coeffs.b0, h0.coeffs.b0), lanes (l0.coeffs.b1, h0.coeffs.b1),
                            lanes (l0.coeffs.b2, h0.coeffs.b2), lanes (l0.coeffs.a1, h0.coeffs.a1),
                            lanes (l0.coeffs.a2, h0.coeffs.a2),
                            { lanes (l0.state.z1, h0.state.z1), lanes (keepRight * l1.state.z1, keepRight * h1.state.z1) },
                            { lanes (l0.state.z2, h0.state.z2), lanes (keepRight * l1.state.z2, keepRight * h1.state.z2) } };
    };
    const auto scatter = [channels] (const LaneBiquad& q, CrossoverFilter* f, int s)
    {
        for (int c = 0; c < channels; ++c)
        {
            alignas (16) double z1[2], z2[2];
            _mm_store_pd (z1, q.z1[c]);
            _mm_store_pd (z2, q.z2[c]);
            f[c].stages[s].state.z1 = z1[0];
            f[c].stages[s].state.z2 = z2[0];
            f[c].stages[s + 2].state.z1 = z1[1];
            f[c].stages[s + 2].state.z2 = z2[1];
        }
    };

    // Four double lanes (two registers) rounded to four float lanes.
    const auto toFloats = [] (const __m128d (&x)[2]) { return _mm_movelh_ps (_mm_cvtpd_ps (x[0]), _mm_cvtpd_ps (x[1])); };

    LaneBiquad split1 = gather (lowSplit, 0), split2 = gather (lowSplit, 1);
    LaneBiquad upper1 = gather (highSplit, 0), upper2 = gather (highSplit, 1);
    LaneBiquad align1 = gather (lowAllpass, 0), align2 = gather (lowAllpass, 1);

    // Band lanes. Upper: left mid, left high, right mid, right high (bands 1, 2, 4, 5).
    // Low: left low twice, right low twice (bands 0 and 3; the copies run identically).
    const int upperBands[4] = { 1, 2, 4, 5 }, lowBands[4] = { 0, 0, 3, 3 };
    struct BandLanes
    {
        __m128 level, gain, take, keep, attack, release, downThreshold, upThreshold, downRatio, upRatio, upMax, upAmount, downAmount;
    };
    const auto gatherBands = [this] (const int (&k)[4])
    {
        const auto lanes = [this, &k] (float MultibandBandState::*field)
        { return _mm_setr_ps (bands[k[0]].*field, bands[k[1]].*field, bands[k[2]].*field, bands[k[3]].*field); };
        const auto keep = lanes (&MultibandBandState::detectorCoef);
        return BandLanes { lanes (&MultibandBandState::levelDb), lanes (&MultibandBandState::gainDb),
                           _mm_sub_ps (splat (1.0f), keep), keep,
                           lanes (&MultibandBandState::attackCoef), lanes (&MultibandBandState::releaseCoef),
                           lanes (&MultibandBandState::downThresholdDb), lanes (&MultibandBandState::upThresholdDb),
                           lanes (&MultibandBandState::downRatio), lanes (&MultibandBandState::upRatio),
                           lanes (&MultibandBandState::upMaxDb), lanes (&MultibandBandState::upAmount),
                           lanes (&MultibandBandState::downAmount) };
    };
    auto upper = gatherBands (upperBands), low = gatherBands (lowBands);

    const auto zero = _mm_setzero_ps();
    const auto one = splat (1.0f);
    const auto signBit = splat (-0.0f);
    const auto smallest = splat (1.0e-7f);
    const auto toDb = splat (dbPerNeper), toNepers = splat (nepersPerDb), floorDb = splat (liftFloorDb);

    // One step of every band detector in the lanes of `b` for band samples x: returns the
    // linear gain of each lane.
    const auto bandStep = [&] (BandLanes& b, __m128 x, __m128 d)
    {
        const auto instant = _mm_mul_ps (toDb, logPositive (maxOf (_mm_andnot_ps (signBit, x), smallest)));
        b.level = _mm_add_ps (_mm_mul_ps (instant, b.take), _mm_mul_ps (b.keep, b.level));
        const auto down = _mm_mul_ps (_mm_mul_ps (_mm_xor_ps (maxOf (_mm_sub_ps (b.level, b.downThreshold), zero), signBit), b.downRatio),
                                      b.downAmount);
        const auto up = minOf (_mm_mul_ps (_mm_mul_ps (maxOf (_mm_sub_ps (b.upThreshold, b.level), zero), b.upRatio), b.upAmount), b.upMax);
        const auto audible = _mm_and_ps (_mm_cmpge_ps (b.level, floorDb), one);
        const auto t = _mm_mul_ps (_mm_mul_ps (_mm_add_ps (down, up), audible), d);
        const auto c = select (_mm_cmple_ps (b.gain, t), b.release, b.attack);
        b.gain = _mm_add_ps (_mm_mul_ps (_mm_sub_ps (one, c), t), _mm_mul_ps (c, b.gain));
        return dynamicsLanes::exp (_mm_mul_ps (b.gain, toNepers));
    };

    for (int i = 0; i < n; ++i)
    {
        const auto xl = (double) left[i], xr = stereo ? (double) right[i] : 0.0;
        __m128d split[2] = { _mm_set1_pd (xl), _mm_set1_pd (xr) };
        split1.process (split);
        split2.process (split);
        const auto splitOut = toFloats (split); // lowIn and rest of each channel, as floats
        const auto rest = _mm_shuffle_ps (splitOut, splitOut, _MM_SHUFFLE (3, 3, 1, 1));
        const auto lowIn = _mm_shuffle_ps (splitOut, splitOut, _MM_SHUFFLE (2, 2, 0, 0));

        __m128d upperLanes[2] = { _mm_cvtps_pd (rest), _mm_cvtps_pd (_mm_movehl_ps (rest, rest)) };
        upper1.process (upperLanes);
        upper2.process (upperLanes);
        const auto upperSamples = toFloats (upperLanes);

        __m128d aligned[2] = { _mm_cvtps_pd (lowIn), _mm_cvtps_pd (_mm_movehl_ps (lowIn, lowIn)) };
        align1.process (aligned);
        align2.process (aligned);
        // low + high of the all-pass in double, in both lanes of each channel (the sum is the
        // same either way round)
        for (auto& lanes : aligned)
            lanes = _mm_add_pd (lanes, _mm_shuffle_pd (lanes, lanes, 1));
        const auto lowSamples = toFloats (aligned);

        const auto d = _mm_set1_ps (depth[i]);
        const auto upperProducts = _mm_mul_ps (bandStep (upper, upperSamples, d), upperSamples);
        const auto lowProducts = _mm_mul_ps (bandStep (low, lowSamples, d), lowSamples);

        // ((0 + low) + mid) + high per channel, in lanes 0 (left) and 2 (right).
        const auto sum = _mm_add_ps (_mm_add_ps (_mm_add_ps (zero, lowProducts), upperProducts),
                                     _mm_shuffle_ps (upperProducts, upperProducts, _MM_SHUFFLE (3, 3, 1, 1)));
        left[i] = _mm_cvtss_f32 (sum);
        if (stereo)
            right[i] = _mm_cvtss_f32 (_mm_movehl_ps (sum, sum));

        const auto lowGain = _mm_cvtss_f32 (low.gain);
        const auto midGain = _mm_cvtss_f32 (upper.gain);
        const auto highGain = _mm_cvtss_f32 (_mm_shuffle_ps (upper.gain, upper.gain, _MM_SHUFFLE (1, 1, 1, 1)));
        deepestCut[i] = std::max ({ 0.0f, -lowGain, -midGain, -highGain });
    }

    scatter (split1, lowSplit, 0);
    scatter (split2, lowSplit, 1);
    scatter (upper1, highSplit, 0);
    scatter (upper2, highSplit, 1);
    scatter (align1, lowAllpass, 0);
    scatter (align2, lowAllpass, 1);

    alignas (16) float levels[4], gains[4];
    const auto storeBands = [&] (const BandLanes& b, const int (&k)[4], int lanes)
    {
        _mm_store_ps (levels, b.level);
        _mm_store_ps (gains, b.gain);
        for (int j = 0; j < lanes; ++j)
        {
            bands[k[j]].levelDb = levels[j];
            bands[k[j]].gainDb = gains[j];
            bands[k[j]].shownGainDb = gains[j];
        }
    };
    storeBands (upper, upperBands, stereo ? 4 : 2);
    const int lowStored[4] = { 0, 3, 0, 0 };
    _mm_store_ps (levels, _mm_shuffle_ps (low.level, low.level, _MM_SHUFFLE (2, 2, 2, 0)));
    _mm_store_ps (gains, _mm_shuffle_ps (low.gain, low.gain, _MM_SHUFFLE (2, 2, 2, 0)));
    for (int j = 0; j < channels; ++j)
    {
        bands[lowStored[j]].levelDb = levels[j];
        bands[lowStored[j]].gainDb = gains[j];
        bands[lowStored[j]].shownGainDb = gains[j];
    }

    for (int b = 0; b < 3; ++b)
        bandGainDb[b] = bands[b].shownGainDb;
#else
    for (int i = 0; i < n; ++i)
    {
        float r = stereo ? right[i] : 0.0f;
        processSample (left[i], r, stereo, depth[i]);
        if (stereo)
            right[i] = r;
        deepestCut[i] = std::max ({ 0.0f, -bandGainDb[0], -bandGainDb[1], -bandGainDb[2] });
    }
#endif
}

void MultibandSection::reset() noexcept
{
    for (int ch = 0; ch < 2; ++ch)
    {
        lowSplit[ch].reset();
        highSplit[ch].reset();
        lowAllpass[ch].reset();
    }

    for (auto& band : bands)
    {
        band.levelDb = -100.0f;
        band.gainDb = 0.0f;
        band.shownGainDb = 0.0f;
    }

    std::fill (std::begin (bandGainDb), std::end (bandGainDb), 0.0f);
}

//==============================================================================
namespace
{
    // Crossover states below this reach neither the detector's 1e-7 floor nor, rung out
    // through a split (up to about 60 dB at the lowest one), the silence threshold at the output.
    constexpr float rungOutState = silenceThreshold * 1.0e-3f;

    double largestState (const CrossoverFilter& filter) noexcept
    {
        auto largest = 0.0;
        for (const auto& stage : filter.stages)
            largest = std::max ({ largest, std::abs (stage.state.z1), std::abs (stage.state.z2) });
        return largest;
    }
} // namespace

bool MultibandSection::hasRungOut (bool stereo) const noexcept
{
    const auto channels = stereo ? 2 : 1;
    for (int ch = 0; ch < channels; ++ch)
    {
        const auto largest = std::max ({ largestState (lowSplit[ch]), largestState (highSplit[ch]), largestState (lowAllpass[ch]) });
        if (! (largest < rungOutState))
            return false;

        for (int b = 0; b < 3; ++b)
            if (! (bands[ch * 3 + b].levelDb < liftFloorDb))
                return false;
    }
    return true;
}

void MultibandSection::clearFilters (bool stereo) noexcept
{
    for (int ch = 0; ch < (stereo ? 2 : 1); ++ch)
    {
        lowSplit[ch].reset();
        highSplit[ch].reset();
        lowAllpass[ch].reset();
    }
}

float MultibandSection::advanceSilent (int n, bool stereo) noexcept
{
    // With every band under the lift floor the target is 0 whatever the depth, and silent
    // bands all read the floor level: each band's level and gain follow their own recursions.
    const auto lanes = stereo ? 6 : 3;
    const auto floorDb = dbPerNeper * dynamicsMath::logPositive (1.0e-7f);

    float level[8] = {}, gain[8] = {}, keep[8] = {}, take[8] = {};
    float attack[8] = {}, release[8] = {};
    for (int k = 0; k < lanes; ++k)
    {
        level[k] = bands[k].levelDb;
        gain[k] = bands[k].gainDb;
        keep[k] = bands[k].detectorCoef;
        take[k] = 1.0f - bands[k].detectorCoef;
        attack[k] = bands[k].attackCoef;
        release[k] = bands[k].releaseCoef;
    }

    const auto step = [&]
    {
        for (int k = 0; k < 8; ++k)
        {
            level[k] = floorDb * take[k] + keep[k] * level[k];
            const auto t = 0.0f;
            const auto c = gain[k] <= t ? release[k] : attack[k];
            gain[k] = (1.0f - c) * t + c * gain[k];
        }
    };

    // Once the levels sit on their fixed points and the gains are 0 nothing moves.
    bool still = true;
    for (int k = 0; k < lanes; ++k)
        still = still && gain[k] == 0.0f && floorDb * take[k] + keep[k] * level[k] == level[k];
    if (still)
        return 0.0f;

    step();
    const auto deepestCut = std::max ({ 0.0f, -gain[0], -gain[1], -gain[2] });

    for (int i = 1; i < n; ++i)
        step();

    // A gain change below 1e-7 dB already gives a gain of exactly 1: let it go, rather than
    // follow it for minutes down to underflow.
    for (int k = 0; k < lanes; ++k)
    {
        bands[k].levelDb = level[k];
        bands[k].gainDb = std::abs (gain[k]) < 1.0e-7f ? 0.0f : gain[k];
        bands[k].shownGainDb = bands[k].gainDb;
    }

    for (int b = 0; b < 3; ++b)
        bandGainDb[b] = bands[b].shownGainDb;

    return deepestCut;
}
