#include "FilterModuleFrozen.h"
#include "modules/FilterModule.h"
#include "support/SignalTools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

// The Filter module against a frozen copy of itself from before its voices moved to their
// own files and it was made faster: the same blocks and settings must give the same samples
// and the same readout, bit for bit, over every character, moving and resting sweeps,
// resonance and drive, character crossfades, mono blocks and odd block sizes.
namespace
{
const char* voiceName (int voice)
{
    static const char* names[] = { "CLEAN", "DJ", "LADDER", "SVF", "MS-20", "SEM", "COMB" };
    return names[voice];
}

FilterSettings makeSettings (int mode, float knob, float reso, float drive)
{
    FilterSettings s;
    s.mode = mode;
    s.knob = knob;
    s.reso = reso;
    s.drive = drive;
    return s;
}

/** A triangle from -1 to 1 and back over `period` blocks. */
float triangle (int block, int period)
{
    const auto phase = (float) (block % period) / (float) period;
    return phase < 0.5f ? -1.0f + 4.0f * phase : 3.0f - 4.0f * phase;
}

struct Scenario
{
    std::string name;
    std::function<FilterSettings (int block)> settings;
    int channels = 2;
    double rate = 48000.0;
    std::vector<int> blockSizes { 512 };                 // cycled
    int totalSamples = 48000;
    std::function<bool (int block)> clearedBlock = {};   // blocks passed in as cleared (silent)
};

struct Comparison
{
    long samples = 0, mismatches = 0;
    double worst = 0.0, peak = 0.0;
    long readoutMismatches = 0;
};

bool sameReadout (const FilterReadout& a, const frozen::FilterReadout& b)
{
    const auto same = [] (const auto& x, const auto& y) { return x.load() == y.load(); };
    return same (a.displayCutoff, b.displayCutoff) && same (a.showsHighCut, b.showsHighCut) && same (a.highCutHz, b.highCutHz)
           && same (a.lowCutHz, b.lowCutHz) && same (a.highCutQ, b.highCutQ) && same (a.lowCutQ, b.lowCutQ)
           && same (a.thruBlend, b.thruBlend) && same (a.highCutOrder, b.highCutOrder)
           && same (a.lowCutOrder, b.lowCutOrder) && same (a.isComb, b.isComb) && same (a.combFreq, b.combFreq)
           && same (a.combQ, b.combQ) && same (a.combAmount, b.combAmount) && same (a.combFeedback, b.combFeedback)
           && same (a.amount, b.amount);
}

/** Runs today's module and the frozen one side by side on noise (a different noise per
    channel) and compares every output sample and the readout after every block. */
Comparison compareWithFrozen (const Scenario& s, FilterModule& module, frozen::FrozenFilterModule& reference)
{
    juce::ScopedNoDenormals noDenormals;
    const auto maxBlock = *std::max_element (s.blockSizes.begin(), s.blockSizes.end());
    module.prepare (s.rate, maxBlock, s.channels);
    reference.prepare (s.rate, maxBlock, s.channels);

    std::vector<std::vector<float>> input;
    for (int ch = 0; ch < s.channels; ++ch)
        input.push_back (signals::noise (s.totalSamples, ch == 0 ? 0.5f : 0.35f, 11 + ch));

    Comparison result;
    juce::AudioBuffer<float> a (s.channels, maxBlock), b (s.channels, maxBlock);
    int start = 0;

    for (int block = 0; start < s.totalSamples; ++block)
    {
        const auto len = std::min (s.blockSizes[(size_t) block % s.blockSizes.size()], s.totalSamples - start);
        a.setSize (s.channels, len, false, false, true);
        b.setSize (s.channels, len, false, false, true);

        if (s.clearedBlock && s.clearedBlock (block))
        {
            a.clear();
            b.clear();
        }
        else
        {
            for (int ch = 0; ch < s.channels; ++ch)
            {
                a.copyFrom (ch, 0, input[(size_t) ch].data() + start, len);
                b.copyFrom (ch, 0, input[(size_t) ch].data() + start, len);
            }
        }

        const auto settings = s.settings (block);
        module.process (a, settings);
        reference.process (b, settings);

        for (int ch = 0; ch < s.channels; ++ch)
            for (int i = 0; i < len; ++i)
            {
                const auto x = a.getSample (ch, i), y = b.getSample (ch, i);
                result.mismatches += x != y ? 1 : 0;
                result.worst = std::max (result.worst, (double) std::abs (x - y));
                result.peak = std::max (result.peak, (double) std::abs (y));
                ++result.samples;
            }

        result.readoutMismatches += sameReadout (module.readout, reference.readout) ? 0 : 1;
        start += len;
    }

    return result;
}

std::vector<Scenario> everyCharacterScenarios()
{
    std::vector<Scenario> scenarios;

    for (int v = 0; v < numFilterVoices; ++v)
    {
        const auto name = std::string (voiceName (v));

        // The switch from CLEAN (the voice after prepare) crossfades first; then a resting
        // low-pass, as in a session where nothing is automated, in blocks of every length.
        scenarios.push_back ({ name + " resting low-pass, odd blocks", [v] (int) { return makeSettings (v, -0.3f, 0.5f, 0.3f); },
                               2, 48000.0, { 512, 1, 2, 3, 4, 7, 333, 64 }, 48000 });
        scenarios.push_back ({ name + " resting high-pass, full resonance and drive",
                               [v] (int) { return makeSettings (v, 0.6f, 1.0f, 1.0f); } });
        scenarios.push_back ({ name + " resting at the centre", [v] (int) { return makeSettings (v, 0.0f, 0.8f, 0.5f); } });

        // The sweep travelling end to end through the centre, resonance and drive wandering,
        // in odd block sizes.
        scenarios.push_back ({ name + " sweeping, odd blocks",
                               [v] (int b)
                               {
                                   return makeSettings (v, triangle (b, 90), 0.5f + 0.5f * std::sin ((float) b * 0.11f),
                                                        0.5f + 0.5f * std::cos ((float) b * 0.07f));
                               },
                               2, 48000.0, { 512, 333, 1, 64, 127, 7, 480, 65 }, 96000 });

        scenarios.push_back ({ name + " mono, resting then sweeping",
                               [v] (int b) { return makeSettings (v, b < 60 ? 0.45f : triangle (b, 40), 0.7f, 0.4f); }, 1,
                               48000.0, { 256, 100, 3 }, 48000 });

        // Cleared blocks now and then, the knob jumping while they pass.
        scenarios.push_back ({ name + " with cleared blocks",
                               [v] (int b) { return makeSettings (v, b < 20 ? -0.5f : 0.4f, 0.6f, 0.2f); }, 2, 48000.0,
                               { 512 }, 48000, [] (int b) { return b % 7 == 3; } });
    }

    return scenarios;
}
} // namespace

