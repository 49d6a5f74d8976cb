#include "engine/ParameterLayout.h"

#include "engine/ParameterNames.h"
#include "engine/ValueText.h"

#include <cmath>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

// The layout is written as rows of data: one record per kind of parameter, one
// table of rows per section, and one loop that turns rows into JUCE parameters.
// The order of the rows is the order the host sees, and the IDs, ranges and
// defaults are what saved projects and automation depend on: change none of them.

namespace
{
// A value-to-text function and its inverse. Every text that writes a unit
// writes it itself, so no row has a label: VST3 hosts print the label as the
// parameter's units beside the text ("0.0 dB dB").
struct TextFunctions
{
    juce::String (*toText) (float);                        // null: JUCE's default text
    std::optional<float> (*fromText) (const juce::String&); // none: the text means nothing
    juce::String (*changeText) (float);                    // the size of a change of the value, no sign
};

// A change of a value that shows hundredths by a side word ("LP 50", "R 20") is
// no side: it moves the value by signed hundredths, and by tenths of one where the
// value's step is finer ("12.5" for the filter sweep's 0.001 steps).
juce::String hundredthsText (float change)
{
    return juce::String (juce::roundToInt (change * 1000.0f) / 10.0);
}

// A ratio of 4.0:1 moves by 2.0, not by "2.0:1".
juce::String oneDecimalText (float change)
{
    return juce::String (change, 1);
}

// The hundredths that JUCE's default text shows for the intervals of these rows.
juce::String twoDecimalsText (float change)
{
    return juce::String (change, 2);
}

juce::String wholeStepsText (float change)
{
    return juce::String (juce::roundToInt (change));
}

constexpr TextFunctions decibelsText { formatDecibels, parseDecibels, formatDecibels };
constexpr TextFunctions percentText { formatPercent, parsePercent, formatPercent };
constexpr TextFunctions wholePercentText { formatWholePercent, parseWholePercent, formatWholePercent };
// Changes of a frequency or a time stay in hertz and milliseconds: in kHz or seconds
// the text would round neighbouring steps together ("+9995 Hz", "+1234 ms").
constexpr TextFunctions frequencyText { formatFrequency, parseFrequency, formatHertz };
constexpr TextFunctions timeText { formatTime, parseTime, formatMilliseconds };
constexpr TextFunctions ratioText { formatRatio, parseRatio, oneDecimalText };
constexpr TextFunctions tiltText { formatTilt, parseTilt, hundredthsText };
constexpr TextFunctions filterSweepText { formatFilterSweep, parseFilterSweep, hundredthsText };
constexpr TextFunctions balanceText { formatBalance, parseBalance, hundredthsText };
constexpr TextFunctions preDelayOffsetText { formatPreDelayOffset, parsePreDelayOffset, formatMilliseconds };
constexpr TextFunctions stereoOffsetText { formatStereoOffset, parseStereoOffset, formatMilliseconds };
// JUCE's default text (as many decimals as the interval has), read back as a plain number.
constexpr TextFunctions plainNumberText { nullptr, parsePlainNumber, twoDecimalsText };
// Choices and switches change by whole steps; only their changes have texts here.
constexpr TextFunctions wholeStepsChangeText { nullptr, parsePlainNumber, wholeStepsText };

struct FloatRow
{
    juce::String id;
    juce::String name;
    juce::NormalisableRange<float> range;
    float defaultValue;
    TextFunctions text;
};

struct ChoiceRow
{
    juce::String id;
    juce::String name;
    juce::StringArray choices;
    int defaultIndex;
};

struct BoolRow
{
    juce::String id;
    juce::String name;
    bool defaultValue;
};

using Row = std::variant<FloatRow, ChoiceRow, BoolRow>;
using Rows = std::vector<Row>;

// Every parameter carries version hint 1.
constexpr int versionHint = 1;

juce::NormalisableRange<float> range (float start, float end, float interval, float skew)
{
    return { start, end, interval, skew, false };
}

// The two row shapes many sections share: a 0..1 amount shown in percent, and a switch.
FloatRow makePercentParameter (const juce::String& id, const juce::String& name, float defaultValue)
{
    return { id, name, range (0.0f, 1.0f, 0.01f, 1.0f), defaultValue, percentText };
}

BoolRow makeBoolParameter (const juce::String& id, const juce::String& name, bool defaultValue)
{
    return { id, name, defaultValue };
}

// Tempo divisions by choice index, sorted by note length (T triplet, D dotted).
const char* const divisionTexts[] = { "1/64T", "1/64", "1/32T", "1/64D", "1/32", "1/16T",
                                      "1/32D", "1/16", "1/8T", "1/16D", "1/8", "1/4T",
                                      "1/8D", "1/4", "1/2T", "1/4D", "1/2", "1/2D" };

// "rev.pdDiv" offers the divisions up to "1/4" only.
constexpr int preDelayDivisionCount = 14;
constexpr int defaultDivision = 10; // "1/8"

//==============================================================================
Rows onSwitchRows()
{
    return {
        makeBoolParameter ("util.on", "Utility", true),
        makeBoolParameter ("sat.on", "Saturation", true),
        makeBoolParameter ("eq.on", "EQ", true),
        makeBoolParameter ("flt.on", "Filter", true),
        makeBoolParameter ("dyn.on", "Dynamics", true),
        makeBoolParameter ("dly.on", "Delay", true),
        makeBoolParameter ("rev.on", "Reverb", true),
    };
}

Rows utilityRows()
{
    return {
        FloatRow { "util.gain", "Gain", range (-60.0f, 60.0f, 0.1f, 1.0f), 0.0f, decibelsText },
        FloatRow { "util.balance", "Balance", range (-1.0f, 1.0f, 0.01f, 1.0f), 0.0f, balanceText },
        FloatRow { "util.width", "Width", range (0.0f, 200.0f, 1.0f, 1.0f), 100.0f, wholePercentText },
        makeBoolParameter ("util.bassMono", "Bass Mono", false),
        FloatRow { "util.bassFreq", "Bass Mono Freq", range (50.0f, 500.0f, 1.0f, 0.35f), 120.0f, frequencyText },
        ChoiceRow { "util.channel", "Channel", { "Stereo", "Mono", "Side", "Left", "Right", "Swap" }, 0 },
        makeBoolParameter ("util.invertL", "Invert L", false),
        makeBoolParameter ("util.invertR", "Invert R", false),
        makeBoolParameter ("util.dcBlock", "DC Block", false),
        makeBoolParameter ("util.mute", "Mute", false),
        ChoiceRow { "util.prePost", "Utility Position", { "Pre", "Post" }, 1 },
    };
}

Rows mixAndBypassRows()
{
    return {
        makePercentParameter ("main.mix", "Master Mix", 1.0f),
        makeBoolParameter ("main.bypass", "Bypass", false),
    };
}

Rows trimRows()
{
    Rows rows;

    for (int module = 0; module < numModules; ++module)
        rows.push_back (FloatRow { moduleTrimParamId (module), moduleNickname (module) + " Trim",
                                   range (-12.0f, 12.0f, 0.1f, 1.0f), 0.0f, decibelsText });

    return rows;
}

Rows macroRows()
{
    Rows rows;

    for (int n = 1; n <= 4; ++n)
        rows.push_back (makePercentParameter ("macro." + juce::String (n), "Macro " + juce::String (n), 0.0f));

    return rows;
}

Rows saturationRows()
{
    return {
        ChoiceRow { "sat.mode", "Sat Mode",
                    { "Tape", "Tube", "Drive", "Fuzz", "Air", "Console", "Transformer", "Soft", "Hard" }, 0 },
        makePercentParameter ("sat.drive", "Drive", 0.0f),
        FloatRow { "sat.color", "Color", range (-1.0f, 1.0f, 0.01f, 1.0f), 0.0f, tiltText },
        makePercentParameter ("sat.mix", "Sat Mix", 1.0f),
    };
}

// Each band gets the rows its kind allows, in this order: freq, gain, q, slope,
// chan, dynThr, dynRange, active.
Rows eqBandRows()
{
    Rows rows;

    for (int band = 0; band < 8; ++band)
    {
        const auto name = "EQ " + eqBandShortName (band);

        rows.push_back (FloatRow { eqBandFreqId (band), name + " Freq", range (20.0f, 20000.0f, 1.0f, 0.25f),
                                   eqBandDefaultFrequency (band), frequencyText });

        if (eqBandHasGain (band))
            rows.push_back (FloatRow { eqBandGainId (band), name + " Gain", range (-18.0f, 18.0f, 0.1f, 1.0f),
                                       0.0f, decibelsText });

        if (eqBandHasQ (band))
            rows.push_back (FloatRow { eqBandQId (band), name + " Q", range (0.1f, 18.0f, 0.01f, 0.35f),
                                       1.0f, plainNumberText });

        if (eqBandHasSlope (band))
            rows.push_back (ChoiceRow { eqBandSlopeId (band), name + " Slope",
                                        { "6 dB/oct", "12 dB/oct", "18 dB/oct", "24 dB/oct", "36 dB/oct", "48 dB/oct" },
                                        3 });

        rows.push_back (ChoiceRow { eqBandChanId (band), name + " Channel",
                                    { "Stereo", "Mid", "Side", "Left", "Right" }, 0 });

        if (eqBandHasQ (band))
        {
            rows.push_back (FloatRow { eqBandDynThrId (band), name + " Dyn Threshold",
                                       range (-60.0f, 0.0f, 0.1f, 1.0f), -30.0f, decibelsText });
            rows.push_back (FloatRow { eqBandDynRangeId (band), name + " Dyn Range",
                                       range (-24.0f, 24.0f, 0.1f, 1.0f), 0.0f, decibelsText });
        }

        rows.push_back (makeBoolParameter (eqBandActiveId (band), name + " On", false));
    }

    return rows;
}

Rows inputOutputGainRows()
{
    return {
        FloatRow { "main.inGain", "In Gain", range (-12.0f, 12.0f, 0.1f, 1.0f), 0.0f, decibelsText },
        FloatRow { "main.outGain", "Out Gain", range (-12.0f, 12.0f, 0.1f, 1.0f), 0.0f, decibelsText },
    };
}

Rows filterRows()
{
    return {
        ChoiceRow { "flt.mode", "Filter Mode", { "Clean", "DJ", "Ladder", "SVF", "MS-20", "SEM", "Comb" }, 0 },
        FloatRow { "flt.knob", "Filter", range (-1.0f, 1.0f, 0.001f, 1.0f), 0.0f, filterSweepText },
        FloatRow { "flt.reso", "Resonance", range (0.0f, 1.0f, 0.01f, 1.0f), 0.0f, percentText },
        makePercentParameter ("flt.drive", "Filter Drive", 0.0f),
    };
}

Rows dynamicsRows()
{
    Rows rows {
        ChoiceRow { "dyn.mode", "Dyn Mode", { "Drum", "Glue", "Vocal", "Multi" }, 1 },
        FloatRow { "dyn.threshold", "Threshold", range (-60.0f, 0.0f, 0.1f, 1.0f), 0.0f, decibelsText },
        FloatRow { "dyn.ratio", "Ratio", range (1.0f, 20.0f, 0.1f, 0.5f), 4.0f, ratioText },
        ChoiceRow { "dyn.glueRatio", "Glue Ratio", { "2:1", "4:1", "10:1" }, 1 },
        makePercentParameter ("dyn.depth", "Multi Depth", 0.0f),
        FloatRow { "dyn.mbLowHz", "Multi Low Split", range (30.0f, 600.0f, 1.0f, 0.4f), 120.0f, frequencyText },
        FloatRow { "dyn.mbHighHz", "Multi High Split", range (600.0f, 12000.0f, 1.0f, 0.4f), 2500.0f, frequencyText },
    };

    const std::pair<const char*, const char*> bandAmounts[] = {
        { "dyn.mbUpLow", "Multi Low Up" },   { "dyn.mbUpMid", "Multi Mid Up" },   { "dyn.mbUpHigh", "Multi High Up" },
        { "dyn.mbDnLow", "Multi Low Down" }, { "dyn.mbDnMid", "Multi Mid Down" }, { "dyn.mbDnHigh", "Multi High Down" },
    };

    for (const auto& [id, name] : bandAmounts)
        rows.push_back (FloatRow { id, name, range (0.0f, 200.0f, 1.0f, 1.0f), 100.0f, wholePercentText });

    const Row stageAndTimingRows[] = {
        FloatRow { "dyn.attack", "Attack", range (0.1f, 100.0f, 0.1f, 0.35f), 30.0f, timeText },
        FloatRow { "dyn.release", "Release", range (10.0f, 1000.0f, 1.0f, 0.4f), 300.0f, timeText },
        FloatRow { "dyn.knee", "Knee", range (0.0f, 24.0f, 0.1f, 1.0f), 2.0f, decibelsText },
        FloatRow { "dyn.makeup", "Makeup", range (-18.0f, 24.0f, 0.1f, 1.0f), 0.0f, decibelsText },
        makePercentParameter ("dyn.mix", "Dyn Mix", 1.0f),
        ChoiceRow { "dyn.stage", "Dyn Stage", { "Limiter", "Clipper" }, 0 },
        FloatRow { "dyn.stageInput", "Stage Input", range (0.0f, 24.0f, 0.1f, 1.0f), 0.0f, decibelsText },
        FloatRow { "dyn.ceiling", "Ceiling", range (-24.0f, 0.0f, 0.1f, 1.0f), -0.3f, decibelsText },
        makePercentParameter ("dyn.clipSoft", "Clip Softness", 0.35f),
        FloatRow { "dyn.limRelease", "Limiter Release", range (10.0f, 1000.0f, 1.0f, 0.4f), 100.0f, timeText },
        makeBoolParameter ("dyn.autoGain", "Auto Gain", false),
        makeBoolParameter ("dyn.autoRelease", "Auto Release", true),
    };

    rows.insert (rows.end(), std::begin (stageAndTimingRows), std::end (stageAndTimingRows));

    return rows;
}

Rows delayRows()
{
    return {
        FloatRow { "dly.time", "Delay Time", range (1.0f, 4000.0f, 1.0f, 0.35f), 375.0f, timeText },
        ChoiceRow { "dly.division", "Delay Division",
                    juce::StringArray (divisionTexts, (int) std::size (divisionTexts)), defaultDivision },
        FloatRow { "dly.feedback", "Feedback", range (0.0f, 0.95f, 0.01f, 1.0f), 0.3f, percentText },
        makePercentParameter ("dly.mix", "Delay Mix", 0.0f),
        FloatRow { "dly.highCut", "Delay High Cut", range (500.0f, 20000.0f, 1.0f, 0.3f), 8000.0f, frequencyText },
        FloatRow { "dly.lowCut", "Delay Low Cut", range (20.0f, 2000.0f, 1.0f, 0.3f), 120.0f, frequencyText },
        makePercentParameter ("dly.duck", "Duck", 0.0f),
        FloatRow { "dly.width", "Delay Width", range (0.0f, 200.0f, 1.0f, 1.0f), 100.0f, wholePercentText },
        FloatRow { "dly.offset", "Stereo Offset", range (-50.0f, 50.0f, 0.5f, 1.0f), 0.0f, stereoOffsetText },
        makePercentParameter ("dly.diffusion", "Diffusion", 0.0f),
        makeBoolParameter ("dly.sync", "Delay Sync", true),
        makeBoolParameter ("dly.pingPong", "Ping-Pong", false),
    };
}

Rows reverbRows()
{
    Rows rows {
        ChoiceRow { "rev.type", "Reverb Type", { "Plate", "Room", "Hall" }, 0 },
        FloatRow { "rev.color", "Reverb Color", range (-1.0f, 1.0f, 0.01f, 1.0f), 0.0f, plainNumberText },
        FloatRow { "rev.diffuse", "Reverb Diffuse", range (0.0f, 2.0f, 0.01f, 1.0f), 1.0f, plainNumberText },
        makePercentParameter ("rev.size", "Reverb Size", 0.5f),
        makePercentParameter ("rev.decay", "Reverb Decay", 0.5f),
        makePercentParameter ("rev.damping", "Reverb Damping", 0.5f),
        makePercentParameter ("rev.width", "Reverb Width", 1.0f),
        makePercentParameter ("rev.mix", "Reverb Mix", 0.0f),
        FloatRow { "rev.preDelay", "Pre-Delay", range (0.0f, 250.0f, 1.0f, 0.5f), 0.0f, preDelayOffsetText },
        FloatRow { "rev.lowCut", "Reverb Low Cut", range (20.0f, 2000.0f, 1.0f, 0.3f), 20.0f, frequencyText },
        FloatRow { "rev.highCut", "Reverb High Cut", range (500.0f, 20000.0f, 1.0f, 0.3f), 20000.0f, frequencyText },
        makeBoolParameter ("rev.freeze", "Freeze", false),
        makeBoolParameter ("rev.pdSync", "Pre-Delay Sync", false),
        ChoiceRow { "rev.pdDiv", "Pre-Delay Division", juce::StringArray (divisionTexts, preDelayDivisionCount),
                    defaultDivision },
    };

    const std::pair<const char*, const char*> amounts[] = {
        { "rev.mod", "Reverb Mod" },
        { "rev.density", "Reverb Density" },
    };

    for (const auto& [id, name] : amounts)
        rows.push_back (FloatRow { id, name, range (0.0f, 200.0f, 1.0f, 1.0f), 100.0f, wholePercentText });

    rows.push_back (makePercentParameter ("rev.shimmer", "Shimmer", 0.0f));
    return rows;
}

//==============================================================================
// Lets a text-to-value function reach its own parameter, so that text which
// means nothing gives back the value the parameter holds (the host sets what
// the function returns; VST3 has no way to say "no value"). Set once, right
// after the parameter is built and before anyone else can see it; read on
// whichever thread a host converts text on, where the parameter's value is atomic.
template <typename Parameter>
struct Owner
{
    const Parameter* parameter = nullptr;
};

bool sameText (const juce::String& a, const juce::String& b)
{
    return a.removeCharacters (" ").equalsIgnoreCase (b.removeCharacters (" "));
}

// The value a parameter holds once a text has set it: on a step of the grid. A
// parsed value can fall on the far side of a text's edge there: "LP 2" is -0.02,
// which the 0.001 grid holds as -0.0199999 and shows as THRU; "10.00 kHz" is
// shown for 9995 to 9999 Hz but parses to 10000, shown as "10.0 kHz". So the
// steps next to the nearest one are tried for the text that was typed, then for
// the text of the parsed value, before the nearest step is taken as it is.
float stepShowing (const juce::AudioParameterFloat& parameter, juce::String (*toText) (float), float parsed,
                   const juce::String& typed)
{
    // The parameter's own conversions: the same clamping and snapping as the host's set.
    const auto held = [&parameter] (float value) { return parameter.convertFrom0to1 (parameter.convertTo0to1 (value)); };
    const auto& range = parameter.range;
    const auto nearest = held (parsed);

    for (const auto& wanted : { typed, toText (juce::jlimit (range.start, range.end, parsed)) })
        for (const auto step : { 0, -1, 1, -2, 2 })
        {
            const auto candidate = held (nearest + (float) step * range.interval);

            if (sameText (toText (candidate), wanted))
                return candidate;
        }

    return nearest;
}

std::unique_ptr<juce::RangedAudioParameter> createParameter (const FloatRow& row)
{
    auto owner = std::make_shared<Owner<juce::AudioParameterFloat>>();
    auto attributes = juce::AudioParameterFloatAttributes().withValueFromStringFunction (
        [owner, text = row.text] (const juce::String& typed)
        {
            const auto& parameter = *owner->parameter;

            if (const auto parsed = text.fromText (typed))
                return text.toText != nullptr ? stepShowing (parameter, text.toText, *parsed, typed) : *parsed;

            return parameter.get();
        });

    if (row.text.toText != nullptr)
        attributes = attributes.withStringFromValueFunction ([toText = row.text.toText] (float value, int /*maximumLength*/)
                                                             { return toText (value); });

    auto parameter = std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { row.id, versionHint }, row.name,
                                                                  row.range, row.defaultValue, attributes);
    owner->parameter = parameter.get();
    return parameter;
}

