#include "modules/SaturationCurve.h"
#include "modules/SaturationModule.h"
#include "support/SignalTools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
constexpr int tape = (int) SaturationVoice::tape;
constexpr int tube = (int) SaturationVoice::tube;
constexpr int driveVoice = (int) SaturationVoice::drive;
constexpr int fuzz = (int) SaturationVoice::fuzz;
constexpr int air = (int) SaturationVoice::air;
constexpr int console = (int) SaturationVoice::console;
constexpr int xfmr = (int) SaturationVoice::xfmr;
constexpr int soft = (int) SaturationVoice::soft;
constexpr int hard = (int) SaturationVoice::hard;

const char* const voiceNames[] = { "TAPE", "TUBE", "DRIVE", "FUZZ", "AIR", "CONSOLE", "XFMR", "SOFT", "HARD" };

/** The normalising level every voice aims its curve at: 1 at drive 0, 0.5 at drive 1. */
float normalisingLevel (float drive)
{
    return 0.5f * std::pow (1.0f - drive, 4.0f) + 0.5f;
}

float shapeAt (int voice, float drive, float x)
{
    return saturationShape (voice, x, makeSaturationCurve (voice, drive));
}
} // namespace

//==============================================================================
// Curves

TEST (SaturationCurve, ElementaryShapesPassTheirDefiningPoints)
{
    EXPECT_FLOAT_EQ (threeStageClip (1.0f / 6.0f), 1.0f / 3.0f);
    EXPECT_FLOAT_EQ (threeStageClip (0.5f), (3.0f - 0.25f) / 3.0f);
    EXPECT_FLOAT_EQ (threeStageClip (-0.5f), -(3.0f - 0.25f) / 3.0f);
    EXPECT_FLOAT_EQ (threeStageClip (2.0f), 1.0f);

    EXPECT_FLOAT_EQ (cubicSoftClip (0.5f), 0.5f - 0.125f / 3.0f);
    EXPECT_FLOAT_EQ (cubicSoftClip (-3.0f), -2.0f / 3.0f);

    EXPECT_FLOAT_EQ (exponentialClip (1.0f, 2.0f), 1.0f - std::exp (-2.0f));
    EXPECT_FLOAT_EQ (exponentialClip (-1.0f, 2.0f), -(1.0f - std::exp (-2.0f)));

    EXPECT_NEAR (logCosh (0.0f), 0.0f, 1.0e-7f);
    EXPECT_NEAR (logCosh (1.0f), std::log (std::cosh (1.0f)), 1.0e-6f);
    EXPECT_NEAR (logCosh (-1.0f), std::log (std::cosh (1.0f)), 1.0e-6f);
    EXPECT_NEAR (logCosh (500.0f), 500.0f - std::log (2.0f), 1.0e-3f); // cosh would overflow
}

TEST (SaturationCurve, EachVoicePassesItsNormalisingPoints)
{
    // Symmetric voices pass through (c, c) (DRIVE and HARD through (0.5, 0.5)), lowered by
    // their drive-dependent trim; the biased voices swing exactly 2c between -c and +c and
    // map 0 to 0.
    for (const float d : { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f })
    {
        SCOPED_TRACE (d);
        const auto c = normalisingLevel (d);

        EXPECT_NEAR (shapeAt (tape, d, c), c, 1.0e-5f);
        EXPECT_NEAR (shapeAt (console, d, c), c, 1.0e-5f);
        EXPECT_NEAR (shapeAt (soft, d, c), c, 1.0e-5f);
        EXPECT_NEAR (shapeAt (xfmr, d, c), c / (1.0f + 0.12f * d), 1.0e-5f);
        EXPECT_NEAR (shapeAt (driveVoice, d, 0.5f), 0.5f / (1.0f + 0.7f * d), 1.0e-5f);
        EXPECT_NEAR (shapeAt (hard, d, 0.5f), 0.5f, 1.0e-6f);

        for (const int voice : { tube, fuzz, air })
        {
            SCOPED_TRACE (voiceNames[voice]);
            EXPECT_NEAR (shapeAt (voice, d, c) - shapeAt (voice, d, -c), 2.0f * c, 2.0e-4f * c);
            EXPECT_EQ (shapeAt (voice, d, 0.0f), 0.0f);
        }
    }
}

TEST (SaturationCurve, DriveZeroTapeIsNearlyLinearAndHardIsAPlainClip)
{
    const auto tapeCurve = makeSaturationCurve (tape, 0.0f);
    EXPECT_NEAR (tapeCurve.k, 0.02f, 1.0e-7f);
    const auto slope = (saturationShape (tape, 1.0e-3f, tapeCurve) - saturationShape (tape, -1.0e-3f, tapeCurve)) / 2.0e-3f;
    EXPECT_NEAR (slope, 1.0f, 2.0e-4f);
    EXPECT_NEAR (saturationShape (tape, 1.0f, tapeCurve), 1.0f, 1.0e-6f);
    EXPECT_NEAR (saturationShape (tape, 0.5f, tapeCurve), 0.5f, 1.0e-4f);

    const auto hardCurve = makeSaturationCurve (hard, 0.0f);
    EXPECT_FLOAT_EQ (hardCurve.gain, 1.0f);
    for (const float x : { -3.0f, -1.0f, -0.4f, 0.0f, 0.3f, 0.99f, 1.0f, 2.5f })
        EXPECT_FLOAT_EQ (saturationShape (hard, x, hardCurve), juce::jlimit (-1.0f, 1.0f, x)) << x;
}

TEST (SaturationCurve, ConsoleSaturatesAtItsGainBeyondAQuarterWave)
{
    for (const float d : { 0.0f, 0.5f, 1.0f })
    {
        const auto curve = makeSaturationCurve (console, d);
        const auto edge = 1.5707964f / curve.k;
        for (const float scale : { 1.0f, 1.5f, 10.0f })
        {
            EXPECT_FLOAT_EQ (saturationShape (console, edge * scale, curve), curve.gain);
            EXPECT_FLOAT_EQ (saturationShape (console, -edge * scale, curve), -curve.gain);
        }
    }
}

