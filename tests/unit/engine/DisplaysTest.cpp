#include "support/ProcessorHarness.h"
#include "support/SignalTools.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
/** The meter as a per-sample recursion, the way it reads on paper: the closed form the
    processor runs must follow it. */
struct RecursiveMeter
{
    float a = 0.0f, d = 0.0f;
    float ms[2] {}, pk[2] {}, cross = 0.0f;

    explicit RecursiveMeter (double rate)
        : a ((float) std::exp (-1.0 / (0.3 * rate))), d ((float) std::exp (-1.0 / (0.4 * rate))) {}

    void process (const float* l, const float* r, int n)
    {
        for (int i = 0; i < n; ++i)
        {
            const auto x = l[i], y = r != nullptr ? r[i] : l[i];
            pk[0] = std::max (std::abs (x), pk[0] * d);
            pk[1] = std::max (std::abs (y), pk[1] * d);
            ms[0] = ms[0] * a + x * x * (1.0f - a);
            ms[1] = ms[1] * a + y * y * (1.0f - a);
            cross = cross * a + x * y * (1.0f - a);
        }
    }

    float correlation() const
    {
        const auto e = std::sqrt ((double) ms[0] * ms[1]);
        return e > 1e-9 ? (float) juce::jlimit (-1.0, 1.0, cross / e) : 0.0f;
    }
};

std::vector<float> scopeLeft (VelmoAudioProcessor& p, int module)
{
    std::vector<float> left (2048), right (2048);
    p.moduleScopes[(size_t) module].copyLatest (left.data(), right.data());
    return left;
}

juce::AudioBuffer<float> runBlock (ProcessorHarness& h, const std::vector<float>& left, const std::vector<float>& right)
{
    auto block = signals::toBuffer (left, right);
    juce::MidiBuffer midi;
    h.processor.processBlock (block, midi);
    return block;
}
} // namespace

