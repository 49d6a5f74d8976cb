/*
 * Renders the clean, dj, svf and sem filter voices from topology-preserving state-variable
 * sections, running a channel pair as the two lanes of one vector. For a chunk of moving ramps,
 * design fills per-sample coefficient arrays, keeping the last tangent and section design in
 * members so a resting ramp recomputes nothing; renderClean, renderDj and renderSvf/renderSem then
 * read those arrays and add each voice's wet mix, scaled by its gain, into an accumulator. For
 * steady values, renderSteady designs once through the same caches and runs pipelined loops that
 * pack two sections into one four-lane vector, writing in place. design must run before the chunk
 * renders of the same chunk; the ladder, ms20 and comb voices have no state here.
 */
#include "modules/StateVariableVoices.h"
#include "modules/StereoQuad.h"

#include <algorithm>

namespace
{
// Fixed Q of the clean voice's second high-cut and low-cut sections (hiB, loB); they share the
// main sections' tangents, so they are redesigned only when those tangents move.
constexpr float butterworthQ = 0.707f;
// Fixed Q of the dj band-pass section, whose tangent is either the high-cut or the low-cut one.
constexpr float djBandPassQ = 1.5f;

using Pair = StereoPair;
using PairCoefficients = StateVariableVoices::PairCoefficients;

/** Both channels' states of one state-variable section. */
struct PairState
{
    Pair s1, s2;

