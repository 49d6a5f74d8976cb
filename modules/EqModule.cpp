#include "modules/EqModule.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
 #define VELMORA_EQ_SSE2 1
 #include <emmintrin.h>
#else
 #define VELMORA_EQ_SSE2 0
#endif

namespace
{
constexpr float offThresholdDb = 0.05f;
constexpr float lowCutOffHz = 20.5f;
constexpr float highCutOffHz = 19999.5f;
constexpr float detectorFloorDb = -90.0f;
constexpr float dynamicSpanDb = 12.0f; // the offset grows over this much level above the threshold
constexpr float maxDesignGainDb = 36.0f;

constexpr float envelopeFloor = 1.0e-9f; // -180 dB: flushed to 0

/** A dynamic bell's gain offset for a detector envelope. Envelopes at or below the threshold
    give no offset and those 12 dB above it the full range; only the span between needs the
    logarithm. (Under the -90 dB floor the level reads -90 dB, so the lower shortcut holds only
    for thresholds above it.) */
struct DynamicOffset
{
    explicit DynamicOffset (const EqBandSettings& s) noexcept
        : threshold (s.dynThr), range (s.dynRange),
          noOffsetBelow (s.dynThr >= detectorFloorDb ? std::pow (10.0f, s.dynThr * 0.05f) : -1.0f),
          fullOffsetFrom (std::pow (10.0f, (s.dynThr + dynamicSpanDb) * 0.05f))
    {
    }

    float operator() (float envelope) const noexcept
    {
        if (envelope <= noOffsetBelow)
            return 0.0f;

        if (envelope >= fullOffsetFrom)
            return range;

        const auto levelDb = envelope > 0.0f ? std::max (20.0f * std::log10 (envelope), detectorFloorDb) : detectorFloorDb;
        return juce::jlimit (0.0f, 1.0f, (levelDb - threshold) / dynamicSpanDb) * range;
    }

