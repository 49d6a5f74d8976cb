#include "engine/ValueText.h"

#include <cctype>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>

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
    return formatHertz (hz);
}

juce::String formatHertz (float hz)
{
    return juce::String (juce::roundToInt (hz)) + " Hz";
}

juce::String formatTime (float ms)
{
    if (ms >= 1000.0f)
        return juce::String (ms / 1000.0f, 2) + " s";

    return formatMilliseconds (ms);
}

juce::String formatMilliseconds (float ms)
{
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

//==============================================================================
namespace
{
// Reads a typed text from left to right: words, signs and numbers, with any
// spaces between them. Works on a lower-case copy, so every word it is asked
// for is lower case.
class TextReader
{
public:
    explicit TextReader (const juce::String& text) : chars (text.toLowerCase().toStdString()) {}

    /** Steps over the word when it comes next. */
    bool word (std::string_view w)
    {
        skipSpaces();

        if (chars.compare (position, w.size(), w) != 0)
            return false;

        position += w.size();
        return true;
    }

    /** Digits with an optional decimal point ("12", "0.25", ".5", "3."); no sign, no exponent. */
    std::optional<double> unsignedNumber()
    {
        skipSpaces();
        const auto start = position;
        bool digits = false, point = false;

        for (; position < chars.size(); ++position)
        {
            const auto c = chars[position];

            if (c >= '0' && c <= '9')
                digits = true;
            else if (c == '.' && ! point)
                point = true;
            else
                break;
        }

        if (! digits)
        {
            position = start;
            return {};
        }

        // JUCE's reading, not strtod's: the decimal point is '.' whatever the locale.
        const auto value = juce::String (chars.substr (start, position - start)).getDoubleValue();
        return std::isfinite (value) ? std::optional<double> (value) : std::nullopt;
    }

    /** An optional '+' or '-' (spaces may follow it: "+ 5.0 ms"), then a number. */
    std::optional<double> signedNumber()
    {
        const auto negative = word ("-");

        if (! negative)
            word ("+");

        const auto number = unsignedNumber();

        if (! number)
            return {};

        return negative ? -*number : *number;
    }

    bool atEnd()
    {
        skipSpaces();
        return position == chars.size();
    }

private:
    void skipSpaces()
    {
        while (position < chars.size() && std::isspace ((unsigned char) chars[position]))
            ++position;
    }

    std::string chars;
    size_t position = 0;
};

// The reader's value when nothing is left over after it.
std::optional<float> whenDone (TextReader& reader, double value)
{
    if (! reader.atEnd())
        return {};

    // Beyond the float range the conversion itself would be undefined.
    if (! (std::abs (value) <= (double) std::numeric_limits<float>::max()))
        return {};

    return (float) value;
}

// A signed number, then one optional unit word, then nothing.
std::optional<float> numberWithUnit (const juce::String& text, std::string_view unit, double scale = 1.0)
{
    TextReader reader (text);
    const auto number = reader.signedNumber();

    if (! number)
        return {};

    reader.word (unit);
    return whenDone (reader, *number * scale);
}

// A milliseconds number as typed: "250 ms", "250", "0.25 s".
std::optional<float> milliseconds (TextReader& reader, double number)
{
    if (reader.word ("ms"))
        return whenDone (reader, number);

    if (reader.word ("sec") || reader.word ("s"))
        return whenDone (reader, number * 1000.0);

    return whenDone (reader, number);
}

// The texts of a bipolar amount: a word for the centre, a word before the
// hundredths on each side ("LP 50", "HP 30"), or the hundredths with a sign.
std::optional<float> bipolarHundredths (const juce::String& text, std::initializer_list<std::string_view> centreWords,
                                        std::string_view negativeWord, std::string_view positiveWord)
{
    TextReader reader (text);

    for (const auto centre : centreWords)
        if (reader.word (centre))
            return whenDone (reader, 0.0);

    const auto side = reader.word (negativeWord) ? -1.0 : reader.word (positiveWord) ? 1.0 : 0.0;
    const auto number = side != 0.0 ? reader.unsignedNumber() : reader.signedNumber();

    if (! number)
        return {};

    return whenDone (reader, (side != 0.0 ? side : 1.0) * *number / 100.0);
}
} // namespace

std::optional<float> parseDecibels (const juce::String& text)
{
    return numberWithUnit (text, "db");
}

std::optional<float> parsePercent (const juce::String& text)
{
    return numberWithUnit (text, "%", 0.01);
}

std::optional<float> parseWholePercent (const juce::String& text)
{
    return numberWithUnit (text, "%");
}

std::optional<float> parseFrequency (const juce::String& text)
{
    TextReader reader (text);
    const auto number = reader.signedNumber();

    if (! number)
        return {};

    // "k" alone is the shorthand for kHz ("1.2k").
    const auto scale = reader.word ("k") ? 1000.0 : 1.0;
    reader.word ("hz");
    return whenDone (reader, *number * scale);
}

std::optional<float> parseTime (const juce::String& text)
{
    TextReader reader (text);
    const auto number = reader.signedNumber();
    return number ? milliseconds (reader, *number) : std::nullopt;
}

std::optional<float> parseRatio (const juce::String& text)
{
    TextReader reader (text);
    const auto number = reader.signedNumber();

    if (! number)
        return {};

    if (! reader.word (":"))
        return whenDone (reader, *number);

    // "4:1", and any other ratio a user writes out ("8:2").
    const auto divisor = reader.unsignedNumber();

    if (! divisor || *divisor <= 0.0)
        return {};

    return whenDone (reader, *number / *divisor);
}

std::optional<float> parseTilt (const juce::String& text)
{
    return bipolarHundredths (text, { "flat" }, "low", "high");
}

std::optional<float> parseFilterSweep (const juce::String& text)
{
    return bipolarHundredths (text, { "thru" }, "lp", "hp");
}

std::optional<float> parseBalance (const juce::String& text)
{
    // The longer centre words first: "c" alone would stop reading "centre" after its first letter.
    return bipolarHundredths (text, { "centre", "center", "c" }, "l", "r");
}

std::optional<float> parsePreDelayOffset (const juce::String& text)
{
    return parseTime (text);
}

std::optional<float> parseStereoOffset (const juce::String& text)
{
    TextReader reader (text);

    if (reader.word ("ctr"))
        return whenDone (reader, 0.0);

    const auto number = reader.signedNumber();
    return number ? milliseconds (reader, *number) : std::nullopt;
}

std::optional<float> parsePlainNumber (const juce::String& text)
{
    TextReader reader (text);
    const auto number = reader.signedNumber();
    return number ? whenDone (reader, *number) : std::nullopt;
}

std::optional<int> parseChoice (const juce::StringArray& choices, const juce::String& text)
{
    const auto squeezed = [] (const juce::String& s) { return s.removeCharacters (" \t"); };
    const auto typed = squeezed (text);

    for (int i = 0; i < choices.size(); ++i)
        if (squeezed (choices[i]).equalsIgnoreCase (typed))
            return i;

    TextReader reader (text);
    const auto number = reader.unsignedNumber();

    if (! number || ! reader.atEnd())
        return {};

    std::optional<int> found;

    for (int i = 0; i < choices.size(); ++i)
    {
        TextReader choice (choices[i]);

        if (choice.unsignedNumber() == number)
        {
            if (found)
                return {}; // "1" starts "1/64T", "1/64", ... : no one choice meant
            found = i;
        }
    }

    return found;
}

std::optional<bool> parseSwitch (const juce::String& text)
{
    for (const auto* on : { "on", "yes", "true" })
        if (text.trim().equalsIgnoreCase (on))
            return true;

    for (const auto* off : { "off", "no", "false" })
        if (text.trim().equalsIgnoreCase (off))
            return false;

    if (const auto number = parsePlainNumber (text))
        return *number >= 0.5f;

    return {};
}
