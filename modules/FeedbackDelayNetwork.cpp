#include "modules/FeedbackDelayNetwork.h"

#include <algorithm>
#include <cmath>

namespace
{
// Samples at 48 kHz; mutually prime so the lines' echoes do not pile up.
constexpr int lineLengths[FeedbackDelayNetwork::numLines] = { 1237, 1381, 1607, 1811, 2003, 2213, 2411, 2647 };
constexpr int allpassLengths[FeedbackDelayNetwork::numLines][2] = {
    { 67, 191 }, { 83, 227 }, { 103, 251 }, { 127, 281 }, { 149, 313 }, { 173, 347 }, { 197, 379 }, { 211, 409 }
};

constexpr float loopAllpassGain = 0.7f;
constexpr float maxLoopGain = 0.9995f;
constexpr double splitHz = 400.0;
constexpr float lengthGlide = 0.0004f;   // per sample, whatever the rate
constexpr float maxModDepth = 56.0f;     // samples
constexpr int lanes = FeedbackDelayNetwork::numLines;

/** One all-pass on each of the eight lines, as AllpassStage::process, on an
    interleaved ring whose eight writes for this sample go to position `write`. */
inline void processAllpassStage (float* ring, const int* delays, int write, int mask, float gain, float* values) noexcept
{
    int readAt[lanes];
    for (int i = 0; i < lanes; ++i)
        readAt[i] = ((write - delays[i]) & mask) * lanes + i;

    float x[lanes], r[lanes], w[lanes];
    std::copy (values, values + lanes, x);
    for (int i = 0; i < lanes; ++i)
        r[i] = ring[readAt[i]];

    for (int i = 0; i < lanes; ++i)
    {
        w[i] = x[i] + gain * r[i];
        x[i] = r[i] - gain * w[i];
    }

    std::copy (w, w + lanes, ring + write * lanes);
    std::copy (x, x + lanes, values);
}
} // namespace

void hadamardTransform8 (float v[8]) noexcept
{
    // Butterflies (a + b, a - b) at strides 1, 2 and 4, written out so they stay in registers.
    const auto a0 = v[0] + v[1], a1 = v[0] - v[1], a2 = v[2] + v[3], a3 = v[2] - v[3];
    const auto a4 = v[4] + v[5], a5 = v[4] - v[5], a6 = v[6] + v[7], a7 = v[6] - v[7];

    const auto b0 = a0 + a2, b2 = a0 - a2, b1 = a1 + a3, b3 = a1 - a3;
    const auto b4 = a4 + a6, b6 = a4 - a6, b5 = a5 + a7, b7 = a5 - a7;

    constexpr auto norm = 0.35355338f;   // 1 / sqrt (8)
    v[0] = (b0 + b4) * norm;
    v[4] = (b0 - b4) * norm;
    v[1] = (b1 + b5) * norm;
    v[5] = (b1 - b5) * norm;
    v[2] = (b2 + b6) * norm;
    v[6] = (b2 - b6) * norm;
    v[3] = (b3 + b7) * norm;
    v[7] = (b3 - b7) * norm;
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

    lineRing.assign ((size_t) (lineRingSize * numLines), 0.0f);
    lineMask = lineRingSize - 1;
    allpassRing.assign ((size_t) (2 * allpassRingSize * numLines), 0.0f);
    allpassMask = allpassRingSize - 1;
    allpassStride = allpassRingSize * numLines;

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
    const auto rt = std::max ((double) rt60, 0.05);
    const auto lf = juce::jlimit (0.2, 3.0, (double) lowDecayFactor);
    const auto r = onePoleCoefficient (dampHz, sampleRate);
    const auto s = onePoleCoefficient (splitHz, sampleRate);
    const auto u = juce::jlimit (0.0f, 1.0f, freeze);

    frozen = u >= 0.999f;
    modDepth = (1.0f - u) * juce::jlimit (0.0f, maxModDepth, newModDepth);

    allpassGain = juce::jlimit (0.0f, 0.8f, loopAllpassGain * diffusion);

    for (int i = 0; i < numLines; ++i)
    {
        auto target = (double) sizeFactor * lineLengths[i] * rateScale;
        if (frozen)
            target = std::round (target);

        targetLength[i] = (float) target;

        // Samples one pass around the loop takes: both all-passes plus the line.
        const auto loop = rateScale * allpassLengths[i][0] + target + rateScale * allpassLengths[i][1];
        const auto high = std::min ((float) std::pow (10.0, -3.0 * loop / (sampleRate * rt)), maxLoopGain);
        const auto low = std::min ((float) std::pow (10.0, -3.0 * loop / (lf * rt * sampleRate)), maxLoopGain);

        // Freeze moves every loss toward none, so u = 1 is lossless.
        highGain[i] = high + (1.0f - high) * u;
        lowGain[i] = low + (1.0f - low) * u;
        dampCoef[i] = r + (1.0f - r) * u;
        splitCoef[i] = s;

        allpassDelay[0][i] = std::max (allpassLength[i][0], 2);
        allpassDelay[1][i] = std::max (allpassLength[i][1], 2);
    }
}

