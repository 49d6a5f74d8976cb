#include "engine/FactoryChains.h"
#include "modules/DelayModule.h"
#include "modules/EqModule.h"
#include "modules/MultibandSection.h"
#include "modules/UtilityModule.h"
#include "support/ProcessorHarness.h"
#include "support/SignalTools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <string>
#include <vector>

// Filters that should shape a signal without adding anything of their own: a -6 dBFS sine
// through them must come out as a sine, whatever is left after fitting it at least 130 dB
// below the input sine. Low corners are where a filter's own rounding grows, so the tables
// go down to the lowest settings.

namespace
{
constexpr double rate = 48000.0;
constexpr float sineAmplitude = 0.5f; // -6 dBFS
constexpr double noiseLimitDb = -130.0;
// Bass mono and the MULTI crossovers run their sections in double so as to leave less: -146 to
// -154 dB, where float sections would leave about -134 to -146 dB. Their tables hold them to it.
constexpr double doubleNoiseLimitDb = -145.0;
constexpr double testFrequencies[] = { 100.0, 1000.0 };

constexpr int fadeInSamples = 24000;  // 0.5 s
constexpr int measureFrom = 72000;    // 1.5 s: a narrow 20 Hz bell has rung out
constexpr int sineLength = 168000;    // 3.5 s

/** A -6 dBFS sine that fades in over half a second, so that the steady sine is all that is
    left once the filters' start-up has died away (an abrupt start would ring a narrow low
    bell for seconds). */
std::vector<float> fadedSine (double frequency)
{
    auto x = signals::sine (frequency, rate, sineLength, sineAmplitude);
    for (int i = 0; i < fadeInSamples; ++i)
        x[(size_t) i] *= (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * i / fadeInSamples));
    return x;
}

/** What is left of the output after fitting the sine, in dB against the input sine. */
double selfNoiseDb (const std::vector<float>& out, double frequency)
{
    const auto fit = signals::fitSine (out, frequency, rate, measureFrom);
    return signals::gainToDb (fit.residualRms / (sineAmplitude / std::sqrt (2.0)));
}

/** Runs a stereo buffer through `process` in blocks of 512 samples. */
void inBlocks (juce::AudioBuffer<float>& buffer, const std::function<void (juce::AudioBuffer<float>&)>& process,
               int blockLength = 512)
{
    for (int start = 0; start < buffer.getNumSamples(); start += blockLength)
    {
        const auto n = std::min (blockLength, buffer.getNumSamples() - start);
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, n);
        process (block);
    }
}

/** A case of a table: a name, what it does to a stereo sine (the left channel is measured),
    and the limit for what is left after fitting the sine. */
struct NoiseCase
{
    std::string name;
    std::function<std::vector<float> (const std::vector<float>& sine)> run;
    double limitDb = noiseLimitDb;
};

void expectNoSelfNoise (const std::vector<NoiseCase>& cases)
{
    juce::ScopedNoDenormals noDenormals;

    for (const auto frequency : testFrequencies)
    {
        const auto sine = fadedSine (frequency);

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name + ", " + std::to_string ((int) frequency) + " Hz sine");
            const auto out = c.run (sine);
            ASSERT_TRUE (signals::allFinite (out));
            EXPECT_LT (selfNoiseDb (out, frequency), c.limitDb);
        }
    }
}

/** Every band off (the cut bands at their off positions, every gain 0) but `band`. */
EqSettings onlyBand (int band, const EqBandSettings& s)
{
    EqSettings settings;
    settings.bands[0].freq = 20.0f;
    settings.bands[7].freq = 20000.0f;
    settings.bands[(size_t) band] = s;
    return settings;
}

EqBandSettings cutAt (float freq, int slope, int chan = eqChannelStereo)
{
    EqBandSettings s;
    s.freq = freq;
    s.slope = slope;
    s.chan = chan;
    return s;
}

EqBandSettings gainAt (float freq, float gain, float q, float dynRange = 0.0f)
{
    EqBandSettings s;
    s.freq = freq;
    s.gain = gain;
    s.q = q;
    s.dynRange = dynRange;
    s.dynThr = 0.0f; // a -6 dBFS sine never reaches it: a dynamic bell stays at rest
    return s;
}

NoiseCase eqCase (const std::string& name, int band, const EqBandSettings& s)
{
    return { "EQ " + name, [band, s] (const std::vector<float>& sine)
             {
                 EqModule eq;
                 eq.prepare (rate);
                 auto buffer = signals::toBuffer (sine, sine);
                 const auto settings = onlyBand (band, s);
                 inBlocks (buffer, [&] (juce::AudioBuffer<float>& block) { eq.process (block, settings); });
                 EXPECT_EQ (signals::channel (buffer, 0), signals::channel (buffer, 1));
                 return signals::channel (buffer, 0);
             } };
}
} // namespace

