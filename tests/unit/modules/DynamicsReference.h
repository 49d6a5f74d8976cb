/*
 * Processes audio one sample at a time through either an RMS compressor (single or dual envelope)
 * or a three-band up/down multiband section, then a drive gain, then a look-ahead peak limiter or
 * a soft clipper, and finally blends the result with a dry signal. Module::process derives
 * coefficients and ramp targets from the settings once per block and resets state on mode or stage
 * switches. It then runs the per-sample loop and writes the Readout from the block's largest
 * reductions and output peak. Limiter, Delay, Crossover and Multiband keep their history between
 * calls, and prepare must run first to size their buffers.
 */
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

// A frozen copy of the Dynamics module as it processed audio before its block-wise rewrite:
// one plain per-sample loop through the detector, the multiband section, the look-ahead
// limiter (monotonic queue) and the clipper. The equivalence tests run it beside the module
// and compare every output sample and the readout. Do not "improve" this copy: it is the
// reference the module is held to. (Since the crossovers moved to double precision its
// crossover sections are double too: each crossover's outputs are rounded to float, and the
// low band's all-pass adds its two paths in double.)
namespace dynamicsReference
{
namespace math
{
    // Approximates the natural log by splitting the float's bits into an exponent and a mantissa
    // and evaluating a polynomial in the mantissa. Callers keep x positive: the multiband clamps
    // magnitudes to at least 1e-7, and the detector calls it only when meanSquare > 0.
    inline float logPositive (float x) noexcept
    {
        constexpr std::int32_t sqrtHalfBits = 0x3f3504f3;
        std::int32_t bits;
        std::memcpy (&bits, &x, sizeof (bits));
        // Offsetting by sqrtHalfBits before splitting picks the exponent so the rebuilt mantissa
        // stays in a narrow range around 1. The arithmetic shift floors the exponent for negative
        // offsets.
        const auto offset = bits - sqrtHalfBits;
        const auto exponent = (float) (offset >> 23);
        const std::int32_t mantissaBits = (offset & 0x007fffff) + sqrtHalfBits;
        float m;
        std::memcpy (&m, &mantissaBits, sizeof (m));
        m -= 1.0f;

        const auto z = m * m;
        auto y = ((((((((7.0376836292e-2f * m - 1.1514610310e-1f) * m + 1.1676998740e-1f) * m
                       - 1.2420140846e-1f) * m + 1.4249322787e-1f) * m - 1.6668057665e-1f) * m
                     + 2.0000714765e-1f) * m - 2.4999993993e-1f) * m + 3.3333331174e-1f) * m * z;
        y += -2.12194440e-4f * exponent;
        y += -0.5f * z;
        return m + y + 0.693359375f * exponent;
    }

    // Approximates e^x by reducing x by a whole multiple n, evaluating a polynomial on the
    // remainder, and scaling by 2^n built directly in the exponent field.
    inline float exp (float x) noexcept
    {
        // The clamp keeps n + 127 inside the exponent field, so scaleBits always forms a normal
        // float.
        x = std::min (std::max (x, -87.3f), 88.3f);
        constexpr float roundingMagic = 12582912.0f;
        // Adding and then subtracting roundingMagic rounds the scaled value to a whole number in
        // float arithmetic.
        const auto n = (x * 1.44269504088896341f + roundingMagic) - roundingMagic;

        x -= n * 0.693359375f;
        x -= n * -2.12194440e-4f;

        const auto z = x * x;
        const auto y = (((((1.9875691500e-4f * x + 1.3981999507e-3f) * x + 8.3334519073e-3f) * x
                          + 4.1665795894e-2f) * x + 1.6666665459e-1f) * x + 5.0000001201e-1f) * z + x + 1.0f;

        const auto scaleBits = ((std::int32_t) n + 127) << 23;
        float scale;
        std::memcpy (&scale, &scaleBits, sizeof (scale));
        return y * scale;
    }

    // Relative comparison within one float epsilon of the larger magnitude, or within the smallest
    // normal float, for near-zero values. Non-finite inputs fall back to exact equality.
    inline bool approxEqual (float a, float b) noexcept
    {
        if (! (std::isfinite (a) && std::isfinite (b)))
            return a == b;
        const auto diff = std::abs (a - b);
        return diff <= std::numeric_limits<float>::min()
               || diff <= std::numeric_limits<float>::epsilon() * std::max (std::abs (a), std::abs (b));
    }

