/*
 * Unit tests for the reverb's character tables, its feedback delay network, its shimmer grain
 * engine and the whole module. Three reference classes in the anonymous namespace restate the
 * signal chain one sample at a time: PlainNetwork, PlainShimmer, and PlainReverb, which is built
 * from the other two. Tests feed each reference and its optimised counterpart the same input,
 * settings and call order, and require bit-identical floats through sameBits. Helper functions
 * push vectors through a ReverbModule in 512-sample blocks and measure RT60, RMS level and first
 * arrivals. The remaining tests check audible behaviour: reflection timing, decay range, freeze,
 * shimmer content, bounds at extreme settings, type changes, mono, reset and sleeping.
 */
#include "modules/FeedbackDelayNetwork.h"
#include "modules/ReverbCharacter.h"
#include "modules/ReverbModule.h"
#include "modules/ShimmerEngine.h"
#include "support/SignalTools.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

namespace
{
// Default rate for samplesFor, preparedReverb and measureRt60 whenever no other rate is passed.
constexpr double rate = 48000.0;
// Block length used by run, and also the length of the first block in the ramp test and of each
// block in the mono test.
constexpr int blockSize = 512;

// Rounds to the nearest sample rather than truncating. For example, 0.1 s at 48 kHz gives 4800 and
// 0.3 s at 44.1 kHz gives 13230.
int samplesFor (double seconds, double sampleRate = rate) { return (int) std::lround (seconds * sampleRate); }

// Two channels that run always fills to the same length, so one index addresses the same instant
// in both.
struct Stereo
{
    std::vector<float> left, right;

    // Concatenates in time, so several run calls on one module can be examined as one continuous
    // signal with a single index.
    void append (const Stereo& more)
    {
        left.insert (left.end(), more.left.begin(), more.left.end());
        right.insert (right.end(), more.right.begin(), more.right.end());
    }
};

/** Runs a stereo signal through the module in blocks of 512 with fixed settings. */
Stereo run (ReverbModule& reverb, const ReverbSettings& settings, const std::vector<float>& left, const std::vector<float>& right)
{
    // The output starts as a copy of the input only so that it has the right length; each block
    // then overwrites its own span.
    Stereo out { left, right };
    juce::AudioBuffer<float> block (2, blockSize);
    for (size_t start = 0; start < left.size(); start += blockSize)
    {
        // The last block may be short: 1000 samples give one block of 512 and one of 488.
        const auto n = (int) std::min ((size_t) blockSize, left.size() - start);
        // With avoidReallocating set, shrinking or regrowing the buffer reuses its storage. Old
        // content is not kept, which does no harm because both channels are refilled next.
        block.setSize (2, n, false, false, true);
        block.copyFrom (0, 0, left.data() + start, n);
        block.copyFrom (1, 0, right.data() + start, n);
        // The settings stay fixed for the whole call, so a test that changes a setting mid-signal
        // makes a second run call on the same module.
        reverb.process (block, settings);
        std::copy (block.getReadPointer (0), block.getReadPointer (0) + n, out.left.begin() + (long) start);
        std::copy (block.getReadPointer (1), block.getReadPointer (1) + n, out.right.begin() + (long) start);
    }
    return out;
}

// Sends the mono signal to both channels, so the module always sees a two-channel buffer.
Stereo run (ReverbModule& reverb, const ReverbSettings& settings, const std::vector<float>& mono)
{
    return run (reverb, settings, mono, mono);
}

// Feeds zeros to let ramps settle or to let a tail play out. The returned Stereo is that tail.
Stereo silence (ReverbModule& reverb, const ReverbSettings& settings, int numSamples)
{
    return run (reverb, settings, std::vector<float> ((size_t) numSamples, 0.0f));
}

// All other fields keep ReverbSettings' defaults. Mix 1 removes the dry term once the mix ramp has
// reached its target.
ReverbSettings wetSettings (ReverbType type)
{
    ReverbSettings s;
    s.type = (int) type;
    s.mix = 1.0f;
    return s;
}

// Returned ready for process at the given rate; each call builds an independent module with empty
// state.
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
    // An empty response has no decay to measure and takes the same -1 result as one that never
    // falls far enough.
    const auto n = response.left.size();
    if (n == 0)
        return -1.0;

    // edc[i] holds the energy from sample i to the end, summed over both channels, so edc[0] is
    // the total and the curve only falls.
    std::vector<double> edc (n);
    double sum = 0.0;
    // Counts i down from n - 1 to 0; testing before the decrement keeps the unsigned index from
    // wrapping.
    for (size_t i = n; i-- > 0;)
    {
        sum += (double) response.left[i] * response.left[i] + (double) response.right[i] * response.right[i];
        edc[i] = sum;
    }

    // Dividing by the total puts the curve at 0 dB at the start. An all-zero response makes every
    // ratio NaN, so neither threshold is ever crossed and -1 comes back.
    const auto total = edc[0];
    int at5 = -1, at25 = -1;
    for (size_t i = 0; i < n; ++i)
    {
        // The 1e-30 floor caps the curve at -300 dB once the remaining energy reaches zero,
        // instead of taking log10 of zero.
        const auto db = 10.0 * std::log10 (std::max (edc[i] / total, 1.0e-30));
        // Only the first crossing of -5 dB is kept. The -25 dB crossing ends the scan, so samples
        // after it are never read.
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
    // Twenty dB of fall times three extrapolates to sixty. Crossings 4800 samples apart at 48 kHz
    // give 3 × 0.1 = 0.3 s.
    return 3.0 * (at25 - at5) / sampleRate;
}

// RMS over the half-open range from..to, in dB. Both bounds are sample indices into x.
double rmsDb (const std::vector<float>& x, int from, int to)
{
    return signals::gainToDb (signals::rms (x.data() + from, to - from));
}

// Compares the stored bits, so 0.0 and -0.0 count as different and a NaN can match itself, unlike
// ==.
bool sameBits (float a, float b) { return std::memcmp (&a, &b, sizeof (float)) == 0; }

//==============================================================================
/** The delay network written out plainly, sample by sample: one DelayBuffer and two
    AllpassStages per line. The optimised network must give exactly its bits. */
class PlainNetwork
{
public:
    // Eight lines, matching hadamardTransform8 and FeedbackDelayNetwork::numLines, which the tests
    // compare against.
    static constexpr int numLines = 8;

    void prepare (double newRate, float maxSize)
    {
        sampleRate = newRate;
        // Line and all-pass lengths in the tables are counted at 48 kHz and scaled by this factor,
        // for example 0.91875 at 44.1 kHz.
        rateScale = newRate / 48000.0;

        for (int i = 0; i < numLines; ++i)
        {
            // Capacity is the line at maxSize plus 80 samples. Modulation adds at most depth × 4 ×
            // 0.25 = depth ≤ 56 samples to the read delay, so 80 covers it.
            lines[i].prepare ((int) (rateScale * maxSize * lineLengths[i]) + 80);
            phase[i] = 0.13f * (float) i - 1.0f;
            increment[i] = (float) (2.0 * 0.31 * std::pow (1.6180339887, i / 4.0) / newRate);
            // Lengths start at the size-1 value, so the first setParameters call begins a glide
            // from there instead of jumping.
            current[i] = target[i] = (float) (rateScale * lineLengths[i]);

            for (int k = 0; k < 2; ++k)
            {
                // All-pass lengths are scaled to the rate but never below 2 samples, and each
                // buffer gets 14 samples beyond its length.
                const auto n = (int) (allpassLengths[i][k] * rateScale);
                allpasses[i][k].buffer.prepare (n + 14);
                allpasses[i][k].length = std::max (n, 2);
                allpasses[i][k].gain = 0.7f;
            }
        }
    }

