#pragma once

#include <juce_core/juce_core.h>

#include <optional>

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

/** formatFrequency below 1000 Hz, and whole hertz above it too: "12345 Hz". */
juce::String formatHertz (float hz);

/** formatTime below 1000 ms, and milliseconds above it too: "1234 ms". */
juce::String formatMilliseconds (float ms);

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

//==============================================================================
// Text-to-value functions, one for each text above. Each reads the text its
// partner writes, and what a user types for the same value: any letter case,
// spaces or none, the unit left out or written in another size ("1.2k",
// "0.25 s"). A bare number is in the parameter's own unit (Hz, ms, dB) or, for
// the texts that show hundredths as whole numbers (percent, tilt, sweep,
// balance), in those hundredths. The result is in the parameter's own units,
// neither clamped to a range nor snapped to a step; text that means nothing
// gives no value. Pure functions: safe on any thread, but they allocate.

/** "-3 dB", "-3.0dB", "-3". */
std::optional<float> parseDecibels (const juce::String& text);

/** "25 %", "25%", "25" give 0.25. */
std::optional<float> parsePercent (const juce::String& text);

/** "150 %", "150" give 150. */
std::optional<float> parseWholePercent (const juce::String& text);

/** "1000 Hz", "1000", "1.2k", "1.2 kHz". */
std::optional<float> parseFrequency (const juce::String& text);

/** "250 ms", "250", "0.25 s". */
std::optional<float> parseTime (const juce::String& text);

/** "4.0:1", "4:1", "4". */
std::optional<float> parseRatio (const juce::String& text);

/** "FLAT", "LOW 35", "HIGH 100", or signed hundredths ("-35"). */
std::optional<float> parseTilt (const juce::String& text);

/** "THRU", "LP 50", "HP 30", or signed hundredths ("-50"). */
std::optional<float> parseFilterSweep (const juce::String& text);

/** "C", "L 20", "R 35", or signed hundredths ("-20"). */
std::optional<float> parseBalance (const juce::String& text);

/** "+ 5.0 ms", "+5 ms", "5", "0.1 s". */
std::optional<float> parsePreDelayOffset (const juce::String& text);

/** "CTR", "+12.5 ms", "-3.0 ms", "-3". */
std::optional<float> parseStereoOffset (const juce::String& text);

/** A bare number ("1.00", "-0.5"), for the rows that show JUCE's default text. */
std::optional<float> parsePlainNumber (const juce::String& text);

/** The index of the choice the text names, in any letter case and spacing
    ("24db/oct"); or a bare number naming the one choice that starts with it
    ("4" for "4:1"). None when no choice, or more than one, fits. */
std::optional<int> parseChoice (const juce::StringArray& choices, const juce::String& text);

/** A switch's "On" / "Off" in any letter case; also yes / no, true / false, and
    a number (0.5 and above is on). */
std::optional<bool> parseSwitch (const juce::String& text);
