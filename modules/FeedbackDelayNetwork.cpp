/*
 * Runs an eight-line modulated feedback delay network reverb with stereo input and output.
 * prepare() sizes the rings for the rate and the largest size factor. setParameters() turns decay
 * time, damping, freeze and diffusion into per-line loop gains and target lengths. processBlock()
 * cuts each block into runs of at most readAhead samples: readRun reads every line's modulated tap
 * into tapRun and mixes the outputs, then writeRun damps and splits those taps, mixes them through
 * the scaled Hadamard transform, passes them through two all-passes per line, adds the input and
 * writes the lines. A whole run can be read before it is written only because readAhead keeps
 * every read behind the samples that run writes.
 */
#include "modules/FeedbackDelayNetwork.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// Samples at 48 kHz; mutually prime so the lines' echoes do not pile up.
constexpr int lineLengths[FeedbackDelayNetwork::numLines] = { 1237, 1381, 1607, 1811, 2003, 2213, 2411, 2647 };
// Two all-pass delays in each line's loop, in samples at 48 kHz and scaled by the rate like the
// lines; stage 0 is the shorter.
constexpr int allpassLengths[FeedbackDelayNetwork::numLines][2] = {
    { 67, 191 }, { 83, 227 }, { 103, 251 }, { 127, 281 }, { 149, 313 }, { 173, 347 }, { 197, 379 }, { 211, 409 }
};

// All-pass coefficient at full diffusion; setParameters scales it by the diffusion amount and
// keeps it within 0 to 0.8.
constexpr float loopAllpassGain = 0.7f;
// Caps each band's loop gain, so even a very long decay time still loses a little per pass; only
// freeze takes the gains to 1.
constexpr float maxLoopGain = 0.9995f;
// Crossover between the low band, whose decay time is lowDecayFactor times the set one, and the
// high band.
constexpr double splitHz = 400.0;
// Each sample a line's length moves this fraction of its remaining distance to the target: a time
// constant of 2500 samples, about 52 ms at 48 kHz.
constexpr float lengthGlide = 0.0004f;   // per sample, whatever the rate
constexpr float maxModDepth = 56.0f;     // samples
constexpr float hadamardNorm = 0.35355338f;   // 1 / sqrt (8)

// How each line takes the input: + left, - right, + left, + right, - left, + right, + left, - right.
constexpr bool inputFromRight[FeedbackDelayNetwork::numLines] = { false, true, false, true, false, true, false, true };
constexpr bool inputSubtracted[FeedbackDelayNetwork::numLines] = { false, true, false, false, true, false, false, true };

/** The line read at the newer position, as DelayBuffer::readInterpolated. */
inline float readTap (const float* line, int mask, int newer, float fraction) noexcept
{
    // Linear interpolation toward the older neighbour: fraction 0 returns line[newer], and 0.25
    // goes a quarter of the way to line[newer - 1]; the mask wraps that index at the ring's start.
    const auto a = line[newer];
    const auto b = line[(newer - 1) & mask];
    return a + (b - a) * fraction;
}

/** hadamardTransform8 with each value a run of four samples. */
inline void hadamardTransform8 (reverbLanes::F4 (&v)[FeedbackDelayNetwork::numLines]) noexcept
{
    using namespace reverbLanes;

    // Each lane is a separate sample, so the four lanes run the eight-point transform side by
    // side.
    const auto a0 = v[0] + v[1], a1 = v[0] - v[1], a2 = v[2] + v[3], a3 = v[2] - v[3];
    const auto a4 = v[4] + v[5], a5 = v[4] - v[5], a6 = v[6] + v[7], a7 = v[6] - v[7];

    const auto b0 = a0 + a2, b2 = a0 - a2, b1 = a1 + a3, b3 = a1 - a3;
    const auto b4 = a4 + a6, b6 = a4 - a6, b5 = a5 + a7, b7 = a5 - a7;

    const auto norm = splat (hadamardNorm);
    v[0] = (b0 + b4) * norm;
    v[4] = (b0 - b4) * norm;
    v[1] = (b1 + b5) * norm;
    v[5] = (b1 - b5) * norm;
    v[2] = (b2 + b6) * norm;
    v[6] = (b2 - b6) * norm;
    v[3] = (b3 + b7) * norm;
    v[7] = (b3 - b7) * norm;
}
} // namespace

