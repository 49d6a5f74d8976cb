#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

// Small building blocks every effect module shares: rate fallback, dB maths,
// the float comparison used for "did this target move", ring buffers,
// one-poles and cookbook biquads.

constexpr double fallbackSampleRate = 48000.0;

/** The rate a module prepares for: the host's rate, or 48 kHz when it is not positive. */
inline double preparedRate (double rate) noexcept
{
    return rate > 0.0 ? rate : fallbackSampleRate;
}

/** dB to linear gain with a -100 dB floor: at or below it the gain is exactly 0. */
inline float decibelsToGain (float dB) noexcept
{
    return dB > -100.0f ? std::pow (10.0f, dB * 0.05f) : 0.0f;
}

/** The largest gain, in dB, that can follow a module's output on its way out of the plug-in,
    for a signal far below full scale (where nothing clips or compresses): its own and the
    later trims (6 x 12), the Utility (60), Out Gain (12), and the other modules' small-signal
    gains at their extremes: Saturation drive and tone (about 46), the EQ's boosts stacked at
    one frequency (132), Filter resonance and drive (about 40), Dynamics makeup and stage input
    (48), the Delay's feedback peak (26) and the Reverb (about 20). About 456 dB. */
constexpr float largestLaterGainDb = 460.0f;

/** Level at or below which a module's own state counts as gone: -120 dBFS lowered by the
    largest gain that could still lift it (-580 dBFS, 1e-29). A module stops playing its tail
    only once what it holds, carried to its output, is below this, so that no setting can
    bring what sleeping drops back above -120 dBFS. Float keeps about 180 dB of range below
    it before denormals, which the audio thread flushes to zero anyway. */
constexpr float silenceThreshold = 1.0e-29f;

/** True when the block is exact digital silence: JUCE's cleared flag, or every sample 0
    (either sign). A NaN is not 0, so a block holding one is never silent. A module sleeps
    only on such a block: a signal far below -120 dBFS may still be lifted into hearing by
    what follows. Stops at the first group of eight that holds anything else. */
inline bool isSilent (const juce::AudioBuffer<float>& buffer) noexcept
{
    if (buffer.hasBeenCleared())
        return true;

    const auto n = buffer.getNumSamples();
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        const auto* x = buffer.getReadPointer (c);
        int i = 0;
        for (; i + 8 <= n; i += 8)
        {
            bool sound = false;
            for (int k = 0; k < 8; ++k)
                sound |= x[i + k] != 0.0f;
            if (sound)
                return false;
        }
        for (; i < n; ++i)
            if (x[i] != 0.0f)
                return false;
    }
    return true;
}

/** Approximate equality with an absolute and a relative tolerance; non-finite values
    compare exactly. The defaults are the smallest normal float and the float epsilon. */
template <typename T>
inline bool approxEqual (T a, T b,
                                T absoluteTolerance = (T) std::numeric_limits<float>::min(),
                                T relativeTolerance = (T) std::numeric_limits<float>::epsilon()) noexcept
{
    if (! (std::isfinite (a) && std::isfinite (b)))
        return a == b;

    const auto diff = std::abs (a - b);
    return diff <= absoluteTolerance || diff <= relativeTolerance * std::max (std::abs (a), std::abs (b));
}

/** The clamped rational approximation to tanh behind fastTanh and lowLatencyTanh, written
    once for any float-like type T (float, or a type of SIMD lanes): `constant` turns a float
    into a T. Callers clamp to tanhLimit and pass inputs below tanhTinyInput through. */
