/*
 * Measures stereo levels and keeps the recent output for the analysers. measure turns a block into
 * weighted sums a chunk at a time, using four SSE2 lanes where available. take folds those sums
 * into running mean squares and peaks, and publish stores the levels and correlation in atomics
 * for the editor. startFrom seeds the running values from a single block instead. ScopeBuffer's
 * rings are addressed by the low bits of a running write index, which is published with release
 * after the samples. copyLatest reads the newest samples and returns zeros for those before
 * validFrom.
 */
#include "Meters.h"

#include "modules/DspCore.h"

#include <algorithm>
#include <cmath>

#if defined (__SSE2__) || defined (_M_X64) || (defined (_M_IX86_FP) && _M_IX86_FP >= 2)
 #define METER_SSE2 1
 #include <emmintrin.h>
#else
 #define METER_SSE2 0
#endif

namespace
{
/** Weighted sums of one chunk: sum w x^2 per side and w l r, and the largest v |x| per side. */
struct ChunkSums
{
    float leftSquares = 0.0f, rightSquares = 0.0f, cross = 0.0f;
    float leftPeak = 0.0f, rightPeak = 0.0f;
};

// Each lane sums every fourth sample and the lanes are added at the end, so the result can differ
// in its last bits from a purely scalar sum.
ChunkSums sumStereoChunk (const float* l, const float* r, const float* w, const float* v, int m) noexcept
{
    ChunkSums s;
    int i = 0;

#if METER_SSE2
    auto ll = _mm_setzero_ps(), rr = _mm_setzero_ps(), lr = _mm_setzero_ps();
    auto pl = _mm_setzero_ps(), pr = _mm_setzero_ps();
    // Clearing the sign bit gives the absolute value of each lane.
    const auto absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));

    // Runs while four samples remain; the scalar loop takes the rest. For example, m = 10 takes 8
    // samples here and 2 below.
    for (; i + 4 <= m; i += 4)
    {
        const auto x = _mm_loadu_ps (l + i), y = _mm_loadu_ps (r + i);
        const auto wi = _mm_loadu_ps (w + i), vi = _mm_loadu_ps (v + i);
        const auto wx = _mm_mul_ps (wi, x);
        ll = _mm_add_ps (ll, _mm_mul_ps (wx, x));
        lr = _mm_add_ps (lr, _mm_mul_ps (wx, y));
        rr = _mm_add_ps (rr, _mm_mul_ps (_mm_mul_ps (wi, y), y));
        pl = _mm_max_ps (pl, _mm_mul_ps (vi, _mm_and_ps (x, absMask)));
        pr = _mm_max_ps (pr, _mm_mul_ps (vi, _mm_and_ps (y, absMask)));
    }

    // Aligned to 16 bytes because _mm_store_ps needs it.
    alignas (16) float lanes[5][4];
    _mm_store_ps (lanes[0], ll);
    _mm_store_ps (lanes[1], rr);
    _mm_store_ps (lanes[2], lr);
    _mm_store_ps (lanes[3], pl);
    _mm_store_ps (lanes[4], pr);
    s.leftSquares = (lanes[0][0] + lanes[0][1]) + (lanes[0][2] + lanes[0][3]);
    s.rightSquares = (lanes[1][0] + lanes[1][1]) + (lanes[1][2] + lanes[1][3]);
    s.cross = (lanes[2][0] + lanes[2][1]) + (lanes[2][2] + lanes[2][3]);
    s.leftPeak = std::max (std::max (lanes[3][0], lanes[3][1]), std::max (lanes[3][2], lanes[3][3]));
    s.rightPeak = std::max (std::max (lanes[4][0], lanes[4][1]), std::max (lanes[4][2], lanes[4][3]));
#endif

    for (; i < m; ++i)
    {
        const auto x = l[i], y = r[i];
        s.leftSquares += w[i] * x * x;
        s.rightSquares += w[i] * y * y;
        s.cross += w[i] * x * y;
        s.leftPeak = std::max (s.leftPeak, v[i] * std::abs (x));
        s.rightPeak = std::max (s.rightPeak, v[i] * std::abs (y));
    }
    return s;
}

