#include "modules/LadderSection.h"
#include "modules/StereoQuad.h"

namespace
{
// JUCE writes these constants as double literals converted to the sample type; converting
// the same double literals keeps every coefficient bit for bit.
constexpr auto b0Scale = static_cast<float> (0.76923076923);
constexpr auto b1Scale = static_cast<float> (0.23076923076);
constexpr auto outputGain = static_cast<float> (1.2);
constexpr auto driveExponent = static_cast<float> (-2.642);
constexpr auto driveGainScale = static_cast<float> (0.6103);
constexpr auto driveGainOffset = static_cast<float> (0.3903);
constexpr auto smootherRampSeconds = static_cast<float> (0.05);
} // namespace

LadderSection::LadderSection() : state (2)
{
    lutScaler = (float) (lutPoints - 1) / (lutMax - lutMin);
    lutOffset = -lutMin * lutScaler;

    for (int i = 0; i < lutPoints; ++i)
    {
        const auto x = lutMin + ((lutMax - lutMin) * ((float) i - 0.0f)) / ((float) (lutPoints - 1) - 0.0f);
        lutTable[(size_t) i] = std::tanh (juce::jlimit (lutMin, lutMax, x));
    }

    lutTable[(size_t) lutPoints] = lutTable[(size_t) lutPoints - 1];

    for (size_t i = 0; i < (size_t) lutPoints; ++i)
    {
        lutSteps[i] = lutTable[i + 1] - lutTable[i];
        lutPairs[2 * i] = lutTable[i];
        lutPairs[2 * i + 1] = lutSteps[i];
    }

    setSampleRate (1000.0f); // replaced by prepare()
    setResonance (0.0f);
    setDrive (1.2f);
    mode = Mode::highPass24;
    setMode (Mode::lowPass24);
}

void LadderSection::setMode (Mode newMode) noexcept
{
    if (newMode == mode)
        return;

    if (newMode == Mode::lowPass24)
    {
        A = { { 0.0f, 0.0f, 0.0f, 0.0f, 1.0f } };
        comp = 0.5f;
    }
    else
    {
        A = { { 1.0f, -4.0f, 6.0f, -4.0f, 1.0f } };
        comp = 0.0f;
    }

    for (auto& a : A)
        a *= outputGain;

    mode = newMode;
    reset();
}

void LadderSection::prepare (double sampleRate, int numChannels)
{
    setSampleRate ((float) sampleRate);
    state.resize ((size_t) std::max (numChannels, 1));
    reset();
}

void LadderSection::reset() noexcept
{
    clearState();

    cutoffTransformSmoother.setCurrentAndTargetValue (cutoffTransformSmoother.getTargetValue());
    scaledResonanceSmoother.setCurrentAndTargetValue (scaledResonanceSmoother.getTargetValue());
}

void LadderSection::clearState() noexcept
{
    for (auto& s : state)
    {
        s.fill (0.0f);
        s[(size_t) loopIndexSlot] = lutOffset; // the position of 0, whatever the drive
    }
}

bool LadderSection::isQuiet (float threshold) const noexcept
{
    for (const auto& s : state)
        for (size_t j = 0; j < (size_t) numStages; ++j)
            if (! (std::abs (s[j]) <= threshold))
                return false;

    return true;
}

float LadderSection::loopIndexFor (float lastStage) const noexcept
{
    const auto x = drive2 * lastStage;
    const auto clamped = x > lutMin ? (x < lutMax ? x : lutMax) : lutMin;
    return lutScaler * clamped + lutOffset;
}

void LadderSection::refreshLoopIndices() noexcept
{
    if (drive2 == loopIndexDrive)
        return;

    for (auto& s : state)
        s[(size_t) loopIndexSlot] = loopIndexFor (s[4]);

    loopIndexDrive = drive2;
}

void LadderSection::advance (int numSamples) noexcept
{
    cutoffTransformSmoother.advance (numSamples);
    scaledResonanceSmoother.advance (numSamples);
}

