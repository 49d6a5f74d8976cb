#pragma once

#include "modules/LookaheadLimiter.h"
#include "modules/MultibandSection.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

// The Dynamics slot ("PRESS"): an RMS compressor with three characters or the three-band
// section, then a look-ahead limiter or a soft clipper, then a dry/wet mix against a dry
// path delayed like the limiter so the mix stays phase-aligned. On silence, once its delays
// and filters hold nothing, it clears its block and only advances its envelopes.

enum class DynamicsMode : int
{
    drum = 0,
    glue = 1,
    vox = 2,
    multi = 3
};

enum class DynamicsStage : int
{
    limit = 0,
    clip = 1
};

/** One block's Dynamics settings, built by the processor from effective parameter values.
    Times in ms, levels and gains in dB, the six band amounts as fractions (1 = 100 %). */
struct DynamicsSettings
{
    int mode = 1;               // DynamicsMode
    int stage = 0;              // DynamicsStage
    float threshold = 0.0f;
    float ratio = 4.0f;
    int glueRatio = 1;          // 0 = 2:1, 1 = 4:1, other = 10:1
    float attack = 30.0f;
    float release = 300.0f;
    float knee = 2.0f;
    float depth = 0.0f;
    float makeup = 0.0f;
    float mix = 1.0f;
    float stageInput = 0.0f;
    float ceiling = -0.3f;
    float clipSoft = 0.35f;
    float limRelease = 100.0f;
    float mbLowHz = 120.0f;
    float mbHighHz = 2500.0f;
    float mbUpLow = 1.0f, mbUpMid = 1.0f, mbUpHigh = 1.0f;
    float mbDnLow = 1.0f, mbDnMid = 1.0f, mbDnHigh = 1.0f;
    bool autoGain = false;
    bool autoRelease = true;
};

/** Display values of the last block. Written by the audio thread at the end of every block,
    read by the dynamics panel on the message thread; each value stands alone, so relaxed
    loads and stores are enough. */
struct DynamicsReadout
{
    std::atomic<float> gainReductionDb { 0.0f };  // largest compressor + stage reduction, dB >= 0
    std::atomic<float> stageReductionDb { 0.0f }; // largest stage reduction, dB >= 0
    std::atomic<float> outputPeak { 0.0f };       // largest absolute output sample
    std::atomic<bool> stageActive { false };      // the limiter or clipper acted in the block
    std::atomic<float> bandGainDb[3] { { 0.0f }, { 0.0f }, { 0.0f } }; // low, mid, high; MULTI only
    std::atomic<float> maxBandGainDb { 0.0f };    // the band value of largest magnitude
};

/** Soft-knee gain computer: dB of reduction (0 or more) for a level against a threshold,
    knee width in dB and ratio (ratios below 1 act as 1). */
float softKneeGainReduction (float levelDb, float thresholdDb, float kneeDb, float ratio) noexcept;

/** The detector constants of one block, from the mode table. Times in ms. */
struct DynamicsDetectorConfig
{
    float rmsMs = 10.0f;
    float kneeDb = 0.0f;
    float ratio = 1.0f;
    float attackMs = 30.0f;
    bool dualRelease = false;
    float fastReleaseMs = 100.0f;
    float slowReleaseMs = 1200.0f;
};

/** Per-sample retention coefficients of one block: y = (1 - c) x target + c x y. */
struct DynamicsCoefficients
{
    float attack = 0.0f;
    float release = 0.0f;
    float fastRelease = 0.0f;
    float slowRelease = 0.0f;
    float rms = 0.0f;
    float limiterRelease = 0.0f;
    float quietPower = -1.0f; // mean square at or below which the computer gives no reduction
    float ceilingGain = 1.0f; // the stage ceiling, linear
};

/** The Dynamics module: a plain record owned by the processor. prepare and reset on the
    message thread (or the audio thread for the chain's reset), process on the audio thread;
    nothing allocates after prepare. */