    float threshold, range, noOffsetBelow, fullOffsetFrom;
};

bool sameDesign (const EqBandSettings& a, const EqBandSettings& b) noexcept
{
    return a.slope == b.slope && a.chan == b.chan
        && approxEqual (a.freq, b.freq)
        && approxEqual (a.gain, b.gain)
        && approxEqual (a.q, b.q);
}

// Left and right travel together through each stage: one vector operation does the
// work of two scalar ones, lane for lane the same arithmetic.
#if defined(__GNUC__) || defined(__clang__)
using FloatPair = float __attribute__ ((vector_size (8)));
#else
struct FloatPair
{
    float v[2];
    float operator[] (int i) const noexcept { return v[i]; }
    friend FloatPair operator* (FloatPair a, FloatPair b) noexcept { return { { a.v[0] * b.v[0], a.v[1] * b.v[1] } }; }
    friend FloatPair operator+ (FloatPair a, FloatPair b) noexcept { return { { a.v[0] + b.v[0], a.v[1] + b.v[1] } }; }
    friend FloatPair operator- (FloatPair a, FloatPair b) noexcept { return { { a.v[0] - b.v[0], a.v[1] - b.v[1] } }; }
};
#endif

// A cascade of N stages sample by sample with its states in locals: the stages of one
// sample overlap with those of the next, and nothing is reloaded from memory. The stages may
// come from several bands in series: one pass through all of them overlaps far more work
// than a pass per band, whose samples each wait for the one before.
template <int N>
void cascadeStereo (BiquadStage* const* stages, float* left, float* right, int n) noexcept
{
    FloatPair b0[N], b1[N], b2[N], a1[N], a2[N], z1[N], z2[N];

    for (int k = 0; k < N; ++k)
    {
        const auto& st = *stages[k];
        const auto& c = st.coefficients;
        b0[k] = FloatPair { c.b0, c.b0 };
        b1[k] = FloatPair { c.b1, c.b1 };
        b2[k] = FloatPair { c.b2, c.b2 };
        a1[k] = FloatPair { c.a1, c.a1 };
        a2[k] = FloatPair { c.a2, c.a2 };
        z1[k] = FloatPair { st.states[0].z1, st.states[1].z1 };
        z2[k] = FloatPair { st.states[0].z2, st.states[1].z2 };
    }

    for (int i = 0; i < n; ++i)
    {
        FloatPair x { left[i], right[i] };

        for (int k = 0; k < N; ++k)
        {
            const auto y = x * b0[k] + z1[k];
            z1[k] = x * b1[k] - y * a1[k] + z2[k];
            z2[k] = x * b2[k] - y * a2[k];
            x = y;
        }

        left[i] = x[0];
        right[i] = x[1];
    }

    for (int k = 0; k < N; ++k)
    {
        auto& st = *stages[k];
        st.states[0] = { z1[k][0], z2[k][0] };
        st.states[1] = { z1[k][1], z2[k][1] };
    }
}

template <int N>
void cascadeMono (BiquadStage* const* stages, int state, float* x, int n) noexcept
{
    BiquadCoefficients<float> c[N];
    float z1[N], z2[N];

    for (int k = 0; k < N; ++k)
    {
        const auto& st = *stages[k];
        c[k] = st.coefficients;
        z1[k] = st.states[(size_t) state].z1;
        z2[k] = st.states[(size_t) state].z2;
    }

    for (int i = 0; i < n; ++i)
    {
        auto v = x[i];

        for (int k = 0; k < N; ++k)
        {
            const auto y = v * c[k].b0 + z1[k];
            z1[k] = v * c[k].b1 - y * c[k].a1 + z2[k];
            z2[k] = v * c[k].b2 - y * c[k].a2;
            v = y;
        }

        x[i] = v;
    }

    for (int k = 0; k < N; ++k)
        stages[k]->states[(size_t) state] = { z1[k], z2[k] };
}

#if VELMORA_EQ_SSE2
/** A stereo cascade with its stages in pairs, each pair in one four-lane register: lanes
    [L, R] of the first stage at sample s and [L, R] of the second at sample s - 1, whose
    input is what the first put out one iteration earlier. One set of four-lane operations
    does the work of both stages, lane for lane the same arithmetic as stage by stage, so the
    output is bit for bit that of the plain cascade. Pair p runs p samples behind the input;
    an odd last stage runs on its own, as far behind as the last pair's second stage. The
    first and last iterations of a block, where some lanes have no sample, keep those lanes'
    states as they were. */
template <int P, bool odd>
void cascadeStereoPaired (BiquadStage* const* stages, float* left, float* right, int n) noexcept
{
    constexpr int numPairs = P + (odd ? 1 : 0); // the odd stage runs as a pair with itself
    __m128 b0[numPairs], b1[numPairs], b2[numPairs], a1[numPairs], a2[numPairs], z1[numPairs], z2[numPairs];
    __m128 lowerOut[numPairs];

    const auto broadcast = [] (float first, float second) { return _mm_setr_ps (first, first, second, second); };

    for (int p = 0; p < numPairs; ++p)
    {
        const auto& a = *stages[2 * p];
        const auto& b = (odd && p == P) ? a : *stages[2 * p + 1];
        b0[p] = broadcast (a.coefficients.b0, b.coefficients.b0);
        b1[p] = broadcast (a.coefficients.b1, b.coefficients.b1);
        b2[p] = broadcast (a.coefficients.b2, b.coefficients.b2);
        a1[p] = broadcast (a.coefficients.a1, b.coefficients.a1);
        a2[p] = broadcast (a.coefficients.a2, b.coefficients.a2);
        z1[p] = _mm_setr_ps (a.states[0].z1, a.states[1].z1, b.states[0].z1, b.states[1].z1);
        z2[p] = _mm_setr_ps (a.states[0].z2, a.states[1].z2, b.states[0].z2, b.states[1].z2);
        lowerOut[p] = _mm_setzero_ps();
    }

    const auto input = [&] (int i)
    {
        return i < n ? _mm_unpacklo_ps (_mm_load_ss (left + i), _mm_load_ss (right + i)) : _mm_setzero_ps();
    };

    const auto store = [&] (int s, __m128 y)
    {
        _mm_store_ss (left + s, y);
        _mm_store_ss (right + s, _mm_shuffle_ps (y, y, _MM_SHUFFLE (1, 1, 1, 1)));
    };

    // One iteration: pair p works on samples i - p and i - p - 1. With masks, lanes whose
    // sample lies outside the block keep their states.
    const auto step = [&] (int i, bool masked)
    {
        auto in = input (i);

        for (int p = 0; p < P; ++p)
        {
            const auto x = _mm_movelh_ps (in, lowerOut[p]);
            const auto y = _mm_add_ps (_mm_mul_ps (x, b0[p]), z1[p]);
            auto newZ1 = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (x, b1[p]), _mm_mul_ps (y, a1[p])), z2[p]);
            auto newZ2 = _mm_sub_ps (_mm_mul_ps (x, b2[p]), _mm_mul_ps (y, a2[p]));

            if (masked)
            {
                const auto lower = i - p >= 0 && i - p < n;
                const auto upper = i - p - 1 >= 0 && i - p - 1 < n;
                const auto keep = _mm_castsi128_ps (_mm_setr_epi32 (lower ? -1 : 0, lower ? -1 : 0, upper ? -1 : 0, upper ? -1 : 0));
                newZ1 = _mm_or_ps (_mm_and_ps (keep, newZ1), _mm_andnot_ps (keep, z1[p]));
                newZ2 = _mm_or_ps (_mm_and_ps (keep, newZ2), _mm_andnot_ps (keep, z2[p]));
            }

            z1[p] = newZ1;
            z2[p] = newZ2;
            lowerOut[p] = y;
            in = _mm_movehl_ps (y, y);
        }

