/*
 * Unit tests for the dynamics code, each building its own prepared module or limiter and checking
 * results against numbers worked out by hand. The `run` helper pushes whole signals through
 * `DynamicsModule::process` in blocks and gathers the processed samples, so one module's state
 * carries from block to block and from call to call, as it would in a host. The tests cover the
 * look-ahead limiter's timing and ceiling, the soft clipper's shape, each mode's static curve,
 * makeup, mix, latency, mono handling and the multiband bands and crossovers. Several tests read
 * or call module members directly, such as `grEnvelope`, `meanSquare`, `multiband` and
 * `updateParameters`.
 */
#include "modules/DynamicsModule.h"
#include "support/SignalTools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{
struct Stereo
{
    std::vector<float> left, right;
};

/** Runs whole signals through the module in blocks; an empty `right` makes a one-channel
    buffer. */
Stereo run (DynamicsModule& module, const DynamicsSettings& settings,
            const std::vector<float>& left, const std::vector<float>& right = {}, int blockSize = 512)
{
    // Stereo is decided only by `right` being non-empty, and the block count follows `left`, so
    // `right` must be at least as long as `left`.
    const bool stereo = ! right.empty();
    // Starting from copies of the inputs gives the outputs the right sizes; every sample is then
    // overwritten block by block.
    Stereo out { left, right };
    juce::AudioBuffer<float> block (stereo ? 2 : 1, blockSize);

    for (size_t start = 0; start < left.size(); start += (size_t) blockSize)
    {
        // The final block may be short: 5000 samples in 256-sample blocks are 19 full blocks (4864
        // samples) and a last block of 136.
        const auto n = (int) std::min ((size_t) blockSize, left.size() - start);
        // Arguments are keepExistingContent false, clearExtraSpace false, avoidReallocating true,
        // so the short last block reuses the buffer allocated once above.
        block.setSize (stereo ? 2 : 1, n, false, false, true);
        block.copyFrom (0, 0, left.data() + start, n);
        if (stereo)
            block.copyFrom (1, 0, right.data() + start, n);

        // The module works in place, so the block now holds the output that is copied back at the
        // same offset.
        module.process (block, settings);

        std::copy_n (block.getReadPointer (0), n, out.left.begin() + (long) start);
        if (stereo)
            std::copy_n (block.getReadPointer (1), n, out.right.begin() + (long) start);
    }
    return out;
}

// Converts decibels to linear amplitude: -6 dB gives about 0.501 and 0 dB gives exactly 1.
float dbToGain (double dB) { return (float) std::pow (10.0, dB / 20.0); }

/** Settings with the stage out of the way of the compressor measurements. */
DynamicsSettings quietStage (DynamicsSettings s)
{
    s.ceiling = 0.0f;
    return s;
}

// For a settled constant input, the last sample's magnitude in dB is the input level plus the
// steady gain.
double lastDb (const std::vector<float>& x)
{
    return signals::gainToDb (std::abs (x.back()));
}
} // namespace

