#pragma once

#include "modules/CombVoice.h"
#include "modules/DspCore.h"
#include "modules/FilterVoiceChunk.h"
#include "modules/LadderSection.h"
#include "modules/Ms20Voice.h"
#include "modules/StateVariableVoices.h"
#include "modules/TptFilter.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <limits>
#include <vector>

/** What the Filter module reads each block; the processor fills it from the effective
    parameter values just before the Filter slot runs. */
struct FilterSettings
{
    int mode = 0;       // FilterVoice, clamped to 0..6 by the module
    float knob = 0.0f;  // bipolar sweep -1..1: below 0 a closing low-pass, above 0 a rising high-pass
    float reso = 0.0f;  // resonance 0..1
    float drive = 0.0f; // 0..1
};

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

/** The Filter slot ("SWEEP"): one bipolar sweep over seven characters. Left of centre a
    low-pass closes, right of centre a high-pass rises; within 0.02 of the centre the module
    is transparent. Every character runs both sections so the sweep passes the centre without
    a jump. A change of character crossfades over 20 ms; a character that is not sounding
    costs nothing and starts from clear state when it is selected again.

    A silent block (isSilent) that arrives while no sounding character holds state above the
    silence threshold is skipped and passed on cleared; its ramps, crossfades and the
    ladders' glides still move on, so the first block with sound is processed as if nothing
    had been skipped.

    prepare() runs while audio is stopped; process() and reset() run on the audio thread and
    never allocate. `readout` is the only member another thread touches. */
class FilterModule
{
public:
    FilterModule() = default;

    void prepare (double newSampleRate, int newMaxBlockSize, int numChannels);

    /** Clears every filter, the comb rings and the work buffers. No allocation. */
    void reset() noexcept;

    /** True while silent blocks are passing without the voices running. */
    bool isAsleep() const noexcept { return asleep; }

    /** Tests switch sleeping off to compare with a module that works through silence. */
    bool sleepOnSilence = true;

    /** Blocks longer than the prepared maximum are passed through untouched; channels beyond
        the prepared count are left as they are. */
    void process (juce::AudioBuffer<float>& buffer, const FilterSettings& settings) noexcept;

    FilterReadout readout; // written by the audio thread after each block, read by the filter panel

    /** What `readout` shows once the module has run with these settings until every ramp
        has settled, written into `out`: the display of a module that is not running. */
    static void settledReadout (const FilterSettings& settings, FilterReadout& out) noexcept;

private:
    using Ramp = LinearRamp;
    using Ladder = LadderSection;

    double sampleRate = fallbackSampleRate;
    int maxBlockSize = 512;

    StateVariableVoices stateVariable; // CLEAN, DJ, SVF and SEM
    Ladder ladderLowPass, ladderHighPass;
    Ms20Voice ms20;
    CombVoice comb;

    juce::AudioBuffer<float> silentDry;    // always clear: the dry input of a block passed in as cleared
    juce::AudioBuffer<float> ladderBuffer; // LADDER's output, rendered ahead of the per-sample loop
    std::vector<float> steadyScratch;      // a channel pair, interleaved, for a block in which nothing moves

    Ramp highCutHz, lowCutHz, highCutQ, lowCutQ, thruBlend, drive, djAmount;
    Ramp lpOrderBlend, hpOrderBlend, ms20Feedback, ms20Drive;
    Ramp combFreq, combAmount, combFeedback, combQ, amount;
    std::array<Ramp, numFilterVoices> voiceGain;

    std::array<bool, numFilterVoices> voiceWasActive {};
    float ladderCompensation = 1.0f;
    float ladderCompensationDrive = std::numeric_limits<float>::quiet_NaN(); // the drive setting ladderCompensationTarget is for
    float ladderCompensationTarget = 1.0f;
    bool ladderCompensationInitialised = false;
    bool amountRampInitialised = false;
    bool asleep = false; // the last block was skipped as silence

    /** Everything a block's settings decide: the clamped character and sweep, and every
        ramp's target. */
    struct BlockTargets
    {
        int mode = 0;
        float lp = 0.0f, hp = 0.0f, sweep = 0.0f; // each side's travel, and the wet amount
        float highCut = 20000.0f, lowCut = 12.0f, highQ = 0.707f, lowQ = 0.707f, thru = 1.0f, drive = 0.0f;
        float djAmount = 0.0f, lpOrder = 0.0f, hpOrder = 0.0f, ms20Feedback = 0.586f, ms20Drive = 0.02f;
        float combFreq = 800.0f, combAmount = 0.0f, combFeedback = 0.0f, combQ = 1.2f;
    };

    FilterSettings lastSettings; // the settings `targets` were derived from
    BlockTargets targets;

    static BlockTargets blockTargets (const FilterSettings& settings) noexcept;
    bool anyRampMoves() const noexcept;

    /** Calls visit (ramp, used) for each of the sixteen parameter ramps, `used` when a
        sounding voice reads it per sample. */
    template <typename Visit>
    void forEachRamp (const std::array<bool, numFilterVoices>& active, Visit&& visit) noexcept;

    /** True when no sounding voice holds a state above the silence threshold. */
    bool voicesQuiet (const std::array<bool, numFilterVoices>& active) const noexcept;

    /** Time passing over a skipped block: ramps, crossfades and the ladders' smoothers and
        compensation end where processing would have left them. */
    void advanceAsleep (int n, const std::array<bool, numFilterVoices>& active) noexcept;

    /** The ladders' output compensation for the settings' drive (the previous block's value
        is ladderCompensation). */
    float nextLadderCompensation (const FilterSettings& settings) noexcept;

    void resetVoice (int voice, float highCutTarget, float lowCutTarget, const FilterSettings& settings) noexcept;
    void tuneLadders (float highCut, float lowCut, const FilterSettings& settings) noexcept;
    void processLadderVoice (const float* const* dry, int channels, int samples, float highCut, float lowCut,
                             const FilterSettings& settings) noexcept;
    /** The readout of the block just processed: the targets, with each ramp where it stands. */
    void publishReadout() noexcept;
    static void storeReadout (const BlockTargets& values, FilterReadout& out) noexcept;

    /** A block in which no ramp moves: the one sounding voice runs over the whole block with
        its coefficients in registers. */
    void renderSteady (juce::AudioBuffer<float>& buffer, const float* const* dry, int numChannels, int n,
                       bool djBandFollowsHighCut) noexcept;

    // The block runs in chunks: every ramp a sounding voice reads is laid out per sample for
    // the chunk, each voice designs its coefficients from those (recomputed only where an
    // input moved), and then runs over a pair of channels at once (the two lanes of a
    // StereoPair) with its filter state in registers, adding its contribution to an
    // interleaved accumulator in voice order.
    void renderBlock (juce::AudioBuffer<float>& buffer, const float* const* dry, int numChannels, int n,
                      const std::array<bool, numFilterVoices>& activeVoices, bool djBandFollowsHighCut) noexcept;
    void renderLadder (const FilterRampChunk& v, int ch0, bool hasSecond, const float* xi, float* acc, int start, int len) noexcept;

    JUCE_DECLARE_NON_COPYABLE (FilterModule)
};
