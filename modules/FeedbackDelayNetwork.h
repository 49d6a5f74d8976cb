#pragma once

#include "modules/DspCore.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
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
/** (a1, a0, a3, a2) and (a2, a3, a0, a1). */
inline F4 swapPairs (F4 a) noexcept { return { _mm_shuffle_ps (a.v, a.v, _MM_SHUFFLE (2, 3, 0, 1)) }; }
inline F4 swapHalves (F4 a) noexcept { return { _mm_shuffle_ps (a.v, a.v, _MM_SHUFFLE (1, 0, 3, 2)) }; }

inline I4 splatInt (int x) noexcept { return { _mm_set1_epi32 (x) }; }
inline I4 intLanes (int a, int b, int c, int d) noexcept { return { _mm_setr_epi32 (a, b, c, d) }; }
inline I4 loadInt (const int* p) noexcept { return { _mm_loadu_si128 (reinterpret_cast<const __m128i*> (p)) }; }
inline I4 operator+ (I4 a, I4 b) noexcept { return { _mm_add_epi32 (a.v, b.v) }; }
inline I4 operator- (I4 a, I4 b) noexcept { return { _mm_sub_epi32 (a.v, b.v) }; }
inline I4 operator& (I4 a, I4 b) noexcept { return { _mm_and_si128 (a.v, b.v) }; }
template <int bits>
inline I4 shiftLeft (I4 a) noexcept { return { _mm_slli_epi32 (a.v, bits) }; }
/** (int) a, truncating; a must fit an int. */
inline I4 truncate (F4 a) noexcept { return { _mm_cvttps_epi32 (a.v) }; }
inline F4 toFloat (I4 a) noexcept { return { _mm_cvtepi32_ps (a.v) }; }

/** base[index[k]] for each lane; every index must be non-negative. */
inline F4 gather (const float* base, I4 index) noexcept
{
    alignas (16) unsigned int at[4];
    _mm_store_si128 (reinterpret_cast<__m128i*> (at), index.v);
    return { _mm_setr_ps (base[at[0]], base[at[1]], base[at[2]], base[at[3]]) };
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
inline F4 swapHalves (F4 a) noexcept { return { { a.v[2], a.v[3], a.v[0], a.v[1] } }; }

inline I4 splatInt (int x) noexcept { return { { x, x, x, x } }; }
inline I4 intLanes (int a, int b, int c, int d) noexcept { return { { a, b, c, d } }; }
inline I4 loadInt (const int* p) noexcept { return { { p[0], p[1], p[2], p[3] } }; }
inline I4 operator+ (I4 a, I4 b) noexcept { return eachIntLane ([&] (int k) { return a.v[k] + b.v[k]; }); }
inline I4 operator- (I4 a, I4 b) noexcept { return eachIntLane ([&] (int k) { return a.v[k] - b.v[k]; }); }
inline I4 operator& (I4 a, I4 b) noexcept { return eachIntLane ([&] (int k) { return a.v[k] & b.v[k]; }); }
template <int bits>
inline I4 shiftLeft (I4 a) noexcept { return eachIntLane ([&] (int k) { return a.v[k] << bits; }); }
inline I4 truncate (F4 a) noexcept { return eachIntLane ([&] (int k) { return (int) a.v[k]; }); }
inline F4 toFloat (I4 a) noexcept { return eachLane ([&] (int k) { return (float) a.v[k]; }); }
inline F4 gather (const float* base, I4 index) noexcept
{
    return eachLane ([&] (int k) { return base[index.v[k]]; });
}
#endif

/** base[offsets[k]] for each lane. */
inline F4 gather (const float* base, const std::ptrdiff_t* offsets) noexcept
{
    return lanes (base[offsets[0]], base[offsets[1]], base[offsets[2]], base[offsets[3]]);
}
} // namespace reverbLanes

/** AllpassStage::process for a whole-sample length that fits its buffer (the reverb's
    stages always do): the same result without the interpolating read. */
inline float processWholeSampleAllpass (AllpassStage& stage, float x) noexcept
{
    auto& b = stage.buffer;
    const auto r = b.samples[(size_t) ((b.writeIndex - stage.length) & b.mask)];
    const auto w = x + stage.gain * r;
    b.samples[(size_t) b.writeIndex] = w;
    b.writeIndex = (b.writeIndex + 1) & b.mask;
    return r - stage.gain * w;
}

/** Two rings written in lockstep (same size, same write index) read at the same
    distance: DelayBuffer::readInterpolated on both, sharing the index work. */
