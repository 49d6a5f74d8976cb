#include "modules/EqModule.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
 #define VELMORA_EQ_SSE2 1
 #include <emmintrin.h>
#else
 #define VELMORA_EQ_SSE2 0
#endif

// Four-lane double registers where the compiler can build a function for AVX on its own and
// the processor is asked at start-up whether it has them (the rest of the build assumes only
// SSE2).
#if VELMORA_EQ_SSE2 && (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
 #define VELMORA_EQ_AVX 1
 #include <immintrin.h>
#else
 #define VELMORA_EQ_AVX 0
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

// The stages run in double (see BiquadStage) and each band's output is rounded to float, as
// EqBandFilter::processSample rounds it: a run of several bands in one pass gives the same
// samples as the bands one after another.
//
// A cascade of N stages sample by sample with its coefficients and states in locals: the
// stages of one sample overlap with those of the next, and nothing is reloaded from memory.
// The stages may come from several bands in series: one pass through all of them overlaps far
// more work than a pass per band, whose samples each wait for the one before. bandEnd[k] marks
// the last stage of a band; the pass's last stage always ends one.
template <int N>
void cascadeMono (BiquadStage* const* stages, const bool* bandEnd, int state, float* x, int n) noexcept
{
    BiquadCoefficients<double> c[N];
    double z1[N], z2[N];
    bool roundAfter[N];

    for (int k = 0; k < N; ++k)
    {
        const auto& st = *stages[k];
        c[k] = st.coefficientsDouble;
        z1[k] = st.states[(size_t) state].z1;
        z2[k] = st.states[(size_t) state].z2;
        roundAfter[k] = bandEnd[k];
    }

    for (int i = 0; i < n; ++i)
    {
        auto v = (double) x[i];

        for (int k = 0; k < N; ++k)
        {
            const auto y = v * c[k].b0 + z1[k];
            z1[k] = v * c[k].b1 - y * c[k].a1 + z2[k];
            z2[k] = v * c[k].b2 - y * c[k].a2;
            v = (k < N - 1 && roundAfter[k]) ? (double) (float) y : y;
        }

        x[i] = (float) v;
    }

    for (int k = 0; k < N; ++k)
        stages[k]->states[(size_t) state] = { z1[k], z2[k] };
}

#if VELMORA_EQ_SSE2
/** Both channels at once, left and right in the two lanes of one register: lane for lane the
    arithmetic of cascadeMono. */
template <int N>
void cascadeStereo (BiquadStage* const* stages, const bool* bandEnd, float* left, float* right, int n) noexcept
{
    __m128d b0[N], b1[N], b2[N], a1[N], a2[N], z1[N], z2[N];
    bool roundAfter[N];

    for (int k = 0; k < N; ++k)
    {
        const auto& st = *stages[k];
        const auto& c = st.coefficientsDouble;
        b0[k] = _mm_set1_pd (c.b0);
        b1[k] = _mm_set1_pd (c.b1);
        b2[k] = _mm_set1_pd (c.b2);
        a1[k] = _mm_set1_pd (c.a1);
        a2[k] = _mm_set1_pd (c.a2);
        z1[k] = _mm_setr_pd (st.states[0].z1, st.states[1].z1);
        z2[k] = _mm_setr_pd (st.states[0].z2, st.states[1].z2);
        roundAfter[k] = bandEnd[k];
    }

    for (int i = 0; i < n; ++i)
    {
        auto x = _mm_cvtps_pd (_mm_unpacklo_ps (_mm_load_ss (left + i), _mm_load_ss (right + i)));

        for (int k = 0; k < N; ++k)
        {
            const auto y = _mm_add_pd (_mm_mul_pd (x, b0[k]), z1[k]);
            z1[k] = _mm_add_pd (_mm_sub_pd (_mm_mul_pd (x, b1[k]), _mm_mul_pd (y, a1[k])), z2[k]);
            z2[k] = _mm_sub_pd (_mm_mul_pd (x, b2[k]), _mm_mul_pd (y, a2[k]));
            x = (k < N - 1 && roundAfter[k]) ? _mm_cvtps_pd (_mm_cvtpd_ps (y)) : y;
        }

        const auto out = _mm_cvtpd_ps (x);
        _mm_store_ss (left + i, out);
        _mm_store_ss (right + i, _mm_shuffle_ps (out, out, _MM_SHUFFLE (1, 1, 1, 1)));
    }

    for (int k = 0; k < N; ++k)
    {
        alignas (16) double lanes1[2], lanes2[2];
        _mm_store_pd (lanes1, z1[k]);
        _mm_store_pd (lanes2, z2[k]);
        stages[k]->states[0] = { lanes1[0], lanes2[0] };
        stages[k]->states[1] = { lanes1[1], lanes2[1] };
    }
}
#else
template <int N>
void cascadeStereo (BiquadStage* const* stages, const bool* bandEnd, float* left, float* right, int n) noexcept
{
    cascadeMono<N> (stages, bandEnd, 0, left, n);
    cascadeMono<N> (stages, bandEnd, 1, right, n);
}
#endif

