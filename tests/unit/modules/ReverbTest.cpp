#include "modules/FeedbackDelayNetwork.h"
#include "modules/ReverbCharacter.h"
#include "modules/ReverbModule.h"
#include "support/SignalTools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

int samplesFor (double seconds, double sampleRate = rate) { return (int) std::lround (seconds * sampleRate); }

struct Stereo
{
    std::vector<float> left, right;

    void append (const Stereo& more)
    {
        left.insert (left.end(), more.left.begin(), more.left.end());
        right.insert (right.end(), more.right.begin(), more.right.end());
    }
};

/** Runs a stereo signal through the module in blocks of 512 with fixed settings. */
Stereo run (ReverbModule& reverb, const ReverbSettings& settings, const std::vector<float>& left, const std::vector<float>& right)
{
    Stereo out { left, right };
    juce::AudioBuffer<float> block (2, blockSize);
    for (size_t start = 0; start < left.size(); start += blockSize)
    {
        const auto n = (int) std::min ((size_t) blockSize, left.size() - start);
        block.setSize (2, n, false, false, true);
        block.copyFrom (0, 0, left.data() + start, n);
        block.copyFrom (1, 0, right.data() + start, n);
        reverb.process (block, settings);
        std::copy (block.getReadPointer (0), block.getReadPointer (0) + n, out.left.begin() + (long) start);
        std::copy (block.getReadPointer (1), block.getReadPointer (1) + n, out.right.begin() + (long) start);
    }
    return out;
}

Stereo run (ReverbModule& reverb, const ReverbSettings& settings, const std::vector<float>& mono)
{
    return run (reverb, settings, mono, mono);
}

Stereo silence (ReverbModule& reverb, const ReverbSettings& settings, int numSamples)
{
    return run (reverb, settings, std::vector<float> ((size_t) numSamples, 0.0f));
}

ReverbSettings wetSettings (ReverbType type)
{
    ReverbSettings s;
    s.type = (int) type;
    s.mix = 1.0f;
    return s;
}

std::unique_ptr<ReverbModule> preparedReverb (double sampleRate = rate)
{
    auto reverb = std::make_unique<ReverbModule>();
    reverb->prepare (sampleRate);
    return reverb;
}

/** RT60 from the Schroeder backward integral of the stereo energy, by the slope
    between -5 and -25 dB (T20), in seconds; -1 when the decay never gets there. */
double measureRt60 (const Stereo& response, double sampleRate = rate)
{
    const auto n = response.left.size();
    if (n == 0)
        return -1.0;

    std::vector<double> edc (n);
    double sum = 0.0;
    for (size_t i = n; i-- > 0;)
    {
        sum += (double) response.left[i] * response.left[i] + (double) response.right[i] * response.right[i];
        edc[i] = sum;
    }

    const auto total = edc[0];
    int at5 = -1, at25 = -1;
    for (size_t i = 0; i < n; ++i)
    {
        const auto db = 10.0 * std::log10 (std::max (edc[i] / total, 1.0e-30));
        if (at5 < 0 && db <= -5.0)
            at5 = (int) i;
        if (db <= -25.0)
        {
            at25 = (int) i;
            break;
        }
    }

    if (at5 < 0 || at25 < 0)
        return -1.0;
    return 3.0 * (at25 - at5) / sampleRate;
}

double rmsDb (const std::vector<float>& x, int from, int to)
{
    return signals::gainToDb (signals::rms (x.data() + from, to - from));
}
} // namespace

