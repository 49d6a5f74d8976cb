#include "modules/EqModule.h"
#include "support/SignalTools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
constexpr double rate48k = 48000.0;

/** The EQ as a new processor sets it: every gain and range 0, the cut bands at
    20 Hz and 20 kHz, the other bands at their default frequencies. */
EqSettings flatSettings()
{
    static constexpr float defaultFreqs[eqNumBands] = { 20.0f, 90.0f, 250.0f, 1000.0f, 3500.0f, 8000.0f, 12000.0f, 20000.0f };
    EqSettings s;
    for (int b = 0; b < eqNumBands; ++b)
        s.bands[(size_t) b].freq = defaultFreqs[b];
    return s;
}

/** Runs a whole buffer through the module in blocks of the given sizes (cycled). */
void processInBlocks (EqModule& eq, juce::AudioBuffer<float>& buffer, const EqSettings& settings,
                      std::vector<int> blockSizes = { 512 })
{
    size_t next = 0;
    for (int start = 0; start < buffer.getNumSamples();)
    {
        const auto n = std::min (blockSizes[next++ % blockSizes.size()], buffer.getNumSamples() - start);
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, n);
        eq.process (block, settings);
        start += n;
    }
}

/** Level change in dB at `frequency` of one designed band, fed a one-second unit sine
    (the first half lets the filter settle; the second half is measured). */
double bandGainDb (int band, const EqBandSettings& settings, double rate, double frequency)
{
    auto filter = designEqBand (band, settings, rate);
    auto x = signals::sine (frequency, rate, (int) rate);
    for (auto& s : x)
        s = filter.processSample (0, s);
    return signals::gainToDb (signals::amplitudeAt (x, frequency, rate, (int) rate / 2));
}

double channelGainDb (const juce::AudioBuffer<float>& out, const std::vector<float>& in, int ch, double frequency, double rate)
{
    const auto skip = (int) in.size() / 2;
    const auto o = signals::channel (out, ch);
    return signals::gainToDb (signals::amplitudeAt (o, frequency, rate, skip) / signals::amplitudeAt (in, frequency, rate, skip));
}

bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int ch)
{
    return signals::channel (a, ch) == signals::channel (b, ch);
}

/** A bell or shelf with these values (the band index decides which). */
EqBandSettings gainBand (float freq, float gain, float q)
{
    EqBandSettings s;
    s.freq = freq;
    s.gain = gain;
    s.q = q;
    return s;
}

EqBandSettings cut (float freq, int slope)
{
    EqBandSettings s;
    s.freq = freq;
    s.slope = slope;
    return s;
}

/** Stereo passes of several stages run paired in four-lane registers where the processor
    has AVX (every CI machine) and in two-lane SSE2 registers where it has not: the tests
    that run such passes run both. */
constexpr bool bothStereoPaths[] = { false, true };

std::string pathName (bool forceSse2)
{
    return forceSse2 ? "SSE2 passes" : "the machine's widest passes";
}
} // namespace

//==============================================================================
TEST (EqBandDesign, BellsAndShelvesHitTheirGainsAtCentreAndCorner)
{
    // A bell reaches its gain at its centre; a shelf (slope 1) is half-way (in dB) at
    // its corner and reaches its full gain far inside the shelf. 0.05 dB is the
    // measurement's accuracy; the far-inside points allow for how close the shelf
    // gets two decades away.
    struct Case
    {
        const char* name;
        int band;
        EqBandSettings settings;
        double probeHz;
        double expectedDb;
        double toleranceDb;
    };

    const Case cases[] = {
        { "bell +6 dB at its centre", 3, gainBand (1000.0f, 6.0f, 1.0f), 1000.0, 6.0, 0.05 },
        { "narrow bell -12 dB at its centre", 2, gainBand (250.0f, -12.0f, 4.0f), 250.0, -12.0, 0.05 },
        { "wide bell +18 dB at its centre", 5, gainBand (8000.0f, 18.0f, 0.3f), 8000.0, 18.0, 0.05 },
        { "bell leaves two octaves away almost alone", 4, gainBand (3500.0f, 12.0f, 4.0f), 875.0, 0.0, 0.1 },
        { "low shelf +12 dB: half at the corner", 1, gainBand (300.0f, 12.0f, 1.0f), 300.0, 6.0, 0.05 },
        { "low shelf +12 dB: full gain deep inside", 1, gainBand (300.0f, 12.0f, 1.0f), 20.0, 12.0, 0.1 },
        { "low shelf +12 dB: flat far above", 1, gainBand (300.0f, 12.0f, 1.0f), 15000.0, 0.0, 0.05 },
        { "high shelf -10 dB: half at the corner", 6, gainBand (2000.0f, -10.0f, 1.0f), 2000.0, -5.0, 0.05 },
        { "high shelf -10 dB: full cut deep inside", 6, gainBand (2000.0f, -10.0f, 1.0f), 20000.0, -10.0, 0.1 },
        { "high shelf -10 dB: flat far below", 6, gainBand (2000.0f, -10.0f, 1.0f), 40.0, 0.0, 0.05 },
        { "shelf ignores q", 6, gainBand (2000.0f, -10.0f, 9.0f), 2000.0, -5.0, 0.05 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto measuredDb = bandGainDb (c.band, c.settings, rate48k, c.probeHz);
        EXPECT_NEAR (measuredDb, c.expectedDb, c.toleranceDb);

        // The response the panel draws from the double design matches what the
        // float filter does.
        const auto drawnDb = signals::gainToDb (designEqBand (c.band, c.settings, rate48k).magnitudeAt (c.probeHz, rate48k));
        EXPECT_NEAR (drawnDb, measuredDb, 0.02);
    }
}

TEST (EqBandDesign, CutBandsAre3dBDownAtTheirFrequencyAndSteepenWithSlope)
{
    // Butterworth: 3.01 dB down at the cut frequency for every order; one octave into
    // the stop band 10 log10 (1 + 4^N) dB down, so about 6 dB per octave per order.
    // The low-pass probe at 2 kHz sits a hair beyond an octave after the bilinear
    // warping, hence the looser tolerance there.
    struct Case
    {
        int slope;
        int order;
    };

    const Case cases[] = { { 0, 1 }, { 1, 2 }, { 2, 3 }, { 3, 4 }, { 4, 6 }, { 5, 8 } };

    double lastHighPassDb = 0.0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("slope index " + std::to_string (c.slope));
        const auto octaveDb = -10.0 * std::log10 (1.0 + std::pow (4.0, c.order));

        EXPECT_NEAR (bandGainDb (0, cut (1000.0f, c.slope), rate48k, 1000.0), -3.01, 0.05);
        EXPECT_NEAR (bandGainDb (7, cut (1000.0f, c.slope), rate48k, 1000.0), -3.01, 0.05);

        const auto highPassDb = bandGainDb (0, cut (1000.0f, c.slope), rate48k, 500.0);
        EXPECT_NEAR (highPassDb, octaveDb, 0.1);
        EXPECT_NEAR (bandGainDb (7, cut (1000.0f, c.slope), rate48k, 2000.0), octaveDb, 0.5);
        EXPECT_LT (highPassDb, lastHighPassDb - 5.0);
        lastHighPassDb = highPassDb;

        // Far into the pass band the cut leaves the signal alone.
        EXPECT_NEAR (bandGainDb (0, cut (100.0f, c.slope), rate48k, 5000.0), 0.0, 0.01);
        EXPECT_NEAR (bandGainDb (7, cut (10000.0f, c.slope), rate48k, 200.0), 0.0, 0.01);
    }
}

