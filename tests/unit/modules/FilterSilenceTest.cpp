#include "FilterModuleFrozen.h"
#include "modules/FilterModule.h"
#include "support/SignalTools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

// The Filter module skips blocks of silence once every sounding voice's state has decayed
// below -120 dBFS. The frozen copy of the module never skips, so it shows what the output
// would have been: the two must agree to within that level everywhere, before, during and
// after the sleep.
namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr float silenceLevel = 1.0e-6f; // -120 dBFS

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

enum class Input
{
    noise,    // a burst at about -6 dBFS
    cleared,  // a block passed in as cleared
    zeros,    // silence that is not marked as cleared
    whisper   // noise at -140 dBFS: not silence, since a later gain may lift it into hearing
};

struct Segment
{
    FilterSettings settings;
    Input input;
    int blocks;
};

struct Run
{
    std::vector<float> module, reference; // left channels
    std::vector<bool> skipped;            // per block: the module passed the block on as cleared
    long readoutMismatches = 0;
    double worstDifference = 0.0;
};

bool sameReadout (const FilterReadout& a, const frozen::FilterReadout& b)
{
    const auto same = [] (const auto& x, const auto& y) { return x.load() == y.load(); };
    return same (a.displayCutoff, b.displayCutoff) && same (a.highCutHz, b.highCutHz) && same (a.lowCutHz, b.lowCutHz)
           && same (a.highCutQ, b.highCutQ) && same (a.lowCutQ, b.lowCutQ) && same (a.thruBlend, b.thruBlend)
           && same (a.highCutOrder, b.highCutOrder) && same (a.lowCutOrder, b.lowCutOrder) && same (a.isComb, b.isComb)
           && same (a.combFreq, b.combFreq) && same (a.combQ, b.combQ) && same (a.combAmount, b.combAmount)
           && same (a.combFeedback, b.combFeedback) && same (a.amount, b.amount) && same (a.showsHighCut, b.showsHighCut);
}

/** Feeds the same stereo blocks to the module and to the frozen copy. */
Run run (const std::vector<Segment>& segments)
{
    juce::ScopedNoDenormals noDenormals;
    FilterModule module;
    frozen::FrozenFilterModule reference;
    module.prepare (rate, blockSize, 2);
    reference.prepare (rate, blockSize, 2);

    Run r;
    juce::AudioBuffer<float> a (2, blockSize), b (2, blockSize);
    int seed = 1;

    for (const auto& s : segments)
    {
        for (int block = 0; block < s.blocks; ++block)
        {
            if (s.input == Input::cleared)
            {
                a.clear();
                b.clear();
            }
            else
            {
                const auto level = s.input == Input::noise ? 0.5f : s.input == Input::whisper ? 1.0e-7f : 0.0f;

                for (int ch = 0; ch < 2; ++ch)
                {
                    const auto x = signals::noise (blockSize, level, seed++);
                    a.copyFrom (ch, 0, x.data(), blockSize);
                    b.copyFrom (ch, 0, x.data(), blockSize);
                }
            }

            module.process (a, s.settings);
            reference.process (b, s.settings);

            r.skipped.push_back (a.hasBeenCleared());
            r.readoutMismatches += sameReadout (module.readout, reference.readout) ? 0 : 1;

            for (int i = 0; i < blockSize; ++i)
            {
                r.module.push_back (a.getSample (0, i));
                r.reference.push_back (b.getSample (0, i));
                r.worstDifference = std::max ({ r.worstDifference, (double) std::abs (a.getSample (0, i) - b.getSample (0, i)),
                                                (double) std::abs (a.getSample (1, i) - b.getSample (1, i)) });
            }
        }
    }

    return r;
}

int firstSkipped (const Run& r, int fromBlock = 0)
{
    for (size_t i = (size_t) fromBlock; i < r.skipped.size(); ++i)
        if (r.skipped[i])
            return (int) i;

    return -1;
}
} // namespace

