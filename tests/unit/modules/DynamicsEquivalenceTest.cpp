/*
 * Feeds the same synthetic material through DynamicsModule and the per-sample reference Module,
 * block by block, and asserts that every output sample and every readout field agree bit for bit.
 * A Case bundles a settings tweak, a channel count, a sample rate, a cycling list of block sizes
 * and an optional per-block settings mover. expectSameAsReference starts from pressing(), applies
 * configure, then walks 2.5 seconds of signal in blocks. Before each block it calls move, so both
 * processors see the same settings at the same boundary. Each check stops at the first mismatch,
 * and SCOPED_TRACE tags the failure with the case name.
 */
#include "DynamicsReference.h"
#include "modules/DynamicsModule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

// The Dynamics module runs block-wise; its output must stay what the plain per-sample code
// (DynamicsReference.h) gave, bit for bit, for every mode, stage and option, mono and
// stereo, any block size and with settings moving between blocks.
namespace
{
using Reference = dynamicsReference::Module<DynamicsSettings>;

/** Programme-like material for one channel: passages from -90 dBFS up to +9 dBFS (the stage
    works hard there), noise plus a gliding tone, and isolated spikes. Never silent, so the
    module never sleeps on it. */
std::vector<float> material (int numSamples, int seed)
{
    // Seeding makes the material repeatable, and both processors get copies of one vector, so only
    // their arithmetic can differ.
    juce::Random rng (seed);
    std::vector<float> x ((size_t) numSamples);
    const float levelsDb[] = { -90.0f, -40.0f, -24.0f, -12.0f, -3.0f, 3.0f, 9.0f, -18.0f };
    float level = 0.0f, phase = 0.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        // The passage changes every 3000 samples, and the seed offsets the channels. Stepping the
        // level table by 5 modulo 8 visits all eight levels in eight passages; for seed 11 at i =
        // 0, passage 3 picks index 15 % 8 = 7, which is -18 dB.
        const auto passage = (i / 3000 + seed) % 8;
        const auto target = std::pow (10.0f, levelsDb[(passage * 5) % 8] / 20.0f);
        // The level glides 1% of the way to the target each sample, so passage changes are ramps
        // rather than steps.
        level += (target - level) * 0.01f;
        // The phase increment changes every 7000 samples among 0.01, 0.06, 0.11, 0.16 and 0.21
        // radians per sample.
        phase += 0.01f + 0.05f * (float) ((i / 7000) % 5);
        x[(size_t) i] = level * (0.6f * (rng.nextFloat() * 2.0f - 1.0f) + 0.4f * std::sin (phase));

        // About one sample in 1500 becomes a spike of magnitude 1 to 4 with random sign, above
        // full scale. The order of the rng calls fixes the whole sequence.
        if (rng.nextInt (1500) == 0)
            x[(size_t) i] = (rng.nextBool() ? 1.0f : -1.0f) * (1.0f + 3.0f * rng.nextFloat());
    }
    return x;
}

// Comparing raw bits rather than using == makes +0 and -0 differ and lets identical NaNs match,
// which is the strictest equality available.
bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof (float)) == 0;
}

struct Case
{
    const char* name;
    std::function<void (DynamicsSettings&)> configure;
    int channels = 2;
    double rate = 48000.0;
    // Block sizes are taken in turn and wrap around, and the final block is cut to whatever
    // samples remain.
    std::vector<int> blockSizes { 512 };
    std::function<void (DynamicsSettings&, int block)> move; // settings moves between blocks
};

// Base settings for every case: a low threshold, full depth, 6 dB into the stage and 80% wet, so
// both the compressor and the stage engage. A configure may replace them entirely with
// DynamicsSettings {}.
DynamicsSettings pressing()
{
    DynamicsSettings s;
    s.threshold = -30.0f;
    s.depth = 1.0f;
    s.stageInput = 6.0f;
    s.mix = 0.8f;
    return s;
}

