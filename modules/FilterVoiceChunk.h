#pragma once

#include "modules/TptFilter.h"

// What the Filter module's voices share: the character list, the chunk of ramp values the
// module lays out for them before they run, and the values of a block in which nothing moves.

/** The seven filter characters, in the order of the "flt.mode" choices. */
enum class FilterVoice : int
{
    clean = 0,
    dj,
    ladder,
    svf,
    ms20,
    sem,
    comb
};

constexpr int numFilterVoices = 7;

/** The module runs its block in chunks of this many samples. */
constexpr int filterChunkSize = 64;

/** The ramp values of one chunk, per sample (only those the sounding voices read are
    filled), from which each voice designs its coefficients and runs. */
struct FilterRampChunk
{
    static constexpr int size = filterChunkSize;

    float t[size], o[size], qh[size], ql[size], th[size], dr[size], dj[size];
    float lb[size], hb[size], k[size], h[size], cf[size], ca[size], fb[size];
    float cq[size], g[size];
    float gains[numFilterVoices][size];
    bool tMoves = true, oMoves = true, qhMoves = true, qlMoves = true; // false: the whole chunk holds one value
    bool kMoves = true, hMoves = true;
};

/** The ramp values of a block in which no ramp moves: the voice that sounds alone, at full
    gain, runs with these in registers and needs no per-sample coefficients. */
struct FilterSteadyValues
{
    float t, o, qh, ql, th, dr, dj, lb, hb, k, h, cf, ca, fb, cq, g;
};

/** The dry/wet blend every non-COMB contribution goes through. */
inline StereoPair filterWetMix (StereoPair x, StereoPair y, float g) noexcept
{
    return g >= 1.0f ? y : x + (y - x) * StereoPair::all (g);
}
