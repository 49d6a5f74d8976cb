/*
 * Filters a block through the selected filter character, crossfading between characters when the
 * selection changes. `process` clamps the settings and derives targets for a set of linear ramps
 * (cutoffs, Qs, blends, drive, comb values, the wet amount and one gain per voice). A voice counts
 * as active while its gain ramp is above zero or heading there, and a voice that becomes active
 * has its state reset. `renderBlock` then works through 64-sample chunks: it fills the ramp values
 * the active voices read, `designChunk` turns them into per-sample coefficients, and each active
 * voice adds its gain-weighted output into an interleaved accumulator for each channel pair. The
 * ladder voice is computed for the whole block before that loop, and `publishReadout` stores the
 * end-of-block values as relaxed atomics. `prepare` must run before `process`, and blocks longer
 * than the prepared size are left untouched.
 */
#include "FilterModuleFrozen.h"

#include <algorithm>

namespace frozen
{

namespace
{
// The Q a section gets with no resonance: `filterResonanceToQ` returns exactly this when its curve
// value is 0. It is also where the Q ramps start after prepare, and it is the Q of CLEAN's
// second-order sections.
constexpr float butterworthQ = 0.707f;
// The Q of the DJ band-pass, whose driven output `renderDj` mixes back in.
constexpr float djBandPassQ = 1.5f;
// Example: knob 0.015 sets lp and hp to 0, so sweep, amount and the DJ and COMB amounts all target
// 0.
constexpr float thruDeadZone = 0.02f;   // |knob| below this is the centre: no filtering
// Used as thruBlend = clamp ((1 - max (lp, hp)) / span). Example: lp 0.98 gives 0.02 / 0.04 ≈ 0.5,
// and lp 1 gives 0, so CLEAN goes silent at the end of travel.
constexpr float cleanFadeSpan = 0.0400000215f; // CLEAN fades to silence over the last 4 % of travel

/** Sets a ramp's target unless it is approximately the current one, so a value that merely
    jitters in its last bit does not restart the ramp. JUCE 7's SmoothedValue compares exactly. */
template <typename RampType>
void setRampTarget (RampType& ramp, float target) noexcept
{
    // setTargetValue restarts the ramp's count whenever the target differs. Skipping near-equal
    // targets lets a ramp that has arrived stay at rest, so isSmoothing stays false and
    // designChunk can take its one-design-per-chunk path.
    if (! approxEqual (target, ramp.getTargetValue()))
        ramp.setTargetValue (target);
}

// Clamps to [0, 1]: 1.7 gives 1 and -0.2 gives 0. Any comparison with NaN is false, so NaN falls
// through to 0.
float clampUnit (float x) noexcept
{
    return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; // NaN reads as 0
}

} // namespace

// Maps resonance to Q along a voice's row. The sweep adds sweepAmount² × resoBoost to the
// resonance, and the result fades in over the first tenth of sweepAmount, so Q is exactly
// butterworthQ at the centre whatever the resonance. The curve is optionally bent by the row's
// exponent and then spans butterworthQ to maxQ. Example: reso 0.5 and sweepAmount 0.05 give c =
// 0.5 × clamp (0.5 + 0.0025 × resoBoost).
float filterResonanceToQ (const FilterVoiceRange& row, float reso, float sweepAmount) noexcept
{
    const auto r = clampUnit (reso) + sweepAmount * sweepAmount * row.resoBoost;
    auto c = std::min (10.0f * sweepAmount, 1.0f) * clampUnit (r);

    // With an exponent of 1 the pow call is skipped, which gives the same result for less work.
    if (row.exponent != 1.0f)
        c = std::pow (c, row.exponent);

    return butterworthQ + c * (row.maxQ - butterworthQ);
}

//==============================================================================
float Ms20ChannelState::onePoleGain (float hz) const noexcept
{
    // Clamps the cutoff to 5 Hz .. 0.45 × rate (21600 Hz at 48 kHz), prewarps π f / rate, and
    // returns g / (1 + g), the gain the one-pole updates in `process` multiply by.
    const auto f = juce::jlimit (5.0f, (float) (0.45 * sampleRate), hz);
    const auto g = (float) prewarpTan (juce::MathConstants<float>::pi * f / (float) sampleRate);
    return g / (1.0f + g);
}

void Ms20Coefficients::set (float newG1, float newG2, float newK, float newH) noexcept
{
    // Taken before k is overwritten at the end, so both halves see whether the loop gain changed.
    const bool kMoved = newK != k;

    if (kMoved || newG1 != g1)
    {
        g1 = newG1;
        a = 1.0f - g1;
        // Uses newK rather than k because k is only assigned below. Only g1, a and k enter this
        // normaliser, so it is recomputed only when one of those moved.
        lowNorm = 1.0f / (1.0f - newK * g1 * a);
    }

    if (kMoved || newG2 != g2)
    {
        g2 = newG2;
        b = 1.0f - g2;
        // The high-pass half's normaliser, built from g2 and b in the same way as the low half's.
        highNorm = 1.0f / (1.0f - newK * g2 * b);
    }

    k = newK;

    if (newH != h)
    {
        h = newH;
        // At or below 0.03 the saturator is bypassed and invH stays 1. prepare starts ms20Drive at
        // 0.02, so a fresh MS-20 begins unsaturated.
        saturates = h > 0.03f;
        invH = saturates ? 1.0f / h : 1.0f;
    }
}

// Runs one sample through a low-pass half and then a high-pass half, each with a resonance loop
// through the saturator. States s0..s2 belong to the low half and s3..s5 to the high half; the
// only value passed between the halves is q. The saturator computes tanh (h z) / h, so a larger
// drive bends the loop without changing its scale by h.
float Ms20ChannelState::process (float x, const Ms20Coefficients& c) noexcept
{
    const auto sat = [&c] (float z) { return c.saturates ? lowLatencyTanh (c.h * z) * c.invH : z; };
    const auto g1 = c.g1;
    const auto g2 = c.g2;

    // Low-pass half: input one-pole, then the resonant pair with the loop around it.
    auto v = (x - s0) * g1;
    const auto p = v + s0;
    s0 = p + v;

    // The loop's feedback is formed from s1, s2 and p and scaled by lowNorm. Taking p back out
    // leaves only the part that goes through the saturator.
    auto y = ((s1 * c.a * c.a - s2 * c.a) * c.k + p) * c.lowNorm - p;
    y = sat (y);

    // The saturated feedback is added to p ahead of the second one-pole, which yields q.
    v = (p + y - s1) * g1;
    const auto q = v + s1;
    s1 = q + v;

    v = (q - s2) * g1;
    // The third one-pole only advances its state; its output is not used.
    s2 = s2 + 2.0f * v;

    // High-pass half: the same loop around the high-pass outputs.
    v = (q - s3) * g2;
    const auto l = v + s3;
    s3 = l + v;
    // r is a one-pole high-pass of q: q minus its low-passed part l.
    const auto r = q - l;

    // The same loop form as the low half, built on s5, s4 and r and scaled by highNorm.
    y = ((s5 * c.b - s4 * c.b * g2) * c.k + r) * c.highNorm - r;
    y = sat (y);
    const auto z = y + r;

    v = (z - s4) * g2;
    const auto w = v + s4;
    s4 = w + v;
    // The second high-pass: z minus its low-passed part w.
    const auto out = z - w;

    v = (out - s5) * g2;
    // Advances the last state from the output, closing the high half's loop.
    s5 = s5 + 2.0f * v;

    return out;
}

//==============================================================================
void CombChannelState::prepare (double rate)
{
    // The ring is sized for the longest delay. At 48 kHz a 45 Hz comb needs 48000 / 90 ≈ 533
    // samples, so the length is 12 + 533 = 545.
    sampleRate = preparedRate (rate);
    // Room for the longest comb delay (a 45 Hz comb) plus the interpolation margin.
    const auto length = 12 + (int) std::floor (sampleRate / 90.0);
    feedForward.prepare (length);
    feedback.prepare (length);
    // A one-pole tracker at 150 Hz: at 48 kHz the coefficient is 1 - exp (-2π × 150 / 48000) ≈
    // 0.0194. Its output is subtracted from the feedback.
    dampingCoefficient = (float) (1.0 - std::exp (-2.0 * juce::MathConstants<double>::pi * 150.0 / sampleRate));
    // Clears the rings and state, so a second prepare at another rate starts silent.
    reset();
}

void CombChannelState::reset() noexcept
{
    feedForward.clear();
    feedback.clear();
    ic1 = ic2 = 0.0f;
    damping = 0.0f;
}

// Designs the notch on a trapezoidal state-variable section. The frequency is clamped to 20 Hz ..
// 0.45 × rate, and k = 1 / Q with Q floored at 0.05, so k never exceeds 20. Example: Q 1.2 gives k
// ≈ 0.833.
void CombChannelState::setNotch (float freqHz, float q) noexcept
{
    const auto f = juce::jlimit (20.0f, (float) (0.45 * sampleRate), freqHz);
    const auto g = (float) prewarpTan (juce::MathConstants<float>::pi * f / (float) sampleRate);
    k = 1.0f / std::max (0.05f, q);
    a1 = 1.0f / (1.0f + g * (g + k));
    a2 = g * a1;
    a3 = g * a2;
}

float CombChannelState::process (float x, float delay, float feedbackGain, float driveAmount, float wetAmount) noexcept
{
    // readInterpolated (d) reads d samples behind the newest one, so d = delay - 1 reads
    // `delay` samples behind the position x is about to take.
    const auto xd = feedForward.readInterpolated (delay - 1.0f);
    // The feed-forward read happens before the write, so the sample just written is never part of
    // this sample's delayed read.
    feedForward.write (x);

    const auto yd = feedback.readInterpolated (delay - 1.0f);
    damping += (yd - damping) * dampingCoefficient;
    auto e = yd - damping; // the feedback keeps nothing below 150 Hz

    // Below this drive the feedback is left linear. Above it, d = 6 × drive + 0.02 (3.02 at drive
    // 0.5), and dividing the shaped value by d brings it back to the feedback's scale.
    if (driveAmount > 1.0e-4f)
    {
        const auto d = 6.0f * driveAmount + 0.02f;
        e = fastTanh (e * d) / d;
    }

    // combFeedback targets 0.85 × reso with reso clamped, so from the module the gain on e stays
    // at or below 0.85.
    const auto p = feedbackGain * e + (x + 0.9f * xd) * 0.5263158f; // (x + 0.9 xd) / 1.9
    feedback.write (p);

    // The notch section's update needs the old ic1 after ic1 has been overwritten, so it is saved
    // first.
    const auto ic1Old = ic1;
    const auto band = a2 * (p - ic2) + a1 * ic1Old;
    ic1 = 2.0f * band - ic1Old;
    ic2 = 2.0f * (ic2 + a2 * ic1Old + a3 * (p - ic2)) - ic2;
    // The notch is the input with k times the band-pass part removed.
    const auto notch = p - k * band;

    // wetAmount 0 returns x itself and 1 returns the notch.
    return x + (notch - x) * wetAmount;
}

//==============================================================================
void FrozenFilterModule::prepare (double newSampleRate, int newMaxBlockSize, int numChannels)
{
    // cutoffLimit is 0.49 × rate: 23520 Hz at 48 kHz but 10804.5 Hz at 22.05 kHz, where it pulls
    // the 20 kHz starting high-cut below Nyquist.
    sampleRate = preparedRate (newSampleRate);
    maxBlockSize = std::max (newMaxBlockSize, 1);
    const auto channels = std::max (numChannels, 1);
    cutoffLimit = (float) (0.49 * sampleRate);

    for (auto* f : { &cleanLowPass1, &cleanLowPass2, &djLowPass, &svfLowPass, &semLowPass })
    {
        f->prepare (channels);
        f->setOutput (TptFilter::Output::lowPass);
    }

    for (auto* f : { &cleanHighPass1, &cleanHighPass2, &djHighPass, &svfHighPass, &semHighPass })
    {
        f->prepare (channels);
        f->setOutput (TptFilter::Output::highPass);
    }

    djBandPass.prepare (channels);
    djBandPass.setOutput (TptFilter::Output::bandPass);

    // The tangent and section caches are emptied so the first chunk after prepare does not reuse
    // designs from another rate.
    highCutTangent = {};
    lowCutTangent = {};

    for (auto* section : { &highCutSection, &lowCutSection, &highCutButterworth, &lowCutButterworth, &djBandSection })
        *section = {};

    // The drive ramp only carries clamped values of 0 or more, so -1 never matches, and the first
    // DJ chunk computes scale and norm.
    djDriveValue = -1.0f;

    ladderLowPass.prepare (sampleRate, channels);
    ladderLowPass.setMode (Ladder::Mode::lowPass24);
    ladderHighPass.prepare (sampleRate, channels);
    ladderHighPass.setMode (Ladder::Mode::highPass24);

    // The MS-20 states need only the rate here; their filter state is cleared by the reset() call
    // below.
    for (auto& m : ms20)
        m.sampleRate = sampleRate;

    for (auto& c : comb)
        c.prepare (sampleRate);

    // Both buffers hold the largest block; process rejects anything longer.
    dryBuffer.setSize (channels, maxBlockSize);
    ladderBuffer.setSize (channels, maxBlockSize);

    // Holds a reference to each ramp member, so the table below sets up the members themselves.
    struct RampStart
    {
        Ramp& ramp;
        double seconds;
        float start;
    };

    // Each ramp's glide time and starting value. Example: the cutoffs start wide open (20000 Hz
    // and 12 Hz), so the first block glides from an open filter to its targets.
    const RampStart ramps[] = {
        { highCutHz, 0.02, 20000.0f },
        { lowCutHz, 0.02, 12.0f },
        { highCutQ, 0.05, butterworthQ },
        { lowCutQ, 0.05, butterworthQ },
        { thruBlend, 0.02, 1.0f },
        { drive, 0.03, 0.0f },
        { djAmount, 0.03, 0.0f },
        { lpOrderBlend, 0.02, 0.0f },
        { hpOrderBlend, 0.02, 0.0f },
        { ms20Feedback, 0.03, 0.586f },
        { ms20Drive, 0.03, 0.02f },
        { combFreq, 0.02, 800.0f },
        { combAmount, 0.02, 0.0f },
        { combFeedback, 0.05, 0.0f },
        { combQ, 0.05, 1.2f },
        { amount, 0.02, 0.0f },
    };

    for (const auto& r : ramps)
    {
        // Sets the glide length for this rate: 0.02 s at 48 kHz is 960 samples.
        r.ramp.reset (sampleRate, r.seconds);
        r.ramp.setCurrentAndTargetValue (r.start);
    }

    // CLEAN starts at full gain and every other voice at 0. voiceWasActive agrees, so the first
    // process does not reset CLEAN, and selecting another voice crossfades over 0.02 s.
    for (int v = 0; v < numFilterVoices; ++v)
    {
        voiceGain[(size_t) v].reset (sampleRate, 0.02);
        voiceGain[(size_t) v].setCurrentAndTargetValue (v == (int) FilterVoice::clean ? 1.0f : 0.0f);
        voiceWasActive[(size_t) v] = v == (int) FilterVoice::clean;
    }

    // Clears the filter states and arms the two flags, so the next process initialises the amount
    // ramp and the ladder compensation.
    reset();
}

// Clears audio state but leaves the ramps where they are. The two flags make the next process snap
// the amount ramp and the ladder compensation to that block's values instead of gliding from stale
// ones.
void FrozenFilterModule::reset() noexcept
{
    for (auto* f : { &cleanLowPass1, &cleanLowPass2, &cleanHighPass1, &cleanHighPass2, &djLowPass, &djHighPass,
                     &djBandPass, &svfLowPass, &svfHighPass, &semLowPass, &semHighPass })
        f->reset();

    ladderLowPass.reset();
    ladderHighPass.reset();

    for (auto& m : ms20)
        m.reset();

    for (auto& c : comb)
        c.reset();

    dryBuffer.clear();
    ladderBuffer.clear();

    ladderCompensationInitialised = false;
    amountRampInitialised = false;
}

// Called by process when a voice turns active after being silent, so the voice starts from empty
// state rather than the state it held when it last faded out. The voice's filter settings are not
// touched, apart from the ladder's.
void FrozenFilterModule::resetVoice (int voice, float highCutTarget, float lowCutTarget, const FilterSettings& settings) noexcept
{
    switch ((FilterVoice) voice)
    {
        case FilterVoice::clean:
            for (auto* f : { &cleanLowPass1, &cleanLowPass2, &cleanHighPass1, &cleanHighPass2 })
                f->reset();
            break;

        case FilterVoice::dj:
            for (auto* f : { &djLowPass, &djHighPass, &djBandPass })
                f->reset();
            break;

        case FilterVoice::ladder:
            // The ladders glide their own cutoff; hand them this block's values before the
            // reset so a fresh ladder starts at the sweep position instead of gliding to it.
            tuneLadders (highCutTarget, lowCutTarget, settings);
            ladderLowPass.reset();
            ladderHighPass.reset();
            break;

        case FilterVoice::svf:
            svfLowPass.reset();
            svfHighPass.reset();
            break;

        case FilterVoice::ms20:
            for (auto& m : ms20)
                m.reset();
            break;

        case FilterVoice::sem:
            semLowPass.reset();
            semHighPass.reset();
            break;

        case FilterVoice::comb:
            for (auto& c : comb)
                c.reset();
            break;
    }
}

// Tunes both ladders from the block's targets. Resonance is 0.94 × reso (0.47 at reso 0.5), drive
// is 1 + 5 × drive (3.5 at drive 0.5), and the cutoffs are clamped to 20 Hz .. 20 kHz.
void FrozenFilterModule::tuneLadders (float highCut, float lowCut, const FilterSettings& settings) noexcept
{
    const auto resonance = juce::jlimit (0.0f, 0.94f, 0.94f * clampUnit (settings.reso));
    const auto ladderDrive = 1.0f + 5.0f * clampUnit (settings.drive);

    ladderLowPass.setCutoffFrequencyHz (juce::jlimit (20.0f, 20000.0f, highCut));
    ladderLowPass.setResonance (resonance);
    ladderLowPass.setDrive (ladderDrive);

    ladderHighPass.setCutoffFrequencyHz (juce::jlimit (20.0f, 20000.0f, lowCut));
    ladderHighPass.setResonance (resonance);
    ladderHighPass.setDrive (ladderDrive);
}

// Runs the ladder low-pass and high-pass in series over the whole block, from dryBuffer into
// ladderBuffer. renderLadder then reads ladderBuffer chunk by chunk, so this must run before
// renderBlock.
void FrozenFilterModule::processLadderVoice (int channels, int samples, float highCut, float lowCut, const FilterSettings& settings) noexcept
{
    tuneLadders (highCut, lowCut, settings);

    // Undo the ladders' own drive gain (squared: two ladders in series), gliding across the
    // block so a drive change does not step.
    const auto ladderDrive = 1.0f + 5.0f * clampUnit (settings.drive);
    const auto driveGain = 0.6103f * std::pow (ladderDrive, -2.642f) + 0.3903f;
    const auto stageGain = driveGain * ladderDrive;
    // Example: drive 0 gives ladderDrive 1 and driveGain 0.6103 + 0.3903 = 1.0006, so comp ≈ 1 /
    // 1.0012 ≈ 0.9988. The floor of 1e-6 keeps the division finite.
    const auto comp = 1.0f / std::max (stageGain * stageGain, 1.0e-6f);

    // After a reset there is no previous value, so the first block ramps from comp to comp instead
    // of from a stale gain.
    if (! ladderCompensationInitialised)
    {
        ladderCompensation = comp;
        ladderCompensationInitialised = true;
    }

    Ladder::processCascade (ladderLowPass, ladderHighPass, dryBuffer.getArrayOfReadPointers(),
                            ladderBuffer.getArrayOfWritePointers(), channels, samples);

    // Ramps from the gain of the previous block to this one across the block, then stores this
    // block's gain as the next starting point.
    for (int ch = 0; ch < channels; ++ch)
        ladderBuffer.applyGainRamp (ch, 0, samples, ladderCompensation, comp);

    ladderCompensation = comp;
}

namespace
{
// The length of the arrays in ChunkValues. A 333-sample block runs as five chunks of 64 and one of
// 13.
constexpr int chunkSize = 64;
using Pair = StereoPair;

/** The dry/wet blend every non-COMB contribution goes through. */
inline Pair wetMix (Pair x, Pair y, float g) noexcept
{
    // At g ≥ 1 it returns y itself, because x + (y - x) × 1 can differ from y in the last bit.
    return g >= 1.0f ? y : x + (y - x) * Pair::all (g);
}

/** One state-variable section's coefficients for a sample, each twice (one per lane). */
struct PairCoefficients
{
    float g[2], gr[2], h[2]; // tangent, tangent + 1/Q, h