// Scaled eight-point Hadamard transform in place; the 1/sqrt(8) factor makes it orthogonal, so it
// keeps the energy of the eight values. Example: eight ones give v[0] = 8 × 0.35355 ≈ 2.83 and
// zeros elsewhere.
void hadamardTransform8 (float v[8]) noexcept
{
    // Butterflies (a + b, a - b) at strides 1, 2 and 4, written out so they stay in registers.
    const auto a0 = v[0] + v[1], a1 = v[0] - v[1], a2 = v[2] + v[3], a3 = v[2] - v[3];
    const auto a4 = v[4] + v[5], a5 = v[4] - v[5], a6 = v[6] + v[7], a7 = v[6] - v[7];

    const auto b0 = a0 + a2, b2 = a0 - a2, b1 = a1 + a3, b3 = a1 - a3;
    const auto b4 = a4 + a6, b6 = a4 - a6, b5 = a5 + a7, b7 = a5 - a7;

    // Each result adds all eight inputs, each with a + or - sign, before scaling; the results come
    // out in butterfly order rather than index order.
    v[0] = (b0 + b4) * hadamardNorm;
    v[4] = (b0 - b4) * hadamardNorm;
    v[1] = (b1 + b5) * hadamardNorm;
    v[5] = (b1 - b5) * hadamardNorm;
    v[2] = (b2 + b6) * hadamardNorm;
    v[6] = (b2 - b6) * hadamardNorm;
    v[3] = (b3 + b7) * hadamardNorm;
    v[7] = (b3 - b7) * hadamardNorm;
}

void FeedbackDelayNetwork::prepare (double newSampleRate, float maxSize)
{
    sampleRate = preparedRate (newSampleRate);
    rateScale = sampleRate / 48000.0;
    allpassGain = loopAllpassGain;

    int lineRingSize = 8, allpassRingSize = 8;
    for (int i = 0; i < numLines; ++i)
    {
        const auto ownSize = ringSizeFor ((int) (rateScale * (double) maxSize * lineLengths[i]) + 80);
        lineRingSize = std::max (lineRingSize, ownSize);
        // Caps the line's modulated read delay three samples under its own ring size.
        lineMaxDelay[i] = (float) (ownSize - 3);

        lfoPhase[i] = 0.13f * (float) i - 1.0f;
        lfoIncrement[i] = (float) (2.0 * 0.31 * std::pow (1.6180339887, i / 4.0) / sampleRate);

        currentLength[i] = targetLength[i] = (float) (rateScale * lineLengths[i]);

        for (int k = 0; k < 2; ++k)
        {
            const auto n = (int) (allpassLengths[i][k] * rateScale);
            allpassLength[i][k] = n;
            allpassDelay[k][i] = std::max (n, 2);
            allpassRingSize = std::max (allpassRingSize, ringSizeFor (n + 14));
        }
    }

    // Consecutive rings start a few cache lines apart beyond their length, so the same
    // position in every ring (all written together) falls in different cache sets.
    lineSize = lineRingSize;
    // Indices wrap with & lineMask, which relies on the ring size being a power of two.
    lineMask = lineRingSize - 1;
    lineStride = lineSize + 5 * 16;
    lineRing.assign ((size_t) (numLines * lineStride), 0.0f);
    allpassSize = allpassRingSize;
    // Each all-pass ring is stored twice over: every write goes to p and p + allpassSize. A read
    // at p + allpassSize - delay therefore never needs a wrap, hence twice the size plus padding.
    allpassStride = 2 * allpassSize + 3 * 16;
    allpassRing.assign ((size_t) (2 * numLines * allpassStride), 0.0f);

    // The four-sample path loads an all-pass's four outputs before storing its four inputs. That
    // is right only when every all-pass delay is at least 4; otherwise writeRun takes the
    // per-sample path.
    allpassRunsFit = true;
    for (const auto& stage : allpassDelay)
        for (auto delay : stage)
            allpassRunsFit = allpassRunsFit && delay >= 4;

    // prepare resets the lengths, so the run length must be recomputed before any run.
    updateReadAhead();
    clear();
}