    void setParameters (float size, float rt60, float dampHz, float lowFactor, float mod, float freeze, float diffusion)
    {
        // Decay time is floored at 0.05 s, and the low-band factor is clamped to 0.2..3, before
        // either enters the exponent.
        const auto rt = std::max ((double) rt60, 0.05);
        const auto lf = juce::jlimit (0.2, 3.0, (double) lowFactor);
        // r sets the in-loop damping one-pole; s sets the 400 Hz split between the low and high
        // decay bands.
        const auto r = onePoleCoefficient (dampHz, sampleRate);
        const auto s = onePoleCoefficient (400.0, sampleRate);
        const auto u = juce::jlimit (0.0f, 1.0f, freeze);
        // Only a freeze amount of at least 0.999 snaps lengths to whole samples. A partial freeze
        // such as 0.5 blends the gains without snapping.
        frozen = u >= 0.999f;
        // Modulation depth, clamped to 56 samples, fades out as freeze rises, so a fully frozen
        // loop has steady lengths.
        depth = (1.0f - u) * juce::jlimit (0.0f, 56.0f, mod);

        for (int i = 0; i < numLines; ++i)
        {
            auto t = (double) size * lineLengths[i] * rateScale;
            // Rounding the frozen targets is what lets processSample settle each line on an
            // integer length, which the freeze test checks.
            if (frozen)
                t = std::round (t);
            target[i] = (float) t;

            // The loop delay counts both all-passes as well as the line, so the decay gain is set
            // per full trip around the loop.
            const auto loop = rateScale * allpassLengths[i][0] + t + rateScale * allpassLengths[i][1];
            const auto high = std::min ((float) std::pow (10.0, -3.0 * loop / (sampleRate * rt)), 0.9995f);
            // The band below the split decays with rt scaled by lf, so lf 0.55 makes the low end
            // die in 0.55 of the time.
            const auto low = std::min ((float) std::pow (10.0, -3.0 * loop / (lf * rt * sampleRate)), 0.9995f);
            // Freeze blends both gains toward 1 and the damping coefficient toward 1, which at
            // full freeze leaves a lossless loop with an unfiltered path.
            highGain[i] = high + (1.0f - high) * u;
            lowGain[i] = low + (1.0f - low) * u;
            dampCoef[i] = r + (1.0f - r) * u;
            splitCoef[i] = s;

            for (auto& stage : allpasses[i])
                stage.gain = juce::jlimit (0.0f, 0.8f, 0.7f * diffusion);
        }
    }

    void processSample (float inL, float inR, float& outL, float& outR)
    {
        float tap[numLines], v[numLines];
        for (int i = 0; i < numLines; ++i)
        {
            // Each length glides 0.0004 of the remaining distance per sample, a time constant of
            // 2500 samples.
            current[i] += (target[i] - current[i]) * 0.0004f;
            // When frozen, a length within half a sample of its whole-sample target snaps onto it
            // and stays there.
            if (frozen && std::abs (target[i] - current[i]) < 0.5f)
                current[i] = target[i];

            // Phase wraps back into -1..1 after each step of increment.
            phase[i] += increment[i];
            if (phase[i] > 1.0f)
                phase[i] -= 2.0f;

            // 4p(1 - |p|) is a parabolic wave reaching ±1 at p = ±0.5. The read delay never goes
            // below 2 samples.
            tap[i] = lines[i].readInterpolated (std::max (2.0f, current[i] + depth * 4.0f * phase[i] * (1.0f - std::abs (phase[i]))));
        }

        for (int i = 0; i < numLines; ++i)
        {
            // The tap is damped by a one-pole low-pass, then split by a second one-pole at 400 Hz.
            // The part above the split gets highGain and the low part gets lowGain.
            const auto d = damp[i] += (tap[i] - damp[i]) * dampCoef[i];
            const auto low = lowState[i] += (d - lowState[i]) * splitCoef[i];
            v[i] = (d - low) * highGain[i] + low * lowGain[i];
        }

        // Mixes all eight lines together. The Hadamard test shows this transform keeps energy and
        // undoes itself.
        hadamardTransform8 (v);

        // Alternating signs and alternating left and right inputs spread both channels over all
        // eight lines.
        const float signs[numLines] = { 1, -1, 1, 1, -1, 1, 1, -1 };
        const float inputs[numLines] = { inL, inR, inL, inR, inL, inR, inL, inR };
        for (int i = 0; i < numLines; ++i)
        {
            // Each mixed value passes through its line's two all-passes in series before being
            // written back with the input added.
            const auto y = allpasses[i][1].process (allpasses[i][0].process (v[i]));
            lines[i].write (signs[i] > 0 ? y + inputs[i] : y - inputs[i]);
        }

        // Each output sums four line taps with alternating signs, scaled by 0.5. Left and right
        // use disjoint lines.
        outL = (tap[0] - tap[2] + tap[5] - tap[7]) * 0.5f;
        outR = (tap[1] - tap[3] + tap[4] - tap[6]) * 0.5f;
    }

private:
    // Lengths in samples at 48 kHz at size 1; setParameters multiplies them by size and rateScale.
    static constexpr int lineLengths[numLines] = { 1237, 1381, 1607, 1811, 2003, 2213, 2411, 2647 };
    static constexpr int allpassLengths[numLines][2] = { { 67, 191 }, { 83, 227 }, { 103, 251 }, { 127, 281 },
                                                         { 149, 313 }, { 173, 347 }, { 197, 379 }, { 211, 409 } };

    DelayBuffer lines[numLines];
    AllpassStage allpasses[numLines][2];
    // Per-line filter states and coefficients. States start at zero and are never cleared after
    // construction.
    float damp[numLines] {}, dampCoef[numLines] {}, lowState[numLines] {}, splitCoef[numLines] {};
    float highGain[numLines] {}, lowGain[numLines] {}, current[numLines] {}, target[numLines] {};
    float phase[numLines] {}, increment[numLines] {};
    float depth = 0.0f;
    bool frozen = false;
    double sampleRate = 48000.0, rateScale = 1.0;
};

/** The shimmer's grain shifter written out plainly, grain by grain, on DelayBuffers
    and AllpassStages; the window is the engine's polynomial sine. The engine must
    give exactly its bits. */
class PlainShimmer
{
public:
    void prepare (double newRate)
    {
        sampleRate = newRate;
        rateScale = (float) (newRate / 48000.0);
        // Random grain offsets range up to 30 ms: 1440 samples at 48 kHz.
        offsetRange = (float) (0.03 * newRate);
        for (int g = 0; g < 5; ++g)
        {
            // Grains 0–2 are 90 ms long and advance 1 per sample; grains 3 and 4 are 130 ms long
            // and advance 2.
            baseLength[g] = (float) ((g < 3 ? 0.09 : 0.13) * newRate);
            speed[g] = g < 3 ? 1.0f : 2.0f;
        }

        // A grain's delay is at most 1.25 × its base length plus offsetRange, so the ring must
        // hold 1.25 × 0.13 s plus the offset range plus 40 samples. At 48 kHz that is 7800 + 1440
        // + 40 = 9280.
        const auto span = (int) (1.25 * 0.13 * newRate + offsetRange) + 40;
        grainL.prepare (span);
        grainR.prepare (span);
        for (int ch = 0; ch < 2; ++ch)
            for (int k = 0; k < 4; ++k)
                diffusers[ch][k].buffer.prepare ((int) ((float) diffuserBases[ch][k] * rateScale) + 26);

        // Default cutoffs are set before reset, so a fresh engine already has valid filter
        // coefficients.
        setFilterCutoffs (6000.0f, 250.0f);
        reset();
    }

    void reset()
    {
        grainL.clear();
        grainR.clear();
        for (int ch = 0; ch < 2; ++ch)
        {
            for (int k = 0; k < 4; ++k)
            {
                diffusers[ch][k].buffer.clear();
                // All-pass lengths are scaled to the rate and floored at 2; the gain is fixed at
                // 0.62.
                diffusers[ch][k].length = std::max (2, (int) ((float) diffuserBases[ch][k] * rateScale));
                diffusers[ch][k].gain = 0.62f;
            }
            lowPass[ch] = highPass[ch] = 0.0f;
        }

        // Reseeding makes every reset draw the same sequence of lengths and offsets, which is how
        // the engine and this reference stay in step across the reset in the test.
        generator = 0x9E3779B9u;
        // Draws consume two random values per grain in grain order, so the order of these calls is
        // part of the sequence.
        for (int g = 0; g < 5; ++g)
            draw (g);

        // Starting phases are set from base lengths, not drawn lengths. The three short grains
        // start at 0, 1/3 and 2/3; the two long grains start at 0 and 1/2.
        const float phases[5] = { 0.0f, baseLength[1] / 3.0f, baseLength[2] * 2.0f / 3.0f, 0.0f, baseLength[4] * 0.5f };
        std::copy (phases, phases + 5, phase);
    }

    void setFilterCutoffs (float lowPassHz, float highPassHz)
    {
        lowPassCoef = onePoleCoefficient (lowPassHz, sampleRate);
        highPassCoef = onePoleCoefficient (highPassHz, sampleRate);
    }