std::unique_ptr<juce::RangedAudioParameter> createParameter (const ChoiceRow& row)
{
    auto owner = std::make_shared<Owner<juce::AudioParameterChoice>>();
    const auto attributes = juce::AudioParameterChoiceAttributes().withValueFromStringFunction (
        [owner] (const juce::String& typed)
        {
            const auto& parameter = *owner->parameter;
            return parseChoice (parameter.choices, typed).value_or (parameter.getIndex());
        });

    auto parameter = std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { row.id, versionHint }, row.name,
                                                                   row.choices, row.defaultIndex, attributes);
    owner->parameter = parameter.get();
    return parameter;
}

std::unique_ptr<juce::RangedAudioParameter> createParameter (const BoolRow& row)
{
    auto owner = std::make_shared<Owner<juce::AudioParameterBool>>();
    const auto attributes = juce::AudioParameterBoolAttributes().withValueFromStringFunction (
        [owner] (const juce::String& typed) { return parseSwitch (typed).value_or (owner->parameter->get()); });

    auto parameter = std::make_unique<juce::AudioParameterBool> (juce::ParameterID { row.id, versionHint }, row.name,
                                                                 row.defaultValue, attributes);
    owner->parameter = parameter.get();
    return parameter;
}

// The sections in the order the host publishes their parameters.
std::vector<Rows> parameterSections()
{
    return {
        onSwitchRows(),
        utilityRows(),
        mixAndBypassRows(),
        trimRows(),
        macroRows(),
        saturationRows(),
        eqBandRows(),
        inputOutputGainRows(),
        filterRows(),
        dynamicsRows(),
        delayRows(),
        reverbRows(),
    };
}