void FeedbackDelayNetwork::clear() noexcept
{
    std::fill (lineRing.begin(), lineRing.end(), 0.0f);
    std::fill (allpassRing.begin(), allpassRing.end(), 0.0f);
    lineWrite = 0;
    allpassWrite = 0;

    for (int i = 0; i < numLines; ++i)
    {
        dampState[i] = 0.0f;
        lowState[i] = 0.0f;
    }
}

void FeedbackDelayNetwork::setParameters (float sizeFactor, float rt60, float dampHz, float lowDecayFactor,
                                          float newModDepth, float freeze, float diffusion) noexcept
{
    // Floors the decay time at 50 ms and keeps the low-band factor within 0.2 to 3, so the
    // exponents below stay finite.
    const auto rt = std::max ((double) rt60, 0.05);
    const auto lf = juce::jlimit (0.2, 3.0, (double) lowDecayFactor);
    const auto r = onePoleCoefficient (dampHz, sampleRate);
    const auto s = onePoleCoefficient (splitHz, sampleRate);
    const auto u = juce::jlimit (0.0f, 1.0f, freeze);

    // Freeze counts as full from 0.999, which rounds the target lengths; the modulation depth
    // fades with freeze and reaches 0 at freeze 1.
    frozen = u >= 0.999f;
    modDepth = (1.0f - u) * juce::jlimit (0.0f, maxModDepth, newModDepth);

    allpassGain = juce::jlimit (0.0f, 0.8f, loopAllpassGain * diffusion);

    for (int i = 0; i < numLines; ++i)
    {
        auto target = (double) sizeFactor * lineLengths[i] * rateScale;
        // Whole-sample lengths let frozen lines snap exactly onto their targets and stop gliding.
        if (frozen)
            target = std::round (target);

        targetLength[i] = (float) target;

        // Samples one pass around the loop takes: both all-passes plus the line.
        const auto loop = rateScale * allpassLengths[i][0] + target + rateScale * allpassLengths[i][1];
        const auto high = std::min ((float) std::pow (10.0, -3.0 * loop / (sampleRate * rt)), maxLoopGain);
        // The low band decays as if rt were lf times longer; with lf 2 the same line gets about
        // 0.948.
        const auto low = std::min ((float) std::pow (10.0, -3.0 * loop / (lf * rt * sampleRate)), maxLoopGain);

        // Freeze moves every loss toward none, so u = 1 is lossless.
        highGain[i] = high + (1.0f - high) * u;
        lowGain[i] = low + (1.0f - low) * u;
        // A damping coefficient of 1 makes the damping filter follow its input exactly, so u = 1
        // also removes the damping.
        dampCoef[i] = r + (1.0f - r) * u;
        splitCoef[i] = s;

        allpassDelay[0][i] = std::max (allpassLength[i][0], 2);
        allpassDelay[1][i] = std::max (allpassLength[i][1], 2);
    }

    // Targets and modDepth have changed, so the run length is recomputed before the next run.
    updateReadAhead();
}

void FeedbackDelayNetwork::updateReadAhead() noexcept
{
    // A line's length glides monotonically toward its target and the modulation swings
    // it at most modDepth either way; a sample more is kept for rounding.
    auto shortest = std::numeric_limits<float>::max();
    for (int i = 0; i < numLines; ++i)
        shortest = std::min ({ shortest, currentLength[i], targetLength[i] });

    // Delays never fall below shortest - modDepth, so whole delays are at least ahead + 2, and
    // sample k's newer tap lands before the run's first write. Example: shortest 1200 and modDepth
    // 56 give ahead 1142, then capped at maxRun.
    const auto ahead = std::floor (shortest - modDepth) - 2.0f;
    // Never below 1, so processBlock always moves on; the delay floor of 2 still keeps a
    // one-sample run's reads behind its write.
    readAhead = ahead >= (float) maxRun ? maxRun : (ahead >= 1.0f ? (int) ahead : 1);
}

namespace
{
/** The line modulation and length glide, four lines to a vector, held in registers
    for a run: each step gives every line's read delay for one sample. */
template <bool glide, bool snap>
struct Modulation
{
    reverbLanes::F4 target[2], length[2], phase[2], increment[2], maxDelay[2], depth4;