    // Callers run processSample first and write afterwards each sample, so a grain never reads the
    // value written for the current sample.
    void write (float left, float right)
    {
        grainL.write (left);
        grainR.write (right);
    }

    void processSample (float& left, float& right)
    {
        float sum[2][2] {}, weight[2] {};
        for (int g = 0; g < 5; ++g)
        {
            // The phase advances before the wrap test. On wrap, the old length is subtracted
            // before draw picks a new length and offset.
            phase[g] += speed[g];
            if (phase[g] >= length[g])
            {
                phase[g] -= length[g];
                draw (g);
            }

            // At the grain's centre, u = 0.5 and y = 0.25, so w = 0.25 × (3.1424 + 0.25 × (3.1250
            // + 0.25 × 1.2220)) ≈ 1.0. At either end, y = 0 and w = 0.
            const auto u = phase[g] * (1.0f / length[g]);
            const auto y = u * (1.0f - u);
            const auto w = y * (3.1423527f + y * (3.1249803f + y * 1.2220485f));
            // The delay shrinks by speed each sample as the phase grows, and the random offset
            // shifts the whole grain further back. The delay is never below 2 samples.
            const auto d = std::max (length[g] - phase[g] + offset[g], 2.0f);
            const auto group = g < 3 ? 0 : 1;
            sum[group][0] += w * grainL.readInterpolated (d);
            sum[group][1] += w * grainR.readInterpolated (d);
            // Summing squared windows per group lets the normalisation below hold each group's
            // power steady as grains overlap.
            weight[group] += w * w;
        }

        // The 1e-6 floor keeps the division finite when every window in a group is zero at once,
        // for example when both long grains sit at phase 0.
        const auto normA = 1.0f / std::sqrt (std::max (weight[0], 1.0e-6f));
        const auto normB = 1.0f / std::sqrt (std::max (weight[1], 1.0e-6f));
        float out[2];
        for (int ch = 0; ch < 2; ++ch)
        {
            // The second group enters at 0.3 of the first group's level before the four diffusers.
            auto x = sum[0][ch] * normA + 0.3f * sum[1][ch] * normB;
            for (auto& stage : diffusers[ch])
                x = stage.process (x);
            // A low-pass followed by subtracting a low-pass of that low-pass gives a band from
            // highPassCoef up to lowPassCoef.
            lowPass[ch] += (x - lowPass[ch]) * lowPassCoef;
            highPass[ch] += (lowPass[ch] - highPass[ch]) * highPassCoef;
            out[ch] = lowPass[ch] - highPass[ch];
        }
        left = out[0];
        right = out[1];
    }

private:
    void draw (int g)
    {
        // The length is the base length times a factor in 0.75..1.25, and the offset is in
        // 0..offsetRange.
        length[g] = baseLength[g] * (1.0f + 0.25f * (2.0f * random() - 1.0f));
        offset[g] = random() * offsetRange;
    }

    float random()
    {
        // Xorshift steps 13, 17 and 5 on 32 bits; the state must not be zero, or it stays zero.
        generator ^= generator << 13;
        generator ^= generator >> 17;
        generator ^= generator << 5;
        // The top 24 bits divided by 2^24 give a float in [0, 1), exactly representable in a
        // float.
        return (float) (generator >> 8) * (1.0f / 16777216.0f);
    }

    static constexpr int diffuserBases[2][4] = { { 211, 431, 823, 1447 }, { 223, 449, 839, 1481 } };

    DelayBuffer grainL, grainR;
    AllpassStage diffusers[2][4];
    float lowPass[2] {}, highPass[2] {}, lowPassCoef = 0.0f, highPassCoef = 0.0f;
    float baseLength[5] {}, length[5] {}, speed[5] {}, phase[5] {}, offset[5] {};
    float offsetRange = 0.0f, rateScale = 1.0f;
    std::uint32_t generator = 0;
    double sampleRate = 48000.0;
};

/** The whole reverb written out plainly, sample by sample, around PlainNetwork and
    PlainShimmer: the module must give exactly its bits. */
class PlainReverb
{
public:
    void prepare (double newRate)
    {
        sampleRate = newRate;
        rateScale = newRate / 48000.0;
        // Pre-delay rings hold 0.6 s plus 16 samples, which is why the pre-delay target is capped
        // just below 0.6 s.
        preDelayL.prepare (16 + (int) (0.6 * newRate));
        preDelayR.prepare (16 + (int) (0.6 * newRate));
        // Early-reflection rings hold 180 ms plus 16 samples, since taps are read from the
        // pre-delayed signal.
        earlyL.prepare (16 + (int) (0.18 * newRate));
        earlyR.prepare (16 + (int) (0.18 * newRate));
        for (int ch = 0; ch < 2; ++ch)
            for (int k = 0; k < 4; ++k)
                diffusers[ch][k].buffer.prepare (26 + (int) (1.4 * diffuserBases[ch][k] * rateScale));
        network.prepare (newRate, 1.5f);
        shimmer.prepare (newRate);

        // Ramp times in seconds: pre-delay 80 ms, mix 20 ms, width 50 ms, freeze 120 ms, shimmer
        // 60 ms.
        const std::pair<Ramp*, double> ramps[] = { { &preDelayRamp, 0.08 }, { &mixRamp, 0.02 }, { &widthRamp, 0.05 },
                                                   { &freezeRamp, 0.12 }, { &shimmerRamp, 0.06 } };
        for (auto [ramp, seconds] : ramps)
        {
            ramp->reset (newRate, seconds);
            // Width starts at 1 and every other ramp at 0, so a first block with mix 1 still
            // glides in from dry.
            ramp->setCurrentAndTargetValue (ramp == &widthRamp ? 1.0f : 0.0f);
        }
    }