TEST (EqBandDesign, OutOfRangeSettingsClampToTheirLimits)
{
    struct Case
    {
        const char* name;
        int band;
        EqBandSettings settings;
        double rate;
        EqBandSettings sameAs;
        double sameAsRate;
        int expectedCount;
    };

    const Case cases[] = {
        { "frequency below 10 Hz designs at 10 Hz", 3, gainBand (2.0f, 6.0f, 1.0f), rate48k, gainBand (10.0f, 6.0f, 1.0f), rate48k, 1 },
        { "frequency above 0.49 x rate designs there", 6, gainBand (40000.0f, 6.0f, 1.0f), rate48k, gainBand (23520.0f, 6.0f, 1.0f), rate48k, 1 },
        { "cut frequency above 0.49 x rate designs there", 7, cut (30000.0f, 5), 44100.0, cut (21609.0f, 5), 44100.0, 4 },
        { "bell q below 0.1 designs with 0.1", 2, gainBand (250.0f, 6.0f, 0.05f), rate48k, gainBand (250.0f, 6.0f, 0.1f), rate48k, 1 },
        { "bell q above 18 designs with 18", 2, gainBand (250.0f, 6.0f, 30.0f), rate48k, gainBand (250.0f, 6.0f, 18.0f), rate48k, 1 },
        { "slope below 0 is 6 dB/oct", 0, cut (100.0f, -2), rate48k, cut (100.0f, 0), rate48k, 1 },
        { "slope above 5 is 48 dB/oct", 0, cut (100.0f, 9), rate48k, cut (100.0f, 5), rate48k, 4 },
        { "18 dB/oct is two sections", 7, cut (5000.0f, 2), rate48k, cut (5000.0f, 2), rate48k, 2 },
        { "36 dB/oct is three sections", 7, cut (5000.0f, 4), rate48k, cut (5000.0f, 4), rate48k, 3 },
        { "rate 0 designs at 48 kHz", 4, gainBand (3500.0f, -4.0f, 2.0f), 0.0, gainBand (3500.0f, -4.0f, 2.0f), rate48k, 1 },
        { "gain 0 still counts its stage", 4, gainBand (3500.0f, 0.0f, 2.0f), rate48k, gainBand (3500.0f, 0.0f, 2.0f), rate48k, 1 },
    };

    // The settings are floats and the limits doubles (0.1f is not 0.1), hence 1e-7.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto f = designEqBand (c.band, c.settings, c.rate);
        const auto g = designEqBand (c.band, c.sameAs, c.sameAsRate);
        ASSERT_EQ (f.count, c.expectedCount);
        ASSERT_EQ (g.count, c.expectedCount);

        for (int i = 0; i < f.count; ++i)
        {
            const auto& a = f.stages[(size_t) i].coefficientsDouble;
            const auto& b = g.stages[(size_t) i].coefficientsDouble;
            EXPECT_NEAR (a.b0, b.b0, 1.0e-7);
            EXPECT_NEAR (a.b1, b.b1, 1.0e-7);
            EXPECT_NEAR (a.b2, b.b2, 1.0e-7);
            EXPECT_NEAR (a.a1, b.a1, 1.0e-7);
            EXPECT_NEAR (a.a2, b.a2, 1.0e-7);
        }
    }

    // A gain of 0 on a bell or shelf is an identity response.
    for (int band : { 1, 3, 6 })
    {
        auto f = designEqBand (band, gainBand (1000.0f, 0.0f, 3.0f), rate48k);
        const auto x = signals::noise (2048, 0.5f);
        for (const auto s : x)
            EXPECT_NEAR (f.processSample (0, s), s, 1.0e-6f);
    }
}