    Modulation (const float* targetLength, const float* currentLength, const float* lfoPhase, const float* lfoIncrement,
                const float* lineMaxDelay, float modDepth) noexcept
    {
        using namespace reverbLanes;
        for (int h = 0; h < 2; ++h)
        {
            target[h] = loadAligned (targetLength + 4 * h);
            length[h] = loadAligned (currentLength + 4 * h);
            phase[h] = loadAligned (lfoPhase + 4 * h);
            increment[h] = loadAligned (lfoIncrement + 4 * h);
            maxDelay[h] = loadAligned (lineMaxDelay + 4 * h);
        }
        depth4 = splat (modDepth * 4.0f);   // exact: a power of two
    }

    /** Moves one sample on; with delays, stores lines 0-3 and 4-7's read delays. */
    template <bool withDelays>
    void step (reverbLanes::F4* delays) noexcept
    {
        using namespace reverbLanes;
        const auto one = splat (1.0f), two = splat (2.0f);
        for (int h = 0; h < 2; ++h)
        {
            if constexpr (glide)
            {
                // The same glide formula isGliding tests, so the two agree on when lengths stop
                // moving.
                length[h] = length[h] + (target[h] - length[h]) * splat (lengthGlide);
                if constexpr (snap)   // frozen lengths settle on whole samples
                    length[h] = selectLess (abs (target[h] - length[h]), splat (0.5f), target[h], length[h]);
            }

            // A triangle-wrapped phase in -1..1; 4 p (1 - |p|) is a parabolic sine.
            phase[h] = wrapAbove (phase[h] + increment[h], one, two);

            if constexpr (withDelays)
                delays[h] = atMost (atLeast (length[h] + depth4 * phase[h] * (one - abs (phase[h])), two), maxDelay[h]);
        }
    }

    void save (float* currentLength, float* lfoPhase) const noexcept
    {
        using namespace reverbLanes;
        for (int h = 0; h < 2; ++h)
        {
            // Writing the registers back lets the next run or block continue from here.
            storeAligned (currentLength + 4 * h, length[h]);
            storeAligned (lfoPhase + 4 * h, phase[h]);
        }
    }
};
} // namespace

bool FeedbackDelayNetwork::isGliding() const noexcept
{
    using namespace reverbLanes;

    // A glide that no longer moves any line (it has reached its float fixed point, or a
    // frozen line has snapped) never moves again until the targets change.
    for (int h = 0; h < 2; ++h)
    {
        const auto target = loadAligned (targetLength + 4 * h);
        const auto length = loadAligned (currentLength + 4 * h);
        auto next = length + (target - length) * splat (lengthGlide);
        // Frozen lines snap as step does, so a snapped line counts as still.
        if (frozen)
            next = selectLess (abs (target - next), splat (0.5f), target, next);
        if (! allEqual (next, length))
            return true;
    }
    return false;
}

template <bool glide, bool snap>
void FeedbackDelayNetwork::advanceWith (int numSamples) noexcept
{
    // Moves the LFOs and lengths through numSamples without reading or writing any line.
    Modulation<glide, snap> modulation (targetLength, currentLength, lfoPhase, lfoIncrement, lineMaxDelay, modDepth);
    for (int k = 0; k < numSamples; ++k)
        modulation.template step<false> (nullptr);
    modulation.save (currentLength, lfoPhase);
}

void FeedbackDelayNetwork::advanceModulation (int numSamples) noexcept
{
    if (! isGliding())
    {
        // Only the phases move: each one's run of additions, a binade at a time.
        const auto aboveOne = std::nextafter (1.0f, 2.0f);
        for (int i = 0; i < numLines; ++i)
        {
            for (int remaining = numSamples; remaining > 0;)
            {
                remaining -= addRepeatedly (lfoPhase[i], lfoIncrement[i], remaining, aboveOne);
                if (lfoPhase[i] > 1.0f)
                    lfoPhase[i] -= 2.0f;
            }
        }
    }
    else if (frozen)
        advanceWith<true, true> (numSamples);
    else
        advanceWith<true, false> (numSamples);
}