TEST (FilterSilence, EveryCharacterSleepsAfterItsTailAndWakesAsIfItNeverSlept)
{
    // Resonant and driven, so each character rings; a low comb frequency, so the comb's
    // rings hold the burst for a long delay. Each kind of silence sends it to sleep; a second
    // burst must come out as from a module that never slept, from its first sample.
    for (int v = 0; v < numFilterVoices; ++v)
    {
        {
            // A whisper far below -120 dBFS is sound all the same: the module keeps playing it.
            SCOPED_TRACE (std::string (voiceName (v)) + " whisper");
            const auto settings = makeSettings (v, v == (int) FilterVoice::comb ? -0.9f : -0.4f, 0.9f, 0.5f);
            const auto r = run ({ { settings, Input::noise, 40 }, { settings, Input::whisper, 400 } });
            EXPECT_EQ (firstSkipped (r), -1);
            EXPECT_LT (r.worstDifference, 10.0 * silenceLevel);
        }

        for (const auto silence : { Input::cleared, Input::zeros })
        {
            SCOPED_TRACE (std::string (voiceName (v)) + " silence " + std::to_string ((int) silence));
            const auto settings = makeSettings (v, v == (int) FilterVoice::comb ? -0.9f : -0.4f, 0.9f, 0.5f);
            const auto r = run ({ { settings, Input::noise, 40 }, { settings, silence, 1600 }, { settings, Input::noise, 20 } });

            const auto sleep = firstSkipped (r);
            if (v == (int) FilterVoice::ladder)
            {
                // The ladder's driven saturator rests a few float ulps off zero, so its states
                // never fall to the silence threshold: it keeps running, and so matches.
                EXPECT_EQ (sleep, -1);
                EXPECT_LT (r.worstDifference, 10.0 * silenceLevel);
                continue;
            }

            ASSERT_GE (sleep, 40) << "no block of sound may be skipped";
            EXPECT_LT (sleep, 40 + 1600) << "never slept";

            // Asleep until the second burst, which is processed from its first block.
            for (int b = sleep; b < 1640; ++b)
                ASSERT_TRUE (r.skipped[(size_t) b]) << "woke in silence at block " << b;

            EXPECT_FALSE (r.skipped[1640]);
            EXPECT_EQ (signals::peak (std::vector<float> (r.module.begin() + (long) sleep * blockSize, r.module.begin() + 1640 * blockSize)), 0.0);

            // The tail was not cut short: before the module slept the frozen copy's output
            // had fallen to the silence level too; and nowhere do the two differ by more.
            EXPECT_LT (signals::peak (std::vector<float> (r.reference.begin() + (long) sleep * blockSize, r.reference.begin() + 1640 * blockSize)),
                       10.0 * silenceLevel);
            EXPECT_LT (r.worstDifference, 10.0 * silenceLevel);
            EXPECT_GT (signals::peak (std::vector<float> (r.module.begin() + 1640 * blockSize, r.module.begin() + 1641 * blockSize)), 0.01);
            EXPECT_EQ (r.readoutMismatches, 0);
        }
    }
}

TEST (FilterSilence, RampsAndCrossfadesMovedInSleepArriveAsTheyWould)
{
    // Asleep, the knob, resonance, drive and character change, and the next burst comes while
    // their ramps, the crossfade and the ladders' smoothers are still on their way: the
    // readout follows them block by block, and the burst sounds as without the sleep.
    struct Case
    {
        const char* name;
        int from, to;
    };

    const Case cases[] = {
        { "CLEAN to LADDER", 0, 2 },  { "LADDER to COMB", 2, 6 }, { "COMB to MS-20", 6, 4 },
        { "MS-20 to DJ", 4, 1 },      { "DJ to SEM", 1, 5 },      { "SVF stays, the sweep crosses", 3, 3 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto before = makeSettings (c.from, -0.5f, 0.3f, 0.2f);
        const auto after = makeSettings (c.to, 0.6f, 0.8f, 0.7f);
        const auto r = run ({ { before, Input::noise, 20 }, { before, Input::cleared, 300 }, { after, Input::cleared, 2 },
                              { after, Input::noise, 20 } });

        ASSERT_GE (firstSkipped (r), 20);
        EXPECT_TRUE (r.skipped[321]) << "the change of settings alone wakes nothing";
        EXPECT_EQ (r.readoutMismatches, 0);
        EXPECT_LT (r.worstDifference, 10.0 * silenceLevel);
    }
}

TEST (FilterSilence, QuietOutputDoesNotMeanQuietState)
{
    // CLEAN fully closed is silent while its sections still hold the signal; opening it on
    // silent input lets that ring out, so the module must not have slept on the quiet output.
    const auto closed = makeSettings ((int) FilterVoice::clean, -1.0f, 1.0f, 0.0f);
    const auto open = makeSettings ((int) FilterVoice::clean, -0.3f, 1.0f, 0.0f);
    const auto r = run ({ { closed, Input::noise, 40 }, { closed, Input::cleared, 1 }, { open, Input::cleared, 40 } });

    EXPECT_EQ (signals::peak (std::vector<float> (r.reference.begin() + 30 * blockSize, r.reference.begin() + 41 * blockSize)), 0.0);
    EXPECT_GT (signals::peak (std::vector<float> (r.reference.begin() + 41 * blockSize, r.reference.end())), 1.0e-3);
    EXPECT_LT (r.worstDifference, 10.0 * silenceLevel);
    EXPECT_FALSE (r.skipped[40]);
}