TEST (SaturationCurve, EveryCurveRisesMonotonicallyAndStaysFinite)
{
    for (int voice = 0; voice < numSaturationVoices; ++voice)
    {
        for (const float d : { 0.0f, 0.3f, 1.0f })
        {
            SCOPED_TRACE (std::string (voiceNames[voice]) + " drive " + std::to_string (d));
            const auto curve = makeSaturationCurve (voice, d);
            auto previous = saturationShape (voice, -4.0f, curve);
            for (float x = -4.0f; x <= 4.0f; x += 0.001f)
            {
                const auto y = saturationShape (voice, x, curve);
                ASSERT_TRUE (std::isfinite (y));
                ASSERT_GE (y, previous - 1.0e-6f) << x;
                previous = y;
            }
        }
    }
}

TEST (SaturationCurve, AntiderivativeDifferentiatesBackToTheCurve)
{
    // Central differences of the antiderivative, on a grid that also hits every branch
    // point, must give the curve: a wrong constant shows up as a jump of F (a spike in its
    // difference quotient), a wrong branch as a plain mismatch. The tolerance covers the
    // float curve and the kink of the clipping voices inside one difference step.
    constexpr double h = 1.0e-5;

    for (int voice = 0; voice < numSaturationVoices; ++voice)
    {
        for (const float d : { 0.0f, 0.2f, 0.6f, 1.0f })
        {
            SCOPED_TRACE (std::string (voiceNames[voice]) + " drive " + std::to_string (d));
            const auto curve = makeSaturationCurve (voice, d);

            std::vector<double> points;
            for (double x = -2.5; x <= 2.5; x += 0.0173)
                points.push_back (x);
            for (const double u : { 1.0 / 3.0, 2.0 / 3.0, 1.0, 1.5707963267948966 })
                for (const double sign : { -1.0, 1.0 })
                    points.push_back (sign * u / curve.k - curve.bias);

            for (const auto x : points)
            {
                const auto derivative = (saturationShapeIntegralPrecise (voice, x + h, curve)
                                         - saturationShapeIntegralPrecise (voice, x - h, curve)) / (2.0 * h);
                const auto expected = (double) saturationShape (voice, (float) x, curve);
                ASSERT_NEAR (derivative, expected, 1.0e-3 * std::max (1.0, std::abs (expected))) << "x = " << x;
            }
        }
    }
}

TEST (SaturationCurve, AntialiasedShaperIsTheMeanOfTheCurveBetweenInputs)
{
    for (int voice = 0; voice < numSaturationVoices; ++voice)
    {
        SCOPED_TRACE (voiceNames[voice]);
        const auto curve = makeSaturationCurve (voice, 0.8f);

        // Distinct inputs: the mean of the curve over the step (numerical integration).
        const float from = -0.2f, to = 0.7f;
        double mean = 0.0;
        constexpr int steps = 20000;
        for (int i = 0; i < steps; ++i)
            mean += saturationShape (voice, from + (to - from) * ((float) i + 0.5f) / steps, curve);
        mean /= steps;
        EXPECT_NEAR (saturationShapeAntialiased (voice, to, from, curve, 1.0f), mean, 1.0e-4);

        // Halfway blend, and amount 0 is the plain curve.
        const auto plain = saturationShape (voice, to, curve);
        EXPECT_NEAR (saturationShapeAntialiased (voice, to, from, curve, 0.5f), 0.5 * (plain + mean), 1.0e-4);
        EXPECT_EQ (saturationShapeAntialiased (voice, to, from, curve, 0.0f), plain);

        // Equal or nearly equal successive inputs: the curve at the midpoint, never 0/0.
        for (const float x : { -1.3f, -0.01f, 0.0f, 0.25f, 2.0f })
        {
            EXPECT_EQ (saturationShapeAntialiased (voice, x, x, curve, 1.0f), saturationShape (voice, x, curve));
            const auto nearly = saturationShapeAntialiased (voice, x + 4.0e-6f, x, curve, 1.0f);
            EXPECT_TRUE (std::isfinite (nearly));
            EXPECT_NEAR (nearly, saturationShape (voice, x + 2.0e-6f, curve), 1.0e-5f);
        }
    }
}

TEST (SaturationCurve, AntialiasedShaperStaysCleanOnQuietSlowSignals)
{
    // A -40 dBFS 100 Hz tone moves about 1e-4 per sample: the quotient of antiderivative
    // differences must not drown in rounding. On such a nearly linear stretch the mean of
    // the curve over one step equals the curve at the step's midpoint to far below -100 dB.
    const auto tone = signals::sine (100.0, 48000.0, 4800, 0.01f);

    for (int voice = 0; voice < numSaturationVoices; ++voice)
    {
        for (const float d : { 0.0f, 0.1f, 0.5f })
        {
            SCOPED_TRACE (std::string (voiceNames[voice]) + " drive " + std::to_string (d));
            const auto curve = makeSaturationCurve (voice, d);
            double worst = 0.0;
            for (size_t i = 1; i < tone.size(); ++i)
            {
                const auto out = saturationShapeAntialiased (voice, tone[i], tone[i - 1], curve, 1.0f);
                const auto midpoint = saturationShape (voice, 0.5f * (tone[i] + tone[i - 1]), curve);
                worst = std::max (worst, (double) std::abs (out - midpoint));
            }
            const auto smallSignalGain = std::abs (shapeAt (voice, d, 0.01f) - shapeAt (voice, d, -0.01f)) / 0.02f;
            EXPECT_LT (signals::gainToDb (worst / (0.01 * smallSignalGain)), -80.0);
        }
    }
}

