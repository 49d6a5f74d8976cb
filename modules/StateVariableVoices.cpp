#include "modules/StateVariableVoices.h"

#include <algorithm>

namespace
{
constexpr float butterworthQ = 0.707f;
constexpr float djBandPassQ = 1.5f;

using Pair = StereoPair;
using PairCoefficients = StateVariableVoices::PairCoefficients;

/** Both channels' states of one state-variable section. */
struct PairState
{
    Pair s1, s2;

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

/** TptFilter::step on both lanes. */
inline PairOutputs tptStep (Pair x, const PairCoefficients& c, PairState& s) noexcept
{
    const auto g = Pair::load (c.g);
    const auto yHP = Pair::load (c.h) * (x - s.s1 * Pair::load (c.gr) - s.s2);

    const auto yBP = yHP * g + s.s1;
    s.s1 = yHP * g + yBP;

    const auto yLP = yBP * g + s.s2;
    s.s2 = yBP * g + yLP;

    return { yLP, yBP, yHP };
}
} // namespace

void StateVariableVoices::prepare (double newSampleRate, int numChannels)
{
    sampleRate = newSampleRate;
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

    highCutTangent = {};
    lowCutTangent = {};

    for (auto* section : { &highCutSection, &lowCutSection, &highCutButterworth, &lowCutButterworth, &djBandSection })
        *section = {};

    djDriveValue = -1.0f;
}

void StateVariableVoices::reset() noexcept
{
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

        case FilterVoice::ladder:
        case FilterVoice::ms20:
        case FilterVoice::comb:
            break;
    }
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

        const auto tangents = [len, limit, rate] (const float* cut, bool moves, SharedTangent& cache, float* g)
        {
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

        tangents (v.t, v.tMoves, highCutTangent, gHigh);
        tangents (v.o, v.oMoves, lowCutTangent, gLow);

        // q == nullptr: the section's Q is fixedQ.
        const auto sections = [len] (const float* g, bool gMoves, const float* q, bool qMoves, float fixedQ,
                                     SharedSection& cache, PairCoefficients* c)
        {
            auto local = cache;

            if (q != nullptr && qMoves)
            {
                for (int i = 0; i < len; ++i)
                {
                    local.tune (g[i], q[i]);
                    c[i] = PairCoefficients::from (local.coefficients);
                }
            }
            else if (gMoves)
            {
                // A steady Q: 1 / Q stands and only the tangent moves (TptCoefficients::setTangent).
                local.tune (g[0], q != nullptr ? q[0] : fixedQ);
                const auto r2 = local.coefficients.r2;

                for (int i = 0; i < len; ++i)
                {
                    TptCoefficients t;
                    t.r2 = r2;
                    t.setTangent (g[i]);
                    c[i] = PairCoefficients::from (t);
                }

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
            sections (gHigh, v.tMoves, nullptr, false, butterworthQ, highCutButterworth, hiB);
            sections (gLow, v.oMoves, nullptr, false, butterworthQ, lowCutButterworth, loB);
        }

        if (djOn)
        {
            if (djBandFollowsHighCut)
                sections (gHigh, v.tMoves, nullptr, false, djBandPassQ, djBandSection, bandC);
            else
                sections (gLow, v.oMoves, nullptr, false, djBandPassQ, djBandSection, bandC);
        }
    }

    if (djOn)
    {
        auto value = djDriveValue, scale = djDriveScale, norm = djDriveNorm;

        for (int i = 0; i < len; ++i)
        {
            if (v.dr[i] != value)
            {
                value = v.dr[i];
                scale = 6.0f * value + 1.0f;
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
    auto lp1 = PairState::from (cleanLowPass1, ch0, hasSecond), lp2 = PairState::from (cleanLowPass2, ch0, hasSecond);
    auto hp1 = PairState::from (cleanHighPass1, ch0, hasSecond), hp2 = PairState::from (cleanHighPass2, ch0, hasSecond);

    for (int i = 0; i < len; ++i)
    {
        const auto x = Pair::load (xi + 2 * i);
        const auto a = tptStep (x, hiC[i], lp1).lowPass;
        const auto b = tptStep (a, hiB[i], lp2).lowPass;
        const auto m = a + (b - a) * Pair::all (v.lb[i]);
        const auto s = tptStep (m, loC[i], hp1).highPass;
        const auto d = tptStep (s, loB[i], hp2).highPass;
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
        const auto o2 = tptStep (tptStep (x, hiC[i], lp).lowPass, loC[i], hp).highPass;
        const auto p = tptStep (o2, bandC[i], bp).bandPass;
        const auto shaped = v.dr[i] <= 1.0e-4f ? p : (p * Pair::all (djScale[i])).fastTanh() * Pair::all (djNorm[i]);
        const auto y = o2 + (shaped - p) * Pair::all (v.dj[i]);
        (Pair::load (acc + 2 * i) + filterWetMix (x, y, v.g[i]) * Pair::all (gain[i])).store (acc + 2 * i);
    }

    lp.storeTo (djLowPass, ch0, hasSecond);
    hp.storeTo (djHighPass, ch0, hasSecond);
    bp.storeTo (djBandPass, ch0, hasSecond);
}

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
