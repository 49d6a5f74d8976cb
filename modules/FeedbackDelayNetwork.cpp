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

    lineRing.assign ((size_t) ((lineRingSize + 1) * numLines), 0.0f);
    lineMask = lineRingSize - 1;
    allpassSize = allpassRingSize;
    allpassStride = 2 * allpassRingSize * numLines;
    allpassRing.assign ((size_t) (2 * allpassStride), 0.0f);
    updateAllpassOffsets();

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

    updateAllpassOffsets();
}

void FeedbackDelayNetwork::updateAllpassOffsets() noexcept
{
    // Read row (write - delay) mod size is row write + size - delay of the doubled ring.
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < numLines; ++i)
            allpassReadOffset[k][i] = (std::ptrdiff_t) (allpassSize - allpassDelay[k][i]) * numLines + i;
}

void FeedbackDelayNetwork::processSample (float inLeft, float inRight, float& outLeft, float& outRight) noexcept
{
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

    if (frozen)
        run<true> (inLeft, inRight, outLeft, outRight, numSamples);
    else
        run<false> (inLeft, inRight, outLeft, outRight, numSamples);
}

template <bool snapToTarget>
void FeedbackDelayNetwork::run (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int numSamples) noexcept
{
    using namespace reverbLanes;

    const I4 lineRowLane[2] = { intLanes (8, 9, 10, 11), intLanes (12, 13, 14, 15) };   // row + 1
    const auto glide = splat (lengthGlide);
    const auto snapRange = splat (0.5f);   // frozen lengths settle on whole samples
    const auto one = splat (1.0f), two = splat (2.0f);
    const auto depth4 = splat (modDepth * 4.0f);   // exact: a power of two
    const auto lineMaskLanes = splatInt (lineMask);
    const auto g = splat (allpassGain);
    const auto norm = splat (0.35355338f);   // 1 / sqrt (8)
    const auto pairSigns = lanes (1.0f, -1.0f, 1.0f, -1.0f);
    const auto halfSigns = lanes (1.0f, 1.0f, -1.0f, -1.0f);
    const auto inSignsA = lanes (1.0f, -1.0f, 1.0f, 1.0f);    // lines 0-3: +L -R +L +R
    const auto inSignsB = lanes (-1.0f, 1.0f, 1.0f, -1.0f);   // lines 4-7: -L +R +L -R

    float* const lines = lineRing.data();
    float* const allpassA = allpassRing.data();
    float* const allpassB = allpassA + allpassStride;
    auto write = lineWrite;
    auto allpassAt = allpassWrite;

    for (int n = 0; n < numSamples; ++n)
    {
        // Line reads, as DelayBuffer::readInterpolated: d samples behind the newest.
        const auto newest = splatInt (write - 1);
        F4 tap[2], v[2];
        for (int h = 0; h < 2; ++h)
        {
            // Lines 0-3 in [0], lines 4-7 in [1]. The state stays in the members: a
            // block's worth of it would not fit the registers anyway.
            const auto o = 4 * h;
            const auto target = loadAligned (targetLength + o);
            auto length = loadAligned (currentLength + o);
            length = length + (target - length) * glide;
            if constexpr (snapToTarget)
                length = selectLess (abs (target - length), snapRange, target, length);
            storeAligned (currentLength + o, length);

            // The wrap is a triangle-wrapped phase in -1..1; 4 p (1 - |p|) is a parabolic sine.
            const auto phase = wrapAbove (loadAligned (lfoPhase + o) + loadAligned (lfoIncrement + o), one, two);
            storeAligned (lfoPhase + o, phase);
            const auto d = atLeast (length + depth4 * phase * (one - abs (phase)), two);
            const auto c = atMost (d, loadAligned (lineMaxDelay + o));
            const auto whole = truncate (c);
            const auto fraction = c - toFloat (whole);
            const auto at = shiftLeft<3> ((newest - whole) & lineMaskLanes) + lineRowLane[h];
            const auto newer = gather (lines, at);
            const auto older = gather (lines - numLines, at);
            tap[h] = newer + (older - newer) * fraction;

            auto damp = loadAligned (dampState + o);
            damp = damp + (tap[h] - damp) * loadAligned (dampCoef + o);
            auto low = loadAligned (lowState + o);
            low = low + (damp - low) * loadAligned (splitCoef + o);
            storeAligned (dampState + o, damp);
            storeAligned (lowState + o, low);
            v[h] = (damp - low) * loadAligned (highGain + o) + low * loadAligned (lowGain + o);
        }

        // Hadamard: butterflies at strides 1 and 2 within each half, then 4 across them.
        for (int h = 0; h < 2; ++h)
        {
            v[h] = swapPairs (v[h]) + v[h] * pairSigns;
            v[h] = swapHalves (v[h]) + v[h] * halfSigns;
        }
        const auto sum = (v[0] + v[1]) * norm;
        v[1] = (v[0] - v[1]) * norm;
        v[0] = sum;

        // Both loop all-passes of every line, as AllpassStage::process.
        for (int stage = 0; stage < 2; ++stage)
        {
            auto* row = (stage == 0 ? allpassA : allpassB) + allpassAt * numLines;
            auto* mirror = row + allpassSize * numLines;
            for (int h = 0; h < 2; ++h)
            {
                const auto r = gather (row, allpassReadOffset[stage] + 4 * h);
                const auto w = v[h] + g * r;
                v[h] = r - g * w;
                store (row + 4 * h, w);
                store (mirror + 4 * h, w);
            }
        }
        allpassAt = (allpassAt + 1) & (allpassSize - 1);

        const auto inL = inLeft[n], inR = inRight[n];
        const auto input = lanes (inL, inR, inL, inR);
        v[0] = v[0] + input * inSignsA;
        v[1] = v[1] + input * inSignsB;

        auto* row = lines + (write + 1) * numLines;
        store (row, v[0]);
        store (row + 4, v[1]);
        if (write == lineMask)
        {
            store (lines, v[0]);
            store (lines + 4, v[1]);
        }
        write = (write + 1) & lineMask;

        alignas (16) float t[numLines];
        store (t, tap[0]);
        store (t + 4, tap[1]);
        outLeft[n] = (t[0] - t[2] + t[5] - t[7]) * 0.5f;
        outRight[n] = (t[1] - t[3] + t[4] - t[6]) * 0.5f;
    }

    lineWrite = write;
    allpassWrite = allpassAt;
}