TEST (FilterSelfNoise, EqBandsAddNoNoiseDownToTheirLowestFrequencies)
{
    std::vector<NoiseCase> cases;

    // The low cut's lowest setting that is on, at every slope, then settings from use.
    const char* slopeNames[] = { "6", "12", "18", "24", "36", "48" };
    for (int slope = 0; slope <= 5; ++slope)
        cases.push_back (eqCase (std::string ("low cut 21 Hz ") + slopeNames[slope] + " dB/oct", 0, cutAt (21.0f, slope)));

    cases.push_back (eqCase ("low cut 28 Hz 48 dB/oct", 0, cutAt (28.0f, 5)));
    cases.push_back (eqCase ("low cut 60 Hz 12 dB/oct", 0, cutAt (60.0f, 1)));
    cases.push_back (eqCase ("low cut 21 Hz 48 dB/oct on the mid", 0, cutAt (21.0f, 5, eqChannelMid)));
    cases.push_back (eqCase ("low shelf 20 Hz +12 dB", 1, gainAt (20.0f, 12.0f, 1.0f)));
    cases.push_back (eqCase ("low shelf 90 Hz +3 dB", 1, gainAt (90.0f, 3.0f, 1.0f)));
    cases.push_back (eqCase ("bell 20 Hz +3 dB q 18", 2, gainAt (20.0f, 3.0f, 18.0f)));
    cases.push_back (eqCase ("bell 20 Hz -12 dB q 0.1", 3, gainAt (20.0f, -12.0f, 0.1f)));
    cases.push_back (eqCase ("bell 60 Hz +3 dB", 4, gainAt (60.0f, 3.0f, 1.0f)));
    cases.push_back (eqCase ("dynamic bell at rest, 20 Hz", 5, gainAt (20.0f, 0.0f, 1.0f, 6.0f)));
    cases.push_back (eqCase ("dynamic bell at rest, 60 Hz +3 dB q 4", 2, gainAt (60.0f, 3.0f, 4.0f, -6.0f)));
    cases.push_back (eqCase ("high shelf 20 Hz -6 dB", 6, gainAt (20.0f, -6.0f, 1.0f)));
    cases.push_back (eqCase ("high cut 200 Hz 48 dB/oct", 7, cutAt (200.0f, 5)));
    cases.push_back (eqCase ("high cut 2 kHz 24 dB/oct", 7, cutAt (2000.0f, 3)));

    expectNoSelfNoise (cases);
}

TEST (FilterSelfNoise, MultibandCrossoversAtRestAddNoNoise)
{
    // With every amount 0 the three bands sum back to an all-pass copy of the input.
    std::vector<NoiseCase> cases;

    for (const auto& [low, high] : { std::pair { 30.0f, 600.0f }, std::pair { 120.0f, 2500.0f }, std::pair { 600.0f, 12000.0f } })
    {
        cases.push_back ({ "MULTI at " + std::to_string ((int) low) + " / " + std::to_string ((int) high) + " Hz",
                           [low = low, high = high] (const std::vector<float>& sine)
                           {
                               MultibandSection multiband;
                               multiband.lowHz = low;
                               multiband.highHz = high;
                               multiband.prepare (rate);
                               const float none[3] {};
                               multiband.setBandSettings (retentionCoefficient (0.01, rate), retentionCoefficient (0.2, rate),
                                                          retentionCoefficient (0.005, rate), none, none);

                               auto left = sine, right = sine;
                               const std::vector<float> depth (sine.size(), 1.0f);
                               std::vector<float> deepestCut (sine.size());
                               multiband.process (left.data(), right.data(), (int) sine.size(), depth.data(), deepestCut.data());
                               EXPECT_EQ (left, right);
                               return left;
                           },
                           doubleNoiseLimitDb });
    }

    expectNoSelfNoise (cases);
}

TEST (FilterSelfNoise, BassMonoAndDelayCutsAddNoNoise)
{
    std::vector<NoiseCase> cases;

    // Bass mono filters the side: a sine on the side alone (right = -left) goes through it.
    for (const auto bassFreq : { 20.0f, 50.0f, 120.0f, 500.0f })
    {
        cases.push_back ({ "bass mono at " + std::to_string ((int) bassFreq) + " Hz", [bassFreq] (const std::vector<float>& sine)
                           {
                               UtilityModule utility;
                               utility.prepare (rate);
                               UtilitySettings settings;
                               settings.bassMono = true;
                               settings.bassFreq = bassFreq;

                               auto inverted = sine;
                               for (auto& s : inverted)
                                   s = -s;
                               auto buffer = signals::toBuffer (sine, inverted);
                               inBlocks (buffer, [&] (juce::AudioBuffer<float>& block) { utility.process (block, settings); });
                               return signals::channel (buffer, 0);
                           },
                           doubleNoiseLimitDb });
    }

    // The delay's wet signal, one pass through its loop filters.
    struct Cuts
    {
        float lowCut, highCut;
    };
    for (const auto cuts : { Cuts { 20.0f, 20000.0f }, Cuts { 60.0f, 20000.0f }, Cuts { 160.0f, 20000.0f }, Cuts { 2000.0f, 20000.0f },
                             Cuts { 20.0f, 500.0f }, Cuts { 20.0f, 2000.0f } })
    {
        cases.push_back ({ "delay cuts " + std::to_string ((int) cuts.lowCut) + " / " + std::to_string ((int) cuts.highCut) + " Hz",
                           [cuts] (const std::vector<float>& sine)
                           {
                               DelayModule delay;
                               delay.prepare (rate, 512, 2);
                               DelaySettings settings;
                               settings.timeMs = 10.0f;
                               settings.feedback = 0.0f;
                               settings.mix = 1.0f;
                               settings.lowCut = cuts.lowCut;
                               settings.highCut = cuts.highCut;
                               auto buffer = signals::toBuffer (sine, sine);
                               inBlocks (buffer, [&] (juce::AudioBuffer<float>& block) { delay.process (block, settings, 120.0); });
                               return signals::channel (buffer, 0);
                           } });
    }

    expectNoSelfNoise (cases);
}