void LadderSection::setCutoffFrequencyHz (float newCutoff) noexcept
{
    if (newCutoff == cutoffFreqHz)
        return; // the same target: the smoother already heads there

    cutoffFreqHz = newCutoff;
    updateCutoffFreq();
}

void LadderSection::setResonance (float newResonance) noexcept
{
    resonance = newResonance;
    updateResonance();
}

void LadderSection::setDrive (float newDrive) noexcept
{
    if (newDrive == drive)
        return;

    drive = newDrive;
    gain = std::pow (drive, driveExponent) * driveGainScale + driveGainOffset;
    drive2 = drive * static_cast<float> (0.04) + static_cast<float> (0.96);
    gain2 = std::pow (drive2, driveExponent) * driveGainScale + driveGainOffset;
}

void LadderSection::setSampleRate (float newValue) noexcept
{
    cutoffFreqScaler = static_cast<float> (-2.0 * juce::MathConstants<double>::pi) / newValue;
    cutoffTransformSmoother.reset (newValue, smootherRampSeconds);
    scaledResonanceSmoother.reset (newValue, smootherRampSeconds);
    updateCutoffFreq();
}

void LadderSection::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    numChannels = std::min (numChannels, (int) state.size());
    refreshLoopIndices();

    // The smoothers advance once per sample whatever the channel count, so their values are
    // laid out per chunk first and every channel then runs with its state in registers.
    constexpr int chunk = 64;
    float cutoffs[chunk], resonances[chunk];

    // Members copied to locals: the sample pointers could alias them as far as the compiler
    // knows, which would reload every one of them per sample.
    const auto k = constants();
    const auto* const table = k.table;
    const auto scaler = k.scaler, offset = k.offset;
    const auto inGain = k.inGain, inDrive = k.inDrive, loopGain = k.loopGain, loopComp = k.loopComp;
    const auto loopScale = k.loopScale, top = k.top;
    const auto A0 = k.A0, A1 = k.A1, A2 = k.A2, A3 = k.A3, A4 = k.A4;

    // Linear interpolation in the table at a position; a NaN position reads the bottom of
    // the table rather than indexing outside it.
    const auto read = [table] (float index)
    {
        const auto i = (unsigned int) index;
        const auto f = index - (float) i;
        const auto x0 = table[i];
        const auto x1 = table[i + 1];
        return x0 + f * (x1 - x0);
    };

    const auto saturate = [read, scaler, offset] (float x)
    {
        const auto clamped = x > lutMin ? (x < lutMax ? x : lutMax) : lutMin;
        return read (scaler * clamped + offset);
    };

    for (int start = 0; start < numSamples; start += chunk)
    {
        const auto len = std::min (chunk, numSamples - start);
        cutoffTransformSmoother.fill (cutoffs, len);
        scaledResonanceSmoother.fill (resonances, len);

        for (int ch = 0; ch < numChannels; ++ch)
        {
            auto* d = channels[ch] + start;
            auto& st = state[(size_t) ch];
            auto s0 = st[0], s1 = st[1], s2 = st[2], s3 = st[3], s4 = st[4], loopIndex = st[(size_t) loopIndexSlot];

            for (int i = 0; i < len; ++i)
            {
                const auto a1 = cutoffs[i];
                const auto g = a1 * -1.0f + 1.0f;
                const auto b0 = g * b0Scale;
                const auto b1 = g * b1Scale;
                const auto r = resonances[i] * -4.0f;

                const auto dx = inGain * saturate (inDrive * d[i]);
                const auto dxc = dx * loopComp;
                const auto loop = read (loopIndex);

                const auto pb = b1 * s0 + a1 * s1;
                const auto pc = b1 * s1 + a1 * s2;
                const auto pd = b1 * s2 + a1 * s3;
                const auto pe = b1 * s3 + a1 * s4;

                const auto a = dx + r * (loopGain * loop - dxc);
                const auto b = pb + b0 * a;
                const auto c = pc + b0 * b;
                const auto e3 = pd + b0 * c;
                const auto e = pe + b0 * e3;

                // The last stage is fixed + slope x loop, the fixed part known before the
                // read: the next position offset + loopScale e follows in one multiply-add.
                const auto fixedPart = pe + b0 * (pd + b0 * (pc + b0 * (pb + b0 * (dx - r * dxc))));
                const auto b02 = b0 * b0;
                const auto slope = b02 * b02 * (r * loopGain);
                const auto next = offset + loopScale * fixedPart + (loopScale * slope) * loop;
                loopIndex = next > 0.0f ? (next < top ? next : top) : 0.0f;

                s0 = a;
                s1 = b;
                s2 = c;
                s3 = e3;
                s4 = e;

                d[i] = a * A0 + b * A1 + c * A2 + e3 * A3 + e * A4;
            }

            st = { { s0, s1, s2, s3, s4, loopIndex } };
        }
    }
}

