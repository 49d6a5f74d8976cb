#pragma once

// A frozen copy of the Filter module as it was before its voices moved to their own files
// and it learned to sleep on silence, kept so the tests can show that today's module gives
// the same samples. Test code only: never tuned, never fixed.

#include "modules/FilterModule.h"

namespace frozen
{
using ::FilterSettings;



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

/** How far one character's sweep reaches and how its resonance grows. */
struct FilterVoiceRange
{
    float minHz;     // lowest high-cut (low-pass cutoff at the left end of the sweep), Hz
    float maxHz;     // highest low-cut (high-pass cutoff at the right end of the sweep), Hz
    float maxQ;      // Q at full resonance
    float resoBoost; // resonance added in proportion to the square of the sweep amount
    int poles;       // slope of each section: 2 for 12 dB/oct, 4 for 24 dB/oct
    float exponent;  // shapes the resonance law: above 1 the Q rises late
};

/** One row per FilterVoice. */
inline constexpr std::array<FilterVoiceRange, numFilterVoices> filterVoiceRanges { {
    { 20.0f, 20000.0f, 4.0f, 0.0f, 4, 1.0f },   // CLEAN
    { 25.0f, 16000.0f, 12.0f, 0.45f, 2, 1.0f }, // DJ
    { 30.0f, 14000.0f, 1.0f, 0.0f, 4, 1.0f },   // LADDER
    { 20.0f, 18000.0f, 16.0f, 0.0f, 2, 1.0f },  // SVF
    { 25.0f, 15000.0f, 4.0f, 0.0f, 2, 1.0f },   // MS-20
    { 20.0f, 18000.0f, 3.2f, 0.0f, 2, 1.6f },   // SEM
    { 20.0f, 20000.0f, 1.0f, 0.0f, 2, 1.0f },   // COMB
} };

/** Q of a section for a resonance 0..1 and a sweep amount 0..1 (how far that side of the
    knob has travelled): 0.707 until the sweep moves, full resonance after a tenth of it. */
float filterResonanceToQ (const FilterVoiceRange& row, float reso, float sweepAmount) noexcept;


/** Display values for the filter panel, written by the audio thread at the end of every
    processed block and read by the editor's timer without a lock. The fields are
    independent display values, so relaxed atomics suffice (a read may mix two blocks). */
struct FilterReadout
{
    std::atomic<float> displayCutoff { 20000.0f }; // Hz: the high-cut, or the low-cut while the knob is right of centre
    std::atomic<bool> showsHighCut { true };
    std::atomic<float> highCutHz { 20000.0f };
    std::atomic<float> lowCutHz { 20.0f };
    std::atomic<float> highCutQ { 0.707f };
    std::atomic<float> lowCutQ { 0.707f };
    std::atomic<float> thruBlend { 1.0f };    // CLEAN's fade to silence at the sweep ends
    std::atomic<float> highCutOrder { 1.0f }; // pole pairs: 1 (12 dB/oct) to 2 (24 dB/oct)
    std::atomic<float> lowCutOrder { 1.0f };
    std::atomic<bool> isComb { false };
    std::atomic<float> combFreq { 800.0f }; // Hz
    std::atomic<float> combQ { 1.2f };
    std::atomic<float> combAmount { 0.0f };
    std::atomic<float> combFeedback { 0.0f };
    std::atomic<float> amount { 0.0f }; // wet amount of the sweep, 0 at the centre
};

/** The coefficients of one sample of the MS-20 step (Ms20ChannelState::process), derived
    from the ramps: both channels share them, and the step has no division but the
    saturation's. (The module lays the same values out per chunk, folded for its stereo loop.) */
struct Ms20Coefficients
{
    float g1 = 0.0f, g2 = 0.0f;          // one-pole gains of the low-pass and high-pass halves
    float k = 0.586f;                    // loop feedback
    float h = 0.02f;                     // saturation drive
    float a = 1.0f, b = 1.0f;            // 1 - g1, 1 - g2
    float lowNorm = 1.0f, highNorm = 1.0f; // 1 / (1 - k g1 a), 1 / (1 - k g2 b)
    float invH = 1.0f;
    bool saturates = false;              // h above 0.03