    // Without a second channel lane 1 starts from a zero state; it runs alongside but storeTo
    // never writes it back.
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

/** Each sample's coefficients as TptCoefficients::set (g[i], q[i]) designs them, or with q
    null as setTangent (g[i]) does with the one 1/Q `r2`: two samples at a time in SSE2
    doubles where available (the same operations, so the same values). */
void designPairCoefficients (int len, const float* g, const float* q, float r2, PairCoefficients* c) noexcept
{
    // The SSE2 path writes the array as raw floats: each sample takes six, g g gr gr h h, one copy
    // per lane.
    static_assert (sizeof (PairCoefficients) == 6 * sizeof (float), "laid out as six floats");
    int i = 0;

#if FILTER_PAIR_SSE2
    const auto one = _mm_set1_pd (1.0);
    auto* out = reinterpret_cast<float*> (c);

    // Two samples per pass; an odd last sample goes to the scalar loop below.
    for (; i + 1 < len; i += 2)
    {
        const auto gs = StereoPair::load (g + i).v;
        // With per-sample Q, 1 / Q is divided in double and rounded to float; otherwise the
        // caller's r2 is used for both samples.
        const auto r2s = q != nullptr ? _mm_cvtpd_ps (_mm_div_pd (one, _mm_cvtps_pd (StereoPair::load (q + i).v))) : _mm_set1_ps (r2);
        // 1 + r2 g + g g with the products in float and the sums in double; for g = 1 and r2 = 1 /
        // 0.707 = 1.414 it is 3.414, so h = 0.293.
        const auto denominator = _mm_add_pd (_mm_add_pd (one, _mm_cvtps_pd (_mm_mul_ps (r2s, gs))), _mm_cvtps_pd (_mm_mul_ps (gs, gs)));
        const auto h = _mm_cvtpd_ps (_mm_div_pd (one, denominator));
        const auto gr = _mm_add_ps (gs, r2s);

        // Samples i and i + 1 are twelve floats: g g gr gr h h of each.
        const auto g2 = _mm_unpacklo_ps (gs, gs), gr2 = _mm_unpacklo_ps (gr, gr), h2 = _mm_unpacklo_ps (h, h);
        // The three stores give g0 g0 gr0 gr0, then h0 h0 g1 g1, then gr1 gr1 h1 h1.
        _mm_storeu_ps (out + 6 * i, _mm_movelh_ps (g2, gr2));
        _mm_storeu_ps (out + 6 * i + 4, _mm_shuffle_ps (h2, g2, _MM_SHUFFLE (3, 2, 1, 0)));
        _mm_storeu_ps (out + 6 * i + 8, _mm_movehl_ps (h2, gr2));
    }
#endif

    // The odd tail, or every sample when SSE2 is unavailable.
    for (; i < len; ++i)
    {
        TptCoefficients t;

        if (q != nullptr)
        {
            t.set (g[i], q[i]);
        }
        else
        {
            // r2 is set before setTangent so the design keeps this 1 / Q and recomputes only the
            // tangent-dependent terms.
            t.r2 = r2;
            t.setTangent (g[i]);
        }

        c[i] = PairCoefficients::from (t);
    }
}

/** TptFilter::step on both lanes. */
inline PairOutputs tptStep (Pair x, const PairCoefficients& c, PairState& s) noexcept
{
    const auto g = Pair::load (c.g);
    // High-pass output: the input less both integrator states' feedback, scaled by h = 1 / (1 + r2
    // g + g g).
    const auto yHP = Pair::load (c.h) * (x - s.s1 * Pair::load (c.gr) - s.s2);

    const auto yBP = yHP * g + s.s1;
    // Trapezoidal integrator: the new state is the old one plus twice g times its input, since yBP
    // already holds one g-step.
    s.s1 = yHP * g + yBP;

    const auto yLP = yBP * g + s.s2;
    s.s2 = yBP * g + yLP;

    return { yLP, yBP, yHP };
}
} // namespace

void StateVariableVoices::prepare (double newSampleRate, int numChannels)
{
    sampleRate = newSampleRate;
    // Keeps prewarped cutoffs below Nyquist: at 44100 Hz the limit is 21609 Hz.
    cutoffLimit = (float) (0.49 * sampleRate);

    for (auto* f : { &cleanLowPass1, &cleanLowPass2, &djLowPass, &svfLowPass, &semLowPass })
    {
        f->prepare (numChannels);
        f->setOutput (TptFilter::Output::lowPass);
    }

    for (auto* f : { &cleanHighPass1, &cleanHighPass2, &djHighPass, &svfHighPass, &semHighPass })
    {
        f->prepare (numChannels);
        f->setOutput (TptFilter::Output::highPass);
    }

    djBandPass.prepare (numChannels);
    djBandPass.setOutput (TptFilter::Output::bandPass);

    // Clearing the caches forces the first design after prepare to compute every tangent and
    // section.
    highCutTangent = {};
    lowCutTangent = {};

    for (auto* section : { &highCutSection, &lowCutSection, &highCutButterworth, &lowCutButterworth, &djBandSection })
        *section = {};

    // -1 differs from any drive the ramps deliver, so the first drive sample recomputes the dj
    // scale and norm.
    djDriveValue = -1.0f;
}

void StateVariableVoices::reset() noexcept
{
    // Clears all eleven sections' states; the coefficient caches are kept.
    for (auto* f : { &cleanLowPass1, &cleanLowPass2, &cleanHighPass1, &cleanHighPass2, &djLowPass, &djHighPass,
                     &djBandPass, &svfLowPass, &svfHighPass, &semLowPass, &semHighPass })
        f->reset();
}

void StateVariableVoices::resetVoice (FilterVoice voice) noexcept
{
    switch (voice)
    {
        case FilterVoice::clean:
            for (auto* f : { &cleanLowPass1, &cleanLowPass2, &cleanHighPass1, &cleanHighPass2 })
                f->reset();
            break;

        case FilterVoice::dj:
            for (auto* f : { &djLowPass, &djHighPass, &djBandPass })
                f->reset();
            break;

        case FilterVoice::svf:
            svfLowPass.reset();
            svfHighPass.reset();
            break;

        case FilterVoice::sem:
            semLowPass.reset();
            semHighPass.reset();
            break;

        // These voices hold no state in this class.
        case FilterVoice::ladder:
        case FilterVoice::ms20:
        case FilterVoice::comb:
            break;
    }
}

bool StateVariableVoices::isQuiet (FilterVoice voice, float threshold) const noexcept
{
    const auto quiet = [threshold] (std::initializer_list<const Svf*> sections)
    {
        for (const auto* f : sections)
            if (! f->isQuiet (threshold))
                return false;

        return true;
    };

    switch (voice)
    {
        case FilterVoice::clean: return quiet ({ &cleanLowPass1, &cleanLowPass2, &cleanHighPass1, &cleanHighPass2 });
        case FilterVoice::dj:    return quiet ({ &djLowPass, &djHighPass, &djBandPass });
        case FilterVoice::svf:   return quiet ({ &svfLowPass, &svfHighPass });
        case FilterVoice::sem:   return quiet ({ &semLowPass, &semHighPass });
        case FilterVoice::ladder:
        case FilterVoice::ms20:
        case FilterVoice::comb:
            break;
    }

    // Voices without sections here count as quiet.
    return true;
}

void StateVariableVoices::design (const FilterRampChunk& v, int len, bool sectionsOn, bool cleanOn, bool djOn,
                                  bool djBandFollowsHighCut) noexcept
{
    // Each pass keeps its cache in locals and recomputes only where its input moved; a
    // resting ramp costs a compare per sample.
    if (sectionsOn)
    {
        const auto limit = cutoffLimit; // state-variable cutoffs stay below Nyquist at low rates
        const auto rate = sampleRate;

        // A moving cutoff is prewarped per sample from pi fc / rate (1000 Hz at 48000 Hz gives
        // 0.0654) and the cache takes the last cutoff and tangent; a resting one fills the chunk
        // with the cached tangent for its clamped first cutoff.
        const auto tangents = [len, limit, rate] (const float* cut, bool moves, SharedTangent& cache, float* g)
        {
            // Works on a local copy written back at the end, so the per-sample loop keeps it in
            // registers.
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
                std::fill (g, g + len, local.get (std::min (cut[0], limit), rate));
            }

            cache = local;
        };

        // The t ramp tunes the high cut (low-pass sections), the o ramp the low cut (high-pass
        // sections).
        tangents (v.t, v.tMoves, highCutTangent, gHigh);
        tangents (v.o, v.oMoves, lowCutTangent, gLow);

        // q == nullptr: the section's Q is fixedQ.
        const auto sections = [len] (const float* g, bool gMoves, const float* q, bool qMoves, float fixedQ,
                                     SharedSection& cache, PairCoefficients* c)
        {
            auto local = cache;

            // Only a moving Q forces a full per-sample design.
            if (q != nullptr && qMoves)
            {
                // The design is a function of (g, Q) alone, so every sample can be designed
                // afresh; the cache then holds the last.
                designPairCoefficients (len, g, q, 0.0f, c);
                local.tune (g[len - 1], q[len - 1]);
            }
            else if (gMoves)
            {
                // A steady Q: 1 / Q stands and only the tangent moves (TptCoefficients::setTangent).
                local.tune (g[0], q != nullptr ? q[0] : fixedQ);
                // The cache is first tuned at the first tangent to obtain 1 / Q, every sample is
                // then designed with that r2, and the cache is retuned at the last tangent so the
                // next chunk starts from it.
                designPairCoefficients (len, g, nullptr, local.coefficients.r2, c);
                local.tune (g[len - 1], q != nullptr ? q[0] : fixedQ);
            }
            else
            {
                local.tune (g[0], q != nullptr ? q[0] : fixedQ);
                std::fill (c, c + len, PairCoefficients::from (local.coefficients));
            }

            cache = local;
        };

        sections (gHigh, v.tMoves, v.qh, v.qhMoves, 0.0f, highCutSection, hiC);
        sections (gLow, v.oMoves, v.ql, v.qlMoves, 0.0f, lowCutSection, loC);

        if (cleanOn)
        {
            // Computed only when the clean voice runs, as only renderClean reads hiB and loB.
            sections (gHigh, v.tMoves, nullptr, false, butterworthQ, highCutButterworth, hiB);
            sections (gLow, v.oMoves, nullptr, false, butterworthQ, lowCutButterworth, loB);
        }

        if (djOn)
        {
            // The band-pass centre follows the chosen cutoff's tangents.
            if (djBandFollowsHighCut)
                sections (gHigh, v.tMoves, nullptr, false, djBandPassQ, djBandSection, bandC);
            else
                sections (gLow, v.oMoves, nullptr, false, djBandPassQ, djBandSection, bandC);
        }
    }