        if (odd)
        {
            // The last stage alone: its lanes 2 and 3 repeat lanes 0 and 1.
            const auto x = in;
            const auto y = _mm_add_ps (_mm_mul_ps (x, b0[P]), z1[P]);
            auto newZ1 = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (x, b1[P]), _mm_mul_ps (y, a1[P])), z2[P]);
            auto newZ2 = _mm_sub_ps (_mm_mul_ps (x, b2[P]), _mm_mul_ps (y, a2[P]));

            if (masked && ! (i - P >= 0 && i - P < n))
            {
                newZ1 = z1[P];
                newZ2 = z2[P];
            }

            z1[P] = newZ1;
            z2[P] = newZ2;
            in = y;
        }

        if (i - P >= 0 && (! masked || i - P < n))
            store (i - P, in);
    };

    const auto end = n + P;
    auto i = 0;

    if (n > P)
    {
        for (; i < P; ++i)
            step (i, true);

        for (; i < n; ++i)
            step (i, false);
    }

    for (; i < end; ++i)
        step (i, true);

    for (int p = 0; p < numPairs; ++p)
    {
        auto& a = *stages[2 * p];
        alignas (16) float lanes1[4], lanes2[4];
        _mm_store_ps (lanes1, z1[p]);
        _mm_store_ps (lanes2, z2[p]);
        a.states[0] = { lanes1[0], lanes2[0] };
        a.states[1] = { lanes1[1], lanes2[1] };

        if (! (odd && p == P))
        {
            auto& b = *stages[2 * p + 1];
            b.states[0] = { lanes1[2], lanes2[2] };
            b.states[1] = { lanes1[3], lanes2[3] };
        }
    }
}

/** A stereo pass of up to ten stages. */
void runStereoPass (BiquadStage* const* stages, int count, float* left, float* right, int n) noexcept
{
    switch (count)
    {
        case 1: cascadeStereo<1> (stages, left, right, n); break;
        case 2: cascadeStereoPaired<1, false> (stages, left, right, n); break;
        case 3: cascadeStereoPaired<1, true> (stages, left, right, n); break;
        case 4: cascadeStereoPaired<2, false> (stages, left, right, n); break;
        case 5: cascadeStereoPaired<2, true> (stages, left, right, n); break;
        case 6: cascadeStereoPaired<3, false> (stages, left, right, n); break;
        case 7: cascadeStereoPaired<3, true> (stages, left, right, n); break;
        case 8: cascadeStereoPaired<4, false> (stages, left, right, n); break;
        case 9: cascadeStereoPaired<4, true> (stages, left, right, n); break;
        default: cascadeStereoPaired<5, false> (stages, left, right, n); break;
    }
}

constexpr int maxStereoPass = 10;
#else
void runStereoPass (BiquadStage* const* stages, int count, float* left, float* right, int n) noexcept
{
    switch (count)
    {
        case 1: cascadeStereo<1> (stages, left, right, n); break;
        case 2: cascadeStereo<2> (stages, left, right, n); break;
        case 3: cascadeStereo<3> (stages, left, right, n); break;
        case 4: cascadeStereo<4> (stages, left, right, n); break;
        case 5: cascadeStereo<5> (stages, left, right, n); break;
        case 6: cascadeStereo<6> (stages, left, right, n); break;
        case 7: cascadeStereo<7> (stages, left, right, n); break;
        default: cascadeStereo<8> (stages, left, right, n); break;
    }
}

