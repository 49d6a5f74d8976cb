#pragma once

#include "modules/DspCore.h"
#include "modules/SaturationCurve.h"
#include "modules/SaturationLanes.h"

#include <cstdint>
#include <cstring>

/** What the Saturation module reads each block; the processor fills it from the effective
    parameter values just before the module runs. */
struct SaturationSettings
{
    int mode = 0;       // SaturationVoice, clamped to 0..8 by the module
    float drive = 0.0f; // 0..1
    float color = 0.0f; // -1..1: spectral tilt around 700 Hz into the shaper, undone after it
    float mix = 1.0f;   // dry/wet, 0..1
};


/** Tone-filter design used by the module's per-voice colouring, in double.
    type 0 (or |gainDb| < 1e-4) identity, 1 peaking (q), 2 low shelf, 3 high shelf (shelf
    slope 1, q ignored). The frequency is clamped to 10 Hz .. 0.45 x rate. */
void designToneBiquad (BiquadCoefficients<double>& out, int type, float freqHz, float gainDb, float q, double sampleRate) noexcept;

/** The HEAT module: one of nine saturation voices with level-following drive, a colour
    tilt around 700 Hz that is exactly undone after the shaper, band splits for AIR
    (above 3.5 kHz), XFMR (below 200 Hz) and DRIVE, two drive-scaled tone filters per voice,
    gentle level-dependent compression for TAPE and XFMR, DC removal of the added distortion
    and a dry/wet mix. Works in place on at most two channels.

    Audio thread only; prepare runs while audio is stopped. There is no separate reset:
    prepare clears all state, and a voice change clears the voice-specific part.

    On silence the module sleeps once what it still holds could no longer reach the output
    above the silence threshold: it clears the block and only moves its ramps, level follower,
    compression gain, DC settling and tone countdown on as they would have moved, so the first
    block with sound is processed exactly as if it had never slept. */
class SaturationModule
{
public:
    void prepare (double newSampleRate);
    void process (juce::AudioBuffer<float>& buffer, const SaturationSettings& settings) noexcept;

    /** True after a silent block the module skipped; false from the next block with sound. */
    bool isAsleep() const noexcept { return asleep; }

    /** Tests switch sleeping off to compare with a module that works through silence. */
    bool sleepOnSilence = true;

    using Ramp = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    double sampleRate = fallbackSampleRate;
    // One-pole low-pass coefficients, y += (x - y) * coef, for the frequency in the name (Hz).
    float coef700 = 0.0f, coef3500 = 0.0f, coef200 = 0.0f, coef300 = 0.0f, coef1500 = 0.0f, coef350 = 0.0f, coef4000 = 0.0f;
    float driveTilt = 0.0f;                 // 0.55 x colour of the current block
    float driveTiltState[2] {};             // 700 Hz low-pass of the drive-scaled tilt
    float preEmphasisState[2] {};           // 700 Hz low-pass of the input tilt
    float deEmphasisState[2] {};            // 700 Hz low-pass of the inverse tilt
    float airSplitState[2] {};              // 3500 Hz low-pass (AIR)
    float xfmrSplitState[2] {};             // 200 Hz low-pass (XFMR)
    float driveSplitState[2] {};            // 300 Hz low-pass (DRIVE)
    float driveUpperState[2] {};            // 1500 Hz low-pass (DRIVE)
    float driveLowerState[2] {};            // 350 Hz low-pass (DRIVE)
    float drivePostState[2] {};             // 4000 Hz low-pass (DRIVE)
    float previousShaperInput[2] {};        // for the anti-aliasing
    float coef5 = 0.0f, coef120 = 0.0f;
    float dcState[2] {};                    // low-pass of the added distortion (DC removal)
    int lastVoice = -1;                     // -1: the first block performs the voice-change reset
    int settleCountdown = 0, settleLength = 0; // samples of fast DC removal after a voice change (0.04 x rate)
    BiquadCoefficients<double> tone1, tone2;
    BiquadState<double> tone1State[2], tone2State[2];
    int toneCountdown = 0;                  // samples until the next tone check
    float lastToneDrive = -1.0f;            // drive the tone filters were designed for; -1 forces a design
    float envelope = 0.0f, envelopeSmoothed = 0.0f; // peak follower and its 40 Hz smoothing
    float coef40 = 0.0f;
    float heldAmount = 0.0f;                // level amount with hysteresis, 0..1
    float compTarget = 1.0f, compSmoothed = 1.0f; // compression gain and its 16 Hz smoothing
    float coef16 = 0.0f;
    float compSplitState[2] {};             // 5 Hz low-pass below which the compression gain does not act
    float coefOut5 = 0.0f;
    Ramp driveRamp, lowTiltRamp, highTiltRamp, mixRamp;

private:
    // Per-sample work that depends only on (voice, effective drive) is cached: the curve is
    // rebuilt, and the antiderivative at the previous shaper input recomputed, only when
    // that pair moved. The results are identical to recomputing every sample.
    SaturationCurve curve;
    int curveVoice = -1;
    float curveDrive = -1.0f;
    float settleCoefficient = 0.0f;         // DC-removal coefficient inside the settle window
    float settleGlide = 1.0f;               // per-sample factor taking it from the 120 Hz to the 5 Hz value
    BiquadCoefficients<double> toneFade1, toneFade2; // the tone filters' 0 dB forms (same poles)
    bool toneTail = false;                  // the tone states still hold signal while idle
    double previousIntegral[2] {};          // antiderivative at previousShaperInput under `curve`
    bool previousIntegralValid[2] {};
    bool asleep = false;                    // the last block was silent and skipped
    float stateLimit = 0.0f;                // one-pole states at or below this are silence
    double toneStateLimit = 0.0;            // the same for the sum of the tone filters' states

    void resetVoiceState() noexcept;
    bool hasFallenSilent (int voice) const noexcept;
    void fallAsleep() noexcept;
    void advanceAsleep (int voice, int numSamples, float attackCoefficient, float releaseCoefficient) noexcept;
    void designToneFilters (int voice, float toneDrive) noexcept;
    template <int numChannels>
    void dispatchVoice (int voice, float* const* channels, int numSamples,
                        float attackCoefficient, float releaseCoefficient) noexcept;
    template <int voice, int numChannels>
    void processSamples (float* const* channels, int numSamples,
                         float attackCoefficient, float releaseCoefficient) noexcept;
};