    void process (float* left, float* right, int numSamples, const ReverbSettings& settings)
    {
        // A type change clears only the input side: the pre-delay, the early rings and the
        // diffusers. The network and shimmer tails carry on, which the type-change test checks.
        if (settings.type != lastType)
        {
            // lastType is -1 before the first block, so the first block never clears anything.
            if (lastType >= 0)
            {
                for (auto* line : { &preDelayL, &preDelayR, &earlyL, &earlyR })
                    line->clear();
                for (auto& side : diffusers)
                    for (auto& stage : side)
                        stage.buffer.clear();
            }
            lastType = settings.type;
        }

        const auto c = getReverbCharacter (settings.type);
        const auto s = juce::jlimit (0.0f, 1.0f, settings.size);
        const auto dn = juce::jlimit (0.0f, 2.0f, settings.density);
        // Damping 0 gives dampMaxHz and damping 1 gives dampMinHz, spaced geometrically. With 8000
        // and 2000 Hz as the limits, damping 0.5 gives 4000 Hz.
        const auto dampHz = c.dampMaxHz * std::pow (c.dampMinHz / c.dampMaxHz, juce::jlimit (0.0f, 1.0f, settings.damping));
        // Size and decay map linearly onto the type's ranges. Freeze reaches the network as a hard
        // 0 or 1, while freezeRamp only fades the input.
        network.setParameters (c.sizeMin + (c.sizeMax - c.sizeMin) * s,
                               c.decayMin + (c.decayMax - c.decayMin) * juce::jlimit (0.0f, 1.0f, settings.decay),
                               dampHz, c.lowDecayFactor, juce::jlimit (0.0f, 2.0f, settings.mod) * c.modDepthSamples,
                               settings.freeze ? 1.0f : 0.0f, juce::jlimit (0.0f, 2.0f, settings.diffuse));
        // The shimmer's low-pass follows 0.75 of the damping frequency, clamped to 1.2–8 kHz.
        shimmer.setFilterCutoffs (juce::jlimit (1200.0f, 8000.0f, 0.75f * dampHz), 250.0f);

        // At most 18 taps are used, the size of the local arrays; a type without a table has none.
        const auto tapCount = c.taps != nullptr ? std::min (c.tapCount, 18) : 0;
        float tapDelay[18] {}, tapGainL[18] {}, tapGainR[18] {};
        for (int i = 0; i < tapCount; ++i)
        {
            // Tap delays stretch by 0.6 + 0.6 × size, with a floor of 1 sample. ROOM's 4.3 ms
            // first tap at size 0 gives 0.6 × 4.3 ms × 48 kHz ≈ 123.8 samples.
            tapDelay[i] = std::max (1.0f, (float) ((0.6 * s + 0.6) * c.taps[i].timeMs * 0.001 * sampleRate));
            // Pan -1..1 becomes 0..1 and is split with square roots, so the two channels keep
            // constant power.
            const auto p = (c.taps[i].pan + 1.0f) * 0.5f;
            // Tap i is scaled by dn^(i / (count - 1)): the first tap is unchanged and the last is
            // scaled by dn. At density 0, every tap but the first goes silent, since pow(0, 0) is
            // 1.
            const auto tilt = dn != 1.0f && tapCount > 1 ? std::pow (dn, (float) i / (float) (tapCount - 1)) : 1.0f;
            tapGainL[i] = std::sqrt (1.0f - p) * c.taps[i].gain * tilt;
            tapGainR[i] = std::sqrt (p) * c.taps[i].gain * tilt;
        }

        for (int ch = 0; ch < 2; ++ch)
            for (int k = 0; k < 4; ++k)
            {
                diffusers[ch][k].length = std::max (2, (int) (c.diffuserScale * (float) diffuserBases[ch][k] * (float) rateScale));
                // Diffuser gain follows density times the type's gain, clamped to ±0.85.
                diffusers[ch][k].gain = juce::jlimit (-0.85f, 0.85f, dn * c.diffuserGain);
            }

        const auto color = juce::jlimit (-1.0f, 1.0f, settings.color);
        const auto colorCoef = onePoleCoefficient (700.0, sampleRate);
        // Color tilts ±14 dB around 700 Hz. At color 1 the low band is scaled by about 0.2 and the
        // high band by about 5.01.
        const auto colorLow = std::pow (10.0f, -14.0f * color / 20.0f);
        const auto colorHigh = std::pow (10.0f, 14.0f * color / 20.0f);
        const auto lowCutCoef = onePoleCoefficient (juce::jlimit (20.0f, 2000.0f, settings.lowCut), sampleRate);
        const auto highCutCoef = onePoleCoefficient (juce::jlimit (500.0f, 20000.0f, settings.highCut), sampleRate);

        // A target within rounding of the current one leaves the ramp alone.
        auto setTarget = [] (Ramp& ramp, float target)
        {
            if (! approxEqual (target, ramp.getTargetValue()))
                ramp.setTargetValue (target);
        };
        setTarget (mixRamp, juce::jlimit (0.0f, 1.0f, settings.mix));
        setTarget (widthRamp, juce::jlimit (0.0f, 2.0f, settings.width));
        // User milliseconds plus the type's own are converted to samples. A 20 ms setting with a 2
        // ms base gives 1056 samples at 48 kHz.
        const auto preDelay = (std::max (settings.preDelay, 0.0f) + c.basePreDelay) * 0.001 * sampleRate;
        // The cap of 0.6 × rate - 4 keeps the read inside the pre-delay ring: 28796 samples at 48
        // kHz.
        setTarget (preDelayRamp, (float) juce::jlimit (0.0, 0.6 * sampleRate - 4.0, preDelay));
        setTarget (freezeRamp, settings.freeze ? 1.0f : 0.0f);
        // The shimmer amount reaches at most 0.5 before it is fed into the network.
        setTarget (shimmerRamp, juce::jlimit (0.0f, 1.0f, settings.shimmer) * 0.5f);

        // The shimmer stays active until both its target and its current value are 0, so a
        // fade-out finishes before the grains stop.
        const auto wanted = shimmerRamp.getTargetValue() > 0.0f || shimmerRamp.getCurrentValue() > 0.0f;
        // Becoming active resets the grains to their seeded state, so each activation starts from
        // the same sequence.
        if (wanted && ! shimmerActive)
            shimmer.reset();
        shimmerActive = wanted;

        for (int n = 0; n < numSamples; ++n)
        {
            const auto inL = left[n];
            // With no right channel, the left input feeds both sides, and only left is written at
            // the end.
            const auto inR = right != nullptr ? right[n] : inL;

            preDelayL.write (inL);
            preDelayR.write (inR);
            // Each ramp advances once per sample that reads it. shimmerRamp advances only on
            // active samples, so the module must advance it in the same places.
            const auto d = preDelayRamp.getNextValue();
            const auto pL = preDelayL.readInterpolated (d), pR = preDelayR.readInterpolated (d);

            auto eL = 0.0f, eR = 0.0f;
            if (tapCount > 0)
            {
                // The early rings are written only when the type has taps; for PLATE they stay
                // untouched.
                earlyL.write (pL);
                earlyR.write (pR);
                for (int i = 0; i < tapCount; ++i)
                {
                    eL += tapGainL[i] * earlyL.readInterpolated (tapDelay[i]);
                    eR += tapGainR[i] * earlyR.readInterpolated (tapDelay[i]);
                }
            }

            // The four diffusers run in series on the pre-delayed signal, in parallel with the
            // early taps.
            auto dL = pL, dR = pR;
            for (int k = 0; k < 4; ++k)
            {
                dL = diffusers[0][k].process (dL);
                dR = diffusers[1][k].process (dR);
            }

            const auto f = freezeRamp.getNextValue();
            // The input to the network fades out with the 120 ms freeze ramp, so new input is shut
            // out once the ramp has finished.
            auto nL = (1.0f - f) * dL, nR = (1.0f - f) * dR;
            if (shimmerActive)
            {
                const auto sh = shimmerRamp.getNextValue();
                float sL, sR;
                // The shimmer reads grains of earlier network output before this sample's network
                // output is written below, which closes the shimmer feedback loop.
                shimmer.processSample (sL, sR);
                // Saturating the shimmer with a tanh bounded to ±1, scaled by at most 0.5, limits
                // what the loop can feed back each sample.
                nL += (1.0f - f) * sh * boundedTanh (sL);
                nR += (1.0f - f) * sh * boundedTanh (sR);
            }

            float oL, oR;
            network.processSample (nL, nR, oL, oR);
            if (shimmerActive)
                shimmer.write (oL, oR);

            float w[2] = { c.lateLevel * oL + c.earlyLevel * eL, c.lateLevel * oR + c.earlyLevel * eR };
            for (int ch = 0; ch < 2; ++ch)
            {
                for (int k = 0; k < 2; ++k)
                {
                    // In each of two cascaded stages, a is a one-pole low-pass at the low cut; w
                    // minus a is the high-passed part, which is then low-passed at the high cut.
                    const auto a = lowCut[ch][k] += (w[ch] - lowCut[ch][k]) * lowCutCoef;
                    w[ch] = highCut[ch][k] += ((w[ch] - a) - highCut[ch][k]) * highCutCoef;
                }
                // Color 0 skips the tilt, so colorState is left untouched.
                if (color != 0.0f)
                {
                    const auto k = colorState[ch] += (w[ch] - colorState[ch]) * colorCoef;
                    w[ch] = (w[ch] - k) * colorHigh + k * colorLow;
                }
            }

            const auto wd = widthRamp.getNextValue();
            const auto m = mixRamp.getNextValue();
            // Width scales only the side signal: 0 gives mono, and 2 doubles the stereo spread.
            const auto mid = (w[0] + w[1]) * 0.5f;
            const auto side = (w[0] - w[1]) * 0.5f * wd;
            // A linear crossfade with the unprocessed input; at m = 0 this leaves the dry sample.
            left[n] = (mid + side) * m + (1.0f - m) * inL;
            if (right != nullptr)
                right[n] = (mid - side) * m + (1.0f - m) * inR;
        }
    }

private:
    using Ramp = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    // The module's shimmer saturation: JUCE's Pade tanh, kept within +-1.
    static float boundedTanh (float x)
    {
        // The input is clamped to ±5 before the approximation and the result to ±1 after it.
        return juce::jlimit (-1.0f, 1.0f, juce::dsp::FastMathApproximations::tanh (juce::jlimit (-5.0f, 5.0f, x)));
    }

    // Base lengths at 48 kHz for the input diffusers; each sample process multiplies them by the
    // type's scale.
    static constexpr int diffuserBases[2][4] = { { 142, 107, 379, 277 }, { 149, 113, 397, 293 } };

    double sampleRate = 48000.0, rateScale = 1.0;
    DelayBuffer preDelayL, preDelayR, earlyL, earlyR;
    AllpassStage diffusers[2][4];
    PlainNetwork network;
    PlainShimmer shimmer;
    float lowCut[2][2] {}, highCut[2][2] {}, colorState[2] {};
    Ramp preDelayRamp, mixRamp, widthRamp, freezeRamp, shimmerRamp;
    // -1 marks that no block has been processed yet.
    int lastType = -1;
    bool shimmerActive = false;
};
} // namespace