TEST (FilterMatchesFrozen, EveryCharacterGivesTheSameSamplesAndReadout)
{
    for (const auto& s : everyCharacterScenarios())
    {
        SCOPED_TRACE (s.name);
        FilterModule module;
        frozen::FrozenFilterModule reference;
        const auto r = compareWithFrozen (s, module, reference);
        EXPECT_GT (r.peak, 0.01);
        EXPECT_EQ (r.mismatches, 0) << "worst difference " << r.worst << " of peak " << r.peak;
        EXPECT_EQ (r.readoutMismatches, 0);
    }
}

TEST (FilterMatchesFrozen, CharacterCrossfadesAndOtherRates)
{
    // The character changes every few blocks, sometimes before the last crossfade is over,
    // so two or three voices sound at once; the knob moves meanwhile.
    const int order[] = { 0, 1, 2, 3, 4, 5, 6, 0, 6, 2, 4, 1, 5, 3, 0 };
    const auto changing = [&order] (int b)
    {
        const auto step = b / 3;
        return makeSettings (order[(size_t) step % std::size (order)], -0.6f + 0.01f * (float) (b % 80), 0.6f, 0.5f);
    };

    const Scenario scenarios[] = {
        { "crossfades, 64-sample blocks", changing, 2, 48000.0, { 64 }, 96000 },
        { "crossfades, 1000-sample blocks", [&order] (int b) { return makeSettings (order[(size_t) b % std::size (order)], -0.4f, 0.9f, 0.9f); },
          2, 48000.0, { 1000 }, 96000 },
        { "crossfades, mono", changing, 1, 48000.0, { 96, 31 }, 48000 },
        { "crossfades at 44.1 kHz", changing, 2, 44100.0, { 441 }, 88200 },
        { "crossfades at 96 kHz", changing, 2, 96000.0, { 480 }, 96000 },
        { "three channels, each character resting, then sweeping",
          [] (int b) { return makeSettings ((b / 12) % numFilterVoices, b < 84 ? -0.4f : triangle (b, 17), 0.8f, 0.6f); }, 3,
          48000.0, { 512 }, 96000 },
        { "sweeps at 22.05 kHz", [] (int b) { return makeSettings ((b / 20) % numFilterVoices, triangle (b, 17), 1.0f, 0.5f); },
          2, 22050.0, { 256 }, 96000 },
    };

    for (const auto& s : scenarios)
    {
        SCOPED_TRACE (s.name);
        FilterModule module;
        frozen::FrozenFilterModule reference;
        const auto r = compareWithFrozen (s, module, reference);
        EXPECT_GT (r.peak, 0.01);
        EXPECT_EQ (r.mismatches, 0) << "worst difference " << r.worst << " of peak " << r.peak;
        EXPECT_EQ (r.readoutMismatches, 0);
    }
}