    /** Recomputes only what depends on a changed input. */
    void set (float newG1, float newG2, float newK, float newH) noexcept;
};

/** One channel of the MS-20 character: a 12 dB/oct low-pass into a 12 dB/oct high-pass,
    each with a saturating resonance loop. Audio thread only. */
struct Ms20ChannelState
{
    double sampleRate = fallbackSampleRate;
    float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f, s4 = 0.0f, s5 = 0.0f;

    /** Trapezoidal one-pole gain G for a cutoff in Hz, limited to 5 Hz..0.45 x rate. */
    float onePoleGain (float hz) const noexcept;

    /** One sample. The loop feedback k of 0.586 gives Q 0.707; the saturation is
        tanh (h z) / h (lowLatencyTanh: it sits inside both resonance loops), bypassed while
        h is at or below 0.03. The module runs the same step on both channels at once. */
    float process (float x, const Ms20Coefficients& c) noexcept;

    void reset() noexcept { s0 = s1 = s2 = s3 = s4 = s5 = 0.0f; }
};

/** One channel of the COMB character: a half-period feed-forward comb (nulls at the comb
    frequency and its odd harmonics) with damped feedback, followed by a notch at the comb
    frequency. Audio thread only. */
struct CombChannelState
{
    DelayBuffer feedForward;
    DelayBuffer feedback;
    float a1 = 0.0f, a2 = 0.0f, a3 = 0.0f, k = 1.0f; // notch coefficients
    float ic1 = 0.0f, ic2 = 0.0f;                    // notch states
    float damping = 0.0f;                            // one-pole low-pass of the feedback, removed from it
    float dampingCoefficient = 0.02f;
    double sampleRate = fallbackSampleRate;

    /** Sizes both rings for the longest delay at this rate and clears them. Not real-time safe. */
    void prepare (double rate);
    void reset() noexcept;

    /** Designs the notch for a frequency in Hz (limited to 20 Hz..0.45 x rate) and a Q. */
    void setNotch (float freqHz, float q) noexcept;

    /** The longest delay in samples the rings allow for the interpolated read. */
    float maxDelay() const noexcept { return (float) ((int) feedForward.samples.size() - 2); }

    /** One sample: delay in samples (2..maxDelay), feedback gain, drive 0..1, wet amount 0..1. */
    float process (float x, float delay, float feedbackGain, float driveAmount, float wetAmount) noexcept;
};

/** The Filter slot ("SWEEP"): one bipolar sweep over seven characters. Left of centre a
    low-pass closes, right of centre a high-pass rises; within 0.02 of the centre the module
    is transparent. Every character runs both sections so the sweep passes the centre without
    a jump. A change of character crossfades over 20 ms; a character that is not sounding
    costs nothing and starts from clear state when it is selected again.

    prepare() runs while audio is stopped; process() and reset() run on the audio thread and
    never allocate. `readout` is the only member another thread touches. */
class FrozenFilterModule
{
public:
    FrozenFilterModule() = default;

    void prepare (double newSampleRate, int newMaxBlockSize, int numChannels);

    /** Clears every filter, the comb rings and the work buffers. No allocation. */
    void reset() noexcept;

    /** Blocks longer than the prepared maximum are passed through untouched; channels beyond
        the prepared count are left as they are. */
    void process (juce::AudioBuffer<float>& buffer, const FilterSettings& settings) noexcept;

    FilterReadout readout; // written by the audio thread after each block, read by the filter panel

private:
    using Ramp = LinearRamp;
    using Svf = TptFilter;
    using Ladder = LadderSection;

    double sampleRate = fallbackSampleRate;
    int maxBlockSize = 512;

    Svf cleanLowPass1, cleanLowPass2, cleanHighPass1, cleanHighPass2;
    Svf djLowPass, djHighPass, djBandPass;
    Svf svfLowPass, svfHighPass;
    Svf semLowPass, semHighPass;

    Ladder ladderLowPass, ladderHighPass;

    std::array<Ms20ChannelState, 2> ms20;
    std::array<CombChannelState, 2> comb;

    juce::AudioBuffer<float> dryBuffer;    // the block as it arrived
    juce::AudioBuffer<float> ladderBuffer; // LADDER's output, rendered ahead of the per-sample loop