    // Runs even when sectionsOn is false, so the drive cache stays current for renderDj.
    if (djOn)
    {
        auto value = djDriveValue, scale = djDriveScale, norm = djDriveNorm;

        for (int i = 0; i < len; ++i)
        {
            if (v.dr[i] != value)
            {
                value = v.dr[i];
                scale = 6.0f * value + 1.0f;
                // tanh (x scale) times norm maps an input of 1 to 1; drive 0.5 gives scale 4 and
                // norm 1.00067.
                norm = 1.0f / std::tanh (scale);
            }

            djScale[i] = scale;
            djNorm[i] = norm;
        }

        djDriveValue = value;
        djDriveScale = scale;
        djDriveNorm = norm;
    }
}

void StateVariableVoices::renderClean (const FilterRampChunk& v, int ch0, bool hasSecond, const float* xi, float* acc, int len) noexcept
{
    const auto* gain = v.gains[(size_t) FilterVoice::clean];
    // States are loaded once, stepped in locals and stored back at the end, so a chunk touches the
    // filters only twice.
    auto lp1 = PairState::from (cleanLowPass1, ch0, hasSecond), lp2 = PairState::from (cleanLowPass2, ch0, hasSecond);
    auto hp1 = PairState::from (cleanHighPass1, ch0, hasSecond), hp2 = PairState::from (cleanHighPass2, ch0, hasSecond);

    for (int i = 0; i < len; ++i)
    {
        // xi and acc are interleaved: sample i's two channels sit at 2 i and 2 i + 1.
        const auto x = Pair::load (xi + 2 * i);
        const auto a = tptStep (x, hiC[i], lp1).lowPass;
        const auto b = tptStep (a, hiB[i], lp2).lowPass;
        // lb blends between one and two low-pass sections; hb does the same for the high-pass pair
        // below.
        const auto m = a + (b - a) * Pair::all (v.lb[i]);
        const auto s = tptStep (m, loC[i], hp1).highPass;
        const auto d = tptStep (s, loB[i], hp2).highPass;
        // The chain ends in the th gain; filterWetMix then mixes it with the dry x by g, and the
        // voice gain lets several voices crossfade in acc.
        const auto y = (s + (d - s) * Pair::all (v.hb[i])) * Pair::all (v.th[i]);
        (Pair::load (acc + 2 * i) + filterWetMix (x, y, v.g[i]) * Pair::all (gain[i])).store (acc + 2 * i);
    }

    lp1.storeTo (cleanLowPass1, ch0, hasSecond);
    lp2.storeTo (cleanLowPass2, ch0, hasSecond);
    hp1.storeTo (cleanHighPass1, ch0, hasSecond);
    hp2.storeTo (cleanHighPass2, ch0, hasSecond);
}

