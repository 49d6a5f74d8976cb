#include "support/ProcessorHarness.h"
#include "support/SignalTools.h"

#include "modules/DspCore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

// Samples no real signal holds (NaN, infinities, absurd magnitudes) arrive from a broken
// plug-in or host before us. The instance must put out nothing non-finite and come back to
// its normal sound as soon as they stop, in every module and mode.

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

// Noise at -18 dBFS RMS (uniform noise of peak a has RMS a / sqrt 3).
constexpr float noisePeak = 0.125893f * 1.7320508f;

// The material: noise, the bad stretch, noise, digital silence, noise again.
constexpr int badStart = 24000;     // 0.5 s
constexpr int badLength = 480;      // 10 ms
constexpr int badEnd = badStart + badLength;
constexpr int silenceStart = badEnd + 57600; // 1.2 s after the bad stretch
constexpr int silenceEnd = 255 * blockSize;   // about 1 s later, on a block boundary
constexpr int totalLength = silenceEnd + 24000;
static_assert (silenceEnd % blockSize == 0 && silenceEnd - silenceStart > 48000);

struct Material
{
    std::vector<float> left, right;
};

Material cleanMaterial()
{
    Material m { signals::noise (totalLength, noisePeak, 3), signals::noise (totalLength, noisePeak, 4) };
    for (int i = silenceStart; i < silenceEnd; ++i)
        m.left[(size_t) i] = m.right[(size_t) i] = 0.0f;
    return m;
}

struct BadInput
{
    const char* name;
    float value;
};

const float notANumber = std::numeric_limits<float>::quiet_NaN();
const float inf = std::numeric_limits<float>::infinity();

const BadInput badInputs[] { { "NaN", notANumber }, { "+Inf", inf }, { "-Inf", -inf }, { "+1e30", 1.0e30f }, { "-1e30", -1.0e30f } };

struct Setting
{
    std::string name;
    std::function<void (ProcessorHarness&)> apply;
};

void only (ProcessorHarness& h, const char* moduleSwitch)
{
    h.allModulesOff();
    h.set (moduleSwitch, 1.0f);
}

/** The default chain, the Utility's filters, and every module alone in each of its modes. */
std::vector<Setting> settings()
{
    std::vector<Setting> s;
    s.push_back ({ "default chain", [] (ProcessorHarness&) {} });
    s.push_back ({ "utility dc block and bass mono", [] (ProcessorHarness& h)
                   {
                       only (h, "util.on");
                       h.set ("util.dcBlock", 1.0f);
                       h.set ("util.bassMono", 1.0f);
                   } });

    for (int mode = 0; mode < 9; ++mode)
        for (const auto drive : { 0.0f, 0.6f })
            s.push_back ({ "saturation mode " + std::to_string (mode) + " drive " + std::to_string (drive), [mode, drive] (ProcessorHarness& h)
                           {
                               only (h, "sat.on");
                               h.set ("sat.mode", (float) mode);
                               h.set ("sat.drive", drive);
                           } });

    s.push_back ({ "eq bands", [] (ProcessorHarness& h)
                   {
                       only (h, "eq.on");
                       h.set ("eq.band1.gain", 6.0f);
                       h.set ("eq.band3.gain", -4.0f);
                       h.set ("eq.band3.dynRange", -9.0f);
                       h.set ("eq.band3.dynThr", -40.0f);
                   } });

    for (int mode = 0; mode < 7; ++mode)
        s.push_back ({ "filter mode " + std::to_string (mode), [mode] (ProcessorHarness& h)
                       {
                           only (h, "flt.on");
                           h.set ("flt.mode", (float) mode);
                           h.set ("flt.knob", -0.4f);
                           h.set ("flt.reso", 0.6f);
                           h.set ("flt.drive", 0.4f);
                       } });

    for (int mode = 0; mode < 4; ++mode)
        for (int stage = 0; stage < 2; ++stage)
            s.push_back ({ "dynamics mode " + std::to_string (mode) + " stage " + std::to_string (stage), [mode, stage] (ProcessorHarness& h)
                           {
                               only (h, "dyn.on");
                               h.set ("dyn.mode", (float) mode);
                               h.set ("dyn.stage", (float) stage);
                               h.set ("dyn.threshold", -30.0f);
                               h.set ("dyn.depth", 0.7f);
                           } });

    for (const auto pingPong : { 0.0f, 1.0f })
        s.push_back ({ pingPong > 0.0f ? "delay ping-pong" : "delay", [pingPong] (ProcessorHarness& h)
                       {
                           only (h, "dly.on");
                           h.set ("dly.mix", 0.5f);
                           h.set ("dly.feedback", 0.85f);
                           h.set ("dly.sync", 0.0f);
                           h.set ("dly.time", 120.0f);
                           h.set ("dly.diffusion", 0.5f);
                           h.set ("dly.pingPong", pingPong);
                       } });

    for (int type = 0; type < 3; ++type)
        s.push_back ({ "reverb type " + std::to_string (type), [type] (ProcessorHarness& h)
                       {
                           only (h, "rev.on");
                           h.set ("rev.type", (float) type);
                           h.set ("rev.mix", 0.5f);
                           h.set ("rev.shimmer", type == 2 ? 0.4f : 0.0f);
                       } });
    return s;
}

