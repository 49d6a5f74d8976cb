#pragma once

#include "engine/Meters.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>

/** Moves a displayed spectrum (dB per bin) towards new FFT magnitudes: each bin rises
    quickly (55 % of the way per update) and falls slowly (12 %). A magnitude of
    fullScale reads 0 dB; silence reads floorDb. */
void smoothSpectrum (const float* magnitudes, float* spectrumDb, int numBins, float fullScale, float floorDb);

/** The filled outline of an analyser over `area`: `points` log-spaced frequencies from
    lowHz to lowHz x span, each reading the smoothed spectrum (dB per FFT bin,
    interpolated between bins) and mapping floorDb..0 dB to the bottom..top of the area.
    A sample rate of 0 or below maps every point to the top bin instead of dividing. */
void buildAnalyserPath (juce::Path& path, juce::Rectangle<float> area, const float* spectrumDb, int numBins,
                        int fftSize, double sampleRate, double lowHz, double span, int points, float floorDb);

/** Copies the scope's newest frames into left and right when its write index has moved
    since lastPosition (which it then updates); returns false, copying nothing, when no new
    audio arrived. lastPosition starts at -1, which matches no index. */
bool takeNewScopeFrames (const ScopeBuffer& scope, int64_t& lastPosition, float* left, float* right);