TEST (EqBandDesign, DesignsStayStableAtEveryRateWithBandsAtTheirExtremes)
{
    // Parameter extremes (20 Hz .. 20 kHz, +-18 dB, q 0.1 .. 18, every slope), the
    // dynamic bells' +-36 dB, and frequencies beyond both clamps.
    const double rates[] = { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 };
    const float freqs[] = { 1.0f, 20.0f, 20000.0f, 1.0e6f };
    const float gains[] = { -36.0f, -18.0f, 18.0f, 36.0f };
    const float qs[] = { 0.1f, 18.0f };

    auto check = [] (int band, const EqBandSettings& s, double rate)
    {
        auto f = designEqBand (band, s, rate);
        ASSERT_GE (f.count, 1);

        for (int i = 0; i < f.count; ++i)
        {
            const auto& st = f.stages[(size_t) i];
            // The float coefficients are the double design rounded.
            EXPECT_EQ (st.coefficients.b0, (float) st.coefficientsDouble.b0);
            EXPECT_EQ (st.coefficients.a1, (float) st.coefficientsDouble.a1);
            EXPECT_EQ (st.coefficients.a2, (float) st.coefficientsDouble.a2);
        }

        // 0.68 s: long enough for the response of a steep cut at the 10 Hz floor to peak
        // within the first quarter at every rate.
        auto y = signals::impulse ((int) (32768 * rate / 48000.0));
        for (auto& v : y)
            v = f.processSample (0, v);

        ASSERT_TRUE (signals::allFinite (y));
        // Whatever rings must die away, never grow.
        const auto quarter = (int) y.size() / 4;
        EXPECT_LE (signals::peak (y.data() + 3 * quarter, quarter), signals::peak (y.data(), quarter) + 1.0e-6);
    };

    for (const auto rate : rates)
    {
        for (const auto freq : freqs)
        {
            SCOPED_TRACE ("rate " + std::to_string (rate) + ", freq " + std::to_string (freq));

            for (int slope = 0; slope <= 5; ++slope)
            {
                check (0, cut (freq, slope), rate);
                check (7, cut (freq, slope), rate);
            }

            for (const auto gain : gains)
            {
                check (1, gainBand (freq, gain, 1.0f), rate);
                check (6, gainBand (freq, gain, 1.0f), rate);

                for (const auto q : qs)
                    check (3, gainBand (freq, gain, q), rate);
            }
        }
    }
}

//==============================================================================
TEST (EqModule, DefaultEqIsBitTransparent)
{
    juce::ScopedNoDenormals noDenormals;

    struct Case
    {
        const char* name;
        float lowCutHz, highCutHz, gainDb;
    };

    const Case cases[] = {
        { "parameter defaults", 20.0f, 20000.0f, 0.0f },
        { "cuts exactly at their off points", 20.5f, 19999.5f, 0.0f },
        { "gains just under 0.05 dB", 20.0f, 20000.0f, -0.049f },
    };

    const auto left = signals::noise (3000, 0.9f, 1);
    const auto right = signals::noise (3000, 0.9f, 2);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto settings = flatSettings();
        settings.bands[0].freq = c.lowCutHz;
        settings.bands[7].freq = c.highCutHz;
        for (int b = 1; b <= 6; ++b)
            settings.bands[(size_t) b].gain = c.gainDb;

        EqModule eq;
        eq.prepare (rate48k);
        auto buffer = signals::toBuffer (left, right);
        processInBlocks (eq, buffer, settings, { 512, 77, 1 });

        EXPECT_EQ (signals::channel (buffer, 0), left);
        EXPECT_EQ (signals::channel (buffer, 1), right);
    }

    // An empty block is a no-op.
    EqModule eq;
    eq.prepare (rate48k);
    juce::AudioBuffer<float> empty (2, 0);
    eq.process (empty, flatSettings());
}

TEST (EqModule, DesignsAtTheRunningRate)
{
    // A bell behind a steep low cut far below it: the two bands share one pass of five stages.
    // Left and right carry different tones, so each channel must run on its own filter state.
    for (const auto forceSse2 : bothStereoPaths)
    {
        for (const auto rate : { 22050.0, 44100.0, 96000.0, 192000.0 })
        {
            SCOPED_TRACE (pathName (forceSse2) + ", rate " + std::to_string (rate));
            auto settings = flatSettings();
            settings.bands[0] = cut (30.0f, 5);
            settings.bands[3] = gainBand (1000.0f, 6.0f, 1.0f);

            EqModule eq;
            eq.prepare (rate);
            eq.forceSse2 = forceSse2;
            const auto left = signals::sine (1000.0, rate, (int) rate / 2, 0.25f);
            const auto right = signals::sine (3000.0, rate, (int) rate / 2, 0.4f);
            auto buffer = signals::toBuffer (left, right);
            processInBlocks (eq, buffer, settings);

            // The bell's own gain at 3 kHz, as designed (the cut is flat there to well under 0.01 dB).
            const auto at3k = signals::gainToDb (designEqBand (3, settings.bands[3], rate).magnitudeAt (3000.0, rate));
            ASSERT_GT (at3k, 0.5); // far enough from 6 dB and from 0 dB to tell the channels apart
            EXPECT_NEAR (channelGainDb (buffer, left, 0, 1000.0, rate), 6.0, 0.05);
            EXPECT_NEAR (channelGainDb (buffer, right, 1, 3000.0, rate), at3k, 0.05);
        }
    }
}