juce::AudioBuffer<float> runWith (const Setting& setting, const Material& m)
{
    ProcessorHarness h;
    setting.apply (h);
    h.prepare (rate, blockSize);
    return h.run (m.left, m.right);
}

double rmsOf (const juce::AudioBuffer<float>& b, int start, int end)
{
    double sum = 0.0;
    for (int c = 0; c < 2; ++c)
        for (int i = start; i < end; ++i)
            sum += (double) b.getSample (c, i) * b.getSample (c, i);
    return std::sqrt (sum / (2.0 * (end - start)));
}

double peakOf (const juce::AudioBuffer<float>& b, int start, int end)
{
    double p = 0.0;
    for (int c = 0; c < 2; ++c)
        for (int i = start; i < end; ++i)
            p = std::max (p, (double) std::abs (b.getSample (c, i)));
    return p;
}

bool finite (const juce::AudioBuffer<float>& b)
{
    return signals::allFinite (b.getReadPointer (0), b.getNumSamples()) && signals::allFinite (b.getReadPointer (1), b.getNumSamples());
}

double dbBetween (double a, double b)
{
    return 20.0 * std::log10 (std::max (a, 1.0e-12) / std::max (b, 1.0e-12));
}

/** The checks after a bad stretch: finite everywhere; back within 6 dB of the clean run from
    0.5 s after it; never louder than 12 dB over the clean run's peak (a Delay or Reverb may
    ring with what it took in, but that never grows); and the noise after the silence sounds
    as it does in the clean run (nothing stuck asleep or muted). */
void expectRecovered (const juce::AudioBuffer<float>& bad, const juce::AudioBuffer<float>& clean, const std::string& what)
{
    ASSERT_TRUE (finite (bad)) << what;

    const auto recovery = badEnd + 24000;
    EXPECT_LT (std::abs (dbBetween (rmsOf (bad, recovery, recovery + 24000), rmsOf (clean, recovery, recovery + 24000))), 6.0) << what;
    EXPECT_LE (peakOf (bad, badStart, totalLength), 4.0 * peakOf (clean, 0, totalLength)) << what;
    EXPECT_LT (std::abs (dbBetween (rmsOf (bad, silenceEnd + 4800, totalLength), rmsOf (clean, silenceEnd + 4800, totalLength))), 6.0) << what;
}
} // namespace

TEST (BadSamples, EveryModuleAndModeRecoversFromEachKind)
{
    const auto clean = cleanMaterial();

    for (const auto& setting : settings())
    {
        const auto cleanOut = runWith (setting, clean);
        ASSERT_TRUE (finite (cleanOut)) << setting.name;

        for (const auto& badInput : badInputs)
        {
            auto m = clean;
            for (int i = badStart; i < badEnd; ++i)
                m.left[(size_t) i] = m.right[(size_t) i] = badInput.value;

            expectRecovered (runWith (setting, m), cleanOut, setting.name + ", " + badInput.name);
        }
    }
}

TEST (BadSamples, OneNaNAtTheEndOfABlockNeitherSilencesItNorSticks)
{
    // The first block of sound after digital silence holds one NaN in its last four samples:
    // modules asleep on the silence must wake for it and play the sound around it. Another
    // NaN in the last sample of a block amid the noise.
    const auto clean = cleanMaterial();
    const auto nanAfterSilence = silenceEnd + blockSize - 2; // silenceEnd is block-aligned
    const auto nanAmidNoise = badStart - badStart % blockSize + blockSize - 1;

    for (const auto& setting : settings())
    {
        const auto cleanOut = runWith (setting, clean);

        for (const auto where : { nanAmidNoise, nanAfterSilence })
        {
            auto m = clean;
            m.left[(size_t) where] = notANumber;

            const auto out = runWith (setting, m);
            const auto what = setting.name + ", NaN at " + std::to_string (where);
            ASSERT_TRUE (finite (out)) << what;

            const auto blockStart = where - where % blockSize;
            EXPECT_LT (std::abs (dbBetween (rmsOf (out, blockStart, blockStart + blockSize - 4),
                                            rmsOf (cleanOut, blockStart, blockStart + blockSize - 4))),
                       6.0)
                << what;
            EXPECT_LT (std::abs (dbBetween (rmsOf (out, totalLength - 12000, totalLength), rmsOf (cleanOut, totalLength - 12000, totalLength))), 6.0) << what;
        }
    }
}