TEST (SaturationCurve, OutOfRangeVoicesActAsTape)
{
    const auto reference = makeSaturationCurve (tape, 0.6f);

    for (const int voice : { 9, -1, 100 })
    {
        SCOPED_TRACE (voice);
        const auto curve = makeSaturationCurve (voice, 0.6f);
        EXPECT_EQ (curve.k, reference.k);
        EXPECT_EQ (curve.bias, reference.bias);
        EXPECT_EQ (curve.gain, reference.gain);

        for (const float x : { -1.2f, -0.3f, 0.4f, 1.7f })
        {
            EXPECT_EQ (saturationShape (voice, x, curve), saturationShape (tape, x, reference));
            EXPECT_EQ (saturationShapeIntegral (voice, x, curve), saturationShapeIntegral (tape, x, reference));
            EXPECT_EQ (saturationShapeAntialiased (voice, x, 0.1f, curve, 0.7f),
                       saturationShapeAntialiased (tape, x, 0.1f, reference, 0.7f));
        }
    }
}

TEST (SaturationCurve, DriveOutsideItsRangeIsClamped)
{
    for (int voice = 0; voice < numSaturationVoices; ++voice)
    {
        SCOPED_TRACE (voiceNames[voice]);
        EXPECT_EQ (makeSaturationCurve (voice, -3.0f).k, makeSaturationCurve (voice, 0.0f).k);
        EXPECT_EQ (makeSaturationCurve (voice, 7.0f).gain, makeSaturationCurve (voice, 1.0f).gain);
    }
}

//==============================================================================
// Module

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

SaturationSettings satSettings (int voice, float drive, float color = 0.0f, float mix = 1.0f)
{
    SaturationSettings s;
    s.mode = voice;
    s.drive = drive;
    s.color = color;
    s.mix = mix;
    return s;
}

/** Runs a stereo signal through the module in blocks; settingsAt gives the settings of
    the block starting at a sample index. */
template <typename SettingsAt>
juce::AudioBuffer<float> runBlocks (SaturationModule& module, const std::vector<float>& left, const std::vector<float>& right,
                                    SettingsAt settingsAt, int block = blockSize)
{
    auto buffer = signals::toBuffer (left, right);
    const auto total = buffer.getNumSamples();
    for (int start = 0; start < total; start += block)
    {
        const auto n = std::min (block, total - start);
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, start, n);
        module.process (view, settingsAt (start));
    }
    return buffer;
}

juce::AudioBuffer<float> runSaturation (const SaturationSettings& settings, const std::vector<float>& left,
                                        const std::vector<float>& right, double sampleRate = rate)
{
    SaturationModule module;
    module.prepare (sampleRate);
    return runBlocks (module, left, right, [&] (int) { return settings; });
}

std::vector<float> mixOfTones (int numSamples, float amplitude, double sampleRate = rate)
{
    auto out = signals::sine (110.0, sampleRate, numSamples, amplitude * 0.6f);
    const auto upper = signals::sine (1370.0, sampleRate, numSamples, amplitude * 0.3f);
    const auto top = signals::sine (5210.0, sampleRate, numSamples, amplitude * 0.1f);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] += upper[i] + top[i];
    return out;
}

double mean (const std::vector<float>& x, int from, int to)
{
    double sum = 0.0;
    for (int i = from; i < to; ++i)
        sum += x[(size_t) i];
    return sum / (to - from);
}
} // namespace

TEST (SaturationModule, DriveZeroPassesTheSignalWithTheTiltUndone)
{
    juce::ScopedNoDenormals noDenormals;
    // At drive 0 every curve is within about 1e-4 of a straight line inside +-1 (DRIVE and
    // HARD clip beyond it), the tilt is undone exactly and the tone and compression stages
    // are off: the error stays below -70 dB. A colour tilts the shaper's input by up to
    // +9 dB, so those runs use a quieter signal that stays inside +-1 after the tilt.
    for (int voice = 0; voice < numSaturationVoices; ++voice)
    {
        for (const float colour : { -1.0f, 0.0f, 1.0f })
        {
            SCOPED_TRACE (std::string (voiceNames[voice]) + " colour " + std::to_string (colour));
            const auto level = colour == 0.0f ? 0.9f : 0.3f;
            const auto left = mixOfTones (24000, level);
            const auto right = signals::noise (24000, level * 0.6f, 11);
            const auto out = runSaturation (satSettings (voice, 0.0f, colour), left, right);

            for (int ch = 0; ch < 2; ++ch)
            {
                const auto& in = ch == 0 ? left : right;
                const auto o = signals::channel (out, ch);
                std::vector<float> error (in.size());
                for (size_t i = 0; i < in.size(); ++i)
                    error[i] = o[i] - in[i];
                EXPECT_LT (signals::gainToDb (signals::rms (error) / signals::rms (in)), -70.0);
            }
        }
    }
}

TEST (SaturationModule, MixZeroReturnsTheInputBitExactly)
{
    juce::ScopedNoDenormals noDenormals;
    const auto left = mixOfTones (8192, 0.9f);
    const auto right = signals::noise (8192, 0.9f, 12);

    for (int voice = 0; voice < numSaturationVoices; ++voice)
    {
        SCOPED_TRACE (voiceNames[voice]);
        // The first 20 ms fade the mix from 1 to 0; everything after is the dry input.
        const auto out = runSaturation (satSettings (voice, 1.0f, 0.7f, 0.0f), left, right);
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto o = signals::channel (out, ch);
            const auto& in = ch == 0 ? left : right;
            EXPECT_TRUE (std::equal (o.begin() + 1024, o.end(), in.begin() + 1024));
        }
    }
}