void StateVariableVoices::renderDj (const FilterRampChunk& v, int ch0, bool hasSecond, const float* xi, float* acc, int len) noexcept
{
    const auto* gain = v.gains[(size_t) FilterVoice::dj];
    auto lp = PairState::from (djLowPass, ch0, hasSecond), hp = PairState::from (djHighPass, ch0, hasSecond);
    auto bp = PairState::from (djBandPass, ch0, hasSecond);

    for (int i = 0; i < len; ++i)
    {
        const auto x = Pair::load (xi + 2 * i);
        // The high cut's low-pass feeds the low cut's high-pass.
        const auto o2 = tptStep (tptStep (x, hiC[i], lp).lowPass, loC[i], hp).highPass;
        const auto p = tptStep (o2, bandC[i], bp).bandPass;
        // Below a drive of 1e-4 the band is left unshaped, skipping the tanh.
        const auto shaped = v.dr[i] <= 1.0e-4f ? p : (p * Pair::all (djScale[i])).fastTanh() * Pair::all (djNorm[i]);
        // Only the shaping's difference is added back, so a dj amount of 0, or no drive, leaves
        // plain o2.
        const auto y = o2 + (shaped - p) * Pair::all (v.dj[i]);
        (Pair::load (acc + 2 * i) + filterWetMix (x, y, v.g[i]) * Pair::all (gain[i])).store (acc + 2 * i);
    }

    lp.storeTo (djLowPass, ch0, hasSecond);
    hp.storeTo (djHighPass, ch0, hasSecond);
    bp.storeTo (djBandPass, ch0, hasSecond);
}