TEST (EqModule, ChannelRoutingFiltersOnlyTheSelectedSignal)
{
    // A +12 dB bell at 1 kHz on a 1 kHz tone. "Untouched" channels must come out
    // bit-identical: the other part of the mid/side pair is exactly 0 and stays 0.
    struct Case
    {
        const char* name;
        int chan;
        int numChannels;
        float rightSign; // R = rightSign x L
        bool leftFiltered, rightFiltered;
    };

    const Case cases[] = {
        { "stereo", eqChannelStereo, 2, 1.0f, true, true },
        { "side on a mono-compatible signal", eqChannelSide, 2, 1.0f, false, false },
        { "side on an anti-phase signal", eqChannelSide, 2, -1.0f, true, true },
        { "mid on a mono-compatible signal", eqChannelMid, 2, 1.0f, true, true },
        { "mid on an anti-phase signal", eqChannelMid, 2, -1.0f, false, false },
        { "left", eqChannelLeft, 2, 1.0f, true, false },
        { "right", eqChannelRight, 2, 1.0f, false, true },
        { "mono block, stereo", eqChannelStereo, 1, 1.0f, true, false },
        { "mono block, mid", eqChannelMid, 1, 1.0f, true, false },
        { "mono block, side", eqChannelSide, 1, 1.0f, false, false },
        { "mono block, left", eqChannelLeft, 1, 1.0f, true, false },
        { "mono block, right", eqChannelRight, 1, 1.0f, false, false },
    };

    const auto in = signals::sine (1000.0, rate48k, 24000, 0.25f);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto settings = flatSettings();
        settings.bands[3] = gainBand (1000.0f, 12.0f, 1.0f);
        settings.bands[3].chan = c.chan;

        auto right = in;
        for (auto& s : right)
            s *= c.rightSign;

        auto buffer = c.numChannels == 2 ? signals::toBuffer (in, right) : signals::toBuffer (in);
        const auto original = buffer;

        EqModule eq;
        eq.prepare (rate48k);
        processInBlocks (eq, buffer, settings);

        const bool filtered[] = { c.leftFiltered, c.rightFiltered };
        for (int ch = 0; ch < c.numChannels; ++ch)
        {
            SCOPED_TRACE ("channel " + std::to_string (ch));
            if (filtered[ch])
                EXPECT_NEAR (channelGainDb (buffer, signals::channel (original, ch), ch, 1000.0, rate48k), 12.0, 0.05);
            else
                EXPECT_TRUE (sameSamples (buffer, original, ch));
        }
    }
}

//==============================================================================
namespace
{
struct DynamicRun
{
    juce::AudioBuffer<float> output;
    std::vector<float> input;
    float publishedDb = 0.0f;
};

/** A steady tone at the bell's frequency through bell band 3 (1 kHz, q 1). */
DynamicRun runDynamicBell (float toneDbFs, float gain, float range, float threshold, int numSamples = 48000)
{
    auto settings = flatSettings();
    settings.bands[3] = gainBand (1000.0f, gain, 1.0f);
    settings.bands[3].dynRange = range;
    settings.bands[3].dynThr = threshold;

    DynamicRun run;
    run.input = signals::sine (1000.0, rate48k, numSamples, (float) std::pow (10.0, toneDbFs / 20.0));
    run.output = signals::toBuffer (run.input, run.input);

    EqModule eq;
    eq.prepare (rate48k);
    processInBlocks (eq, run.output, settings);
    run.publishedDb = eq.getDynamicGainDb (3);
    return run;
}
} // namespace