TEST (SaturationModule, CompressionFollowsTheLevel)
{
    juce::ScopedNoDenormals noDenormals;

    // A 250 Hz square wave through a voice at full drive: its magnitude is constant, so the
    // level follower settles exactly on the square's level. Below -30 dBFS the follower
    // lowers the drive by the voice's full depth (0.4 for TAPE and TUBE), at -18 dBFS by
    // half of it. The bare anti-aliased curve at that drive, run on the same square, gives
    // the shaper's share; what remains is the compression stage: TAPE (ratio 1.8, threshold
    // -24 dB) adds (18 - max(level + 24, 0)) x (1 - 1/1.8) dB, TUBE (ratio 1) nothing.
    // 0.2 dB covers the tone filters at 250 Hz.
    struct Case
    {
        const char* name;
        int voice;
        float levelDb;
        float effectiveDrive;
        double compressionDb;
    };
    const Case cases[] = {
        { "TAPE -48 dBFS", tape, -48.0f, 0.6f, 18.0 * (1.0 - 1.0 / 1.8) },
        { "TAPE -36 dBFS", tape, -36.0f, 0.6f, 18.0 * (1.0 - 1.0 / 1.8) },
        { "TAPE -18 dBFS", tape, -18.0f, 0.8f, 12.0 * (1.0 - 1.0 / 1.8) },
        { "TAPE -9 dBFS", tape, -9.0f, 0.95f, 3.0 * (1.0 - 1.0 / 1.8) },
        { "TUBE -36 dBFS", tube, -36.0f, 0.6f, 0.0 },
    };

    constexpr int n = 48000;
    constexpr int skip = 28800; // whole periods (192 samples) from here to the end

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto amplitude = std::pow (10.0f, c.levelDb / 20.0f);
        std::vector<float> square ((size_t) n);
        for (int i = 0; i < n; ++i)
            square[(size_t) i] = (i % 192) < 96 ? amplitude : -amplitude;

        const auto out = runSaturation (satSettings (c.voice, 1.0f), square, square);

        const auto curve = makeSaturationCurve (c.voice, c.effectiveDrive);
        std::vector<float> shaped (square.size());
        for (size_t i = 1; i < square.size(); ++i)
            shaped[i] = saturationShapeAntialiased (c.voice, square[i], square[i - 1], curve, c.effectiveDrive);

        const auto curveLevel = signals::amplitudeAt (shaped, 250.0, rate, skip);
        const auto moduleLevel = signals::amplitudeAt (signals::channel (out, 0), 250.0, rate, skip);
        EXPECT_NEAR (signals::gainToDb (moduleLevel / curveLevel), c.compressionDb, 0.2);
    }
}

TEST (SaturationModule, BandSplitVoicesShapeOnlyTheirBand)
{
    juce::ScopedNoDenormals noDenormals;

    // The stronger of the second and third harmonics relative to the fundamental of a
    // -6 dBFS tone at full drive. XFMR shapes only what lies below 200 Hz and AIR only what
    // lies above 3.5 kHz, both through one-pole splits: outside their band the distortion
    // falls at least 30 dB below what TAPE (shaping everything) gives at any frequency.
    struct Case
    {
        const char* name;
        int voice;
        double frequency;
        double maxHarmonicDb;
        double minHarmonicDb;
    };
    const Case cases[] = {
        { "TAPE 100 Hz shapes", tape, 100.0, 0.0, -25.0 },
        { "TAPE 2 kHz shapes", tape, 2000.0, 0.0, -25.0 },
        { "XFMR 100 Hz shapes", xfmr, 100.0, 0.0, -25.0 },
        { "XFMR 2 kHz clean", xfmr, 2000.0, -55.0, -400.0 },
        { "AIR 200 Hz clean", air, 200.0, -55.0, -400.0 },
        { "AIR 5 kHz shapes", air, 5000.0, 0.0, -25.0 },
    };

    constexpr int n = 48000;
    constexpr int skip = 12000;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto tone = signals::sine (c.frequency, rate, n, 0.5f);
        const auto out = signals::channel (runSaturation (satSettings (c.voice, 1.0f), tone, tone), 0);
        const auto fundamental = signals::amplitudeAt (out, c.frequency, rate, skip);
        const auto harmonics = std::max (signals::amplitudeAt (out, 2.0 * c.frequency, rate, skip),
                                         signals::amplitudeAt (out, 3.0 * c.frequency, rate, skip));
        const auto harmonicDb = signals::gainToDb (harmonics / fundamental);
        EXPECT_LE (harmonicDb, c.maxHarmonicDb);
        EXPECT_GE (harmonicDb, c.minHarmonicDb);
    }
}

TEST (SaturationModule, VoiceSwitchUnderLoadStaysFreeOfDcAndClicks)
{
    juce::ScopedNoDenormals noDenormals;
    constexpr int n = 48000;
    constexpr int switchAt = 24064; // a block boundary
    const auto left = mixOfTones (n, 0.8f);
    const auto right = mixOfTones (n, 0.7f);

    struct Case
    {
        int from, to;
    };
    const Case cases[] = { { fuzz, tape }, { tape, fuzz }, { tube, driveVoice }, { air, xfmr }, { hard, tube }, { fuzz, air }, { xfmr, fuzz } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (voiceNames[c.from]) + " -> " + voiceNames[c.to]);

        SaturationModule module;
        module.prepare (rate);
        const auto out = runBlocks (module, left, right, [&] (int start)
                                    { return satSettings (start < switchAt ? c.from : c.to, 0.8f); });

        for (int ch = 0; ch < 2; ++ch)
        {
            const auto o = signals::channel (out, ch);

            // Steady-state sample steps of the old and the new voice bound the switch.
            const auto before = signals::maxStep (o.data() + switchAt - 4800, 4800);
            const auto after = signals::maxStep (o.data() + switchAt + 9600, 4800);
            const auto atSwitch = signals::maxStep (o.data() + switchAt - 1, 960);
            EXPECT_LE (atSwitch, 1.25 * std::max (before, after));

            // 4800 samples hold whole periods of every tone in the mix: the mean is the DC
            // offset. From 50 ms after the switch the new voice's offset must be gone.
            EXPECT_NEAR (mean (o, switchAt - 4800, switchAt), 0.0, 0.01);
            EXPECT_NEAR (mean (o, switchAt + 2400, switchAt + 7200), 0.0, 0.01);
        }
    }
}