//==============================================================================
TEST (ReverbCharacter, EachTypeHasItsOwnTableAndUnknownTypesAreHall)
{
    // Expected table values for one type number, including fallbacks for out-of-range numbers.
    struct Case
    {
        const char* name;
        int type;
        float basePreDelay;
        float decayMax;
        int tapCount;
        float lastTapMs;
    };

    // Numbers -1 and 7 must return exactly HALL's values.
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
        // A type without taps must also have a null tap pointer, since PlainReverb tests the
        // pointer before reading.
        EXPECT_EQ (ch.taps == nullptr, c.tapCount == 0);

        if (c.tapCount > 0)
        {
            EXPECT_FLOAT_EQ (ch.taps[c.tapCount - 1].timeMs, c.lastTapMs);
            // Times must strictly increase; the early-reflection tests rely on the first tap being
            // the earliest.
            for (int i = 1; i < ch.tapCount; ++i)
                EXPECT_GT (ch.taps[i].timeMs, ch.taps[i - 1].timeMs) << "taps are in time order";
        }
    }
}

//==============================================================================
TEST (FeedbackDelayNetwork, HadamardKeepsEnergyAndUndoesItself)
{
    // Eight noise values from seed 7, copied so the original stays available for comparison.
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
    // Energy must match to within a relative tolerance of 1e-5, so the transform carries its own
    // normalisation.
    EXPECT_NEAR (after, before, 1.0e-5 * before);

    // A second application must return the input, which shows the transform is its own inverse.
    hadamardTransform8 (v);
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR (v[i], input[(size_t) i], 1.0e-5f);
}

TEST (FeedbackDelayNetwork, MatchesThePlainPerLineNetworkBitForBit)
{
    // Sample by sample and in blocks of odd sizes, through length glides, the
    // modulation and diffusion limits, freeze and release, the interleaved vector
    // network must reproduce the plain one exactly.
    juce::ScopedNoDenormals noDenormals;

    // One stretch of the test: its duration, the network parameters, and whether noise or silence
    // is fed.
    struct Segment
    {
        double seconds;
        float size, rt60, dampHz, lowFactor, mod, freeze, diffusion;
        bool input;
    };

    // The segments go from modest settings to maxima beyond the clamps, then full freeze with no
    // input, half freeze, and minimal values in silence.
    const Segment segments[] = {
        { 0.3, 0.3f, 2.0f, 8000.0f, 0.55f, 12.0f, 0.0f, 1.0f, true },
        { 0.3, 1.4f, 6.0f, 14000.0f, 1.35f, 80.0f, 0.0f, 2.0f, true },
        { 0.5, 1.4f, 6.0f, 14000.0f, 1.35f, 80.0f, 1.0f, 2.0f, false },
        { 0.3, 0.9f, 1.0f, 3000.0f, 3.0f, 24.0f, 0.5f, 1.3f, true },
        { 0.5, 0.16f, 0.3f, 1500.0f, 0.2f, 0.0f, 0.0f, 0.0f, false },
    };
    // Block sizes cycle across segment boundaries because the block index is never reset.
    const int blockSizes[] = { 1, 3, 64, 500, 17 };

    for (auto sampleRate : { 48000.0, 44100.0, 22050.0 })
    {
        SCOPED_TRACE (sampleRate);
        PlainNetwork plain;
        FeedbackDelayNetwork bySample, byBlock;
        plain.prepare (sampleRate, 1.5f);
        bySample.prepare (sampleRate, 1.5f);
        byBlock.prepare (sampleRate, 1.5f);

        // The seed advances per channel and per segment, so left and right noise always differ.
        int seed = 1, block = 0, at = 0;
        float peak = 0.0f;
        for (const auto& g : segments)
        {
            plain.setParameters (g.size, g.rt60, g.dampHz, g.lowFactor, g.mod, g.freeze, g.diffusion);
            bySample.setParameters (g.size, g.rt60, g.dampHz, g.lowFactor, g.mod, g.freeze, g.diffusion);
            byBlock.setParameters (g.size, g.rt60, g.dampHz, g.lowFactor, g.mod, g.freeze, g.diffusion);

            const auto numSamples = samplesFor (g.seconds, sampleRate);
            const auto left = g.input ? signals::noise (numSamples, 0.5f, seed++) : std::vector<float> ((size_t) numSamples, 0.0f);
            // Silent segments reuse the same zero vector for both channels.
            const auto right = g.input ? signals::noise (numSamples, 0.5f, seed++) : left;

            std::vector<float> blockL ((size_t) numSamples), blockR ((size_t) numSamples);
            // byBlock runs the whole segment before the comparison loop; the three networks share
            // no state, so the order is harmless.
            for (int start = 0; start < numSamples;)
            {
                const auto n = std::min (blockSizes[block++ % 5], numSamples - start);
                byBlock.processBlock (left.data() + start, right.data() + start, blockL.data() + start, blockR.data() + start, n);
                start += n;
            }

            for (int i = 0; i < numSamples; ++i, ++at)
            {
                float expectedL, expectedR, l, r;
                plain.processSample (left[(size_t) i], right[(size_t) i], expectedL, expectedR);
                bySample.processSample (left[(size_t) i], right[(size_t) i], l, r);
                // ASSERT stops at the first mismatch and reports its global sample index.
                ASSERT_TRUE (sameBits (l, expectedL) && sameBits (r, expectedR)) << "sample " << at << ": " << l << " vs " << expectedL;
                ASSERT_TRUE (sameBits (blockL[(size_t) i], expectedL) && sameBits (blockR[(size_t) i], expectedR)) << "block path, sample " << at;
                peak = std::max (peak, std::abs (expectedL));
            }
        }

        // A loud enough peak rules out the case where all three outputs match only because they
        // are all near silent.
        EXPECT_GT (peak, 0.05f);
    }
}

TEST (ShimmerEngine, MatchesThePlainGrainShifterBitForBit)
{
    // Many grain cycles (new lengths and offsets drawn), cutoff changes and a reset.
    juce::ScopedNoDenormals noDenormals;

    for (auto sampleRate : { 48000.0, 44100.0 })
    {
        SCOPED_TRACE (sampleRate);
        ShimmerEngine engine;
        PlainShimmer plain;
        engine.prepare (sampleRate);
        plain.prepare (sampleRate);

        const auto numSamples = samplesFor (3.0, sampleRate);
        const auto inL = signals::noise (numSamples, 0.5f, 5);
        const auto inR = signals::noise (numSamples, 0.5f, 6);
        float peak = 0.0f;
        for (int i = 0; i < numSamples; ++i)
        {
            // The cutoffs change at one third and a reset comes at two thirds, both while grains
            // are in mid-cycle.
            if (i == numSamples / 3)
            {
                engine.setFilterCutoffs (1200.0f, 250.0f);
                plain.setFilterCutoffs (1200.0f, 250.0f);
            }
            if (i == 2 * numSamples / 3)
            {
                engine.reset();
                plain.reset();
            }

            float l, r, expectedL, expectedR;
            // Each sample both sides read before they write, in the order PlainReverb uses.
            engine.processSample (l, r);
            plain.processSample (expectedL, expectedR);
            ASSERT_TRUE (sameBits (l, expectedL) && sameBits (r, expectedR)) << "sample " << i << ": " << l << " vs " << expectedL;
            peak = std::max (peak, std::abs (expectedL));

            engine.write (inL[(size_t) i], inR[(size_t) i]);
            plain.write (inL[(size_t) i], inR[(size_t) i]);
        }

        // The peak confirms the compared output actually carried signal.
        EXPECT_GT (peak, 0.05f);
    }
}