/** Runs the module and the reference side by side and reports the first difference. */
void expectSameAsReference (const Case& c)
{
    SCOPED_TRACE (c.name);
    // Both processors run under the same denormal flushing, so tiny values cannot take different
    // paths in the two.
    juce::ScopedNoDenormals noDenormals;

    auto settings = pressing();
    if (c.configure)
        c.configure (settings);

    DynamicsModule module;
    Reference reference;
    module.prepare (c.rate);
    reference.prepare (c.rate);

    // At 48 kHz this is 120000 samples; at 500 Hz it is 1250.
    const auto length = (int) (2.5 * c.rate);
    std::vector<std::vector<float>> input;
    for (int ch = 0; ch < c.channels; ++ch)
        input.push_back (material (length, 11 + ch));

    juce::AudioBuffer<float> a, b;
    int block = 0;
    for (int start = 0; start < length; ++block)
    {
        // With oddBlocks, block 0 holds 1 sample, block 1 holds 7, and block 11 wraps back to 1.
        const auto n = std::min (c.blockSizes[(size_t) block % c.blockSizes.size()], length - start);
        // settings persists across blocks, so each move builds on the previous one, including the
        // mode and stage toggles.
        if (c.move)
            c.move (settings, block);

        // Both buffers are resized to this block without reallocating and then filled from the
        // same input slice.
        a.setSize (c.channels, n, false, false, true);
        b.setSize (c.channels, n, false, false, true);
        for (int ch = 0; ch < c.channels; ++ch)
        {
            a.copyFrom (ch, 0, input[(size_t) ch].data() + start, n);
            b.copyFrom (ch, 0, input[(size_t) ch].data() + start, n);
        }

        module.process (a, settings);
        reference.process (b, settings);

        // The message reports the absolute sample index, start + i, rather than the index within
        // the block.
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < n; ++i)
                ASSERT_TRUE (sameBits (a.getSample (ch, i), b.getSample (ch, i)))
                    << "channel " << ch << ", sample " << start + i << ": " << a.getSample (ch, i) << " vs " << b.getSample (ch, i);

        // The module's readout fields are atomics read with load(), while the reference's are
        // plain values. Both are checked after every block because the readout reflects only the
        // latest block.
        const auto& ra = module.readout;
        const auto& rb = reference.readout;
        ASSERT_TRUE (sameBits (ra.gainReductionDb.load(), rb.gainReductionDb)) << "block " << block;
        ASSERT_TRUE (sameBits (ra.stageReductionDb.load(), rb.stageReductionDb)) << "block " << block;
        ASSERT_TRUE (sameBits (ra.outputPeak.load(), rb.outputPeak)) << "block " << block;
        ASSERT_EQ (ra.stageActive.load(), rb.stageActive) << "block " << block;
        // In the reference these band values change only in mode 3; in other modes they keep
        // whatever the last multiband block left.
        for (int k = 0; k < 3; ++k)
            ASSERT_TRUE (sameBits (ra.bandGainDb[k].load(), rb.bandGainDb[k])) << "block " << block;
        ASSERT_TRUE (sameBits (ra.maxBandGainDb.load(), rb.maxBandGainDb)) << "block " << block;

        start += n;
    }
}

// The sizes mix 1- and 3-sample blocks, far shorter than the 96-sample limiter look-ahead at 48
// kHz, with powers of two and irregular lengths.
const std::vector<int> oddBlocks { 1, 7, 333, 512, 129, 128, 1000, 64, 3, 255, 97 };
} // namespace

TEST (DynamicsEquivalence, EveryModeAndStageMatchesThePerSampleCode)
{
    // Four modes times two stages gives eight cases. In the reference, stage 0 is the look-ahead
    // limiter and stage 1 the clipper.
    for (const auto mode : { 0, 1, 2, 3 })
        for (const auto stage : { 0, 1 })
        {
            // Case keeps only a const char*, so name must outlive the call; it does, because it
            // lives until the end of this loop body.
            const auto name = "mode " + std::to_string (mode) + ", stage " + std::to_string (stage);
            expectSameAsReference ({ name.c_str(), [=] (DynamicsSettings& s) { s.mode = mode; s.stage = stage; } });
        }
}