TEST (SaturationModule, StaysFiniteAndQuietAtEveryRate)
{
    juce::ScopedNoDenormals noDenormals;

    for (const double sampleRate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        const auto seconds = [&] (double s) { return (int) (s * sampleRate); };
        auto burst = mixOfTones (seconds (0.5), 1.0f, sampleRate);
        const auto loud = signals::noise (seconds (0.1), 4.0f, 13);
        burst.insert (burst.end(), loud.begin(), loud.end());
        burst.resize ((size_t) seconds (3.0), 0.0f); // then silence

        for (int voice = 0; voice < numSaturationVoices; ++voice)
        {
            for (const float colour : { -1.0f, 1.0f })
            {
                SCOPED_TRACE (std::string (voiceNames[voice]) + " at " + std::to_string (sampleRate) + " colour " + std::to_string (colour));
                const auto out = runSaturation (satSettings (voice, 1.0f, colour), burst, burst, sampleRate);
                for (int ch = 0; ch < 2; ++ch)
                {
                    const auto o = signals::channel (out, ch);
                    ASSERT_TRUE (signals::allFinite (o));
                    EXPECT_LT (signals::peak (o), 8.0);
                    // Two and a half seconds after the input stops, the output has died away.
                    EXPECT_LT (signals::peak (o, seconds (2.9)), 1.0e-4);
                }
            }
        }
    }
}

TEST (SaturationModule, DriveFallingToZeroDoesNotClick)
{
    juce::ScopedNoDenormals noDenormals;
    constexpr int n = 48000;
    constexpr int dropAt = 24064;
    const auto tone = signals::sine (80.0, rate, n, 0.9f);

    for (const int voice : { fuzz, tube, air })
    {
        SCOPED_TRACE (voiceNames[voice]);
        SaturationModule module;
        module.prepare (rate);
        const auto out = runBlocks (module, tone, tone, [&] (int start)
                                    { return satSettings (voice, start < dropAt ? 1.0f : 0.0f); });
        const auto o = signals::channel (out, 0);

        // An 80 Hz tone at 0.9 moves at most 0.0094 per sample; the drive ramp of 20 ms
        // reaches 0 at dropAt + 960 while the DC remover still holds the biased voice's offset.
        const auto steadyAfter = signals::maxStep (o.data() + dropAt + 9600, 4800);
        EXPECT_LE (signals::maxStep (o.data() + dropAt + 900, 200), 1.25 * steadyAfter);
    }
}

// The module shapes with saturationShapeFast; it must sound like the curve the panel draws.
// Its tanh and expm1 replacements are a few float ulps from the library's, so on every voice,
// drive and input the two curves differ by float rounding only: a few ulps of the output
// swing (the curve's gain), never a shaped difference.
TEST (SaturationCurve, FastShapeMatchesTheCurveToFloatRounding)
{
    for (int voice = 0; voice < numSaturationVoices; ++voice)
    {
        SCOPED_TRACE (voiceNames[voice]);

        for (const auto drive : { 0.0f, 0.05f, 0.3f, 0.7f, 1.0f })
        {
            const auto curve = makeSaturationCurve (voice, drive);
            auto maxError = 0.0f;

            for (int i = -4000; i <= 4000; ++i)
            {
                const auto x = (float) i * 0.001f; // -4..4, well past every knee
                maxError = std::max (maxError, std::abs (saturationShapeFast (voice, x, curve) - saturationShape (voice, x, curve)));
            }

            EXPECT_LE (maxError, 8.0f * std::numeric_limits<float>::epsilon() * std::max (curve.gain, 1.0f)) << drive;
        }
    }
}

TEST (SaturationCurve, FastExpm1AgreesWithTheLibrary)
{
    auto worstUlps = 0.0f;

    for (int i = 0; i <= 200000; ++i)
    {
        const auto t = -100.0f * std::pow ((float) i / 200000.0f, 3.0f); // dense near 0, down to -100
        const auto expected = std::expm1 (t);
        const auto ulp = std::max (std::abs (expected) * std::numeric_limits<float>::epsilon(), std::numeric_limits<float>::denorm_min());
        worstUlps = std::max (worstUlps, std::abs (expm1NonPositive (t) - expected) / ulp);
    }

    EXPECT_LE (worstUlps, 4.0f);
}

//==============================================================================
// The module's two-lane kernels. The module runs both channels side by side with its own
// double exp, log1p, log cosh and 1 - cos in the antiderivatives; they must agree with
// the library (or the exact value) to a few ulps everywhere, including huge and tiny
// arguments and both sides of every point where a branch or a range reduction switches.

namespace
{
using saturationLanes::Doubles;
using saturationLanes::Floats;

constexpr double doubleEpsilon = std::numeric_limits<double>::epsilon();

/** x and its neighbours up to three ulps away on either side. */
std::vector<double> withNeighbours (double x)
{
    std::vector<double> out { x };
    auto down = x, up = x;
    for (int i = 0; i < 3; ++i)
    {
        down = std::nextafter (down, -std::numeric_limits<double>::infinity());
        up = std::nextafter (up, std::numeric_limits<double>::infinity());
        out.push_back (down);
        out.push_back (up);
    }
    return out;
}

/** Error of each lane against its reference, in ulps of max (|reference|, floor). */
template <typename Kernel, typename Reference>
double worstUlps (const std::vector<double>& arguments, Kernel kernel, Reference reference, double floorScale = 0.0)
{
    auto worst = 0.0;
    for (size_t i = 0; i < arguments.size(); ++i)
    {
        // Two different arguments in the two lanes, so a lane mix-up shows.
        const auto a = arguments[i];
        const auto b = arguments[arguments.size() - 1 - i];
        const auto result = kernel (Doubles::pair (a, b));
        for (const auto& [argument, value] : { std::pair { a, result.left() }, std::pair { b, result.right() } })
        {
            const auto expected = reference (argument);
            const auto ulp = std::max ({ std::abs (expected), floorScale * std::abs (argument), std::numeric_limits<double>::min() }) * doubleEpsilon;
            worst = std::max (worst, std::abs (value - expected) / ulp);
        }
    }
    return worst;
}

/** Dense near 0, out to `limit`, with the given break points and their neighbours. */
std::vector<double> gridTo (double limit, const std::vector<double>& breaks)
{
    std::vector<double> out { 0.0, 1.0e-300, 1.0e-30, 1.0e-16, 1.0e-8 };
    for (int i = 1; i <= 20000; ++i)
        out.push_back (limit * std::pow ((double) i / 20000.0, 4.0));
    for (const auto b : breaks)
        for (const auto x : withNeighbours (b))
            out.push_back (x);
    return out;
}
} // namespace

