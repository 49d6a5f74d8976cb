#include "modules/FilterModule.h"
#include "modules/TptFilter.h"
#include "support/SignalTools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <tuple>

namespace
{
constexpr double defaultRate = 48000.0;

FilterSettings settingsFor (FilterVoice voice, float knob, float reso = 0.0f, float drive = 0.0f)
{
    FilterSettings s;
    s.mode = (int) voice;
    s.knob = knob;
    s.reso = reso;
    s.drive = drive;
    return s;
}

const char* voiceName (int voice)
{
    static const char* names[] = { "CLEAN", "DJ", "LADDER", "SVF", "MS-20", "SEM", "COMB" };
    return names[voice];
}

/** A prepared module and a way to push a long mono signal through both of its channels
    in host-sized blocks. */
struct FilterRig
{
    FilterModule module;
    double rate;
    int blockSize;

    explicit FilterRig (double sampleRate = defaultRate, int maxBlock = 512, int channels = 2)
        : rate (sampleRate), blockSize (maxBlock)
    {
        module.prepare (sampleRate, maxBlock, channels);
    }

    /** Processes `input` on both channels; returns the left output. */
    std::vector<float> run (const std::vector<float>& input, const FilterSettings& settings)
    {
        juce::ScopedNoDenormals noDenormals;
        std::vector<float> out (input.size());
        juce::AudioBuffer<float> buffer (2, blockSize);

        for (size_t start = 0; start < input.size(); start += (size_t) blockSize)
        {
            const auto len = (int) std::min<size_t> ((size_t) blockSize, input.size() - start);
            buffer.setSize (2, len, false, false, true);

            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, input.data() + start, len);

            module.process (buffer, settings);
            std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + len, out.begin() + (long) start);
        }

        return out;
    }

    /** Lets every ramp and any character crossfade finish (all ramps are at most 50 ms). */
    void settle (const FilterSettings& settings)
    {
        run (std::vector<float> ((size_t) (0.1 * rate), 0.0f), settings);
    }

    /** Level in dB of a sine of frequency hz after the module, settled on `settings`. */
    double levelDb (const FilterSettings& settings, double hz, double seconds = 0.5, float amplitude = 0.25f)
    {
        settle (settings);
        const auto length = (int) (seconds * rate);
        const auto out = run (signals::sine (hz, rate, length, amplitude), settings);
        const auto skip = length / 4; // let the filter's own transient pass
        return signals::gainToDb (signals::amplitudeAt (out, hz, rate, skip) / amplitude);
    }
};

/** Cutoff the sweep puts a section at, read back from the readout once settled. */
float settledHighCut (const FilterSettings& settings)
{
    FilterRig rig;
    rig.settle (settings);
    return rig.module.readout.highCutHz.load();
}

float settledLowCut (const FilterSettings& settings)
{
    FilterRig rig;
    rig.settle (settings);
    return rig.module.readout.lowCutHz.load();
}
} // namespace

//==============================================================================
TEST (FilterModule, CentreOfTheSweepIsBitTransparentForEveryCharacter)
{
    const auto input = signals::noise (8192, 0.8f, 7);

    for (int voice = 0; voice < numFilterVoices; ++voice)
    {
        for (const auto knob : { 0.0f, 0.0199f, -0.0199f })
        {
            SCOPED_TRACE (std::string (voiceName (voice)) + " knob " + std::to_string (knob));
            FilterRig rig;
            const auto settings = settingsFor ((FilterVoice) voice, knob, 1.0f, 1.0f);
            rig.settle (settings); // the character crossfade from CLEAN is over

            const auto out = rig.run (input, settings);
            ASSERT_EQ (out.size(), input.size());
            EXPECT_TRUE (std::equal (out.begin(), out.end(), input.begin()));
        }
    }
}

TEST (FilterModule, CentreIsTransparentFromTheFirstBlockAfterPrepare)
{
    // The amount jumps to its target on the first block, so the default CLEAN at the centre
    // never filters, not even while a ramp would still be running.
    FilterRig rig;
    const auto input = signals::noise (1024, 0.5f, 3);
    const auto out = rig.run (input, settingsFor (FilterVoice::clean, 0.0f, 0.7f));
    EXPECT_TRUE (std::equal (out.begin(), out.end(), input.begin()));
}