ChunkSums sumMonoChunk (const float* l, const float* w, const float* v, int m) noexcept
{
    ChunkSums s;
    int i = 0;

#if METER_SSE2
    auto ll = _mm_setzero_ps(), pl = _mm_setzero_ps();
    const auto absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));

    for (; i + 4 <= m; i += 4)
    {
        const auto x = _mm_loadu_ps (l + i);
        ll = _mm_add_ps (ll, _mm_mul_ps (_mm_mul_ps (_mm_loadu_ps (w + i), x), x));
        pl = _mm_max_ps (pl, _mm_mul_ps (_mm_loadu_ps (v + i), _mm_and_ps (x, absMask)));
    }

    alignas (16) float lanes[2][4];
    _mm_store_ps (lanes[0], ll);
    _mm_store_ps (lanes[1], pl);
    s.leftSquares = (lanes[0][0] + lanes[0][1]) + (lanes[0][2] + lanes[0][3]);
    s.leftPeak = std::max (std::max (lanes[1][0], lanes[1][1]), std::max (lanes[1][2], lanes[1][3]));
#endif

    for (; i < m; ++i)
    {
        s.leftSquares += w[i] * l[i] * l[i];
        s.leftPeak = std::max (s.leftPeak, v[i] * std::abs (l[i]));
    }

    // A mono signal uses its left sums for the right side and the cross term, so its correlation
    // comes out as 1 whenever it has energy.
    s.rightSquares = s.cross = s.leftSquares;
    s.rightPeak = s.leftPeak;
    return s;
}
} // namespace

StereoMeter::StereoMeter() noexcept
{
    setCoefficients (rmsCoeff, peakDecay);
}

void StereoMeter::setCoefficients (float rms, float peakFactor) noexcept
{
    rmsCoeff = rms;
    peakDecay = peakFactor;

    // Powers 0 to chunkLength are computed in double; the extra entry carries a full chunk.
    for (int k = 0; k <= chunkLength; ++k)
    {
        rmsPowers[(size_t) k] = (float) std::pow ((double) rms, (double) k);
        peakPowers[(size_t) k] = (float) std::pow ((double) peakFactor, (double) k);
    }

    for (int i = 0; i < chunkLength; ++i)
    {
        // Reversed so a chunk's last sample gets weight coefficient^0 = 1 and its first gets
        // coefficient^63.
        rmsWeights[(size_t) i] = rmsPowers[(size_t) (chunkLength - 1 - i)];
        peakWeights[(size_t) i] = peakPowers[(size_t) (chunkLength - 1 - i)];
    }
}

void StereoMeter::prepare (double rate)
{
    const auto r = preparedRate (rate);
    // Time constants of 0.3 s for RMS and 0.4 s for peaks; at 48 kHz the RMS coefficient is exp(-1
    // / 14400).
    setCoefficients ((float) std::exp (-1.0 / (0.3 * r)), (float) std::exp (-1.0 / (0.4 * r)));
    clearLevels();
}

void StereoMeter::clearLevels() noexcept
{
    for (int c = 0; c < 2; ++c)
    {
        meanSquare[c] = peak[c] = 0.0f;
        peakLevel[c].store (0.0f, std::memory_order_relaxed);
        rmsLevel[c].store (0.0f, std::memory_order_relaxed);
    }

    crossMean = 0.0f;
    correlation.store (0.0f, std::memory_order_relaxed);
}