TEST (DynamicsEquivalence, OptionsMonoRatesAndBlockSizesMatchThePerSampleCode)
{
    // The fields are filled by position: name, configure, channels, rate, blockSizes. At 500 Hz
    // the limiter look-ahead falls to 2 samples, and every crossover is clamped to 225 Hz, which
    // is 0.45 of the rate.
    const Case cases[] = {
        { "defaults: quiet passages under a 0 dB threshold, unity drive", [] (DynamicsSettings& s) { s = DynamicsSettings {}; } },
        { "drum defaults, mono", [] (DynamicsSettings& s) { s = DynamicsSettings {}; s.mode = 0; }, 1 },
        { "glue single release, 2:1", [] (DynamicsSettings& s) { s.autoRelease = false; s.glueRatio = 0; } },
        { "glue 10:1, auto makeup, fast attack", [] (DynamicsSettings& s) { s.glueRatio = 2; s.autoGain = true; s.attack = 0.1f; } },
        { "drum hard knee, steep ratio", [] (DynamicsSettings& s) { s.mode = 0; s.knee = 0.0f; s.ratio = 20.0f; s.release = 10.0f; } },
        { "drum wide knee, ratio below 1", [] (DynamicsSettings& s) { s.mode = 0; s.knee = 24.0f; s.ratio = 0.5f; } },
        { "vox with makeup", [] (DynamicsSettings& s) { s.mode = 2; s.makeup = 9.0f; s.threshold = -50.0f; } },
        { "hard clip", [] (DynamicsSettings& s) { s.stage = 1; s.clipSoft = 0.0f; s.stageInput = 18.0f; } },
        { "full-soft clip at -6 dB", [] (DynamicsSettings& s) { s.stage = 1; s.clipSoft = 1.0f; s.ceiling = -6.0f; } },
        { "limiter, fast release, -12 dB ceiling", [] (DynamicsSettings& s) { s.limRelease = 10.0f; s.ceiling = -12.0f; s.stageInput = 24.0f; } },
        { "limiter, slow release, dry only", [] (DynamicsSettings& s) { s.limRelease = 1000.0f; s.mix = 0.0f; } },
        { "multi, bands at odd amounts", [] (DynamicsSettings& s) { s.mode = 3; s.mbUpLow = 2.0f; s.mbDnMid = 0.0f; s.mbDnHigh = 1.5f; s.depth = 0.6f; } },
        { "mono glue limiter", {}, 1 },
        { "mono drum clip", [] (DynamicsSettings& s) { s.mode = 0; s.stage = 1; }, 1 },
        { "mono multi limiter", [] (DynamicsSettings& s) { s.mode = 3; }, 1 },
        { "glue at 44.1 kHz in odd blocks", {}, 2, 44100.0, oddBlocks },
        { "vox clip at 96 kHz in odd blocks", [] (DynamicsSettings& s) { s.mode = 2; s.stage = 1; }, 2, 96000.0, oddBlocks },
        { "multi at 500 Hz", [] (DynamicsSettings& s) { s.mode = 3; }, 2, 500.0, oddBlocks },
    };

    for (const auto& c : cases)
        expectSameAsReference (c);
}

TEST (DynamicsEquivalence, MovingSettingsMatchThePerSampleCode)
{
    // Ramps restart mid-ramp, modes and stages change (resetting what they reset), the
    // crossovers glide and the limiter's release changes under a held reduction.
    const auto moveEverything = [] (DynamicsSettings& s, int block)
    {
        // The threshold cycles through -40 to -6 dB in steps of 7 modulo 35; block 1 gives -33 and
        // block 5 gives -40.
        s.threshold = -40.0f + (float) ((block * 7) % 35);
        s.makeup = (float) ((block * 5) % 13) - 6.0f;
        // Mix is 1 for four of every nine blocks; otherwise it is 0.3 to 0.7 depending on block %
        // 5.
        s.mix = (block % 9) < 4 ? 1.0f : 0.3f + 0.1f * (float) (block % 5);
        s.stageInput = (float) ((block * 3) % 19);
        s.depth = (block % 6) < 3 ? 1.0f : 0.25f;
        s.limRelease = (block % 4) < 2 ? 100.0f : 15.0f;
        s.attack = (block % 10) < 5 ? 30.0f : 2.0f;
        // With low at 400 Hz and high at 700 Hz, the reference lifts the upper crossover to at
        // least twice the lower, which is 800 Hz.
        s.mbLowHz = (block % 12) < 6 ? 120.0f : 400.0f;
        s.mbHighHz = (block % 16) < 8 ? 2500.0f : 700.0f;
        s.autoGain = (block % 14) < 7;
        // The mode advances on blocks 10, 21, 32 and so on, and the stage flips on blocks 12, 25
        // and so on. Each switch triggers the resets the reference performs for that change.
        if (block % 11 == 10)
            s.mode = (s.mode + 1) % 4;
        if (block % 13 == 12)
            s.stage = 1 - s.stage;
    };

    const Case cases[] = {
        { "stereo, odd blocks", {}, 2, 48000.0, oddBlocks, moveEverything },
        { "mono, 512-sample blocks", [] (DynamicsSettings& s) { s.mode = 3; }, 1, 48000.0, { 512 }, moveEverything },
        { "stereo, 64-sample blocks from vox clip", [] (DynamicsSettings& s) { s.mode = 2; s.stage = 1; }, 2, 48000.0, { 64 }, moveEverything },
    };

    for (const auto& c : cases)
        expectSameAsReference (c);
}