    // Levels of -100 dB or lower map to exactly zero gain, not to a tiny positive value.
    inline float decibelsToGain (float dB) noexcept { return dB > -100.0f ? std::pow (10.0f, dB * 0.05f) : 0.0f; }

    constexpr float dbPerNeper = 8.68588963806503655f;
    constexpr float nepersPerDb = 0.115129254649702284f;
} // namespace math

//==============================================================================
struct Delay
{
    // A ring buffer. process writes the new sample and then reads delaySamples back, so
    // delaySamples must be smaller than the buffer size.
    std::vector<float> samples;
    int position = 0;

    void prepare (int length)
    {
        // At least one slot is kept, so a zero delay still works; a zero delay returns the sample
        // just written.
        samples.assign ((size_t) std::max (length, 1), 0.0f);
        position = 0;
    }

    void clear()
    {
        std::fill (samples.begin(), samples.end(), 0.0f);
        position = 0;
    }

    float process (float x, int delaySamples)
    {
        const auto size = (int) samples.size();
        samples[(size_t) position] = x;
        auto readPos = position - delaySamples;
        if (readPos < 0)
            readPos += size;
        if (++position == size)
            position = 0;
        return samples[(size_t) readPos];
    }
};

// A look-ahead limiter. A monotonic ring queue keeps the minimum required gain over the last
// window samples, and its head is always the smallest gain. That minimum is released with
// releaseCoef but applied instantly downward, averaged over lookahead samples, and applied to
// audio delayed by lookahead - 1.
struct Limiter
{
    std::vector<float> minGains;
    std::vector<int64_t> minTimes;
    int capacity = 97, window = 96, head = 0, tail = 0, count = 0;
    int64_t sampleIndex = 0;
    std::vector<float> averagerWindow;
    double averagerSum = 0.0;
    int averagerSize = 0, averagerPosition = 0;
    Delay delay[2];
    int lookahead = 96;
    float smoothedGain = 1.0f;

    void prepare (double rate)
    {
        // The look-ahead is 2 ms and at least 2 samples: 96 at 48 kHz, 88 at 44.1 kHz, and 2 at
        // 500 Hz, where the rounded value of 1 is raised.
        const auto samples = (int) std::lround ((rate > 0.0 ? rate : 48000.0) * 0.002);
        lookahead = samples < 3 ? 2 : samples;
        // A new entry is pushed before old ones expire, so up to window + 1 entries can be live at
        // once, which is why capacity is lookahead + 1.
        capacity = lookahead + 1;
        minGains.assign ((size_t) capacity, 1.0f);
        minTimes.assign ((size_t) capacity, 0);
        window = lookahead;
        averagerSize = lookahead;
        averagerWindow.assign ((size_t) averagerSize, 1.0f);
        for (auto& d : delay)
            d.prepare (lookahead + 1);
        reset();
    }

    void reset()
    {
        head = tail = count = 0;
        sampleIndex = 0;
        std::fill (averagerWindow.begin(), averagerWindow.end(), 1.0f);
        // The averager window starts full of unity gains, so the sum starts at averagerSize and
        // the first average is exactly 1.
        averagerSum = (double) averagerSize;
        averagerPosition = 0;
        for (auto& d : delay)
            d.clear();
        smoothedGain = 1.0f;
    }

