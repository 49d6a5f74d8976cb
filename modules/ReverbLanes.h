#pragma once

#include "modules/DspCore.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
 #define VELMORA_REVERB_SSE2 1
 #include <emmintrin.h>
#else
 #define VELMORA_REVERB_SSE2 0
#endif

/** Four floats or ints side by side for the reverb's inner loops: SSE2 where the
    target has it (every x86-64 build), plain arrays otherwise. Every operation is the
    IEEE operation the scalar code would do lane by lane, so both give the same bits. */
namespace reverbLanes
{
#if VELMORA_REVERB_SSE2
struct F4
{
    __m128 v;
};

struct I4
{
    __m128i v;
};

inline F4 load (const float* p) noexcept { return { _mm_loadu_ps (p) }; }
inline void store (float* p, F4 a) noexcept { _mm_storeu_ps (p, a.v); }
/** For 16-byte aligned data, so the load can fold into the arithmetic. */
inline F4 loadAligned (const float* p) noexcept { return { _mm_load_ps (p) }; }
inline void storeAligned (float* p, F4 a) noexcept { _mm_store_ps (p, a.v); }
inline F4 splat (float x) noexcept { return { _mm_set1_ps (x) }; }
inline F4 lanes (float a, float b, float c, float d) noexcept { return { _mm_setr_ps (a, b, c, d) }; }
inline F4 operator+ (F4 a, F4 b) noexcept { return { _mm_add_ps (a.v, b.v) }; }
inline F4 operator- (F4 a, F4 b) noexcept { return { _mm_sub_ps (a.v, b.v) }; }
inline F4 operator* (F4 a, F4 b) noexcept { return { _mm_mul_ps (a.v, b.v) }; }
inline float first (F4 a) noexcept { return _mm_cvtss_f32 (a.v); }

/** std::max (floor, a) lane by lane (floor when a is NaN). */
inline F4 atLeast (F4 a, F4 floor) noexcept { return { _mm_max_ps (a.v, floor.v) }; }
/** std::min (a, ceiling) lane by lane (a when a is NaN). */
inline F4 atMost (F4 a, F4 ceiling) noexcept { return { _mm_min_ps (ceiling.v, a.v) }; }
inline F4 abs (F4 a) noexcept { return { _mm_andnot_ps (_mm_set1_ps (-0.0f), a.v) }; }
/** a > limit ? a - step : a. */
inline F4 wrapAbove (F4 a, F4 limit, F4 step) noexcept
{
    return { _mm_sub_ps (a.v, _mm_and_ps (_mm_cmpgt_ps (a.v, limit.v), step.v)) };
}
/** x < limit ? ifLess : otherwise. */
inline F4 selectLess (F4 x, F4 limit, F4 ifLess, F4 otherwise) noexcept
{
    const auto m = _mm_cmplt_ps (x.v, limit.v);
    return { _mm_or_ps (_mm_and_ps (m, ifLess.v), _mm_andnot_ps (m, otherwise.v)) };
}
/** True when any lane of a is at or above the same lane of limit. */
inline bool anyAtLeast (F4 a, F4 limit) noexcept { return _mm_movemask_ps (_mm_cmpge_ps (a.v, limit.v)) != 0; }
/** (a1, a0, a3, a2). */
inline F4 swapPairs (F4 a) noexcept { return { _mm_shuffle_ps (a.v, a.v, _MM_SHUFFLE (2, 3, 0, 1)) }; }

/** (int) a, truncating; a must fit an int. */
inline I4 truncate (F4 a) noexcept { return { _mm_cvttps_epi32 (a.v) }; }
inline F4 toFloat (I4 a) noexcept { return { _mm_cvtepi32_ps (a.v) }; }

inline F4 operator/ (F4 a, F4 b) noexcept { return { _mm_div_ps (a.v, b.v) }; }
/** The larger of each pair of lanes (b when either is NaN). */
inline F4 larger (F4 a, F4 b) noexcept { return { _mm_max_ps (a.v, b.v) }; }
/** True when every lane of a equals the same lane of b. */
inline bool allEqual (F4 a, F4 b) noexcept { return _mm_movemask_ps (_mm_cmpneq_ps (a.v, b.v)) == 0; }
/** The largest of the four lanes. */
inline float largestLane (F4 a) noexcept
{
    const auto m = _mm_max_ps (a.v, _mm_shuffle_ps (a.v, a.v, _MM_SHUFFLE (1, 0, 3, 2)));
    return _mm_cvtss_f32 (_mm_max_ss (m, _mm_shuffle_ps (m, m, _MM_SHUFFLE (2, 3, 0, 1))));
}
/** Rows become columns: lane k of the j-th vector becomes lane j of the k-th. */
inline void transpose (F4& a, F4& b, F4& c, F4& d) noexcept { _MM_TRANSPOSE4_PS (a.v, b.v, c.v, d.v); }

/** (a2, a3, a2, a3). */
inline F4 upperPair (F4 a) noexcept { return { _mm_movehl_ps (a.v, a.v) }; }
inline float secondLane (F4 a) noexcept { return _mm_cvtss_f32 (_mm_shuffle_ps (a.v, a.v, _MM_SHUFFLE (1, 1, 1, 1))); }

inline void storeInt (int* p, I4 a) noexcept { _mm_storeu_si128 (reinterpret_cast<__m128i*> (p), a.v); }
inline int firstInt (I4 a) noexcept { return _mm_cvtsi128_si32 (a.v); }
/** True when every lane of a is x. */
inline bool allLanesAre (I4 a, int x) noexcept
{
    return _mm_movemask_epi8 (_mm_cmpeq_epi32 (a.v, _mm_set1_epi32 (x))) == 0xffff;
}
#else
struct F4
{
    float v[4];
};

struct I4
{
    int v[4];
};

template <typename Fn>
inline F4 eachLane (Fn&& fn) noexcept
{
    return { { fn (0), fn (1), fn (2), fn (3) } };
}

template <typename Fn>
inline I4 eachIntLane (Fn&& fn) noexcept
{
    return { { fn (0), fn (1), fn (2), fn (3) } };
}

inline F4 load (const float* p) noexcept { return { { p[0], p[1], p[2], p[3] } }; }
inline F4 loadAligned (const float* p) noexcept { return load (p); }
inline void store (float* p, F4 a) noexcept
{
    for (int k = 0; k < 4; ++k)
        p[k] = a.v[k];
}
inline void storeAligned (float* p, F4 a) noexcept { store (p, a); }
inline F4 splat (float x) noexcept { return { { x, x, x, x } }; }
inline F4 lanes (float a, float b, float c, float d) noexcept { return { { a, b, c, d } }; }
inline F4 operator+ (F4 a, F4 b) noexcept { return eachLane ([&] (int k) { return a.v[k] + b.v[k]; }); }
inline F4 operator- (F4 a, F4 b) noexcept { return eachLane ([&] (int k) { return a.v[k] - b.v[k]; }); }
inline F4 operator* (F4 a, F4 b) noexcept { return eachLane ([&] (int k) { return a.v[k] * b.v[k]; }); }
inline float first (F4 a) noexcept { return a.v[0]; }
inline F4 atLeast (F4 a, F4 floor) noexcept { return eachLane ([&] (int k) { return std::max (floor.v[k], a.v[k]); }); }
inline F4 atMost (F4 a, F4 ceiling) noexcept { return eachLane ([&] (int k) { return std::min (a.v[k], ceiling.v[k]); }); }
inline F4 abs (F4 a) noexcept { return eachLane ([&] (int k) { return std::abs (a.v[k]); }); }
inline F4 wrapAbove (F4 a, F4 limit, F4 step) noexcept
{
    return eachLane ([&] (int k) { return a.v[k] > limit.v[k] ? a.v[k] - step.v[k] : a.v[k] - 0.0f; });
}
inline F4 selectLess (F4 x, F4 limit, F4 ifLess, F4 otherwise) noexcept
{
    return eachLane ([&] (int k) { return x.v[k] < limit.v[k] ? ifLess.v[k] : otherwise.v[k]; });
}
inline bool anyAtLeast (F4 a, F4 limit) noexcept
{
    return a.v[0] >= limit.v[0] || a.v[1] >= limit.v[1] || a.v[2] >= limit.v[2] || a.v[3] >= limit.v[3];
}
inline F4 swapPairs (F4 a) noexcept { return { { a.v[1], a.v[0], a.v[3], a.v[2] } }; }

inline I4 truncate (F4 a) noexcept { return eachIntLane ([&] (int k) { return (int) a.v[k]; }); }
inline F4 toFloat (I4 a) noexcept { return eachLane ([&] (int k) { return (float) a.v[k]; }); }
inline F4 operator/ (F4 a, F4 b) noexcept { return eachLane ([&] (int k) { return a.v[k] / b.v[k]; }); }
inline F4 larger (F4 a, F4 b) noexcept { return eachLane ([&] (int k) { return a.v[k] > b.v[k] ? a.v[k] : b.v[k]; }); }
inline bool allEqual (F4 a, F4 b) noexcept
{
    return a.v[0] == b.v[0] && a.v[1] == b.v[1] && a.v[2] == b.v[2] && a.v[3] == b.v[3];
}
inline float largestLane (F4 a) noexcept { return std::max (std::max (a.v[0], a.v[1]), std::max (a.v[2], a.v[3])); }
inline void transpose (F4& a, F4& b, F4& c, F4& d) noexcept
{
    F4* rows[4] = { &a, &b, &c, &d };
    for (int j = 0; j < 4; ++j)
        for (int k = j + 1; k < 4; ++k)
            std::swap (rows[j]->v[k], rows[k]->v[j]);
}

inline F4 upperPair (F4 a) noexcept { return { { a.v[2], a.v[3], a.v[2], a.v[3] } }; }
inline float secondLane (F4 a) noexcept { return a.v[1]; }

inline void storeInt (int* p, I4 a) noexcept
{
    for (int k = 0; k < 4; ++k)
        p[k] = a.v[k];
}
inline int firstInt (I4 a) noexcept { return a.v[0]; }
inline bool allLanesAre (I4 a, int x) noexcept { return a.v[0] == x && a.v[1] == x && a.v[2] == x && a.v[3] == x; }
#endif

} // namespace reverbLanes

