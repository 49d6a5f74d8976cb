#pragma once

#include "modules/DspCore.h"

#include <juce_dsp/juce_dsp.h>

/** How the Utility section routes the two channels (the value of UtilitySettings::channelMode). */
enum class UtilityChannelMode : int
{
    stereo = 0, // unchanged
    mono,       // both channels carry (L + R) / 2
    side,       // left carries S = (L - R) / 2, right -S
    left,       // left on both
    right,      // right on both
    swap        // left and right exchanged
};

/** What the Utility section reads each block; the processor fills it from the effective
    parameter values just before the section runs. */
struct UtilitySettings
{
    float gainDb = 0.0f;     // dB; at or below -60 dB the section is silent
    float balance = 0.0f;    // -1 (left only) .. +1 (right only)
    float width = 1.0f;      // side factor: 0 mono, 1 unchanged, 2 doubled side
    float bassFreq = 120.0f; // bass-mono crossover, Hz (clamped to 20..1000)
    int channelMode = 0;     // UtilityChannelMode
    bool bassMono = false;   // remove the side signal below bassFreq
    bool invertL = false;
    bool invertR = false;
    bool dcBlock = false;    // 10 Hz DC blocker
    bool mute = false;
};

/** Channel utility run once per block before or after the routed modules: DC blocker,
    polarity, channel mode, width with optional bass mono, balance, gain and mute. Works in
    place on the first two channels; a mono block gets only the DC blocker, the left
    polarity switch, gain and mute. Every control change reaches the audio as a linear ramp
    (20 ms, mute 10 ms).

    Silence: a silent block (see isSilent) meets state that has died away (the DC blocker's
    memory and, while bass mono is on, a bass filter whose input and output have stayed
    below the silence threshold for bassSettleSeconds) is skipped: the ramps advance as they
    would have, the dead state is zeroed and the block is cleared.

    Audio thread only (prepare runs on the thread that prepares the processor). There is no
    reset: prepare clears all state, and nothing is cleared while the section is off. */
class UtilityModule
{
public:
    UtilityModule();

    void prepare (double newSampleRate);
    void process (juce::AudioBuffer<float>& buffer, const UtilitySettings& settings) noexcept;

    /** Clears the DC blocker's and the bass filter's state; the ramps keep their place. */
    void clearState() noexcept;

    /** Tests switch sleeping off to compare with a module that works through silence. */
    bool sleepOnSilence = true;

    using Ramp = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    double sampleRate = fallbackSampleRate;
    float dcPole = 0.999f;         // DC-blocker pole R, 10 Hz
    float dcPrevIn[2] {};          // previous input per channel (left, right)
    float dcPrevOut[2] {};         // previous output per channel
    float lastBassFreq = 120.0f;   // bass-mono crossover last applied, Hz
    // 4th-order high-pass on the side signal, in double: in float its sections' rounding
    // grows toward the lower crossovers to some -130 dB of the signal
    juce::dsp::LinkwitzRileyFilter<double> bassFilter;
    Ramp gainRamp { 0.0f };        // linear gain
    Ramp balanceLeftRamp { 0.0f }; // left balance factor
    Ramp balanceRightRamp { 0.0f };// right balance factor
    Ramp widthRamp { 0.0f };       // side factor
    Ramp muteRamp { 0.0f };        // 1 sounding, 0 muted

    /** How long the bass filter's input and output stay below the silence threshold before
        its state counts as died away: a period of its lowest cutoff and more. */
    static constexpr double bassSettleSeconds = 0.06;
    int bassQuietSamples = 0;      // samples the bass filter has been quiet for (it holds still while bass mono is off)

private:
    void processDcBlocker (juce::AudioBuffer<float>& buffer, int numSamples, int numChannels) noexcept;
    void setBassCutoff (float hz);

    /** True when a silent block may be skipped: the state that shapes it has died away. */
    bool stateHasDiedAway (const UtilitySettings& settings, int numChannels) const noexcept;
};