constexpr int maxStereoPass = 8;
#endif

/** Mono stages run together in one pass; longer lists run in passes of this many. */
constexpr int maxFusedStages = 8;

/** Runs a list of stages in series over a block: both channels with their own states
    (state < 0), or one signal through the given state. */
void runStages (BiquadStage* const* stages, int count, int state, float* left, float* right, int n) noexcept
{
    if (state < 0)
    {
        // Passes of equal length: a short pass left over would wait on its own recursion.
        const auto passes = (count + maxStereoPass - 1) / maxStereoPass;

        for (int done = 0, p = 0; p < passes; ++p)
        {
            const auto pass = (count - done) / (passes - p);
            runStereoPass (stages + done, pass, left, right, n);
            done += pass;
        }

        return;
    }

    for (; count > 0; stages += maxFusedStages, count -= maxFusedStages)
    {
        switch (std::min (count, maxFusedStages))
        {
            case 1: cascadeMono<1> (stages, state, left, n); break;
            case 2: cascadeMono<2> (stages, state, left, n); break;
            case 3: cascadeMono<3> (stages, state, left, n); break;
            case 4: cascadeMono<4> (stages, state, left, n); break;
            case 5: cascadeMono<5> (stages, state, left, n); break;
            case 6: cascadeMono<6> (stages, state, left, n); break;
            case 7: cascadeMono<7> (stages, state, left, n); break;
            default: cascadeMono<8> (stages, state, left, n); break;
        }
    }
}

/** The stages of a chain of bands in series, to be run in one go. */
struct StageList
{
    std::array<BiquadStage*, eqNumBands * EqBandFilter::maxStages> stages {};
    int count = 0;

    void append (EqBandFilter& filter) noexcept
    {
        for (int i = 0; i < filter.count; ++i)
            stages[(size_t) count++] = &filter.stages[(size_t) i];
    }

    /** Runs and empties the list. */
    void run (int state, float* left, float* right, int n) noexcept
    {
        runStages (stages.data(), count, state, left, right, n);
        count = 0;
    }
};

void runCascade (EqBandFilter& filter, int state, float* x, int n) noexcept
{
    StageList list;
    list.append (filter);
    list.run (state, x, nullptr, n);
}

void runCascadeStereo (EqBandFilter& filter, float* left, float* right, int n) noexcept
{
    StageList list;
    list.append (filter);
    list.run (-1, left, right, n);
}

// L/R <-> M/S in place: L, R become M = (L + R) / 2 and S = (L - R) / 2, and back
// with L = M + S, R = M - S.
void toMidSide (float* left, float* right, int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const auto l = left[i];
        const auto r = right[i];
        left[i] = (l + r) * 0.5f;
        right[i] = (l - r) * 0.5f;
    }
}

void toLeftRight (float* mid, float* side, int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const auto m = mid[i];
        const auto s = side[i];
        mid[i] = m + s;
        side[i] = m - s;
    }
}
} // namespace

void EqDynamicDetector::reset() noexcept
{
    filter.reset();
    lastFreq = -1.0f;
    lastQ = -1.0f;
    envelope = 0.0f;
    offsetDb = 0.0f;
    active = false;
    designCurrent = false;
}

void applyEqBandToBuffer (juce::AudioBuffer<float>& buffer, EqBandFilter& filter, int chan,
                          int startSample, int numSamples, int numChannels) noexcept
{
    if (numSamples <= 0 || numChannels <= 0 || filter.count <= 0)
        return;

    auto* left = buffer.getWritePointer (0, startSample);

    if (numChannels == 1)
    {
        if (chan != eqChannelSide && chan != eqChannelRight)
            runCascade (filter, 0, left, numSamples);

        return;
    }

    auto* right = buffer.getWritePointer (1, startSample);

    switch (chan)
    {
        case eqChannelMid:
            toMidSide (left, right, numSamples);
            runCascade (filter, 0, left, numSamples);
            toLeftRight (left, right, numSamples);
            break;

        case eqChannelSide:
            toMidSide (left, right, numSamples);
            runCascade (filter, 1, right, numSamples);
            toLeftRight (left, right, numSamples);
            break;

        case eqChannelLeft:
            runCascade (filter, 0, left, numSamples);
            break;

        case eqChannelRight:
            runCascade (filter, 1, right, numSamples);
            break;

        default:
            runCascadeStereo (filter, left, right, numSamples);
            break;
    }
}