void FeedbackDelayNetwork::processSample (float inLeft, float inRight, float& outLeft, float& outRight) noexcept
{
    // A one-sample block is always a single run, whatever readAhead is.
    processBlock (&inLeft, &inRight, &outLeft, &outRight, 1);
}

void FeedbackDelayNetwork::processBlock (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int numSamples) noexcept
{
    if (lineRing.empty())   // not prepared: nothing to play
    {
        std::fill (outLeft, outLeft + numSamples, 0.0f);
        std::fill (outRight, outRight + numSamples, 0.0f);
        return;
    }

    for (int done = 0; done < numSamples;)
    {
        // Each run is read in full before it is written; readAhead makes that order give the same
        // taps as per-sample processing.
        const auto n = std::min (readAhead, numSamples - done);
        readRun (outLeft + done, outRight + done, n);
        writeRun (inLeft + done, inRight + done, n);
        done += n;
    }
}

void FeedbackDelayNetwork::readRun (float* outLeft, float* outRight, int numSamples) noexcept
{
    jassert (numSamples <= readAhead && numSamples <= maxRun && ! lineRing.empty());

    // When no length moves, the cheaper instantiation skips the length update.
    if (! isGliding())
        readRunWith<false, false> (outLeft, outRight, numSamples);
    else if (frozen)
        readRunWith<true, true> (outLeft, outRight, numSamples);
    else
        readRunWith<true, false> (outLeft, outRight, numSamples);
}

template <bool glide, bool snap>
void FeedbackDelayNetwork::readRunWith (float* outLeft, float* outRight, int numSamples) noexcept
{
    using namespace reverbLanes;

    Modulation<glide, snap> modulation (targetLength, currentLength, lfoPhase, lfoIncrement, lineMaxDelay, modDepth);
    const float* const lines = lineRing.data();
    // write is lineWrite at the run's start; writeRun has not yet written this run's samples at
    // write + k.
    const auto stride = lineStride, mask = lineMask, write = lineWrite;
    const auto half = splat (0.5f);

    int k = 0;
    for (; k + 4 <= numSamples; k += 4)
    {
        // Four samples of every line's delay, turned so each vector is one line's run.
        F4 c[numLines];
        for (int j = 0; j < 4; ++j)
        {
            F4 delays[2];
            modulation.template step<true> (delays);
            c[j] = delays[0];
            c[4 + j] = delays[1];
        }
        transpose (c[0], c[1], c[2], c[3]);
        transpose (c[4], c[5], c[6], c[7]);
        auto readLine = [&] (int i) -> F4
        {
            const auto* line = lines + i * stride;
            // Delays are at least 2, so truncation is the floor and the fraction lies in 0..1.
            const auto whole = truncate (c[i]);
            const auto fraction = c[i] - toFloat (whole);
            const auto first = firstInt (whole);
            // Example: write 5000, k 0 and delay 1237.25 give newer 3762, so the tap is line[3762]
            // moved a quarter of the way to line[3761].
            const auto newer = (write + k - 1 - first) & mask;   // sample k's newer neighbour

            // The whole delay rarely changes within four samples: then the four newer
            // neighbours are consecutive, and so are the four older ones.
            F4 tap;
            // newer ≥ 1 keeps newer - 1 inside the ring and newer ≤ mask - 3 keeps newer + 3
            // inside, so both four-float loads need no wrap.
            if (allLanesAre (whole, first) && newer >= 1 && newer <= mask - 3)
            {
                const auto a = load (line + newer);
                const auto b = load (line + newer - 1);
                tap = a + (b - a) * fraction;
            }
            else
            {
                alignas (16) int wholes[4];
                alignas (16) float fractions[4], taps[4];
                storeInt (wholes, whole);
                storeAligned (fractions, fraction);
                for (int j = 0; j < 4; ++j)
                    taps[j] = readTap (line, mask, (write + k + j - 1 - wholes[j]) & mask, fractions[j]);
                tap = loadAligned (taps);
            }

            storeAligned (tapRun[i] + k, tap);
            return tap;
        };

        const auto t0 = readLine (0), t1 = readLine (1), t2 = readLine (2), t3 = readLine (3);
        const auto t4 = readLine (4), t5 = readLine (5), t6 = readLine (6), t7 = readLine (7);
        store (outLeft + k, (t0 - t2 + t5 - t7) * half);
        store (outRight + k, (t1 - t3 + t4 - t6) * half);
    }

    // Any remaining samples of the run, fewer than four, are read one at a time the same way.
    for (; k < numSamples; ++k)
    {
        F4 delayLanes[2];
        modulation.template step<true> (delayLanes);
        alignas (16) float delays[numLines];
        storeAligned (delays, delayLanes[0]);
        storeAligned (delays + 4, delayLanes[1]);

        float t[numLines];
        for (int i = 0; i < numLines; ++i)
        {
            const auto c = delays[i];
            const auto whole = (int) c;
            t[i] = readTap (lines + i * lineStride, lineMask, (lineWrite + k - 1 - whole) & lineMask, c - (float) whole);
            tapRun[i][k] = t[i];
        }

        outLeft[k] = (t[0] - t[2] + t[5] - t[7]) * 0.5f;
        outRight[k] = (t[1] - t[3] + t[4] - t[6]) * 0.5f;
    }

    modulation.save (currentLength, lfoPhase);
}

