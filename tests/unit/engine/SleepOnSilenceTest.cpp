#include "support/ProcessorHarness.h"
#include "support/SignalTools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

// Modules skip their work on silence once their tails are gone. Whatever the settings, that
// must not be heard: the output of a processor that sleeps and of one that works through
// every silent block may differ by no more than -120 dBFS, even where a large gain follows
// a quiet tail.

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr double allowedDifference = 1.0e-6; // -120 dBFS

float dbToGain (double dB) { return (float) std::pow (10.0, dB / 20.0); }

/** A piece of the material: noise at a level for a length, or exact digital silence. */
struct Piece
{
    double seconds;
    double levelDb; // below -500: digital silence
    double fadeToDb = 0.0; // when not 0, the level glides there over the piece
};

std::vector<float> render (const std::vector<Piece>& pieces, int seed)
{
    std::vector<float> out;
    for (const auto& p : pieces)
    {
        const auto n = (int) (p.seconds * rate);
        const auto noise = signals::noise (n, 1.0f, seed++);
        for (int i = 0; i < n; ++i)
        {
            if (p.levelDb < -500.0)
            {
                out.push_back (0.0f);
                continue;
            }
            const auto db = p.fadeToDb != 0.0 ? p.levelDb + (p.fadeToDb - p.levelDb) * i / n : p.levelDb;
            out.push_back (noise[(size_t) i] * dbToGain (db) * 1.7320508f); // RMS at the level
        }
    }
    return out;
}

/** A change made to both processors at a sample position (block-aligned). */
struct Change
{
    double atSeconds;
    std::function<void (ProcessorHarness&)> apply;
};

struct Outcome
{
    double worst = 0.0;
    double loudest = 0.0;
    int sleptBlocks = 0;
};

bool anyAsleep (const VelmoAudioProcessor& p)
{
    return p.saturation.isAsleep() || p.eq.isAsleep() || p.filter.isAsleep() || p.dynamics.asleep || p.delay.asleep || p.reverb.isAsleep();
}

/** Runs the same material and changes through a processor that may sleep and one that may
    not, block by block; returns the largest difference between their outputs. */
Outcome compare (const std::function<void (ProcessorHarness&)>& setup, const std::vector<float>& left,
                 const std::vector<float>& right, const std::vector<Change>& changes = {})
{
    ProcessorHarness sleeping, awake;
    for (auto* h : { &sleeping, &awake })
    {
        setup (*h);
        h->prepare (rate, blockSize);
    }
    awake.processor.setSleepOnSilence (false);

    Outcome o;
    juce::MidiBuffer midi;
    const auto n = (int) left.size();
    size_t nextChange = 0;

    for (int start = 0; start < n; start += blockSize)
    {
        while (nextChange < changes.size() && changes[nextChange].atSeconds * rate <= start)
        {
            changes[nextChange].apply (sleeping);
            changes[nextChange].apply (awake);
            ++nextChange;
        }

        const auto len = std::min (blockSize, n - start);
        juce::AudioBuffer<float> a (2, len), b (2, len);
        for (auto* block : { &a, &b })
        {
            block->copyFrom (0, 0, left.data() + start, len);
            block->copyFrom (1, 0, right.data() + start, len);
        }
        sleeping.processor.processBlock (a, midi);
        awake.processor.processBlock (b, midi);

        if (anyAsleep (sleeping.processor))
            ++o.sleptBlocks;
        EXPECT_FALSE (anyAsleep (awake.processor));

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < len; ++i)
            {
                o.worst = std::max (o.worst, (double) std::abs (a.getSample (c, i) - b.getSample (c, i)));
                o.loudest = std::max (o.loudest, (double) std::abs (b.getSample (c, i)));
            }
    }
    return o;
}

Outcome compare (const std::function<void (ProcessorHarness&)>& setup, const std::vector<Piece>& pieces,
                 const std::vector<Change>& changes = {})
{
    return compare (setup, render (pieces, 11), render (pieces, 97), changes);
}

constexpr double silent = -1000.0;
} // namespace