EqModule::EqModule() noexcept
{
    for (auto& g : dynamicGainDb)
        g.store (0.0f, std::memory_order_relaxed);
}

bool EqModule::isBandOn (int band, const EqBandSettings& settings) noexcept
{
    switch (eqBandKindOf (band))
    {
        case EqBandKind::lowCut:  return settings.freq > lowCutOffHz;
        case EqBandKind::highCut: return settings.freq < highCutOffHz;
        case EqBandKind::lowShelf:
        case EqBandKind::highShelf:
            return std::abs (settings.gain) >= offThresholdDb;
        case EqBandKind::bell:
            return std::abs (settings.gain) >= offThresholdDb || isDynamicBell (band, settings);
    }

    return false;
}

bool EqModule::isDynamicBell (int band, const EqBandSettings& settings) noexcept
{
    return eqBandKindOf (band) == EqBandKind::bell && std::abs (settings.dynRange) >= offThresholdDb;
}

float EqModule::getDynamicGainDb (int band) const noexcept
{
    if (band < 0 || band >= eqNumBands)
        return 0.0f;

    return dynamicGainDb[(size_t) band].load (std::memory_order_relaxed);
}

void EqModule::prepare (double newSampleRate) noexcept
{
    sampleRate = preparedRate (newSampleRate);
    hasLastSettings = false;
    attackCoef = smoothingCoefficient (0.005, sampleRate);
    releaseCoef = smoothingCoefficient (0.15, sampleRate);

    for (auto& band : bands)
        band.reset();

    for (auto& detector : detectors)
        detector.reset();

    for (auto& g : dynamicGainDb)
        g.store (0.0f, std::memory_order_relaxed);

    // A second-order stage whose state is (z1, z2) rings on as a decaying wave of at most
    // about 2 (|z1| + |z2|) / sin (w), w its frequency in radians per sample (10 Hz at the
    // lowest); the bands after it may raise that by their boosts (hasFallenSilent).
    ringLimit = silenceThreshold * (float) std::sin (juce::MathConstants<double>::twoPi * 10.0 / sampleRate) / 2.0f;
    asleep = false;
}

bool EqModule::hasFallenSilent (const EqSettings& settings) const noexcept
{
    auto held = 0.0f;    // what the bands that run still hold
    auto boostDb = 0.0f; // the most the bands could raise a ring from an earlier one

    for (int b = 0; b < eqNumBands; ++b)
    {
        const auto& s = settings.bands[(size_t) b];
        if (! isBandOn (b, s))
            continue; // a band is cleared when it comes back on

        const auto& band = bands[(size_t) b];
        for (int i = 0; i < band.count; ++i)
            for (const auto& state : band.stages[(size_t) i].states)
                held += std::abs (state.z1) + std::abs (state.z2);

        switch (eqBandKindOf (b))
        {
            case EqBandKind::lowCut:
            case EqBandKind::highCut:
                boostDb += 12.0f; // the resonant sections of a steep cut peak by up to about 4
                break;
            case EqBandKind::lowShelf:
            case EqBandKind::highShelf:
                boostDb += std::max (s.gain, 0.0f);
                break;
            case EqBandKind::bell:
                boostDb += juce::jlimit (0.0f, maxDesignGainDb, s.gain + (isDynamicBell (b, s) ? std::max (s.dynRange, 0.0f) : 0.0f));
                break;
        }
    }

    return held <= ringLimit * std::pow (10.0f, -boostDb / 20.0f);
}

void EqModule::fallAsleep() noexcept
{
    // Everything below the limit is dropped.
    for (auto& band : bands)
        band.reset();

    for (auto& detector : detectors)
        detector.filter.reset();

    asleep = true;
}