TEST (FilterSelfNoise, FactoryChainEqBandsKeepTheirDesignedResponse)
{
    // The EQ of every factory chain, fed an impulse on the left and a smaller one of the
    // other sign three samples later on the right: each channel's measured response
    // (magnitude and phase) is what its bands' designs give it, in processing order and on
    // the channels they act on, to within 0.01 dB, on the paired AVX passes and on the SSE2
    // ones. The responses ring across blocks of an odd length, and the two channels differ:
    // a channel that took the other's filter state from one block to the next would show.
    juce::ScopedNoDenormals noDenormals;
    constexpr int length = 1 << 16;
    constexpr int rightDelay = 3;
    constexpr float rightGain = -0.5f;
    constexpr double within = 1.1e-3; // a complex error this small moves the level by < 0.01 dB

    using Complex = std::complex<double>;
    // A 2 x 2 transfer from (left, right) in to (left, right) out, at one frequency.
    struct Transfer
    {
        Complex ll = 1.0, lr = 0.0, rl = 0.0, rr = 1.0;

        // This transfer followed by a band of response h on the channels `chan` selects.
        Transfer then (Complex h, int chan) const
        {
            // A mid band filters (L + R) / 2 and leaves (L - R) / 2; a side band the other way.
            const auto plus = chan == eqChannelMid ? (h + 1.0) * 0.5 : (1.0 + h) * 0.5;
            const auto minus = chan == eqChannelMid ? (h - 1.0) * 0.5 : (1.0 - h) * 0.5;
            Complex a = h, b = 0.0, c = 0.0, d = h; // stereo
            if (chan == eqChannelLeft)
                d = 1.0;
            else if (chan == eqChannelRight)
                a = 1.0;
            else if (chan == eqChannelMid || chan == eqChannelSide)
                a = d = plus, b = c = minus;
            return { a * ll + b * rl, a * lr + b * rr, c * ll + d * rl, c * lr + d * rr };
        }
    };

    for (const auto& chain : getFactoryChains())
    {
        for (const auto forceSse2 : { false, true })
        {
            SCOPED_TRACE (chain.name.toStdString() + (forceSse2 ? ", SSE2 passes" : ""));

            ProcessorHarness harness;
            harness.prepare (rate);
            harness.processor.applyFactoryChain (chain);
            const auto settings = harness.processor.makeEqSettings();

            EqModule eq;
            eq.prepare (rate);
            eq.forceSse2 = forceSse2;
            auto right = std::vector<float> ((size_t) length, 0.0f);
            right[(size_t) rightDelay] = rightGain;
            auto buffer = signals::toBuffer (signals::impulse (length), right);
            inBlocks (buffer, [&] (juce::AudioBuffer<float>& block) { eq.process (block, settings); }, 509);
            const std::vector<float> responses[] = { signals::channel (buffer, 0), signals::channel (buffer, 1) };

            for (int k = 0; k <= 40; ++k)
            {
                const auto frequency = 20.0 * std::pow (1000.0, k / 40.0);
                const auto w = juce::MathConstants<double>::twoPi * frequency / rate;
                const auto z1 = std::polar (1.0, -w);

                Transfer designed;
                for (int b = 0; b < eqNumBands; ++b)
                {
                    const auto& s = settings.bands[(size_t) b];
                    if (! EqModule::isBandOn (b, s))
                        continue;

                    Complex h = 1.0;
                    const auto filter = designEqBand (b, s, rate);
                    for (int i = 0; i < filter.count; ++i)
                    {
                        const auto& c = filter.stages[(size_t) i].coefficientsDouble;
                        h *= (c.b0 + c.b1 * z1 + c.b2 * z1 * z1) / (1.0 + c.a1 * z1 + c.a2 * z1 * z1);
                    }
                    designed = designed.then (h, s.chan);
                }

                const auto rightIn = (double) rightGain * std::polar (1.0, -w * rightDelay);
                const Complex expected[] = { designed.ll + designed.lr * rightIn, designed.rl + designed.rr * rightIn };

                for (int ch = 0; ch < 2; ++ch)
                {
                    Complex measured;
                    for (int i = 0; i < length; ++i)
                        measured += (double) responses[ch][(size_t) i] * std::polar (1.0, -w * i);

                    SCOPED_TRACE (std::to_string (frequency) + " Hz, channel " + std::to_string (ch));
                    EXPECT_LT (std::abs (measured - expected[ch]) / std::abs (expected[ch]), within);
                }
            }
        }
    }
}