// svf and sem differ only in their sections and the gain row they read.
void StateVariableVoices::renderTwoSections (Svf& lowPass, Svf& highPass, FilterVoice voice, const FilterRampChunk& v, int ch0,
                                             bool hasSecond, const float* xi, float* acc, int len) noexcept
{
    const auto* gain = v.gains[(size_t) voice];
    auto lp = PairState::from (lowPass, ch0, hasSecond), hp = PairState::from (highPass, ch0, hasSecond);

    for (int i = 0; i < len; ++i)
    {
        const auto x = Pair::load (xi + 2 * i);
        const auto y = tptStep (tptStep (x, hiC[i], lp).lowPass, loC[i], hp).highPass;
        (Pair::load (acc + 2 * i) + filterWetMix (x, y, v.g[i]) * Pair::all (gain[i])).store (acc + 2 * i);
    }

    lp.storeTo (lowPass, ch0, hasSecond);
    hp.storeTo (highPass, ch0, hasSecond);
}

void StateVariableVoices::renderSvf (const FilterRampChunk& v, int ch0, bool hasSecond, const float* xi, float* acc, int len) noexcept
{
    renderTwoSections (svfLowPass, svfHighPass, FilterVoice::svf, v, ch0, hasSecond, xi, acc, len);
}

void StateVariableVoices::renderSem (const FilterRampChunk& v, int ch0, bool hasSecond, const float* xi, float* acc, int len) noexcept
{
    renderTwoSections (semLowPass, semHighPass, FilterVoice::sem, v, ch0, hasSecond, xi, acc, len);
}

//==============================================================================
namespace
{
using Quad = StereoQuad;

/** Two sections' coefficients: one section in lanes 0 and 1, the other in lanes 2 and 3. */
struct QuadCoefficients
{
    Quad g, gr, h;

    // Both lanes of a PairCoefficients hold the same value, so lane 0 of each serves both
    // channels.
    static QuadCoefficients of (const PairCoefficients& low, const PairCoefficients& high) noexcept
    {
        return { Quad::halves (low.g[0], high.g[0]), Quad::halves (low.gr[0], high.gr[0]), Quad::halves (low.h[0], high.h[0]) };
    }
};

/** Both channels' states of two sections, laid out as QuadCoefficients. */
struct QuadState
{
    Quad s1, s2;

    // Lanes 0 and 1 are the low section's two channels, lanes 2 and 3 the high section's.
    static QuadState from (TptFilter& low, TptFilter& high, int ch0, bool hasSecond) noexcept
    {
        const auto a = low.getState (ch0);
        const auto b = hasSecond ? low.getState (ch0 + 1) : TptFilter::State {};
        const auto c = high.getState (ch0);
        const auto d = hasSecond ? high.getState (ch0 + 1) : TptFilter::State {};
        return { Quad::of (a.s1, b.s1, c.s1, d.s1), Quad::of (a.s2, b.s2, c.s2, d.s2) };
    }

    void storeTo (TptFilter& low, TptFilter& high, int ch0, bool hasSecond) const noexcept
    {
        low.setState (ch0, { s1.lane (0), s2.lane (0) });
        high.setState (ch0, { s1.lane (2), s2.lane (2) });

        if (hasSecond)
        {
            low.setState (ch0 + 1, { s1.lane (1), s2.lane (1) });
            high.setState (ch0 + 1, { s1.lane (3), s2.lane (3) });
        }
    }