/** Four all-passes per side, in series (the reverb's input diffusion, the shimmer's).
    Every ring has the same size and write index and is stored twice over (position p
    at p and p + size; rings a few cache lines apart beyond that, so the same position
    of every ring falls in different cache sets), so a read is a fixed offset from the
    write position and four samples pass a stage at once. */
struct DiffuserBank
{
    static constexpr int numStages = 4;

    std::vector<float> rings;     // [side][stage] rings of 2 x size floats, stride apart
    int size = 0, stride = 0, writeIndex = 0;
    int length[2][numStages] {};  // samples, at least 2
    float gain = 0.0f;

    /** Allocates rings of ringSizeFor (minimumLength) positions, cleared. Not real-time safe. */
    void prepare (int minimumLength)
    {
        size = ringSizeFor (minimumLength);
        stride = 2 * size + 3 * 16;
        rings.assign ((size_t) (2 * numStages * stride), 0.0f);
        writeIndex = 0;
    }

    void clear() noexcept
    {
        std::fill (rings.begin(), rings.end(), 0.0f);
        writeIndex = 0;
    }

    /** Both sides through their four stages, as AllpassStage::process in turn. */
    void process (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int numSamples) noexcept
    {
        process (inLeft, inRight, outLeft, outRight, numSamples, [] (int, int) {});
    }

