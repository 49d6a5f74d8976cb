/*
 * Exercises UtilityModule at 48 kHz on stereo and mono juce::AudioBuffers built by the signals
 * helpers. The tests compare processed samples with expected gains, channel routings, filter
 * responses, ramp shapes and sleep behaviour. UtilityRig processes a silent warm-up block with the
 * target settings before the measured block, so checks see settled ramps rather than their start.
 * The ramp, DC-blocker and sleep tests call process directly so that they can observe the
 * transients. The last test checks a module fed 512-sample blocks, which may hand back cleared
 * blocks in silence, against a reference that is fed one block per settings change.
 */
#include "modules/UtilityModule.h"
#include "support/SignalTools.h"

#include <gtest/gtest.h>

namespace
{
// Used both for prepare and for the ramp lengths in samples, for example 20 ms × 48000 = 960 and
// 10 ms = 480.
constexpr double rate = 48000.0;
constexpr int settleSamples = 4096; // longer than every ramp (20 ms = 960 samples)

/** A prepared module fed with the given settings until its ramps have settled, then
    processing the measured block with the same settings. */
struct UtilityRig
{
    // Default-constructed and then prepared in the rig's constructor, so each rig starts from
    // fresh state with no ramp history.
    UtilityModule module;

    UtilityRig() { module.prepare (rate); }

    // Processes a cleared buffer of settleSamples frames with the target settings so the ramps
    // reach them. The warm-up uses the same channel count as the block that follows. Its output is
    // silence and is discarded.
    void settle (const UtilitySettings& settings, int numChannels = 2)
    {
        juce::AudioBuffer<float> warmUp (numChannels, settleSamples);
        warmUp.clear();
        module.process (warmUp, settings);
    }

    // The block is taken by value, processed in place and returned, so the caller's input vectors
    // are never altered.
    juce::AudioBuffer<float> run (const UtilitySettings& settings, juce::AudioBuffer<float> block)
    {
        settle (settings, block.getNumChannels());
        module.process (block, settings);
        return block;
    }
};

// Value-initialised settings, which the tests treat as the pass-through state: 0 dB, centred
// balance, width 1, stereo mode, every switch off.
UtilitySettings neutral() { return {}; }
} // namespace

TEST (UtilityModule, NeutralSettingsPassAudioBitExactly)
{
    juce::ScopedNoDenormals noDenormals;
    // Seeds 1 and 2 give different left and right noise, so any mixing between the channels would
    // break the exact comparison.
    const auto left = signals::noise (4096, 0.9f, 1);
    const auto right = signals::noise (4096, 0.9f, 2);

    // No settle here: even the very first block of an unsettled module must come out bit-exact at
    // neutral.
    UtilityRig fresh;
    auto block = signals::toBuffer (left, right);
    fresh.module.process (block, neutral());
    EXPECT_EQ (signals::channel (block, 0), left);
    EXPECT_EQ (signals::channel (block, 1), right);

    // Back at neutral after an excursion: once the ramps have settled the block is untouched.
    UtilityRig returned;
    auto moved = neutral();
    moved.gainDb = -12.0f;
    moved.balance = 0.4f;
    moved.width = 0.3f;
    moved.mute = true;
    // Each settle runs 4096 samples, well past the 960-sample ramps, so the module fully reaches
    // the moved state and then fully returns from it.
    returned.settle (moved);
    returned.settle (neutral());
    block = signals::toBuffer (left, right);
    returned.module.process (block, neutral());
    EXPECT_EQ (signals::channel (block, 0), left);
    EXPECT_EQ (signals::channel (block, 1), right);
}

