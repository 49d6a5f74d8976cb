#pragma once

#include "modules/EqBandDesign.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>

/** Level follower of one dynamic bell: a band-pass around the bell's frequency and
    a peak envelope, turned into a gain offset once per 32-sample sub-block. */
struct EqDynamicDetector
{
    BiquadStage filter;     // constant-0 dB-peak band-pass; only the channel-0 state runs
    float lastFreq = -1.0f; // what the band-pass was designed for; -1 forces the first design
    float lastQ = -1.0f;
    float envelope = 0.0f;  // linear amplitude
    float offsetDb = 0.0f;  // gain offset of the latest sub-block
    bool active = false;    // the bell is currently running dynamically
    float designedGainDb = 0.0f; // the gain the band's filter was last designed with here...
    bool designCurrent = false;  // ...valid while nothing else has redesigned the band

    void reset() noexcept;
};

/** The eight-band EQ: bands in series (band 0 first), each on stereo, mid, side, left
    or right, with the four bells (bands 2-5) optionally following their own level.
    prepare() on the message thread; process() on the audio thread, allocation-free.

    On silence the EQ sleeps once what its filters still hold could no longer ring out above
    the silence threshold: it clears the block, lets the dynamic bells' envelopes release as
    they would have, and designs nothing until sound returns. */
class EqModule
{
public:
    EqModule() noexcept;

    void prepare (double newSampleRate) noexcept;
    void process (juce::AudioBuffer<float>& buffer, const EqSettings& settings) noexcept;

    /** True after a silent block the EQ skipped; false from the next block with sound. */
    bool isAsleep() const noexcept { return asleep; }

    /** Tests switch sleeping off to compare with an EQ that works through silence. */
    bool sleepOnSilence = true;

    /** Tests switch this on to run the two-lane SSE2 passes, which processors without AVX
        run, on a machine that has AVX. */
    bool forceSse2 = false;

    /** The latest dynamic gain offset of a band in dB (0 for bands that are not dynamic
        bells). Safe from any thread. */
    float getDynamicGainDb (int band) const noexcept;

    double sampleRate = fallbackSampleRate;
    std::array<EqBandFilter, eqNumBands> bands {};
    std::array<EqDynamicDetector, 4> detectors {}; // bells 2-5
    // written by the audio thread once per block, read by the EQ panel; each value
    // stands alone, so relaxed order is enough
    std::array<std::atomic<float>, eqNumBands> dynamicGainDb;
    float attackCoef = 0.01f;   // 5 ms smoothing coefficient after prepare
    float releaseCoef = 0.001f; // 150 ms smoothing coefficient after prepare
    EqSettings lastSettings;    // the settings of the previous block
    bool hasLastSettings = false;

    /** Bands switched off by their own values are skipped entirely. */
    static bool isBandOn (int band, const EqBandSettings& settings) noexcept;

    /** A bell with a dynamic range of 0.05 dB or more follows its own level. */
    static bool isDynamicBell (int band, const EqBandSettings& settings) noexcept;

    static constexpr int dynamicSubBlock = 32;

private:
    bool asleep = false;       // the last block was silent and skipped
    float ringLimit = 0.0f;    // see prepare()

    bool hasFallenSilent (const EqSettings& settings) const noexcept;
    void fallAsleep() noexcept;
    void advanceAsleep (const EqSettings& settings, int numSamples) noexcept;
    void returnBellToStatic (int band, const EqBandSettings& settings) noexcept;
    void processDynamicBand (juce::AudioBuffer<float>& buffer, int band, const EqBandSettings& settings,
                             int numSamples, int numChannels) noexcept;

    JUCE_DECLARE_NON_COPYABLE (EqModule)
};

/** Runs samples start .. start + count - 1 of the buffer through one band on the
    channels `chan` selects (EqBandChannel); mid and side run through the filter's
    channel-0 and channel-1 states. On a mono buffer side and right do nothing.
    forceSse2: see EqModule::forceSse2. */
void applyEqBandToBuffer (juce::AudioBuffer<float>& buffer, EqBandFilter& filter, int chan,
                          int startSample, int numSamples, int numChannels, bool forceSse2 = false) noexcept;