TEST (EqModule, DynamicBellOffsetFollowsLevelAgainstThresholdAndRange)
{
    juce::ScopedNoDenormals noDenormals;

    // The offset grows over the 12 dB above the threshold, to +range (boost) or
    // -range (cut). A tone's detected level lies between its mean absolute value
    // (peak - 3.9 dB) and its peak, so a tone peaking 6 dB above the threshold gets
    // between 2.1 / 12 and 6 / 12 of the range.
    struct Case
    {
        const char* name;
        float toneDbFs, gain, range, threshold;
        double minOffset, maxOffset;
    };

    const Case cases[] = {
        { "well above: full boost", -12.0f, 0.0f, 6.0f, -30.0f, 6.0, 6.0 },
        { "near: part of the boost", -24.0f, 0.0f, 6.0f, -30.0f, 1.0, 3.0 },
        { "below: nothing", -36.0f, 0.0f, 6.0f, -30.0f, 0.0, 0.0 },
        { "well above: full cut", -12.0f, 0.0f, -6.0f, -30.0f, -6.0, -6.0 },
        { "near: part of the cut", -24.0f, 0.0f, -6.0f, -30.0f, -3.0, -1.0 },
        { "below: no cut", -36.0f, 0.0f, -6.0f, -30.0f, 0.0, 0.0 },
        { "static gain plus a full boost", -12.0f, 3.0f, 6.0f, -30.0f, 6.0, 6.0 },
        { "gain plus offset clamps at 36 dB", -12.0f, 18.0f, 24.0f, -60.0f, 24.0, 24.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto run = runDynamicBell (c.toneDbFs, c.gain, c.range, c.threshold);

        EXPECT_GE (run.publishedDb, c.minOffset - 1.0e-4);
        EXPECT_LE (run.publishedDb, c.maxOffset + 1.0e-4);

        // The bell is applied with the offset it publishes (steady tone: the last
        // half second sees the same offset within the envelope's ripple).
        const auto expectedDb = juce::jlimit (-36.0, 36.0, (double) c.gain + run.publishedDb);
        EXPECT_NEAR (channelGainDb (run.output, run.input, 0, 1000.0, rate48k), expectedDb, 0.1);
        EXPECT_NEAR (channelGainDb (run.output, run.input, 1, 1000.0, rate48k), expectedDb, 0.1);
    }
}

TEST (EqModule, DynamicRangeBackToZeroRestoresTheStaticBellInThatBlock)
{
    juce::ScopedNoDenormals noDenormals;

    auto settings = flatSettings();
    settings.bands[3] = gainBand (1000.0f, 0.0f, 1.0f);
    settings.bands[3].dynRange = 6.0f;

    const auto loud = signals::sine (1000.0, rate48k, 24000, 0.25f);
    auto buffer = signals::toBuffer (loud, loud);

    EqModule eq;
    eq.prepare (rate48k);
    processInBlocks (eq, buffer, settings);
    ASSERT_NEAR (eq.getDynamicGainDb (3), 6.0f, 1.0e-4f);

    // Range 0 with gain 0: the bell is off again, passes the block untouched and
    // publishes no offset.
    settings.bands[3].dynRange = 0.0f;
    auto next = signals::toBuffer (loud, loud);
    const auto original = next;
    juce::AudioBuffer<float> block (next.getArrayOfWritePointers(), 2, 0, 512);
    eq.process (block, settings);
    EXPECT_EQ (eq.getDynamicGainDb (3), 0.0f);
    EXPECT_TRUE (sameSamples (next, original, 0));
    EXPECT_TRUE (sameSamples (next, original, 1));

    // Range 0 with gain +4: the static +4 dB bell, not the last dynamic +10 dB.
    settings.bands[3].dynRange = 6.0f;
    settings.bands[3].gain = 4.0f;
    auto again = signals::toBuffer (loud, loud);
    processInBlocks (eq, again, settings);
    ASSERT_NEAR (eq.getDynamicGainDb (3), 6.0f, 1.0e-4f);

    settings.bands[3].dynRange = 0.0f;
    auto staticRun = signals::toBuffer (loud, loud);
    processInBlocks (eq, staticRun, settings);
    EXPECT_EQ (eq.getDynamicGainDb (3), 0.0f);
    EXPECT_NEAR (channelGainDb (staticRun, loud, 0, 1000.0, rate48k), 4.0, 0.05);
}

TEST (EqModule, DynamicBellsWorkIn32SampleSubBlocksWhateverTheBlockSize)
{
    juce::ScopedNoDenormals noDenormals;

    // Sub-blocks start afresh with each block, so a block of 33 must behave as a
    // block of 32 followed by one of 1, and a block of 64 as two of 32.
    struct Case
    {
        const char* name;
        std::vector<int> blocks, sameAs;
    };

    const Case cases[] = {
        { "33 = 32 + 1", { 33 }, { 32, 1 } },
        { "64 = 32 + 32", { 64 }, { 32 } },
        { "100 = 32 + 32 + 32 + 4", { 100 }, { 32, 32, 32, 4 } },
    };

    auto settings = flatSettings();
    for (int b = 2; b <= 5; ++b)
    {
        settings.bands[(size_t) b].dynRange = b % 2 == 0 ? 9.0f : -9.0f;
        settings.bands[(size_t) b].dynThr = -40.0f;
    }

    const auto left = signals::noise (9900, 0.5f, 3);
    const auto right = signals::noise (9900, 0.5f, 4);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EqModule a, b;
        a.prepare (rate48k);
        b.prepare (rate48k);
        auto outA = signals::toBuffer (left, right);
        auto outB = signals::toBuffer (left, right);
        processInBlocks (a, outA, settings, c.blocks);
        processInBlocks (b, outB, settings, c.sameAs);

        EXPECT_TRUE (sameSamples (outA, outB, 0));
        EXPECT_TRUE (sameSamples (outA, outB, 1));
        for (int band = 2; band <= 5; ++band)
            EXPECT_EQ (a.getDynamicGainDb (band), b.getDynamicGainDb (band));
        EXPECT_NE (a.getDynamicGainDb (2), 0.0f);
    }
}