LadderSection::Constants LadderSection::constants() const noexcept
{
    return { lutTable.data(), lutSteps.data(), lutPairs.data(), lutScaler, lutOffset, gain, drive, gain2, drive2, comp, A[0], A[1], A[2], A[3], A[4],
             lutScaler * drive2, lutScaler * lutMax + lutOffset };
}

namespace
{
/** Four lanes: the two channels of the first ladder and, a lag behind, the two channels of
    the second; each lane gives exactly the samples of the one-channel loop. */
using Quad = StereoQuad;

/** Both ladders' constants, lanes 0 and 1 from the first, 2 and 3 from the second. */
struct QuadConstants
{
    const float* firstPairs; // table value and step side by side
    const float* secondPairs;
    Quad lo, hi, scaler, offset, inGain, inDrive, loopGain, loopComp, A0, A1, A2, A3, A4, loopScale, top;
};

/** The table read at a position (already within the table) on all four lanes. */
forcedinline Quad readQuad (Quad index, const QuadConstants& k) noexcept
{
    int i[4];
    Quad f;
    index.truncate (i, f);

    // One load per lane brings the value and the step; two shuffles sort them.
    const auto a = Quad::interleaveLow (Quad::loadPair (k.firstPairs + 2 * i[0]), Quad::loadPair (k.firstPairs + 2 * i[1]));
    const auto b = Quad::interleaveLow (Quad::loadPair (k.secondPairs + 2 * i[2]), Quad::loadPair (k.secondPairs + 2 * i[3]));
    const auto x0 = Quad::lowHalves (a, b);
    const auto step = Quad::highHalves (a, b);
    return x0 + f * step; // x0 + f (x1 - x0), the difference read from the table
}

forcedinline Quad saturateQuad (Quad x, const QuadConstants& k) noexcept
{
    return readQuad (k.scaler * x.clamp (k.lo, k.hi) + k.offset, k);
}

/** LadderSection::process's per-sample equations on all four lanes; s[5] is the table
    position of the feedback read. */
forcedinline Quad stepQuad (Quad x, Quad cutoff, Quad resonance, const QuadConstants& k, Quad* s) noexcept
{
    const auto g = cutoff * Quad::halves (-1.0f, -1.0f) + Quad::halves (1.0f, 1.0f);
    const auto b0 = g * Quad::halves (b0Scale, b0Scale);
    const auto b1 = g * Quad::halves (b1Scale, b1Scale);
    const auto r = resonance * Quad::halves (-4.0f, -4.0f);

    const auto dx = k.inGain * saturateQuad (k.inDrive * x, k);
    const auto dxc = dx * k.loopComp;
    const auto loop = readQuad (s[5], k);

    const auto pb = b1 * s[0] + cutoff * s[1];
    const auto pc = b1 * s[1] + cutoff * s[2];
    const auto pd = b1 * s[2] + cutoff * s[3];
    const auto pe = b1 * s[3] + cutoff * s[4];

    const auto a = dx + r * (k.loopGain * loop - dxc);
    const auto b = pb + b0 * a;
    const auto c = pc + b0 * b;
    const auto d = pd + b0 * c;
    const auto e = pe + b0 * d;

    const auto fixedPart = pe + b0 * (pd + b0 * (pc + b0 * (pb + b0 * (dx - r * dxc))));
    const auto b02 = b0 * b0;
    const auto slope = b02 * b02 * (r * k.loopGain);
    const auto zero = Quad::halves (0.0f, 0.0f);

    s[0] = a;
    s[1] = b;
    s[2] = c;
    s[3] = d;
    s[4] = e;
    s[5] = (k.offset + k.loopScale * fixedPart + (k.loopScale * slope) * loop).clamp (zero, k.top);

    return a * k.A0 + b * k.A1 + c * k.A2 + d * k.A3 + e * k.A4;
}
} // namespace