    float processSampleGain (float& left, float* right, float ceilingGain, float releaseCoef)
    {
        const auto peak = right != nullptr ? std::max (std::abs (left), std::abs (*right)) : std::abs (left);
        // The required gain brings the peak just under the ceiling; a peak of 2 against a ceiling
        // of 1 needs 0.999999 / 2. With a zero ceiling, any nonzero peak needs gain 0.
        const auto need = peak > ceilingGain ? ceilingGain / std::max (peak, 1.0e-9f) * 0.999999f : 1.0f;

        // Newer entries that are not smaller than the new need are dropped, so gains rise strictly
        // from head to tail, and equal values keep only the newest.
        while (count > 0)
        {
            const auto newest = tail == 0 ? capacity - 1 : tail - 1;
            if (need > minGains[(size_t) newest])
                break;
            tail = newest;
            --count;
        }

        minGains[(size_t) tail] = need;
        minTimes[(size_t) tail] = sampleIndex;
        if (++tail == capacity)
            tail = 0;
        ++count;

        // An entry stamped t stays live through sample t + window - 1; with window 96, that is 96
        // samples.
        while (count > 0 && minTimes[(size_t) head] <= sampleIndex - window)
        {
            if (++head == capacity)
                head = 0;
            --count;
        }

        ++sampleIndex;
        const auto front = minGains[(size_t) head];
        // The gain rises toward 1 by the release coefficient but is never allowed above the window
        // minimum, so reduction takes effect immediately.
        smoothedGain = std::min (releaseCoef * smoothedGain + (1.0f - releaseCoef), front);

        // The running sum swaps the oldest stored value for the new one instead of re-adding the
        // whole window.
        averagerSum += (double) smoothedGain - (double) averagerWindow[(size_t) averagerPosition];
        averagerWindow[(size_t) averagerPosition] = smoothedGain;
        if (++averagerPosition == averagerSize)
            averagerPosition = 0;
        const auto average = averagerSum / (double) averagerSize;
        const auto g = (float) (average < 0.0 ? 0.0 : (average > 1.0 ? 1.0 : average));

        // A sample's need stays the window minimum for lookahead samples, and the averaged gain at
        // its output moment covers exactly those samples. The lookahead - 1 delay therefore
        // guarantees g does not exceed that sample's need when the sample leaves.
        const auto delaySamples = lookahead - 1;
        left = delay[0].process (left, delaySamples) * g;
        if (right != nullptr)
            *right = delay[1].process (*right, delaySamples) * g;
        return g;
    }
};

// Passes samples below kneeStart unchanged and bends larger ones along tanh toward the ceiling.
// soft sets the knee as a fraction of the ceiling, clamped to 0..1. With ceiling 1 and soft 0.5,
// an input of 1.5 gives 0.5 + 0.5 × tanh(2), about 0.982.
inline float softClipSample (float x, float ceiling, float soft)
{
    const auto s = std::max (soft, 0.0f);
    const auto kneeStart = (1.0f - std::min (s, 1.0f)) * ceiling;
    const auto magnitude = std::abs (x);
    if (magnitude <= kneeStart)
        return x;
    const auto sign = x < 0.0f ? -1.0f : 1.0f;
    const auto kneeWidth = ceiling - kneeStart;
    // With soft 0, or a zero ceiling, the knee has no width, and this branch clips hard at the
    // ceiling.
    if (kneeWidth <= 1.0e-6f)
        return sign * std::min (ceiling, magnitude);
    return sign * (kneeStart + kneeWidth * std::tanh ((magnitude - kneeStart) / kneeWidth));
}

//==============================================================================
struct Biquad
{
    // A transposed direct-form II section in double precision; z1 and z2 carry the state between
    // samples.
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, z1 = 0, z2 = 0;

    double process (double x)
    {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }

    void design (float freqHz, double rate, bool highPass)
    {
        // The frequency is clamped to between 10 Hz and 0.45 of the rate; at 500 Hz any setting
        // above 225 Hz becomes 225 Hz.
        const auto f = std::min (std::max ((double) freqHz, 10.0), 0.45 * rate);
        const auto w = 2.0 * juce::MathConstants<double>::pi * f / rate;
        const auto cosW = std::cos (w);
        // The divisor is twice a Q of 1/sqrt(2), which makes each section a Butterworth
        // second-order low- or high-pass.
        const auto alpha = std::sin (w) / (2.0 * (1.0 / std::sqrt (2.0)));
        const auto a0 = 1 + alpha;
        const double nb0 = highPass ? (1 + cosW) / 2 : (1 - cosW) / 2;
        const double nb1 = highPass ? -(1 + cosW) : 1 - cosW;
        b0 = nb0 / a0;
        b1 = nb1 / a0;
        b2 = nb0 / a0;
        a1 = -2 * cosW / a0;
        a2 = (1 - alpha) / a0;
    }
};

// Each path cascades two identical Butterworth sections, forming a fourth-order crossover whose
// low and high outputs sum to an all-pass.
struct Crossover
{
    Biquad stages[4];