    /** Puts back the lanes of a section that sat the last step out. */
    void keepIdle (const QuadState& before, bool lowRuns, bool highRuns) noexcept
    {
        if (lowRuns && highRuns)
            return;

        // A section that must not have stepped gets its pre-step state back, in both s1 and s2.
        s1 = Quad::join (lowRuns ? s1 : before.s1, highRuns ? s1 : before.s1);
        s2 = Quad::join (lowRuns ? s2 : before.s2, highRuns ? s2 : before.s2);
    }
};

struct QuadOutputs
{
    Quad lowPass, bandPass, highPass;
};

/** TptFilter::step on all four lanes. */
forcedinline QuadOutputs tptStep (Quad x, const QuadCoefficients& c, QuadState& s) noexcept
{
    const auto yHP = c.h * (x - s.s1 * c.gr - s.s2);

    const auto yBP = yHP * c.g + s.s1;
    s.s1 = yHP * c.g + yBP;

    const auto yLP = yBP * c.g + s.s2;
    s.s2 = yBP * c.g + yLP;

    return { yLP, yBP, yHP };
}

/** What the chunked render leaves for a voice sounding alone at full gain: the accumulator's
    0 plus the wet mix times a voice gain of 1. */
forcedinline void storeSteady (float* p, Pair x, Pair y, float g) noexcept
{
    (Pair::all (0.0f) + filterWetMix (x, y, g) * Pair::all (1.0f)).store (p);
}

/** Runs iterations 0..n + lag - 1 of a pipelined loop: the first `lag` and the last `lag`
    through `partial` (where some sections idle), the rest through `full`. */
template <typename Partial, typename Full>
forcedinline void runPipelined (int n, int lag, Partial&& partial, Full&& full) noexcept
{
    // With n below lag the middle loop is empty and the tail starts at lag; n = 2, lag = 3 runs 0,
    // 1, 2 and then 3, 4, five iterations in all.
    for (int t = 0; t < lag; ++t)
        partial (t);

    for (int t = lag; t < n; ++t)
        full (t);

    for (int t = std::max (lag, n); t < n + lag; ++t)
        partial (t);
}
} // namespace

StateVariableVoices::SteadyDesign StateVariableVoices::designSteady (const FilterSteadyValues& v, FilterVoice voice,
                                                                     bool djBandFollowsHighCut) noexcept
{
    // As design() does for a chunk in which nothing moves.
    SteadyDesign d {};
    // Uses the same caches as design, so steady and moving chunks continue from each other's last
    // design.
    const auto gH = highCutTangent.get (std::min (v.t, cutoffLimit), sampleRate);
    const auto gL = lowCutTangent.get (std::min (v.o, cutoffLimit), sampleRate);

    const auto section = [] (SharedSection& cache, float g, float q)
    {
        cache.tune (g, q);
        return PairCoefficients::from (cache.coefficients);
    };

    d.highCut = section (highCutSection, gH, v.qh);
    d.lowCut = section (lowCutSection, gL, v.ql);

    if (voice == FilterVoice::clean)
    {
        d.highCutButterworth = section (highCutButterworth, gH, butterworthQ);
        d.lowCutButterworth = section (lowCutButterworth, gL, butterworthQ);
    }

    if (voice == FilterVoice::dj)
    {
        d.band = section (djBandSection, djBandFollowsHighCut ? gH : gL, djBandPassQ);

        // Updates the shared drive cache only on change, as design does.
        if (v.dr != djDriveValue)
        {
            djDriveValue = v.dr;
            djDriveScale = 6.0f * v.dr + 1.0f;
            djDriveNorm = 1.0f / std::tanh (djDriveScale);
        }

        d.djScale = djDriveScale;
        d.djNorm = djDriveNorm;
    }

    return d;
}

void StateVariableVoices::renderSteady (FilterVoice voice, const FilterSteadyValues& v, bool djBandFollowsHighCut, int ch0,
                                        bool hasSecond, float* io, int n) noexcept
{
    const auto d = designSteady (v, voice, djBandFollowsHighCut);

    switch (voice)
    {
        case FilterVoice::clean: renderSteadyClean (v, d, ch0, hasSecond, io, n); break;
        case FilterVoice::dj:    renderSteadyDj (v, d, ch0, hasSecond, io, n); break;
        case FilterVoice::svf:   renderSteadyTwoSections (svfLowPass, svfHighPass, v, d, ch0, hasSecond, io, n); break;
        case FilterVoice::sem:   renderSteadyTwoSections (semLowPass, semHighPass, v, d, ch0, hasSecond, io, n); break;
        case FilterVoice::ladder:
        case FilterVoice::ms20:
        case FilterVoice::comb:
            break;
    }
}