    /** The same, calling then (start, count) as each few samples' outputs are done, so
        the caller's own per-sample work overlaps the next samples'. */
    template <typename Then>
    void process (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int numSamples, Then&& then) noexcept
    {
        using namespace reverbLanes;

        const float* in[2] = { inLeft, inRight };
        float* out[2] = { outLeft, outRight };
        float* ring[2][numStages];
        std::ptrdiff_t read[2][numStages];   // from the write position to the read
        auto runsFit = true;                  // every stage at least four samples long
        for (int ch = 0; ch < 2; ++ch)
        {
            for (int k = 0; k < numStages; ++k)
            {
                ring[ch][k] = rings.data() + (ch * numStages + k) * stride;
                read[ch][k] = size - length[ch][k];
                runsFit = runsFit && length[ch][k] >= 4;
            }
        }

        const auto mask = size - 1;
        auto w = writeIndex;

        auto single = [&] (int i)
        {
            for (int ch = 0; ch < 2; ++ch)
            {
                auto x = in[ch][i];
                for (int k = 0; k < numStages; ++k)
                {
                    const auto r = ring[ch][k][w + read[ch][k]];
                    const auto v = x + gain * r;
                    ring[ch][k][w] = v;
                    ring[ch][k][w + size] = v;
                    x = r - gain * v;
                }
                out[ch][i] = x;
            }
            w = (w + 1) & mask;
        };

        const auto g = splat (gain);
        int i = 0;
        for (; i + 4 <= numSamples; i += 4)
        {
            if (runsFit && w <= size - 4)
            {
                for (int ch = 0; ch < 2; ++ch)
                {
                    auto x = load (in[ch] + i);
                    for (int k = 0; k < numStages; ++k)
                    {
                        const auto r = load (ring[ch][k] + w + read[ch][k]);
                        const auto v = x + g * r;
                        store (ring[ch][k] + w, v);
                        store (ring[ch][k] + w + size, v);
                        x = r - g * v;
                    }
                    store (out[ch] + i, x);
                }
                w = (w + 4) & mask;
            }
            else
            {
                for (int j = 0; j < 4; ++j)
                    single (i + j);
            }
            then (i, 4);
        }

        for (; i < numSamples; ++i)
        {
            single (i);
            then (i, 1);
        }

        writeIndex = w;
    }
};