    void design (float freqHz, double rate)
    {
        stages[0].design (freqHz, rate, false);
        // Only the coefficients are copied, so redesigning while the crossover glides keeps each
        // stage's z1 and z2 state.
        stages[1].b0 = stages[0].b0, stages[1].b1 = stages[0].b1, stages[1].b2 = stages[0].b2;
        stages[1].a1 = stages[0].a1, stages[1].a2 = stages[0].a2;
        stages[2].design (freqHz, rate, true);
        stages[3].b0 = stages[2].b0, stages[3].b1 = stages[2].b1, stages[3].b2 = stages[2].b2;
        stages[3].a1 = stages[2].a1, stages[3].a2 = stages[2].a2;
    }

    void split (float x, float& low, float& high)
    {
        low = (float) stages[1].process (stages[0].process (x));
        high = (float) stages[3].process (stages[2].process (x));
    }

    float allpass (float x)
    {
        // Both paths are added in double and rounded once, unlike split, which rounds each output
        // to float.
        return (float) (stages[1].process (stages[0].process (x)) + stages[3].process (stages[2].process (x)));
    }

    void reset()
    {
        for (auto& s : stages)
            s.z1 = s.z2 = 0;
    }
};

struct Band
{
    float levelDb = -100.0f, gainDb = 0.0f, attackCoef = 0, releaseCoef = 0, detectorCoef = 0;
    float downThresholdDb = -20, upThresholdDb = -20, downRatio = 0.667f, upRatio = 0.667f, upMaxDb = 18, upAmount = 1, downAmount = 1;
};

// Per channel, lowSplit separates the lows and highSplit divides the rest into mid and high. The
// low band passes through an all-pass at the high crossover so its phase matches the other two
// bands. Bands 0 to 2 are left and 3 to 5 are right.
struct Multiband
{
    Crossover lowSplit[2], highSplit[2], lowAllpass[2];
    Band bands[6];
    float bandGainDb[3] {};
    float lowHz = 120.0f, highHz = 2500.0f;
    double sampleRate = 48000.0;

    void updateCrossovers()
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            lowSplit[ch].design (lowHz, sampleRate);
            highSplit[ch].design (highHz, sampleRate);
            lowAllpass[ch].design (highHz, sampleRate);
        }
    }

    void setBandSettings (float attackCoef, float releaseCoef, float detectorCoef, const float up[3], const float down[3])
    {
        // Each row holds the down threshold, up threshold, down ratio, up ratio and maximum boost
        // for one band. Index i % 3 gives left and right identical band settings.
        constexpr float constants[3][5] = { { -22, -34, 0.75f, 0.75f, 18 }, { -24, -36, 0.75f, 0.75f, 18 }, { -27, -39, 0.75f, 0.75f, 18 } };
        for (int i = 0; i < 6; ++i)
        {
            const auto b = i % 3;
            auto& band = bands[i];
            band.attackCoef = attackCoef;
            band.releaseCoef = releaseCoef;
            band.detectorCoef = detectorCoef;
            band.downThresholdDb = constants[b][0];
            band.upThresholdDb = constants[b][1];
            band.downRatio = constants[b][2];
            band.upRatio = constants[b][3];
            band.upMaxDb = constants[b][4];
            // Negative amounts are clamped to zero, which disables that direction for the band.
            band.upAmount = std::max (up[b], 0.0f);
            band.downAmount = std::max (down[b], 0.0f);
        }
    }

    void splitChannel (int channel, float x, float* bandSamples)
    {
        float lowIn, rest;
        lowSplit[channel].split (x, lowIn, rest);
        highSplit[channel].split (rest, bandSamples[1], bandSamples[2]);
        bandSamples[0] = lowAllpass[channel].allpass (lowIn);
    }

    // For each band, a one-pole dB detector drives a downward reduction above its threshold and an
    // upward boost below another, capped at upMaxDb. Band 0 at -10 dB gives -(12 × 0.75) = -9 dB
    // down and no boost. Below -62 dB the target is zero.
    void processSample (float& left, float& right, bool stereo, float depth)
    {
        float samples[6] = {};
        splitChannel (0, left, samples);
        if (stereo)
            splitChannel (1, right, samples + 3);

        float instantDb[6];
        for (int k = 0; k < 6; ++k)
            instantDb[k] = math::dbPerNeper * math::logPositive (std::max (std::abs (samples[k]), 1.0e-7f));

        float gainDb[6] = {};
        // In mono only the left bands are updated, so the right band gains stay 0 and their zero
        // samples produce no output.
        for (int k = 0; k < (stereo ? 6 : 3); ++k)
        {
            auto& band = bands[k];
            band.levelDb = instantDb[k] * (1.0f - band.detectorCoef) + band.detectorCoef * band.levelDb;
            const auto down = -std::max (band.levelDb - band.downThresholdDb, 0.0f) * band.downRatio * band.downAmount;
            const auto up = std::min (std::max (band.upThresholdDb - band.levelDb, 0.0f) * band.upRatio * band.upAmount, band.upMaxDb);
            const auto audible = (float) (band.levelDb >= -62.0f);
            const auto target = (down + up) * audible;
            const auto t = target * depth;
            // The gain falls with the attack coefficient and rises back with the release
            // coefficient.
            const auto c = band.gainDb <= t ? band.releaseCoef : band.attackCoef;
            band.gainDb = (1.0f - c) * t + c * band.gainDb;
            gainDb[k] = band.gainDb;
        }

        float gain[6];
        for (int k = 0; k < 6; ++k)
            gain[k] = math::exp (gainDb[k] * math::nepersPerDb);

        // The additions run in a fixed order starting from 0.0f. Reordering them can change the
        // last bit, which the bit-exact comparison would catch.
        left = ((0.0f + gain[0] * samples[0]) + gain[1] * samples[1]) + gain[2] * samples[2];
        if (stereo)
            right = ((0.0f + gain[3] * samples[3]) + gain[4] * samples[4]) + gain[5] * samples[5];

        // Only the left channel's band gains are reported.
        for (int b = 0; b < 3; ++b)
            bandGainDb[b] = bands[b].gainDb;
    }

    void reset()
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            lowSplit[ch].reset();
            highSplit[ch].reset();
            lowAllpass[ch].reset();
        }
        for (auto& band : bands)
        {
            band.levelDb = -100.0f;
            band.gainDb = 0.0f;
        }
        std::fill (std::begin (bandGainDb), std::end (bandGainDb), 0.0f);
    }
};