void StateVariableVoices::renderSteadyClean (const FilterSteadyValues& v, const SteadyDesign& d, int ch0, bool hasSecond,
                                             float* io, int n) noexcept
{
    // Iteration t runs LP1 on sample t and LP2 on t - 1 (one quad), HP1 on t - 2 and HP2 on
    // t - 3 (the other): each section reads what its feeder gave an iteration earlier, so the
    // two quads' steps do not wait for each other.
    const auto lowCoefficients = QuadCoefficients::of (d.highCut, d.highCutButterworth);
    // The low-pass quad takes the high-cut designs and the high-pass quad the low-cut ones.
    const auto highCoefficients = QuadCoefficients::of (d.lowCut, d.lowCutButterworth);
    auto lows = QuadState::from (cleanLowPass1, cleanLowPass2, ch0, hasSecond);
    auto highs = QuadState::from (cleanHighPass1, cleanHighPass2, ch0, hasSecond);
    const auto lb = Quad::all (v.lb);
    const auto hb = Pair::all (v.hb), th = Pair::all (v.th);
    const auto g = v.g;
    const auto zero = Quad::all (0.0f);

    // Pipeline registers carrying each stage's output to the next iteration.
    Quad a = zero, m = zero, s = zero; // LP1's last output, the last blend into HP1, HP1's last output

    const auto step = [&] (int t, auto idles)
    {
        constexpr bool partial = decltype (idles)::value;
        // In the partial iterations a stage runs only while its sample lies in 0..n - 1: LP1 for t
        // < n, LP2 for 1..n, HP1 for 2..n + 1, HP2 from 3 on.
        const bool lp1 = ! partial || t < n, lp2 = ! partial || (t >= 1 && t <= n);
        const bool hp1 = ! partial || (t >= 2 && t <= n + 1), hp2 = ! partial || t >= 3;

        const auto lowsBefore = lows, highsBefore = highs;
        // Past the end a zero stands in for the input, so io is never read beyond n samples.
        const auto x = lp1 ? Quad::loadPair (io + 2 * t) : zero;

        // Lanes 0-1 take the new input, lanes 2-3 LP1's previous output for LP2.
        const auto o1 = tptStep (Quad::lowHalves (x, a), lowCoefficients, lows).lowPass; // a[t], b[t - 1]
        const auto b = o1.upperDown();
        // Uses last iteration's a, so a[t - 1] and b[t - 1] are of the same sample.
        const auto blend = a + (b - a) * lb;                                            // m[t - 1]
        const auto o2 = tptStep (Quad::lowHalves (m, s), highCoefficients, highs).highPass; // s[t - 2], d[t - 3]

        if (hp2)
        {
            // Sample t - 3 was read three iterations earlier and still holds the dry input the wet
            // mix needs.
            auto* p = io + 2 * (t - 3);
            const auto sPair = s.lowPair();
            const auto y = (sPair + (o2.upperDown().lowPair() - sPair) * hb) * th;
            storeSteady (p, Pair::load (p), y, g);
        }

        if constexpr (partial)
        {
            // Undoes the steps of sections that ran on a padding sample.
            lows.keepIdle (lowsBefore, lp1, lp2);
            highs.keepIdle (highsBefore, hp1, hp2);
        }

        // Rotated only after all uses above, which read the previous iteration's values.
        a = o1;
        m = blend;
        s = o2;
    };

    // A lag of 3 for a four-stage chain: the last section reaches sample n - 1 at t = n + 2.
    runPipelined (
        n, 3, [&] (int t) { step (t, std::true_type {}); }, [&] (int t) { step (t, std::false_type {}); });

    lows.storeTo (cleanLowPass1, cleanLowPass2, ch0, hasSecond);
    highs.storeTo (cleanHighPass1, cleanHighPass2, ch0, hasSecond);
}

