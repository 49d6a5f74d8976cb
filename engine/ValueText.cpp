#include "engine/ValueText.h"

#include <cmath>

namespace
{
// One decimal below 10, JUCE's plain number form above (whole values without a point).
juce::String shortMilliseconds (float ms)
{
    return ms < 10.0f ? juce::String (ms, 1) : juce::String (ms, 0);
}

// |value| x 100 rounded, formed in single precision.
int wholeHundredths (float value)
{
    return juce::roundToInt (std::abs (value) * 100.0f);
}
} // namespace

juce::String formatDecibels (float dB)
{
    return juce::String (dB, 1) + " dB";
}

juce::String formatPercent (float amount)
{
    return juce::String (juce::roundToInt (amount * 100.0f)) + " %";
}

juce::String formatWholePercent (float percent)
{
    return juce::String (juce::roundToInt (percent)) + " %";
}

juce::String formatFrequency (float hz)
{
    if (hz >= 10000.0f)
        return juce::String (hz / 1000.0f, 1) + " kHz";

    if (hz >= 1000.0f)
        return juce::String (hz / 1000.0f, 2) + " kHz";

    // 999.6 rounds to "1000 Hz": the unit switches on the value, not on the text.
    return juce::String (juce::roundToInt (hz)) + " Hz";
}

juce::String formatTime (float ms)
{
    if (ms >= 1000.0f)
        return juce::String (ms / 1000.0f, 2) + " s";

    return shortMilliseconds (ms) + " ms";
}

juce::String formatRatio (float ratio)
{
    return juce::String (ratio, 1) + ":1";
}

juce::String formatTilt (float tilt)
{
    const auto n = wholeHundredths (tilt);

    if (n == 0)
        return "FLAT";

    return (tilt < 0.0f ? "LOW " : "HIGH ") + juce::String (n);
}

juce::String formatFilterSweep (float sweep)
{
    if (std::abs (sweep) < 0.02f)
        return "THRU";

    return (sweep < 0.0f ? "LP " : "HP ") + juce::String (wholeHundredths (sweep));
}

juce::String formatBalance (float balance)
{
    const auto n = wholeHundredths (balance);

    if (n == 0)
        return "C";

    return (balance < 0.0f ? "L " : "R ") + juce::String (n);
}

juce::String formatPreDelayOffset (float ms)
{
    return "+ " + shortMilliseconds (ms) + " ms";
}

juce::String formatStereoOffset (float ms)
{
    if (std::abs (ms) < 0.05f)
        return "CTR";

    // A negative offset keeps the minus sign of its own number text.
    return (ms > 0.0f ? "+" : "") + juce::String (ms, 1) + " ms";
}