inline void readInterpolatedPair (const DelayBuffer& a, const DelayBuffer& b, float d, float& outA, float& outB) noexcept
{
    jassert (a.mask == b.mask && a.writeIndex == b.writeIndex && ! a.samples.empty());
    const auto c = juce::jlimit (0.0f, (float) (a.mask - 2), d);
    const auto i = (int) c;
    const auto f = c - (float) i;
    const auto newer = (size_t) ((a.writeIndex - 1 - i) & a.mask);
    const auto older = (size_t) ((a.writeIndex - 2 - i) & a.mask);
    outA = a.samples[newer] + (a.samples[older] - a.samples[newer]) * f;
    outB = b.samples[newer] + (b.samples[older] - b.samples[newer]) * f;
}

/** In place: the 8-point Hadamard transform, normalised by 1/sqrt(8) so it keeps energy. */
void hadamardTransform8 (float v[8]) noexcept;

/** The late reverberator: eight modulated delay lines, each followed in the loop by
    two all-passes, with per-line damping, a two-band (below/above 400 Hz) decay set
    from RT60 and a Hadamard feedback matrix. Frozen, the loop is lossless and
    unmodulated with whole-sample line lengths, so a tail holds indefinitely.
    Audio thread only after prepare.

    All eight lines are written every sample, and so are all sixteen loop all-passes,
    so each group lives in one interleaved ring ([position][line]) with one write
    index: a sample's eight writes are one contiguous store and the per-line maths
    runs as two four-lane vectors. Reads behave exactly as DelayBuffer::readInterpolated
    and AllpassStage::process would on per-line rings of the usual sizes (the read
    clamp of each line is that of its own ring). */
class FeedbackDelayNetwork
{
public:
    static constexpr int numLines = 8;

    /** Sizes every ring for line-length factors up to maxSize. Allocates. */
    void prepare (double sampleRate, float maxSize);
    void clear() noexcept;

    /** Once per block. sizeFactor scales the line lengths, rt60 in seconds (above
        400 Hz; lowDecayFactor scales it below), dampHz the in-loop low-pass, modDepth
        in samples, freeze 0..1 (1 = lossless), diffusion scales the loop all-passes. */
    void setParameters (float sizeFactor, float rt60, float dampHz, float lowDecayFactor,
                        float modDepth, float freeze, float diffusion) noexcept;

    void processSample (float inLeft, float inRight, float& outLeft, float& outRight) noexcept;

    /** processSample over numSamples pairs, with the state kept in registers. The
        outputs may not alias the inputs. */
    void processBlock (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int numSamples) noexcept;

    bool isFrozen() const noexcept { return frozen; }
    float getLineLength (int line) const noexcept { return currentLength[line]; }

private:
    void updateAllpassOffsets() noexcept;

    template <bool snapToTarget>
    void run (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int numSamples) noexcept;

    // Interleaved lines, [row][line], row p + 1 holding position p; row 0 repeats the
    // last position, so a read's older neighbour is always the row before its newer one.
    std::vector<float> lineRing;
    int lineMask = 0, lineWrite = 0;
    alignas (16) float lineMaxDelay[numLines] {};   // read clamp: size - 3 of the line's own ring
    // [stage][row][line]: each stage's ring is stored twice over, row p and row
    // p + size holding position p, so a read is a fixed offset from the write row.
    std::vector<float> allpassRing;
    int allpassSize = 0, allpassWrite = 0, allpassStride = 0;
    int allpassLength[numLines][2] {};              // lengths before the minimum of 2
    int allpassDelay[2][numLines] {};               // lengths in use, by stage
    std::ptrdiff_t allpassReadOffset[2][numLines] {};   // floats from the write row to the read
    float allpassGain = 0.7f;                       // every loop all-pass has the same gain
    alignas (16) float dampState[numLines] {};
    alignas (16) float dampCoef[numLines] {};
    alignas (16) float lowState[numLines] {};
    alignas (16) float splitCoef[numLines] {};
    alignas (16) float highGain[numLines] {};
    alignas (16) float lowGain[numLines] {};
    alignas (16) float currentLength[numLines] {};
    alignas (16) float targetLength[numLines] {};
    alignas (16) float lfoPhase[numLines] {};
    alignas (16) float lfoIncrement[numLines] {};
    float modDepth = 0.0f;
    double rateScale = 1.0;
    bool frozen = false;
    double sampleRate = fallbackSampleRate;
};
