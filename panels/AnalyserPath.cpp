/*
 * Turns FFT data into what the analyser draws. smoothSpectrum eases a caller-owned per-bin dB
 * array toward fresh magnitudes, and each call starts from the array's previous contents.
 * buildAnalyserPath then samples that array at log-spaced frequencies into a closed, filled
 * outline. takeNewScopeFrames copies scope frames only when new audio has been written.
 */
#include "AnalyserPath.h"

void buildAnalyserPath (juce::Path& path, juce::Rectangle<float> area, const float* spectrumDb, int numBins,
                        int fftSize, double sampleRate, double lowHz, double span, int points, float floorDb)
{
    const auto x0 = area.getX(), bottom = area.getBottom(), w = area.getWidth(), h = area.getHeight();

    path.clear();
    path.startNewSubPath (x0, bottom);

    for (int j = 0; j < points; ++j)
    {
        // The first point lands on lowHz and the last on lowHz·span; for example, 20 Hz with span
        // 1000 ends at 20 kHz.
        const auto f = lowHz * std::pow (span, j / (double) (points - 1));
        // Bin = f/fs·N: 1 kHz at 48 kHz with N = 4096 gives bin ≈ 85.33, which reads 33 % of the
        // way from bin 85 to bin 86.
        const auto bin = sampleRate > 0.0 ? juce::jlimit (0.0, (double) (numBins - 1), f / sampleRate * fftSize)
                                          : (double) (numBins - 1);
        const auto lower = (int) bin;
        const auto upper = std::min (lower + 1, numBins - 1);
        const auto frac = (float) (bin - lower);
        const auto level = spectrumDb[lower] + (spectrumDb[upper] - spectrumDb[lower]) * frac;
        // With floorDb -90, a level of -30 dB is drawn at 0.667 of the height.
        const auto shown = (juce::jlimit (floorDb, 0.0f, level) - floorDb) / -floorDb;
        path.lineTo (x0 + w * (float) j / (float) (points - 1), bottom - h * shown);
    }

    path.lineTo (x0 + w, bottom);
    path.closeSubPath();
}

void smoothSpectrum (const float* magnitudes, float* spectrumDb, int numBins, float fullScale, float floorDb)
{
    for (int k = 0; k < numBins; ++k)
    {
        const auto magnitude = magnitudes[k] / fullScale;
        const auto level = magnitude > 0.0f ? std::max (floorDb, 20.0f * std::log10 (magnitude)) : floorDb;
        auto& shown = spectrumDb[k];
        // A bin that jumps from -90 to -30 dB shows -57 dB after one update.
        shown += (level - shown) * (level > shown ? 0.55f : 0.12f);
    }
}

bool takeNewScopeFrames (const ScopeBuffer& scope, int64_t& lastPosition, float* left, float* right)
{
    const auto position = (int64_t) scope.getWriteIndex();
    if (position == lastPosition)
        return false;

    lastPosition = position;
    scope.copyLatest (left, right);
    return true;
}