void FeedbackDelayNetwork::finishSample (float v[numLines], float inLeft, float inRight, int allpassAt, int lineAt) noexcept
{
    for (int i = 0; i < numLines; ++i)
    {
        auto x = v[i];
        for (int stage = 0; stage < 2; ++stage)
        {
            auto* ring = allpassRing.data() + (stage * numLines + i) * allpassStride;
            // Thanks to the mirrored copy, the read at allpassAt + allpassSize - delay stays
            // inside the ring without masking.
            const auto r = ring[allpassAt + allpassSize - allpassDelay[stage][i]];
            // All-pass: w = x + g·r goes into the ring and the stage outputs r - g·w. With g 0.7,
            // x 1 and r 0, w is 1 and the output is -0.7.
            const auto w = x + allpassGain * r;
            ring[allpassAt] = w;
            ring[allpassAt + allpassSize] = w;
            x = r - allpassGain * w;
        }

        const auto in = inputFromRight[i] ? inRight : inLeft;
        lineRing[(size_t) (i * lineStride + lineAt)] = inputSubtracted[i] ? x - in : x + in;
    }
}

void FeedbackDelayNetwork::writeRun (const float* inLeft, const float* inRight, int numSamples) noexcept
{
    using namespace reverbLanes;

    F4 damp[2], low[2], dampK[2], splitK[2], highK[2], lowK[2];
    for (int h = 0; h < 2; ++h)
    {
        damp[h] = loadAligned (dampState + 4 * h);
        low[h] = loadAligned (lowState + 4 * h);
        dampK[h] = loadAligned (dampCoef + 4 * h);
        splitK[h] = loadAligned (splitCoef + 4 * h);
        highK[h] = loadAligned (highGain + 4 * h);
        lowK[h] = loadAligned (lowGain + 4 * h);
    }

    const auto g = splat (allpassGain);
    const auto mirror = allpassSize;
    const auto allpassMask = allpassSize - 1;
    float* allpassRings[2][numLines];
    std::ptrdiff_t allpassReads[2][numLines];   // from the write position to the read, in floats
    float* lineStarts[numLines];
    for (int i = 0; i < numLines; ++i)
    {
        lineStarts[i] = lineRing.data() + i * lineStride;
        for (int stage = 0; stage < 2; ++stage)
        {
            allpassRings[stage][i] = allpassRing.data() + (stage * numLines + i) * allpassStride;
            allpassReads[stage][i] = allpassSize - allpassDelay[stage][i];
        }
    }
    auto allpassAt = allpassWrite;
    auto lineAt = lineWrite;

    int k = 0;
    for (; k + 4 <= numSamples; k += 4)
    {
        // Damping and the two-band decay go four lines at a time, sample by sample.
        F4 v[numLines];
        for (int i = 0; i < numLines; ++i)
            v[i] = loadAligned (tapRun[i] + k);
        transpose (v[0], v[1], v[2], v[3]);
        transpose (v[4], v[5], v[6], v[7]);

        for (int j = 0; j < 4; ++j)
        {
            for (int h = 0; h < 2; ++h)
            {
                auto& x = v[4 * h + j];
                // Damping is a one-pole low-pass; a second one-pole splits off the part under 400
                // Hz. The high rest and the low part are then each scaled by their own loop gain.
                damp[h] = damp[h] + (x - damp[h]) * dampK[h];
                low[h] = low[h] + (damp[h] - low[h]) * splitK[h];
                x = (damp[h] - low[h]) * highK[h] + low[h] * lowK[h];
            }
        }

        // Back to one vector per line for the matrix, the all-passes and the writes.
        transpose (v[0], v[1], v[2], v[3]);
        transpose (v[4], v[5], v[6], v[7]);
        // The lanes are four samples again, so each call mixes all eight lines for all four
        // samples.
        hadamardTransform8 (v);

        // allpassAt ≤ allpassSize - 4 keeps the four mirrored stores inside 2·allpassSize, and
        // lineAt ≤ lineMask - 3 keeps the four line stores unwrapped.
        if (allpassRunsFit && allpassAt <= allpassSize - 4 && lineAt <= lineMask - 3)
        {
            const auto inL = load (inLeft + k), inR = load (inRight + k);
            auto loopLine = [&] (int i)
            {
                auto x = v[i];
                for (int stage = 0; stage < 2; ++stage)
                {
                    auto* ring = allpassRings[stage][i] + allpassAt;
                    // With every delay at least 4, the four positions loaded here come before the
                    // four stored in this group.
                    const auto r = load (ring + allpassReads[stage][i]);
                    const auto w = x + g * r;
                    store (ring, w);
                    store (ring + mirror, w);
                    x = r - g * w;
                }

                const auto in = inputFromRight[i] ? inR : inL;
                store (lineStarts[i] + lineAt, inputSubtracted[i] ? x - in : x + in);
            };

            loopLine (0);
            loopLine (1);
            loopLine (2);
            loopLine (3);
            loopLine (4);
            loopLine (5);
            loopLine (6);
            loopLine (7);
        }
        else
        {
            // A ring wraps inside these four samples (or an all-pass is shorter than
            // four): one sample at a time.
            alignas (16) float values[numLines][4];
            for (int i = 0; i < numLines; ++i)
                storeAligned (values[i], v[i]);

            for (int j = 0; j < 4; ++j)
            {
                float column[numLines];
                for (int i = 0; i < numLines; ++i)
                    column[i] = values[i][j];
                // The masks wrap each sample's positions inside the ring.
                finishSample (column, inLeft[k + j], inRight[k + j], (allpassAt + j) & allpassMask, (lineAt + j) & lineMask);
            }
        }

        allpassAt = (allpassAt + 4) & allpassMask;
        lineAt = (lineAt + 4) & lineMask;
    }

    // The vector state goes back to the arrays before the tail, which updates dampState and
    // lowState directly; otherwise the tail would start from stale state.
    for (int h = 0; h < 2; ++h)
    {
        storeAligned (dampState + 4 * h, damp[h]);
        storeAligned (lowState + 4 * h, low[h]);
    }

    for (; k < numSamples; ++k)
    {
        float v[numLines];
        for (int i = 0; i < numLines; ++i)
        {
            // The same two filters and gains as the vector path, one line at a time.
            const auto d = dampState[i] += (tapRun[i][k] - dampState[i]) * dampCoef[i];
            const auto l = lowState[i] += (d - lowState[i]) * splitCoef[i];
            v[i] = (d - l) * highGain[i] + l * lowGain[i];
        }

        hadamardTransform8 (v);
        finishSample (v, inLeft[k], inRight[k], allpassAt, lineAt);
        allpassAt = (allpassAt + 1) & allpassMask;
        lineAt = (lineAt + 1) & lineMask;
    }

    // The saved positions are where the next run writes; readRun reads relative to lineWrite.
    allpassWrite = allpassAt;
    lineWrite = lineAt;
}

bool FeedbackDelayNetwork::isWithin (float limit) const noexcept
{
    // True only when every line's two filter states are within limit in magnitude and both rings
    // pass allWithin at the same limit.
    for (int i = 0; i < numLines; ++i)
        if (std::abs (dampState[i]) > limit || std::abs (lowState[i]) > limit)
            return false;

    return allWithin (lineRing, limit) && allWithin (allpassRing, limit);
}