void LadderSection::runCascade (LadderSection& first, LadderSection& second, const float* const* input, float* const* output,
                                int numChannels, int numSamples) noexcept
{
    numChannels = std::min ({ numChannels, (int) first.state.size(), (int) second.state.size() });
    first.refreshLoopIndices();
    second.refreshLoopIndices();

    const auto k1 = first.constants();
    const auto k2 = second.constants();
    const QuadConstants k { k1.pairs, k2.pairs,
                            Quad::halves (lutMin, lutMin), Quad::halves (lutMax, lutMax),
                            Quad::halves (k1.scaler, k2.scaler), Quad::halves (k1.offset, k2.offset),
                            Quad::halves (k1.inGain, k2.inGain), Quad::halves (k1.inDrive, k2.inDrive),
                            Quad::halves (k1.loopGain, k2.loopGain), Quad::halves (k1.loopComp, k2.loopComp),
                            Quad::halves (k1.A0, k2.A0), Quad::halves (k1.A1, k2.A1), Quad::halves (k1.A2, k2.A2),
                            Quad::halves (k1.A3, k2.A3), Quad::halves (k1.A4, k2.A4), Quad::halves (k1.loopScale, k2.loopScale),
                            Quad::halves (k1.top, k2.top) };

    // Iteration i runs the first ladder on sample i and the second on sample i - lag (the
    // first's output of `lag` iterations before), so the chunk takes len + lag iterations: the
    // second's lanes idle through the first `lag` and the first's through the last `lag`, their
    // states restored afterwards. Smoother values are laid out to match: the first's at [i],
    // the second's `lag` slots later. A lag of two, not one, takes the first ladder's output
    // (output mix, input drive, saturation) off the loop-carried chain: the second ladder
    // reads a value finished a whole iteration earlier, so the iteration is only as long as
    // each ladder's own feedback path.
    constexpr int lag = 2;
    constexpr int chunk = cascadeChunk;
    float cutoffs1[chunk + lag], resonances1[chunk + lag], cutoffs2[chunk + lag], resonances2[chunk + lag];

    // Every channel pair of a chunk, with the smoothers' values from `cutoffAt` and
    // `resonanceAt` (constant when no smoother moves, so what follows from them is worked out
    // once, outside the loop).
    const auto runChunk = [&] (int start, int len, auto cutoffAt, auto resonanceAt)
    {
        for (int ch = 0; ch < numChannels; ch += 2)
        {
            const bool hasSecond = ch + 1 < numChannels;
            const auto* d0 = input[ch] + start;
            const auto* d1 = hasSecond ? input[ch + 1] + start : nullptr;
            auto* y0 = output[ch] + start;
            auto* y1 = hasSecond ? output[ch + 1] + start : nullptr;

            const auto rightState = [hasSecond, ch] (const LadderSection& l) { return hasSecond ? l.state[(size_t) ch + 1] : ChannelState {}; };
            const auto& f0 = first.state[(size_t) ch];
            const auto f1 = rightState (first);
            const auto& g0 = second.state[(size_t) ch];
            const auto g1 = rightState (second);

            Quad s[numStates];

            for (size_t j = 0; j < (size_t) numStates; ++j)
                s[j] = Quad::of (f0[j], f1[j], g0[j], g1[j]);

            const auto inputAt = [&] (int i) { return Quad::of (d0[i], hasSecond ? d1[i] : 0.0f, 0.0f, 0.0f); };

            // The first ladder's outputs of the last two iterations (lanes 0 and 1).
            auto older = Quad::of (0.0f, 0.0f, 0.0f, 0.0f), newer = older;

            const auto store = [&] (int i, Quad y)
            {
                y0[i] = y.lane (2);

                if (hasSecond)
                    y1[i] = y.lane (3);
            };

            // An iteration in which one ladder (or, with a one-sample chunk, neither) idles.
            const auto partial = [&] (int i)
            {
                const bool firstRuns = i < len, secondRuns = i >= lag;
                Quad saved[numStates];
                std::copy (s, s + numStates, saved);

                const auto x = Quad::lowHalves (firstRuns ? inputAt (i) : Quad::of (0.0f, 0.0f, 0.0f, 0.0f), older);
                const auto y = stepQuad (x, cutoffAt (i), resonanceAt (i), k, s);

                for (size_t j = 0; j < (size_t) numStates; ++j)
                    s[j] = Quad::join (firstRuns ? s[j] : saved[j], secondRuns ? s[j] : saved[j]);

                if (secondRuns)
                    store (i - lag, y);

                older = newer;
                newer = y;
            };

            for (int i = 0; i < lag; ++i)
                partial (i);

            for (int i = lag; i < len; ++i)
            {
                const auto y = stepQuad (Quad::lowHalves (inputAt (i), older), cutoffAt (i), resonanceAt (i), k, s);
                store (i - lag, y);
                older = newer;
                newer = y;
            }

            for (int i = std::max (lag, len); i < len + lag; ++i)
                partial (i);

            for (size_t j = 0; j < (size_t) numStates; ++j)
            {
                first.state[(size_t) ch][j] = s[j].lane (0);
                second.state[(size_t) ch][j] = s[j].lane (2);

                if (hasSecond)
                {
                    first.state[(size_t) ch + 1][j] = s[j].lane (1);
                    second.state[(size_t) ch + 1][j] = s[j].lane (3);
                }
            }
        }
    };

    const bool gliding = first.cutoffTransformSmoother.isSmoothing() || first.scaledResonanceSmoother.isSmoothing()
                         || second.cutoffTransformSmoother.isSmoothing() || second.scaledResonanceSmoother.isSmoothing();

    if (! gliding)
    {
        const auto cutoff = Quad::halves (first.cutoffTransformSmoother.getTargetValue(), second.cutoffTransformSmoother.getTargetValue());
        const auto resonance = Quad::halves (first.scaledResonanceSmoother.getTargetValue(), second.scaledResonanceSmoother.getTargetValue());

        for (int start = 0; start < numSamples; start += chunk)
            runChunk (start, std::min (chunk, numSamples - start), [cutoff] (int) { return cutoff; }, [resonance] (int) { return resonance; });

        return;
    }

    for (int start = 0; start < numSamples; start += chunk)
    {
        const auto len = std::min (chunk, numSamples - start);
        first.cutoffTransformSmoother.fill (cutoffs1, len);
        first.scaledResonanceSmoother.fill (resonances1, len);
        second.cutoffTransformSmoother.fill (cutoffs2 + lag, len);
        second.scaledResonanceSmoother.fill (resonances2 + lag, len);

        for (int j = 0; j < lag; ++j) // values for the idle lanes, never heard
        {
            cutoffs1[len + j] = cutoffs1[len - 1];
            resonances1[len + j] = resonances1[len - 1];
            cutoffs2[j] = cutoffs2[lag];
            resonances2[j] = resonances2[lag];
        }

        runChunk (start, len, [&] (int i) { return Quad::halves (cutoffs1[i], cutoffs2[i]); },
                  [&] (int i) { return Quad::halves (resonances1[i], resonances2[i]); });
    }
}

void LadderSection::processCascade (LadderSection& first, LadderSection& second, float* const* channels, int numChannels,
                                    int numSamples) noexcept
{
    // In place: sample i - 2 is stored after sample i has been read, so no input is lost.
    runCascade (first, second, channels, channels, numChannels, numSamples);
}

void LadderSection::processCascade (LadderSection& first, LadderSection& second, const float* const* input,
                                    float* const* output, int numChannels, int numSamples) noexcept
{
    runCascade (first, second, input, output, numChannels, numSamples);
}