//==============================================================================
/** Settings with the module's field names, so one settings record drives both. */
template <typename Settings>
struct Module
{
    struct Readout
    {
        float gainReductionDb = 0, stageReductionDb = 0, outputPeak = 0;
        bool stageActive = false;
        float bandGainDb[3] {}, maxBandGainDb = 0;
    };

    double sampleRate = 48000.0;
    // Compressor state: grEnvelope is the single-envelope reduction, and grFast and grSlow are the
    // two halves of the dual envelope. meanSquare is the RMS detector, in linear power.
    float grEnvelope = 0, grFast = 0, grSlow = 0, meanSquare = 0;
    // lastMode starts at 1, so a first block in mode 3 resets the multiband, while a first block
    // in mode 1 triggers no switch handling.
    int lastStage = 0, lastMode = 1;
    Limiter limiter;
    Multiband multiband;
    Delay dryDelay[2];
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> makeupRamp, stageInputRamp, mixRamp, depthRamp;
    Readout readout;
    // Crossover frequencies as they glide between blocks, kept separately from the designed values
    // in multiband.
    float lowSmoothedHz = 120.0f, highSmoothedHz = 2500.0f;

    void prepare (double rate)
    {
        sampleRate = rate > 0.0 ? rate : 48000.0;
        limiter.prepare (sampleRate);
        multiband.sampleRate = sampleRate;
        multiband.lowHz = 120.0f;
        multiband.highHz = 2500.0f;
        multiband.updateCrossovers();
        for (auto& d : dryDelay)
            d.prepare (std::max (2, (int) std::lround (0.002 * sampleRate)));
        makeupRamp.reset (sampleRate, 0.05);
        makeupRamp.setCurrentAndTargetValue (1.0f);
        stageInputRamp.reset (sampleRate, 0.02);
        stageInputRamp.setCurrentAndTargetValue (1.0f);
        mixRamp.reset (sampleRate, 0.02);
        mixRamp.setCurrentAndTargetValue (1.0f);
        depthRamp.reset (sampleRate, 0.05);
        // Depth starts at 0, so the first multiband block ramps the band gains in over 50 ms.
        depthRamp.setCurrentAndTargetValue (0.0f);
        reset();
    }