TEST (FilterModule, CleanLowPassAndHighPassResponses)
{
    // Two 12 dB/oct sections: each is -3 dB at the cutoff with no resonance (-6 dB for the
    // pair) and about -12.3 dB an octave beyond it (-24.6 dB for the pair). With full
    // resonance the first section has Q 4 (+12 dB at the cutoff, so about +9 dB for the pair,
    // -22 dB an octave beyond it). Tolerances of 0.6 dB cover the DFT window and the
    // bilinear warping near the cutoff.
    struct Case
    {
        const char* name;
        float knob;
        float reso;
        double cutoff;   // where the sweep should put the moving section
        double beyond;   // an octave into the stop band
        double passband; // far into the pass band
        double atCutoffDb;
        double beyondDb;
        double seconds;
    };

    const double lowPassHalf = 20000.0 * std::pow (20.0 / 20000.0, 0.5);     // knob -0.5: 632 Hz
    const double lowPassEnd = 20000.0 * std::pow (20.0 / 20000.0, 0.95);     // knob -0.95: 28 Hz
    const double highPassHalf = 12.0 * std::pow (20000.0 / 12.0, 0.5);       // knob +0.5: 490 Hz

    const Case cases[] = {
        { "LP knob -0.5", -0.5f, 0.0f, lowPassHalf, 2.0 * lowPassHalf, 60.0, -6.0, -24.6, 0.5 },
        { "LP knob -0.5 resonant", -0.5f, 1.0f, lowPassHalf, 2.0 * lowPassHalf, 60.0, 9.0, -22.0, 0.5 },
        // At 28 Hz the resting 12 Hz high-pass leaves no pass band to speak of.
        { "LP knob -0.95", -0.95f, 0.0f, lowPassEnd, 2.0 * lowPassEnd, 0.0, -6.0, -24.6, 3.0 },
        { "HP knob +0.5", 0.5f, 0.0f, highPassHalf, 0.5 * highPassHalf, 5000.0, -6.0, -24.6, 0.5 },
        { "HP knob +0.5 resonant", 0.5f, 1.0f, highPassHalf, 0.5 * highPassHalf, 5000.0, 9.0, -22.0, 0.5 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto settings = settingsFor (FilterVoice::clean, c.knob, c.reso);
        FilterRig rig;
        EXPECT_NEAR (rig.levelDb (settings, c.cutoff, c.seconds), c.atCutoffDb, 0.6);
        EXPECT_NEAR (rig.levelDb (settings, c.beyond, c.seconds), c.beyondDb, 0.6);
        if (c.passband > 0.0)
        {
            EXPECT_NEAR (rig.levelDb (settings, c.passband, c.seconds), 0.0, 0.3);
        }
    }
}

TEST (FilterModule, CleanIsSilentAtBothEndsOfTheSweepButNotJustBefore)
{
    const auto input = signals::noise (4096, 0.8f, 11);

    for (const auto knob : { -1.0f, 1.0f })
    {
        SCOPED_TRACE (knob);
        FilterRig rig;
        rig.settle (settingsFor (FilterVoice::clean, knob));
        EXPECT_EQ (signals::peak (rig.run (input, settingsFor (FilterVoice::clean, knob))), 0.0);
    }

    // At -0.95 the low-pass is at about 28 Hz: a 20 Hz tone still passes.
    FilterRig rig;
    EXPECT_GT (rig.levelDb (settingsFor (FilterVoice::clean, -0.95f), 20.0, 2.0), -3.0);
}

TEST (FilterModule, SweepPlacesTheCutoffsOfEachCharacter)
{
    // Right of centre the low-pass rests at 20 kHz; left of centre the high-pass at 12 Hz.
    for (int voice = 0; voice < numFilterVoices - 1; ++voice)
    {
        SCOPED_TRACE (voiceName (voice));
        const auto& row = filterVoiceRanges[(size_t) voice];
        const auto u = voice == (int) FilterVoice::ladder ? 0.84f : 1.0f; // resonance 1 lowers the ladder's cutoffs

        EXPECT_NEAR (settledHighCut (settingsFor ((FilterVoice) voice, -1.0f, 1.0f)), row.minHz * u, 0.01 * row.minHz);
        EXPECT_NEAR (settledLowCut (settingsFor ((FilterVoice) voice, 1.0f, 1.0f)), row.maxHz * u, 0.01 * row.maxHz);
        EXPECT_NEAR (settledHighCut (settingsFor ((FilterVoice) voice, 0.5f, 1.0f)), 20000.0f * u, 1.0f);
        EXPECT_NEAR (settledLowCut (settingsFor ((FilterVoice) voice, -0.5f, 1.0f)), 12.0f * u, 0.01f);
    }
}

TEST (FilterModule, ResonanceGrowsOverTheFirstTenthOfTheSweep)
{
    struct Case
    {
        const char* name;
        FilterVoice voice;
        float reso;
        float sweep;
        float expectedQ;
    };

    const Case cases[] = {
        { "no sweep, full resonance", FilterVoice::svf, 1.0f, 0.0f, 0.707f },
        { "full resonance after a tenth", FilterVoice::svf, 1.0f, 0.1f, 16.0f },
        { "half way through the first tenth", FilterVoice::clean, 1.0f, 0.05f, 0.707f + 0.5f * (4.0f - 0.707f) },
        { "DJ adds resonance as it sweeps", FilterVoice::dj, 0.0f, 1.0f, 0.707f + 0.45f * (12.0f - 0.707f) },
        { "DJ resonance is capped", FilterVoice::dj, 1.0f, 1.0f, 12.0f },
        { "SEM resonance rises late", FilterVoice::sem, 0.5f, 1.0f, 0.707f + std::pow (0.5f, 1.6f) * (3.2f - 0.707f) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_NEAR (filterResonanceToQ (filterVoiceRanges[(size_t) c.voice], c.reso, c.sweep), c.expectedQ, 1.0e-4);
    }
}

TEST (FilterModule, FastTanhAgreesWithTheLibraryTanh)
{
    // The saturating voices use a rational tanh; it must be indistinguishable from
    // std::tanh in float audio and stay within -1..1 for any input.
    double worst = 0.0;
    for (int i = -400000; i <= 400000; ++i)
    {
        const auto x = (float) i * 5.0e-5f;
        worst = std::max (worst, (double) std::abs (fastTanh (x) - std::tanh (x)));
    }

    EXPECT_LT (worst, 1.0e-6); // under ten ulps of 1.0
    EXPECT_EQ (fastTanh (1.0e9f), 1.0f);
    EXPECT_EQ (fastTanh (-1.0e9f), -1.0f);
    EXPECT_EQ (fastTanh (0.0f), 0.0f);
}

TEST (FilterModule, CombNotchesItsFrequencyAndLeavesDistantOnesAlone)
{
    // Knob -0.5 puts the comb at 800 x 16^-0.5 = 200 Hz with the sweep fully in.
    for (const auto reso : { 0.0f, 1.0f })
    {
        SCOPED_TRACE (reso);
        const auto settings = settingsFor (FilterVoice::comb, -0.5f, reso);
        FilterRig rig;
        EXPECT_LT (rig.levelDb (settings, 200.0), -40.0);
        EXPECT_NEAR (rig.levelDb (settings, 30.0, 1.0), 0.0, 1.0);
        EXPECT_NEAR (rig.module.readout.combFreq.load(), 200.0f, 0.01f);
    }

    // Without resonance the comb's peaks between the nulls stay near unity.
    FilterRig rig;
    EXPECT_NEAR (rig.levelDb (settingsFor (FilterVoice::comb, -0.5f), 800.0), 0.0, 1.5);
}

TEST (FilterModule, DriveStaysBoundedAndGainCompensated)
{
    // A -40 dBFS tone in the pass band of a partly closed low-pass: full drive changes the
    // small-signal level by little, because the drive's own gain is compensated. A +12 dBFS
    // tone driven hard stays finite and bounded (the saturation holds it down).
    for (const auto voice : { FilterVoice::ladder, FilterVoice::ms20 })
    {
        for (const auto reso : { 0.0f, 0.6f, 1.0f })
        {
            SCOPED_TRACE (std::string (voiceName ((int) voice)) + " reso " + std::to_string (reso));
            FilterRig plain, driven;
            const auto undriven = plain.levelDb (settingsFor (voice, -0.3f, reso, 0.0f), 200.0, 0.5, 0.01f);
            const auto full = driven.levelDb (settingsFor (voice, -0.3f, reso, 1.0f), 200.0, 0.5, 0.01f);
            EXPECT_NEAR (full, undriven, 3.0);
            EXPECT_NEAR (undriven, 0.0, 3.0);

            FilterRig hot;
            const auto settings = settingsFor (voice, -0.3f, reso, 1.0f);
            hot.settle (settings);
            const auto out = hot.run (signals::sine (200.0, defaultRate, 24000, 4.0f), settings);
            EXPECT_TRUE (signals::allFinite (out));
            EXPECT_LT (signals::peak (out), 8.0);
        }
    }
}

TEST (FilterModule, Ms20WithoutResonanceIsTwoButterworthSections)
{
    // Knob -0.5 on MS-20: the low-pass at 20000 x (25/20000)^0.5 = 559 Hz, 12 dB/oct each
    // side with Q 0.707: -3 dB at the cutoff, about -12 dB an octave above.
    const auto cutoff = 20000.0 * std::sqrt (25.0 / 20000.0);
    const auto settings = settingsFor (FilterVoice::ms20, -0.5f);
    FilterRig rig;
    EXPECT_NEAR (rig.levelDb (settings, cutoff), -3.0, 0.6);
    EXPECT_NEAR (rig.levelDb (settings, 2.0 * cutoff), -12.3, 1.0);
    EXPECT_NEAR (rig.levelDb (settings, 60.0), 0.0, 0.3);
    EXPECT_NEAR (rig.module.readout.highCutQ.load(), 0.707f, 0.001f);
    EXPECT_NEAR (rig.module.readout.lowCutQ.load(), 0.707f, 0.001f);
}

TEST (FilterModule, ChangingCharacterCrossfadesWithoutClicks)
{
    // A 440 Hz tone under a resonant half-closed sweep; the character changes every 4096
    // samples through all seven and back to CLEAN. A sine of amplitude 0.5 at 440 Hz moves
    // at most 0.03 per sample; a hard switch between two characters' outputs jumps by
    // several tenths.
    FilterRig rig;
    const int segment = 4096;
    const int voices[] = { 0, 1, 2, 3, 4, 5, 6, 0, 6, 2, 0 };
    const auto tone = signals::sine (440.0, defaultRate, segment * (int) std::size (voices), 0.5f);
    std::vector<float> all;

    for (size_t s = 0; s < std::size (voices); ++s)
    {
        const std::vector<float> part (tone.begin() + (long) (s * segment), tone.begin() + (long) ((s + 1) * segment));
        const auto out = rig.run (part, settingsFor ((FilterVoice) voices[s], -0.3f, 0.5f, 0.3f));
        all.insert (all.end(), out.begin(), out.end());
    }

    // Skip the very first block: the low-pass starts from rest.
    const auto skip = 2048;
    EXPECT_TRUE (signals::allFinite (all));
    EXPECT_LT (signals::maxStep (all, skip), 0.15);
}

TEST (FilterModule, AVoiceThatBecomesActiveAgainStartsFromClearState)
{
    // SVF rings hard at full resonance; CLEAN takes over while it still holds energy. After
    // CLEAN has had silence long enough to decay to zero, switching back to SVF on silence
    // must give exact silence: the SVF's old state was cleared, not resumed.
    FilterRig rig;
    const auto ringing = settingsFor (FilterVoice::svf, -0.3f, 1.0f);
    rig.run (signals::sine (300.0, defaultRate, 4800, 0.8f), ringing);
    rig.run (signals::sine (300.0, defaultRate, 480, 0.8f), settingsFor (FilterVoice::clean, -0.3f, 1.0f));
    const auto cleanTail = rig.run (std::vector<float> (48000, 0.0f), settingsFor (FilterVoice::clean, -0.3f, 1.0f));
    ASSERT_LT (signals::peak (cleanTail, 47000), 1.0e-9);

    // A resumed SVF at Q 16 would ring at a level near the tone's.
    const auto out = rig.run (std::vector<float> (4096, 0.0f), ringing);
    EXPECT_LT (signals::peak (out), 1.0e-9);
}

TEST (FilterModule, NoNaNOrInfinityAtAnyRateCharacterOrSweepEnd)
{
    for (const auto rate : { 22050.0, 32000.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        for (int voice = 0; voice < numFilterVoices; ++voice)
        {
            for (const auto knob : { -1.0f, 0.0f, 1.0f })
            {
                for (const auto drive : { 0.0f, 1.0f })
                {
                    SCOPED_TRACE (std::to_string (rate) + " " + voiceName (voice) + " knob " + std::to_string (knob)
                                  + " drive " + std::to_string (drive));
                    FilterRig rig (rate);
                    const auto input = signals::noise ((int) (0.25 * rate), 1.0f, voice + 1);
                    const auto out = rig.run (input, settingsFor ((FilterVoice) voice, knob, 1.0f, drive));
                    ASSERT_TRUE (signals::allFinite (out));
                    EXPECT_LT (signals::peak (out), 100.0);
                }
            }

            // The sweep travelling end to end while the tone plays.
            SCOPED_TRACE (std::to_string (rate) + " " + voiceName (voice) + " sweeping");
            FilterRig rig (rate);
            const auto tone = signals::sine (1000.0, rate, rig.blockSize, 0.9f);
            for (int b = 0; b <= 64; ++b)
            {
                const auto out = rig.run (tone, settingsFor ((FilterVoice) voice, -1.0f + (float) b / 32.0f, 1.0f, 0.5f));
                ASSERT_TRUE (signals::allFinite (out));
            }
        }
    }
}

TEST (FilterModule, OversizedBlocksAndExtraChannelsAreLeftUntouched)
{
    FilterModule module;
    module.prepare (defaultRate, 512, 1);
    const auto settings = settingsFor (FilterVoice::clean, -0.8f);

    const auto input = signals::noise (513, 0.5f, 5);
    auto longBlock = signals::toBuffer (input, input);
    module.process (longBlock, settings);
    EXPECT_EQ (signals::channel (longBlock, 0), input);
    EXPECT_EQ (signals::channel (longBlock, 1), input);

    // Prepared for one channel: the second is passed through, the first is filtered.
    const auto shortInput = signals::noise (512, 0.5f, 6);
    auto stereo = signals::toBuffer (shortInput, shortInput);
    module.process (stereo, settings);
    EXPECT_EQ (signals::channel (stereo, 1), shortInput);
    EXPECT_NE (signals::channel (stereo, 0), shortInput);

    // An unprepared module does nothing at all.
    FilterModule unprepared;
    auto block = signals::toBuffer (shortInput, shortInput);
    unprepared.process (block, settings);
    EXPECT_EQ (signals::channel (block, 0), shortInput);
}

TEST (FilterModule, ReadoutDescribesTheSweep)
{
    {
        SCOPED_TRACE ("centre");
        FilterRig rig;
        rig.settle (settingsFor (FilterVoice::clean, 0.0f));
        const auto& r = rig.module.readout;
        EXPECT_TRUE (r.showsHighCut.load());
        EXPECT_EQ (r.displayCutoff.load(), r.highCutHz.load());
        EXPECT_FALSE (r.isComb.load());
        EXPECT_EQ (r.amount.load(), 0.0f);
        EXPECT_EQ (r.thruBlend.load(), 1.0f);
    }
    {
        SCOPED_TRACE ("CLEAN high-pass half way");
        FilterRig rig;
        rig.settle (settingsFor (FilterVoice::clean, 0.5f, 1.0f));
        const auto& r = rig.module.readout;
        EXPECT_FALSE (r.showsHighCut.load());
        EXPECT_NEAR (r.displayCutoff.load(), 12.0 * std::sqrt (20000.0 / 12.0), 0.1);
        EXPECT_EQ (r.lowCutOrder.load(), 2.0f);
        EXPECT_EQ (r.highCutOrder.load(), 1.0f);
        EXPECT_NEAR (r.lowCutQ.load(), 4.0f, 1.0e-4f);
        EXPECT_NEAR (r.highCutQ.load(), 0.707f, 1.0e-4f);
        EXPECT_EQ (r.amount.load(), 1.0f);
    }
    {
        SCOPED_TRACE ("SVF orders");
        FilterRig rig;
        rig.settle (settingsFor (FilterVoice::ladder, -0.5f));
        EXPECT_EQ (rig.module.readout.highCutOrder.load(), 2.0f);
        rig.settle (settingsFor (FilterVoice::svf, -0.5f));
        EXPECT_EQ (rig.module.readout.highCutOrder.load(), 1.0f);
    }
    {
        SCOPED_TRACE ("COMB at the centre");
        FilterRig rig;
        rig.settle (settingsFor (FilterVoice::comb, 0.0f, 0.5f));
        const auto& r = rig.module.readout;
        EXPECT_TRUE (r.isComb.load());
        EXPECT_FALSE (r.showsHighCut.load());
        EXPECT_EQ (r.combFreq.load(), 800.0f);
        EXPECT_EQ (r.displayCutoff.load(), 800.0f);
        EXPECT_NEAR (r.combQ.load(), 6.8f * 0.5f + 1.2f, 1.0e-5f);
        EXPECT_NEAR (r.combFeedback.load(), 0.425f, 1.0e-6f);
        EXPECT_EQ (r.combAmount.load(), 0.0f);
        EXPECT_EQ (r.amount.load(), 1.0f);
    }
}

// What a display shows for a Filter that does not run: exactly what the module publishes
// once it has run with the same settings until its ramps settle, in every character.
TEST (FilterModule, SettledReadoutIsWhatTheRunningModulePublishes)
{
    const auto noise = signals::noise ((int) (0.2 * defaultRate), 0.25f, 11);
    for (int voice = 0; voice < numFilterVoices; ++voice)
    {
        for (const auto& [knob, reso, drive] : { std::tuple { -0.66f, 0.0f, 0.0f }, std::tuple { -0.05f, 0.9f, 0.7f },
                                                 std::tuple { 0.0f, 0.5f, 0.2f }, std::tuple { 0.44f, 0.3f, 1.0f },
                                                 std::tuple { 1.0f, 1.0f, 0.0f } })
        {
            SCOPED_TRACE (std::string (voiceName (voice)) + " knob " + std::to_string (knob) + " reso " + std::to_string (reso));
            const FilterSettings settings { voice, knob, reso, drive };

            // Blocks of 500 from a module that ran another setting first.
            FilterRig rig (defaultRate, 500);
            rig.run (noise, settingsFor (FilterVoice::svf, -0.3f, 0.4f));
            rig.run (noise, settings);

            FilterReadout settled;
            FilterModule::settledReadout (settings, settled);

            const auto& r = rig.module.readout;
            EXPECT_EQ (settled.isComb.load(), r.isComb.load());
            EXPECT_EQ (settled.showsHighCut.load(), r.showsHighCut.load());
            const std::pair<const char*, const std::atomic<float> FilterReadout::*> fields[] {
                { "displayCutoff", &FilterReadout::displayCutoff }, { "highCutHz", &FilterReadout::highCutHz },
                { "lowCutHz", &FilterReadout::lowCutHz },           { "highCutQ", &FilterReadout::highCutQ },
                { "lowCutQ", &FilterReadout::lowCutQ },             { "thruBlend", &FilterReadout::thruBlend },
                { "highCutOrder", &FilterReadout::highCutOrder },   { "lowCutOrder", &FilterReadout::lowCutOrder },
                { "combFreq", &FilterReadout::combFreq },           { "combQ", &FilterReadout::combQ },
                { "combAmount", &FilterReadout::combAmount },       { "combFeedback", &FilterReadout::combFeedback },
                { "amount", &FilterReadout::amount },
            };
            for (const auto& [name, field] : fields)
                EXPECT_EQ ((settled.*field).load(), (r.*field).load()) << name;
        }
    }
}

TEST (FilterModule, ResetClearsTheCombMemory)
{
    FilterRig rig;
    const auto settings = settingsFor (FilterVoice::comb, -0.5f, 1.0f);
    rig.run (signals::noise (4096, 0.8f, 9), settings);
    rig.module.reset();
    const auto out = rig.run (std::vector<float> (2048, 0.0f), settings);
    EXPECT_EQ (signals::peak (out), 0.0);
}

// The module's state-variable sections replace JUCE's StateVariableTPTFilter with shared
// coefficients; they must sound the same. A cutoff sweeping every sample over the whole
// range, with Q moving too, exercises every coefficient path. Both run the same float
// equations, so anything beyond float rounding (a few ulps of the signal's peak) is a fault.
TEST (TptFilter, MatchesJuceStateVariableFilterOnAFastSweep)
{
    using JuceType = juce::dsp::StateVariableTPTFilterType;

    struct Case
    {
        const char* name;
        JuceType juceType;
        TptFilter::Output output;
    };

    const Case cases[] = {
        { "low-pass", JuceType::lowpass, TptFilter::Output::lowPass },
        { "band-pass", JuceType::bandpass, TptFilter::Output::bandPass },
        { "high-pass", JuceType::highpass, TptFilter::Output::highPass },
    };

    constexpr int length = 48000;
    const auto input = signals::noise (length, 0.5f, 7);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        juce::dsp::StateVariableTPTFilter<float> reference;
        reference.prepare ({ defaultRate, 512, 2 });
        reference.setType (c.juceType);

        TptFilter filter (c.output);
        filter.prepare (2);
        TptCoefficients coefficients;

        auto maxError = 0.0f, peak = 0.0f;

        for (int i = 0; i < length; ++i)
        {
            const auto position = (float) i / (float) length;
            const auto cutoff = 20.0f * std::pow (1000.0f, position) * 1.1f; // 22 Hz .. 22 kHz
            const auto q = 0.5f + 15.5f * (0.5f + 0.5f * std::sin (40.0f * position));

            reference.setCutoffFrequency (cutoff);
            reference.setResonance (q);
            coefficients.set (TptCoefficients::tangent (cutoff, defaultRate), q);

            for (int ch = 0; ch < 2; ++ch)
            {
                const auto x = ch == 0 ? input[(size_t) i] : -0.5f * input[(size_t) i];
                const auto expected = reference.processSample (ch, x);
                const auto actual = filter.processSample (ch, x, coefficients);
                maxError = std::max (maxError, std::abs (expected - actual));
                peak = std::max (peak, std::abs (expected));
            }
        }

        EXPECT_GT (peak, 0.1f);
        EXPECT_LE (maxError, 8.0f * std::numeric_limits<float>::epsilon() * peak);
    }
}

// The prewarp tangent replaces std::tan in every state-variable, MS-20 and comb design; in
// float it must give the library's value, here over every cutoff a sweep can reach (up to
// 0.49 x rate, where the tangent is about 32) at the rates the module meets.
TEST (TptFilter, PrewarpTangentRoundsToTheLibraryTangent)
{
    long mismatches = 0, checked = 0;
    double worstRelative = 0.0;

    for (const auto rate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        for (int i = 0; i <= 200000; ++i)
        {
            const auto cutoff = (float) (5.0 * std::pow (0.49 * rate / 5.0, (double) i / 200000.0));
            const auto x = juce::MathConstants<double>::pi * cutoff / rate;
            const auto reference = std::tan (x);
            const auto fast = prewarpTan (x);
            worstRelative = std::max (worstRelative, std::abs (fast - reference) / reference);
            mismatches += (float) fast != (float) reference ? 1 : 0;
            ++checked;
        }
    }

    // A few double ulps: rounding to float can only differ when the exact tangent lies within
    // about 1e-15 of a float rounding boundary.
    EXPECT_LT (worstRelative, 1.0e-14);
    EXPECT_LE (mismatches, checked / 100000);

    EXPECT_EQ (prewarpTan (0.0), 0.0);
    EXPECT_NEAR (prewarpTan (juce::MathConstants<double>::pi / 4.0), 1.0, 1.0e-15);
}

// The module's ramps and the ladder's smoothers replace juce::SmoothedValue<float, Linear>;
// they must give the same values sample for sample, including across retargets mid-ramp,
// block fills and skips.
TEST (LinearRamp, StepsExactlyAsJuceSmoothedValue)
{
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> reference;
    LinearRamp ramp;
    reference.reset (48000.0, 0.02);
    ramp.reset (48000.0, 0.02);
    reference.setCurrentAndTargetValue (20000.0f);
    ramp.setCurrentAndTargetValue (20000.0f);

    juce::Random random (17);
    std::vector<float> block (700);
    long compared = 0;

    for (int round = 0; round < 400; ++round)
    {
        const auto target = random.nextFloat() < 0.2f ? reference.getTargetValue() : 20.0f + 19980.0f * random.nextFloat();
        reference.setTargetValue (target);
        ramp.setTargetValue (target);

        const auto length = 1 + random.nextInt (700);

        switch (round % 3)
        {
            case 0: // one value at a time
                for (int i = 0; i < length; ++i)
                    ASSERT_EQ (ramp.getNextValue(), reference.getNextValue());
                break;

            case 1: // a block fill
                ramp.fill (block.data(), length);
                for (int i = 0; i < length; ++i)
                    ASSERT_EQ (block[(size_t) i], reference.getNextValue()) << "round " << round << " sample " << i;
                break;

            default:
                ASSERT_EQ (ramp.skip (length), reference.skip (length));
                break;
        }

        compared += length;
        ASSERT_EQ (ramp.getCurrentValue(), reference.getCurrentValue());
        ASSERT_EQ (ramp.isSmoothing(), reference.isSmoothing());
    }

    EXPECT_GT (compared, 100000);
}

// The LADDER character runs an in-house ladder in place of juce::dsp::LadderFilter. It
// repeats JUCE's arithmetic except for the rounding of the feedback's table position (found
// from the table read in one multiply-add rather than from the last stage), so over a fast
// sweep of cutoff, resonance and drive (set per 64-sample block, as a host would) the two
// must agree to float rounding: a rounding of the position moves the table read by up to
// about 1e-6, which the resonance may amplify, so the bound is 64 float ulps of the peak
// (-102 dB). The stereo low-pass-into-high-pass cascade the module runs must give exactly
// the samples of the two ladders run one after the other.
TEST (LadderSection, MatchesJuceLadderFilterToFloatRoundingOnAFastSweep)
{
    struct Case
    {
        const char* name;
        float resonance;
        float drive;
        int channels;
    };

    const Case cases[] = {
        { "no resonance, no drive", 0.0f, 1.0f, 2 },
        { "half resonance, some drive", 0.5f, 2.5f, 2 },
        { "full resonance, full drive", 0.94f, 6.0f, 2 },
        { "mono, resonant", 0.8f, 4.0f, 1 },
        { "three channels", 0.6f, 3.0f, 3 },
    };

    constexpr int blockSize = 64;
    constexpr int blocks = 750; // one second
    const auto input = signals::noise (blockSize * blocks, 1.5f, 21);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        juce::dsp::LadderFilter<float> juceLow, juceHigh;
        LadderSection low, high, cascadeLow, cascadeHigh;

        for (auto* f : { &juceLow, &juceHigh })
            f->prepare ({ defaultRate, (juce::uint32) blockSize, (juce::uint32) c.channels });

        for (auto* f : { &low, &high, &cascadeLow, &cascadeHigh })
            f->prepare (defaultRate, c.channels);

        juceLow.setMode (juce::dsp::LadderFilterMode::LPF24);
        juceHigh.setMode (juce::dsp::LadderFilterMode::HPF24);
        low.setMode (LadderSection::Mode::lowPass24);
        cascadeLow.setMode (LadderSection::Mode::lowPass24);
        high.setMode (LadderSection::Mode::highPass24);
        cascadeHigh.setMode (LadderSection::Mode::highPass24);

        juce::AudioBuffer<float> expected (c.channels, blockSize), single (c.channels, blockSize), cascade (c.channels, blockSize);
        long differences = 0;
        auto peak = 0.0f, worst = 0.0f;

        for (int b = 0; b < blocks; ++b)
        {
            // The cutoffs sweep end to end five times a second; resonance and drive wander.
            const auto phase = std::fmod ((float) b / 150.0f, 1.0f);
            const auto sweep = phase < 0.5f ? 2.0f * phase : 2.0f - 2.0f * phase;
            const auto lowCut = 20.0f * std::pow (1000.0f, sweep);
            const auto highCut = 20.0f * std::pow (1000.0f, 1.0f - sweep);
            const auto resonance = c.resonance * (0.75f + 0.25f * std::sin ((float) b * 0.05f));
            const auto drive = 1.0f + (c.drive - 1.0f) * (0.5f + 0.5f * std::cos ((float) b * 0.03f));

            for (int ch = 0; ch < c.channels; ++ch)
                for (int i = 0; i < blockSize; ++i)
                {
                    const auto x = input[(size_t) (b * blockSize + i)] * (ch == 1 ? -0.7f : 1.0f);
                    expected.setSample (ch, i, x);
                    single.setSample (ch, i, x);
                    cascade.setSample (ch, i, x);
                }

            juceLow.setCutoffFrequencyHz (lowCut);
            juceHigh.setCutoffFrequencyHz (highCut);
            low.setCutoffFrequencyHz (lowCut);
            cascadeLow.setCutoffFrequencyHz (lowCut);
            high.setCutoffFrequencyHz (highCut);
            cascadeHigh.setCutoffFrequencyHz (highCut);

            for (auto* f : { &juceLow, &juceHigh })
            {
                f->setResonance (resonance);
                f->setDrive (drive);
            }

            for (auto* f : { &low, &high, &cascadeLow, &cascadeHigh })
            {
                f->setResonance (resonance);
                f->setDrive (drive);
            }

            juce::dsp::AudioBlock<float> block (expected);
            juce::dsp::ProcessContextReplacing<float> context (block);
            juceLow.process (context);
            juceHigh.process (context);

            low.process (single.getArrayOfWritePointers(), c.channels, blockSize);
            high.process (single.getArrayOfWritePointers(), c.channels, blockSize);
            LadderSection::processCascade (cascadeLow, cascadeHigh, cascade.getArrayOfWritePointers(), c.channels, blockSize);

            for (int ch = 0; ch < c.channels; ++ch)
                for (int i = 0; i < blockSize; ++i)
                {
                    const auto e = expected.getSample (ch, i);
                    differences += cascade.getSample (ch, i) != single.getSample (ch, i) ? 1 : 0;
                    worst = std::max (worst, std::abs (single.getSample (ch, i) - e));
                    peak = std::max (peak, std::abs (e));
                }
        }

        EXPECT_GT (peak, 0.05f);
        EXPECT_EQ (differences, 0);
        EXPECT_LE (worst, 64.0f * std::numeric_limits<float>::epsilon() * peak) << "peak " << peak;
    }
}

TEST (LadderSection, CascadeMatchesTwoLaddersInSeriesAtAnyBlockSize)
{
    // The cascade runs the second ladder a few samples behind the first and idles lanes at
    // the ends of each chunk: blocks shorter than that lag, odd lengths and blocks longer
    // than one chunk must all give the samples of the two ladders run one after the other,
    // in place and from a separate input buffer alike.
    const int blockSizes[] = { 1, 2, 3, 5, 64, 257, 600 };
    constexpr int channels = 2;
    constexpr int totalSamples = 9600;
    const auto input = signals::noise (totalSamples, 1.5f, 7);

    for (const auto blockSize : blockSizes)
    {
        SCOPED_TRACE (blockSize);

        LadderSection low, high, inPlaceLow, inPlaceHigh, separateLow, separateHigh;

        for (auto* f : { &low, &high, &inPlaceLow, &inPlaceHigh, &separateLow, &separateHigh })
        {
            f->prepare (defaultRate, channels);
            f->setResonance (0.8f);
            f->setDrive (3.0f);
        }

        for (auto* f : { &low, &inPlaceLow, &separateLow })
            f->setMode (LadderSection::Mode::lowPass24);

        for (auto* f : { &high, &inPlaceHigh, &separateHigh })
            f->setMode (LadderSection::Mode::highPass24);

        juce::AudioBuffer<float> expected (channels, blockSize), inPlace (channels, blockSize);
        juce::AudioBuffer<float> dry (channels, blockSize), separate (channels, blockSize);
        long differences = 0;
        auto peak = 0.0f;

        for (int start = 0; start + blockSize <= totalSamples; start += blockSize)
        {
            // A fast sweep, so the smoothers glide through chunk boundaries.
            const auto phase = std::fmod ((float) start / 4800.0f, 1.0f);
            const auto sweep = phase < 0.5f ? 2.0f * phase : 2.0f - 2.0f * phase;

            for (auto* f : { &low, &inPlaceLow, &separateLow })
                f->setCutoffFrequencyHz (20.0f * std::pow (1000.0f, 1.0f - sweep));

            for (auto* f : { &high, &inPlaceHigh, &separateHigh })
                f->setCutoffFrequencyHz (20.0f * std::pow (1000.0f, sweep));

            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < blockSize; ++i)
                {
                    const auto x = input[(size_t) (start + i)] * (ch == 1 ? -0.6f : 1.0f);
                    expected.setSample (ch, i, x);
                    inPlace.setSample (ch, i, x);
                    dry.setSample (ch, i, x);
                }

            low.process (expected.getArrayOfWritePointers(), channels, blockSize);
            high.process (expected.getArrayOfWritePointers(), channels, blockSize);
            LadderSection::processCascade (inPlaceLow, inPlaceHigh, inPlace.getArrayOfWritePointers(), channels, blockSize);
            LadderSection::processCascade (separateLow, separateHigh, dry.getArrayOfReadPointers(),
                                           separate.getArrayOfWritePointers(), channels, blockSize);

            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < blockSize; ++i)
                {
                    const auto e = expected.getSample (ch, i);
                    differences += (inPlace.getSample (ch, i) != e ? 1 : 0) + (separate.getSample (ch, i) != e ? 1 : 0)
                                   + (dry.getSample (ch, i) != input[(size_t) (start + i)] * (ch == 1 ? -0.6f : 1.0f) ? 1 : 0);
                    peak = std::max (peak, std::abs (e));
                }
        }

        EXPECT_GT (peak, 0.05f);
        EXPECT_EQ (differences, 0);
    }
}