TEST (EqModule, MatchesTheBandsRunOneAfterAnotherSampleBySample)
{
    // The EQ runs neighbouring bands together in passes of several stages; whatever the
    // block size and however the stages fall into passes, every sample must be bit for bit
    // what the bands give when run one after another, one sample at a time.
    juce::ScopedNoDenormals noDenormals;

    auto stereo = flatSettings(); // ten stages
    stereo.bands[0] = cut (40.0f, 3);
    stereo.bands[7] = cut (16000.0f, 3);
    for (int b = 1; b <= 6; ++b)
        stereo.bands[(size_t) b].gain = b % 2 == 0 ? 3.0f : -4.5f;

    auto steep = stereo; // seventeen stages: passes of unequal runs
    steep.bands[0].slope = 5;
    steep.bands[7].slope = 2;
    steep.bands[6].freq = 9000.0f;
    steep.bands[7].freq = 18000.0f;
    steep.bands[5] = gainBand (7000.0f, 6.0f, 4.0f);

    auto split = stereo; // a mid band between two runs
    split.bands[3].chan = eqChannelMid;
    split.bands[0].slope = 2;

    struct Case
    {
        const char* name;
        EqSettings settings;
        int numChannels;
    };
    const Case cases[] = {
        { "ten stereo stages", stereo, 2 },
        { "seventeen stereo stages", steep, 2 },
        { "a mid band between runs", split, 2 },
        { "mono", steep, 1 },
    };

    const auto left = signals::noise (4000, 0.5f, 51);
    const auto right = signals::noise (4000, 0.5f, 52);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        auto expectedLeft = left;
        auto expectedRight = right;
        for (int b = 0; b < eqNumBands; ++b)
        {
            const auto& s = c.settings.bands[(size_t) b];
            if (! EqModule::isBandOn (b, s))
                continue;

            auto filter = designEqBand (b, s, rate48k);
            for (size_t i = 0; i < left.size(); ++i)
            {
                if (c.numChannels == 1)
                {
                    expectedLeft[i] = filter.processSample (0, expectedLeft[i]);
                }
                else if (s.chan == eqChannelMid)
                {
                    const auto mid = filter.processSample (0, (expectedLeft[i] + expectedRight[i]) * 0.5f);
                    const auto side = (expectedLeft[i] - expectedRight[i]) * 0.5f;
                    expectedLeft[i] = mid + side;
                    expectedRight[i] = mid - side;
                }
                else
                {
                    expectedLeft[i] = filter.processSample (0, expectedLeft[i]);
                    expectedRight[i] = filter.processSample (1, expectedRight[i]);
                }
            }
        }

        for (const auto forceSse2 : bothStereoPaths)
        {
            for (const int block : { 1, 3, 7, 64, 500 })
            {
                SCOPED_TRACE (pathName (forceSse2) + ", blocks of " + std::to_string (block));
                EqModule eq;
                eq.prepare (rate48k);
                eq.forceSse2 = forceSse2;
                auto buffer = c.numChannels == 2 ? signals::toBuffer (left, right) : signals::toBuffer (left);
                processInBlocks (eq, buffer, c.settings, { block });

                EXPECT_EQ (signals::channel (buffer, 0), expectedLeft);
                if (c.numChannels == 2)
                {
                    EXPECT_EQ (signals::channel (buffer, 1), expectedRight);
                }
            }
        }
    }
}

TEST (EqModule, BandStateIsClearedOnlyWhenTheBandChangesShapeOrComesBackOn)
{
    juce::ScopedNoDenormals noDenormals;

    // After some audio with `before` (and one block with `between`), a block with
    // `after`: when the state is cleared the block comes out as it would from a
    // freshly prepared EQ; when it is kept it matches an EQ that never changed.
    struct Case
    {
        const char* name;
        int band;
        EqBandSettings before, between, after;
        bool cleared;
    };

    auto withChan = [] (EqBandSettings s, int chan) { s.chan = chan; return s; };
    auto withThr = [] (EqBandSettings s, float thr) { s.dynThr = thr; return s; };

    auto withRange = [] (EqBandSettings s, float range) { s.dynRange = range; s.dynThr = -50.0f; return s; };

    const auto loudBell = gainBand (500.0f, 9.0f, 2.0f);
    const auto flatBell = gainBand (500.0f, 0.0f, 2.0f);

    const Case cases[] = {
        { "bell switched off and back on", 2, loudBell, flatBell, loudBell, true },
        { "dynamic bell switched off and back on by its range", 2, withRange (flatBell, 6.0f), flatBell, withRange (flatBell, 6.0f), true },
        { "cut band changes its number of sections", 0, cut (200.0f, 3), cut (200.0f, 3), cut (200.0f, 5), true },
        { "band moves to another channel", 2, loudBell, loudBell, withChan (loudBell, eqChannelLeft), true },
        { "only the dynamic threshold moves", 2, loudBell, withThr (loudBell, -10.0f), withThr (loudBell, -50.0f), false },
    };

    const auto left = signals::noise (4096, 0.5f, 5);
    const auto right = signals::noise (4096, 0.5f, 6);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto settingsFor = [&c] (const EqBandSettings& s)
        {
            auto settings = flatSettings();
            settings.bands[(size_t) c.band] = s;
            return settings;
        };

        auto run = [&] (EqModule& eq, const EqBandSettings& s, int start, int n)
        {
            auto buffer = signals::toBuffer (left, right);
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, start, n);
            eq.process (block, settingsFor (s));
            juce::AudioBuffer<float> result; // owns its samples, unlike a copy of the view
            result.makeCopyOf (block);
            return result;
        };

        EqModule changed, reference;
        changed.prepare (rate48k);
        reference.prepare (rate48k);

        for (int start = 0; start < 2048; start += 512)
        {
            run (changed, c.before, start, 512);
            run (reference, c.cleared ? c.after : c.before, start, 512);
        }

        run (changed, c.between, 2048, 512);
        run (reference, c.cleared ? c.after : c.before, 2048, 512);

        if (c.cleared)
            reference.prepare (rate48k);

        const auto out = run (changed, c.after, 2560, 512);
        const auto expected = run (reference, c.cleared ? c.after : c.before, 2560, 512);
        EXPECT_TRUE (sameSamples (out, expected, 0));
        EXPECT_TRUE (sameSamples (out, expected, 1));
    }
}