struct DynamicsModule
{
    double sampleRate = 48000.0;
    float grEnvelope = 0.0f;             // smoothed gain reduction, dB
    float grFast = 0.0f, grSlow = 0.0f;  // the two halves of the dual-release envelope, dB
    float meanSquare = 0.0f;             // RMS detector state
    bool resetDone = true;               // set by the chain after resetting an idle module; cleared by process
    int lastStage = 0;
    int lastMode = 1;
    LookaheadLimiter limiter;
    MultibandSection multiband;
    SampleDelay dryDelay[2];             // dry path, delayed like the limiter's audio
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> makeupRamp;     // linear gain, 50 ms
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> stageInputRamp; // linear gain, 20 ms
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> mixRamp;        // dry/wet 0..1, 20 ms
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> depthRamp;      // multiband depth 0..1, 50 ms
    DynamicsReadout readout;
    float lowSmoothedHz = 120.0f, highSmoothedHz = 2500.0f; // crossovers gliding toward their settings
    int silentRun = 0;                   // consecutive silent input samples before this block (saturating)
    bool asleep = false;                 // the last block was skipped as silence
    bool sleepOnSilence = true;          // tests switch sleeping off to compare with a module that works through silence

    /** What the block's coefficients were computed from: they are computed again only when
        one of these moves. */
    struct CoefficientInputs
    {
        float attackMs, releaseMs, fastReleaseMs, slowReleaseMs, rmsMs, limiterReleaseMs, thresholdDb, kneeDb, ceilingDb;
        double rate;

        bool operator== (const CoefficientInputs& other) const noexcept;
    };
    CoefficientInputs coefficientInputs {};
    DynamicsCoefficients blockCoefficients;

    DynamicsModule() = default;
    DynamicsModule (const DynamicsModule&) = delete;
    DynamicsModule& operator= (const DynamicsModule&) = delete;

    /** Sizes every buffer for the rate (48 kHz when not positive) and resets. Not real-time safe. */
    void prepare (double rate);

    /** Clears the detector, limiter, multiband section, dry path and readout. No allocation. */
    void reset() noexcept;

    /** Compresses, limits or clips, and mixes one block in place (channels 0 and 1; a
        one-channel block is processed as mono). */
    void process (juce::AudioBuffer<float>& buffer, const DynamicsSettings& settings) noexcept;

    /** The detector constants for a block's settings (mode clamped to 0..3). */
    static DynamicsDetectorConfig makeDetectorConfig (const DynamicsSettings& settings) noexcept;

    /** The per-sample coefficients for a configuration at the running rate. */
    DynamicsCoefficients makeCoefficients (const DynamicsSettings& settings, const DynamicsDetectorConfig& config) const noexcept;

    /** Block-rate bookkeeping: stage and mode change resets, crossover glide, band settings
        and ramp targets. */
    void updateParameters (const DynamicsSettings& settings, const DynamicsDetectorConfig& config,
                           const DynamicsCoefficients& coefficients) noexcept;

    /** The RMS detector and gain computer over n frames (at most runLength; `right` null for
        a mono block): reductionDb[i] receives frame i's reduction in dB, 0 or more. */
    void computeGainReduction (const float* left, const float* right, int n, const DynamicsSettings& settings,
                               const DynamicsDetectorConfig& config, const DynamicsCoefficients& coefficients,
                               float* reductionDb) noexcept;

    /** True when a silent input block can be skipped: the dry path and the limiter hold only
        silence, the detector gives no reduction on silence and (in MULTI) the band filters
        have rung out, so the module's output would be silent too. */
    bool canSleep (bool isMulti, bool stereo, const DynamicsCoefficients& coefficients) const noexcept;

    /** Skips a silent block: clears it and advances every time-based state (ramps, detector,
        envelopes, the limiter's release and average, the band detectors) by its length as
        processing zeros would, and publishes the readout the block would have given. */
    void sleep (juce::AudioBuffer<float>& buffer, bool isMulti, bool isLimit,
                const DynamicsCoefficients& coefficients, const DynamicsDetectorConfig& config) noexcept;

    /** The detector and envelopes over n samples of silence (zero power, zero target), sample
        by sample as computeGainReduction would run them; an envelope below 1e-7 dB (whose
        gain already rounds to exactly 1) is let go, and a denormal mean square flushed.
        Returns the reduction (dB) after the first of those samples. */
    float advanceDetectorSilent (int n, const DynamicsDetectorConfig& config, const DynamicsCoefficients& coefficients) noexcept;

    /** Publishes a block's readout from its smallest total and stage gains, largest output
        sample and stage activity (band values in MULTI). */
    void publishReadout (float minTotalGain, float minStageGain, float maxOutput, bool anyActive, bool isMulti) noexcept;

    /** Frames processed per pass; the per-pass scratch arrays live on the stack. */
    static constexpr int runLength = LookaheadLimiter::maxRun;
};
