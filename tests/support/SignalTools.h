#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <vector>

// Signal generators and measurements shared by the DSP tests: feed a signal,
// measure what comes out, never re-derive the formula under test.
namespace signals
{
/** A sine of the given amplitude, frequency (Hz) and rate, numSamples long. */
std::vector<float> sine (double frequency, double rate, int numSamples, float amplitude = 1.0f);

/** A unit impulse at sample 0 followed by zeros. */
std::vector<float> impulse (int numSamples);

/** A constant (DC) signal. */
std::vector<float> constant (float value, int numSamples);

/** Uniform white noise in -amplitude..amplitude from a fixed seed. */
std::vector<float> noise (int numSamples, float amplitude = 1.0f, int seed = 1);

/** Amplitude of the component at `frequency` (single-bin DFT over the given range,
    Hann windowed and amplitude-corrected; use a range of many periods). */
double amplitudeAt (const float* data, int numSamples, double frequency, double rate);

inline double amplitudeAt (const std::vector<float>& x, double frequency, double rate, int skip = 0)
{
    return amplitudeAt (x.data() + skip, (int) x.size() - skip, frequency, rate);
}

/** Least-squares fit of a sine at a known frequency (any amplitude and phase) plus a
    constant: the fitted sine's amplitude and the rms of what the fit leaves (noise,
    distortion, any other tone). Use a range of many periods. */
struct SineFit
{
    double amplitude = 0.0;
    double residualRms = 0.0;
};

SineFit fitSine (const float* data, int numSamples, double frequency, double rate);

inline SineFit fitSine (const std::vector<float>& x, double frequency, double rate, int skip = 0)
{
    return fitSine (x.data() + skip, (int) x.size() - skip, frequency, rate);
}

/** THD+N in dB: the residual after fitting the sine, rms against the fitted sine's rms. */
inline double thdPlusNoiseDb (const SineFit& fit)
{
    return 20.0 * std::log10 (std::max (fit.residualRms, 1.0e-300) / std::max (fit.amplitude / std::sqrt (2.0), 1.0e-300));
}

double peak (const float* data, int numSamples);
double rms (const float* data, int numSamples);

inline double peak (const std::vector<float>& x, int skip = 0) { return peak (x.data() + skip, (int) x.size() - skip); }
inline double rms (const std::vector<float>& x, int skip = 0) { return rms (x.data() + skip, (int) x.size() - skip); }

/** Index of the first sample whose magnitude exceeds threshold, or -1. */
int firstAbove (const float* data, int numSamples, float threshold = 0.0f);
inline int firstAbove (const std::vector<float>& x, float threshold = 0.0f) { return firstAbove (x.data(), (int) x.size(), threshold); }

/** True when every sample is finite. */
bool allFinite (const float* data, int numSamples);
inline bool allFinite (const std::vector<float>& x) { return allFinite (x.data(), (int) x.size()); }

/** True when any sample's magnitude is a non-zero denormal. */
bool anyDenormal (const float* data, int numSamples);

/** Largest sample-to-sample difference: a click detector. */
double maxStep (const float* data, int numSamples);
inline double maxStep (const std::vector<float>& x, int skip = 0) { return maxStep (x.data() + skip, (int) x.size() - skip); }

double gainToDb (double gain);

/** Copies a stereo pair into an AudioBuffer. */
juce::AudioBuffer<float> toBuffer (const std::vector<float>& left, const std::vector<float>& right);
juce::AudioBuffer<float> toBuffer (const std::vector<float>& mono);

std::vector<float> channel (const juce::AudioBuffer<float>& buffer, int index);
} // namespace signals
