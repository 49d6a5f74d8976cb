#include "Meters.h"

#include "modules/DspCore.h"

#include <cmath>

void StereoMeter::prepare (double rate)
{
    const auto r = preparedRate (rate);
    rmsCoeff = (float) std::exp (-1.0 / (0.3 * r));
    peakDecay = (float) std::exp (-1.0 / (0.4 * r));

    for (int c = 0; c < 2; ++c)
    {
        meanSquare[c] = peak[c] = 0.0f;
        peakLevel[c].store (0.0f, std::memory_order_relaxed);
        rmsLevel[c].store (0.0f, std::memory_order_relaxed);
    }

    crossMean = leftMean = rightMean = 0.0f;
    correlation.store (0.0f, std::memory_order_relaxed);
}

void StereoMeter::process (const float* leftIn, const float* rightIn, int numSamples) noexcept
{
    if (leftIn == nullptr || numSamples <= 0)
        return;

    const auto a = rmsCoeff;
    const auto b = 1.0f - a;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto l = leftIn[i];
        const auto r = rightIn != nullptr ? rightIn[i] : l;

        peak[0] = std::abs (l) > peak[0] ? std::abs (l) : peak[0] * peakDecay;
        peak[1] = std::abs (r) > peak[1] ? std::abs (r) : peak[1] * peakDecay;
        meanSquare[0] = meanSquare[0] * a + l * l * b;
        meanSquare[1] = meanSquare[1] * a + r * r * b;
        crossMean = a * crossMean + l * r * b;
        leftMean = a * leftMean + l * l * b;
        rightMean = a * rightMean + r * r * b;
    }

    for (int c = 0; c < 2; ++c)
    {
        peakLevel[c].store (peak[c], std::memory_order_relaxed);
        rmsLevel[c].store (std::sqrt (meanSquare[c]), std::memory_order_relaxed);
    }

    const auto d = std::sqrt (leftMean * rightMean);
    correlation.store (d > 1e-9f ? juce::jlimit (-1.0f, 1.0f, crossMean / d) : 0.0f, std::memory_order_relaxed);
}

ScopeBuffer::ScopeBuffer()
    : left (new std::atomic<float>[ringSize]),
      right (new std::atomic<float>[ringSize])
{
    for (int i = 0; i < ringSize; ++i)
    {
        left[(size_t) i].store (0.0f, std::memory_order_relaxed);
        right[(size_t) i].store (0.0f, std::memory_order_relaxed);
    }
}

void ScopeBuffer::prepare() noexcept
{
    for (int i = 0; i < ringSize; ++i)
    {
        left[(size_t) i].store (0.0f, std::memory_order_relaxed);
        right[(size_t) i].store (0.0f, std::memory_order_relaxed);
    }

    writeIndex.store (0, std::memory_order_release);
    ready.store (true, std::memory_order_relaxed);
}

void ScopeBuffer::write (const float* leftIn, const float* rightIn, int numSamples) noexcept
{
    if (! isReady() || leftIn == nullptr)
        return;

    auto w = writeIndex.load (std::memory_order_relaxed);
    for (int i = 0; i < numSamples; ++i, ++w)
    {
        const auto k = (size_t) (w & mask);
        left[k].store (leftIn[i], std::memory_order_relaxed);
        right[k].store (rightIn != nullptr ? rightIn[i] : leftIn[i], std::memory_order_relaxed);
    }
    writeIndex.store (w, std::memory_order_release);
}

void ScopeBuffer::copyLatest (float* outLeft, float* outRight) const noexcept
{
    if (! isReady())
    {
        std::fill (outLeft, outLeft + copyLength, 0.0f);
        std::fill (outRight, outRight + copyLength, 0.0f);
        return;
    }

    const auto start = getWriteIndex() - (uint32_t) copyLength;
    for (uint32_t k = 0; k < (uint32_t) copyLength; ++k)
    {
        const auto index = (size_t) ((start + k) & mask);
        outLeft[k] = left[index].load (std::memory_order_relaxed);
        outRight[k] = right[index].load (std::memory_order_relaxed);
    }
}