    // Folds the tangent and the 1/Q term into one coefficient, so tptStep needs one multiply for
    // them.
    static PairCoefficients from (const TptCoefficients& c) noexcept
    {
        const auto gr = c.g + c.r2;
        return { { c.g, c.g }, { gr, gr }, { c.h, c.h } };
    }
};

/** Both channels' states of one state-variable section. */
struct PairState
{
    Pair s1, s2;

    // For a lone last channel the second lane starts from zero state, and storeTo below never
    // writes it back.
    static PairState from (TptFilter& f, int ch0, bool hasSecond) noexcept
    {
        const auto a = f.getState (ch0);
        const auto b = hasSecond ? f.getState (ch0 + 1) : TptFilter::State {};
        return { Pair::of (a.s1, b.s1), Pair::of (a.s2, b.s2) };
    }

    void storeTo (TptFilter& f, int ch0, bool hasSecond) const noexcept
    {
        f.setState (ch0, { s1.first(), s2.first() });

        if (hasSecond)
            f.setState (ch0 + 1, { s1.second(), s2.second() });
    }
};

struct PairOutputs
{
    Pair lowPass, bandPass, highPass;
};

/** TptFilter::step on both lanes. */
inline PairOutputs tptStep (Pair x, const PairCoefficients& c, PairState& s) noexcept
{
    const auto g = Pair::load (c.g);
    const auto yHP = Pair::load (c.h) * (x - s.s1 * Pair::load (c.gr) - s.s2);

    const auto yBP = yHP * g + s.s1;
    s.s1 = yHP * g + yBP;

    const auto yLP = yBP * g + s.s2;
    s.s2 = yBP * g + yLP;

    return { yLP, yBP, yHP };
}

/** The MS-20 step's coefficients per sample of a chunk, with the loop gains folded together so
    that each resonance loop (state -> saturator -> state) is as short a chain as it can be:
    the loop is what limits this character's speed. With u = h when the saturator is on, else
    1, the low-pass half's saturator input is s1 lowA - s2 lowB + p lowC, i.e.
    ((s1 a a - s2 a) k + p) lowNorm - p, times u; likewise for the high-pass half. */
struct Ms20Chunk
{
    float g1[chunkSize], g2[chunkSize];
    float lowA[chunkSize], lowB[chunkSize], lowC[chunkSize], lowOut[chunkSize];    // lowOut: g1 / u
    float highA[chunkSize], highB[chunkSize], highC[chunkSize], highOut[chunkSize]; // highOut: g2 / u
    float invH[chunkSize];
};

// The threshold matches `saturates` in Ms20Coefficients::set. The multiply by h sits in the A/B/C
// coefficients and the divide in lowOut, highOut and invH, so only the tanh remains here.
forcedinline Pair ms20Saturate (Pair y, float hValue) noexcept
{
    return hValue > 0.03f ? y.lowLatencyTanh() : y;
}

/** The low-pass half of Ms20ChannelState::process on both lanes (states 0..2); returns q. */
forcedinline Pair ms20LowHalf (Pair x, const Ms20Chunk& c, int i, float hValue, Pair* s) noexcept
{
    const auto g1 = Pair::all (c.g1[i]);

    // The input one-pole, as in Ms20ChannelState::process.
    auto v = (x - s[0]) * g1;
    const auto p = v + s[0];
    s[0] = p + v;

    // v = (p + y - s1) g1, with y = sat (...) / u folded into lowOut.
    const auto shaped = ms20Saturate (s[1] * Pair::all (c.lowA[i]) - s[2] * Pair::all (c.lowB[i]) + p * Pair::all (c.lowC[i]), hValue);
    v = shaped * Pair::all (c.lowOut[i]) + (p - s[1]) * g1;
    const auto q = v + s[1];
    s[1] = q + v;

    // The third one-pole only advances s[2].
    v = (q - s[2]) * g1;
    s[2] = s[2] + Pair::all (2.0f) * v;

    return q;
}

/** The high-pass half of Ms20ChannelState::process on both lanes (states 3..5). */
forcedinline Pair ms20HighHalf (Pair q, const Ms20Chunk& c, int i, float hValue, Pair* s) noexcept
{
    const auto g2 = Pair::all (c.g2[i]);

    // r is the high-pass of q, as in Ms20ChannelState::process.
    auto v = (q - s[3]) * g2;
    const auto l = v + s[3];
    s[3] = l + v;
    const auto r = q - l;

    // z = y + r and v = (z - s4) g2, with y = sat (...) / u folded into highOut.
    const auto shaped = ms20Saturate (s[5] * Pair::all (c.highA[i]) - s[4] * Pair::all (c.highB[i]) + r * Pair::all (c.highC[i]), hValue);
    // z = y + r, where y is the saturated value divided by the drive through invH.
    const auto z = shaped * Pair::all (c.invH[i]) + r;
    v = shaped * Pair::all (c.highOut[i]) + (r - s[4]) * g2;
    const auto w = v + s[4];
    s[4] = w + v;
    // The second high-pass output; s[5] then closes the loop.
    const auto out = z - w;

    v = (out - s[5]) * g2;
    s[5] = s[5] + Pair::all (2.0f) * v;

    return out;
}
} // namespace

// Per-chunk scratch built on the stack in renderBlock. designChunk derives every coefficient array
// from the ramp arrays, and all channel pairs then read the same arrays.
struct FrozenFilterModule::ChunkValues
{
    // Ramp values per sample of the chunk (only those the sounding voices read are filled).
    float t[chunkSize], o[chunkSize], qh[chunkSize], ql[chunkSize], th[chunkSize], dr[chunkSize], dj[chunkSize];
    float lb[chunkSize], hb[chunkSize], k[chunkSize], h[chunkSize], cf[chunkSize], ca[chunkSize], fb[chunkSize];
    float cq[chunkSize], g[chunkSize];
    float gains[numFilterVoices][chunkSize];
    // A flag left at true only selects the per-sample path, which is right whether or not the
    // value moved.
    bool tMoves = true, oMoves = true, qhMoves = true, qlMoves = true; // false: the whole chunk holds one value
    bool kMoves = true, hMoves = true;