void FeedbackDelayNetwork::processSample (float inLeft, float inRight, float& outLeft, float& outRight) noexcept
{
    if (lineRing.empty())   // not prepared: nothing to play
    {
        outLeft = outRight = 0.0f;
        return;
    }

    // Short loops over the eight lines on local copies, so the arithmetic vectorises;
    // only the ring reads are scalar.
    float length[numLines], target[numLines], phase[numLines];
    std::copy (currentLength, currentLength + numLines, length);
    std::copy (targetLength, targetLength + numLines, target);
    std::copy (lfoPhase, lfoPhase + numLines, phase);
    const auto snapRange = frozen ? 0.5f : 0.0f;   // frozen lengths settle on whole samples

    for (int i = 0; i < numLines; ++i)
    {
        const auto glided = length[i] + (target[i] - length[i]) * lengthGlide;
        length[i] = std::abs (target[i] - glided) < snapRange ? target[i] : glided;
    }

    for (int i = 0; i < numLines; ++i)   // the wrap is a rare, well-predicted branch
    {
        phase[i] += lfoIncrement[i];
        if (phase[i] > 1.0f)
            phase[i] -= 2.0f;
    }

    std::copy (length, length + numLines, currentLength);
    std::copy (phase, phase + numLines, lfoPhase);

    // Line reads, as DelayBuffer::readInterpolated: d samples behind the newest.
    const auto depth = modDepth;
    int newerAt[numLines], olderAt[numLines];
    float fraction[numLines];
    for (int i = 0; i < numLines; ++i)
    {
        // 4 p (1 - |p|) over -1..1 is a parabolic sine.
        const auto d = std::max (2.0f, length[i] + depth * 4.0f * phase[i] * (1.0f - std::abs (phase[i])));
        const auto c = std::min (d, lineMaxDelay[i]);
        const auto whole = (int) c;
        fraction[i] = c - (float) whole;
        newerAt[i] = ((lineWrite - 1 - whole) & lineMask) * numLines + i;
        olderAt[i] = ((lineWrite - 2 - whole) & lineMask) * numLines + i;
    }

    const auto* lines = lineRing.data();
    float newer[numLines], older[numLines];
    for (int i = 0; i < numLines; ++i)
    {
        newer[i] = lines[newerAt[i]];
        older[i] = lines[olderAt[i]];
    }

    float tap[numLines], v[numLines];
    for (int i = 0; i < numLines; ++i)
    {
        tap[i] = newer[i] + (older[i] - newer[i]) * fraction[i];
        const auto d = dampState[i] += (tap[i] - dampState[i]) * dampCoef[i];
        const auto low = lowState[i] += (d - lowState[i]) * splitCoef[i];
        v[i] = (d - low) * highGain[i] + low * lowGain[i];
    }

    hadamardTransform8 (v);

    // Both loop all-passes of every line, as AllpassStage::process.
    const auto g = allpassGain;
    const auto write = allpassWrite;
    const auto mask = allpassMask;
    allpassWrite = (write + 1) & mask;

    processAllpassStage (allpassRing.data(), allpassDelay[0], write, mask, g, v);
    processAllpassStage (allpassRing.data() + allpassStride, allpassDelay[1], write, mask, g, v);

    v[0] += inLeft;
    v[1] -= inRight;
    v[2] += inLeft;
    v[3] += inRight;
    v[4] -= inLeft;
    v[5] += inRight;
    v[6] += inLeft;
    v[7] -= inRight;

    std::copy (v, v + numLines, lineRing.data() + lineWrite * numLines);
    lineWrite = (lineWrite + 1) & lineMask;

    outLeft = (tap[0] - tap[2] + tap[5] - tap[7]) * 0.5f;
    outRight = (tap[1] - tap[3] + tap[4] - tap[6]) * 0.5f;
}