TEST (FilterModule, LowLatencyTanhAgreesWithTheLibraryTanh)
{
    // The MS-20 saturators evaluate fastTanh's rational in a shorter chain; it must stay as
    // close to std::tanh as fastTanh does (a few ulps from fastTanh itself), within -1..1,
    // and odd.
    double worst = 0.0, worstAgainstFast = 0.0;
    for (int i = -400000; i <= 400000; ++i)
    {
        const auto x = (float) i * 5.0e-5f;
        const auto y = lowLatencyTanh (x);
        worst = std::max (worst, (double) std::abs (y - std::tanh (x)));
        worstAgainstFast = std::max (worstAgainstFast, (double) std::abs (y - fastTanh (x)));
        ASSERT_LE (std::abs (y), 1.0f);
        ASSERT_EQ (lowLatencyTanh (-x), -y);
    }

    EXPECT_LT (worst, 1.0e-6);
    EXPECT_LE (worstAgainstFast, 4.0 * std::numeric_limits<float>::epsilon());
    EXPECT_NEAR (lowLatencyTanh (1.0e9f), 1.0f, 4.0f * std::numeric_limits<float>::epsilon());
    EXPECT_NEAR (lowLatencyTanh (-1.0e9f), -1.0f, 4.0f * std::numeric_limits<float>::epsilon());
    EXPECT_EQ (lowLatencyTanh (0.0f), 0.0f);

    const auto pair = StereoPair::of (0.3f, -2.0f).lowLatencyTanh();
    EXPECT_EQ (pair.first(), lowLatencyTanh (0.3f));
    EXPECT_EQ (pair.second(), lowLatencyTanh (-2.0f));
}