/** Repeats x = x + step (float additions, step > 0) up to count times, stopping after
    the first result at or above stopAt; returns the additions made. Within a binade
    every addition rounds the same way, so a run of them is one exact multiple: this
    costs a few operations per binade crossed, not per addition, and gives the bits the
    additions one by one would. */
inline int addRepeatedly (float& x, float step, int count, float stopAt) noexcept
{
    constexpr double top = 16777216.0, bottom = 8388608.0;   // 2^24 and 2^23 units: a binade's ends

    auto done = 0;
    while (done < count && x < stopAt)
    {
        // The float spacing around x, from its exponent bits (0 for zero and denormals).
        std::uint32_t bits = 0;
        std::memcpy (&bits, &x, sizeof (bits));
        const auto biased = (int) ((bits >> 23) & 0xffu);
        const auto unitBits = (std::uint64_t) (biased - 150 + 1023) << 52;
        double unit = 0.0;
        std::memcpy (&unit, &unitBits, sizeof (unit));
        const auto p = (double) x / unit;                   // x in units: a whole number
        const auto s = (double) step / unit;
        const auto r = std::floor (s + 0.5);                // what each addition adds, in units

        // Additions t = 1, 2, ... stay in the binade while every exact sum (and result)
        // does; at 0, or at a tie of the rounding, one addition at a time.
        auto valid = [&] (double t)
        {
            if (x > 0.0f)
                return p + (t - 1.0) * r + s < top && p + t * r < top;
            return p + (t - 1.0) * r + s <= -bottom;
        };

        auto jump = 0.0;
        const auto remaining = (double) (count - done);
        if (biased != 0 && r >= 1.0 && s - std::floor (s) != 0.5 && valid (1.0))
        {
            jump = x > 0.0f ? std::floor ((top - p - s) / r) + 1.0 : std::floor ((-bottom - p - s) / r) + 1.0;
            jump = std::min (std::max (jump, 1.0), remaining);
            while (jump < remaining && valid (jump + 1.0))
                jump += 1.0;
            while (jump > 1.0 && ! valid (jump))
                jump -= 1.0;

            // Stop at the first result at or above stopAt.
            if (x > 0.0f && (p + jump * r) * unit >= (double) stopAt)
            {
                auto first = std::max (1.0, std::ceil (((double) stopAt / unit - p) / r));
                while (first > 1.0 && (p + (first - 1.0) * r) * unit >= (double) stopAt)
                    first -= 1.0;
                while ((p + first * r) * unit < (double) stopAt)
                    first += 1.0;
                jump = first;
            }
        }

        if (jump >= 1.0)
        {
            x = (float) ((p + jump * r) * unit);   // exact: a float of this binade
            done += (int) jump;
        }
        else
        {
            x = x + step;
            ++done;
        }
    }
    return done;
}

/** True when every sample of the ring is within +-limit. */
inline bool allWithin (const std::vector<float>& samples, float limit) noexcept
{
    constexpr size_t piece = 1024;   // stops early once a piece is above the limit
    for (size_t start = 0; start < samples.size(); start += piece)
    {
        const auto n = (int) std::min (piece, samples.size() - start);
        const auto range = juce::FloatVectorOperations::findMinAndMax (samples.data() + start, n);
        if (range.getStart() < -limit || range.getEnd() > limit)
            return false;
    }
    return true;
}