// The change texts of every parameter by ID, built on first use.
const TextFunctions& changeTextsOf (const juce::String& parameterID)
{
    static const auto byId = []
    {
        std::map<juce::String, TextFunctions> texts;

        for (const auto& section : parameterSections())
            for (const auto& row : section)
            {
                if (const auto* floatRow = std::get_if<FloatRow> (&row))
                    texts.emplace (floatRow->id, floatRow->text);
                else
                    texts.emplace (std::visit ([] (const auto& r) { return r.id; }, row), wholeStepsChangeText);
            }

        return texts;
    }();

    const auto found = byId.find (parameterID);
    return found != byId.end() ? found->second : plainNumberText;
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> parameters;

    for (const auto& section : parameterSections())
        for (const auto& row : section)
            parameters.push_back (std::visit ([] (const auto& r) { return createParameter (r); }, row));

    return { parameters.begin(), parameters.end() };
}

juce::String formatParameterChange (const juce::String& parameterID, float change)
{
    const auto toText = changeTextsOf (parameterID).changeText;
    const auto size = toText (std::abs (change));

    // A change too small to show is written as none, never as "-0.0 dB".
    if (change == 0.0f || size == toText (0.0f))
        return toText (0.0f);

    return (change < 0.0f ? "-" : "+") + size;
}

std::optional<float> parseParameterChange (const juce::String& parameterID, const juce::String& text)
{
    return changeTextsOf (parameterID).fromText (text);
}
