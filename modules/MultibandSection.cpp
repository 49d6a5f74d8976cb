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
    stage.coeffs = (highPass ? cookbook::highPass (rate, f, q) : cookbook::lowPass (rate, f, q)).as<float>();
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
    // Crossover states below this cannot bring a band sample up to the detector's 1e-7 floor.
    constexpr float rungOutState = 1.0e-9f;

    float largestState (const CrossoverFilter& filter) noexcept
    {
        auto largest = 0.0f;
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