TEST (EqModule, EveryBandAtItsExtremesStaysFinite)
{
    juce::ScopedNoDenormals noDenormals;

    struct Extreme
    {
        float freq, gain, q, range, threshold;
        int slope, chan;
    };

    const Extreme extremes[] = {
        { 20.0f, 18.0f, 18.0f, 24.0f, -60.0f, 5, eqChannelStereo },
        { 20000.0f, -18.0f, 0.1f, -24.0f, 0.0f, 0, eqChannelSide },
        { 20.0f, -18.0f, 0.1f, 24.0f, -60.0f, 5, eqChannelMid },
        { 20000.0f, 18.0f, 18.0f, 24.0f, -60.0f, 5, eqChannelRight },
    };

    const auto left = signals::noise (8192, 1.0f, 7);
    const auto right = signals::noise (8192, 1.0f, 8);

    for (const auto rate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        for (const auto& e : extremes)
        {
            SCOPED_TRACE ("rate " + std::to_string (rate) + ", freq " + std::to_string (e.freq));
            EqSettings settings;
            for (auto& band : settings.bands)
                band = { e.freq, e.gain, e.q, e.slope, e.chan, e.threshold, e.range };

            EqModule eq;
            eq.prepare (rate);
            auto buffer = signals::toBuffer (left, right);
            processInBlocks (eq, buffer, settings, { 512, 33 });

            for (int ch = 0; ch < 2; ++ch)
                EXPECT_TRUE (signals::allFinite (signals::channel (buffer, ch)));
        }
    }
}

TEST (EqModule, DynamicBellListensOnlyToItsOwnChannel)
{
    juce::ScopedNoDenormals noDenormals;

    // A loud 1 kHz tone (-12 dBFS) against a -30 dB threshold and a +6 dB range: the
    // bell boosts fully when its own signal carries the tone and not at all when it
    // hears silence.
    struct Case
    {
        const char* name;
        int chan;
        int numChannels;
        float leftAmp, rightAmp;
        float expectedOffsetDb;
    };

    const Case cases[] = {
        { "side hears nothing of a mono-compatible tone", eqChannelSide, 2, 1.0f, 1.0f, 0.0f },
        { "side hears an anti-phase tone", eqChannelSide, 2, 1.0f, -1.0f, 6.0f },
        { "mid hears nothing of an anti-phase tone", eqChannelMid, 2, 1.0f, -1.0f, 0.0f },
        { "stereo listens to the mid", eqChannelStereo, 2, 1.0f, 1.0f, 6.0f },
        { "left ignores a tone on the right", eqChannelLeft, 2, 0.0f, 1.0f, 0.0f },
        { "right hears a tone on the right", eqChannelRight, 2, 0.0f, 1.0f, 6.0f },
        { "mono block: side hears nothing", eqChannelSide, 1, 1.0f, 0.0f, 0.0f },
        { "mono block: right hears nothing", eqChannelRight, 1, 1.0f, 0.0f, 0.0f },
        { "mono block: mid hears the channel", eqChannelMid, 1, 1.0f, 0.0f, 6.0f },
    };

    const auto tone = signals::sine (1000.0, rate48k, 12000, 0.25f);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto settings = flatSettings();
        settings.bands[3] = gainBand (1000.0f, 0.0f, 1.0f);
        settings.bands[3].chan = c.chan;
        settings.bands[3].dynRange = 6.0f;

        auto left = tone, right = tone;
        for (size_t i = 0; i < tone.size(); ++i)
        {
            left[i] *= c.leftAmp;
            right[i] *= c.rightAmp;
        }

        auto buffer = c.numChannels == 2 ? signals::toBuffer (left, right) : signals::toBuffer (left);
        EqModule eq;
        eq.prepare (rate48k);
        processInBlocks (eq, buffer, settings);
        EXPECT_NEAR (eq.getDynamicGainDb (3), c.expectedOffsetDb, 1.0e-4f);
    }
}

TEST (EqModule, DynamicBellAttacksWithinMillisecondsAndReleasesOverHundreds)
{
    juce::ScopedNoDenormals noDenormals;

    // Tone at -12 dBFS, 18 dB over the threshold: the 5 ms attack reaches the full
    // boost well within 20 ms; after the tone stops the 150 ms release keeps the
    // level above the top of the 12 dB span for about 100 ms and under the threshold
    // after about 300 ms.
    auto settings = flatSettings();
    settings.bands[3] = gainBand (1000.0f, 0.0f, 1.0f);
    settings.bands[3].dynRange = 6.0f;

    EqModule eq;
    eq.prepare (rate48k);

    auto runMs = [&] (int ms, float amplitude)
    {
        const auto n = (int) rate48k * ms / 1000;
        const auto x = signals::sine (1000.0, rate48k, n, amplitude);
        auto buffer = signals::toBuffer (x, x);
        processInBlocks (eq, buffer, settings, { 96 });
        return eq.getDynamicGainDb (3);
    };

    EXPECT_NEAR (runMs (20, 0.25f), 6.0f, 1.0e-4f);
    EXPECT_NEAR (runMs (50, 0.0f), 6.0f, 1.0e-4f);
    const auto later = runMs (100, 0.0f);
    EXPECT_GT (later, 0.0f);
    EXPECT_LT (later, 6.0f);
    EXPECT_EQ (runMs (450, 0.0f), 0.0f);
}

//==============================================================================
// Sleeping on silence