TEST (FeedbackDelayNetwork, AdvancingTheModulationMatchesRunningSilence)
{
    // A sleeping reverb moves its line modulation on without running the network; a
    // burst afterwards must meet exactly the delays silence run through would have left,
    // through gliding and settled lengths and many LFO cycles, in uneven steps.
    juce::ScopedNoDenormals noDenormals;

    for (auto sampleRate : { 48000.0, 44100.0, 22050.0 })
    {
        SCOPED_TRACE (sampleRate);
        FeedbackDelayNetwork ran, advanced;
        for (auto* network : { &ran, &advanced })
        {
            network->prepare (sampleRate, 1.5f);
            // Both networks get the same parameters with modulation 40, so lengths glide and the
            // LFOs move.
            network->setParameters (0.7f, 2.0f, 8000.0f, 1.0f, 40.0f, 0.0f, 1.0f);
        }

        const std::vector<float> zeros ((size_t) samplesFor (1.0, sampleRate), 0.0f);
        std::vector<float> outL (zeros.size()), outR (zeros.size());
        // Steps as small as 1 and as large as several seconds; ran covers each in chunks of at
        // most one second of zeros.
        for (auto steps : { 3, 1, 5000, 48000, 123457, 300000, 77 })
        {
            for (int done = 0; done < steps;)
            {
                const auto n = std::min (steps - done, (int) zeros.size());
                ran.processBlock (zeros.data(), zeros.data(), outL.data(), outR.data(), n);
                done += n;
            }
            // Advancing by the same count must leave every line length identical in bits to
            // actually running.
            advanced.advanceModulation (steps);

            for (int i = 0; i < FeedbackDelayNetwork::numLines; ++i)
                ASSERT_TRUE (sameBits (ran.getLineLength (i), advanced.getLineLength (i))) << "line " << i;
        }

        // The burst then checks everything else that moved, since any phase difference would
        // change the reads.
        const auto burst = signals::noise (4000, 0.5f, 8);
        for (size_t i = 0; i < burst.size(); ++i)
        {
            float l1, r1, l2, r2;
            ran.processSample (burst[i], -burst[i], l1, r1);
            advanced.processSample (burst[i], -burst[i], l2, r2);
            ASSERT_TRUE (sameBits (l1, l2) && sameBits (r1, r2)) << "sample " << i;
        }
    }
}

TEST (ShimmerEngine, AdvancingMatchesRunningSilence)
{
    // The grains move on while the reverb sleeps, drawing new lengths and offsets as
    // they end; afterwards they must read exactly where silence run through leaves them.
    juce::ScopedNoDenormals noDenormals;
    ShimmerEngine ran, advanced;
    ran.prepare (rate);
    advanced.prepare (rate);

    for (auto steps : { 1, 4410, 97, 48000, 2, 150001 })
    {
        // Running means reading then writing zeros each sample, the same order the module uses.
        for (int i = 0; i < steps; ++i)
        {
            float l, r;
            ran.processSample (l, r);
            ran.write (0.0f, 0.0f);
        }
        // Advance must account for grain ends within the span, including their random draws.
        advanced.advance (steps);
    }

    const auto noise = signals::noise (samplesFor (0.5), 0.5f, 4);
    for (size_t i = 0; i < noise.size(); ++i)
    {
        float l1, r1, l2, r2;
        ran.processSample (l1, r1);
        advanced.processSample (l2, r2);
        ASSERT_TRUE (sameBits (l1, l2) && sameBits (r1, r2)) << "sample " << i;
        ran.write (noise[i], -noise[i]);
        advanced.write (noise[i], -noise[i]);
    }
}

TEST (FeedbackDelayNetwork, FrozenNetworkHoldsItsTailOnWholeSampleLengths)
{
    juce::ScopedNoDenormals noDenormals;
    FeedbackDelayNetwork network;
    network.prepare (rate, 1.5f);
    // Unfrozen, this setting decays with an RT60 of 1.5 s while the noise fills the loop.
    network.setParameters (0.83f, 1.5f, 6000.0f, 1.0f, 16.0f, 0.0f, 1.0f);

    const auto noise = signals::noise (samplesFor (0.3));
    float l = 0.0f, r = 0.0f;
    for (auto x : noise)
        network.processSample (x, -x, l, r);

    // Freeze 1 at the same size: the targets are rounded, and lengths then glide and snap onto
    // them.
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
        // After 10 s every length must already be a whole number of samples.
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
    // Within 2.5–3 s of release the level must fall at least 60 dB below the frozen level.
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
        // Size 1, a 20 kHz damping cutoff and no modulation leave the all-passes as the only thing
        // that can spread the impulse.
        network.setParameters (1.0f, 2.0f, 20000.0f, 1.0f, 0.0f, 0.0f, diffusion);

        int count = 0;
        float l = 0.0f, r = 0.0f;
        for (int i = 0; i < 5000; ++i)
        {
            network.processSample (i == 0 ? 1.0f : 0.0f, 0.0f, l, r);
            // Counts samples above 1e-6 on the left over about 0.1 s.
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
        // With mix 0 from the start, the mix ramp is prepared at 0 and never moves, so the
        // reference output reduces to the input.
        settings.mix = 0.0f;
        settings.shimmer = 1.0f;
        settings.color = 0.7f;
        // Shimmer, color and width at nonzero values exercise the wet path that mix 0 must hide.
        settings.width = 2.0f;

        auto out = run (*reverb, settings, left, right);
        // The second second adds freeze, so the freeze fade also runs under mix 0.
        settings.freeze = true;
        out.append (run (*reverb, settings, left, right));

        for (size_t i = 0; i < left.size(); ++i)
        {
            // Checks both halves of the output against the same input by raw bytes.
            ASSERT_EQ (std::memcmp (&out.left[i], &left[i], sizeof (float)), 0) << i;
            ASSERT_EQ (std::memcmp (&out.right[i], &right[i], sizeof (float)), 0) << i;
            ASSERT_EQ (std::memcmp (&out.left[i + left.size()], &left[i], sizeof (float)), 0) << i;
            ASSERT_EQ (std::memcmp (&out.right[i + left.size()], &right[i], sizeof (float)), 0) << i;
        }
    }
}

TEST (ReverbModule, MatchesThePlainSampleBySampleReverbBitForBit)
{
    // The module works through a block stage by stage in runs; written out sample by
    // sample it must give the same bits: every type with and without shimmer, moving
    // ramps, freeze, type changes, odd block sizes, mono, other rates.
    juce::ScopedNoDenormals noDenormals;

    // Shared base settings for the per-type cases; color 0.2 engages the tilt filter.
    auto settingsFor = [] (int type, float shimmerAmount)
    {
        auto s = wetSettings ((ReverbType) type);
        s.shimmer = shimmerAmount;
        s.size = 0.7f;
        s.decay = 0.6f;
        s.color = 0.2f;
        return s;
    };

    struct Step
    {
        ReverbSettings settings;
        double seconds;
        bool input;
    };

    struct Case
    {
        const char* name;
        double sampleRate;
        int numChannels;
        std::vector<int> blockSizes;
        std::vector<Step> steps;
    };

    // Each settings value below derives from the previous one, so consecutive steps change only a
    // few fields.
    auto automation = settingsFor (0, 0.0f);
    automation.mix = 0.7f;
    automation.size = 0.2f;
    automation.mod = 2.0f;
    automation.width = 1.5f;
    automation.color = -0.4f;
    automation.lowCut = 120.0f;
    automation.highCut = 9000.0f;
    auto grown = automation;
    grown.size = 0.9f;
    grown.preDelay = 40.0f;
    grown.damping = 0.1f;
    grown.density = 1.7f;
    grown.diffuse = 0.3f;
    auto frozen = grown;
    frozen.freeze = true;
    frozen.width = 0.3f;
    // The shimmer turns on at the same time as freeze, so the shimmer feeds a frozen loop.
    frozen.shimmer = 0.4f;
    auto hall = frozen;
    hall.freeze = false;
    hall.type = (int) ReverbType::hall;
    hall.mix = 1.0f;
    hall.color = 0.0f;
    // ROOM at size 0 and density 0 ends the automation case with the shortest tap pattern and a
    // silent tail.
    auto room = hall;
    room.type = (int) ReverbType::room;
    room.shimmer = 0.0f;
    room.size = 0.0f;
    room.density = 0.0f;

    std::vector<Case> cases;
    // Six cases: every type, each with shimmer off and at 0.6.
    for (int type = 0; type < 3; ++type)
        for (auto amount : { 0.0f, 0.6f })
            cases.push_back ({ "type and shimmer", 48000.0, 2, { 512 },
                               { { settingsFor (type, amount), 0.3, true }, { settingsFor (type, amount), 0.5, false } } });

    // Block sizes range from 1 sample to 4096, larger than the usual block.
    cases.push_back ({ "automation", 48000.0, 2, { 300, 17, 1, 512, 4096, 5, 64 },
                       { { automation, 0.4, true }, { grown, 0.3, true }, { frozen, 0.8, true }, { hall, 0.4, true }, { room, 1.0, false } } });
    // One channel: the reference gets a null right pointer, and only channel 0 is compared.
    cases.push_back ({ "mono", 48000.0, 1, { 512, 129 }, { { hall, 0.3, true }, { hall, 0.5, false } } });
    cases.push_back ({ "44.1 kHz", 44100.0, 2, { 441 }, { { room, 0.3, true }, { grown, 0.5, true } } });
    cases.push_back ({ "96 kHz", 96000.0, 2, { 1024, 77 }, { { hall, 0.2, true }, { automation, 0.4, false } } });

    // At 1 kHz the input all-passes are shorter than four samples and HALL's longest
    // tap nearly fills its ring, so the module's short-run limits come into play.
    auto largeHall = hall;
    largeHall.size = 1.0f;
    cases.push_back ({ "1 kHz", 1000.0, 2, { 512, 33 }, { { largeHall, 2.0, true }, { automation, 2.0, true } } });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.name) + ", type " + juce::String (c.steps.front().settings.type) + ", shimmer "
                      + juce::String (c.steps.front().settings.shimmer));
        ReverbModule module;
        module.prepare (c.sampleRate);
        PlainReverb plain;
        plain.prepare (c.sampleRate);

        // The seed starts at 11 and advances per step, so each case gets its own noise.
        int seed = 11, block = 0, at = 0;
        float peak = 0.0f;
        for (const auto& step : c.steps)
        {
            const auto numSamples = samplesFor (step.seconds, c.sampleRate);
            auto left = step.input ? signals::noise (numSamples, 0.5f, seed++) : std::vector<float> ((size_t) numSamples, 0.0f);
            auto right = step.input ? signals::noise (numSamples, 0.5f, seed++) : left;

            for (int start = 0; start < numSamples;)
            {
                // The block index keeps counting across steps, so block boundaries fall at
                // different places in each step.
                const auto n = std::min (c.blockSizes[(size_t) block++ % c.blockSizes.size()], numSamples - start);
                juce::AudioBuffer<float> buffer (c.numChannels, n);
                buffer.copyFrom (0, 0, left.data() + start, n);
                if (c.numChannels > 1)
                    buffer.copyFrom (1, 0, right.data() + start, n);

                module.process (buffer, step.settings);
                // The reference works in place on the same left and right vectors that were copied
                // into the buffer, and the comparison reads them back afterwards.
                plain.process (left.data() + start, c.numChannels > 1 ? right.data() + start : nullptr, n, step.settings);

                for (int i = 0; i < n; ++i, ++at)
                {
                    const auto k = (size_t) (start + i);
                    ASSERT_TRUE (sameBits (buffer.getSample (0, i), left[k])) << "left, sample " << at << ": " << buffer.getSample (0, i) << " vs " << left[k];
                    if (c.numChannels > 1)
                    {
                        ASSERT_TRUE (sameBits (buffer.getSample (1, i), right[k])) << "right, sample " << at;
                    }
                    // The peak of the wet-and-dry output shows the comparison covered real signal.
                    peak = std::max (peak, std::abs (left[k]));
                }
                start += n;
            }
        }

        EXPECT_GT (peak, 0.05f);
    }
}