TEST (Meters, BlockFormFollowsThePerSampleRecursion)
{
    juce::ScopedNoDenormals noDenormals;
    struct Case
    {
        const char* name;
        int blockSize;
        bool mono;
    };
    const Case cases[] { { "one sample", 1, false }, { "a chunk less one", 63, false }, { "a chunk", 64, false },
                         { "a chunk and one", 65, false }, { "512", 512, false }, { "1000", 1000, false },
                         { "mono 300", 300, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        StereoMeter meter;
        meter.prepare (44100.0);
        RecursiveMeter reference (44100.0);

        // Bursts of different loudness and balance, then silence measured as such.
        for (int b = 0; b < 24000 / c.blockSize + 60; ++b)
        {
            const auto silent = b > 24000 / c.blockSize;
            const auto gain = 0.05f + 0.3f * (float) (b % 5);
            auto l = signals::noise (c.blockSize, gain, 2 * b + 1), r = signals::noise (c.blockSize, gain * 0.5f, 2 * b + 2);
            for (size_t i = 0; i < l.size(); ++i)
                r[i] += 0.5f * l[i];

            if (silent)
            {
                std::fill (l.begin(), l.end(), 0.0f);
                std::fill (r.begin(), r.end(), 0.0f);
                meter.take (meter.measureSilence (c.blockSize));
            }
            else
            {
                meter.process (l.data(), c.mono ? nullptr : r.data(), c.blockSize);
            }
            reference.process (l.data(), c.mono ? nullptr : r.data(), c.blockSize);

            for (int ch = 0; ch < 2; ++ch)
            {
                // The peak follows max (|x|, p d) per sample. A block's products of powers and
                // its float sums differ from the running values in their last bits, a drift
                // of about 1e-7 per block: far below what a meter can show.
                ASSERT_NEAR (meter.peakLevel[ch].load(), reference.pk[ch], 1e-4 * reference.pk[ch] + 1e-30) << "block " << b;
                ASSERT_NEAR (meter.rmsLevel[ch].load(), std::sqrt (reference.ms[ch]), 1e-4 * std::sqrt (reference.ms[ch]) + 1e-30) << "block " << b;
            }
            ASSERT_NEAR (meter.correlation.load(), reference.correlation(), 1e-4) << "block " << b;
        }

        // A mono signal is one channel twice.
        if (c.mono)
        {
            EXPECT_EQ (meter.rmsLevel[0].load(), meter.rmsLevel[1].load());
        }
    }
}

TEST (Meters, TheOutputMeterReadsTheOutput)
{
    // With nothing between them the output meter takes the input meter's measure; any step
    // that writes to the block makes it measure for itself.
    struct Case
    {
        const char* name;
        const char* id;
        float value;
        double outputOverInput;
    };
    const Case cases[] { { "nothing in the way", nullptr, 0.0f, 1.0 },
                         { "output trim", "main.outGain", -6.0f, std::pow (10.0, -6.0 / 20.0) },
                         { "a module trim", "eq.trim", -12.0f, std::pow (10.0, -12.0 / 20.0) },
                         // the dry half is the input before the +3 dB input trim the meter saw
                         { "master mix against a trimmed module", "main.mix", 0.5f,
                           0.5 * (std::pow (10.0, -12.0 / 20.0) + std::pow (10.0, -3.0 / 20.0)) } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ProcessorHarness h;
        h.allModulesOff();
        h.set ("main.inGain", 3.0f);
        if (c.id != nullptr)
        {
            if (juce::String (c.id) != "main.outGain")
            {
                h.set ("eq.on", 1.0f);
                h.set ("eq.trim", -12.0f);
            }
            h.set (c.id, c.value);
        }
        h.prepare();
        h.processor.editorOpened();
        h.run (signals::noise (48000, 0.2f, 5), signals::noise (48000, 0.1f, 6));

        for (int ch = 0; ch < 2; ++ch)
            EXPECT_NEAR (h.processor.outputMeter.rmsLevel[ch].load() / h.processor.inputMeter.rmsLevel[ch].load(), c.outputOverInput, 1e-4);
    }
}

TEST (Displays, MetersRunWhileAnEditorIsOpenAndReadThePresentLevelWhenOneOpens)
{
    // One processor meters all along; the other only from the block after an editor opens.
    ProcessorHarness always, later;
    for (auto* h : { &always, &later })
    {
        h->allModulesOff();
        h->prepare();
    }
    always.processor.editorOpened();
    const auto loud = signals::noise (48000, 0.6f, 11), quiet = signals::noise (48000, 0.1f, 12);

    for (auto* h : { &always, &later })
        h->run (loud, loud);
    EXPECT_EQ (later.processor.outputMeter.rmsLevel[0].load(), 0.0f) << "no editor: no metering";

    // The sound drops just before the editor opens: it must show the new level at once, not
    // the old one nor a level rising from nothing.
    later.processor.editorOpened();
    for (auto* h : { &always, &later })
        h->run (std::vector<float> (quiet.begin(), quiet.begin() + 512), std::vector<float> (quiet.begin(), quiet.begin() + 512));
    const auto quietRms = signals::rms (quiet.data(), 512);
    EXPECT_NEAR (later.processor.outputMeter.rmsLevel[0].load(), quietRms, 0.05 * quietRms);
    EXPECT_GT (always.processor.outputMeter.rmsLevel[0].load(), 2.0 * quietRms) << "the 300 ms average still remembers";

    // Three seconds (ten time constants) later both read the same.
    for (int second = 0; second < 3; ++second)
        for (auto* h : { &always, &later })
            h->run (quiet, quiet);
    const auto& a = always.processor.outputMeter;
    const auto& b = later.processor.outputMeter;
    EXPECT_NEAR (b.rmsLevel[1].load(), a.rmsLevel[1].load(), 1e-3 * a.rmsLevel[1].load());
    EXPECT_NEAR (b.peakLevel[1].load(), a.peakLevel[1].load(), 1e-3 * a.peakLevel[1].load());

    // Closing drops the levels to 0 at the next block.
    later.processor.editorClosed();
    later.run (quiet, quiet);
    EXPECT_EQ (later.processor.inputMeter.peakLevel[0].load(), 0.0f);
}

TEST (Displays, ScopesAndPeakLevelsAreWrittenOnlyWhileAnEditorIsOpen)
{
    ProcessorHarness h;
    h.allModulesOff();
    h.set ("eq.on", 1.0f);
    h.prepare();
    const auto ramp = [] (float top)
    {
        std::vector<float> r (512);
        for (size_t i = 0; i < r.size(); ++i)
            r[i] = top * (float) (i + 1) / 512.0f;
        return r;
    };
    auto& eqScope = h.processor.moduleScopes[1];

    runBlock (h, ramp (0.5f), ramp (0.5f));
    EXPECT_EQ (eqScope.getWriteIndex(), 0u) << "no editor: nothing written";
    EXPECT_EQ (h.processor.modulePeakLevels[1].load(), 0.0f);

    h.processor.editorOpened();
    runBlock (h, ramp (0.5f), ramp (0.5f));
    EXPECT_EQ (eqScope.getWriteIndex(), 512u);
    EXPECT_FLOAT_EQ (scopeLeft (h.processor, 1).back(), 0.5f);
    EXPECT_FLOAT_EQ (h.processor.modulePeakLevels[1].load(), 0.5f);

    // Closed: the next block writes nothing and marks what the scopes hold as stale.
    h.processor.editorClosed();
    runBlock (h, ramp (0.25f), ramp (0.25f));
    EXPECT_EQ (eqScope.getWriteIndex(), 512u);
    EXPECT_EQ (signals::peak (scopeLeft (h.processor, 1)), 0.0);
    EXPECT_EQ (h.processor.modulePeakLevels[1].load(), 0.0f);

    // Opened again: no old picture before the first block, then only what came since.
    h.processor.editorOpened();
    EXPECT_EQ (signals::peak (scopeLeft (h.processor, 1)), 0.0);
    runBlock (h, ramp (0.75f), ramp (0.75f));
    const auto latest = scopeLeft (h.processor, 1);
    EXPECT_EQ (signals::peak (latest.data(), 1536), 0.0);
    EXPECT_FLOAT_EQ (latest[1536], 0.75f / 512.0f);
    EXPECT_FLOAT_EQ (latest.back(), 0.75f);
    EXPECT_FLOAT_EQ (h.processor.modulePeakLevels[1].load(), 0.75f);
}

TEST (Scopes, SilenceAndStaleMarksReadAsZerosWrittenOneByOne)
{
    // One ring gets explicit zeros, the other writeSilence; after every step both read the
    // same. The silence runs past the ring's length, where only the index moves.
    ScopeBuffer zeros, silence;
    zeros.prepare();
    silence.prepare();
    const auto noise = signals::noise (3000, 0.5f, 9);
    const std::vector<float> nothing (5000, 0.0f);

    const auto same = [&] (const char* step)
    {
        SCOPED_TRACE (step);
        std::vector<float> l1 (2048), r1 (2048), l2 (2048), r2 (2048);
        zeros.copyLatest (l1.data(), r1.data());
        silence.copyLatest (l2.data(), r2.data());
        EXPECT_EQ (zeros.getWriteIndex(), silence.getWriteIndex());
        EXPECT_EQ (l1, l2);
        EXPECT_EQ (r1, r2);
        return l2;
    };

    for (auto* s : { &zeros, &silence })
        s->write (noise.data(), nullptr, 3000);
    zeros.write (nothing.data(), nothing.data(), 1000);
    silence.writeSilence (1000);
    const auto tail = same ("a short silence after sound");
    EXPECT_GT (signals::peak (tail.data(), 1048), 0.1);

    for (int i = 0; i < 8; ++i)
    {
        zeros.write (nothing.data(), nothing.data(), 5000);
        silence.writeSilence (5000);
    }
    EXPECT_EQ (signals::peak (same ("a silence longer than the ring")), 0.0);

    for (auto* s : { &zeros, &silence })
        s->write (noise.data(), noise.data(), 700);
    EXPECT_GT (signals::peak (same ("sound again")), 0.1);

    // A stale mark hides everything written before it, however long the writes go on after.
    for (auto* s : { &zeros, &silence })
        s->discardHistory();
    EXPECT_EQ (signals::peak (same ("marked stale")), 0.0);
    for (auto* s : { &zeros, &silence })
        s->write (noise.data(), noise.data(), 100);
    const auto after = same ("100 new samples");
    EXPECT_EQ (signals::peak (after.data(), 1948), 0.0);
    EXPECT_EQ (after[1948], noise[0]);
    for (int i = 0; i < 20; ++i)
        for (auto* s : { &zeros, &silence })
            s->write (noise.data(), noise.data(), 3000);
    EXPECT_EQ (same ("long after")[0], noise[(size_t) ((60000 - 2048) % 3000)]);
}

TEST (BlockPath, ExactSilenceFromTheHostIsMarkedClearedAndReadsAsSilence)
{
    ProcessorHarness h;
    h.allModulesOff();
    h.set ("util.on", 1.0f); // neutral: leaves the block alone
    h.set ("main.outGain", -3.0f);
    h.prepare();
    h.processor.editorOpened();
    h.run (signals::noise (24000, 0.5f));

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> block (2, 512);
    for (int b = 0; b < 1000; ++b) // about ten seconds
    {
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::clear (block.getWritePointer (ch), 512);
        ASSERT_FALSE (block.hasBeenCleared()) << "zeros written by hand: the flag is ours to set";
        h.processor.processBlock (block, midi);
        ASSERT_TRUE (block.hasBeenCleared()) << "block " << b;
    }

    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_LT (h.processor.inputMeter.peakLevel[ch].load(), 1.0e-6f);
        EXPECT_LT (h.processor.outputMeter.rmsLevel[ch].load(), 1.0e-6f);
    }
    EXPECT_EQ (h.processor.outputMeter.correlation.load(), 0.0f);
    EXPECT_EQ (signals::peak (scopeLeft (h.processor, 3)), 0.0);

    // A negative zero is not +0.0 to the bit: the block is left as it came.
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::clear (block.getWritePointer (ch), 512);
    block.setSample (1, 100, -0.0f);
    h.processor.processBlock (block, midi);
    EXPECT_FALSE (block.hasBeenCleared());
    EXPECT_TRUE (std::signbit (block.getSample (1, 100)));
}
