#pragma once

#include <juce_core/juce_core.h>

// Value-to-text functions of the parameters. Each takes the value in the
// parameter's own units (already snapped to its interval) and returns the whole
// text; hosts, the generic editor and the panels all show these.
// "N decimals" is juce::String (value, N); for N = 0 that is JUCE's default
// number form, so whole values print without a decimal point. Products with 100
// are formed in single precision before rounding, and thresholds compare in
// single precision, so the texts at the edges are stable.

/** "-0.3 dB", "0.0 dB". */
juce::String formatDecibels (float dB);

/** A 0..1 amount as a whole percentage: "35 %". */
juce::String formatPercent (float amount);

/** A value already in percent, rounded: "100 %". */
juce::String formatWholePercent (float percent);

/** "120 Hz" below 1000, "2.50 kHz" below 10000, "12.0 kHz" above. */
juce::String formatFrequency (float hz);

/** "5.0 ms" below 10, "375 ms" below 1000, "1.25 s" above. */
juce::String formatTime (float ms);

/** "4.0:1". */
juce::String formatRatio (float ratio);

/** A -1..1 tilt: "FLAT", "LOW 35", "HIGH 100". */
juce::String formatTilt (float tilt);

/** The bipolar filter sweep: "THRU" within 0.02 of the centre, else "LP 50" / "HP 100". */
juce::String formatFilterSweep (float sweep);

/** A -1..1 balance: "C", "L 25", "R 100". */
juce::String formatBalance (float balance);

/** Pre-delay in ms: "+ 5.0 ms", "+ 40 ms". */
juce::String formatPreDelayOffset (float ms);

/** Stereo offset in ms: "CTR" within 0.05 of 0, else "+12.5 ms" / "-3.0 ms". */
juce::String formatStereoOffset (float ms);