TEST (ReverbModule, RampsIgnoreATargetWithinRoundingOfTheirOwn)
{
    // Host automation often re-sends a value a float ulp away from the last one: a ramp
    // in flight must carry on as if nothing had arrived, not restart its glide.
    juce::ScopedNoDenormals noDenormals;

    auto settings = wetSettings (ReverbType::plate);
    settings.mix = 0.6f;
    settings.width = 1.5f;
    settings.preDelay = 20.0f;   // 1056 samples with PLATE's own 2 ms; a step up moves that by one float step
    settings.shimmer = 0.4f;

    struct Case
    {
        const char* name;
        float ReverbSettings::*field;
    };

    const Case cases[] = {
        { "mix", &ReverbSettings::mix },
        { "width", &ReverbSettings::width },
        { "pre-delay", &ReverbSettings::preDelay },
        { "shimmer", &ReverbSettings::shimmer },
    };

    const auto input = signals::noise (samplesFor (0.3), 0.5f, 7);
    // Splits the signal after one full block, so the second run starts with ramps already moving.
    const auto firstBlock = std::vector<float> (input.begin(), input.begin() + blockSize);
    const auto rest = std::vector<float> (input.begin() + blockSize, input.end());

    auto steady = preparedReverb();
    // The steady module sees the same settings throughout and provides the expected output.
    run (*steady, settings, firstBlock);   // every ramp starts here from its prepared value
    const auto expected = run (*steady, settings, rest);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto nudged = settings;
        // nextafter toward 1000 moves each value up by exactly one float step.
        nudged.*c.field = std::nextafter (settings.*c.field, 1000.0f);   // one float step up

        auto reverb = preparedReverb();
        run (*reverb, settings, firstBlock);
        const auto out = run (*reverb, nudged, rest);

        // Finds the first differing sample in either channel, or stays -1 if none differ.
        auto firstDifference = -1;
        for (size_t i = 0; i < rest.size() && firstDifference < 0; ++i)
            if (! sameBits (out.left[i], expected.left[i]) || ! sameBits (out.right[i], expected.right[i]))
                firstDifference = (int) i;

        EXPECT_EQ (firstDifference, -1);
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
        // 0.1 s is longer than the 80 ms pre-delay ramp, which glides from its prepared 0 to the
        // target.
        silence (*reverb, settings, samplesFor (0.1));   // lets the 80 ms pre-delay ramp settle

        const auto out = run (*reverb, settings, signals::impulse (4096));
        // Takes the earliest sample above 1e-6 across both channels, since a tap's pan can silence
        // one side.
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
    // PLATE must stay silent until at least the 96-sample pre-delay plus about 180 samples of
    // network delay have passed.
    EXPECT_GE (signals::firstAbove (out.left), 96 + 180);
    EXPECT_GE (signals::firstAbove (out.right), 96 + 180);
}