    void reset()
    {
        grEnvelope = grFast = grSlow = meanSquare = 0.0f;
        limiter.reset();
        multiband.reset();
        for (auto& d : dryDelay)
            d.clear();
        readout = {};
    }

    // Returns the gain reduction in dB. Ratios below 1 act as 1, which gives no reduction. With
    // threshold -30, knee 10 and ratio 2, a level of -30 gives 25 × 0.5 / 20 = 0.625 dB, and -20
    // gives 5 dB.
    static float softKnee (float levelDb, float thresholdDb, float kneeDb, float ratio)
    {
        const auto x = levelDb - thresholdDb;
        const auto slope = 1.0f - 1.0f / std::max (ratio, 1.0f);
        const auto halfKnee = kneeDb * 0.5f;
        if (kneeDb > 0.0f && x > -halfKnee && x < halfKnee)
            return (x + halfKnee) * (x + halfKnee) * slope / (2.0f * kneeDb);
        return x > 0.0f ? slope * x : 0.0f;
    }

    // A one-pole coefficient for a time constant in ms, never shorter than 0.01 ms. 10 ms at 48
    // kHz gives exp(-1/480), about 0.99792.
    float coef (float ms) const { return (float) std::exp (-1.0 / (std::max ((double) ms, 0.01) * 0.001 * sampleRate)); }
    static float smooth (float target, float c, float state) { return (1.0f - c) * target + c * state; }

    template <typename Ramp>
    static void setTarget (Ramp& ramp, float target)
    {
        // A target within float epsilon of the current one is left alone, so an unmoved setting
        // does not restart the ramp.
        if (! math::approxEqual (target, ramp.getTargetValue()))
            ramp.setTargetValue (target);
    }