TEST (SaturationLanes, FastExpm1AndLog1pMatchTheLibrary)
{
    // expm1 reduces by n ln 2 with n switching at odd multiples of ln 2 / 2, and clamps
    // its argument at -700 (where e^t is below 1e-304 and expm1 is -1 to the last bit).
    std::vector<double> breaks { 700.0, 750.0 };
    for (int n = 0; n < 1010; n += 7)
        breaks.push_back ((n + 0.5) * 0.69314718055994531);
    auto arguments = gridTo (800.0, {});
    for (const auto b : breaks)
        for (const auto x : withNeighbours (b))
            arguments.push_back (x);
    for (auto& t : arguments)
        t = -t;

    EXPECT_LE (worstUlps (arguments, [] (Doubles t) { return saturationLanes::fastExpm1 (t); },
                          [] (double t) { return std::expm1 (t); }),
               2.0);

    // log1p on [0, 1] switches its reduction at sqrt 2 - 1.
    std::vector<double> unit;
    for (const auto e : gridTo (1.0, { 0.41421356237309503, 1.0 }))
        if (e <= 1.0)
            unit.push_back (e);
    EXPECT_LE (worstUlps (unit, [] (Doubles e) { return saturationLanes::fastLog1pUnit (e); },
                          [] (double e) { return std::log1p (e); }),
               3.0);
}

TEST (SaturationLanes, FastLogCoshAndOneMinusCosMatchTheExactValues)
{
    // log cosh against an 80-bit reference; its own branch sits where e^-2u = sqrt 2 - 1
    // (u = 0.4407), the exponential's reductions at (n + 1/2) ln 2 / 2, its clamp at 350.
    // Near 0 the value is u^2/2 but the formula works with terms of size u, so the error
    // is measured in ulps of max (log cosh u, u).
    std::vector<double> breaks { 0.44068679350977147, 350.0, 1.0e4, 1.0e30, 1.0e300 };
    for (int n = 0; n < 40; ++n)
        breaks.push_back ((n + 0.5) * 0.69314718055994531 / 2.0);
    const auto logCoshExact = [] (double u)
    {
        const auto v = (long double) u;
        if (v < 1.0e-4L)
            return (double) (v * v / 2 - v * v * v * v / 12);
        return (double) (v + log1pl (expl (-2 * v)) - 0.693147180559945309417232121458176568L);
    };
    EXPECT_LE (worstUlps (gridTo (1000.0, breaks), [] (Doubles u) { return saturationLanes::fastLogCosh (u); },
                          logCoshExact, 1.0),
               6.0);

    const auto infinite = saturationLanes::fastLogCosh (Doubles (std::numeric_limits<double>::infinity()));
    EXPECT_TRUE (std::isinf (infinite.left()) && infinite.left() > 0.0);

    // 1 - cos u on [0, pi/2], relative to the exact value even near 0 (2 sin^2 (u/2)).
    std::vector<double> quarter;
    for (const auto u : gridTo (1.5707963267948966, { 1.5707963267948966 }))
        if (u <= 1.5707963267948966)
            quarter.push_back (u);
    EXPECT_LE (worstUlps (quarter, [] (Doubles u) { return saturationLanes::fastOneMinusCos (u); },
                          [] (double u)
                          {
                              const auto s = sinl ((long double) u / 2);
                              return (double) (2 * s * s);
                          }),
               3.0);
}

TEST (SaturationLanes, FastAntiderivativeMatchesTheLibraryOne)
{
    // Every voice and branch, huge and tiny inputs, and each side of every branch point.
    // The antiderivatives are sums of terms of up to gain x |x| and gain / k (the library
    // forms subtract ln 2 or 1 at that scale); both versions sit within a few ulps of the
    // exact value on that scale, so they agree to 8 ulps of it.
    for (int voice = 0; voice < numSaturationVoices; ++voice)
    {
        for (const float d : { 0.0f, 0.01f, 0.1f, 0.2f, 0.6f, 1.0f })
        {
            SCOPED_TRACE (std::string (voiceNames[voice]) + " drive " + std::to_string (d));
            const auto curve = makeSaturationCurve (voice, d);
            const auto laneCurve = saturationLanes::makeLaneCurve (curve);

            std::vector<double> points { 0.0, 1.0e-30, -1.0e-30, 1.0e-8, -1.0e-8, 1.0e6, -1.0e6, 1.0e30, -1.0e30 };
            for (double x = -20.0; x <= 20.0; x += 0.00731)
                points.push_back (x);
            for (const double u : { 1.0 / 3.0, 2.0 / 3.0, 1.0, 1.5707963267948966, 0.44068679350977147, 0.17328679513998632, 350.0 })
                for (const double sign : { -1.0, 1.0 })
                    for (const auto x : withNeighbours (sign * u / laneCurve.k - laneCurve.bias))
                        points.push_back (x);

            auto worst = 0.0;
            for (size_t i = 0; i < points.size(); ++i)
            {
                const auto a = points[i], b = points[points.size() - 1 - i];
                const auto lanes = saturationLanes::integralForVoice (voice, Doubles::pair (a, b), laneCurve);
                for (const auto& [x, value] : { std::pair { a, lanes.left() }, std::pair { b, lanes.right() } })
                {
                    const auto expected = saturationShapeIntegralPrecise (voice, x, curve);
                    const auto scale = std::abs (expected) + std::abs (curve.gain) * (std::abs (x) + std::abs (curve.bias))
                                     + std::abs (x * curve.shapeAtBias * curve.gain) + std::abs (curve.gain) / laneCurve.k;
                    worst = std::max (worst, std::abs (value - expected) / (scale * doubleEpsilon));
                }
            }
            EXPECT_LE (worst, 8.0);
        }
    }
}