TEST (UtilityModule, GainAtItsFloorIsExactSilence)
{
    juce::ScopedNoDenormals noDenormals;
    const auto input = signals::noise (2048, 1.0f, 3);

    struct Case
    {
        float gainDb;
        bool silent;
    };
    // -60 dB is the expected floor that turns into exact zero. -80 dB lies below it and is also
    // silent. -59.9 dB, just above it, must still be a real gain, measured to within 0.01 dB.
    for (const auto& c : { Case { -60.0f, true }, Case { -80.0f, true }, Case { -59.9f, false } })
    {
        SCOPED_TRACE (c.gainDb);
        auto settings = neutral();
        settings.gainDb = c.gainDb;
        UtilityRig rig;
        const auto out = rig.run (settings, signals::toBuffer (input, input));

        for (int ch = 0; ch < 2; ++ch)
        {
            // Peak of the settled output. In the audible case it is divided by the input peak to
            // get the applied gain.
            const auto peak = signals::peak (signals::channel (out, ch));
            if (c.silent)
                EXPECT_EQ (peak, 0.0);
            else
                EXPECT_NEAR (signals::gainToDb (peak / signals::peak (input)), -59.9, 0.01);
        }
    }
}

// Constant inputs L = 0.5, R = 0.25 make every routing visible in one sample pair.
TEST (UtilityModule, PolarityBalanceWidthAndChannelModesRouteAsSpecified)
{
    juce::ScopedNoDenormals noDenormals;

    struct Case
    {
        const char* name;
        UtilitySettings settings;
        float left, right;
    };

    // Copies the neutral settings and applies one change to them, so each case differs from
    // pass-through in exactly the fields it names.
    const auto with = [] (auto change)
    {
        auto s = neutral();
        change (s);
        return s;
    };

    // Worked values from L = 0.5, R = 0.25. Mono gives (0.5+0.25)/2 = 0.375 on both channels. Side
    // gives (0.5-0.25)/2 = 0.125, negated on the right. With the right channel inverted first,
    // side becomes (0.5+0.25)/2 = 0.375. Width 2 doubles the side around the 0.375 mid, giving
    // 0.625 and 0.125. Balance 0.5 halves the left to 0.25. 20·log10 2 ≈ 6.02 dB doubles both
    // channels.
    const Case cases[] = {
        { "stereo", neutral(), 0.5f, 0.25f },
        { "mono", with ([] (auto& s) { s.channelMode = (int) UtilityChannelMode::mono; }), 0.375f, 0.375f },
        { "side", with ([] (auto& s) { s.channelMode = (int) UtilityChannelMode::side; }), 0.125f, -0.125f },
        { "left on both", with ([] (auto& s) { s.channelMode = (int) UtilityChannelMode::left; }), 0.5f, 0.5f },
        { "right on both", with ([] (auto& s) { s.channelMode = (int) UtilityChannelMode::right; }), 0.25f, 0.25f },
        { "swap", with ([] (auto& s) { s.channelMode = (int) UtilityChannelMode::swap; }), 0.25f, 0.5f },
        { "invert left", with ([] (auto& s) { s.invertL = true; }), -0.5f, 0.25f },
        { "invert right", with ([] (auto& s) { s.invertR = true; }), 0.5f, -0.25f },
        { "polarity before mode", with ([] (auto& s) { s.invertR = true; s.channelMode = (int) UtilityChannelMode::side; }), 0.375f, -0.375f },
        { "balance right", with ([] (auto& s) { s.balance = 1.0f; }), 0.0f, 0.25f },
        { "balance left", with ([] (auto& s) { s.balance = -1.0f; }), 0.5f, 0.0f },
        { "balance half right", with ([] (auto& s) { s.balance = 0.5f; }), 0.25f, 0.25f },
        { "width 0", with ([] (auto& s) { s.width = 0.0f; }), 0.375f, 0.375f },
        { "width 2", with ([] (auto& s) { s.width = 2.0f; }), 0.625f, 0.125f },
        { "gain +6 dB", with ([] (auto& s) { s.gainDb = 20.0f * std::log10 (2.0f); }), 1.0f, 0.5f },
        { "mute", with ([] (auto& s) { s.mute = true; }), 0.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        UtilityRig rig;
        // Reads sample 255, the last of the 256-sample block, which is reached only after settle
        // has already brought every ramp to its target.
        const auto out = rig.run (c.settings, signals::toBuffer (signals::constant (0.5f, 256), signals::constant (0.25f, 256)));
        EXPECT_NEAR (out.getSample (0, 255), c.left, 1.0e-6f);
        EXPECT_NEAR (out.getSample (1, 255), c.right, 1.0e-6f);
    }
}

TEST (UtilityModule, SideModeOfIdenticalChannelsIsSilent)
{
    auto settings = neutral();
    // With L = R the side (L−R)/2 is exactly zero for every sample, so the test demands exact
    // silence rather than a near-zero level.
    settings.channelMode = (int) UtilityChannelMode::side;
    const auto input = signals::noise (2048, 1.0f, 4);
    UtilityRig rig;
    const auto out = rig.run (settings, signals::toBuffer (input, input));
    EXPECT_EQ (signals::peak (signals::channel (out, 0)), 0.0);
    EXPECT_EQ (signals::peak (signals::channel (out, 1)), 0.0);
}

TEST (UtilityModule, WidthZeroGivesIdenticalChannels)
{
    juce::ScopedNoDenormals noDenormals;
    // Width 0 must give bit-identical channels both with and without the bass-mono path, so
    // neither path may leave any residual side.
    for (const bool bassMono : { false, true })
    {
        SCOPED_TRACE (bassMono);
        auto settings = neutral();
        settings.width = 0.0f;
        settings.bassMono = bassMono;
        UtilityRig rig;
        const auto out = rig.run (settings, signals::toBuffer (signals::noise (4096, 1.0f, 5), signals::noise (4096, 1.0f, 6)));
        EXPECT_EQ (signals::channel (out, 0), signals::channel (out, 1));
    }
}

TEST (UtilityModule, BassMonoRemovesTheSideBelowTheSplitAndKeepsItAbove)
{
    juce::ScopedNoDenormals noDenormals;
    // 16384 samples at 48 kHz is about 0.34 s. The first 4096 are excluded from the level
    // measurement.
    constexpr int n = 16384;
    constexpr int skip = 4096; // filter settling

    struct Case
    {
        const char* name;
        double frequency;
        bool sideSignal;   // L = -R (else L = R)
        double minDb, maxDb;
    };
    // A 4th-order Linkwitz-Riley high-pass at 200 Hz: two octaves below it the side is down
    // by more than 40 dB; a decade above it, within a tenth of a dB. The mid never passes it.
    const Case cases[] = {
        { "side 50 Hz", 50.0, true, -200.0, -40.0 },
        { "side 2 kHz", 2000.0, true, -0.1, 0.1 },
        { "mid 50 Hz", 50.0, false, -0.01, 0.01 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto settings = neutral();
        settings.bassMono = true;
        settings.bassFreq = 200.0f;

        // The amplitude is 0.5, which the level check divides by, so 0 dB means the tone passed at
        // its input level.
        const auto left = signals::sine (c.frequency, rate, n, 0.5f);
        auto right = left;
        // Negating the right channel makes the signal pure side. Otherwise L = R makes it pure
        // mid.
        if (c.sideSignal)
            for (auto& s : right)
                s = -s;

        UtilityRig rig;
        const auto out = rig.run (settings, signals::toBuffer (left, right));
        // Measures the left channel's amplitude at the test frequency, skipping the settling
        // samples, and converts the ratio to the 0.5 input amplitude into dB.
        const auto levelDb = signals::gainToDb (signals::amplitudeAt (signals::channel (out, 0), c.frequency, rate, skip) / 0.5);
        EXPECT_GE (levelDb, c.minDb);
        EXPECT_LE (levelDb, c.maxDb);
    }
}

TEST (UtilityModule, ControlsRampOverTheirStatedLengths)
{
    juce::ScopedNoDenormals noDenormals;

    struct Case
    {
        const char* name;
        UtilitySettings target;
        int channel;
        int rampSamples; // at 48 kHz: mute 10 ms, everything else 20 ms
    };

    // Each target moves one control from neutral towards a state that silences channel 0 of the L
    // = 1, R = −1 input: mute, the -60 dB floor, full-right balance, or width 0.
    auto muted = neutral();
    muted.mute = true;
    auto silent = neutral();
    silent.gainDb = -60.0f;
    auto balancedRight = neutral();
    balancedRight.balance = 1.0f;
    auto narrow = neutral();
    narrow.width = 0.0f;

    const Case cases[] = {
        { "mute", muted, 0, 480 },
        { "gain", silent, 0, 960 },
        { "balance", balancedRight, 0, 960 },
        { "width", narrow, 0, 960 }, // the input is pure side, so width 0 silences it
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        UtilityRig rig;
        rig.settle (neutral());

        // L = +1 and R = −1 make the mid exactly zero and the side the whole signal, which is why
        // width 0 can silence channel 0.
        auto block = signals::toBuffer (signals::constant (1.0f, 2048), signals::constant (-1.0f, 2048));
        rig.module.process (block, c.target);
        const auto out = signals::channel (block, c.channel);

        // A linear ramp from 1 to 0: it reaches 0 exactly on its last step, halfway at its middle.
        EXPECT_GT (out[0], 0.99f);
        // Assuming sample i = 1 − (i+1)/N: for N = 960, index 0 is about 0.999, index 958 is still
        // above zero, and index 959 is exactly 0. The halfway check at index 479 gives 1 − 480/960
        // = 0.5.
        EXPECT_GT (out[(size_t) c.rampSamples - 2], 0.0f);
        EXPECT_EQ (out[(size_t) c.rampSamples - 1], 0.0f);
        EXPECT_NEAR (out[(size_t) c.rampSamples / 2 - 1], 0.5f, 0.01f);
        EXPECT_EQ (signals::peak (out, c.rampSamples), 0.0);
    }
}

TEST (UtilityModule, MonoBlockGetsOnlyDcBlockLeftPolarityGainAndMute)
{
    juce::ScopedNoDenormals noDenormals;
    // A constant 0.5 makes each expected value a single number: unchanged, negated, halved or
    // zero.
    constexpr float level = 0.5f;

    struct Case
    {
        const char* name;
        UtilitySettings settings;
        float expected; // the settled output for a constant input of 0.5
    };

    const auto with = [] (auto change)
    {
        auto s = neutral();
        change (s);
        return s;
    };

    // −20·log10 2 ≈ −6.02 dB halves the level, so the expected value is 0.25.
    const Case cases[] = {
        { "invert right does nothing", with ([] (auto& s) { s.invertR = true; }), level },
        { "channel mode does nothing", with ([] (auto& s) { s.channelMode = (int) UtilityChannelMode::swap; }), level },
        { "side mode does nothing", with ([] (auto& s) { s.channelMode = (int) UtilityChannelMode::side; }), level },
        { "balance does nothing", with ([] (auto& s) { s.balance = 1.0f; }), level },
        { "width and bass mono do nothing", with ([] (auto& s) { s.width = 0.0f; s.bassMono = true; }), level },
        { "invert left", with ([] (auto& s) { s.invertL = true; }), -level },
        { "gain", with ([] (auto& s) { s.gainDb = -20.0f * std::log10 (2.0f); }), level * 0.5f },
        { "mute", with ([] (auto& s) { s.mute = true; }), 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        UtilityRig rig;
        // toBuffer with a single vector builds a one-channel buffer, which the next line asserts
        // before any sample is read.
        const auto out = rig.run (c.settings, signals::toBuffer (signals::constant (level, 256)));
        ASSERT_EQ (out.getNumChannels(), 1);
        EXPECT_NEAR (out.getSample (0, 255), c.expected, 1.0e-6f);
    }
}

TEST (UtilityModule, DcBlockerRemovesOffsetOnBothChannelsAndMono)
{
    juce::ScopedNoDenormals noDenormals;
    auto settings = neutral();
    settings.dcBlock = true;

    // 10 Hz pole: after half a second a DC step has decayed by more than 100 dB; a 1 kHz
    // tone passes unchanged.
    const auto tone = signals::sine (1000.0, rate, 24000, 0.25f);
    auto withOffset = tone;
    for (auto& s : withOffset)
        s += 0.5f;

    // No rig and no settle: the 0.5 offset starts at sample 0, so the blocker must remove a step
    // that arrives in the block it is processing.
    UtilityModule stereo;
    stereo.prepare (rate);
    auto block = signals::toBuffer (withOffset, withOffset);
    stereo.process (block, settings);

    UtilityModule mono;
    mono.prepare (rate);
    auto monoBlock = signals::toBuffer (withOffset);
    mono.process (monoBlock, settings);

    for (const auto& out : { signals::channel (block, 0), signals::channel (block, 1), signals::channel (monoBlock, 0) })
    {
        // The mean is taken over samples 12000 onward, the last quarter second, and must be within
        // 1e-4 of zero.
        double mean = 0.0;
        for (size_t i = 12000; i < out.size(); ++i)
            mean += out[i];
        mean /= (double) (out.size() - 12000);
        EXPECT_NEAR (mean, 0.0, 1.0e-4);
        // Over the same span the 1 kHz tone must keep its 0.25 amplitude to within 1%.
        EXPECT_NEAR (signals::amplitudeAt (out, 1000.0, rate, 12000), 0.25, 0.25 * 0.01);
    }
}

TEST (UtilityModule, EmptyAndUnpreparedBlocksAreSafe)
{
    // Never prepared. A zero-length block goes through first, then a real block.
    UtilityModule module;
    juce::AudioBuffer<float> empty (2, 0);
    module.process (empty, neutral());

    // Before prepare the module is silent and must not touch its unsized state.
    auto settings = neutral();
    // Bass mono is switched on so that the filter path runs before any prepare call.
    settings.bassMono = true;
    auto block = signals::toBuffer (signals::noise (512, 1.0f, 7), signals::noise (512, 1.0f, 8));
    module.process (block, settings);
    EXPECT_TRUE (signals::allFinite (signals::channel (block, 0)));
}

TEST (UtilityModule, SleepsThroughSilenceAndWakesAsIfItNeverSlept)
{
    juce::ScopedNoDenormals noDenormals;

    // A burst, 3.2 s of silence, a burst (all whole 512-sample blocks). The module under
    // test runs 512-sample blocks and may sleep in the silence; the reference runs one block
    // from each settings change to the next, so its input is never a silent block and it
    // never sleeps.
    constexpr int burst = 8192, silenceStart = burst, silenceEnd = burst + 300 * 512, total = silenceEnd + burst;
    // Adds width 1.4 and balance 0.3 to whatever settings it is given.
    auto sparkle = [] (UtilitySettings s) { s.width = 1.4f; s.balance = 0.3f; return s; };
    auto with = [] (auto change) { auto s = neutral(); change (s); return s; };
    const auto dc = with ([] (auto& s) { s.dcBlock = true; });
    const auto bass = with ([] (auto& s) { s.bassMono = true; });
    const auto wide = with ([] (auto& s) { s.width = 1.5f; });
    auto quieter = dc;
    quieter.gainDb = -12.0f;
    auto muted = dc;
    muted.mute = true;

    struct Case
    {
        const char* name;
        std::vector<std::pair<int, UtilitySettings>> changes; // from sample, block-aligned
        int channels;
    };
    // silenceEnd − 512 changes settings one block before the sound returns, so 512 of a 960-sample
    // ramp have passed by then. silenceStart + 24064 is 47 blocks, about half a second, into the
    // silence.
    const Case cases[] {
        { "DC blocker", { { 0, dc } }, 2 },
        { "bass mono, width and balance", { { 0, sparkle (bass) } }, 2 },
        { "a gain ramp half way when the sound returns", { { 0, dc }, { silenceEnd - 512, quieter } }, 2 },
        { "muted in the silence, unmuted while asleep", { { 0, dc }, { silenceStart, muted }, { silenceEnd - 512, dc } }, 2 },
        { "bass filter held still mid-ring, then switched on in the silence",
          { { 0, bass }, { silenceStart, wide }, { silenceStart + 24064, sparkle (bass) } }, 2 },
        { "mono", { { 0, dc } }, 1 },
    };

    std::vector<float> in ((size_t) total, 0.0f), inRight ((size_t) total, 0.0f);
    const auto first = signals::noise (burst, 0.5f, 3), second = signals::noise (burst, 0.5f, 4);
    std::copy (first.begin(), first.end(), in.begin());
    std::copy (second.begin(), second.end(), in.begin() + silenceEnd);
    // The right channel is the left one advanced by 3 samples (the index wraps modulo total),
    // scaled by 0.7 and offset by 0.1.
    for (int i = 0; i < total; ++i)
        inRight[(size_t) i] = 0.7f * in[(size_t) ((i + 3) % total)] + 0.1f; // a DC step in each burst's right channel
    // The silence is cleared on the right too, so the 0.1 offset appears again as a step when the
    // second burst starts.
    for (int i = silenceStart; i < silenceEnd; ++i)
        inRight[(size_t) i] = 0.0f;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto input = c.channels == 2 ? signals::toBuffer (in, inRight) : signals::toBuffer (in);
        // Returns the settings of the last change starting at or before the sample. This relies on
        // the changes being listed in ascending order.
        const auto settingsAt = [&c] (int sample)
        {
            auto s = c.changes.front().second;
            for (const auto& [from, settings] : c.changes)
                if (from <= sample)
                    s = settings;
            return s;
        };

        UtilityModule sleeper, reference;
        sleeper.prepare (rate);
        reference.prepare (rate);

        juce::AudioBuffer<float> out (c.channels, total), expected (c.channels, total);
        int clearedBlocks = 0;
        for (int start = 0; start < total; start += 512)
        {
            juce::AudioBuffer<float> block (c.channels, 512);
            for (int ch = 0; ch < c.channels; ++ch)
                block.copyFrom (ch, 0, input, ch, start, 512);
            sleeper.process (block, settingsAt (start));
            // hasBeenCleared reports whether the buffer was marked cleared during process, and
            // that is how the module signals a skipped, silent block.
            if (block.hasBeenCleared())
            {
                ++clearedBlocks;
                EXPECT_LT (start, silenceEnd) << "a block with sound is never skipped";
            }
            for (int ch = 0; ch < c.channels; ++ch)
                out.copyFrom (ch, start, block, ch, 0, 512);
        }

        // Each reference block spans from one change to the next, or to total for the last one,
        // and is processed in a single call.
        for (size_t k = 0; k < c.changes.size(); ++k)
        {
            const auto from = c.changes[k].first;
            const auto to = k + 1 < c.changes.size() ? c.changes[k + 1].first : total;
            juce::AudioBuffer<float> block (c.channels, to - from);
            for (int ch = 0; ch < c.channels; ++ch)
                block.copyFrom (ch, 0, input, ch, from, to - from);
            reference.process (block, c.changes[k].second);
            for (int ch = 0; ch < c.channels; ++ch)
                expected.copyFrom (ch, from, block, ch, 0, to - from);
        }

        // It slept for most of the second, and everything it gave, sleeping or not, matches
        // the module that never slept to within the silence threshold.
        EXPECT_GT (clearedBlocks, 60);
        // Largest absolute difference, over every channel and sample, between the sleeping
        // module's output and the reference output.
        double worst = 0.0;
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < total; ++i)
                worst = std::max (worst, (double) std::abs (out.getSample (ch, i) - expected.getSample (ch, i)));
        EXPECT_LT (worst, 1.0e-6);

        // Once awake the output follows the reference, ramps included: the sound is there.
        EXPECT_GT (signals::peak (out.getReadPointer (0) + silenceEnd, burst), 0.01);
    }
}