void StateVariableVoices::renderSteadyTwoSections (Svf& lowPass, Svf& highPass, const FilterSteadyValues& v,
                                                   const SteadyDesign& d, int ch0, bool hasSecond, float* io, int n) noexcept
{
    // Iteration t runs the low-pass on sample t and the high-pass on t - 1.
    const auto coefficients = QuadCoefficients::of (d.highCut, d.lowCut);
    auto sections = QuadState::from (lowPass, highPass, ch0, hasSecond);
    const auto g = v.g;
    const auto zero = Quad::all (0.0f);
    Quad lp = zero;

    const auto step = [&] (int t, auto idles)
    {
        constexpr bool partial = decltype (idles)::value;
        // The low-pass runs while t < n, the high-pass from t = 1, one sample behind.
        const bool lowRuns = ! partial || t < n, highRuns = ! partial || t >= 1;

        const auto before = sections;
        const auto x = lowRuns ? Quad::loadPair (io + 2 * t) : zero;
        // Lanes 2-3 carry the previous low-pass output into the high-pass section.
        const auto o = tptStep (Quad::lowHalves (x, lp), coefficients, sections);

        if (highRuns)
        {
            auto* p = io + 2 * (t - 1);
            // Sample t - 1 still holds its dry input here.
            storeSteady (p, Pair::load (p), o.highPass.upperDown().lowPair(), g);
        }

        if constexpr (partial)
            sections.keepIdle (before, lowRuns, highRuns);

        lp = o.lowPass;
    };

    runPipelined (
        n, 1, [&] (int t) { step (t, std::true_type {}); }, [&] (int t) { step (t, std::false_type {}); });

    sections.storeTo (lowPass, highPass, ch0, hasSecond);
}

void StateVariableVoices::renderSteadyDj (const FilterSteadyValues& v, const SteadyDesign& d, int ch0, bool hasSecond, float* io,
                                          int n) noexcept
{
    // Iteration t runs the low-pass on sample t, the high-pass on t - 1 (one quad) and the
    // band-pass on t - 2.
    const auto coefficients = QuadCoefficients::of (d.highCut, d.lowCut);
    auto sections = QuadState::from (djLowPass, djHighPass, ch0, hasSecond);
    auto band = PairState::from (djBandPass, ch0, hasSecond);
    // The same 1e-4 threshold as renderDj, so steady and chunked output agree.
    const auto driven = v.dr > 1.0e-4f;
    const auto scale = Pair::all (d.djScale), norm = Pair::all (d.djNorm), amount = Pair::all (v.dj);
    const auto g = v.g;
    const auto zero = Quad::all (0.0f);
    Quad lp = zero, o2 = zero;

    const auto step = [&] (int t, auto idles)
    {
        constexpr bool partial = decltype (idles)::value;
        // Three stages, so a lag of 2; the band-pass writes sample t - 2.
        const bool lowRuns = ! partial || t < n, highRuns = ! partial || (t >= 1 && t <= n), bandRuns = ! partial || t >= 2;

        const auto before = sections;
        const auto x = lowRuns ? Quad::loadPair (io + 2 * t) : zero;
        const auto o = tptStep (Quad::lowHalves (x, lp), coefficients, sections);

        if (bandRuns)
        {
            auto* p = io + 2 * (t - 2);
            const auto filtered = o2.lowPair();
            // The band-pass runs in its own pair state and only on bandRuns, so it needs no idle
            // restore.
            const auto bp = tptStep (filtered, d.band, band).bandPass;
            const auto shaped = driven ? (bp * scale).fastTanh() * norm : bp;
            storeSteady (p, Pair::load (p), filtered + (shaped - bp) * amount, g);
        }

        if constexpr (partial)
            sections.keepIdle (before, lowRuns, highRuns);

        lp = o.lowPass;
        // The high-pass output moves to the low lanes so the next iteration's band stage reads it
        // as a pair.
        o2 = o.highPass.upperDown();
    };

    runPipelined (
        n, 2, [&] (int t) { step (t, std::true_type {}); }, [&] (int t) { step (t, std::false_type {}); });

    sections.storeTo (djLowPass, djHighPass, ch0, hasSecond);
    band.storeTo (djBandPass, ch0, hasSecond);
}