TEST (BadSamples, ABlockIsSilentOnlyWhenEverySampleIsZero)
{
    juce::AudioBuffer<float> b (2, 64);

    b.clear(); // marked cleared
    EXPECT_TRUE (isSilent (b));

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 64; ++i)
            b.setSample (c, i, i % 2 == 0 ? 0.0f : -0.0f);
    EXPECT_TRUE (isSilent (b));

    const auto withOne = [&b] (int channel, int index, float value)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 64; ++i)
                b.setSample (c, i, 0.0f);
        b.setSample (channel, index, value);
        return isSilent (b);
    };

    for (const auto index : { 0, 31, 60, 63 }) // 60 to 63: the last group of four
        for (const auto value : { notANumber, inf, 1.0e-30f, -1.0e-20f, 0.5f })
            EXPECT_FALSE (withOne (1, index, value)) << index << " " << value;

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 64; ++i)
            b.setSample (c, i, notANumber);
    EXPECT_FALSE (isSilent (b));

    // Lengths that leave samples after the last group of eight: the very last one counts.
    for (const auto length : { 1, 7, 500, 511 })
    {
        juce::AudioBuffer<float> odd (2, length);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::clear (odd.getWritePointer (c), length);
        EXPECT_TRUE (isSilent (odd)) << length;

        odd.setSample (1, length - 1, 1.0e-30f);
        EXPECT_FALSE (isSilent (odd)) << length;
    }
}

TEST (BadSamples, AModuleWhoseStateBreaksStartsAgainClean)
{
    // Should a NaN ever reach a module's own state (here it is set from outside, or a block of
    // NaN is handed to the module past the input cleaning; the bounded input gives none), the
    // module's output does not carry it on: the block is dropped, the module starts again from
    // clear state and plays on as a fresh one would. A module left broken would drop every
    // block from then on.
    struct Case
    {
        const char* name;
        std::function<void (ProcessorHarness&)> setup, breakIt;
    };

    // One block of NaN straight into a module, as though its state had broken on its own.
    const auto feedNaN = [] (auto process)
    {
        juce::AudioBuffer<float> block (2, blockSize);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (block.getWritePointer (c), notANumber, blockSize);
        process (block);
    };

    const Case cases[] {
        { "saturation", [] (ProcessorHarness& h)
          {
              only (h, "sat.on");
              h.set ("sat.drive", 0.6f);
          },
          [&] (ProcessorHarness& h) { feedNaN ([&] (auto& b) { h.processor.saturation.process (b, h.processor.makeSaturationSettings()); }); } },
        { "eq", [] (ProcessorHarness& h)
          {
              only (h, "eq.on");
              h.set ("eq.band1.gain", 6.0f);
              h.set ("eq.band3.gain", -4.0f);
          },
          [&] (ProcessorHarness& h) { feedNaN ([&] (auto& b) { h.processor.eq.process (b, h.processor.makeEqSettings()); }); } },
        { "filter", [] (ProcessorHarness& h)
          {
              only (h, "flt.on");
              h.set ("flt.knob", -0.4f);
              h.set ("flt.reso", 0.6f);
          },
          [&] (ProcessorHarness& h) { feedNaN ([&] (auto& b) { h.processor.filter.process (b, h.processor.makeFilterSettings()); }); } },
        { "dynamics", [] (ProcessorHarness& h)
          {
              only (h, "dyn.on");
              h.set ("dyn.threshold", -30.0f);
          },
          [&] (ProcessorHarness& h) { feedNaN ([&] (auto& b) { h.processor.dynamics.process (b, h.processor.makeDynamicsSettings()); }); } },
        { "delay ducking envelope", [] (ProcessorHarness& h)
          {
              only (h, "dly.on");
              h.set ("dly.mix", 0.5f);
              h.set ("dly.duck", 0.5f);
          },
          [] (ProcessorHarness& h) { h.processor.delay.duckEnvelope = notANumber; } },
        { "reverb", [] (ProcessorHarness& h)
          {
              only (h, "rev.on");
              h.set ("rev.mix", 0.5f);
          },
          [&] (ProcessorHarness& h) { feedNaN ([&] (auto& b) { h.processor.reverb.process (b, h.processor.makeReverbSettings()); }); } },
        { "utility dc block and bass mono", [] (ProcessorHarness& h)
          {
              only (h, "util.on");
              h.set ("util.dcBlock", 1.0f);
              h.set ("util.bassMono", 1.0f);
          },
          [&] (ProcessorHarness& h) { feedNaN ([&] (auto& b) { h.processor.utility.process (b, h.processor.makeUtilitySettings()); }); } },
    };

    const auto clean = cleanMaterial();
    for (const auto& c : cases)
    {
        ProcessorHarness h, reference;
        c.setup (h);
        c.setup (reference);
        h.prepare (rate, blockSize);
        reference.prepare (rate, blockSize);

        const std::vector<float> firstLeft (clean.left.begin(), clean.left.begin() + badStart);
        const std::vector<float> firstRight (clean.right.begin(), clean.right.begin() + badStart);
        h.run (firstLeft, firstRight);
        c.breakIt (h);

        const std::vector<float> restLeft (clean.left.begin() + badStart, clean.left.end());
        const std::vector<float> restRight (clean.right.begin() + badStart, clean.right.end());
        const auto out = h.run (restLeft, restRight);
        const auto fresh = reference.run (restLeft, restRight);

        ASSERT_TRUE (finite (out)) << c.name;
        const auto from = 24000, to = 48000; // 0.5 s to 1 s after the break
        EXPECT_LT (std::abs (dbBetween (rmsOf (out, from, to), rmsOf (fresh, from, to))), 1.0) << c.name;
    }
}