#if VELMORA_EQ_AVX
/** True when the processor and the system run AVX (asked once, before main). */
const bool hasAvx = []
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx") != 0;
}();

// AVX code lives in functions built for it (lambdas would not inherit the target).
#define VELMORA_EQ_AVX_FUNCTION __attribute__ ((target ("avx")))

/** A stereo cascade with its stages in pairs, each pair in one four-lane register: lanes
    [L, R] of the first stage at sample s and [L, R] of the second at sample s - 1, whose
    input is what the first put out one iteration earlier. One set of four-lane operations
    does the work of both stages, lane for lane the arithmetic of cascadeStereo (band ends
    rounded alike), so the output is bit for bit the same. Pair p runs p samples behind the
    input; an odd last stage runs on its own, as far behind as the last pair's second stage.
    The first and last iterations of a block, where some lanes have no sample, keep those
    lanes' states as they were. (One function without lambdas: a lambda would not be built
    for AVX.) */
template <int P, bool odd>
__attribute__ ((target ("avx"))) void cascadeStereoPaired (BiquadStage* const* stages, const bool* bandEnd,
                                                             float* left, float* right, int n) noexcept
{
    constexpr int numPairs = P + (odd ? 1 : 0); // the odd stage runs as a pair with itself
    __m256d b0[numPairs], b1[numPairs], b2[numPairs], a1[numPairs], a2[numPairs], z1[numPairs], z2[numPairs];
    __m128d lowerOut[numPairs];
    bool roundLower[numPairs], roundUpper[numPairs]; // the stage ends a band: its output is rounded to float

    for (int p = 0; p < numPairs; ++p)
    {
        const auto& a = *stages[2 * p];
        const auto& b = (odd && p == P) ? a : *stages[2 * p + 1];
        const auto& ca = a.coefficientsDouble;
        const auto& cb = b.coefficientsDouble;
        b0[p] = _mm256_setr_pd (ca.b0, ca.b0, cb.b0, cb.b0);
        b1[p] = _mm256_setr_pd (ca.b1, ca.b1, cb.b1, cb.b1);
        b2[p] = _mm256_setr_pd (ca.b2, ca.b2, cb.b2, cb.b2);
        a1[p] = _mm256_setr_pd (ca.a1, ca.a1, cb.a1, cb.a1);
        a2[p] = _mm256_setr_pd (ca.a2, ca.a2, cb.a2, cb.a2);
        z1[p] = _mm256_setr_pd (a.states[0].z1, a.states[1].z1, b.states[0].z1, b.states[1].z1);
        z2[p] = _mm256_setr_pd (a.states[0].z2, a.states[1].z2, b.states[0].z2, b.states[1].z2);
        lowerOut[p] = _mm_setzero_pd();
        roundLower[p] = bandEnd[2 * p];
        roundUpper[p] = ! (odd && p == P) && bandEnd[2 * p + 1];
    }

    // Iteration i: pair p works on samples i - p and i - p - 1. In the first P and the last
    // P iterations (masked), lanes whose sample lies outside the block keep their states.
    for (int i = 0; i < n + P; ++i)
    {
        const auto masked = i < P || i >= n;
        auto in = i < n ? _mm_cvtps_pd (_mm_unpacklo_ps (_mm_load_ss (left + i), _mm_load_ss (right + i))) : _mm_setzero_pd();

        for (int p = 0; p < P; ++p)
        {
            const auto x = _mm256_insertf128_pd (_mm256_castpd128_pd256 (in), lowerOut[p], 1);
            const auto y = _mm256_add_pd (_mm256_mul_pd (x, b0[p]), z1[p]);
            auto newZ1 = _mm256_add_pd (_mm256_sub_pd (_mm256_mul_pd (x, b1[p]), _mm256_mul_pd (y, a1[p])), z2[p]);
            auto newZ2 = _mm256_sub_pd (_mm256_mul_pd (x, b2[p]), _mm256_mul_pd (y, a2[p]));

            if (masked)
            {
                const auto lower = i - p >= 0 && i - p < n;
                const auto upper = i - p - 1 >= 0 && i - p - 1 < n;
                const auto keep = _mm256_castsi256_pd (_mm256_setr_epi64x (lower ? -1 : 0, lower ? -1 : 0, upper ? -1 : 0, upper ? -1 : 0));
                newZ1 = _mm256_blendv_pd (z1[p], newZ1, keep);
                newZ2 = _mm256_blendv_pd (z2[p], newZ2, keep);
            }

            z1[p] = newZ1;
            z2[p] = newZ2;

            const auto lowerY = _mm256_castpd256_pd128 (y);
            const auto upperY = _mm256_extractf128_pd (y, 1);
            lowerOut[p] = roundLower[p] ? _mm_cvtps_pd (_mm_cvtpd_ps (lowerY)) : lowerY;
            in = roundUpper[p] ? _mm_cvtps_pd (_mm_cvtpd_ps (upperY)) : upperY;
        }

        if (odd)
        {
            // The last stage alone: its lanes 2 and 3 repeat lanes 0 and 1.
            const auto x = _mm256_insertf128_pd (_mm256_castpd128_pd256 (in), in, 1);
            const auto y = _mm256_add_pd (_mm256_mul_pd (x, b0[P]), z1[P]);
            const auto newZ1 = _mm256_add_pd (_mm256_sub_pd (_mm256_mul_pd (x, b1[P]), _mm256_mul_pd (y, a1[P])), z2[P]);
            const auto newZ2 = _mm256_sub_pd (_mm256_mul_pd (x, b2[P]), _mm256_mul_pd (y, a2[P]));

            if (! masked || (i - P >= 0 && i - P < n))
            {
                z1[P] = newZ1;
                z2[P] = newZ2;
            }

            in = _mm256_castpd256_pd128 (y);
        }

        if (i - P >= 0 && i - P < n)
        {
            const auto out = _mm_cvtpd_ps (in);
            _mm_store_ss (left + i - P, out);
            _mm_store_ss (right + i - P, _mm_shuffle_ps (out, out, _MM_SHUFFLE (1, 1, 1, 1)));
        }
    }

    for (int p = 0; p < numPairs; ++p)
    {
        auto& a = *stages[2 * p];
        alignas (32) double lanes1[4], lanes2[4];
        _mm256_store_pd (lanes1, z1[p]);
        _mm256_store_pd (lanes2, z2[p]);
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
#endif

/** The most stages one pass runs. */
constexpr int maxPassStages = 8;

/** A stereo pass of 1 to maxPassStages stages. */
template <int N>
void runStereoPass (BiquadStage* const* stages, const bool* bandEnd, float* left, float* right, int n, bool forceSse2) noexcept
{
#if VELMORA_EQ_AVX
    if (N > 1 && hasAvx && ! forceSse2)
    {
        cascadeStereoPaired<N / 2, N % 2 == 1> (stages, bandEnd, left, right, n);
        return;
    }
#else
    juce::ignoreUnused (forceSse2);
#endif

    cascadeStereo<N> (stages, bandEnd, left, right, n);
}

/** Runs a list of stages in series over a block: both channels with their own states
    (state < 0), or one signal through the given state. Passes end at band ends. */
void runStages (BiquadStage* const* stages, const bool* bandEnd, int count, int state, float* left, float* right, int n,
                bool forceSse2) noexcept
{
    while (count > 0)
    {
        // The longest pass that ends with a band (a band has at most four stages).
        auto pass = std::min (count, maxPassStages);
        while (! bandEnd[pass - 1])
            --pass;

        const auto run = [&] (auto stagesInPass)
        {
            constexpr int numStages = decltype (stagesInPass)::value;
            if (state < 0)
                runStereoPass<numStages> (stages, bandEnd, left, right, n, forceSse2);
            else
                cascadeMono<numStages> (stages, bandEnd, state, left, n);
        };

        switch (pass)
        {
            case 1: run (std::integral_constant<int, 1>()); break;
            case 2: run (std::integral_constant<int, 2>()); break;
            case 3: run (std::integral_constant<int, 3>()); break;
            case 4: run (std::integral_constant<int, 4>()); break;
            case 5: run (std::integral_constant<int, 5>()); break;
            case 6: run (std::integral_constant<int, 6>()); break;
            case 7: run (std::integral_constant<int, 7>()); break;
            default: run (std::integral_constant<int, 8>()); break;
        }

        stages += pass;
        bandEnd += pass;
        count -= pass;
    }
}

/** The stages of a chain of bands in series, to be run in one go. */
struct StageList
{
    std::array<BiquadStage*, eqNumBands * EqBandFilter::maxStages> stages {};
    std::array<bool, eqNumBands * EqBandFilter::maxStages> bandEnd {};
    int count = 0;

    void append (EqBandFilter& filter) noexcept
    {
        for (int i = 0; i < filter.count; ++i)
        {
            bandEnd[(size_t) count] = i == filter.count - 1;
            stages[(size_t) count++] = &filter.stages[(size_t) i];
        }
    }

    /** Runs and empties the list. */
    void run (int state, float* left, float* right, int n, bool forceSse2) noexcept
    {
        runStages (stages.data(), bandEnd.data(), count, state, left, right, n, forceSse2);
        count = 0;
    }
};

void runCascade (EqBandFilter& filter, int state, float* x, int n) noexcept
{
    StageList list;
    list.append (filter);
    list.run (state, x, nullptr, n, false);
}

void runCascadeStereo (EqBandFilter& filter, float* left, float* right, int n, bool forceSse2) noexcept
{
    StageList list;
    list.append (filter);
    list.run (-1, left, right, n, forceSse2);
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
                          int startSample, int numSamples, int numChannels, bool forceSse2) noexcept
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
            runCascadeStereo (filter, left, right, numSamples, forceSse2);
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
                held += (float) (std::abs (state.z1) + std::abs (state.z2));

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
    const auto flush = [&] { run.run (numChannels > 1 ? -1 : 0, left, right, numSamples, forceSse2); };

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
            applyEqBandToBuffer (buffer, bands[(size_t) b], s.chan, 0, numSamples, numChannels, forceSse2);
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
        // The detector runs in float: its rounding is far below any level it acts on.
        auto z1 = (float) detector.filter.states[0].z1;
        auto z2 = (float) detector.filter.states[0].z2;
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

        applyEqBandToBuffer (buffer, bandFilter, chan, start, count, numChannels, forceSse2);
    }

    dynamicGainDb[(size_t) band].store (detector.offsetDb, std::memory_order_relaxed);
}