StereoMeter::Block StereoMeter::measure (const float* leftIn, const float* rightIn, int numSamples) const noexcept
{
    // An empty block has decays of 1, so taking it changes nothing.
    if (leftIn == nullptr || numSamples <= 0)
        return {};

    // Per sample the mean squares run ms = ms a + x^2 (1 - a) and the peaks p = max (|x|, p d);
    // over n samples that is ms a^n + (1 - a) sum a^(n-1-i) x_i^2 and max (p d^n, max d^(n-1-i) |x_i|).
    // The sums are built a chunk at a time, each chunk weighted from its own end and the
    // total so far carried over the chunk by a^m (d^m for the peaks).
    Block block;
    for (int start = 0; start < numSamples; start += chunkLength)
    {
        const auto m = std::min (chunkLength, numSamples - start);
        // A short chunk uses the table's tail so its last sample still weighs 1: m = 10 starts at
        // index 54, giving coefficient^9 down to coefficient^0.
        const auto* w = rmsWeights.data() + (chunkLength - m);
        const auto* v = peakWeights.data() + (chunkLength - m);
        const auto sums = rightIn != nullptr ? sumStereoChunk (leftIn + start, rightIn + start, w, v, m)
                                             : sumMonoChunk (leftIn + start, w, v, m);

        // The total so far is aged by this chunk's length before the chunk's own sums are added.
        const auto a = rmsPowers[(size_t) m], d = peakPowers[(size_t) m];
        block.leftSquares = block.leftSquares * a + sums.leftSquares;
        block.rightSquares = block.rightSquares * a + sums.rightSquares;
        block.cross = block.cross * a + sums.cross;
        block.leftPeak = std::max (block.leftPeak * d, sums.leftPeak);
        block.rightPeak = std::max (block.rightPeak * d, sums.rightPeak);
        block.rmsDecay *= a;
        block.peakFall *= d;
    }
    return block;
}

StereoMeter::Block StereoMeter::measureSilence (int numSamples) const noexcept
{
    Block block;
    // Only the decays move, in chunks so the powers table covers any length: 150 samples give a^64
    // x a^64 x a^22.
    for (auto left = numSamples; left > 0; left -= chunkLength)
    {
        const auto m = (size_t) std::min (chunkLength, left);
        block.rmsDecay *= rmsPowers[m];
        block.peakFall *= peakPowers[m];
    }
    return block;
}

void StereoMeter::take (const Block& block) noexcept
{
    // The (1 - a) factor is applied here, not in measure, so a Block's sums stay unscaled.
    const auto b = 1.0f - rmsCoeff;
    const auto a = block.rmsDecay, d = block.peakFall;

    meanSquare[0] = meanSquare[0] * a + block.leftSquares * b;
    meanSquare[1] = meanSquare[1] * a + block.rightSquares * b;
    crossMean = crossMean * a + block.cross * b;
    peak[0] = std::max (peak[0] * d, block.leftPeak);
    peak[1] = std::max (peak[1] * d, block.rightPeak);

    publish();
}

void StereoMeter::startFrom (const Block& block) noexcept
{
    // A steady signal of mean square P gives weighted sums of P (1 - a^n) / (1 - a): the
    // running value it would have settled at is the sum times (1 - a) / (1 - a^n).
    const auto gone = 1.0f - block.rmsDecay;
    // An empty block has rmsDecay 1, so gone is 0 and the scale is 0; without the guard this would
    // divide by zero.
    const auto scale = gone > 0.0f ? (1.0f - rmsCoeff) / gone : 0.0f;

    meanSquare[0] = block.leftSquares * scale;
    meanSquare[1] = block.rightSquares * scale;
    crossMean = block.cross * scale;
    peak[0] = block.leftPeak;
    peak[1] = block.rightPeak;

    publish();
}

void StereoMeter::process (const float* leftIn, const float* rightIn, int numSamples) noexcept
{
    // Returning early skips publish, so the published values stay as they were.
    if (leftIn == nullptr || numSamples <= 0)
        return;

    take (measure (leftIn, rightIn, numSamples));
}

void StereoMeter::publish() noexcept
{
    for (int c = 0; c < 2; ++c)
    {
        peakLevel[c].store (peak[c], std::memory_order_relaxed);
        rmsLevel[c].store (std::sqrt (meanSquare[c]), std::memory_order_relaxed);
    }

    // Correlation is the cross mean over the geometric mean of the two energies, held within
    // -1..1. For example, right = -left gives -1. Below 1e-9 energy it reads 0.
    const auto d = std::sqrt (meanSquare[0] * meanSquare[1]);
    correlation.store (d > 1e-9f ? juce::jlimit (-1.0f, 1.0f, crossMean / d) : 0.0f, std::memory_order_relaxed);
}