TEST (SaturationLanes, LaneShapeIsBitIdenticalToTheScalarFastShape)
{
    for (int voice = 0; voice < numSaturationVoices; ++voice)
    {
        SCOPED_TRACE (voiceNames[voice]);
        for (const auto drive : { 0.0f, 0.05f, 0.3f, 0.7f, 1.0f })
        {
            const auto curve = makeSaturationCurve (voice, drive);
            const auto laneCurve = saturationLanes::makeLaneCurve (curve);
            for (int i = -4000; i <= 4000; ++i)
            {
                const auto a = (float) i * 0.001f, b = (float) -i * 0.0013f + 0.02f;
                const auto lanes = saturationLanes::shapeForVoice (voice, Floats::pair (a, b), laneCurve);
                ASSERT_EQ (lanes.left(), saturationShapeFast (voice, a, curve)) << a;
                ASSERT_EQ (lanes.right(), saturationShapeFast (voice, b, curve)) << b;
            }
        }
    }
}

TEST (SaturationLanes, ModuleShaperStaysCleanOnQuietSlowSignals)
{
    // The module's shaper on the quiet slow tone of AntialiasedShaperStaysCleanOnQuietSlowSignals,
    // measured the same way. In float the quotient cancelled to about -23 dB here; in double
    // with the library's kernels the worst case is -110 dB (TAPE, TUBE, AIR, XFMR at drive 0,
    // an ulp of ln 2 over the smallest step). The module's kernels are at least as precise,
    // so what remains is float rounding of the output and of its curve: below -100 dB.
    const auto tone = signals::sine (100.0, 48000.0, 4800, 0.01f);

    for (int voice = 0; voice < numSaturationVoices; ++voice)
    {
        for (const float d : { 0.0f, 0.1f, 0.5f })
        {
            SCOPED_TRACE (std::string (voiceNames[voice]) + " drive " + std::to_string (d));
            const auto curve = makeSaturationCurve (voice, d);
            const auto laneCurve = saturationLanes::makeLaneCurve (curve);
            double worst = 0.0;
            for (size_t i = 1; i < tone.size(); ++i)
            {
                // Right lane: the tone inverted (the biased voices are not odd).
                const auto lanes = saturationLanes::antialiasedForVoice (voice, Floats::pair (tone[i], -tone[i]),
                                                                         Floats::pair (tone[i - 1], -tone[i - 1]), laneCurve, 1.0f);
                const auto midpoint = saturationShape (voice, 0.5f * (tone[i] + tone[i - 1]), curve);
                const auto midpointInverted = saturationShape (voice, -0.5f * (tone[i] + tone[i - 1]), curve);
                worst = std::max ({ worst, (double) std::abs (lanes.left() - midpoint), (double) std::abs (lanes.right() - midpointInverted) });
            }
            const auto smallSignalGain = std::abs (shapeAt (voice, d, 0.01f) - shapeAt (voice, d, -0.01f)) / 0.02f;
            EXPECT_LT (signals::gainToDb (worst / (0.01 * smallSignalGain)), -100.0);
        }
    }
}

TEST (SaturationModule, OutputDoesNotDependOnTheBlockSize)
{
    // The module works through each block in chunks; the output must not depend on where
    // blocks or chunks start. Constant settings, so the ramps from prepare run identically.
    juce::ScopedNoDenormals noDenormals;
    const auto left = mixOfTones (6000, 0.8f);
    const auto right = signals::noise (6000, 0.5f, 21);

    for (int voice = 0; voice < numSaturationVoices; ++voice)
    {
        SCOPED_TRACE (voiceNames[voice]);
        const auto settings = satSettings (voice, 0.8f, 0.4f, 0.9f);
        SaturationModule reference;
        reference.prepare (rate);
        const auto expected = runBlocks (reference, left, right, [&] (int) { return settings; }, 512);

        for (const int block : { 1, 63, 64, 65, 700 })
        {
            SCOPED_TRACE (block);
            SaturationModule module;
            module.prepare (rate);
            const auto out = runBlocks (module, left, right, [&] (int) { return settings; }, block);
            for (int ch = 0; ch < 2; ++ch)
                EXPECT_EQ (signals::channel (out, ch), signals::channel (expected, ch));
        }
    }
}

TEST (SaturationModule, MonoBlockMatchesTheLeftOfAStereoBlockWithEqualChannels)
{
    juce::ScopedNoDenormals noDenormals;
    const auto signal = mixOfTones (4800, 0.9f);

    for (int voice = 0; voice < numSaturationVoices; ++voice)
    {
        SCOPED_TRACE (voiceNames[voice]);
        const auto settings = satSettings (voice, 0.7f, -0.3f);
        const auto stereo = runSaturation (settings, signal, signal);

        SaturationModule module;
        module.prepare (rate);
        auto mono = signals::toBuffer (signal, signal);
        for (int start = 0; start < mono.getNumSamples(); start += blockSize)
        {
            const auto n = std::min (blockSize, mono.getNumSamples() - start);
            juce::AudioBuffer<float> view (mono.getArrayOfWritePointers(), 1, start, n);
            module.process (view, settings);
        }

        EXPECT_EQ (signals::channel (mono, 0), signals::channel (stereo, 0));
    }
}