//==============================================================================
TEST (ReverbCharacter, EachTypeHasItsOwnTableAndUnknownTypesAreHall)
{
    struct Case
    {
        const char* name;
        int type;
        float basePreDelay;
        float decayMax;
        int tapCount;
        float lastTapMs;
    };

    const Case cases[] = {
        { "plate", 0, 2.0f, 5.0f, 0, 0.0f },
        { "room", 1, 10.0f, 1.2f, 8, 39.4f },
        { "hall", 2, 32.0f, 6.0f, 14, 107.4f },
        { "negative", -1, 32.0f, 6.0f, 14, 107.4f },
        { "beyond the list", 7, 32.0f, 6.0f, 14, 107.4f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto ch = getReverbCharacter (c.type);
        EXPECT_FLOAT_EQ (ch.basePreDelay, c.basePreDelay);
        EXPECT_FLOAT_EQ (ch.decayMax, c.decayMax);
        ASSERT_EQ (ch.tapCount, c.tapCount);
        EXPECT_EQ (ch.taps == nullptr, c.tapCount == 0);

        if (c.tapCount > 0)
        {
            EXPECT_FLOAT_EQ (ch.taps[c.tapCount - 1].timeMs, c.lastTapMs);
            for (int i = 1; i < ch.tapCount; ++i)
                EXPECT_GT (ch.taps[i].timeMs, ch.taps[i - 1].timeMs) << "taps are in time order";
        }
    }
}

//==============================================================================
TEST (FeedbackDelayNetwork, HadamardKeepsEnergyAndUndoesItself)
{
    const auto input = signals::noise (8, 1.0f, 7);
    float v[8];
    std::copy (input.begin(), input.end(), v);

    hadamardTransform8 (v);

    double before = 0.0, after = 0.0;
    for (int i = 0; i < 8; ++i)
    {
        before += (double) input[(size_t) i] * input[(size_t) i];
        after += (double) v[i] * v[i];
    }
    EXPECT_NEAR (after, before, 1.0e-5 * before);

    hadamardTransform8 (v);
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR (v[i], input[(size_t) i], 1.0e-5f);
}

TEST (FeedbackDelayNetwork, FrozenNetworkHoldsItsTailOnWholeSampleLengths)
{
    juce::ScopedNoDenormals noDenormals;
    FeedbackDelayNetwork network;
    network.prepare (rate, 1.5f);
    network.setParameters (0.83f, 1.5f, 6000.0f, 1.0f, 16.0f, 0.0f, 1.0f);

    const auto noise = signals::noise (samplesFor (0.3));
    float l = 0.0f, r = 0.0f;
    for (auto x : noise)
        network.processSample (x, -x, l, r);

    network.setParameters (0.83f, 1.5f, 6000.0f, 1.0f, 16.0f, 1.0f, 1.0f);
    EXPECT_TRUE (network.isFrozen());

    std::vector<float> out ((size_t) samplesFor (10.0));
    for (auto& y : out)
    {
        network.processSample (0.0f, 0.0f, l, r);
        y = l;
    }

    for (int i = 0; i < FeedbackDelayNetwork::numLines; ++i)
    {
        const auto length = network.getLineLength (i);
        EXPECT_EQ (length, std::round (length)) << "line " << i;
    }

    // No loss at all: only float rounding may move the level.
    const auto early = rmsDb (out, samplesFor (0.5), samplesFor (1.5));
    const auto late = rmsDb (out, samplesFor (9.0), samplesFor (10.0));
    EXPECT_GT (early, -30.0);
    EXPECT_NEAR (late, early, 0.5);

    // Released, the same tail decays again.
    network.setParameters (0.83f, 1.5f, 6000.0f, 1.0f, 16.0f, 0.0f, 1.0f);
    for (auto& y : out)
    {
        network.processSample (0.0f, 0.0f, l, r);
        y = l;
    }
    EXPECT_LT (rmsDb (out, samplesFor (2.5), samplesFor (3.0)), early - 60.0);
}

TEST (FeedbackDelayNetwork, DiffusionSmearsTheRecirculatedEchoes)
{
    // Without diffusion the loop all-passes are plain delays and an impulse stays a
    // handful of discrete echoes through its second pass; with it, they smear.
    auto nonZeroSamples = [] (float diffusion)
    {
        FeedbackDelayNetwork network;
        network.prepare (rate, 1.5f);
        network.setParameters (1.0f, 2.0f, 20000.0f, 1.0f, 0.0f, 0.0f, diffusion);

        int count = 0;
        float l = 0.0f, r = 0.0f;
        for (int i = 0; i < 5000; ++i)
        {
            network.processSample (i == 0 ? 1.0f : 0.0f, 0.0f, l, r);
            count += std::abs (l) > 1.0e-6f ? 1 : 0;
        }
        return count;
    };

    EXPECT_LT (nonZeroSamples (0.0f), 150);
    EXPECT_GT (nonZeroSamples (1.0f), 1500);
}

//==============================================================================
TEST (ReverbModule, MixZeroIsBitExactDry)
{
    juce::ScopedNoDenormals noDenormals;
    const auto left = signals::noise (samplesFor (1.0), 0.8f, 3);
    const auto right = signals::noise (samplesFor (1.0), 0.8f, 4);

    for (int type = 0; type < 3; ++type)
    {
        SCOPED_TRACE (type);
        auto reverb = preparedReverb();
        auto settings = wetSettings ((ReverbType) type);
        settings.mix = 0.0f;
        settings.shimmer = 1.0f;
        settings.color = 0.7f;
        settings.width = 2.0f;

        auto out = run (*reverb, settings, left, right);
        settings.freeze = true;
        out.append (run (*reverb, settings, left, right));

        for (size_t i = 0; i < left.size(); ++i)
        {
            ASSERT_EQ (std::memcmp (&out.left[i], &left[i], sizeof (float)), 0) << i;
            ASSERT_EQ (std::memcmp (&out.right[i], &right[i], sizeof (float)), 0) << i;
            ASSERT_EQ (std::memcmp (&out.left[i + left.size()], &left[i], sizeof (float)), 0) << i;
            ASSERT_EQ (std::memcmp (&out.right[i + left.size()], &right[i], sizeof (float)), 0) << i;
        }
    }
}

TEST (ReverbModule, EarlyReflectionsArriveAfterThePreDelayWhereTypeAndSizePutThem)
{
    // First wet sample = pre-delay (user + the type's own) plus the first tap stretched
    // by 0.6 + 0.6 size; the tap read interpolates, so it starts at the floor.
    struct Case
    {
        const char* name;
        ReverbType type;
        float size;
        float preDelayMs;
        int firstWetSample;
    };

    const Case cases[] = {
        { "room, size 0", ReverbType::room, 0.0f, 0.0f, 480 + 123 },            // 10 ms + 0.6 x 4.3 ms
        { "room, size 1", ReverbType::room, 1.0f, 0.0f, 480 + 247 },            // 10 ms + 1.2 x 4.3 ms
        { "hall, size 0", ReverbType::hall, 0.0f, 0.0f, 1536 + 345 },           // 32 ms + 0.6 x 12 ms
        { "hall, size 1, +20 ms", ReverbType::hall, 1.0f, 20.0f, 2496 + 691 },  // 52 ms + 1.2 x 12 ms
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto reverb = preparedReverb();
        auto settings = wetSettings (c.type);
        settings.size = c.size;
        settings.preDelay = c.preDelayMs;
        silence (*reverb, settings, samplesFor (0.1));   // lets the 80 ms pre-delay ramp settle

        const auto out = run (*reverb, settings, signals::impulse (4096));
        const auto first = std::min (signals::firstAbove (out.left, 1.0e-6f), signals::firstAbove (out.right, 1.0e-6f));
        EXPECT_EQ (first, c.firstWetSample);
    }

    // PLATE has no taps: nothing comes out until the network's shortest line
    // (0.16 x 1237 samples at size 0, less 12 samples of modulation) after the pre-delay.
    auto reverb = preparedReverb();
    auto settings = wetSettings (ReverbType::plate);
    settings.size = 0.0f;
    silence (*reverb, settings, samplesFor (0.1));
    const auto out = run (*reverb, settings, signals::impulse (4096));
    EXPECT_GE (signals::firstAbove (out.left), 96 + 180);
    EXPECT_GE (signals::firstAbove (out.right), 96 + 180);
}

TEST (ReverbModule, DensityZeroLeavesOnlyTheFirstReflection)
{
    auto reflectionsBetween = [] (float density, int from, int to)
    {
        auto reverb = preparedReverb();
        auto settings = wetSettings (ReverbType::room);
        settings.size = 0.0f;
        settings.density = density;
        silence (*reverb, settings, samplesFor (0.1));
        const auto out = run (*reverb, settings, signals::impulse (1024));
        // A reflection is a step; the low cut's slow recovery after the first one is not.
        return signals::maxStep (out.left.data() + from, to - from) + signals::maxStep (out.right.data() + from, to - from);
    };

    // ROOM at size 0: the first tap lands at 603, the second at 684, the network not before 736.
    EXPECT_GT (reflectionsBetween (0.0f, 600, 610), 0.1);
    EXPECT_LT (reflectionsBetween (0.0f, 615, 700), 1.0e-3);
    EXPECT_GT (reflectionsBetween (1.0f, 615, 700), 0.05);
}

TEST (ReverbModule, MeasuredDecayGrowsWithTheDecayControlWithinTheTypesRange)
{
    juce::ScopedNoDenormals noDenormals;

    for (int type = 0; type < 3; ++type)
    {
        const auto character = getReverbCharacter (type);
        double previous = 0.0;

        for (auto decay : { 0.0f, 0.5f, 1.0f })
        {
            SCOPED_TRACE (juce::String (type) + " decay " + juce::String (decay));
            auto reverb = preparedReverb();
            auto settings = wetSettings ((ReverbType) type);
            settings.decay = decay;
            settings.damping = 0.0f;
            silence (*reverb, settings, samplesFor (0.1));

            const auto expected = character.decayMin + (character.decayMax - character.decayMin) * decay;
            auto input = signals::impulse (samplesFor (2.5 * expected + 0.5));
            const auto rt60 = measureRt60 (run (*reverb, settings, input));

            // The control sets RT60 above 400 Hz; the broadband figure also carries the
            // low band (PLATE's decays at 0.55x, pulling it to about 0.75x) and the
            // in-loop damping, so allow 0.65x .. 1.15x.
            EXPECT_GT (rt60, 0.65 * expected);
            EXPECT_LT (rt60, 1.15 * expected);
            EXPECT_GT (rt60, previous);
            previous = rt60;
        }
    }
}

TEST (ReverbModule, FreezeHoldsTheTailAndShutsNewInputOut)
{
    juce::ScopedNoDenormals noDenormals;

    // PLATE has no early reflections, so with mix 1 everything heard is the network.
    auto freezeRun = [] (const std::vector<float>& afterFreeze)
    {
        auto reverb = preparedReverb();
        auto settings = wetSettings (ReverbType::plate);
        settings.decay = 0.3f;
        run (*reverb, settings, signals::noise (samplesFor (1.0), 0.5f));

        settings.freeze = true;
        auto out = run (*reverb, settings, signals::noise (samplesFor (0.2), 0.5f, 9));   // the 120 ms fade
        out.append (run (*reverb, settings, afterFreeze));

        settings.freeze = false;
        out.append (silence (*reverb, settings, samplesFor (4.0)));
        return out;
    };

    const auto frozenSpan = samplesFor (12.0);
    const auto quiet = freezeRun (std::vector<float> ((size_t) frozenSpan, 0.0f));
    const auto loud = freezeRun (signals::sine (300.0, rate, frozenSpan, 0.9f));

    // Once the input has faded out, what the input does no longer matters at all.
    const auto fadeEnd = samplesFor (0.2);
    for (int i = fadeEnd; i < fadeEnd + frozenSpan; ++i)
    {
        ASSERT_EQ (quiet.left[(size_t) i], loud.left[(size_t) i]) << i;
        ASSERT_EQ (quiet.right[(size_t) i], loud.right[(size_t) i]) << i;
    }

    // The tail holds its level for many seconds (PLATE at this decay would lose
    // about 60 dB per 2 s unfrozen).
    const auto held = rmsDb (quiet.left, samplesFor (0.5), samplesFor (1.5));
    EXPECT_GT (held, -40.0);
    EXPECT_NEAR (rmsDb (quiet.left, samplesFor (11.0), samplesFor (12.0)), held, 1.0);

    // Released, it decays.
    const auto releasedAt = fadeEnd + frozenSpan;
    EXPECT_LT (rmsDb (quiet.left, releasedAt + samplesFor (3.0), releasedAt + samplesFor (4.0)), held - 40.0);
}

TEST (ReverbModule, ShimmerAddsEnergyAnOctaveUp)
{
    juce::ScopedNoDenormals noDenormals;

    auto octaveLevel = [] (float shimmer)
    {
        auto reverb = preparedReverb();
        auto settings = wetSettings (ReverbType::plate);
        settings.shimmer = shimmer;
        const auto out = run (*reverb, settings, signals::sine (500.0, rate, samplesFor (3.0), 0.3f));
        return std::make_pair (signals::amplitudeAt (out.left, 1000.0, rate, samplesFor (2.0)),
                               signals::amplitudeAt (out.left, 500.0, rate, samplesFor (2.0)));
    };

    const auto [octaveDry, fundamentalDry] = octaveLevel (0.0f);
    const auto [octaveShimmer, fundamentalShimmer] = octaveLevel (1.0f);

    EXPECT_GT (fundamentalDry, 0.01);
    EXPECT_GT (octaveShimmer, 30.0 * octaveDry + 1.0e-6);
    EXPECT_GT (octaveShimmer, 0.05 * fundamentalShimmer);
}

TEST (ReverbModule, ShimmerAtMaximumWithLongestDecayStaysBounded)
{
    juce::ScopedNoDenormals noDenormals;
    auto reverb = preparedReverb();
    auto settings = wetSettings (ReverbType::hall);
    settings.size = 1.0f;
    settings.decay = 1.0f;
    settings.damping = 0.0f;
    settings.shimmer = 1.0f;
    settings.density = 2.0f;
    settings.diffuse = 2.0f;
    settings.mod = 2.0f;

    auto out = run (*reverb, settings, signals::noise (samplesFor (1.0), 1.0f));
    out.append (silence (*reverb, settings, samplesFor (20.0)));

    EXPECT_TRUE (signals::allFinite (out.left));
    EXPECT_TRUE (signals::allFinite (out.right));
    EXPECT_LT (signals::peak (out.left), 8.0);
    EXPECT_LT (signals::peak (out.right), 8.0);
    const auto lastSecond = rmsDb (out.left, samplesFor (20.0), samplesFor (21.0));
    EXPECT_LT (lastSecond, rmsDb (out.left, samplesFor (1.0), samplesFor (2.0)));
}

TEST (ReverbModule, ExtremeSettingsStayFiniteFrom22To192kHz)
{
    juce::ScopedNoDenormals noDenormals;

    for (auto sampleRate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        for (int type = 0; type < 3; ++type)
        {
            SCOPED_TRACE (juce::String (sampleRate) + " Hz, type " + juce::String (type));
            auto reverb = preparedReverb (sampleRate);
            ReverbSettings settings;
            settings.type = type;
            settings.mix = 1.0f;
            settings.size = 1.0f;
            settings.decay = 1.0f;
            settings.damping = 0.0f;
            settings.density = 2.0f;
            settings.diffuse = 2.0f;
            settings.mod = 2.0f;
            settings.shimmer = 1.0f;
            settings.width = 2.0f;
            settings.color = 1.0f;
            settings.preDelay = 250.0f;
            settings.highCut = 20000.0f;

            auto out = run (*reverb, settings, signals::noise (samplesFor (1.0, sampleRate), 1.0f));
            settings.freeze = true;
            out.append (run (*reverb, settings, signals::noise (samplesFor (1.0, sampleRate), 1.0f, 2)));
            settings.freeze = false;
            out.append (silence (*reverb, settings, samplesFor (2.0, sampleRate)));

            for (const auto* channel : { &out.left, &out.right })
            {
                EXPECT_TRUE (signals::allFinite (*channel));
                // Full-scale noise with the +14 dB tilt and double width legitimately
                // peaks near 45; a runaway would grow without limit.
                EXPECT_LT (signals::peak (*channel), 100.0);
                const auto tail = signals::peak (*channel, (int) channel->size() - samplesFor (0.5, sampleRate));
                EXPECT_LT (tail, signals::peak (*channel));
            }
        }
    }
}

TEST (ReverbModule, TypeChangeKeepsTheNetworkTailButRestartsTheInputSide)
{
    juce::ScopedNoDenormals noDenormals;

    // An impulse still inside HALL's 32 ms pre-delay when the type changes never comes out.
    {
        auto reverb = preparedReverb();
        auto settings = wetSettings (ReverbType::hall);
        silence (*reverb, settings, samplesFor (0.1));
        run (*reverb, settings, signals::impulse (blockSize));
        settings.type = (int) ReverbType::room;
        const auto out = silence (*reverb, settings, samplesFor (1.0));
        EXPECT_EQ (signals::peak (out.left) + signals::peak (out.right), 0.0);
    }

    // A tail already in the network carries on across the change.
    {
        auto reverb = preparedReverb();
        auto settings = wetSettings (ReverbType::hall);
        run (*reverb, settings, signals::noise (samplesFor (0.5), 0.5f));
        const auto before = silence (*reverb, settings, samplesFor (0.3));
        settings.type = (int) ReverbType::room;
        const auto after = silence (*reverb, settings, samplesFor (0.05));

        const auto levelBefore = rmsDb (before.left, samplesFor (0.25), samplesFor (0.3));
        EXPECT_GT (levelBefore, -40.0);
        EXPECT_NEAR (rmsDb (after.left, 0, samplesFor (0.05)), levelBefore, 6.0);
    }
}

TEST (ReverbModule, MonoBlockFeedsBothNetworkInputsAndWritesOnlyItsChannel)
{
    juce::ScopedNoDenormals noDenormals;
    const auto input = signals::noise (4 * blockSize, 0.5f);
    auto settings = wetSettings (ReverbType::room);
    settings.shimmer = 0.5f;

    auto stereoReverb = preparedReverb();
    silence (*stereoReverb, settings, samplesFor (0.1));
    const auto stereo = run (*stereoReverb, settings, input);

    auto monoReverb = preparedReverb();
    silence (*monoReverb, settings, samplesFor (0.1));
    juce::AudioBuffer<float> block (1, blockSize);
    for (int start = 0; start < (int) input.size(); start += blockSize)
    {
        block.copyFrom (0, 0, input.data() + start, blockSize);
        monoReverb->process (block, settings);
        for (int i = 0; i < blockSize; ++i)
            ASSERT_EQ (block.getSample (0, i), stereo.left[(size_t) (start + i)]) << start + i;
    }
}

TEST (ReverbModule, ResetClearsEveryTail)
{
    juce::ScopedNoDenormals noDenormals;
    auto reverb = preparedReverb();
    auto settings = wetSettings (ReverbType::hall);
    settings.shimmer = 1.0f;
    run (*reverb, settings, signals::noise (samplesFor (0.5), 0.5f));

    reverb->resetDone = true;
    reverb->reset();
    const auto out = silence (*reverb, settings, samplesFor (0.5));
    EXPECT_EQ (signals::peak (out.left) + signals::peak (out.right), 0.0);
    EXPECT_FALSE (reverb->resetDone) << "process clears the chain's reset flag";
}