TEST (EqModule, SleepsOnSilenceAndWakesAsIfItNeverSlept)
{
    // Sound, a silence long enough for the bands to ring out, settings moved in the silence,
    // and sound again. The EQ must fall asleep (its output exactly zero and marked cleared),
    // publish the dynamic offsets an EQ working through the silence publishes, and match it
    // to -120 dBFS on every sample, the dynamic bells included: their envelopes released
    // while it slept, and some runs wake while that release still sets their gain.
    juce::ScopedNoDenormals noDenormals;
    constexpr int block = 500;
    constexpr int soundEnd = 20 * block;

    auto busy = flatSettings();
    busy.bands[0] = cut (40.0f, 5);
    busy.bands[1] = gainBand (90.0f, 6.0f, 1.0f);
    busy.bands[2] = gainBand (250.0f, -4.0f, 1.5f);
    busy.bands[2].chan = eqChannelMid;
    busy.bands[3] = gainBand (1000.0f, 3.0f, 8.0f);
    busy.bands[4] = gainBand (3500.0f, 5.0f, 2.0f);
    busy.bands[4].chan = eqChannelSide;
    busy.bands[5] = gainBand (8000.0f, -3.0f, 1.0f);
    busy.bands[5].chan = eqChannelRight;
    busy.bands[6] = gainBand (12000.0f, 4.0f, 1.0f);
    busy.bands[7] = cut (16000.0f, 3);

    // Bells only, riding their thresholds: they ring out within a few blocks, so the EQ
    // sleeps while the envelopes are still releasing.
    auto dynamic = flatSettings();
    dynamic.bands[2] = gainBand (500.0f, 2.0f, 1.0f);
    dynamic.bands[3] = gainBand (1000.0f, 0.0f, 1.0f);
    dynamic.bands[3].chan = eqChannelSide;
    dynamic.bands[4] = gainBand (3000.0f, -2.0f, 2.0f);
    dynamic.bands[5] = gainBand (6000.0f, 0.0f, 0.7f);
    for (int b = 2; b <= 5; ++b)
    {
        dynamic.bands[(size_t) b].dynThr = -40.0f;
        dynamic.bands[(size_t) b].dynRange = b % 2 == 0 ? 6.0f : -9.0f;
    }

    // A narrow boost low down rings for seconds, and a slow wave can pass through small
    // state values: the EQ must not take those for silence.
    auto ringing = flatSettings();
    ringing.bands[1] = gainBand (40.0f, 12.0f, 1.0f);
    ringing.bands[2] = gainBand (40.0f, 12.0f, 8.0f);

    auto moved = busy;
    moved.bands[0].freq = 80.0f;
    moved.bands[3] = gainBand (2000.0f, -6.0f, 0.5f);
    moved.bands[5].gain = 0.0f;              // switched off
    moved.bands[6].chan = eqChannelLeft;

    auto dynamicOff = dynamic;
    dynamicOff.bands[3].dynRange = 0.0f;    // back to its static design while asleep

    struct Case
    {
        const char* name;
        EqSettings before, after;
        int numChannels, changeAt, wakeAt;
    };
    const Case cases[] = {
        { "busy bands", busy, busy, 2, 320 * block, 330 * block },
        { "busy bands moved while asleep", busy, moved, 2, 320 * block, 330 * block },
        { "busy bands, mono", busy, moved, 1, 320 * block, 321 * block },
        { "dynamic bells, woken while releasing", dynamic, dynamic, 2, 30 * block, 34 * block },
        { "dynamic bell switched off while asleep", dynamic, dynamicOff, 2, 30 * block, 31 * block },
        { "dynamic bells, mono", dynamic, dynamic, 1, 30 * block, 34 * block },
        { "slow resonances", ringing, ringing, 2, 1200 * block, 1201 * block },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto total = c.wakeAt + 20 * block;
        auto left = signals::noise (total, 0.4f, 41);
        auto right = signals::noise (total, 0.25f, 42);
        const auto tone = signals::sine (1000.0, rate48k, total, 0.3f);
        for (int i = 0; i < total; ++i)
        {
            const auto sound = i < soundEnd || i >= c.wakeAt;
            left[(size_t) i] = sound ? left[(size_t) i] + tone[(size_t) i] : 0.0f;
            right[(size_t) i] = sound ? right[(size_t) i] - tone[(size_t) i] : 0.0f;
        }

        auto expected = c.numChannels == 2 ? signals::toBuffer (left, right) : signals::toBuffer (left);
        auto out = expected;
        EqModule reference, eq;
        reference.prepare (rate48k);
        reference.sleepOnSilence = false;
        eq.prepare (rate48k);

        std::vector<int> asleep; // per block
        for (int start = 0; start < total; start += block)
        {
            const auto& settings = start < c.changeAt ? c.before : c.after;
            juce::AudioBuffer<float> referenceView (expected.getArrayOfWritePointers(), c.numChannels, start, block);
            juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), c.numChannels, start, block);
            reference.process (referenceView, settings);
            eq.process (view, settings);
            asleep.push_back (eq.isAsleep() ? 1 : 0);

            if (eq.isAsleep())
            {
                EXPECT_TRUE (view.hasBeenCleared());
                for (int ch = 0; ch < c.numChannels; ++ch)
                    EXPECT_EQ (signals::peak (view.getReadPointer (ch), block), 0.0);
            }

            for (int b = 2; b <= 5; ++b)
                EXPECT_NEAR (eq.getDynamicGainDb (b), reference.getDynamicGainDb (b), 1.0e-3f);
        }

        // Asleep before the change and until the block with sound, awake from there on.
        EXPECT_EQ (asleep[(size_t) c.changeAt / block - 1], 1);
        EXPECT_EQ (asleep[(size_t) c.wakeAt / block - 1], 1);
        EXPECT_EQ (asleep[(size_t) c.wakeAt / block], 0);

        for (int ch = 0; ch < c.numChannels; ++ch)
        {
            const auto o = signals::channel (out, ch);
            const auto e = signals::channel (expected, ch);
            double worst = 0.0;
            for (size_t i = 0; i < o.size(); ++i)
                worst = std::max (worst, (double) std::abs (o[i] - e[i]));
            EXPECT_LE (worst, 1.0e-6);
        }
    }
}