TEST (SleepOnSilence, NeverAudibleUnderTheCasesThatOnceGated)
{
    struct Case
    {
        const char* name;
        std::function<void (ProcessorHarness&)> setup;
        std::vector<Piece> material;
    };

    const auto utilityLift = [] (ProcessorHarness& h) { h.set ("util.gain", 60.0f); };

    const Case cases[] {
        { "-130 dBFS noise, Utility +60 dB, the rest off", [&] (ProcessorHarness& h)
          {
              h.allModulesOff();
              h.set ("util.on", 1.0f);
              utilityLift (h);
          },
          { { 1.0, -130.0 }, { 0.5, silent }, { 0.5, -130.0 } } },
        { "-130 dBFS noise, Utility +60 dB, the default chain", utilityLift, { { 1.0, -130.0 }, { 0.5, silent }, { 0.5, -130.0 } } },
        { "Reverb at 50 % after a -60 dBFS burst, Utility +60 dB", [&] (ProcessorHarness& h)
          {
              h.allModulesOff();
              h.set ("util.on", 1.0f);
              h.set ("rev.on", 1.0f);
              h.set ("rev.mix", 0.5f);
              utilityLift (h);
          },
          { { 0.3, -60.0 }, { 6.0, silent } } },
        { "MS-20 low-pass at 60 % with 90 % resonance", [&] (ProcessorHarness& h)
          {
              h.allModulesOff();
              h.set ("flt.on", 1.0f);
              h.set ("flt.mode", 4.0f);
              h.set ("flt.knob", -0.6f);
              h.set ("flt.reso", 0.9f);
              h.set ("util.on", 1.0f);
              utilityLift (h);
          },
          { { 0.3, -40.0 }, { 3.0, silent } } },
        { "Dynamics makeup and stage input on a fade", [] (ProcessorHarness& h)
          {
              h.set ("dyn.makeup", 24.0f);
              h.set ("dyn.stageInput", 24.0f);
              h.set ("dyn.trim", 12.0f);
              h.set ("main.outGain", 12.0f);
          },
          { { 0.5, -60.0, -90.0 }, { 1.0, -90.0, -103.0 }, { 0.5, -103.0, -140.0 }, { 2.0, silent } } },
        { "Reverb tail under the EQ, Saturation, Dynamics and Utility gains at their tops", [&] (ProcessorHarness& h)
          {
              // The Reverb first (as by default), then every EQ band boosting around 1 kHz,
              // full drive, Dynamics makeup and stage input, the Utility after the chain, the
              // trims and Out Gain at their tops: what the Reverb holds at -320 dBFS comes out
              // well above -120 dBFS, so its tail must play on far below that (it sleeps some
              // ten seconds after the burst).
              h.allModulesOff();
              for (auto* on : { "rev.on", "eq.on", "sat.on", "dyn.on", "util.on" })
                  h.set (on, 1.0f);
              h.set ("rev.mix", 1.0f);
              h.set ("rev.decay", 0.0f);
              h.set ("eq.band1.freq", 20000.0f);
              h.set ("eq.band6.freq", 20.0f);
              for (int band = 1; band <= 6; ++band)
                  h.set ("eq.band" + juce::String (band) + ".gain", 18.0f);
              for (int band = 2; band <= 5; ++band)
              {
                  h.set ("eq.band" + juce::String (band) + ".freq", 1000.0f);
                  h.set ("eq.band" + juce::String (band) + ".q", 0.1f);
              }
              h.set ("sat.drive", 1.0f);
              h.set ("dyn.stage", 1.0f);
              h.set ("dyn.makeup", 24.0f);
              h.set ("dyn.stageInput", 24.0f);
              for (auto* trim : { "rev.trim", "eq.trim", "sat.trim", "dyn.trim" })
                  h.set (trim, 12.0f);
              h.set ("util.prePost", 1.0f);
              utilityLift (h);
              h.set ("main.outGain", 12.0f);
          },
          { { 0.3, -100.0 }, { 11.5, silent } } },
    };

    for (const auto& c : cases)
    {
        const auto o = compare (c.setup, c.material);
        EXPECT_LE (o.worst, allowedDifference) << c.name;
        EXPECT_GT (o.loudest, 1.0e-5) << c.name; // something well above the limit was playing
    }
}