namespace tanhApprox
{
constexpr float tanhLimit = 7.90531110763549805f; // beyond this tanh rounds to +-1 in float
constexpr float tanhTinyInput = 0.0004f;          // below this tanh (x) rounds to x

/** Horner's form: the shortest instruction count. */
template <typename T, typename Constant>
inline T horner (T c, Constant constant) noexcept
{
    const auto x2 = c * c;
    auto p = constant (-2.76076847742355e-16f);
    p = p * x2 + constant (2.00018790482477e-13f);
    p = p * x2 - constant (8.60467152213735e-11f);
    p = p * x2 + constant (5.12229709037114e-08f);
    p = p * x2 + constant (1.48572235717979e-05f);
    p = p * x2 + constant (6.37261928875436e-04f);
    p = p * x2 + constant (4.89352455891786e-03f);
    p = p * c;

    auto q = constant (1.19825839466702e-06f);
    q = q * x2 + constant (1.18534705686654e-04f);
    q = q * x2 + constant (2.26843463243900e-03f);
    q = q * x2 + constant (4.89352518554385e-03f);

    return p / q;
}

/** Estrin's form with the denominator's reciprocal taken in parallel: the same function to
    within a float ulp or two, with about half the dependency chain. For saturators inside
    a feedback loop, where that chain sets the speed. */
template <typename T, typename Constant>
inline T estrin (T c, Constant constant) noexcept
{
    const auto u = c * c;
    const auto u2 = u * u;
    const auto u4 = u2 * u2;
    const auto p = ((constant (6.37261928875436e-04f) * u + constant (4.89352455891786e-03f))
                    + (constant (5.12229709037114e-08f) * u + constant (1.48572235717979e-05f)) * u2
                    + ((constant (2.00018790482477e-13f) * u - constant (8.60467152213735e-11f)) + constant (-2.76076847742355e-16f) * u2) * u4)
                   * c;
    const auto q = (constant (1.19825839466702e-06f) * u + constant (1.18534705686654e-04f)) * u2
                   + (constant (2.26843463243900e-03f) * u + constant (4.89352518554385e-03f));
    return p * (constant (1.0f) / q); // the reciprocal runs while p is still being summed
}

inline float asFloat (float x) noexcept { return x; }
} // namespace tanhApprox

/** tanh for float audio: a clamped rational approximation that agrees with std::tanh to
    within a few float ulps, at a fraction of the cost of the library call (which goes
    through expm1). The filter and saturation voices call it per sample and channel. */
inline float fastTanh (float x) noexcept
{
    const auto c = juce::jlimit (-tanhApprox::tanhLimit, tanhApprox::tanhLimit, x);
    return std::abs (c) < tanhApprox::tanhTinyInput ? c : tanhApprox::horner (c, tanhApprox::asFloat);
}

/** fastTanh evaluated in Estrin's form (tanhApprox::estrin), within a float ulp or two of
    it, for saturators inside feedback loops. */
inline float lowLatencyTanh (float x) noexcept
{
    const auto c = juce::jlimit (-tanhApprox::tanhLimit, tanhApprox::tanhLimit, x);
    return std::abs (c) < tanhApprox::tanhTinyInput ? c : tanhApprox::estrin (c, tanhApprox::asFloat);
}

/** Smallest power of two that is at least 8 and at least minimumLength. */
inline int ringSizeFor (int minimumLength) noexcept
{
    int size = 8;
    while (size < minimumLength)
        size <<= 1;
    return size;
}

/** Writes count samples into a ring of ringSize samples from index `from` on, wrapping once
    at its end: a copy of `in`, or zeros when `in` is null. count is at most ringSize. */
inline void writeRingSpan (float* ring, int ringSize, int from, const float* in, int count) noexcept
{
    const auto first = std::min (count, ringSize - from);
    if (in == nullptr)
    {
        juce::FloatVectorOperations::clear (ring + from, first);
        juce::FloatVectorOperations::clear (ring, count - first);
    }
    else
    {
        juce::FloatVectorOperations::copy (ring + from, in, first);
        juce::FloatVectorOperations::copy (ring, in + first, count - first);
    }
}

/** Power-of-two ring with a linearly interpolated read. An unprepared buffer reads 0 and
    ignores writes. */
struct DelayBuffer
{
    std::vector<float> samples;
    int mask = 0;
    int writeIndex = 0;