    Ramp highCutHz, lowCutHz, highCutQ, lowCutQ, thruBlend, drive, djAmount;
    Ramp lpOrderBlend, hpOrderBlend, ms20Feedback, ms20Drive;
    Ramp combFreq, combAmount, combFeedback, combQ, amount;
    std::array<Ramp, numFilterVoices> voiceGain;

    std::array<bool, numFilterVoices> voiceWasActive {};
    float ladderCompensation = 1.0f;
    bool ladderCompensationInitialised = false;
    bool amountRampInitialised = false;

    // The state-variable sections share their coefficients: every character's first high-cut
    // section runs at (high-cut ramp, its Q), every first low-cut section at (low-cut ramp,
    // its Q), CLEAN's second sections at the same cutoffs with Q 0.707, and DJ's band-pass at
    // one of the two cutoffs with Q 1.5. Each cutoff's tangent is computed once per move.
    struct SharedTangent
    {
        float cut = -1.0f; // Hz; negative means "not set yet"
        float g = 0.0f;

        float get (float newCut, double rate) noexcept
        {
            if (newCut != cut)
            {
                cut = newCut;
                g = TptCoefficients::tangent (newCut, rate);
            }

            return g;
        }
    };

    struct SharedSection
    {
        TptCoefficients coefficients;
        float g = -1.0f, q = -1.0f; // the tangent and Q the coefficients were designed for; negative: not yet

        void tune (float newG, float newQ) noexcept
        {
            if (newQ != q)
            {
                coefficients.set (newG, newQ);
                g = newG;
                q = newQ;
            }
            else if (newG != g)
            {
                // Same Q, so 1 / Q stands; only the tangent and h move.
                coefficients.setTangent (newG);
                g = newG;
            }
        }
    };

    SharedTangent highCutTangent, lowCutTangent;
    SharedSection highCutSection, lowCutSection, highCutButterworth, lowCutButterworth, djBandSection;

    // DJ's drive shaping, recomputed only when the drive ramp moved.
    float djDriveValue = -1.0f, djDriveScale = 1.0f, djDriveNorm = 1.0f;
    float cutoffLimit = 0.49f * (float) fallbackSampleRate; // highest state-variable cutoff, below Nyquist

    void resetVoice (int voice, float highCutTarget, float lowCutTarget, const FilterSettings& settings) noexcept;
    void tuneLadders (float highCut, float lowCut, const FilterSettings& settings) noexcept;
    void processLadderVoice (int channels, int samples, float highCut, float lowCut, const FilterSettings& settings) noexcept;
    void publishReadout (int voice, float hp, float highQTarget, float lowQTarget) noexcept;

    // The block runs in chunks: every ramp a sounding voice reads is laid out per sample for
    // the chunk, the coefficients follow from those (recomputed only where an input moved),
    // and then each voice runs over a pair of channels at once (the two lanes of a
    // StereoPair) with its filter state in registers, adding its contribution to an
    // interleaved accumulator in voice order.
    struct ChunkValues;

    void renderBlock (juce::AudioBuffer<float>& buffer, int numChannels, int n,
                      const std::array<bool, numFilterVoices>& activeVoices, bool djBandFollowsHighCut) noexcept;
    void renderClean (const ChunkValues& v, int ch0, bool hasSecond, const float* xi, float* acc, int len) noexcept;
    void renderDj (const ChunkValues& v, int ch0, bool hasSecond, const float* xi, float* acc, int len) noexcept;
    void renderLadder (const ChunkValues& v, int ch0, bool hasSecond, const float* xi, float* acc, int start, int len) noexcept;
    void renderTwoSections (Svf& lowPass, Svf& highPass, FilterVoice voice, const ChunkValues& v, int ch0, bool hasSecond,
                            const float* xi, float* acc, int len) noexcept;
    void designChunk (ChunkValues& v, int len, bool cleanOn, bool djOn, bool ms20On, bool combOn, bool useSections,
                      bool djBandFollowsHighCut) noexcept;
    void renderMs20 (const ChunkValues& v, int ch0, bool hasSecond, const float* xi, float* acc, int len) noexcept;
    void renderComb (const ChunkValues& v, int ch0, bool hasSecond, const float* xi, float* acc, int len) noexcept;

    JUCE_DECLARE_NON_COPYABLE (FrozenFilterModule)
};

} // namespace frozen