//==============================================================================
TEST (DynamicsLimiter, LookaheadIsTwoMillisecondsAndLatencyOneLess)
{
    struct Case
    {
        double rate;
        int lookahead, latency;
    };
    // 2 ms rounds down to whole samples: 88.2 becomes 88 at 44.1 kHz. At 500 and 1000 Hz the
    // look-ahead is held at 2 samples, and a zero or negative rate falls back to the 48 kHz
    // values. Latency is always one less than the look-ahead.
    const Case cases[] = {
        { 48000.0, 96, 95 }, { 44100.0, 88, 87 }, { 96000.0, 192, 191 },
        { 500.0, 2, 1 }, { 1000.0, 2, 1 }, { 0.0, 96, 95 }, { -1.0, 96, 95 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        EXPECT_EQ (limiterLookaheadSamples (c.rate), c.lookahead);
        EXPECT_EQ (limiterLatencySamples (c.rate), c.latency);

        LookaheadLimiter limiter;
        limiter.prepare (c.rate);
        // The length set by `prepare` has to agree with the free function.
        EXPECT_EQ (limiter.lookahead, c.lookahead);
    }
}

TEST (DynamicsLimiter, LimiterNeverExceedsItsCeiling)
{
    juce::ScopedNoDenormals noDenormals;

    const auto numSamples = 30000;

    // A ±3 square with a 240-sample period that drops to ±0.75 halfway through, so the release
    // after heavy limiting is checked too.
    std::vector<float> square ((size_t) numSamples);
    for (int i = 0; i < numSamples; ++i)
        square[(size_t) i] = ((i / 120) % 2 == 0 ? 3.0f : -3.0f) * (i < numSamples / 2 ? 1.0f : 0.25f);

    // Random spikes from 0.5 to 8.5 in either polarity, 1 to 300 samples apart, over a 0.01 floor;
    // the fixed seed makes the sequence repeatable.
    std::vector<float> impulses ((size_t) numSamples, 0.01f);
    juce::Random rng (7);
    for (int i = 50; i < numSamples; i += 1 + rng.nextInt (300))
        impulses[(size_t) i] = (rng.nextBool() ? 1.0f : -1.0f) * (0.5f + 8.0f * rng.nextFloat());

    struct Signal
    {
        const char* name;
        std::vector<float> left, right;
    };
    const Signal inputs[] = {
        { "loud noise", signals::noise (numSamples, 4.0f, 1), signals::noise (numSamples, 4.0f, 2) },
        { "impulses", impulses, signals::noise (numSamples, 0.1f, 3) },
        { "square", square, square },
    };

    for (const auto rate : { 44100.0, 48000.0, 96000.0 })
        for (const auto ceilingDb : { 0.0f, -0.3f, -6.0f, -20.0f })
            for (const auto releaseMs : { 1.0, 100.0 })
                for (const auto& input : inputs)
                {
                    SCOPED_TRACE (std::string (input.name) + " at " + std::to_string (rate) + " Hz, ceiling "
                                  + std::to_string (ceilingDb) + " dB, release " + std::to_string (releaseMs) + " ms");

                    LookaheadLimiter limiter;
                    limiter.prepare (rate);
                    const auto ceiling = dbToGain (ceilingDb);
                    // One-pole release coefficient: 100 ms at 48 kHz gives exp(-1/4800), about
                    // 0.99979, and 1 ms gives exp(-1/48), about 0.979.
                    const auto release = (float) std::exp (-1.0 / (releaseMs * 0.001 * rate));

                    double worst = 0.0;
                    for (size_t i = 0; i < input.left.size(); ++i)
                    {
                        auto l = input.left[i];
                        auto r = input.right[i];
                        limiter.processSample (l, &r, ceiling, release);
                        // The worst peak is taken over both channels, so neither may pass the
                        // ceiling.
                        worst = std::max ({ worst, (double) std::abs (l), (double) std::abs (r) });
                    }

                    EXPECT_LE (worst, ceiling);
                    EXPECT_GT (worst, ceiling * 0.5); // it limits, it does not mute
                }
}

TEST (DynamicsLimiter, ImpulseMeetsTheCeilingAtItsDelayedPositionWithTheGainFallingAhead)
{
    LookaheadLimiter limiter;
    limiter.prepare (48000.0);
    // A 100 ms release means the gain barely recovers within the 1000 samples shown.
    const auto release = (float) std::exp (-1.0 / (0.1 * 48000.0));

    const int impulseAt = 300;
    std::vector<float> out, reduction;
    for (int i = 0; i < 1000; ++i)
    {
        auto x = i == impulseAt ? 1.0f : 0.1f;
        // The return value is the gain reduction in dB for the sample that leaves the delay line.
        reduction.push_back (limiter.processSample (x, nullptr, 0.5f, release));
        out.push_back (x);
    }

    // At 48 kHz the latency is 95 samples, so the impulse leaves the limiter at output sample 395.
    const auto delayed = impulseAt + 95;
    EXPECT_NEAR (out[(size_t) delayed], 0.5f, 1.0e-6f);
    // Bringing 1.0 down to the 0.5 ceiling takes 20·log10(2), about 6.0206 dB of reduction.
    EXPECT_NEAR (reduction[(size_t) delayed], 6.0206f, 1.0e-3f);
    EXPECT_FLOAT_EQ (out[(size_t) delayed - 96], 0.1f); // untouched before the look-ahead window
    EXPECT_LT (out[(size_t) delayed - 20], 0.099f);     // already turning down before the peak
    // The gain keeps falling over the window, so the output just before the peak is lower than the
    // output 20 samples earlier.
    EXPECT_LT (out[(size_t) delayed - 1], out[(size_t) delayed - 20]);
}

TEST (DynamicsLimiter, InputBelowTheCeilingIsOnlyDelayed)
{
    for (const auto rate : { 500.0, 44100.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        LookaheadLimiter limiter;
        limiter.prepare (rate);
        // At 500 Hz this delay is a single sample.
        const auto delay = limiterLatencySamples (rate);
        const auto input = signals::noise (2000, 0.9f);

        for (size_t i = 0; i < input.size(); ++i)
        {
            auto x = input[i];
            // A ceiling of 1.0 is never reached by noise of amplitude 0.9, so every sample reports
            // 0 dB of reduction.
            EXPECT_EQ (limiter.processSample (x, nullptr, 1.0f, 0.99f), 0.0f);
            // The delay line starts empty, so the first `delay` outputs are exact zeros, and after
            // that each output is the input from `delay` samples earlier, bit for bit.
            EXPECT_EQ (x, i >= (size_t) delay ? input[i - (size_t) delay] : 0.0f) << "sample " << i;
        }
    }
}

TEST (DynamicsClipper, HardAndSoftClipsStayUnderTheCeiling)
{
    // soft 0 is a hard clip at the ceiling
    EXPECT_EQ (softClipSample (2.0f, 0.8f, 0.0f), 0.8f);
    // The clip is symmetric about zero.
    EXPECT_EQ (softClipSample (-3.0f, 0.8f, 0.0f), -0.8f);
    // Input below the ceiling passes unchanged when the knee width is zero.
    EXPECT_EQ (softClipSample (0.5f, 0.8f, 0.0f), 0.5f);

    // soft 1 starts the tanh knee at 0
    EXPECT_NEAR (softClipSample (0.5f, 1.0f, 1.0f), std::tanh (0.5f), 1.0e-6f);
    EXPECT_NEAR (softClipSample (-0.5f, 1.0f, 1.0f), -std::tanh (0.5f), 1.0e-6f);

    // a zero ceiling silences
    EXPECT_EQ (softClipSample (0.7f, 0.0f, 0.35f), 0.0f);

    struct Case
    {
        float ceiling, soft;
    };
    // The last two cases take `soft` outside 0..1: 2.0 behaves like 1.0 and -1.0 like 0, a hard
    // clip.
    for (const auto c : { Case { 1.0f, 0.35f }, Case { 0.5f, 0.7f }, Case { 0.25f, 1.0f }, Case { 1.0f, 2.0f }, Case { 0.9f, -1.0f } })
    {
        SCOPED_TRACE ("ceiling " + std::to_string (c.ceiling) + " soft " + std::to_string (c.soft));
        // The knee starts at (1 - soft) × ceiling with soft clamped to 0..1: ceiling 0.5 with soft
        // 0.7 gives 0.15, soft 2.0 gives 0, and soft -1.0 gives 0.9, the ceiling itself.
        const auto kneeStart = (1.0f - juce::jlimit (0.0f, 1.0f, c.soft)) * c.ceiling;
        float previous = -1.0f;
        // Sweeps 0 to 50 in steps of 0.001, so inputs reach far above every ceiling tested.
        for (float x = 0.0f; x < 50.0f; x += 0.001f)
        {
            const auto y = softClipSample (x, c.ceiling, c.soft);
            ASSERT_LE (y, c.ceiling);
            // `previous` starts at -1 so the first sample always passes; every later output must
            // be at least the one before.
            ASSERT_GE (y, previous);                                 // monotonic
            ASSERT_EQ (softClipSample (-x, c.ceiling, c.soft), -y); // odd
            if (x <= kneeStart)
            {
                // Below the knee the output must equal the input exactly, not merely come close.
                ASSERT_EQ (y, x);
            }
            previous = y;
        }
        // For a very large input the output comes within 0.1 percent of the ceiling, so the knee
        // does not flatten out early.
        EXPECT_GT (softClipSample (1.0e6f, c.ceiling, c.soft), c.ceiling * 0.999f);
    }
}

//==============================================================================
TEST (DynamicsModule, EachCharacterSettlesOnItsStaticCurve)
{
    juce::ScopedNoDenormals noDenormals;

    struct Case
    {
        const char* name;
        int mode;
        float threshold, ratio, knee;
        int glueRatio;
        bool autoRelease;
        float inputDb, expectedReductionDb;
    };
    // Expected reductions follow over × (1 - 1/ratio), with a soft knee giving (x - T + W/2)² /
    // (2W) × (1 - 1/ratio). Drum 4:1 at -10 over -20 is 10 × 0.75 = 7.5, and drum 2:1 at threshold
    // in a 6 dB knee is 9/12 × 0.5 = 0.375. Glue ignores `ratio` and reads `glueRatio` (0, 1, 2
    // give 2:1, 4:1, 10:1); glue 4:1 at -18 inside its 10 dB knee is 49/20 × 0.75 = 1.8375. Vox is
    // 3:1 with a 16 dB knee: 20 over gives 13.33, and at threshold 64/32 × 2/3 gives 1.333.
    const Case cases[] = {
        { "drum 4:1 hard knee above", 0, -20.0f, 4.0f, 0.0f, 1, true, -10.0f, 7.5f },
        { "drum 4:1 below threshold", 0, -20.0f, 4.0f, 0.0f, 1, true, -25.0f, 0.0f },
        { "drum 2:1 at threshold in a 6 dB knee", 0, -20.0f, 2.0f, 6.0f, 1, true, -20.0f, 0.375f },
        { "drum ratio below 1 acts as 1", 0, -20.0f, 0.5f, 0.0f, 1, true, -5.0f, 0.0f },
        { "glue 2:1 ignores ratio", 0 + 1, -20.0f, 20.0f, 0.0f, 0, true, -10.0f, 5.0f },
        { "glue 4:1", 1, -20.0f, 1.0f, 0.0f, 1, true, -10.0f, 7.5f },
        { "glue 10:1", 1, -20.0f, 1.0f, 0.0f, 2, false, -10.0f, 9.0f },
        { "glue 4:1 inside its 10 dB knee", 1, -20.0f, 1.0f, 0.0f, 1, false, -18.0f, 1.8375f },
        { "vox 3:1 above its knee", 2, -20.0f, 20.0f, 0.0f, 1, true, 0.0f, 13.3333f },
        { "vox at threshold in its 16 dB knee", 2, -20.0f, 20.0f, 0.0f, 1, true, -20.0f, 1.3333f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DynamicsSettings s;
        s.mode = c.mode;
        s.threshold = c.threshold;
        s.ratio = c.ratio;
        s.knee = c.knee;
        s.glueRatio = c.glueRatio;
        s.autoRelease = c.autoRelease;
        // Short attack and release so the envelopes settle well before the end of the 2-second
        // input.
        s.attack = 5.0f;
        s.release = 50.0f;
        s = quietStage (s);

        DynamicsModule module;
        module.prepare (48000.0);
        const auto in = signals::constant (dbToGain (c.inputDb), 96000);
        const auto out = run (module, s, in, in);

        // The RMS detector of a steady level is exact; the envelopes settle well within 2 s.
        EXPECT_NEAR (lastDb (out.left) - c.inputDb, -c.expectedReductionDb, 0.02);
        EXPECT_NEAR (lastDb (out.right) - c.inputDb, -c.expectedReductionDb, 0.02);
        // The readout must report the same reduction the output shows.
        EXPECT_NEAR (module.readout.gainReductionDb.load(), c.expectedReductionDb, 0.02);
    }
}

TEST (DynamicsModule, AutoMakeupAddsTheReductionAtMinusSixDbUpTo24)
{
    juce::ScopedNoDenormals noDenormals;

    struct Case
    {
        const char* name;
        int mode;
        float threshold, ratio, makeup;
        bool autoGain;
        float expectedGainDb;
    };
    // Auto makeup is the static reduction at a -6 dB level: -30 dB at 4:1 leaves 24 dB over, and
    // 24 × 0.75 = 18. For -60 dB at 20:1, 54 × 0.95 = 51.3 is held at 24. Manual makeup adds to
    // it, and MULTI gets none.
    const Case cases[] = {
        { "drum -30 dB 4:1", 0, -30.0f, 4.0f, 0.0f, true, 18.0f },
        { "plus manual makeup", 0, -30.0f, 4.0f, -6.0f, true, 12.0f },
        { "capped at 24 dB", 0, -60.0f, 20.0f, 0.0f, true, 24.0f },
        { "off", 0, -30.0f, 4.0f, 3.0f, false, 3.0f },
        { "never in multi", 3, -30.0f, 4.0f, 0.0f, true, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DynamicsSettings s;
        s.mode = c.mode;
        s.threshold = c.threshold;
        s.ratio = c.ratio;
        s.knee = 0.0f;
        s.makeup = c.makeup;
        s.autoGain = c.autoGain;
        // With every band amount at zero, MULTI leaves the level untouched, so its case isolates
        // the makeup rule.
        s.mbUpLow = s.mbUpMid = s.mbUpHigh = s.mbDnLow = s.mbDnMid = s.mbDnHigh = 0.0f;
        s = quietStage (s);

        DynamicsModule module;
        module.prepare (48000.0);
        // Far below every threshold, so only the makeup moves the level.
        const auto in = signals::constant (dbToGain (-90.0), 24000);
        const auto out = run (module, s, in, in);
        // Adding 90 to the output level leaves only the applied makeup gain.
        EXPECT_NEAR (lastDb (out.left) + 90.0, c.expectedGainDb, 0.01);
    }
}

TEST (DynamicsModule, MixBlendsWetWithTheAlignedDry)
{
    juce::ScopedNoDenormals noDenormals;

    DynamicsSettings s;
    s.mode = 0;
    s.threshold = -40.0f;
    s.ratio = 20.0f;
    s.knee = 0.0f;
    s.mix = 0.5f;
    s = quietStage (s);

    DynamicsModule module;
    module.prepare (48000.0);
    const auto x = dbToGain (-10.0);
    // A mono run; the constant input makes the aligned dry path equal x once the delay has passed.
    const auto out = run (module, s, signals::constant (x, 48000));

    // wet: 30 dB over the threshold at 20:1 is 28.5 dB of reduction
    EXPECT_NEAR (out.left.back(), x * (0.5f + 0.5f * dbToGain (-28.5)), 1.0e-4f);
}

TEST (DynamicsModule, UncompressedOutputIsTheInputDelayedByTheLatency)
{
    juce::ScopedNoDenormals noDenormals;

    for (const auto rate : { 44100.0, 48000.0, 96000.0 })
        for (const auto stage : { 0, 1 })
            for (const auto mix : { 1.0f, 0.5f })
            {
                SCOPED_TRACE (std::to_string (rate) + " Hz, stage " + std::to_string (stage) + ", mix " + std::to_string (mix));

                DynamicsSettings s; // Glue, threshold 0 dB: quiet noise is never compressed
                s.stage = stage;
                s.mix = mix;

                DynamicsModule module;
                module.prepare (rate);
                const auto left = signals::noise (5000, 0.1f, 11);
                const auto right = signals::noise (5000, 0.1f, 12);
                const auto out = run (module, s, left, right, 256);

                // Only the limiter stage (stage 0) adds delay; the clipper stage adds none.
                const auto latency = stage == 0 ? limiterLatencySamples (rate) : 0;
                int mismatches = 0;
                for (size_t i = 0; i < left.size(); ++i)
                {
                    // Before the latency has passed the expected output is silence, as the delay
                    // line starts empty.
                    const auto j = (long) i - latency;
                    const auto expectedL = j >= 0 ? left[(size_t) j] : 0.0f;
                    const auto expectedR = j >= 0 ? right[(size_t) j] : 0.0f;
                    // Any sample off by more than 1e-7 on either channel counts as a mismatch.
                    if (std::abs (out.left[i] - expectedL) > 1.0e-7f || std::abs (out.right[i] - expectedR) > 1.0e-7f)
                        ++mismatches;
                }
                EXPECT_EQ (mismatches, 0);
                // Noise at 0.1 never reaches the stage or the default threshold, so no activity
                // and no reduction may be reported.
                EXPECT_FALSE (module.readout.stageActive.load());
                EXPECT_EQ (module.readout.gainReductionDb.load(), 0.0f);
            }
}

TEST (DynamicsModule, MonoBlockIsDetectedAndWrittenLikeIdenticalStereo)
{
    juce::ScopedNoDenormals noDenormals;

    for (const auto mode : { 0, 1, 2, 3 })
    {
        SCOPED_TRACE (mode);
        DynamicsSettings s;
        s.mode = mode;
        s.threshold = -30.0f;
        s.depth = 1.0f;
        s.stageInput = 6.0f;

        const auto in = signals::noise (9000, 0.8f, 5);
        DynamicsModule mono, stereo;
        mono.prepare (48000.0);
        stereo.prepare (48000.0);
        // With an empty right input `run` builds a one-channel buffer, so this checks the mono
        // path against stereo with both channels fed the same signal.
        const auto a = run (mono, s, in);
        const auto b = run (stereo, s, in, in);

        // The mono result has no right channel at all.
        ASSERT_EQ (a.right.size(), 0u);
        for (size_t i = 0; i < in.size(); ++i)
            ASSERT_NEAR (a.left[i], b.left[i], 1.0e-6f) << "sample " << i;
    }
}

//==============================================================================
TEST (DynamicsMultiband, AllAmountsZeroIsFlat)
{
    juce::ScopedNoDenormals noDenormals;

    for (const auto freq : { 40.0, 120.0, 500.0, 2500.0, 6000.0, 16000.0 })
    {
        SCOPED_TRACE (freq);
        DynamicsSettings s;
        s.mode = 3;
        s.depth = 1.0f;
        s.mbUpLow = s.mbUpMid = s.mbUpHigh = s.mbDnLow = s.mbDnMid = s.mbDnHigh = 0.0f;

        DynamicsModule module;
        module.prepare (48000.0);
        // A one-second sine at half amplitude, swept across all three bands.
        const auto in = signals::sine (freq, 48000.0, 48000, 0.5f);
        const auto out = run (module, s, in, in);

        // The crossovers sum to an all-pass: only the phase moves.
        EXPECT_NEAR (signals::gainToDb (signals::amplitudeAt (out.left, freq, 48000.0, 12000) / 0.5), 0.0, 0.01);
        // With every amount at zero each band readout stays at exactly 0 dB.
        for (const auto& band : module.readout.bandGainDb)
            EXPECT_EQ (band.load(), 0.0f);
    }
}

TEST (DynamicsMultiband, LowBandGainsFollowItsThresholdsAndRatio)
{
    juce::ScopedNoDenormals noDenormals;

    // A steady (DC) level lives in the low band only and its dB level is exact.
    struct Case
    {
        const char* name;
        float inputDb, up, down, expectedDb;
    };
    // The down amount scales the reduction linearly (-9 × 0.5 = -4.5). An up amount of 2 would
    // lift by (-34 + 50) × 0.75 × 2 = 24 dB, held at 18. -28 dB lies between the -34 dB lift
    // threshold and the -22 dB press threshold, so nothing moves. -70 dB is not lifted either.
    const Case cases[] = {
        { "loud is pressed down", -10.0f, 0.0f, 1.0f, -9.0f },      // -(-10 + 22) x 0.75
        { "down amount scales", -10.0f, 0.0f, 0.5f, -4.5f },
        { "quiet is lifted", -50.0f, 1.0f, 0.0f, 12.0f },           // (-34 + 50) x 0.75
        { "the lift stops at 18 dB", -50.0f, 2.0f, 0.0f, 18.0f },
        { "between the thresholds", -28.0f, 1.0f, 1.0f, 0.0f },
        { "silence is not lifted", -70.0f, 1.0f, 1.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DynamicsSettings s;
        s.mode = 3;
        s.depth = 1.0f;
        s.mbUpLow = c.up;
        s.mbDnLow = c.down;
        s.release = 50.0f; // the lift rises at the release speed
        s = quietStage (s);

        DynamicsModule module;
        module.prepare (48000.0);
        // A mono run of a constant level for 2 seconds, long enough for the band envelopes to
        // settle.
        const auto out = run (module, s, signals::constant (dbToGain (c.inputDb), 96000));

        EXPECT_NEAR (module.readout.bandGainDb[0].load(), c.expectedDb, 0.02);
        // Only the low band carries a DC signal, so the largest band gain is the low band's.
        EXPECT_NEAR (module.readout.maxBandGainDb.load(), c.expectedDb, 0.02);
        EXPECT_NEAR (lastDb (out.left) - c.inputDb, c.expectedDb, 0.02);
    }
}

TEST (DynamicsMultiband, DepthScalesAndUpperBandsPressAtTheirRatio)
{
    juce::ScopedNoDenormals noDenormals;

    struct Case
    {
        const char* name;
        double freq;
        int band;
    };

    for (const auto& c : { Case { "mid", 800.0, 1 }, Case { "high", 9000.0, 2 } })
    {
        SCOPED_TRACE (c.name);
        // Each call builds and prepares a fresh module, so the measurements share no state.
        auto bandGainAt = [&] (float amplitudeDb, float depth)
        {
            DynamicsSettings s;
            s.mode = 3;
            s.depth = depth;
            s = quietStage (s);
            DynamicsModule module;
            module.prepare (48000.0);
            run (module, s, signals::sine (c.freq, 48000.0, 96000, dbToGain (amplitudeDb)));
            return module.readout.bandGainDb[c.band].load();
        };

        // 6 dB more level above the down threshold gives 0.75 x 6 dB more reduction;
        // the detector's ripple on a sine makes this good to a few tenths of a dB.
        const auto g1 = bandGainAt (-12.0f, 1.0f);
        const auto g2 = bandGainAt (-6.0f, 1.0f);
        EXPECT_LT (g1, -1.0f);
        // 6 dB more level above the press threshold adds 0.75 × 6 = 4.5 dB of reduction.
        EXPECT_NEAR (g2 - g1, -4.5f, 0.3f);
        // Half the depth gives half of the full-depth band gain.
        EXPECT_NEAR (bandGainAt (-6.0f, 0.5f), 0.5f * g2, 0.3f);
        // Depth 0 leaves the band gain at 0 dB.
        EXPECT_NEAR (bandGainAt (-6.0f, 0.0f), 0.0f, 1.0e-6f);
    }
}

TEST (DynamicsMultiband, CrossoversGlideAndTheHighStaysAtTwiceTheLow)
{
    DynamicsSettings s;
    s.mode = 3;
    s.mbLowHz = 600.0f;
    // Both crossovers are asked for 600 Hz, yet the high one must end at twice the low one.
    s.mbHighHz = 600.0f;

    DynamicsModule module;
    module.prepare (48000.0);
    juce::AudioBuffer<float> block (2, 64);
    // A silent block, so only the crossover glide is tested.
    block.clear();

    module.process (block, s);
    // The expected value implies a start at 120 Hz and one block moving a quarter of the way to
    // 600 Hz: 120 + 0.25 × 480 = 240.
    EXPECT_NEAR (module.multiband.lowHz, 120.0f + 0.25f * 480.0f, 1.0e-3f);

    for (int i = 0; i < 200; ++i)
        module.process (block, s);
    // After 200 more blocks the glide has reached its target, and the high crossover has been
    // pushed to 1200 Hz rather than the 600 Hz asked for.
    EXPECT_NEAR (module.multiband.lowHz, 600.0f, 0.01f);
    EXPECT_NEAR (module.multiband.highHz, 1200.0f, 0.02f);
}

//==============================================================================
TEST (DynamicsModule, StageChangesResetTheLimiterAndMoveTheDryPath)
{
    juce::ScopedNoDenormals noDenormals;

    DynamicsSettings s; // nothing compresses quiet noise at threshold 0
    DynamicsModule module;
    module.prepare (48000.0);
    const auto in = signals::noise (512, 0.1f, 3);

    // 4096 samples in the limiter stage fill its delay line with noise.
    run (module, s, signals::noise (4096, 0.1f, 9)); // limiter stage, settled

    s.stage = 1; // clipper: no delay from this block on
    auto out = run (module, s, in);
    // After switching to the clipper the output equals the input from the first sample on, with no
    // delayed leftovers from the limiter.
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ (out.left[i], in[i]) << "sample " << i;

    s.stage = 0; // the limiter restarts empty: its delay line opens with silence
    out = run (module, s, in);
    // Returning to the limiter must not replay the old noise: its first 95 outputs are silence.
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ (out.left[i], i < 95 ? 0.0f : in[i - 95]) << "sample " << i;
}

TEST (DynamicsModule, ModeChangesStayFiniteAndUnderTheCeiling)
{
    juce::ScopedNoDenormals noDenormals;

    DynamicsSettings s;
    s.threshold = -30.0f;
    s.depth = 1.0f;
    s.stageInput = 12.0f;
    s.ceiling = -1.0f;
    // A 0.1 ms attack makes each new mode react within the first block.
    s.attack = 0.1f;

    DynamicsModule module;
    module.prepare (48000.0);
    // Amplitude 2 with `stageInput` at 12 dB keeps the stage active in every round.
    const auto in = signals::noise (512, 2.0f, 4);
    const auto ceiling = dbToGain (-1.0);

    for (int round = 0; round < 24; ++round)
    {
        // (round × 7) mod 4 runs 0, 3, 2, 1 and repeats, so each mode is left for the next one
        // down six times.
        s.mode = (round * 7) % 4;
        const auto out = run (module, s, in, in);
        ASSERT_TRUE (signals::allFinite (out.left) && signals::allFinite (out.right)) << "round " << round;
        ASSERT_LE (signals::peak (out.left), ceiling) << "round " << round;
        ASSERT_LE (module.readout.outputPeak.load(), ceiling);
        ASSERT_TRUE (module.readout.stageActive.load());
    }
}

TEST (DynamicsModule, ModeChangesClearWhatTheOtherModeLeftBehind)
{
    juce::ScopedNoDenormals noDenormals;

    DynamicsSettings s;
    s.threshold = -40.0f;
    s.depth = 1.0f;
    DynamicsModule module;
    module.prepare (48000.0);
    const auto loud = signals::constant (0.5f, 9600);

    run (module, s, loud); // Glue, compressing hard
    // Glue has built up more than 5 dB of reduction on a constant 0.5 input at a -40 dB threshold.
    ASSERT_GT (module.grEnvelope, 5.0f);

    s.mode = 3; // entering MULTI starts the bands clean
    // `updateParameters` is called directly, so the reset on entering MULTI happens there, before
    // any audio is processed.
    module.updateParameters (s, DynamicsModule::makeDetectorConfig (s), module.makeCoefficients (s, DynamicsModule::makeDetectorConfig (s)));
    EXPECT_EQ (module.multiband.bands[0].levelDb, -100.0f);
    run (module, s, loud);
    const auto multiBand = module.readout.bandGainDb[0].load();
    // MULTI on the same loud input presses the low band by more than 5 dB.
    ASSERT_LT (multiBand, -5.0f);

    s.mode = 0; // leaving MULTI restarts the single-band detector
    module.updateParameters (s, DynamicsModule::makeDetectorConfig (s), module.makeCoefficients (s, DynamicsModule::makeDetectorConfig (s)));
    // Leaving MULTI clears the single-band envelope and the RMS detector's mean square.
    EXPECT_EQ (module.grEnvelope, 0.0f);
    EXPECT_EQ (module.meanSquare, 0.0f);

    run (module, s, loud); // outside MULTI the band readout keeps its last values
    // The band readout keeps its last MULTI value outside MULTI.
    EXPECT_EQ (module.readout.bandGainDb[0].load(), multiBand);
}

TEST (DynamicsModule, ReadoutReportsStageReductionPeakAndActivity)
{
    juce::ScopedNoDenormals noDenormals;

    struct Case
    {
        const char* name;
        int stage;
        float clipSoft, ceilingDb, amplitude;
        bool active;
        float stageDb;
    };
    // Stage reduction is the peak over the ceiling: amplitude 2 into a -6 dB ceiling is
    // 20·log10(2/0.501), about 12.04 dB, and a hard clip at 0 dB is 20·log10(2), about 6.02 dB.
    // Amplitude 0.5 stays under a -0.3 dB ceiling, and under the clipper's knee start of 0.65 ×
    // 0.966, about 0.63, so neither stage acts.
    const Case cases[] = {
        { "limiter on a loud sine", 0, 0.0f, -6.0f, 2.0f, true, 12.04f },
        { "hard clip", 1, 0.0f, 0.0f, 2.0f, true, 6.02f },
        { "quiet through the limiter", 0, 0.0f, -0.3f, 0.5f, false, 0.0f },
        { "quiet through the clipper", 1, 0.35f, -0.3f, 0.5f, false, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DynamicsSettings s;
        s.stage = c.stage;
        s.clipSoft = c.clipSoft;
        s.ceiling = c.ceilingDb;
        s.mode = 0;
        s.ratio = 1.0f; // the compressor stays out of the way

        DynamicsModule module;
        module.prepare (48000.0);
        // 1 kHz at 48 kHz puts a sample on every crest.
        const auto out = run (module, s, signals::sine (1000.0, 48000.0, 24000, c.amplitude));

        EXPECT_EQ (module.readout.stageActive.load(), c.active);
        EXPECT_NEAR (module.readout.stageReductionDb.load(), c.stageDb, 0.05);
        // The total reduction includes the stage's share.
        EXPECT_GE (module.readout.gainReductionDb.load(), module.readout.stageReductionDb.load());
        // 24000 samples in 512-sample blocks end with a 448-sample block starting at 23552, so the
        // output peak covers only the last block processed.
        EXPECT_NEAR (module.readout.outputPeak.load(), signals::peak (out.left.data() + 23552, 448), 1.0e-6);

        // `reset` must clear the peak, the stage reduction and the activity flag.
        module.reset();
        EXPECT_EQ (module.readout.outputPeak.load(), 0.0f);
        EXPECT_EQ (module.readout.stageReductionDb.load(), 0.0f);
        EXPECT_FALSE (module.readout.stageActive.load());
    }
}

TEST (DynamicsMath, FastLogAndExpMatchTheLibrary)
{
    // The detectors run on these; a few float steps of error are far below what a dB
    // readout or a gain can show.
    for (float x = 1.0e-30f; x < 1.0e30f; x *= 1.013f)
        ASSERT_NEAR (dynamicsMath::logPositive (x), std::log (x), 2.0e-7f * std::max (1.0f, std::abs (std::log (x)))) << x;

    for (float x = -87.0f; x < 88.0f; x += 0.0137f)
        ASSERT_NEAR (dynamicsMath::exp (x), std::exp (x), 3.0e-7f * std::exp (x)) << x;

    // Both functions must give exact results at their identity points.
    EXPECT_EQ (dynamicsMath::exp (0.0f), 1.0f);
    EXPECT_EQ (dynamicsMath::logPositive (1.0f), 0.0f);
    EXPECT_GT (dynamicsMath::exp (-200.0f), 0.0f); // held at the smallest normal range
}