    void process (juce::AudioBuffer<float>& buffer, const Settings& s)
    {
        const auto numSamples = buffer.getNumSamples();
        const auto numChannels = buffer.getNumChannels();
        if (numSamples < 1 || numChannels < 1)
            return;

        const auto mode = juce::jlimit (0, 3, s.mode);
        float rmsMs = 10, kneeDb = 0, ratio = 1, attackMs = s.attack, fastMs = 100, slowMs = 1200;
        bool dual = false;
        // Mode 0 uses the user's knee and ratio. Mode 1 maps glueRatio 0 to 2:1, 1 to 4:1 and
        // anything else to 10:1. Mode 2 fixes all values. Mode 3 keeps the defaults, and its 10 ms
        // RMS coefficient becomes the band detector coefficient.
        if (mode == 0)
            rmsMs = 5, kneeDb = std::max (s.knee, 0.0f), ratio = std::max (s.ratio, 1.0f);
        else if (mode == 1)
            kneeDb = 10, ratio = s.glueRatio == 0 ? 2.0f : (s.glueRatio == 1 ? 4.0f : 10.0f), dual = s.autoRelease;
        else if (mode == 2)
            rmsMs = 20, kneeDb = 16, ratio = 3, attackMs = 10, dual = true, fastMs = 60, slowMs = 2500;

        const auto attack = coef (attackMs), release = coef (s.release), fastRelease = coef (fastMs);
        const auto slowRelease = coef (slowMs), rms = coef (rmsMs), limiterRelease = coef (s.limRelease);
        // Below threshold minus half the knee, softKnee returns zero, so powers under quietPower
        // skip the log. With threshold -30 and knee 10, that cut-off is -35 dB. Thresholds that
        // put it under -100 dB use -1, so every power is evaluated.
        const auto quietDb = s.threshold - 0.5f * kneeDb;
        const auto quietPower = quietDb >= -100.0f ? std::pow (10.0f, quietDb * 0.1f) : -1.0f;

        const auto stage = s.stage == 0 ? 0 : 1;
        // Switching the stage clears the limiter's queue, averager and delays. Entering mode 3
        // resets the multiband, and leaving it zeroes the compressor envelopes.
        if (stage != lastStage)
        {
            limiter.reset();
            lastStage = stage;
        }
        if (mode != lastMode)
        {
            if (mode == 3)
                multiband.reset();
            else if (lastMode == 3)
                grEnvelope = grFast = grSlow = meanSquare = 0.0f;
            lastMode = mode;
        }

        // The crossovers move 25% of the way toward the clamped target once per block, so the
        // glide speed depends on the block size; going from 120 to 400 Hz, the first block lands
        // at 190 Hz.
        lowSmoothedHz += (juce::jlimit (30.0f, 600.0f, s.mbLowHz) - lowSmoothedHz) * 0.25f;
        highSmoothedHz += (juce::jlimit (600.0f, 12000.0f, s.mbHighHz) - highSmoothedHz) * 0.25f;
        const auto low = juce::jlimit (30.0f, 600.0f, lowSmoothedHz);
        // The upper crossover is kept at least twice the lower and at most 0.45 of the rate, and
        // the rate limit is applied last. At 500 Hz with the lower crossover at 120 Hz, 240 is cut
        // to 225.
        const auto high = std::min (std::max (highSmoothedHz, 2.0f * low), (float) (0.45 * sampleRate));
        if (std::abs (low - multiband.lowHz) >= 0.01f || std::abs (high - multiband.highHz) >= 0.01f)
        {
            multiband.lowHz = low;
            multiband.highHz = high;
            multiband.updateCrossovers();
        }

        const float up[3] = { s.mbUpLow, s.mbUpMid, s.mbUpHigh };
        const float down[3] = { s.mbDnLow, s.mbDnMid, s.mbDnHigh };
        multiband.setBandSettings (attack, release, rms, up, down);

        float autoMakeupDb = 0.0f;
        // Auto makeup equals the reduction a -6 dB level would receive, limited to 0..24 dB.
        // Threshold -30 at 2:1 with a 10 dB knee gives 12 dB.
        if (s.autoGain && mode != 3)
            autoMakeupDb = juce::jlimit (0.0f, 24.0f, softKnee (-6.0f, s.threshold, kneeDb, ratio));

        setTarget (makeupRamp, math::decibelsToGain (autoMakeupDb + s.makeup));
        setTarget (stageInputRamp, math::decibelsToGain (s.stageInput));
        setTarget (mixRamp, juce::jlimit (0.0f, 1.0f, s.mix));
        setTarget (depthRamp, juce::jlimit (0.0f, 1.0f, s.depth));

        const bool stereo = numChannels >= 2;
        const bool isMulti = mode == 3;
        const bool isLimit = stage == 0;
        const auto ceilingGain = s.ceiling > -100.0f ? std::pow (10.0f, s.ceiling * 0.05f) : 0.0f;
        // In limiter mode the dry signal is delayed by lookahead - 1 to stay aligned with the
        // limited signal. In clip mode it is not delayed, and a zero delay returns the current
        // sample.
        const auto dryDelaySamples = isLimit ? limiter.lookahead - 1 : 0;

        auto* leftData = buffer.getWritePointer (0);
        auto* rightData = stereo ? buffer.getWritePointer (1) : nullptr;

        float minStageGain = 1.0f, minTotalGain = 1.0f, maxOutput = 0.0f;
        bool anyActive = false;
        // The limiter counts as active only below about -0.35 dB, a looser test than the 0.9999
        // used for stageGain.
        const auto limiterActiveGain = std::pow (10.0f, -0.35f * 0.05f);

        for (int i = 0; i < numSamples; ++i)
        {
            auto l = leftData[i];
            auto r = stereo ? rightData[i] : 0.0f;

            const auto dl = dryDelay[0].process (l, dryDelaySamples);
            const auto dr = stereo ? dryDelay[1].process (r, dryDelaySamples) : 0.0f;

            const auto g = makeupRamp.getNextValue();
            const auto si = stageInputRamp.getNextValue();
            const auto m = mixRamp.getNextValue();
            const auto dp = depthRamp.getNextValue();

            float compressorGain = 1.0f;
            if (isMulti)
            {
                multiband.processSample (l, r, stereo, dp);
                const auto q = std::max ({ 0.0f, -multiband.bandGainDb[0], -multiband.bandGainDb[1], -multiband.bandGainDb[2] });
                if (q > 0.0f)
                    compressorGain = math::exp (-q * math::nepersPerDb);
            }
            else
            {
                // In stereo the detector averages the power of both channels, so both receive one
                // linked gain.
                const auto power = stereo ? (l * l + r * r) * 0.5f : l * l;
                meanSquare = smooth (power, rms, meanSquare);

                float h = 0.0f;
                if (meanSquare > quietPower)
                {
                    const auto levelDb = meanSquare > 0.0f ? std::max (0.5f * math::dbPerNeper * math::logPositive (meanSquare), -100.0f)
                                                           : -100.0f;
                    h = softKnee (levelDb, s.threshold, kneeDb, ratio);
                }

                float q;
                // In dual mode, two halves with their own release times add up to the reduction.
                // In single mode both halves track half of q, so switching to dual continues from
                // the same level.
                if (dual)
                {
                    const auto h2 = h * 0.5f;
                    grFast = smooth (h2, grFast < h2 ? attack : fastRelease, grFast);
                    grSlow = smooth (h2, grSlow < h2 ? attack : slowRelease, grSlow);
                    q = grFast + grSlow;
                }
                else
                {
                    q = smooth (h, h > grEnvelope ? attack : release, grEnvelope);
                    grFast = grSlow = q * 0.5f;
                }
                grEnvelope = q;

                if (q > 0.0f)
                {
                    compressorGain = math::exp (-q * math::nepersPerDb);
                    // Reductions of 100 dB or more mute the signal outright.
                    const auto applied = q < 100.0f ? compressorGain : 0.0f;
                    l *= applied;
                    r *= applied;
                }
            }

            // The drive combines stage input and makeup and is applied after the compressor, so it
            // pushes harder into the limiter or clipper.
            const auto drive = si * g;
            l *= drive;
            r *= drive;

            float stageGain = 1.0f;
            if (isLimit)
            {
                const auto limiterGain = limiter.processSampleGain (l, stereo ? &r : nullptr, ceilingGain, limiterRelease);
                // stageGain records only reductions below 0.9999, so near-unity gains do not
                // register on the stage readout.
                if (limiterGain < 0.9999f)
                    stageGain = limiterGain;
                anyActive = anyActive || limiterGain < limiterActiveGain;
            }
            else
            {
                const auto p0 = std::max (std::abs (l), std::abs (r));
                l = softClipSample (l, ceilingGain, s.clipSoft);
                r = softClipSample (r, ceilingGain, s.clipSoft);
                const auto p1 = std::max (std::abs (l), std::abs (r));
                // The clipper counts as active only when the peak fell by more than 1e-5;
                // stageGain is then the ratio of the peak after clipping to the peak before.
                if (p0 > p1 + 1.0e-5f)
                {
                    anyActive = true;
                    stageGain = std::max (p1, 1.0e-7f) / p0;
                }
            }

            // A linear dry/wet blend with the delayed dry signal. With mix 0 the output is the dry
            // signal alone, delayed in limiter mode.
            const auto outL = (1.0f - m) * dl + m * l;
            leftData[i] = outL;
            auto outPeak = std::abs (outL);
            if (stereo)
            {
                const auto outR = (1.0f - m) * dr + m * r;
                rightData[i] = outR;
                outPeak = std::max (outPeak, std::abs (outR));
            }

            minStageGain = std::min (minStageGain, stageGain);
            minTotalGain = std::min (minTotalGain, stageGain * compressorGain);
            maxOutput = std::max (maxOutput, outPeak);
        }

        // Converts the smallest gain to a positive dB reduction using the library log; 0.5 gives
        // about 6.02 dB. Gains of 1 or more give 0.
        const auto toReduction = [] (float gain)
        { return gain < 1.0f ? -math::dbPerNeper * std::log (std::max (gain, 1.0e-37f)) : 0.0f; };
        readout.gainReductionDb = toReduction (minTotalGain);
        readout.stageReductionDb = toReduction (minStageGain);
        readout.outputPeak = maxOutput;
        readout.stageActive = anyActive;

        if (isMulti)
        {
            // The band with the largest magnitude wins and keeps its sign; on a tie the earlier
            // band stays. A non-finite band 0 starts the search from 0.
            auto largest = std::isfinite (multiband.bandGainDb[0]) ? multiband.bandGainDb[0] : 0.0f;
            for (int b = 0; b < 3; ++b)
            {
                const auto value = multiband.bandGainDb[b];
                readout.bandGainDb[b] = value;
                if (b > 0 && std::abs (value) > std::abs (largest))
                    largest = value;
            }
            readout.maxBandGainDb = largest;
        }
    }
};
} // namespace dynamicsReference