TEST (BadSamples, BlocksOfAnyLengthLoseNoBadSampleAndNoSound)
{
    // Block lengths that are no multiple of eight leave the last samples of every block to the
    // scalar ends of the input cleaning and of the silence test. A NaN in the very last sample
    // of a block must still be cleaned, at either master mix, with every module off (where
    // nothing after the cleaning would drop it) or on. And after digital silence a block whose
    // only sound is its last sample must wake what sleeps: the output matches a processor
    // that never sleeps.
    struct Row
    {
        const char* name;
        std::function<void (ProcessorHarness&)> setup;
    };
    const Row rows[] {
        { "every module off", [] (ProcessorHarness& h) { h.allModulesOff(); } },
        { "utility alone, +6 dB", [] (ProcessorHarness& h)
          {
              only (h, "util.on");
              h.set ("util.gain", 6.0f);
          } },
        { "eq alone", [] (ProcessorHarness& h)
          {
              only (h, "eq.on");
              h.set ("eq.band3.gain", 6.0f);
          } },
        { "default chain", [] (ProcessorHarness&) {} },
    };

    for (const auto length : { 1, 7, 500, 511 })
    {
        const auto blockEndAfter = [length] (int at) { return (at / length + 1) * length; };

        // Noise with a NaN in the last sample of a block, silence from one block boundary to
        // another, a block of zeros but for its last sample, and noise again.
        const auto nanAt = blockEndAfter (2400) - 1;
        const auto silenceFrom = blockEndAfter (4800);
        const auto silenceTo = blockEndAfter (silenceFrom + 2400);
        const auto lastOfWakingBlock = silenceTo + length - 1;
        const auto total = silenceTo + length + 2400;

        Material clean { signals::noise (total, noisePeak, 5), signals::noise (total, noisePeak, 6) };
        for (int i = silenceFrom; i < lastOfWakingBlock; ++i)
            clean.left[(size_t) i] = clean.right[(size_t) i] = 0.0f;
        auto bad = clean;
        bad.left[(size_t) nanAt] = bad.right[(size_t) nanAt] = notANumber;

        for (const auto& row : rows)
        {
            for (const auto mix : { 1.0f, 0.5f })
            {
                const auto what = std::string (row.name) + ", blocks of " + std::to_string (length) + ", mix "
                                  + std::to_string (juce::roundToInt (mix * 100.0f)) + " %";
                ProcessorHarness sleeping, awake, reference;
                for (auto* h : { &sleeping, &awake, &reference })
                {
                    row.setup (*h);
                    h->set ("main.mix", mix);
                    h->prepare (rate, length);
                }
                awake.processor.setSleepOnSilence (false);

                const auto out = sleeping.run (bad.left, bad.right);
                const auto outAwake = awake.run (bad.left, bad.right);
                const auto cleanOut = reference.run (clean.left, clean.right);

                if (! (finite (out) && finite (outAwake)))
                {
                    ADD_FAILURE() << what << ": the output is not finite";
                    continue;
                }

                // The NaN costs its own sample and nothing more.
                EXPECT_LT (std::abs (dbBetween (rmsOf (out, nanAt - 600, nanAt + 600), rmsOf (cleanOut, nanAt - 600, nanAt + 600))), 0.5) << what;

                double worst = 0.0;
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < total; ++i)
                        worst = std::max (worst, (double) std::abs (out.getSample (c, i) - outAwake.getSample (c, i)));
                EXPECT_LE (worst, 1.0e-6) << what;
                EXPECT_GT (peakOf (out, lastOfWakingBlock, lastOfWakingBlock + 1), 0.0) << what; // the block was not taken for silence
            }
        }
    }
}