TEST (SaturationModule, FastDriveMovesKeepTheToneColourSmooth)
{
    // The tone filters follow the drive; a design held back through a fast move and then
    // caught up steps the colour, which a low tone shows as a click. Full-range moves (one
    // 20 ms ramp) on an 80 Hz tone at 0.9: the largest sample step around the move stays
    // within 10 % of the steady steps before and after it.
    juce::ScopedNoDenormals noDenormals;
    constexpr int n = 48000;
    constexpr int moveAt = 24064; // a block boundary
    const auto tone = signals::sine (80.0, rate, n, 0.9f);

    struct Case
    {
        int voice;
        float from, to;
    };
    const Case cases[] = { { tape, 1.0f, 0.0f }, { tape, 0.0f, 1.0f }, { xfmr, 1.0f, 0.0f }, { xfmr, 0.0f, 1.0f },
                           { tube, 0.0f, 1.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (voiceNames[c.voice]) + " " + std::to_string (c.from) + " -> " + std::to_string (c.to));
        SaturationModule module;
        module.prepare (rate);
        const auto out = runBlocks (module, tone, tone, [&] (int start)
                                    { return satSettings (c.voice, start < moveAt ? c.from : c.to); });
        const auto o = signals::channel (out, 0);

        const auto before = signals::maxStep (o.data() + moveAt - 4800, 4800);
        const auto after = signals::maxStep (o.data() + moveAt + 9600, 4800);
        const auto atMove = signals::maxStep (o.data() + moveAt - 1, 2400);
        EXPECT_LE (atMove, 1.1 * std::max (before, after));
    }
}

//==============================================================================
// Sleeping on silence

TEST (SaturationModule, SleepsOnSilenceAndWakesAsIfItNeverSlept)
{
    // Sound, a silence long enough for every tail to die, settings moved in the silence, and
    // sound again. The module must fall asleep (its output exactly zero and marked cleared),
    // and every sample must match a module that works through the silence to -120 dBFS:
    // ramps, the level follower, the compression gain, the DC settling after a voice change
    // and the tone countdown all moved on while it slept. Some runs wake in the middle of
    // the ramp the change started; small drive moves keep the tone filters on their 32-sample
    // checks, whose timing must carry through the sleep.
    juce::ScopedNoDenormals noDenormals;
    constexpr int block = 500; // not a multiple of the 32-sample tone check
    constexpr int soundEnd = 28 * block;  // about 0.3 s of sound
    constexpr int asleepBy = 300 * block; // 3.1 s: the tails die to the silence threshold
    constexpr int midRamp = asleepBy + block;
    constexpr int later = asleepBy + 47 * block;

    struct Case
    {
        const char* name;
        SaturationSettings before, after;
        int changeAt, wakeAt;
    };
    const Case cases[] = {
        { "TAPE drive ramp, woken mid-ramp", satSettings (tape, 0.8f, 0.4f), satSettings (tape, 0.3f, 0.4f), asleepBy, midRamp },
        { "TAPE drive ramp, woken later", satSettings (tape, 0.8f, 0.4f), satSettings (tape, 0.3f, 0.4f), asleepBy, later },
        { "TAPE small drive ramp, woken mid-ramp", satSettings (tape, 0.5f), satSettings (tape, 0.48f), asleepBy, midRamp },
        { "TAPE small drive ramp starting with the sound", satSettings (tape, 0.5f), satSettings (tape, 0.45f), later, later },
        { "TUBE full drive, dark", satSettings (tube, 1.0f, -1.0f), satSettings (tube, 1.0f, -1.0f), asleepBy, later },
        { "FUZZ drive to idle", satSettings (fuzz, 0.6f, 0.2f), satSettings (fuzz, 0.0f, 0.2f), asleepBy, midRamp },
        { "AIR mix ramp", satSettings (air, 0.0f, 0.0f, 0.5f), satSettings (air, 0.0f, 0.0f, 1.0f), asleepBy, midRamp },
        { "XFMR from idle, colour moved", satSettings (xfmr, 0.0f), satSettings (xfmr, 1.0f, 0.5f), asleepBy, midRamp },
        { "TAPE to FUZZ, woken while the DC remover settles", satSettings (tape, 0.7f), satSettings (fuzz, 0.7f), asleepBy, asleepBy + 2 * block },
        { "DRIVE", satSettings (driveVoice, 0.7f, -0.5f), satSettings (driveVoice, 0.7f, -0.5f), asleepBy, later },
        { "HARD", satSettings (hard, 1.0f, 1.0f), satSettings (hard, 1.0f, 1.0f), asleepBy, later },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto total = c.wakeAt + 20 * block;
        auto left = mixOfTones (total, 0.8f);
        auto right = signals::noise (total, 0.5f, 31);
        std::fill (left.begin() + soundEnd, left.begin() + c.wakeAt, 0.0f);
        std::fill (right.begin() + soundEnd, right.begin() + c.wakeAt, 0.0f);

        SaturationModule reference;
        reference.prepare (rate);
        reference.sleepOnSilence = false;
        const auto settingsAt = [&] (int start) { return start < c.changeAt ? c.before : c.after; };
        const auto expected = runBlocks (reference, left, right, settingsAt, block);

        SaturationModule module;
        module.prepare (rate);
        auto out = signals::toBuffer (left, right);
        std::vector<int> asleep; // per block
        for (int start = 0; start < total; start += block)
        {
            juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), 2, start, block);
            module.process (view, settingsAt (start));
            asleep.push_back (module.isAsleep() ? 1 : 0);
            if (module.isAsleep())
            {
                EXPECT_TRUE (view.hasBeenCleared());
                EXPECT_EQ (signals::peak (view.getReadPointer (0), block) + signals::peak (view.getReadPointer (1), block), 0.0);
            }
        }

        // Asleep from before the change until the block with sound, awake from there on.
        EXPECT_EQ (asleep[asleepBy / block - 1], 1);
        EXPECT_EQ (asleep[(size_t) c.wakeAt / block - 1], 1);
        EXPECT_EQ (asleep[(size_t) c.wakeAt / block], 0);

        for (int ch = 0; ch < 2; ++ch)
        {
            const auto o = signals::channel (out, ch);
            const auto e = signals::channel (expected, ch);
            double worst = 0.0;
            for (size_t i = 0; i < o.size(); ++i)
                worst = std::max (worst, (double) std::abs (o[i] - e[i]));
            EXPECT_LE (worst, 1.0e-6);
        }
    }

    // A new module on silence has nothing to let ring out: it sleeps from the first block.
    SaturationModule fresh;
    fresh.prepare (rate);
    juce::AudioBuffer<float> silence (2, block);
    silence.clear();
    fresh.process (silence, satSettings (tape, 0.0f));
    EXPECT_TRUE (fresh.isAsleep());
}