void EqModule::advanceAsleep (const EqSettings& settings, int numSamples) noexcept
{
    // The design pass waits for the next block with sound: with every state at 0, designing
    // then gives what designing now would have. Only the dynamic bells move on meanwhile: on
    // silence their detectors hear nothing, so the envelopes release, and the offsets they
    // publish follow.
    for (int b = 2; b <= 5; ++b)
    {
        const auto& s = settings.bands[(size_t) b];
        auto& detector = detectors[(size_t) (b - 2)];

        if (! isDynamicBell (b, s))
        {
            if (detector.active)
                returnBellToStatic (b, s);

            dynamicGainDb[(size_t) b].store (0.0f, std::memory_order_relaxed);
            continue;
        }

        detector.active = true;

        // While the envelope can still set an offset it releases sample by sample, as the
        // running EQ releases it (float rounding through thousands of steps drifts some 1e-6
        // from a closed form, which would move the gain after waking); below that in closed
        // form.
        const DynamicOffset offsetFor (s);
        auto envelope = detector.envelope;
        auto i = 0;
        for (; i < numSamples && envelope > offsetFor.noOffsetBelow; ++i)
            envelope += (0.0f - envelope) * releaseCoef;

        if (i < numSamples)
            envelope = (float) (envelope * std::pow (1.0 - (double) releaseCoef, (double) (numSamples - i)));

        detector.envelope = envelope < envelopeFloor ? 0.0f : envelope;
        detector.offsetDb = offsetFor (detector.envelope);
        dynamicGainDb[(size_t) b].store (detector.offsetDb, std::memory_order_relaxed);
    }
}

void EqModule::returnBellToStatic (int band, const EqBandSettings& settings) noexcept
{
    // Undo the last dynamic gain: back to the static design, states kept.
    auto& detector = detectors[(size_t) (band - 2)];
    bands[(size_t) band].copyDesignFrom (designEqBand (band, settings, sampleRate));
    detector.filter.reset();
    detector.envelope = 0.0f;
    detector.offsetDb = 0.0f;
    detector.active = false;
    detector.designCurrent = false;
}

void EqModule::process (juce::AudioBuffer<float>& buffer, const EqSettings& settings) noexcept
{
    const auto numSamples = buffer.getNumSamples();
    const auto numChannels = buffer.getNumChannels();

    if (numSamples <= 0 || numChannels <= 0)
        return;

    // The decision is taken before the block: a block with sound is always processed.
    if (sleepOnSilence && isSilent (buffer) && (asleep || hasFallenSilent (settings)))
    {
        if (! asleep)
            fallAsleep();

        advanceAsleep (settings, numSamples);
        buffer.clear();
        return;
    }

    asleep = false;

    // Design pass: only bands whose shape moved are redesigned. States are cleared when
    // the cascade changes length, the band changes channel or it comes back on, so a
    // band never starts from the memory of a different filter or of old audio.
    for (int b = 0; b < eqNumBands; ++b)
    {
        const auto& s = settings.bands[(size_t) b];
        const auto& last = lastSettings.bands[(size_t) b];
        auto& band = bands[(size_t) b];

        const auto nowOn = isBandOn (b, s);
        const auto switchedOn = nowOn && ! (hasLastSettings && isBandOn (b, last));

        if (! (hasLastSettings && sameDesign (s, last)))
        {
            const auto design = designEqBand (b, s, sampleRate);
            const auto countChanged = design.count != band.count;
            const auto chanChanged = hasLastSettings && s.chan != last.chan;
            band.copyDesignFrom (design);
            lastSettings.bands[(size_t) b] = s;

            if (eqBandKindOf (b) == EqBandKind::bell)
                detectors[(size_t) (b - 2)].designCurrent = false;

            if (countChanged || chanChanged)
                band.reset();
        }

        if (switchedOn)
            band.reset();

        // The shape fields move only with a redesign, so a slow drift still adds up to
        // one; the dynamic fields follow every block, so "was on" describes the last one.
        auto& kept = lastSettings.bands[(size_t) b];
        kept.dynThr = s.dynThr;
        kept.dynRange = s.dynRange;
    }

    hasLastSettings = true;

    // Processing pass. Consecutive static bands that filter the channels alike (stereo, or
    // whatever reaches the one channel of a mono block) are gathered and run as one cascade.
    auto* left = buffer.getWritePointer (0);
    auto* right = numChannels > 1 ? buffer.getWritePointer (1) : nullptr;
    StageList run;
    const auto flush = [&] { run.run (numChannels > 1 ? -1 : 0, left, right, numSamples); };

    for (int b = 0; b < eqNumBands; ++b)
    {
        const auto& s = settings.bands[(size_t) b];

        if (eqBandKindOf (b) == EqBandKind::bell)
        {
            if (isDynamicBell (b, s))
            {
                flush();
                processDynamicBand (buffer, b, s, numSamples, numChannels);
                continue;
            }

            if (detectors[(size_t) (b - 2)].active)
                returnBellToStatic (b, s);

            dynamicGainDb[(size_t) b].store (0.0f, std::memory_order_relaxed);
        }

        if (! isBandOn (b, s))
            continue;

        if (numChannels == 1 && (s.chan == eqChannelSide || s.chan == eqChannelRight))
            continue; // nothing of a mono block reaches it

        if (numChannels == 1 || s.chan < eqChannelMid || s.chan > eqChannelRight)
        {
            run.append (bands[(size_t) b]);
        }
        else
        {
            flush();
            applyEqBandToBuffer (buffer, bands[(size_t) b], s.chan, 0, numSamples, numChannels);
        }
    }

    flush();
}