// The module runs the MS-20 step on both channels at once, its two halves a sample apart and
// its loop coefficients folded together; with the ramps settled it must give what the plain
// one-channel step gives, to float rounding (the folding regroups a few products).
TEST (FilterModule, Ms20MatchesItsOneChannelStep)
{
    struct Case
    {
        const char* name;
        float knob, reso, drive;
    };

    const Case cases[] = {
        { "low-pass, no resonance", -0.5f, 0.0f, 0.0f },
        { "low-pass, resonant, driven", -0.4f, 0.8f, 0.6f },
        { "high-pass, full resonance and drive", 0.5f, 1.0f, 1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto settings = settingsFor (FilterVoice::ms20, c.knob, c.reso, c.drive);
        FilterRig rig;
        rig.settle (settings);
        rig.settle (settings); // the MS-20 state rings down on the silence

        // The settled targets, as the module derives them.
        const auto& row = filterVoiceRanges[(size_t) FilterVoice::ms20];
        const auto lp = std::max (0.0f, -c.knob), hp = std::max (0.0f, c.knob);
        const auto sweep = std::min (10.0f * std::max (lp, hp), 1.0f);
        const auto intensity = sweep * c.reso;
        Ms20ChannelState reference;
        reference.sampleRate = defaultRate;
        Ms20Coefficients coefficients;
        coefficients.set (reference.onePoleGain (20000.0f * std::pow (row.minHz / 20000.0f, lp)),
                          reference.onePoleGain (12.0f * std::pow (row.maxHz / 12.0f, hp)),
                          std::sqrt (intensity) * 1.354f + 0.586f,
                          1.2f * intensity * intensity * intensity + 6.0f * c.drive * sweep + 0.02f);

        // Start both from the same (rung-down) state: feed the reference the same silence
        // length first, then the same signal.
        for (int i = 0; i < (int) (0.2 * defaultRate); ++i)
            reference.process (0.0f, coefficients);

        const auto input = signals::noise (24000, 0.7f, 31);
        const auto out = rig.run (input, settings);
        double worst = 0.0, peak = 0.0;

        for (size_t i = 0; i < input.size(); ++i)
        {
            const auto expected = reference.process (input[i], coefficients);
            worst = std::max (worst, (double) std::abs (out[i] - expected));
            peak = std::max (peak, (double) std::abs (expected));
        }

        EXPECT_GT (peak, 0.05);
        EXPECT_LT (worst, 2.0e-5 * std::max (peak, 1.0));
    }
}
