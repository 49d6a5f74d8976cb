#pragma once

// The fixed character of each reverb type: the ranges the user's controls move
// through, the network's damping and modulation, the input diffusion and the
// early-reflection taps. Pure data; read by the reverb module, the processor's
// tail-length computation and the reverb panel's diagram.

/** The reverb types, as stored in "rev.type" and ReverbSettings::type. */
enum class ReverbType
{
    plate = 0,
    room = 1,
    hall = 2
};

/** One early reflection: time in ms after the pre-delay (the module stretches it by
    0.6 + 0.6 x size), gain, and pan from -1 (left) to 1 (right). */
struct ReverbTap
{
    float timeMs;
    float gain;
    float pan;
};

struct ReverbCharacter
{
    float basePreDelay;     // ms, added to the user's pre-delay
    float decayMin;         // RT60 in seconds at decay 0
    float decayMax;         // RT60 in seconds at decay 1
    float sizeMin;          // network line-length factor at size 0
    float sizeMax;          // network line-length factor at size 1
    float dampMaxHz;        // damping cutoff at damping 0
    float dampMinHz;        // damping cutoff at damping 1
    float lowDecayFactor;   // RT60 multiplier below 400 Hz
    float modDepthSamples;  // line modulation depth at mod 1 (samples, not rate-scaled)
    float diffuserScale;    // input all-pass length factor
    float diffuserGain;     // input all-pass gain at density 1
    float earlyLevel;       // gain of the early reflections in the output
    float lateLevel;        // gain of the network in the output
    const ReverbTap* taps;  // static table, tapCount rows; null when the type has none
    int tapCount;
};

/** PLATE for 0, ROOM for 1 and HALL for every other value. */
ReverbCharacter getReverbCharacter (int type) noexcept;