void EqModule::processDynamicBand (juce::AudioBuffer<float>& buffer, int band, const EqBandSettings& settings,
                                   int numSamples, int numChannels) noexcept
{
    auto& detector = detectors[(size_t) (band - 2)];
    detector.active = true;

    if (! approxEqual (settings.freq, detector.lastFreq) || ! approxEqual (settings.q, detector.lastQ))
    {
        detector.lastFreq = settings.freq;
        detector.lastQ = settings.q;
        const auto freq = juce::jlimit (10.0, 0.49 * sampleRate, (double) settings.freq);
        detector.filter.setCoefficients (cookbook::bandPass (sampleRate, freq, juce::jlimit (0.1, 18.0, (double) settings.q)));
        detector.filter.reset(); // the envelope carries on
    }

    // The detector hears x = wL L + wR R: mid (L + R) / 2, side (L - R) / 2, or one
    // side alone; on a mono block the side and the right channel are silent.
    const auto chan = settings.chan;
    const auto* left = buffer.getReadPointer (0);
    const auto* right = buffer.getReadPointer (numChannels > 1 ? 1 : 0);
    auto wL = 0.5f;
    auto wR = 0.5f;

    if (numChannels == 1)
    {
        wL = (chan == eqChannelSide || chan == eqChannelRight) ? 0.0f : 1.0f;
        wR = 0.0f;
    }
    else if (chan == eqChannelSide)
    {
        wR = -0.5f;
    }
    else if (chan == eqChannelLeft || chan == eqChannelRight)
    {
        wL = chan == eqChannelLeft ? 1.0f : 0.0f;
        wR = 1.0f - wL;
    }

    const DynamicOffset offsetFor (settings);

    const auto c = detector.filter.coefficients;
    auto& bandFilter = bands[(size_t) band];
    auto dynamicDesign = settings;

    for (int start = 0; start < numSamples; start += dynamicSubBlock)
    {
        const auto count = std::min (dynamicSubBlock, numSamples - start);

        // Measure this sub-block first, then apply the gain measured from it.
        auto z1 = detector.filter.states[0].z1;
        auto z2 = detector.filter.states[0].z2;
        auto envelope = detector.envelope;

        for (int i = start; i < start + count; ++i)
        {
            const auto x = left[i] * wL + right[i] * wR;
            const auto y = x * c.b0 + z1;
            z1 = x * c.b1 - y * c.a1 + z2;
            z2 = x * c.b2 - y * c.a2;

            const auto level = std::abs (y);
            envelope += (level - envelope) * (level > envelope ? attackCoef : releaseCoef);
        }

        // Below the -90 dB floor the envelope no longer matters; flushing it keeps a
        // long silence from decaying into denormals.
        if (envelope < envelopeFloor)
            envelope = 0.0f;

        detector.filter.states[0] = { z1, z2 };
        detector.envelope = envelope;
        detector.offsetDb = offsetFor (envelope);

        // A steady offset (fully over or under the threshold) keeps its design.
        const auto gain = juce::jlimit (-maxDesignGainDb, maxDesignGainDb, settings.gain + detector.offsetDb);

        if (! (detector.designCurrent && gain == detector.designedGainDb))
        {
            dynamicDesign.gain = gain;
            bandFilter.copyDesignFrom (designEqBand (band, dynamicDesign, sampleRate));
            detector.designedGainDb = gain;
            detector.designCurrent = true;
        }

        applyEqBandToBuffer (buffer, bandFilter, chan, start, count, numChannels);
    }

    dynamicGainDb[(size_t) band].store (detector.offsetDb, std::memory_order_relaxed);
}