TEST (ReverbModule, DensityZeroLeavesOnlyTheFirstReflection)
{
    // Builds a fresh ROOM at size 0, settles its pre-delay, and sums the largest sample-to-sample
    // steps in both channels over the window.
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

            // The decay control maps linearly onto the type's range; decay 0.5 lands at its
            // midpoint.
            const auto expected = character.decayMin + (character.decayMax - character.decayMin) * decay;
            // The impulse response runs for 2.5 times the expected RT60 plus 0.5 s. For HALL at
            // full decay, 6 s gives 15.5 s.
            auto input = signals::impulse (samplesFor (2.5 * expected + 0.5));
            const auto rt60 = measureRt60 (run (*reverb, settings, input));

            // The control sets RT60 above 400 Hz; the broadband figure also carries the
            // low band (PLATE's decays at 0.55x, pulling it to about 0.75x) and the
            // in-loop damping, so allow 0.65x .. 1.15x.
            EXPECT_GT (rt60, 0.65 * expected);
            EXPECT_LT (rt60, 1.15 * expected);
            // Each decay step must measure longer than the one before it for the same type.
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
        // One second of noise fills the tail; this first run is not part of the returned output.
        run (*reverb, settings, signals::noise (samplesFor (1.0), 0.5f));

        settings.freeze = true;
        // This 0.2 s run keeps feeding noise through the 120 ms fade, so returned index 0 is the
        // moment freeze starts.
        auto out = run (*reverb, settings, signals::noise (samplesFor (0.2), 0.5f, 9));   // the 120 ms fade
        out.append (run (*reverb, settings, afterFreeze));

        settings.freeze = false;
        out.append (silence (*reverb, settings, samplesFor (4.0)));
        return out;
    };

    const auto frozenSpan = samplesFor (12.0);
    // The two runs differ only in what is fed after the fade: silence or a loud 300 Hz sine.
    const auto quiet = freezeRun (std::vector<float> ((size_t) frozenSpan, 0.0f));
    const auto loud = freezeRun (signals::sine (300.0, rate, frozenSpan, 0.9f));

    // Once the input has faded out, what the input does no longer matters at all.
    const auto fadeEnd = samplesFor (0.2);
    // Compared with == over the whole frozen span, so even rounding differences between the two
    // would fail.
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
        // Both tones are measured from 2 s on, after the tail and the shimmer loop have built up.
        return std::make_pair (signals::amplitudeAt (out.left, 1000.0, rate, samplesFor (2.0)),
                               signals::amplitudeAt (out.left, 500.0, rate, samplesFor (2.0)));
    };

    const auto [octaveDry, fundamentalDry] = octaveLevel (0.0f);
    const auto [octaveShimmer, fundamentalShimmer] = octaveLevel (1.0f);

    EXPECT_GT (fundamentalDry, 0.01);
    // Shimmer must lift the 1 kHz level at least 30 times; the small addend keeps the bound above
    // zero when the dry level is zero.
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
    // 20 s of silence follows one second of full-scale noise with every setting that feeds the
    // loop at its maximum.
    out.append (silence (*reverb, settings, samplesFor (20.0)));

    EXPECT_TRUE (signals::allFinite (out.left));
    EXPECT_TRUE (signals::allFinite (out.right));
    EXPECT_LT (signals::peak (out.left), 8.0);
    EXPECT_LT (signals::peak (out.right), 8.0);
    // The last second must be quieter than the second right after the input stopped, so the loop
    // decays rather than holding or growing.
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
            // 250 ms of user pre-delay plus the type's own stays under the 0.6 s ring at every
            // rate.
            settings.preDelay = 250.0f;
            settings.highCut = 20000.0f;

            auto out = run (*reverb, settings, signals::noise (samplesFor (1.0, sampleRate), 1.0f));
            settings.freeze = true;
            out.append (run (*reverb, settings, signals::noise (samplesFor (1.0, sampleRate), 1.0f, 2)));
            settings.freeze = false;
            // Two seconds of silence after release provide the tail that is checked below.
            out.append (silence (*reverb, settings, samplesFor (2.0, sampleRate)));

            for (const auto* channel : { &out.left, &out.right })
            {
                EXPECT_TRUE (signals::allFinite (*channel));
                // Full-scale noise with the +14 dB tilt and double width legitimately
                // peaks near 45; a runaway would grow without limit.
                EXPECT_LT (signals::peak (*channel), 100.0);
                // The peak of the last 0.5 s must be below the overall peak, so the output has
                // started to fall.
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
        // Settles the 80 ms pre-delay ramp so the impulse sits at HALL's full 32 ms.
        silence (*reverb, settings, samplesFor (0.1));
        // 512 samples at 48 kHz is 10.7 ms, shorter than the pre-delay, so the impulse is still in
        // the pre-delay ring when the type changes and the ring is cleared.
        run (*reverb, settings, signals::impulse (blockSize));
        settings.type = (int) ReverbType::room;
        const auto out = silence (*reverb, settings, samplesFor (1.0));
        // A total peak of exactly 0 means nothing of the impulse got through any path.
        EXPECT_EQ (signals::peak (out.left) + signals::peak (out.right), 0.0);
    }

    // A tail already in the network carries on across the change.
    {
        auto reverb = preparedReverb();
        auto settings = wetSettings (ReverbType::hall);
        run (*reverb, settings, signals::noise (samplesFor (0.5), 0.5f));
        // 0.3 s of HALL tail after the noise stops gives the level just before the change.
        const auto before = silence (*reverb, settings, samplesFor (0.3));
        settings.type = (int) ReverbType::room;
        const auto after = silence (*reverb, settings, samplesFor (0.05));

        const auto levelBefore = rmsDb (before.left, samplesFor (0.25), samplesFor (0.3));
        EXPECT_GT (levelBefore, -40.0);
        // The first 50 ms after switching to ROOM must stay within 6 dB of that level, since the
        // network tail is not cleared.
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
    // Both modules settle identically on silence before the signal arrives.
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

    // The flag is set by hand before reset, so the test can see process clear it.
    reverb->resetDone = true;
    reverb->reset();
    const auto out = silence (*reverb, settings, samplesFor (0.5));
    // After reset, half a second of silence must produce exact zeros in both channels, including
    // the shimmer path.
    EXPECT_EQ (signals::peak (out.left) + signals::peak (out.right), 0.0);
    EXPECT_FALSE (reverb->resetDone) << "process clears the chain's reset flag";
}

//==============================================================================
TEST (ReverbModule, SleepsOnceTheTailHasDiedAndWakesAsIfItNeverSlept)
{
    // A burst, then silence until the module sleeps; while it sleeps every ramp, the
    // line lengths, the modulation and the shimmer grains are moved on; a second burst
    // must then come out as from the plain reverb, which never sleeps.
    juce::ScopedNoDenormals noDenormals;

    struct Case
    {
        const char* name;
        ReverbType type;
        float shimmer;
    };

    const Case cases[] = {
        { "plate", ReverbType::plate, 0.0f },
        { "room", ReverbType::room, 0.0f },
        { "hall with shimmer", ReverbType::hall, 0.6f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto settings = wetSettings (c.type);
        // Mix 0.5 keeps the dry signal in the comparison, and decay 0 gives the shortest tail so
        // sleep comes sooner.
        settings.mix = 0.5f;
        settings.decay = 0.0f;
        settings.shimmer = c.shimmer;

        ReverbModule module;
        module.prepare (rate);
        PlainReverb plain;
        plain.prepare (rate);

        auto blocks = 0;
        auto maxDifference = 0.0;
        auto asleepBlocks = 0;
        int seed = 3;
        // Processes whole blocks only, so 0.3 s gives 28 blocks of 512. Reference and module get
        // identical input and settings throughout.
        auto runBlocks = [&] (double seconds, bool burst, bool compare)
        {
            for (int b = 0; b < samplesFor (seconds) / blockSize; ++b, ++blocks)
            {
                auto left = burst ? signals::noise (blockSize, 0.5f, seed++) : std::vector<float> (blockSize, 0.0f);
                auto right = burst ? signals::noise (blockSize, 0.5f, seed++) : left;
                // The module's buffer is built from the same vectors the reference processes in
                // place.
                auto buffer = signals::toBuffer (left, right);
                if (! burst)
                    buffer.clear();   // as a sleeping module upstream hands it on

                module.process (buffer, settings);
                plain.process (left.data(), right.data(), blockSize, settings);
                asleepBlocks += module.isAsleep() ? 1 : 0;

                for (int i = 0; i < blockSize; ++i)
                {
                    // While asleep the module must output exact zeros, even with mix 0.5, because
                    // the input is silent.
                    if (module.isAsleep())
                    {
                        ASSERT_EQ (buffer.getSample (0, i), 0.0f);
                        ASSERT_EQ (buffer.getSample (1, i), 0.0f);
                    }
                    if (compare)
                        maxDifference = std::max ({ maxDifference, (double) std::abs (buffer.getSample (0, i) - left[(size_t) i]),
                                                    (double) std::abs (buffer.getSample (1, i) - right[(size_t) i]) });
                }
            }
        };

        runBlocks (0.3, true, false);
        runBlocks (c.shimmer > 0.0f ? 40.0 : 20.0, false, false); // until the tail is below -580 dBFS
        EXPECT_TRUE (module.isAsleep());
        // More than 50 asleep blocks shows the module slept for a good stretch, not just the last
        // block.
        EXPECT_GT (asleepBlocks, 50);

        // Moved while asleep: every ramp, the line lengths (size), the shimmer amount.
        settings.mix = 0.8f;
        settings.width = 1.6f;
        settings.preDelay = 30.0f;
        settings.size = 0.8f;
        settings.shimmer = c.shimmer * 0.5f;
        // 50 ms of silence after the settings change is still not enough to wake the module.
        runBlocks (0.05, false, false);
        EXPECT_TRUE (module.isAsleep());

        runBlocks (0.3, true, true);
        // The second burst wakes the module; from here on its output is compared with the
        // reference, which never slept.
        EXPECT_FALSE (module.isAsleep());
        runBlocks (1.0, false, true);

        // What sleeping dropped was below -120 dBFS, and stays about that small.
        EXPECT_LT (maxDifference, 2.0e-6);
    }
}

TEST (ReverbModule, NeverSleepsWhileFreezeHoldsATail)
{
    juce::ScopedNoDenormals noDenormals;
    auto reverb = preparedReverb();
    auto settings = wetSettings (ReverbType::plate);
    run (*reverb, settings, signals::noise (samplesFor (0.3), 0.5f));

    settings.freeze = true;
    // Eight seconds of frozen silence must keep the module awake and the tail loud.
    const auto held = silence (*reverb, settings, samplesFor (8.0));
    EXPECT_FALSE (reverb->isAsleep());
    EXPECT_GT (rmsDb (held.left, samplesFor (7.0), samplesFor (8.0)), -40.0);

    // Released, the tail dies away and the module sleeps.
    settings.freeze = false;
    // 50 s after release is long enough for the tail to die and the module to sleep.
    const auto released = silence (*reverb, settings, samplesFor (50.0));
    EXPECT_TRUE (reverb->isAsleep());
    // The last 0.5 s must be exact zeros, as a sleeping module gives.
    EXPECT_EQ (signals::peak (released.left, samplesFor (49.5)), 0.0);
}