    /** Allocates a ring of ringSizeFor (minimumLength) samples, cleared. Not real-time safe. */
    void prepare (int minimumLength)
    {
        samples.assign ((size_t) ringSizeFor (minimumLength), 0.0f);
        mask = (int) samples.size() - 1;
        writeIndex = 0;
    }

    void write (float x) noexcept
    {
        if (samples.empty())
            return;

        samples[(size_t) (writeIndex & mask)] = x;
        writeIndex = (writeIndex + 1) & mask;
    }

    /** The value d samples behind the newest one (d = 0 is the newest), d clamped to 0..size-3. */
    float readInterpolated (float d) const noexcept
    {
        if (samples.empty())
            return 0.0f;

        const auto c = juce::jlimit (0.0f, (float) (mask - 2), d);
        const auto i = (int) c;
        const auto f = c - (float) i;
        const auto a = samples[(size_t) ((writeIndex - 1 - i) & mask)];
        const auto b = samples[(size_t) ((writeIndex - 2 - i) & mask)];
        return a + (b - a) * f;
    }

    void clear() noexcept
    {
        std::fill (samples.begin(), samples.end(), 0.0f);
        writeIndex = 0;
    }
};

/** Schroeder all-pass with a delay of `length` samples. */
struct AllpassStage
{
    DelayBuffer buffer;
    int length = 2;
    float gain = 0.5f;

    float process (float x) noexcept
    {
        const auto r = buffer.readInterpolated ((float) (length - 1));
        const auto w = x + gain * r;
        buffer.write (w);
        return r - gain * w;
    }
};

/** One-pole low-pass coefficient for a cutoff in Hz: y += (x - y) * a. */
inline float onePoleCoefficient (double cutoffHz, double rate) noexcept
{
    return (float) (1.0 - std::exp (-2.0 * juce::MathConstants<double>::pi * cutoffHz / preparedRate (rate)));
}

/** Smoothing coefficient for a time constant in seconds, used as y += (x - y) * a. */
inline float smoothingCoefficient (double seconds, double rate) noexcept
{
    return (float) (1.0 - std::exp (-1.0 / (seconds * preparedRate (rate))));
}

/** Retention coefficient c for a time constant in seconds, used as y = (1 - c) * x + c * y. */
inline float retentionCoefficient (double seconds, double rate) noexcept
{
    return (float) std::exp (-1.0 / (seconds * preparedRate (rate)));
}

/** Normalised biquad coefficients (a0 divided out). */
template <typename T>
struct BiquadCoefficients
{
    T b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;

    template <typename U>
    BiquadCoefficients<U> as() const noexcept
    {
        return { (U) b0, (U) b1, (U) b2, (U) a1, (U) a2 };
    }
};

/** Transposed direct form II state of one channel. */
template <typename T>
struct BiquadState
{
    T z1 = 0, z2 = 0;

    T process (T x, const BiquadCoefficients<T>& c) noexcept
    {
        const T y = c.b0 * x + z1;
        z1 = c.b1 * x - c.a1 * y + z2;
        z2 = c.b2 * x - c.a2 * y;
        return y;
    }

    void reset() noexcept { z1 = z2 = 0; }
};

/** Audio EQ Cookbook designs, in double. Frequencies in Hz; the caller keeps them below
    Nyquist. Shelves use a shelf slope of 1; the band-pass has a constant 0 dB peak. */
namespace cookbook
{
    BiquadCoefficients<double> peak (double rate, double freq, double q, double gainDb) noexcept;
    BiquadCoefficients<double> lowShelf (double rate, double freq, double gainDb) noexcept;
    BiquadCoefficients<double> highShelf (double rate, double freq, double gainDb) noexcept;
    BiquadCoefficients<double> lowPass (double rate, double freq, double q) noexcept;
    BiquadCoefficients<double> highPass (double rate, double freq, double q) noexcept;
    BiquadCoefficients<double> bandPass (double rate, double freq, double q) noexcept;
} // namespace cookbook