//==============================================================================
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

    // The rings were just zeroed, so the whole ring counts as silent.
    zeroRun = ringSize;
    validFrom.store (0, std::memory_order_relaxed);
    // The release store orders the zeroing before a reader's acquire of the index.
    writeIndex.store (0, std::memory_order_release);
    ready.store (true, std::memory_order_relaxed);
}

void ScopeBuffer::finishWrite (uint32_t w) noexcept
{
    // Keeps the stale mark within a ring's length of the newest sample, so the unsigned
    // distance between them never wraps however long the writes go on.
    if (w - validFrom.load (std::memory_order_relaxed) > (uint32_t) ringSize)
        validFrom.store (w - (uint32_t) ringSize, std::memory_order_relaxed);

    // Release makes the sample stores above visible to a reader that loads the index with acquire.
    writeIndex.store (w, std::memory_order_release);
}

void ScopeBuffer::write (const float* leftIn, const float* rightIn, int numSamples) noexcept
{
    if (! isReady() || leftIn == nullptr || numSamples <= 0)
        return;

    auto w = writeIndex.load (std::memory_order_relaxed);
    for (int i = 0; i < numSamples; ++i, ++w)
    {
        // ringSize is a power of two, so masking with 32767 wraps the index.
        const auto k = (size_t) (w & mask);
        left[k].store (leftIn[i], std::memory_order_relaxed);
        right[k].store (rightIn != nullptr ? rightIn[i] : leftIn[i], std::memory_order_relaxed);
    }

    zeroRun = 0;
    finishWrite (w);
}

void ScopeBuffer::writeSilence (int numSamples) noexcept
{
    if (! isReady() || numSamples <= 0)
        return;

    auto w = writeIndex.load (std::memory_order_relaxed);
    // Once ringSize zeros have been written in a row, every slot already holds zero and only the
    // index moves.
    if (zeroRun < (uint32_t) ringSize)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const auto k = (size_t) ((w + (uint32_t) i) & mask);
            left[k].store (0.0f, std::memory_order_relaxed);
            right[k].store (0.0f, std::memory_order_relaxed);
        }
        zeroRun = std::min ((uint32_t) ringSize, zeroRun + (uint32_t) numSamples);
    }

    finishWrite (w + (uint32_t) numSamples);
}

void ScopeBuffer::discardHistory() noexcept
{
    // Every sample before the current index now counts as stale.
    validFrom.store (writeIndex.load (std::memory_order_relaxed), std::memory_order_relaxed);
}

void ScopeBuffer::copyLatest (float* outLeft, float* outRight) const noexcept
{
    if (! isReady())
    {
        std::fill (outLeft, outLeft + copyLength, 0.0f);
        std::fill (outRight, outRight + copyLength, 0.0f);
        return;
    }

    // A mark taken after the index was read lies ahead of it: nothing is valid then.
    const auto end = getWriteIndex();
    // Going through int32 turns a validFrom that lies ahead of end into a negative value, which
    // clamps to 0. Example: end 5000 and validFrom 4000 give 1000 valid samples and 1048 stale
    // ones.
    const auto valid = juce::jlimit (0, copyLength, (int) (int32_t) (end - validFrom.load (std::memory_order_relaxed)));
    const auto stale = (uint32_t) (copyLength - valid);
    std::fill (outLeft, outLeft + stale, 0.0f);
    std::fill (outRight, outRight + stale, 0.0f);

    // Unsigned wrap-around is harmless here, since only the masked low bits address the ring.
    const auto start = end - (uint32_t) copyLength;
    for (uint32_t k = stale; k < (uint32_t) copyLength; ++k)
    {
        const auto index = (size_t) ((start + k) & mask);
        outLeft[k] = left[index].load (std::memory_order_relaxed);
        outRight[k] = right[index].load (std::memory_order_relaxed);
    }
}