TEST (SleepOnSilence, NeverAudibleUnderRandomSettingsAndLargeLaterGains)
{
    // Every module's main controls drawn at random, the module order shuffled, and the gains
    // that follow the chain (trims, Utility, Out Gain) mostly near their tops. The material:
    // a burst, a long silence in which the chain falls asleep (and a control moves), a faint
    // burst that wakes it, silence again.
    juce::Random rng (20261213);
    int slept = 0;

    for (int round = 0; round < 12; ++round)
    {
        const auto pick = [&rng] (float lo, float hi) { return lo + rng.nextFloat() * (hi - lo); };
        std::vector<std::pair<juce::String, float>> values {
            { "util.gain", pick (20.0f, 60.0f) },
            { "util.prePost", (float) rng.nextInt (2) },
            { "util.dcBlock", (float) rng.nextInt (2) },
            { "util.bassMono", (float) rng.nextInt (2) },
            { "main.outGain", pick (0.0f, 12.0f) },
            { "sat.mode", (float) rng.nextInt (9) },
            { "sat.drive", pick (0.0f, 1.0f) },
            { "eq.band2.gain", pick (-18.0f, 18.0f) },
            { "eq.band4.gain", pick (0.0f, 18.0f) },
            { "eq.band3.dynRange", pick (-24.0f, 24.0f) },
            { "flt.mode", (float) rng.nextInt (7) },
            { "flt.knob", pick (-1.0f, 1.0f) },
            { "flt.reso", pick (0.0f, 0.95f) },
            { "flt.drive", pick (0.0f, 1.0f) },
            { "dyn.mode", (float) rng.nextInt (4) },
            { "dyn.stage", (float) rng.nextInt (2) },
            { "dyn.threshold", pick (-60.0f, 0.0f) },
            { "dyn.makeup", pick (0.0f, 24.0f) },
            { "dyn.stageInput", pick (0.0f, 24.0f) },
            { "dyn.depth", pick (0.0f, 1.0f) },
            { "dly.mix", pick (0.0f, 1.0f) },
            { "dly.sync", 0.0f },
            { "dly.time", pick (20.0f, 300.0f) },
            { "dly.feedback", pick (0.0f, 0.7f) },
            { "dly.pingPong", (float) rng.nextInt (2) },
            { "dly.diffusion", pick (0.0f, 1.0f) },
            { "rev.type", (float) rng.nextInt (3) },
            { "rev.mix", pick (0.0f, 1.0f) },
            { "rev.decay", pick (0.0f, 0.4f) },
            { "rev.size", pick (0.0f, 1.0f) },
        };
        for (const auto* trim : { "sat.trim", "eq.trim", "flt.trim", "dyn.trim", "dly.trim", "rev.trim" })
            values.push_back ({ trim, pick (0.0f, 12.0f) });
        for (const auto* on : { "sat.on", "eq.on", "flt.on", "dyn.on", "dly.on", "rev.on" })
            values.push_back ({ on, rng.nextInt (4) == 0 ? 0.0f : 1.0f });

        std::array<int, 6> order { 0, 1, 2, 3, 4, 5 };
        for (int i = 5; i > 0; --i)
            std::swap (order[(size_t) i], order[(size_t) rng.nextInt (i + 1)]);
        uint32_t word = 0;
        for (int i = 0; i < 6; ++i)
            word |= (uint32_t) order[(size_t) i] << (3 * i);

        const auto burstDb = pick (-100.0f, -20.0f);
        const auto newTime = pick (5.0f, 300.0f);
        const auto outcome = compare (
            [&] (ProcessorHarness& h)
            {
                for (const auto& [id, value] : values)
                    h.set (id, value);
                h.processor.moduleOrder = word;
            },
            { { 0.3, burstDb }, { 5.0, silent }, { 0.2, burstDb - 40.0 }, { 1.5, silent } },
            { { 3.0, [newTime] (ProcessorHarness& h) { h.set ("dly.time", newTime); } } });

        EXPECT_LE (outcome.worst, allowedDifference) << "round " << round;
        slept += outcome.sleptBlocks > 0 ? 1 : 0;
    }

    EXPECT_GT (slept, 6); // the comparison means something only where modules slept
}