    // Coefficients per sample, derived from the ramps above.
    float gHigh[chunkSize], gLow[chunkSize]; // tangents of the (Nyquist-limited) high-cut and low-cut
    PairCoefficients hiC[chunkSize], loC[chunkSize], hiB[chunkSize], loB[chunkSize], bandC[chunkSize];
    float djScale[chunkSize], djNorm[chunkSize];
    Ms20Chunk ms20C;
    float notchA1[chunkSize], notchA2[chunkSize], notchA3[chunkSize], notchK[chunkSize];
    int combIndex[chunkSize];  // whole samples of the comb delay read (as DelayBuffer::readInterpolated splits it)
    float combFrac[chunkSize]; // and the fraction
};

// Renders the block in 64-sample chunks. For each chunk it fills the ramps the active voices read
// and designs coefficients once. Then, for each pair of channels, it interleaves the dry input,
// adds each active voice's contribution to the accumulator and writes the sums to the buffer.
void FrozenFilterModule::renderBlock (juce::AudioBuffer<float>& buffer, int numChannels, int n,
                                const std::array<bool, numFilterVoices>& activeVoices, bool djBandFollowsHighCut) noexcept
{
    const auto on = [&activeVoices] (FilterVoice voice) { return activeVoices[(size_t) voice]; };
    const bool cleanOn = on (FilterVoice::clean);
    const bool djOn = on (FilterVoice::dj);
    const bool ladderOn = on (FilterVoice::ladder);
    const bool svfOn = on (FilterVoice::svf);
    const bool ms20On = on (FilterVoice::ms20);
    const bool semOn = on (FilterVoice::sem);
    const bool combOn = on (FilterVoice::comb);

    // Which ramps each voice reads. LADDER needs only the amount, since processLadderVoice has
    // already tuned it. MS-20 needs the cutoffs but not the Qs. COMB reads drive but not the
    // amount, and uses its own blend.
    const bool useCutoffs = cleanOn || djOn || svfOn || ms20On || semOn;
    const bool useQs = cleanOn || djOn || svfOn || semOn;
    const bool useSections = useQs;
    const bool useDrive = djOn || combOn;
    const bool useAmount = cleanOn || djOn || ladderOn || svfOn || ms20On || semOn;

    const auto* const* dry = dryBuffer.getArrayOfReadPointers();
    auto* const* out = buffer.getArrayOfWritePointers();

    // Only the arrays the sounding voices read are written; the rest stay uninitialised and are
    // never read.
    ChunkValues v;
    alignas (16) float xi[2 * chunkSize];  // the dry chunk of a channel pair, interleaved
    alignas (16) float acc[2 * chunkSize]; // the sum of the voices' contributions, interleaved

    for (int start = 0; start < n; start += chunkSize)
    {
        // The last chunk can be shorter: for n = 100 the chunks are 64 and 36.
        const auto len = std::min (chunkSize, n - start);

        if (useCutoffs)
        {
            // Read before fill: a ramp that is not smoothing now gives one value for the whole
            // chunk, while one that is smoothing may vary, even if it arrives mid-chunk.
            v.tMoves = highCutHz.isSmoothing();
            v.oMoves = lowCutHz.isSmoothing();
            highCutHz.fill (v.t, len);
            lowCutHz.fill (v.o, len);
        }

        if (useQs)
        {
            v.qhMoves = highCutQ.isSmoothing();
            v.qlMoves = lowCutQ.isSmoothing();
            highCutQ.fill (v.qh, len);
            lowCutQ.fill (v.ql, len);
        }

        if (cleanOn)
        {
            thruBlend.fill (v.th, len);
            lpOrderBlend.fill (v.lb, len);
            hpOrderBlend.fill (v.hb, len);
        }

        if (useDrive)
            drive.fill (v.dr, len);

        if (djOn)
            djAmount.fill (v.dj, len);

        if (ms20On)
        {
            v.kMoves = ms20Feedback.isSmoothing();
            v.hMoves = ms20Drive.isSmoothing();
            ms20Feedback.fill (v.k, len);
            ms20Drive.fill (v.h, len);
        }

        if (combOn)
        {
            combFreq.fill (v.cf, len);
            combAmount.fill (v.ca, len);
            combFeedback.fill (v.fb, len);
            combQ.fill (v.cq, len);
        }

        if (useAmount)
            amount.fill (v.g, len);

        // Inactive voices have a gain of 0 both now and as target, so there is nothing to advance
        // for them.
        for (size_t voice = 0; voice < (size_t) numFilterVoices; ++voice)
            if (activeVoices[voice])
                voiceGain[voice].fill (v.gains[voice], len);

        // Designed once per chunk, before the channel loop, because every channel pair shares the
        // coefficients.
        designChunk (v, len, cleanOn, djOn, ms20On, combOn, useSections, djBandFollowsHighCut);

        // With an odd channel count the last pair has no second channel; its second lane runs on
        // zeros and is never written out.
        for (int ch0 = 0; ch0 < numChannels; ch0 += 2)
        {
            const bool hasSecond = ch0 + 1 < numChannels;
            const auto* x0 = dry[ch0] + start;
            const auto* x1 = hasSecond ? dry[ch0 + 1] + start : nullptr;

            for (int i = 0; i < len; ++i)
            {
                xi[2 * i] = x0[i];
                xi[2 * i + 1] = hasSecond ? x1[i] : 0.0f;
            }

            // The accumulator starts at zero for each pair, so the outputs are the sum of the
            // voice contributions alone.
            std::fill (acc, acc + 2 * len, 0.0f);

            // Contributions add up in voice order, as one sum per sample would.
            if (cleanOn)
                renderClean (v, ch0, hasSecond, xi, acc, len);

            if (djOn)
                renderDj (v, ch0, hasSecond, xi, acc, len);

            if (ladderOn)
                renderLadder (v, ch0, hasSecond, xi, acc, start, len);

            if (svfOn)
                renderTwoSections (svfLowPass, svfHighPass, FilterVoice::svf, v, ch0, hasSecond, xi, acc, len);

            if (ms20On)
                renderMs20 (v, ch0, hasSecond, xi, acc, len);

            if (semOn)
                renderTwoSections (semLowPass, semHighPass, FilterVoice::sem, v, ch0, hasSecond, xi, acc, len);

            if (combOn)
                renderComb (v, ch0, hasSecond, xi, acc, len);

            // The first lane goes to channel ch0 and the second lane only to a channel that
            // exists.
            auto* y0 = out[ch0] + start;

            for (int i = 0; i < len; ++i)
                y0[i] = acc[2 * i];

            if (hasSecond)
            {
                auto* y1 = out[ch0 + 1] + start;

                for (int i = 0; i < len; ++i)
                    y1[i] = acc[2 * i + 1];
            }
        }
    }
}

// Turns the chunk's ramp values into the per-sample coefficients the voices read. The last value
// of each design is cached in members, so the next chunk can reuse it while the ramp rests.
void FrozenFilterModule::designChunk (ChunkValues& v, int len, bool cleanOn, bool djOn, bool ms20On, bool combOn,
                                bool useSections, bool djBandFollowsHighCut) noexcept
{
    // Each pass keeps its cache in locals and recomputes only where its input moved; a
    // resting ramp costs a compare per sample.
    if (useSections)
    {
        const auto limit = cutoffLimit; // state-variable cutoffs stay below Nyquist at low rates
        const auto rate = sampleRate;

        // A moving cutoff gets one prewarped tangent per sample, with the last cutoff and tangent
        // cached for later chunks. A resting one takes a single value from the cache, which
        // matches what prewarpTangents would compute for it.
        const auto tangents = [len, limit, rate] (const float* cut, bool moves, SharedTangent& cache, float* g)
        {
            auto local = cache;

            if (moves)
            {
                prewarpTangents (len, g, [cut, limit, rate] (int i)
                                 { return juce::MathConstants<double>::pi * std::min (cut[i], limit) / rate; });
                local.cut = std::min (cut[len - 1], limit);
                local.g = g[len - 1];
            }
            else
            {
                // The ramp did not move, so cut[0] stands for the whole chunk.
                std::fill (g, g + len, local.get (std::min (cut[0], limit), rate));
            }

            cache = local;
        };

        tangents (v.t, v.tMoves, highCutTangent, v.gHigh);
        tangents (v.o, v.oMoves, lowCutTangent, v.gLow);

        // q == nullptr: the section's Q is fixedQ.
        const auto sections = [len] (const float* g, bool gMoves, const float* q, bool qMoves, float fixedQ,
                                     SharedSection& cache, PairCoefficients* c)
        {
            auto local = cache;

            if (q != nullptr && qMoves)
            {
                for (int i = 0; i < len; ++i)
                {
                    local.tune (g[i], q[i]);
                    c[i] = PairCoefficients::from (local.coefficients);
                }
            }
            else if (gMoves)
            {
                // A steady Q: 1 / Q stands and only the tangent moves (TptCoefficients::setTangent).
                local.tune (g[0], q != nullptr ? q[0] : fixedQ);
                const auto r2 = local.coefficients.r2;

                for (int i = 0; i < len; ++i)
                {
                    TptCoefficients t;
                    t.r2 = r2;
                    t.setTangent (g[i]);
                    c[i] = PairCoefficients::from (t);
                }

                // Leaves the cache tuned to the chunk's last tangent, so a resting next chunk
                // starts from where this one ended.
                local.tune (g[len - 1], q != nullptr ? q[0] : fixedQ);
            }
            else
            {
                local.tune (g[0], q != nullptr ? q[0] : fixedQ);
                std::fill (c, c + len, PairCoefficients::from (local.coefficients));
            }

            cache = local;
        };

        // The resonant sections, read by CLEAN's first stages and by DJ, SVF and SEM.
        sections (v.gHigh, v.tMoves, v.qh, v.qhMoves, 0.0f, highCutSection, v.hiC);
        sections (v.gLow, v.oMoves, v.ql, v.qlMoves, 0.0f, lowCutSection, v.loC);

        if (cleanOn)
        {
            // CLEAN's second stages always use the Butterworth Q.
            sections (v.gHigh, v.tMoves, nullptr, false, butterworthQ, highCutButterworth, v.hiB);
            sections (v.gLow, v.oMoves, nullptr, false, butterworthQ, lowCutButterworth, v.loB);
        }

        if (djOn)
        {
            // Example: knob -0.3 gives lp 0.3, so the DJ band sits at the high-cut. At the centre
            // or on the high-pass side lp is 0, and the band follows the low-cut.
            if (djBandFollowsHighCut)
                sections (v.gHigh, v.tMoves, nullptr, false, djBandPassQ, djBandSection, v.bandC);
            else
                sections (v.gLow, v.oMoves, nullptr, false, djBandPassQ, djBandSection, v.bandC);
        }
    }

    // scale = 6 × drive + 1 and norm = 1 / tanh (scale). Example: drive 0.5 gives scale 4 and norm
    // ≈ 1.00067, so tanh (scale × p) × norm stays at about p's scale where tanh flattens. Both are
    // recomputed only when the drive value changes, across chunks as well.
    if (djOn)
    {
        auto value = djDriveValue, scale = djDriveScale, norm = djDriveNorm;

        for (int i = 0; i < len; ++i)
        {
            if (v.dr[i] != value)
            {
                value = v.dr[i];
                scale = 6.0f * value + 1.0f;
                norm = 1.0f / std::tanh (scale);
            }

            v.djScale[i] = scale;
            v.djNorm[i] = norm;
        }

        djDriveValue = value;
        djDriveScale = scale;
        djDriveNorm = norm;
    }

    if (ms20On)
    {
        // As Ms20Coefficients::set designs them, for every sample of the chunk.
        const auto& states = ms20[0];
        auto& c = v.ms20C;

        const auto onePoleGains = [len, &states] (const float* hz, bool moves, float* g)
        {
            if (moves)
            {
                // Ms20ChannelState::onePoleGain, the arguments four at a time and the tangents
                // two at a time where SSE2 is available (the same operations).
                const auto highest = (float) (0.45 * states.sampleRate);
                const auto rate = (float) states.sampleRate;
                constexpr auto pi = juce::MathConstants<float>::pi;
                float arguments[chunkSize];
                int i = 0;

#if FILTER_PAIR_SSE2
                for (; i + 3 < len; i += 4)
                {
                    const auto f = _mm_min_ps (_mm_max_ps (_mm_loadu_ps (hz + i), _mm_set1_ps (5.0f)), _mm_set1_ps (highest));
                    _mm_storeu_ps (arguments + i, _mm_div_ps (_mm_mul_ps (_mm_set1_ps (pi), f), _mm_set1_ps (rate)));
                }
#endif

                for (; i < len; ++i)
                    arguments[i] = pi * juce::jlimit (5.0f, highest, hz[i]) / rate;

                // The same prewarp and g / (1 + g) as Ms20ChannelState::onePoleGain, one sample at
                // a time.
                prewarpTangents (len, g, [&arguments] (int j) { return (double) arguments[j]; });

                for (int j = 0; j < len; ++j)
                    g[j] = g[j] / (1.0f + g[j]);
            }
            else
            {
                // A resting cutoff needs one call for the whole chunk.
                std::fill (g, g + len, states.onePoleGain (hz[0]));
            }
        };

        onePoleGains (v.t, v.tMoves, c.g1);
        onePoleGains (v.o, v.oMoves, c.g2);

        // A half's coefficients move only with its cutoff, k or h; a chunk where none of them
        // moves designs one sample and repeats it.
        const bool loopMoves = v.kMoves || v.hMoves;

        const auto design = [&v, &c, len] (bool lowHalf, bool moves)
        {
            const auto* g = lowHalf ? c.g1 : c.g2;
            auto* A = lowHalf ? c.lowA : c.highA;
            auto* B = lowHalf ? c.lowB : c.highB;
            auto* C = lowHalf ? c.lowC : c.highC;
            auto* out = lowHalf ? c.lowOut : c.highOut;

            // Example with g 0.2, k 1 and the saturator bypassed (u 1): a = 0.8 and norm = 1 / (1
            // - 0.16) ≈ 1.1905, so the low half gets A ≈ 0.762, B ≈ 0.952, C ≈ 0.1905 and out =
            // 0.2.
            const auto one = [&] (int i)
            {
                const auto k = v.k[i];
                const auto a = 1.0f - g[i]; // b for the high-pass half
                const auto norm = 1.0f / (1.0f - k * g[i] * a);
                const auto u = v.h[i] > 0.03f ? v.h[i] : 1.0f; // the saturator's drive, 1 while it is bypassed

                A[i] = (lowHalf ? a * a * k : a * k) * norm * u;
                B[i] = (lowHalf ? a * k : a * g[i] * k) * norm * u;
                C[i] = (norm - 1.0f) * u;
                out[i] = g[i] * (1.0f / u);
            };

            if (moves)
            {
                int i = 0;

#if FILTER_PAIR_SSE2
                // Four samples at a time: the same operations as one().
                const auto one4 = _mm_set1_ps (1.0f);

                for (; i + 3 < len; i += 4)
                {
                    const auto k = _mm_loadu_ps (v.k + i);
                    const auto gi = _mm_loadu_ps (g + i);
                    const auto a = _mm_sub_ps (one4, gi);
                    const auto norm = _mm_div_ps (one4, _mm_sub_ps (one4, _mm_mul_ps (_mm_mul_ps (k, gi), a)));
                    const auto h = _mm_loadu_ps (v.h + i);
                    // The mask picks h where h > 0.03 and 1 elsewhere, the same choice one()
                    // makes.
                    const auto on = _mm_cmpgt_ps (h, _mm_set1_ps (0.03f));
                    const auto u = _mm_or_ps (_mm_and_ps (on, h), _mm_andnot_ps (on, one4));

                    const auto first = lowHalf ? _mm_mul_ps (_mm_mul_ps (a, a), k) : _mm_mul_ps (a, k);
                    const auto second = lowHalf ? _mm_mul_ps (a, k) : _mm_mul_ps (_mm_mul_ps (a, gi), k);
                    _mm_storeu_ps (A + i, _mm_mul_ps (_mm_mul_ps (first, norm), u));
                    _mm_storeu_ps (B + i, _mm_mul_ps (_mm_mul_ps (second, norm), u));
                    _mm_storeu_ps (C + i, _mm_mul_ps (_mm_sub_ps (norm, one4), u));
                    _mm_storeu_ps (out + i, _mm_mul_ps (gi, _mm_div_ps (one4, u)));
                }
#endif

                for (; i < len; ++i)
                    one (i);
            }
            else
            {
                // With nothing moving, one sample's design is copied across the chunk.
                one (0);
                std::fill (A + 1, A + len, A[0]);
                std::fill (B + 1, B + len, B[0]);
                std::fill (C + 1, C + len, C[0]);
                std::fill (out + 1, out + len, out[0]);
            }
        };

        // The low half is tuned from g1 (the high-cut ramp) and the high half from g2 (the low-cut
        // ramp), so each depends on its own cutoff's movement plus the shared loop values.
        design (true, v.tMoves || loopMoves);
        design (false, v.oMoves || loopMoves);

        // invH turns the saturated value back into y for the high half's z.
        if (v.hMoves)
        {
            for (int i = 0; i < len; ++i)
                c.invH[i] = 1.0f / (v.h[i] > 0.03f ? v.h[i] : 1.0f);
        }
        else
        {
            std::fill (c.invH, c.invH + len, 1.0f / (v.h[0] > 0.03f ? v.h[0] : 1.0f));
        }
    }

    if (combOn)
    {
        // The notch as CombChannelState::setNotch designs it, and the delay split, for every
        // sample (both channels share them), four samples at a time where SSE2 is available.
        const auto& design = comb[0];
        const auto rate = (float) design.sampleRate;
        const auto highest = (float) (0.45 * design.sampleRate);
        const auto maxDelay = design.maxDelay();
        const auto lastIndex = (float) (design.feedForward.mask - 2);
        float g[chunkSize];

        // The comb's tangent is computed per sample even while its frequency rests.
        prewarpTangents (len, g, [&v, highest, rate] (int i)
                         { return (double) (juce::MathConstants<float>::pi * juce::jlimit (20.0f, highest, v.cf[i]) / rate); });

        int i = 0;

#if FILTER_PAIR_SSE2
        // Four samples at a time, the same operations as the plain loop below (max and min
        // pick as std::max and jlimit do for the finite values the ramps give).
        const auto one = _mm_set1_ps (1.0f);
        const auto two = _mm_set1_ps (2.0f);

        for (; i + 3 < len; i += 4)
        {
            const auto gv = _mm_loadu_ps (g + i);
            const auto k = _mm_div_ps (one, _mm_max_ps (_mm_loadu_ps (v.cq + i), _mm_set1_ps (0.05f)));
            const auto a1 = _mm_div_ps (one, _mm_add_ps (one, _mm_mul_ps (gv, _mm_add_ps (gv, k))));
            const auto a2 = _mm_mul_ps (gv, a1);
            _mm_storeu_ps (v.notchK + i, k);
            _mm_storeu_ps (v.notchA1 + i, a1);
            _mm_storeu_ps (v.notchA2 + i, a2);
            _mm_storeu_ps (v.notchA3 + i, _mm_mul_ps (gv, a2));

            // Example at 48 kHz: 800 Hz gives a delay of 30 and d = 29; 700 Hz gives 34.29, so
            // index 33 and fraction 0.29. The delay is clamped to 2 .. maxDelay, and d to 0 ..
            // lastIndex.
            const auto delay = _mm_div_ps (_mm_set1_ps (rate), _mm_mul_ps (two, _mm_max_ps (_mm_loadu_ps (v.cf + i), _mm_set1_ps (20.0f))));
            const auto limited = _mm_min_ps (_mm_max_ps (delay, two), _mm_set1_ps (maxDelay));
            const auto d = _mm_min_ps (_mm_max_ps (_mm_sub_ps (limited, one), _mm_setzero_ps()), _mm_set1_ps (lastIndex));
            // Truncation toward zero, like the (int) cast below; d is never negative, so this is
            // its floor.
            const auto whole = _mm_cvttps_epi32 (d);
            _mm_storeu_si128 (reinterpret_cast<__m128i*> (v.combIndex + i), whole);
            _mm_storeu_ps (v.combFrac + i, _mm_sub_ps (d, _mm_cvtepi32_ps (whole)));
        }
#endif

        for (; i < len; ++i)
        {
            const auto k = 1.0f / std::max (0.05f, v.cq[i]);
            const auto a1 = 1.0f / (1.0f + g[i] * (g[i] + k));
            const auto a2 = g[i] * a1;
            v.notchK[i] = k;
            v.notchA1[i] = a1;
            v.notchA2[i] = a2;
            v.notchA3[i] = g[i] * a2;

            // The rings are read `delay` samples behind the position the input is about to
            // take, split as DelayBuffer::readInterpolated (delay - 1) splits it.
            const auto delay = juce::jlimit (2.0f, maxDelay, rate / (2.0f * std::max (20.0f, v.cf[i])));
            const auto d = juce::jlimit (0.0f, lastIndex, delay - 1.0f);
            v.combIndex[i] = (int) d;
            v.combFrac[i] = d - (float) v.combIndex[i];
        }

        // Each comb state keeps the notch design the chunk ended with.
        for (auto& c : comb)
        {
            c.k = v.notchK[len - 1];
            c.a1 = v.notchA1[len - 1];
            c.a2 = v.notchA2[len - 1];
            c.a3 = v.notchA3[len - 1];
        }
    }
}

// Cascades the resonant low-pass and the Butterworth low-pass, blending between the first and
// second output by lpOrderBlend. The high-pass pair follows with hpOrderBlend, and thruBlend
// scales the result. Example: lp 0.05 gives lpOrderBlend 0.5, halfway between the one-section and
// two-section slopes. The states go through local pairs and are stored back after the chunk.
void FrozenFilterModule::renderClean (const ChunkValues& v, int ch0, bool hasSecond, const float* xi, float* acc, int len) noexcept
{
    const auto* gain = v.gains[(size_t) FilterVoice::clean];
    auto lp1 = PairState::from (cleanLowPass1, ch0, hasSecond), lp2 = PairState::from (cleanLowPass2, ch0, hasSecond);
    auto hp1 = PairState::from (cleanHighPass1, ch0, hasSecond), hp2 = PairState::from (cleanHighPass2, ch0, hasSecond);

    for (int i = 0; i < len; ++i)
    {
        const auto x = Pair::load (xi + 2 * i);
        const auto a = tptStep (x, v.hiC[i], lp1).lowPass;
        const auto b = tptStep (a, v.hiB[i], lp2).lowPass;
        const auto m = a + (b - a) * Pair::all (v.lb[i]);
        const auto s = tptStep (m, v.loC[i], hp1).highPass;
        const auto d = tptStep (s, v.loB[i], hp2).highPass;
        const auto y = (s + (d - s) * Pair::all (v.hb[i])) * Pair::all (v.th[i]);
        (Pair::load (acc + 2 * i) + wetMix (x, y, v.g[i]) * Pair::all (gain[i])).store (acc + 2 * i);
    }

    lp1.storeTo (cleanLowPass1, ch0, hasSecond);
    lp2.storeTo (cleanLowPass2, ch0, hasSecond);
    hp1.storeTo (cleanHighPass1, ch0, hasSecond);
    hp2.storeTo (cleanHighPass2, ch0, hasSecond);
}

// Low-pass then high-pass, with a band-pass taken from that result. y adds the difference between
// the driven and the plain band-pass, times djAmount (the sweep when DJ is selected). At drive ≤
// 1e-4 the difference is 0, so y is the low-pass/high-pass result alone.
void FrozenFilterModule::renderDj (const ChunkValues& v, int ch0, bool hasSecond, const float* xi, float* acc, int len) noexcept
{
    const auto* gain = v.gains[(size_t) FilterVoice::dj];
    auto lp = PairState::from (djLowPass, ch0, hasSecond), hp = PairState::from (djHighPass, ch0, hasSecond);
    auto bp = PairState::from (djBandPass, ch0, hasSecond);

    for (int i = 0; i < len; ++i)
    {
        const auto x = Pair::load (xi + 2 * i);
        const auto o2 = tptStep (tptStep (x, v.hiC[i], lp).lowPass, v.loC[i], hp).highPass;
        const auto p = tptStep (o2, v.bandC[i], bp).bandPass;
        const auto shaped = v.dr[i] <= 1.0e-4f ? p : (p * Pair::all (v.djScale[i])).fastTanh() * Pair::all (v.djNorm[i]);
        const auto y = o2 + (shaped - p) * Pair::all (v.dj[i]);
        (Pair::load (acc + 2 * i) + wetMix (x, y, v.g[i]) * Pair::all (gain[i])).store (acc + 2 * i);
    }

    lp.storeTo (djLowPass, ch0, hasSecond);
    hp.storeTo (djHighPass, ch0, hasSecond);
    bp.storeTo (djBandPass, ch0, hasSecond);
}

// The ladder output was already computed for the whole block. For a lone channel, l1 repeats l0
// only to keep the pointer valid, and the second lane uses 0.
void FrozenFilterModule::renderLadder (const ChunkValues& v, int ch0, bool hasSecond, const float* xi, float* acc, int start, int len) noexcept
{
    const auto* gain = v.gains[(size_t) FilterVoice::ladder];
    const auto* l0 = ladderBuffer.getReadPointer (ch0, start);
    const auto* l1 = hasSecond ? ladderBuffer.getReadPointer (ch0 + 1, start) : l0;

    for (int i = 0; i < len; ++i)
    {
        const auto x = Pair::load (xi + 2 * i);
        const auto y = Pair::of (l0[i], hasSecond ? l1[i] : 0.0f);
        (Pair::load (acc + 2 * i) + wetMix (x, y, v.g[i]) * Pair::all (gain[i])).store (acc + 2 * i);
    }
}

// The SVF and SEM voices share this code; they differ only in the filter objects passed in. Both
// read the resonant coefficients hiC and loC.
void FrozenFilterModule::renderTwoSections (Svf& lowPass, Svf& highPass, FilterVoice voice, const ChunkValues& v, int ch0,
                                      bool hasSecond, const float* xi, float* acc, int len) noexcept
{
    const auto* gain = v.gains[(size_t) voice];
    auto lp = PairState::from (lowPass, ch0, hasSecond), hp = PairState::from (highPass, ch0, hasSecond);

    for (int i = 0; i < len; ++i)
    {
        const auto x = Pair::load (xi + 2 * i);
        const auto y = tptStep (tptStep (x, v.hiC[i], lp).lowPass, v.loC[i], hp).highPass;
        (Pair::load (acc + 2 * i) + wetMix (x, y, v.g[i]) * Pair::all (gain[i])).store (acc + 2 * i);
    }

    lp.storeTo (lowPass, ch0, hasSecond);
    hp.storeTo (highPass, ch0, hasSecond);
}

void FrozenFilterModule::renderMs20 (const ChunkValues& v, int ch0, bool hasSecond, const float* xi, float* acc, int len) noexcept
{
    const auto* gain = v.gains[(size_t) FilterVoice::ms20];

    // Two channel states only: the buses carry one or two channels; any further pair passes.
    if (ch0 > 0)
    {
        for (int i = 0; i < len; ++i)
        {
            const auto x = Pair::load (xi + 2 * i);
            (Pair::load (acc + 2 * i) + wetMix (x, x, v.g[i]) * Pair::all (gain[i])).store (acc + 2 * i);
        }

        return;
    }

    auto& left = ms20[0];
    auto& right = ms20[1];
    Pair s[6] = { Pair::of (left.s0, right.s0), Pair::of (left.s1, right.s1), Pair::of (left.s2, right.s2),
                  Pair::of (left.s3, right.s3), Pair::of (left.s4, right.s4), Pair::of (left.s5, right.s5) };

    // Each half has its own loop through a saturator; the high-pass half runs one sample
    // behind the low-pass half so that the two loops overlap instead of following each other.
    const auto finish = [&] (int i, Pair q)
    {
        const auto x = Pair::load (xi + 2 * i);
        const auto y = ms20HighHalf (q, v.ms20C, i, v.h[i], s);
        (Pair::load (acc + 2 * i) + wetMix (x, y, v.g[i]) * Pair::all (gain[i])).store (acc + 2 * i);
    };

    // The low half of sample 0 runs first. Each loop pass then runs the low half of sample i and
    // the high half of sample i - 1. The results match running them in order, because the low half
    // touches only s[0..2], the high half only s[3..5], and q is the one value passed from low to
    // high.
    auto q = ms20LowHalf (Pair::load (xi), v.ms20C, 0, v.h[0], s);

    for (int i = 1; i < len; ++i)
    {
        const auto next = ms20LowHalf (Pair::load (xi + 2 * i), v.ms20C, i, v.h[i], s);
        finish (i - 1, q);
        q = next;
    }

    // The last sample's high half, which the loop leaves undone.
    finish (len - 1, q);

    left.s0 = s[0].first();
    left.s1 = s[1].first();
    left.s2 = s[2].first();
    left.s3 = s[3].first();
    left.s4 = s[4].first();
    left.s5 = s[5].first();

    // A mono block ran the right lane on silence; the right state stays as it was.
    if (! hasSecond)
        return;

    right.s0 = s[0].second();
    right.s1 = s[1].second();
    right.s2 = s[2].second();
    right.s3 = s[3].second();
    right.s4 = s[4].second();
    right.s5 = s[5].second();
}

// The COMB voice mixes by its own combAmount rather than wetMix, so the amount ramp does not
// apply. With no ring samples, or for channel pairs past the first, it adds the dry input times
// the voice gain.
void FrozenFilterModule::renderComb (const ChunkValues& v, int ch0, bool hasSecond, const float* xi, float* acc, int len) noexcept
{
    const auto* gain = v.gains[(size_t) FilterVoice::comb];

    if (ch0 > 0 || comb[0].feedForward.samples.empty())
    {
        for (int i = 0; i < len; ++i)
        {
            acc[2 * i] += xi[2 * i] * gain[i];
            acc[2 * i + 1] += xi[2 * i + 1] * gain[i];
        }

        return;
    }

    // Both channels' rings and states in locals; the arithmetic is CombChannelState::process
    // with the delay split and the notch design shared by the two channels.
    struct Channel
    {
        float* ff;
        float* fb;
        int ffWrite, fbWrite;
        float ic1, ic2, damping;
    };

    // Both channels' rings were prepared at the same rate, so one mask serves all four.
    const auto mask = comb[0].feedForward.mask;
    const auto channels = hasSecond ? 2 : 1; // a mono block leaves the right ring alone
    Channel c[2] {};

    for (size_t j = 0; j < (size_t) channels; ++j)
        c[j] = { comb[j].feedForward.samples.data(), comb[j].feedback.samples.data(), comb[j].feedForward.writeIndex,
                 comb[j].feedback.writeIndex, comb[j].ic1, comb[j].ic2, comb[j].damping };

    if (hasSecond)
    {
        // Stereo: the two channels in the lanes of a StereoPair; only the ring reads and
        // writes go lane by lane.
        auto ic1 = Pair::of (c[0].ic1, c[1].ic1), ic2 = Pair::of (c[0].ic2, c[1].ic2);
        auto damping = Pair::of (c[0].damping, c[1].damping);
        const auto dampingCoefficient = Pair::of (comb[0].dampingCoefficient, comb[1].dampingCoefficient);
        auto* ff0 = c[0].ff;
        auto* ff1 = c[1].ff;
        auto* fb0 = c[0].fb;
        auto* fb1 = c[1].fb;
        auto ffWrite0 = c[0].ffWrite, ffWrite1 = c[1].ffWrite, fbWrite0 = c[0].fbWrite, fbWrite1 = c[1].fbWrite;

        // The four rings advance together, so their write positions normally agree and one
        // position serves all eight reads; `shared` picks that loop.
        const auto run = [&] (auto shared)
        {
            for (int i = 0; i < len; ++i)
            {
                const auto index = v.combIndex[i];
                const auto frac = Pair::all (v.combFrac[i]);
                const auto x = Pair::load (xi + 2 * i);

                int r0, r1, q0, q1; // newer read positions: feed-forward and feedback, left and right

                if constexpr (decltype (shared)::value)
                {
                    // (write - 1 - index) is `index` samples behind the newest sample, and the
                    // next tap is one further back. Interpolating by frac between them matches
                    // CombChannelState::process's split.
                    r0 = r1 = q0 = q1 = (ffWrite0 - 1 - index) & mask;
                }
                else
                {
                    r0 = (ffWrite0 - 1 - index) & mask;
                    r1 = (ffWrite1 - 1 - index) & mask;
                    q0 = (fbWrite0 - 1 - index) & mask;
                    q1 = (fbWrite1 - 1 - index) & mask;
                }

                const auto xa = Pair::of (ff0[r0], ff1[r1]);
                const auto xb = Pair::of (ff0[(r0 - 1) & mask], ff1[(r1 - 1) & mask]);
                const auto xd = xa + (xb - xa) * frac;
                // Written after the read, in the same order as CombChannelState::process.
                ff0[ffWrite0] = xi[2 * i];
                ff1[ffWrite1] = xi[2 * i + 1];

                const auto ya = Pair::of (fb0[q0], fb1[q1]);
                const auto yb = Pair::of (fb0[(q0 - 1) & mask], fb1[(q1 - 1) & mask]);
                const auto yd = ya + (yb - ya) * frac;
                damping = damping + (yd - damping) * dampingCoefficient;
                auto e = yd - damping; // the feedback keeps nothing below 150 Hz

                if (v.dr[i] > 1.0e-4f)
                {
                    const auto d = Pair::all (6.0f * v.dr[i] + 0.02f);
                    e = (e * d).fastTanh() / d;
                }

                const auto p = Pair::all (v.fb[i]) * e + (x + Pair::all (0.9f) * xd) * Pair::all (0.5263158f);
                alignas (8) float written[2];
                // The lanes are stored and written one by one because each goes into a different
                // ring.
                p.store (written);
                fb0[fbWrite0] = written[0];
                fb1[fbWrite1] = written[1];

                if constexpr (decltype (shared)::value)
                {
                    ffWrite0 = ffWrite1 = fbWrite0 = fbWrite1 = (ffWrite0 + 1) & mask;
                }
                else
                {
                    ffWrite0 = (ffWrite0 + 1) & mask;
                    ffWrite1 = (ffWrite1 + 1) & mask;
                    fbWrite0 = (fbWrite0 + 1) & mask;
                    fbWrite1 = (fbWrite1 + 1) & mask;
                }

                const auto a2 = Pair::all (v.notchA2[i]);
                const auto ic1Old = ic1;
                const auto band = a2 * (p - ic2) + Pair::all (v.notchA1[i]) * ic1Old;
                ic1 = Pair::all (2.0f) * band - ic1Old;
                ic2 = Pair::all (2.0f) * (ic2 + a2 * ic1Old + Pair::all (v.notchA3[i]) * (p - ic2)) - ic2;
                const auto notched = p - Pair::all (v.notchK[i]) * band;

                (Pair::load (acc + 2 * i) + (x + (notched - x) * Pair::all (v.ca[i])) * Pair::all (gain[i])).store (acc + 2 * i);
            }
        };

        // The shared loop is taken only when all four write positions agree.
        if (ffWrite0 == ffWrite1 && ffWrite0 == fbWrite0 && ffWrite0 == fbWrite1)
            run (std::true_type {});
        else
            run (std::false_type {});

        // The write positions and states go back into c for the store loop at the end.
        c[0] = { ff0, fb0, ffWrite0, fbWrite0, ic1.first(), ic2.first(), damping.first() };
        c[1] = { ff1, fb1, ffWrite1, fbWrite1, ic1.second(), ic2.second(), damping.second() };
    }
    else
    {
        // Mono: the same arithmetic on the left channel only.
        auto& s = c[0];
        const auto dampingCoefficient = comb[0].dampingCoefficient;

        for (int i = 0; i < len; ++i)
        {
            const auto index = v.combIndex[i];
            const auto frac = v.combFrac[i];
            const auto in = xi[2 * i];

            const auto xa = s.ff[(s.ffWrite - 1 - index) & mask];
            const auto xb = s.ff[(s.ffWrite - 2 - index) & mask];
            const auto xd = xa + (xb - xa) * frac;
            s.ff[s.ffWrite & mask] = in;
            s.ffWrite = (s.ffWrite + 1) & mask;

            const auto ya = s.fb[(s.fbWrite - 1 - index) & mask];
            const auto yb = s.fb[(s.fbWrite - 2 - index) & mask];
            const auto yd = ya + (yb - ya) * frac;
            s.damping += (yd - s.damping) * dampingCoefficient;
            auto e = yd - s.damping; // the feedback keeps nothing below 150 Hz

            if (v.dr[i] > 1.0e-4f)
            {
                const auto d = 6.0f * v.dr[i] + 0.02f;
                e = fastTanh (e * d) / d;
            }

            const auto p = v.fb[i] * e + (in + 0.9f * xd) * 0.5263158f; // (x + 0.9 xd) / 1.9
            s.fb[s.fbWrite & mask] = p;
            s.fbWrite = (s.fbWrite + 1) & mask;

            const auto ic1Old = s.ic1;
            const auto band = v.notchA2[i] * (p - s.ic2) + v.notchA1[i] * ic1Old;
            s.ic1 = 2.0f * band - ic1Old;
            s.ic2 = 2.0f * (s.ic2 + v.notchA2[i] * ic1Old + v.notchA3[i] * (p - s.ic2)) - s.ic2;
            const auto notched = p - v.notchK[i] * band;

            acc[2 * i] += (in + (notched - in) * v.ca[i]) * gain[i];
            acc[2 * i + 1] += xi[2 * i + 1] * gain[i]; // no second channel: stays 0
        }
    }

    // Only the channels that ran are stored; after a mono block the right comb keeps its state.
    for (size_t j = 0; j < (size_t) channels; ++j)
    {
        comb[j].feedForward.writeIndex = c[j].ffWrite;
        comb[j].feedback.writeIndex = c[j].fbWrite;
        comb[j].ic1 = c[j].ic1;
        comb[j].ic2 = c[j].ic2;
        comb[j].damping = c[j].damping;
    }
}

// Clamps the settings, sets the ramp targets and voice activity, copies the input to dryBuffer,
// renders, and publishes the readout. Calls must follow prepare.
void FrozenFilterModule::process (juce::AudioBuffer<float>& buffer, const FilterSettings& settings) noexcept
{
    const auto n = buffer.getNumSamples();
    // Buffer channels beyond the prepared count pass through unchanged.
    const auto c = std::min (buffer.getNumChannels(), dryBuffer.getNumChannels());

    // An empty block, a block with no channels or a block longer than prepared is returned
    // untouched.
    if (n < 1 || c < 1 || n > maxBlockSize || n > dryBuffer.getNumSamples())
        return;

    juce::ScopedNoDenormals noDenormals;

    // Block values.
    const auto mode = juce::jlimit (0, numFilterVoices - 1, settings.mode);
    // A non-finite knob is treated as the centre.
    const auto knob = std::isfinite (settings.knob) ? juce::jlimit (-1.0f, 1.0f, settings.knob) : 0.0f;
    const auto reso = clampUnit (settings.reso);
    const auto driveAmount = clampUnit (settings.drive);

    // Example: knob -0.3 gives lp 0.3 and hp 0; knob 0.6 gives lp 0 and hp 0.6.
    auto lp = clampUnit (-knob);
    auto hp = clampUnit (knob);

    if (std::abs (knob) < thruDeadZone)
        lp = hp = 0.0f;

    // sweep reaches 1 at |knob| 0.1; knob 0.05 gives 0.5.
    const auto sweep = std::min (10.0f * std::max (lp, hp), 1.0f);
    const auto intensity = sweep * reso;
    // For LADDER both cutoffs drop with resonance: reso 1 scales them by 0.84.
    const auto u = mode == (int) FilterVoice::ladder ? 1.0f - 0.16f * reso : 1.0f;
    const auto& row = filterVoiceRanges[(size_t) mode];

    // An exponential sweep: lp 0 gives 20000 Hz and lp 1 gives the row's minHz; the low-cut runs
    // likewise from 12 Hz to maxHz.
    const auto highCutTarget = 20000.0f * std::pow (row.minHz / 20000.0f, lp) * u;
    const auto lowCutTarget = 12.0f * std::pow (row.maxHz / 12.0f, hp) * u;
    const auto highQTarget = filterResonanceToQ (row, reso, lp);
    const auto lowQTarget = filterResonanceToQ (row, reso, hp);

    setRampTarget (highCutHz, highCutTarget);
    setRampTarget (lowCutHz, lowCutTarget);
    setRampTarget (highCutQ, highQTarget);
    setRampTarget (lowCutQ, lowQTarget);
    setRampTarget (thruBlend, mode == (int) FilterVoice::clean ? juce::jlimit (0.0f, 1.0f, (1.0f - std::max (lp, hp)) / cleanFadeSpan) : 1.0f);
    setRampTarget (drive, driveAmount);
    setRampTarget (djAmount, mode == (int) FilterVoice::dj ? sweep : 0.0f);
    setRampTarget (lpOrderBlend, std::min (10.0f * lp, 1.0f));
    setRampTarget (hpOrderBlend, std::min (10.0f * hp, 1.0f));
    // Example: intensity 0 gives feedback 0.586 and drive 0.02, the values prepare starts from,
    // with the saturator bypassed.
    setRampTarget (ms20Feedback, std::sqrt (intensity) * 1.354f + 0.586f);
    setRampTarget (ms20Drive, 1.2f * intensity * intensity * intensity + 6.0f * driveAmount * sweep + 0.02f);
    // Example: knob -1 gives 50 Hz, 0 gives 800 Hz and 1 gives 12800 Hz.
    setRampTarget (combFreq, 800.0f * std::pow (16.0f, knob));
    setRampTarget (combAmount, mode == (int) FilterVoice::comb ? sweep : 0.0f);
    setRampTarget (combFeedback, 0.85f * reso);
    setRampTarget (combQ, 6.8f * reso + 1.2f);

    // The first block after a reset sets the amount outright, so the wet mix does not glide in
    // from the ramp's old value.
    if (amountRampInitialised)
    {
        setRampTarget (amount, sweep);
    }
    else
    {
        amount.setCurrentAndTargetValue (sweep);
        amountRampInitialised = true;
    }

    // Only the selected character targets full gain; the rest fade to 0 over 0.02 s.
    for (int v = 0; v < numFilterVoices; ++v)
        setRampTarget (voiceGain[(size_t) v], v == mode ? 1.0f : 0.0f);

    // Voice activity: a voice sounds while its gain is or is heading above 0.
    std::array<bool, numFilterVoices> active {};

    for (int v = 0; v < numFilterVoices; ++v)
    {
        const auto& g = voiceGain[(size_t) v];
        // A voice that has faded out (current and target 0) stops being active and leaves its
        // state alone.
        active[(size_t) v] = g.getCurrentValue() > 0.0f || g.getTargetValue() > 0.0f;

        // A voice switching on starts from reset state.
        if (active[(size_t) v] && ! voiceWasActive[(size_t) v])
            resetVoice (v, highCutTarget, lowCutTarget, settings);

        voiceWasActive[(size_t) v] = active[(size_t) v];
    }

    const bool cleanOn = active[(size_t) FilterVoice::clean];
    const bool djOn = active[(size_t) FilterVoice::dj];
    const bool ladderOn = active[(size_t) FilterVoice::ladder];
    const bool svfOn = active[(size_t) FilterVoice::svf];
    const bool ms20On = active[(size_t) FilterVoice::ms20];
    const bool semOn = active[(size_t) FilterVoice::sem];
    const bool combOn = active[(size_t) FilterVoice::comb];

    for (int ch = 0; ch < c; ++ch)
    {
        // A buffer flagged as cleared gives silent dry input.
        if (buffer.hasBeenCleared())
            dryBuffer.clear (ch, 0, n);
        else
            dryBuffer.copyFrom (ch, 0, buffer, ch, 0, n);
    }

    // Before renderBlock, which reads the ladder output from ladderBuffer.
    if (ladderOn)
        processLadderVoice (c, n, highCutTarget, lowCutTarget, settings);

    // The DJ band follows the high-cut only when the knob is on the low-pass side.
    const auto djBandFollowsHighCut = lp > 0.0f;
    renderBlock (buffer, c, n, active, djBandFollowsHighCut);

    // Only the ramps the sounding voices read advance per sample; the others jump the same
    // distance in one step after the loop (a linear ramp's skip equals n single steps).
    const bool useCutoffs = cleanOn || djOn || svfOn || ms20On || semOn;
    const bool useQs = cleanOn || djOn || svfOn || semOn;
    const bool useDrive = djOn || combOn;
    const bool useAmount = cleanOn || djOn || ladderOn || svfOn || ms20On || semOn;

    // Must list the same ramps with the same conditions as renderBlock's use flags, or a ramp
    // would advance twice or not at all.
    const std::pair<Ramp*, bool> rampUse[] = {
        { &highCutHz, useCutoffs }, { &lowCutHz, useCutoffs }, { &highCutQ, useQs }, { &lowCutQ, useQs },
        { &thruBlend, cleanOn }, { &drive, useDrive }, { &djAmount, djOn }, { &lpOrderBlend, cleanOn },
        { &hpOrderBlend, cleanOn }, { &ms20Feedback, ms20On }, { &ms20Drive, ms20On }, { &combFreq, combOn },
        { &combAmount, combOn }, { &combFeedback, combOn }, { &combQ, combOn }, { &amount, useAmount },
    };

    for (const auto& [ramp, used] : rampUse)
        if (! used)
            ramp->skip (n);

    // Published after the ramps moved, so it reports the end-of-block values.
    publishReadout (mode, hp, highQTarget, lowQTarget);
}

// Stores each value separately with relaxed ordering, so a reader on another thread can see values
// from two different blocks.
void FrozenFilterModule::publishReadout (int voice, float hp, float highQTarget, float lowQTarget) noexcept
{
    constexpr auto relaxed = std::memory_order_relaxed;
    const auto& row = filterVoiceRanges[(size_t) voice];

    // COMB shows its own frequency and fixed, wide-open cutoffs.
    if (voice == (int) FilterVoice::comb)
    {
        readout.isComb.store (true, relaxed);
        readout.combFreq.store (combFreq.getCurrentValue(), relaxed);
        readout.combQ.store (combQ.getCurrentValue(), relaxed);
        readout.combAmount.store (combAmount.getCurrentValue(), relaxed);
        readout.combFeedback.store (combFeedback.getCurrentValue(), relaxed);
        readout.displayCutoff.store (combFreq.getCurrentValue(), relaxed);
        readout.showsHighCut.store (false, relaxed);
        readout.highCutHz.store (20000.0f, relaxed);
        readout.lowCutHz.store (12.0f, relaxed);
        readout.highCutQ.store (highQTarget, relaxed);
        readout.lowCutQ.store (lowQTarget, relaxed);
        readout.thruBlend.store (1.0f, relaxed);
        readout.highCutOrder.store ((float) row.poles * 0.5f, relaxed);
        readout.lowCutOrder.store ((float) row.poles * 0.5f, relaxed);
        readout.amount.store (1.0f, relaxed);
        return;
    }

    // The high-cut is shown whenever hp is 0, at the centre as well.
    const auto showsHighCut = hp <= 0.0f;
    readout.isComb.store (false, relaxed);
    readout.showsHighCut.store (showsHighCut, relaxed);
    readout.displayCutoff.store (showsHighCut ? highCutHz.getCurrentValue() : lowCutHz.getCurrentValue(), relaxed);
    readout.highCutHz.store (highCutHz.getCurrentValue(), relaxed);
    readout.lowCutHz.store (lowCutHz.getCurrentValue(), relaxed);

    if (voice == (int) FilterVoice::ms20)
    {
        // 1 / (2 - feedback): 0.586 gives ≈ 0.707, and the largest target, 0.586 + 1.354 = 1.94,
        // gives ≈ 16.7.
        const auto q = 1.0f / (2.0f - ms20Feedback.getCurrentValue());
        readout.highCutQ.store (q, relaxed);
        readout.lowCutQ.store (q, relaxed);
    }
    else
    {
        readout.highCutQ.store (highQTarget, relaxed);
        readout.lowCutQ.store (lowQTarget, relaxed);
    }

    readout.thruBlend.store (thruBlend.getCurrentValue(), relaxed);

    if (voice == (int) FilterVoice::clean)
    {
        // CLEAN's slope runs from 1 to 2 sections as the order blends go from 0 to 1.
        readout.highCutOrder.store (1.0f + lpOrderBlend.getCurrentValue(), relaxed);
        readout.lowCutOrder.store (1.0f + hpOrderBlend.getCurrentValue(), relaxed);
    }
    else
    {
        readout.highCutOrder.store ((float) row.poles * 0.5f, relaxed);
        readout.lowCutOrder.store ((float) row.poles * 0.5f, relaxed);
    }

    // Only COMB reports a comb amount; every other voice reports 0.
    readout.combAmount.store (0.0f, relaxed);
    readout.amount.store (amount.getCurrentValue(), relaxed);
}

} // namespace frozen
