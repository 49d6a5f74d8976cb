/*
 * Pins the plugin's parameter layout against a census written out by hand. expectedRows gives each
 * parameter's id, name, kind, range, skew and default in host order, and expectedChoices gives
 * each choice parameter's items. The fixture builds a VelmoAudioProcessor and looks parameters up
 * by id in its apvts, throwing on a missing id so that a typo fails the current test. The
 * remaining tests cover display texts, typed input, round trips over every step, text reading
 * while another thread sets values, the label-versus-unit rule, signed change texts for macros,
 * the ValueText formatters and the ParameterNames helpers.
 */
#include "engine/ParameterLayout.h"
#include "engine/ParameterNames.h"
#include "engine/ValueText.h"
#include "engine/VelmoAudioProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <vector>

// The parameter census: IDs, names, ranges and defaults are what saved projects,
// presets and host automation depend on, so the expected rows are written out here
// in full rather than derived from the layout's own tables.

namespace
{
// The JUCE class a row must be (AudioParameterFloat, AudioParameterChoice or AudioParameterBool),
// checked by dynamic_cast in EveryRowHasItsNameKindRangeAndDefault.
enum class Kind
{
    floating,
    choice,
    toggle
};

// The range fields are compared only for floating rows; the choice and toggle checks never read
// them.
struct ExpectedRow
{
    const char* id;
    const char* name;
    Kind kind;
    // Defaults describe a linear 0..1 range with no step; the helpers below overwrite them for
    // each kind.
    float start = 0.0f, end = 1.0f, interval = 0.0f, skew = 1.0f;
    float defaultValue = 0.0f; // plain value; choice index; 0 or 1 for a switch
};

// Arguments follow NormalisableRange's order (start, end, interval, skew), then the default as a
// plain value, not a normalised one.
ExpectedRow F (const char* id, const char* name, float start, float end, float interval, float skew, float def)
{
    return { id, name, Kind::floating, start, end, interval, skew, def };
}

// 0..1 in steps of 0.01, shown in percent.
ExpectedRow P (const char* id, const char* name, float def)
{
    // Skew 1 keeps the range linear, so normalised 0.5 is 50 %, as the reverb size and decay
    // defaults show.
    return F (id, name, 0.0f, 1.0f, 0.01f, 1.0f, def);
}

ExpectedRow C (const char* id, const char* name, int defaultIndex)
{
    // The default index travels in defaultValue as a float and is cast back to int before it is
    // compared with getIndex().
    return { id, name, Kind::choice, 0.0f, 0.0f, 0.0f, 1.0f, (float) defaultIndex };
}

ExpectedRow B (const char* id, const char* name, bool def)
{
    // A switch default is stored as 1 or 0, and the toggle check reads it as on when above 0.5.
    return { id, name, Kind::toggle, 0.0f, 1.0f, 0.0f, 1.0f, def ? 1.0f : 0.0f };
}

std::vector<ExpectedRow> expectedRows()
{
    // Order matters: the host-order test compares entry i here with entry i of getParameters(). A
    // parameter added to the layout therefore needs a row at the same position, and the count of
    // 138 must change in both checks.
    return {
        // on switches
        B ("util.on", "Utility", true),
        B ("sat.on", "Saturation", true),
        B ("eq.on", "EQ", true),
        B ("flt.on", "Filter", true),
        B ("dyn.on", "Dynamics", true),
        B ("dly.on", "Delay", true),
        B ("rev.on", "Reverb", true),
        // Utility
        F ("util.gain", "Gain", -60, 60, 0.1f, 1, 0),
        F ("util.balance", "Balance", -1, 1, 0.01f, 1, 0),
        F ("util.width", "Width", 0, 200, 1, 1, 100),
        B ("util.bassMono", "Bass Mono", false),
        F ("util.bassFreq", "Bass Mono Freq", 50, 500, 1, 0.35f, 120),
        C ("util.channel", "Channel", 0),
        B ("util.invertL", "Invert L", false),
        B ("util.invertR", "Invert R", false),
        B ("util.dcBlock", "DC Block", false),
        B ("util.mute", "Mute", false),
        C ("util.prePost", "Utility Position", 1),
        // master mix and bypass
        P ("main.mix", "Master Mix", 1),
        B ("main.bypass", "Bypass", false),
        // trims
        F ("sat.trim", "HEAT Trim", -12, 12, 0.1f, 1, 0),
        F ("eq.trim", "SCULPT Trim", -12, 12, 0.1f, 1, 0),
        F ("flt.trim", "SWEEP Trim", -12, 12, 0.1f, 1, 0),
        F ("dyn.trim", "PRESS Trim", -12, 12, 0.1f, 1, 0),
        F ("dly.trim", "RELAY Trim", -12, 12, 0.1f, 1, 0),
        F ("rev.trim", "SPACE Trim", -12, 12, 0.1f, 1, 0),
        // macros
        P ("macro.1", "Macro 1", 0),
        P ("macro.2", "Macro 2", 0),
        P ("macro.3", "Macro 3", 0),
        P ("macro.4", "Macro 4", 0),
        // Saturation
        C ("sat.mode", "Sat Mode", 0),
        P ("sat.drive", "Drive", 0),
        F ("sat.color", "Color", -1, 1, 0.01f, 1, 0),
        P ("sat.mix", "Sat Mix", 1),
        // EQ band 0: low cut
        F ("eq.band0.freq", "EQ LC Freq", 20, 20000, 1, 0.25f, 20),
        C ("eq.band0.slope", "EQ LC Slope", 3),
        C ("eq.band0.chan", "EQ LC Channel", 0),
        B ("eq.band0.active", "EQ LC On", false),
        // band 1: low shelf
        F ("eq.band1.freq", "EQ LS Freq", 20, 20000, 1, 0.25f, 90),
        F ("eq.band1.gain", "EQ LS Gain", -18, 18, 0.1f, 1, 0),
        C ("eq.band1.chan", "EQ LS Channel", 0),
        B ("eq.band1.active", "EQ LS On", false),
        // bands 2-5: bells
        F ("eq.band2.freq", "EQ 1 Freq", 20, 20000, 1, 0.25f, 250),
        F ("eq.band2.gain", "EQ 1 Gain", -18, 18, 0.1f, 1, 0),
        F ("eq.band2.q", "EQ 1 Q", 0.1f, 18, 0.01f, 0.35f, 1),
        C ("eq.band2.chan", "EQ 1 Channel", 0),
        F ("eq.band2.dynThr", "EQ 1 Dyn Threshold", -60, 0, 0.1f, 1, -30),
        F ("eq.band2.dynRange", "EQ 1 Dyn Range", -24, 24, 0.1f, 1, 0),
        B ("eq.band2.active", "EQ 1 On", false),
        F ("eq.band3.freq", "EQ 2 Freq", 20, 20000, 1, 0.25f, 1000),
        F ("eq.band3.gain", "EQ 2 Gain", -18, 18, 0.1f, 1, 0),
        F ("eq.band3.q", "EQ 2 Q", 0.1f, 18, 0.01f, 0.35f, 1),
        C ("eq.band3.chan", "EQ 2 Channel", 0),
        F ("eq.band3.dynThr", "EQ 2 Dyn Threshold", -60, 0, 0.1f, 1, -30),
        F ("eq.band3.dynRange", "EQ 2 Dyn Range", -24, 24, 0.1f, 1, 0),
        B ("eq.band3.active", "EQ 2 On", false),
        F ("eq.band4.freq", "EQ 3 Freq", 20, 20000, 1, 0.25f, 3500),
        F ("eq.band4.gain", "EQ 3 Gain", -18, 18, 0.1f, 1, 0),
        F ("eq.band4.q", "EQ 3 Q", 0.1f, 18, 0.01f, 0.35f, 1),
        C ("eq.band4.chan", "EQ 3 Channel", 0),
        F ("eq.band4.dynThr", "EQ 3 Dyn Threshold", -60, 0, 0.1f, 1, -30),
        F ("eq.band4.dynRange", "EQ 3 Dyn Range", -24, 24, 0.1f, 1, 0),
        B ("eq.band4.active", "EQ 3 On", false),
        F ("eq.band5.freq", "EQ 4 Freq", 20, 20000, 1, 0.25f, 8000),
        F ("eq.band5.gain", "EQ 4 Gain", -18, 18, 0.1f, 1, 0),
        F ("eq.band5.q", "EQ 4 Q", 0.1f, 18, 0.01f, 0.35f, 1),
        C ("eq.band5.chan", "EQ 4 Channel", 0),
        F ("eq.band5.dynThr", "EQ 4 Dyn Threshold", -60, 0, 0.1f, 1, -30),
        F ("eq.band5.dynRange", "EQ 4 Dyn Range", -24, 24, 0.1f, 1, 0),
        B ("eq.band5.active", "EQ 4 On", false),
        // band 6: high shelf
        F ("eq.band6.freq", "EQ HS Freq", 20, 20000, 1, 0.25f, 12000),
        F ("eq.band6.gain", "EQ HS Gain", -18, 18, 0.1f, 1, 0),
        C ("eq.band6.chan", "EQ HS Channel", 0),
        B ("eq.band6.active", "EQ HS On", false),
        // band 7: high cut
        F ("eq.band7.freq", "EQ HC Freq", 20, 20000, 1, 0.25f, 20000),
        C ("eq.band7.slope", "EQ HC Slope", 3),
        C ("eq.band7.chan", "EQ HC Channel", 0),
        B ("eq.band7.active", "EQ HC On", false),
        // input and output gain
        F ("main.inGain", "In Gain", -12, 12, 0.1f, 1, 0),
        F ("main.outGain", "Out Gain", -12, 12, 0.1f, 1, 0),
        // Filter
        C ("flt.mode", "Filter Mode", 0),
        F ("flt.knob", "Filter", -1, 1, 0.001f, 1, 0),
        F ("flt.reso", "Resonance", 0, 1, 0.01f, 1, 0),
        P ("flt.drive", "Filter Drive", 0),
        // Dynamics
        C ("dyn.mode", "Dyn Mode", 1),
        F ("dyn.threshold", "Threshold", -60, 0, 0.1f, 1, 0),
        F ("dyn.ratio", "Ratio", 1, 20, 0.1f, 0.5f, 4),
        C ("dyn.glueRatio", "Glue Ratio", 1),
        P ("dyn.depth", "Multi Depth", 0),
        F ("dyn.mbLowHz", "Multi Low Split", 30, 600, 1, 0.4f, 120),
        F ("dyn.mbHighHz", "Multi High Split", 600, 12000, 1, 0.4f, 2500),
        F ("dyn.mbUpLow", "Multi Low Up", 0, 200, 1, 1, 100),
        F ("dyn.mbUpMid", "Multi Mid Up", 0, 200, 1, 1, 100),
        F ("dyn.mbUpHigh", "Multi High Up", 0, 200, 1, 1, 100),
        F ("dyn.mbDnLow", "Multi Low Down", 0, 200, 1, 1, 100),
        F ("dyn.mbDnMid", "Multi Mid Down", 0, 200, 1, 1, 100),
        F ("dyn.mbDnHigh", "Multi High Down", 0, 200, 1, 1, 100),
        F ("dyn.attack", "Attack", 0.1f, 100, 0.1f, 0.35f, 30),
        F ("dyn.release", "Release", 10, 1000, 1, 0.4f, 300),
        F ("dyn.knee", "Knee", 0, 24, 0.1f, 1, 2),
        F ("dyn.makeup", "Makeup", -18, 24, 0.1f, 1, 0),
        P ("dyn.mix", "Dyn Mix", 1),
        C ("dyn.stage", "Dyn Stage", 0),
        F ("dyn.stageInput", "Stage Input", 0, 24, 0.1f, 1, 0),
        F ("dyn.ceiling", "Ceiling", -24, 0, 0.1f, 1, -0.3f),
        P ("dyn.clipSoft", "Clip Softness", 0.35f),
        F ("dyn.limRelease", "Limiter Release", 10, 1000, 1, 0.4f, 100),
        B ("dyn.autoGain", "Auto Gain", false),
        B ("dyn.autoRelease", "Auto Release", true),
        // Delay
        F ("dly.time", "Delay Time", 1, 4000, 1, 0.35f, 375),
        C ("dly.division", "Delay Division", 10),
        F ("dly.feedback", "Feedback", 0, 0.95f, 0.01f, 1, 0.3f),
        P ("dly.mix", "Delay Mix", 0),
        F ("dly.highCut", "Delay High Cut", 500, 20000, 1, 0.3f, 8000),
        F ("dly.lowCut", "Delay Low Cut", 20, 2000, 1, 0.3f, 120),
        P ("dly.duck", "Duck", 0),
        F ("dly.width", "Delay Width", 0, 200, 1, 1, 100),
        F ("dly.offset", "Stereo Offset", -50, 50, 0.5f, 1, 0),
        P ("dly.diffusion", "Diffusion", 0),
        B ("dly.sync", "Delay Sync", true),
        B ("dly.pingPong", "Ping-Pong", false),
        // Reverb
        C ("rev.type", "Reverb Type", 0),
        F ("rev.color", "Reverb Color", -1, 1, 0.01f, 1, 0),
        F ("rev.diffuse", "Reverb Diffuse", 0, 2, 0.01f, 1, 1),
        P ("rev.size", "Reverb Size", 0.5f),
        P ("rev.decay", "Reverb Decay", 0.5f),
        P ("rev.damping", "Reverb Damping", 0.5f),
        P ("rev.width", "Reverb Width", 1),
        P ("rev.mix", "Reverb Mix", 0),
        F ("rev.preDelay", "Pre-Delay", 0, 250, 1, 0.5f, 0),
        F ("rev.lowCut", "Reverb Low Cut", 20, 2000, 1, 0.3f, 20),
        F ("rev.highCut", "Reverb High Cut", 500, 20000, 1, 0.3f, 20000),
        B ("rev.freeze", "Freeze", false),
        B ("rev.pdSync", "Pre-Delay Sync", false),
        C ("rev.pdDiv", "Pre-Delay Division", 10),
        F ("rev.mod", "Reverb Mod", 0, 200, 1, 1, 100),
        F ("rev.density", "Reverb Density", 0, 200, 1, 1, 100),
        P ("rev.shimmer", "Shimmer", 0),
    };
}

// Eighteen divisions in choice-index order; index 10 is "1/8", the delay's default and the target
// of the migration's fallback.
const juce::StringArray divisions { "1/64T", "1/64", "1/32T", "1/64D", "1/32", "1/16T", "1/32D", "1/16", "1/8T",
                                    "1/16D", "1/8",  "1/4T", "1/8D",  "1/4",   "1/2T", "1/4D",  "1/2",   "1/2D" };

// Takes the first count entries. The pre-delay list uses 14, ending at index 13 with "1/4", so a
// plain value of 17 clamps there and shows "1/4".
juce::StringArray firstDivisions (int count)
{
    juce::StringArray list;
    for (int i = 0; i < count; ++i)
        list.add (divisions[i]);
    return list;
}

std::map<juce::String, juce::StringArray> expectedChoices()
{
    // Index 3 is "24 dB/oct", the default slope of both cut bands.
    const juce::StringArray slopes { "6 dB/oct", "12 dB/oct", "18 dB/oct", "24 dB/oct", "36 dB/oct", "48 dB/oct" };
    const juce::StringArray bandChannels { "Stereo", "Mid", "Side", "Left", "Right" };

    std::map<juce::String, juce::StringArray> choices {
        { "util.channel", { "Stereo", "Mono", "Side", "Left", "Right", "Swap" } },
        { "util.prePost", { "Pre", "Post" } },
        { "sat.mode", { "Tape", "Tube", "Drive", "Fuzz", "Air", "Console", "Transformer", "Soft", "Hard" } },
        { "eq.band0.slope", slopes },
        { "eq.band7.slope", slopes },
        { "flt.mode", { "Clean", "DJ", "Ladder", "SVF", "MS-20", "SEM", "Comb" } },
        { "dyn.mode", { "Drum", "Glue", "Vocal", "Multi" } },
        { "dyn.glueRatio", { "2:1", "4:1", "10:1" } },
        { "dyn.stage", { "Limiter", "Clipper" } },
        { "dly.division", divisions },
        { "rev.type", { "Plate", "Room", "Hall" } },
        { "rev.pdDiv", firstDivisions (14) },
    };

    // All eight band channel choices share one list. With the twelve entries above, the map holds
    // twenty lists, one per choice parameter in the count test.
    for (int band = 0; band < 8; ++band)
        choices["eq.band" + juce::String (band) + ".chan"] = bandChannels;

    return choices;
}

class ParameterLayoutTest : public ::testing::Test
{
protected:
    // Each test gets a fresh processor, so values moved by one test cannot reach another.
    VelmoAudioProcessor processor;

    // Throws instead of returning null, so a missing id fails the current test with that id in the
    // message rather than crashing on a null dereference.
    juce::RangedAudioParameter& parameter (const juce::String& id)
    {
        auto* p = processor.apvts.getParameter (id);
        if (p == nullptr)
            throw std::runtime_error (("no parameter " + id).toStdString());
        return *p;
    }

    // The text a host shows for a plain value (snapped to the parameter's grid).
    juce::String textAt (const juce::String& id, float value)
    {
        auto& p = parameter (id);
        // RangedAudioParameter::convertTo0to1 snaps before normalising; for example, 0.25 ms on
        // the stereo offset's 0.5 ms grid shows as "+0.5 ms".
        return p.getText (p.convertTo0to1 (value), 0);
    }
};
} // namespace

//==============================================================================
TEST_F (ParameterLayoutTest, HoldsEveryParameterInHostOrderWithUniqueIds)
{
    const auto& params = processor.getParameters();
    const auto rows = expectedRows();

    // Both counts are pinned before the position-by-position loop, so a parameter added without a
    // row (or the reverse) stops here instead of misaligning every later position.
    ASSERT_EQ (params.size(), 138);
    ASSERT_EQ (rows.size(), 138u);

    std::set<juce::String> ids;

    for (int i = 0; i < params.size(); ++i)
    {
        // Every parameter must carry an id. The position in the failure message is one-based.
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (params[i]);
        ASSERT_NE (withId, nullptr);
        EXPECT_EQ (withId->getParameterID(), juce::String (rows[(size_t) i].id)) << "at position " << i + 1;
        EXPECT_EQ (withId->getVersionHint(), 1) << withId->getParameterID();
        ids.insert (withId->getParameterID());
    }

    // 138 distinct ids out of 138 parameters means no id repeats. "theme" must not be exposed as a
    // host parameter.
    EXPECT_EQ (ids.size(), 138u);
    EXPECT_EQ (ids.count ("theme"), 0u);
    EXPECT_EQ (juce::String (rows.back().id), "rev.shimmer");
}

TEST_F (ParameterLayoutTest, CountsNinetyOneFloatsTwentyChoicesAndTwentySevenSwitches)
{
    int floats = 0, choices = 0, switches = 0;

    for (auto* p : processor.getParameters())
    {
        // Each pointer is tried against all three classes, so the counts sum to 138 only if every
        // parameter is exactly one of them.
        floats += dynamic_cast<juce::AudioParameterFloat*> (p) != nullptr ? 1 : 0;
        choices += dynamic_cast<juce::AudioParameterChoice*> (p) != nullptr ? 1 : 0;
        switches += dynamic_cast<juce::AudioParameterBool*> (p) != nullptr ? 1 : 0;
    }

    EXPECT_EQ (floats, 91);
    EXPECT_EQ (choices, 20);
    EXPECT_EQ (switches, 27);
}

TEST_F (ParameterLayoutTest, EveryRowHasItsNameKindRangeAndDefault)
{
    const auto choiceLists = expectedChoices();

    for (const auto& row : expectedRows())
    {
        SCOPED_TRACE (row.id);
        auto& p = parameter (row.id);

        // getName(100) allows up to 100 characters, more than any name in the census, so no name
        // is cut before comparison.
        EXPECT_EQ (p.getName (100), juce::String (row.name));
        EXPECT_TRUE (p.isAutomatable());
        EXPECT_FALSE (p.isMetaParameter());
        EXPECT_FALSE (p.isOrientationInverted());
        EXPECT_EQ (p.getCategory(), juce::AudioProcessorParameter::genericParameter);

        switch (row.kind)
        {
            case Kind::floating:
            {
                auto* f = dynamic_cast<juce::AudioParameterFloat*> (&p);
                ASSERT_NE (f, nullptr);
                const auto& range = f->range;
                EXPECT_FLOAT_EQ (range.start, row.start);
                EXPECT_FLOAT_EQ (range.end, row.end);
                EXPECT_FLOAT_EQ (range.interval, row.interval);
                EXPECT_FLOAT_EQ (range.skew, row.skew);
                EXPECT_FALSE (range.symmetricSkew);
                EXPECT_FLOAT_EQ (f->get(), row.defaultValue);
                // What a host resets to: the default through the normalised value, within the grid.
                EXPECT_NEAR (p.convertFrom0to1 (p.getDefaultValue()), row.defaultValue, row.interval * 0.01f);
                break;
            }
            case Kind::choice:
            {
                auto* c = dynamic_cast<juce::AudioParameterChoice*> (&p);
                ASSERT_NE (c, nullptr);
                EXPECT_EQ (c->getIndex(), (int) row.defaultValue);
                ASSERT_EQ (choiceLists.count (row.id), 1u);
                // Items are compared in order, so reordering a list changes which item an existing
                // stored index selects.
                EXPECT_EQ (c->choices, choiceLists.at (row.id));
                break;
            }
            case Kind::toggle:
            {
                auto* b = dynamic_cast<juce::AudioParameterBool*> (&p);
                ASSERT_NE (b, nullptr);
                EXPECT_EQ (b->get(), row.defaultValue > 0.5f);
                // Switch texts must read "On" or "Off", which the typed-input test also relies on
                // when reading back "on", "off" and "0".
                EXPECT_EQ (b->getCurrentValueAsText(), row.defaultValue > 0.5f ? "On" : "Off");
                break;
            }
        }
    }
}

TEST_F (ParameterLayoutTest, BandsHaveOnlyTheRowsTheirKindAllows)
{
    // Cut bands 0 and 7 have no gain or q, shelf band 6 has no dynamic threshold, bells and the
    // low shelf have no slope, and no band 8 exists.
    for (const char* missing : { "eq.band0.gain", "eq.band7.q", "eq.band1.slope", "eq.band6.dynThr",
                                 "eq.band0.q", "eq.band7.gain", "eq.band2.slope", "eq.band8.freq" })
        EXPECT_EQ (processor.apvts.getParameter (missing), nullptr) << missing;
}

TEST_F (ParameterLayoutTest, SkewedRangesPutTheirMiddleWhereTheDesignSays)
{
    // value = start + (end - start) x 0.5^(1/skew), before snapping to the interval.
    struct Case
    {
        const char* id;
        float middle;
        float tolerance;
    };

    // Skew 0.25 gives 1/skew = 4, so the frequency is 20 + 19980 x 0.0625 = 1268.75. Ratio skew
    // 0.5 gives 1 + 19 x 0.25 = 5.75, and the 0.1 grid moves that by up to 0.05, hence 0.051. Skew
    // 0.35 gives 0.5^(1/0.35) ≈ 0.138, so bass mono is 50 + 450 x 0.138 ≈ 112 and q is 0.1 + 17.9
    // x 0.138 ≈ 2.57.
    const Case cases[] = {
        { "eq.band3.freq", 1268.75f, 1.0f },  // 20 + 19980 x 0.5^4, snapped to whole Hz
        { "eq.band3.q", 2.57f, 0.01f },
        { "util.bassFreq", 112.0f, 1.0f },
        { "dyn.ratio", 5.75f, 0.051f },        // snaps to the 0.1 grid
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        EXPECT_NEAR (parameter (c.id).convertFrom0to1 (0.5f), c.middle, c.tolerance);
    }
}

TEST_F (ParameterLayoutTest, NewProcessorShowsTheDefaultTexts)
{
    struct Case
    {
        const char* id;
        const char* text;
    };

    // Neutral points show words instead of numbers: balance "C", tilt "FLAT", sweep "THRU", stereo
    // offset "CTR". Frequencies switch to kHz at 1000, with two decimals below 10 kHz and one from
    // 10 kHz up ("2.50 kHz", "20.0 kHz"). Pre-delay keeps a space after its plus sign.
    const Case cases[] = {
        { "util.prePost", "Post" },        { "util.channel", "Stereo" },     { "util.width", "100 %" },
        { "util.bassFreq", "120 Hz" },     { "util.bassMono", "Off" },       { "util.balance", "C" },
        { "main.mix", "100 %" },           { "main.bypass", "Off" },         { "eq.trim", "0.0 dB" },
        { "main.inGain", "0.0 dB" },       { "main.outGain", "0.0 dB" },     { "macro.4", "0 %" },
        { "sat.color", "FLAT" },           { "eq.band0.freq", "20 Hz" },     { "eq.band7.freq", "20.0 kHz" },
        { "eq.band3.freq", "1.00 kHz" },   { "eq.band2.q", "1.00" },         { "eq.band0.slope", "24 dB/oct" },
        { "eq.band4.dynThr", "-30.0 dB" }, { "eq.band4.dynRange", "0.0 dB" }, { "flt.knob", "THRU" },
        { "dyn.mode", "Glue" },            { "dyn.glueRatio", "4:1" },       { "dyn.ratio", "4.0:1" },
        { "dyn.threshold", "0.0 dB" },     { "dyn.knee", "2.0 dB" },         { "dyn.attack", "30 ms" },
        { "dyn.release", "300 ms" },       { "dyn.mix", "100 %" },           { "dyn.stage", "Limiter" },
        { "dyn.ceiling", "-0.3 dB" },      { "dyn.limRelease", "100 ms" },   { "dyn.autoRelease", "On" },
        { "dyn.autoGain", "Off" },         { "dyn.mbLowHz", "120 Hz" },      { "dyn.mbHighHz", "2.50 kHz" },
        { "dyn.clipSoft", "35 %" },        { "dly.sync", "On" },             { "dly.division", "1/8" },
        { "dly.feedback", "30 %" },        { "dly.mix", "0 %" },             { "dly.width", "100 %" },
        { "dly.offset", "CTR" },           { "dly.highCut", "8.00 kHz" },    { "dly.lowCut", "120 Hz" },
        { "dly.time", "375 ms" },          { "rev.type", "Plate" },          { "rev.mix", "0 %" },
        { "rev.size", "50 %" },            { "rev.decay", "50 %" },          { "rev.damping", "50 %" },
        { "rev.width", "100 %" },          { "rev.preDelay", "+ 0.0 ms" },   { "rev.lowCut", "20 Hz" },
        { "rev.highCut", "20.0 kHz" },     { "rev.mod", "100 %" },           { "rev.density", "100 %" },
        { "rev.diffuse", "1.00" },         { "rev.color", "0.00" },          { "rev.freeze", "Off" },
        { "rev.shimmer", "0 %" },          { "rev.pdDiv", "1/8" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        // On a fresh fixture, the current value is the default, so this reads the default's text
        // without any conversion from a plain value.
        EXPECT_EQ (parameter (c.id).getCurrentValueAsText(), juce::String (c.text));
    }
}

TEST_F (ParameterLayoutTest, ParametersShowTheirValueTextsAtTheirOwnSteps)
{
    struct Case
    {
        const char* id;
        float value;
        const char* text;
    };

    // Values pass through textAt and are snapped and clamped first, so dly.feedback 1.0 stops at
    // 0.95. Sweep magnitudes below 0.02 show THRU, and larger ones show LP or HP in whole percent
    // (-0.021 gives "LP 2"). 9999 Hz is below 10 kHz and keeps two decimals, so 9.999 rounds to
    // "10.00 kHz". dly.division 17 is its last item; rev.pdDiv 17 clamps to its fourteenth.
    const Case cases[] = {
        { "util.gain", -60.0f, "-60.0 dB" },   { "util.balance", -0.25f, "L 25" }, { "util.balance", 1.0f, "R 100" },
        { "sat.color", -0.35f, "LOW 35" },     { "sat.drive", 0.45f, "45 %" },     { "eq.band2.q", 18.0f, "18.00" },
        { "flt.knob", -0.5f, "LP 50" },        { "flt.knob", 0.01f, "THRU" },      { "flt.knob", 1.0f, "HP 100" },
        { "flt.knob", 0.02f, "HP 2" },         { "flt.knob", -0.021f, "LP 2" },
        { "flt.reso", 0.7f, "70 %" },          { "dyn.attack", 5.5f, "5.5 ms" },   { "dyn.attack", 30.1f, "30.1 ms" },
        { "dyn.release", 1000.0f, "1.00 s" },  { "dyn.limRelease", 1000.0f, "1.00 s" },
        { "dyn.ratio", 20.0f, "20.0:1" },      { "dly.time", 1.0f, "1.0 ms" },     { "dly.time", 999.0f, "999 ms" },
        { "dly.time", 4000.0f, "4.00 s" },     { "dly.offset", 0.5f, "+0.5 ms" },  { "dly.offset", -50.0f, "-50.0 ms" },
        { "dly.offset", 0.25f, "+0.5 ms" },    // snaps to the 0.5 ms grid
        { "dly.feedback", 1.0f, "95 %" },      // the range stops at 0.95
        { "rev.preDelay", 250.0f, "+ 250 ms" }, { "rev.preDelay", 5.0f, "+ 5.0 ms" },
        { "dyn.mbUpLow", 200.0f, "200 %" },    { "eq.band6.freq", 9999.0f, "10.00 kHz" },
        { "rev.color", -1.0f, "-1.00" },       { "dly.division", 17.0f, "1/2D" },  { "rev.pdDiv", 17.0f, "1/4" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " at " + juce::String (c.value));
        EXPECT_EQ (textAt (c.id, c.value), juce::String (c.text));
    }

    // A host's length limit does not cut the texts of the layout's own text functions.
    EXPECT_EQ (parameter ("dyn.mbHighHz").getText (parameter ("dyn.mbHighHz").getDefaultValue(), 3), "2.50 kHz");
}

TEST_F (ParameterLayoutTest, DecibelRowsNeverShowANegativeZero)
{
    // Every step of every dB row, as a host reaches it through the normalised value.
    for (auto* p : processor.getParameters())
    {
        auto* f = dynamic_cast<juce::AudioParameterFloat*> (p);
        // A row counts as decibels when its current text ends in " dB", so a row whose default
        // showed another unit would be skipped.
        if (f == nullptr || ! f->getCurrentValueAsText().endsWith (" dB"))
            continue;

        // The number of grid steps across the range. For util.gain, -60..60 at 0.1 gives 1200, so
        // the loop visits 1201 values, both ends included.
        const auto steps = juce::roundToInt ((f->range.end - f->range.start) / f->range.interval);

        for (int i = 0; i <= steps; ++i)
        {
            // start + i x interval collects float error, so a step meant to be 0 can come out
            // slightly negative. Snapping gives the value a host would actually reach, which must
            // still print "0.0 dB".
            const auto value = f->range.snapToLegalValue (f->range.start + (float) i * f->range.interval);
            const auto text = p->getText (f->convertTo0to1 (value), 0);
            ASSERT_FALSE (text.startsWith ("-0.0 ")) << f->getParameterID() << " step " << i;
        }
    }
}

TEST_F (ParameterLayoutTest, EveryTextReadsBackAsItself)
{
    // Every step of every float, every choice and both switch positions: the text a
    // parameter shows, handed back to it, shows again. Before each reading the
    // parameter stands at the far end of its range, so a text it failed to read
    // (which leaves the value where it is) shows up as a different text.
    for (auto* p : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        ASSERT_NE (ranged, nullptr);
        auto& parameter = *ranged;
        const auto& range = parameter.getNormalisableRange();
        // Choice and switch ranges step by 1, so steps is the item count minus one, and a switch
        // visits its two positions.
        const auto steps = juce::roundToInt ((range.end - range.start) / range.interval);
        int misses = 0;

        // Three failures are enough to show a parameter's problem, so its remaining steps are
        // skipped to keep the report short.
        for (int i = 0; i <= steps && misses < 3; ++i)
        {
            const auto normalised = parameter.convertTo0to1 (range.start + (float) i * range.interval);
            const auto text = parameter.getText (normalised, 0);

            parameter.setValue (normalised < 0.5f ? 1.0f : 0.0f);
            const auto back = parameter.getText (parameter.getValueForText (text), 0);

            if (back != text)
            {
                ++misses;
                ADD_FAILURE() << parameter.getParameterID() << ": " << text << " reads back as " << back;
            }
        }

        // The default is restored before the next parameter, leaving the processor as it was
        // built.
        parameter.setValue (parameter.getDefaultValue());
    }
}

TEST_F (ParameterLayoutTest, ReadsWhatUsersType)
{
    struct Case
    {
        const char* id;
        const char* typed;
        const char* shown;
    };

    // Input is clamped and snapped like any value. "25k" shows 20.0 kHz, "5" on the low split
    // shows 30 Hz, "999.6 Hz" snaps to 1000 and shows 1.00 kHz, "- 3.04 db" lands on -3.0, "8:2"
    // reads as ratio 4, "3 dB" on the ceiling clamps to 0.0 and "100 %" feedback stops at 95 %.
    // Percent input means the shown number even on 0..1 rows.
    const Case cases[] = {
        // frequencies: Hz, kHz, "k", the unit left out, any case; clamped to the range
        { "eq.band3.freq", "1000 Hz", "1.00 kHz" },   { "eq.band3.freq", "1000", "1.00 kHz" },
        { "eq.band3.freq", "1.2k", "1.20 kHz" },      { "eq.band3.freq", "1.2 kHz", "1.20 kHz" },
        { "eq.band3.freq", "1.2KHZ", "1.20 kHz" },    { "eq.band3.freq", " 120hz ", "120 Hz" },
        { "eq.band3.freq", "999.6 Hz", "1.00 kHz" },  { "eq.band3.freq", "10 kHz", "10.0 kHz" },
        { "eq.band3.freq", "10.00 kHz", "10.00 kHz" }, { "eq.band3.freq", "25k", "20.0 kHz" },
        { "dyn.mbLowHz", "5", "30 Hz" },
        // times: ms, s, the unit left out
        { "dly.time", "250 ms", "250 ms" },           { "dly.time", "0.25 s", "250 ms" },
        { "dly.time", "250", "250 ms" },              { "dly.time", "1.00 s", "1.00 s" },
        { "dly.time", "2 S", "2.00 s" },              { "dly.time", ".5s", "500 ms" },
        { "dyn.attack", "5.5ms", "5.5 ms" },          { "dyn.release", "1 s", "1.00 s" },
        // decibels
        { "util.gain", "-3 dB", "-3.0 dB" },          { "util.gain", "-3", "-3.0 dB" },
        { "util.gain", "+6dB", "6.0 dB" },            { "util.gain", "- 3.04 db", "-3.0 dB" },
        { "dyn.ceiling", "3 dB", "0.0 dB" },
        // percentages: 0..1 rows and rows in percent both read the number shown
        { "rev.mix", "25 %", "25 %" },                { "rev.mix", "25", "25 %" },
        { "main.mix", "25%", "25 %" },                { "macro.2", "120 %", "100 %" },
        { "dly.feedback", "100 %", "95 %" },          { "util.width", "150 %", "150 %" },
        { "util.width", "150", "150 %" },
        // the sweep, the balance and the tilt
        { "flt.knob", "LP 50", "LP 50" },             { "flt.knob", "lp50", "LP 50" },
        { "flt.knob", "HP 30", "HP 30" },             { "flt.knob", "THRU", "THRU" },
        { "flt.knob", "thru", "THRU" },               { "flt.knob", "LP 2", "LP 2" },
        { "flt.knob", "lp 2.0", "LP 2" },             { "flt.knob", "-50", "LP 50" },
        { "util.balance", "L 20", "L 20" },           { "util.balance", "C", "C" },
        { "util.balance", "R 35", "R 35" },           { "util.balance", "r35", "R 35" },
        { "util.balance", "centre", "C" },            { "util.balance", "-20", "L 20" },
        { "sat.color", "LOW 35", "LOW 35" },          { "sat.color", "high 100", "HIGH 100" },
        { "sat.color", "Flat", "FLAT" },
        // ratios
        { "dyn.ratio", "4:1", "4.0:1" },              { "dyn.ratio", "4", "4.0:1" },
        { "dyn.ratio", "2.5 : 1", "2.5:1" },          { "dyn.ratio", "8:2", "4.0:1" },
        // offsets
        { "rev.preDelay", "+ 5.0 ms", "+ 5.0 ms" },   { "rev.preDelay", "+5 ms", "+ 5.0 ms" },
        { "rev.preDelay", "40", "+ 40 ms" },          { "rev.preDelay", "0.1 s", "+ 100 ms" },
        { "dly.offset", "CTR", "CTR" },               { "dly.offset", "ctr", "CTR" },
        { "dly.offset", "+12.5 ms", "+12.5 ms" },     { "dly.offset", "12.5", "+12.5 ms" },
        { "dly.offset", "-3 ms", "-3.0 ms" },         { "dly.offset", "-3", "-3.0 ms" },
        // rows with JUCE's plain number text
        { "eq.band2.q", "2.5", "2.50" },              { "rev.color", "-0.5", "-0.50" },
        // choices and switches in any letter case and spacing
        { "dyn.mode", "multi", "Multi" },             { "flt.mode", "ms-20", "MS-20" },
        { "eq.band0.slope", "48 DB/OCT", "48 dB/oct" }, { "eq.band0.slope", "48db/oct", "48 dB/oct" },
        { "eq.band0.slope", "12", "12 dB/oct" },      { "dyn.glueRatio", "10:1", "10:1" },
        { "dyn.glueRatio", "2", "2:1" },              { "dly.division", "1/8d", "1/8D" },
        { "dly.division", "1/2T", "1/2T" },           { "util.channel", "SWAP", "Swap" },
        { "rev.freeze", "on", "On" },                 { "rev.freeze", "ON", "On" },
        { "dly.sync", "off", "Off" },                 { "dly.sync", "0", "Off" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " given \"" + c.typed + "\"");
        auto& p = parameter (c.id);
        // The conversion alone, checked before any value is held.
        EXPECT_EQ (p.getText (p.getValueForText (c.typed), 0), juce::String (c.shown));

        // What the editor's text boxes and a host's set go through: the value held afterwards.
        p.setValueNotifyingHost (p.getValueForText (c.typed));
        EXPECT_EQ (p.getCurrentValueAsText(), juce::String (c.shown));
        // Returns to the default so the next case for the same id starts from a known value.
        p.setValueNotifyingHost (p.getDefaultValue());
    }
}

TEST_F (ParameterLayoutTest, TextThatMeansNothingLeavesTheValueWhereItIs)
{
    struct Case
    {
        const char* id;
        const char* typed;
    };

    // All of these must be refused: empty, blank, word-only, wrong-unit, unit-only, trailing-junk,
    // sign-only and NaN texts. Exponent notation ("1e3") is refused rather than read as 1000, and
    // "4:0" is refused rather than divided by zero. Choice and switch texts that name no item are
    // refused too.
    const Case cases[] = {
        { "util.gain", "" },           { "util.gain", "   " },       { "util.gain", "loud" },
        { "util.gain", "-3 Hz" },      { "util.gain", "dB" },        { "util.gain", "-" },
        { "util.gain", "1e3" },        { "util.gain", "3 dB 4" },    { "util.gain", "nan" },
        { "eq.band3.freq", "1.2 ms" }, { "eq.band3.freq", "k" },     { "dly.time", "12 kHz" },
        { "dly.time", "fast" },        { "rev.mix", "25 dB" },       { "flt.knob", "LP" },
        { "flt.knob", "HP -20" },      { "flt.knob", "BP 20" },      { "util.balance", "L" },
        { "util.balance", "X 20" },    { "sat.color", "LOW" },       { "dyn.ratio", "4:0" },
        { "dyn.ratio", "4:" },         { "dyn.ratio", "a:1" },       { "rev.preDelay", "+ ms" },
        { "dly.offset", "CTR 5" },     { "eq.band2.q", "wide" },     { "dly.division", "1/3" },
        { "dly.division", "1" },       { "dyn.glueRatio", "3" },     { "flt.mode", "Stereo" },
        { "rev.freeze", "maybe" },     { "rev.freeze", "" },         { "dly.sync", "x" },

        // Numbers beyond the float range, with or without the scaling of their unit.
        { "util.gain", "1000000000000000000000000000000000000000000000" },
        { "util.gain", "-1000000000000000000000000000000000000000000000 dB" },
        { "rev.mix", "1000000000000000000000000000000000000000000 %" },
        { "dly.time", "1000000000000000000000000000000000000 s" }, // 1e39 ms
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " given \"" + c.typed + "\"");
        auto& p = parameter (c.id);

        // Away from the default and from either end of the range, where a fallback could hide.
        for (const auto held : { 0.7f, 0.3f })
        {
            p.setValueNotifyingHost (held);
            const auto before = p.getValue();
            const auto shownBefore = p.getCurrentValueAsText();

            // Compared in plain units; a refused text must yield the held value, not the default
            // or a range end.
            EXPECT_FLOAT_EQ (p.convertFrom0to1 (p.getValueForText (c.typed)), p.convertFrom0to1 (before));
            p.setValueNotifyingHost (p.getValueForText (c.typed));
            // Passing the result through a host-style set must also leave the shown text
            // unchanged.
            EXPECT_EQ (p.getCurrentValueAsText(), shownBefore);
        }

        p.setValueNotifyingHost (p.getDefaultValue());
    }
}

TEST_F (ParameterLayoutTest, ReadsTextOnTheHostThreadWhileTheAudioThreadSetsValues)
{
    // A host converts text on its own thread while automation moves the values on
    // the audio thread; text that means nothing reads the value the parameter holds
    // right then. Under the thread sanitizer this shows any race in that reading.
    const auto& parameters = processor.getParameters();
    // Relaxed ordering is enough because the flag only ends the writer's loop, and join() orders
    // everything that follows.
    std::atomic<bool> done { false };

    std::thread audio ([&]
    {
        // Cycles the normalised values 0, 0.25, 0.5, 0.75 and 1 across every parameter until told
        // to stop.
        for (int pass = 0; ! done.load (std::memory_order_relaxed); ++pass)
            for (auto* p : parameters)
                p->setValue ((float) (pass % 5) * 0.25f);
    });

    for (int pass = 0; pass < 20; ++pass)
        for (auto* p : parameters)
        {
            // A refused text returns whatever value is held at that moment, and the writer may
            // have just changed it, so only the 0..1 bounds can be checked.
            const auto value = p->getValueForText ("nonsense");
            EXPECT_TRUE (value >= 0.0f && value <= 1.0f) << p->getName (100);
            // A round trip through real text exercises the parsing path under the same race; its
            // result is not needed.
            p->getValueForText (p->getText (0.5f, 0));
        }

    done = true;
    // Joining before the test returns ensures the writer no longer touches the parameters when the
    // fixture's processor is destroyed.
    audio.join();
}

TEST_F (ParameterLayoutTest, ShowsItsUnitOnceInTextOrLabel)
{
    // Hosts print the label beside the text (VST3 exports it as the units), so a
    // label may only stand beside a text that is a bare number.
    for (auto* p : processor.getParameters())
    {
        // A parameter without a label may carry its unit inside the text.
        if (p->getLabel().isEmpty())
            continue;

        // Five sample points, both ends included, stand in for the whole range.
        for (const auto normalised : { 0.0f, 0.1f, 0.5f, 0.9f, 1.0f })
        {
            const auto text = p->getText (normalised, 0);
            // Only digits, point, signs and spaces are allowed, so a text such as "100 %" beside a
            // "%" label fails here.
            EXPECT_TRUE (text.containsOnly ("0123456789.-+ "))
                << p->getName (100) << " shows \"" << text << "\" beside the label \"" << p->getLabel() << "\"";
        }
    }
}

//==============================================================================
// A macro mapping's amount is a signed change of its target, shown and typed in the
// target's own unit.
TEST (ParameterChangeText, WritesASignedChangeInTheParameterUnit)
{
    struct Case
    {
        const char* id;
        float change;
        const char* text;
    };
    // Changes stay in the target's base unit, so frequencies remain in Hz and times in ms. A tiny
    // negative dB change prints "0.0 dB", and a zero change carries no sign ("0 Hz"). Rows running
    // 0..1 in percent show the change times 100. The sweep shows a decimal that its own text
    // omits. Choices and switches give signed whole numbers, and an unknown id falls back to two
    // decimals.
    const Case cases[] = {
        // Hertz and milliseconds throughout: in kHz or seconds neighbouring steps would share a text.
        { "eq.band2.freq", 300.0f, "+300 Hz" },    { "eq.band2.freq", -1000.0f, "-1000 Hz" },
        { "eq.band2.freq", 9995.0f, "+9995 Hz" },  { "eq.band2.freq", 0.0f, "0 Hz" },
        { "dyn.threshold", -12.0f, "-12.0 dB" },    { "dyn.threshold", -0.04f, "0.0 dB" }, // never "-0.0 dB"
        { "sat.drive", 0.25f, "+25 %" },            { "util.width", -50.0f, "-50 %" },
        { "dyn.attack", 5.0f, "+5.0 ms" },          { "dly.time", -1234.0f, "-1234 ms" },
        { "dyn.attack", 10.1f, "+10.1 ms" },        { "flt.knob", 0.125f, "+12.5" }, // finer than the sweep's own text
        { "dyn.ratio", 2.0f, "+2.0" },              { "flt.knob", -0.5f, "-50" },
        { "util.balance", 0.2f, "+20" },            { "sat.color", -0.35f, "-35" },
        { "rev.preDelay", 40.0f, "+40 ms" },        { "dly.offset", -3.0f, "-3.0 ms" },
        { "eq.band2.q", 1.5f, "+1.50" },            { "dyn.mode", 2.0f, "+2" },
        { "rev.freeze", -1.0f, "-1" },              { "no.such", 0.5f, "+0.50" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " by " + juce::String (c.change));
        EXPECT_EQ (formatParameterChange (c.id, c.change), c.text);
    }
}

TEST (ParameterChangeText, ReadsWhatUsersTypeForAChange)
{
    struct Case
    {
        const char* id;
        const char* typed;
        std::optional<float> change; // none: the text means nothing
    };
    // Typed changes accept unit scaling ("1k" is 1000 Hz, "-0.25 s" is -250 ms), percent input on
    // 0..1 rows is divided by 100, and the sweep's "LP 30" reads as -0.3. A choice accepts a
    // signed number but not an item name such as "Glue", and a wrong unit or a word is refused.
    const Case cases[] = {
        { "eq.band2.freq", "+300 Hz", 300.0f }, { "eq.band2.freq", "1k", 1000.0f },
        { "eq.band2.freq", "-1.00 kHz", -1000.0f }, { "dyn.threshold", "-12", -12.0f },
        { "dyn.threshold", "-12.0 dB", -12.0f }, { "sat.drive", "25", 0.25f },
        { "sat.drive", "+25 %", 0.25f },        { "dly.time", "-0.25 s", -250.0f },
        { "dyn.ratio", "+2.0", 2.0f },          { "flt.knob", "-50", -0.5f },
        { "flt.knob", "LP 30", -0.3f },         { "util.balance", "+20", 0.2f },
        { "dly.offset", "-3.0 ms", -3.0f },     { "dyn.mode", "+2", 2.0f },
        { "rev.freeze", "-1", -1.0f },          { "no.such", "+0.50", 0.5f },
        { "dyn.threshold", "loud", {} },        { "dyn.threshold", "", {} },
        { "eq.band2.freq", "12 ms", {} },       { "dyn.mode", "Glue", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " given \"" + c.typed + "\"");
        const auto read = parseParameterChange (c.id, c.typed);
        // Presence must agree first; values are compared only when both sides have one, so a
        // mismatch is reported once.
        EXPECT_EQ (read.has_value(), c.change.has_value());
        if (read.has_value() && c.change.has_value())
        {
            // The tolerance absorbs float error from scalings such as 25 / 100.
            EXPECT_NEAR (*read, *c.change, 1.0e-5f);
        }
    }
}

//==============================================================================
TEST (ValueText, FormatsTheExamplesAndEdgeCases)
{
    struct Case
    {
        const char* name;
        juce::String (*format) (float);
        float value;
        const char* text;
    };

    // Below 1000, frequencies round to whole Hz, so 999.6 prints "1000 Hz" here; the parameter
    // shows "1.00 kHz" only because it snaps before formatting. Times under 10 ms get one decimal,
    // 10 to 999 ms none, and 1000 ms and above become seconds with two decimals. A tilt of -0.004
    // rounds to FLAT, and stereo offsets of magnitude up to 0.04 show CTR.
    const Case cases[] = {
        { "decibels", formatDecibels, -0.3f, "-0.3 dB" },
        { "decibels", formatDecibels, 0.0f, "0.0 dB" },
        { "percent", formatPercent, 0.35f, "35 %" },
        { "percent", formatPercent, 1.0f, "100 %" },
        { "percent", formatPercent, 0.0f, "0 %" },
        { "whole percent", formatWholePercent, 100.0f, "100 %" },
        { "whole percent", formatWholePercent, 0.0f, "0 %" },
        { "frequency", formatFrequency, 12000.0f, "12.0 kHz" },
        { "frequency", formatFrequency, 2500.0f, "2.50 kHz" },
        { "frequency", formatFrequency, 120.0f, "120 Hz" },
        { "frequency", formatFrequency, 999.4f, "999 Hz" },
        { "frequency", formatFrequency, 999.6f, "1000 Hz" },
        { "frequency", formatFrequency, 1000.0f, "1.00 kHz" },
        { "frequency", formatFrequency, 9999.0f, "10.00 kHz" },
        { "frequency", formatFrequency, 10000.0f, "10.0 kHz" },
        { "frequency", formatFrequency, 20000.0f, "20.0 kHz" },
        { "time", formatTime, 1250.0f, "1.25 s" },
        { "time", formatTime, 5.0f, "5.0 ms" },
        { "time", formatTime, 375.0f, "375 ms" },
        { "time", formatTime, 9.9f, "9.9 ms" },
        { "time", formatTime, 10.0f, "10 ms" },
        { "time", formatTime, 999.0f, "999 ms" },
        { "time", formatTime, 1000.0f, "1.00 s" },
        { "time", formatTime, 4000.0f, "4.00 s" },
        { "ratio", formatRatio, 4.0f, "4.0:1" },
        { "tilt", formatTilt, 0.0f, "FLAT" },
        { "tilt", formatTilt, -0.35f, "LOW 35" },
        { "tilt", formatTilt, 1.0f, "HIGH 100" },
        { "tilt", formatTilt, -1.0f, "LOW 100" },
        { "tilt", formatTilt, -0.004f, "FLAT" },
        { "sweep", formatFilterSweep, 0.0f, "THRU" },
        { "sweep", formatFilterSweep, 0.019f, "THRU" },
        { "sweep", formatFilterSweep, -0.02f, "LP 2" },
        { "sweep", formatFilterSweep, 0.02f, "HP 2" },
        { "sweep", formatFilterSweep, -0.5f, "LP 50" },
        { "sweep", formatFilterSweep, 1.0f, "HP 100" },
        { "balance", formatBalance, 0.0f, "C" },
        { "balance", formatBalance, -0.25f, "L 25" },
        { "balance", formatBalance, 1.0f, "R 100" },
        { "balance", formatBalance, -1.0f, "L 100" },
        { "pre-delay", formatPreDelayOffset, 5.0f, "+ 5.0 ms" },
        { "pre-delay", formatPreDelayOffset, 40.0f, "+ 40 ms" },
        { "pre-delay", formatPreDelayOffset, 0.0f, "+ 0.0 ms" },
        { "pre-delay", formatPreDelayOffset, 250.0f, "+ 250 ms" },
        { "stereo offset", formatStereoOffset, 0.0f, "CTR" },
        { "stereo offset", formatStereoOffset, 0.04f, "CTR" },
        { "stereo offset", formatStereoOffset, -0.04f, "CTR" },
        { "stereo offset", formatStereoOffset, 12.5f, "+12.5 ms" },
        { "stereo offset", formatStereoOffset, -3.0f, "-3.0 ms" },
        { "stereo offset", formatStereoOffset, 0.5f, "+0.5 ms" },
        { "stereo offset", formatStereoOffset, -0.5f, "-0.5 ms" },
    };

    for (const auto& c : cases)
    {
        // Three decimals in the trace keep a value such as -0.004 distinct from zero.
        SCOPED_TRACE (juce::String (c.name) + " of " + juce::String (c.value, 3));
        EXPECT_EQ (c.format (c.value), juce::String (c.text));
    }
}

//==============================================================================
TEST (ParameterNames, ModuleNamesAndTrimIdsClampTheirIndex)
{
    struct Case
    {
        int index;
        const char* nickname;
        const char* title;
        const char* trimId;
    };

    // Indices below saturation clamp to saturation and indices above reverb clamp to reverb; -3, 9
    // and 12 test both sides.
    const Case cases[] = {
        { -3, "HEAT", "SATURATION", "sat.trim" }, { moduleSaturation, "HEAT", "SATURATION", "sat.trim" },
        { moduleEq, "SCULPT", "EQ", "eq.trim" },  { moduleFilter, "SWEEP", "FILTER", "flt.trim" },
        { moduleDynamics, "PRESS", "DYNAMICS", "dyn.trim" }, { moduleDelay, "RELAY", "DELAY", "dly.trim" },
        { moduleReverb, "SPACE", "REVERB", "rev.trim" },     { 9, "SPACE", "REVERB", "rev.trim" },
        { 12, "SPACE", "REVERB", "rev.trim" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.index);
        EXPECT_EQ (moduleNickname (c.index), juce::String (c.nickname));
        EXPECT_EQ (moduleTitle (c.index), juce::String (c.title));
        EXPECT_EQ (moduleTrimParamId (c.index), juce::String (c.trimId));
    }

    EXPECT_EQ (numModules, 6);
}

TEST (ParameterNames, BandKindsDecideWhichRowsABandHas)
{
    struct Case
    {
        int band;
        bool gain, q, slope;
        const char* shortName;
        float frequency;
    };

    // Cuts have only a slope, shelves only a gain, and bells both gain and q. Out-of-range bands
    // get bell rows but clamped names and default frequencies: -1 is treated as LC at 20 Hz, and 8
    // or 9 as HC at 20000 Hz.
    const Case cases[] = {
        { -1, true, true, false, "LC", 20.0f },     // outside 0..7 counts as a bell; names clamp
        { 0, false, false, true, "LC", 20.0f },     { 1, true, false, false, "LS", 90.0f },
        { 2, true, true, false, "1", 250.0f },      { 3, true, true, false, "2", 1000.0f },
        { 4, true, true, false, "3", 3500.0f },     { 5, true, true, false, "4", 8000.0f },
        { 6, true, false, false, "HS", 12000.0f },  { 7, false, false, true, "HC", 20000.0f },
        { 8, true, true, false, "HC", 20000.0f },   { 9, true, true, false, "HC", 20000.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.band);
        EXPECT_EQ (eqBandHasGain (c.band), c.gain);
        EXPECT_EQ (eqBandHasQ (c.band), c.q);
        EXPECT_EQ (eqBandHasSlope (c.band), c.slope);
        EXPECT_EQ (eqBandShortName (c.band), juce::String (c.shortName));
        // Compared exactly, since every default frequency here is a whole number that a float
        // holds without error.
        EXPECT_EQ (eqBandDefaultFrequency (c.band), c.frequency);
    }
}

TEST (ParameterNames, BandIdsWriteTheBandNumberUnclamped)
{
    EXPECT_EQ (eqBandFreqId (7), "eq.band7.freq");
    EXPECT_EQ (eqBandGainId (1), "eq.band1.gain");
    EXPECT_EQ (eqBandQId (2), "eq.band2.q");
    EXPECT_EQ (eqBandSlopeId (0), "eq.band0.slope");
    EXPECT_EQ (eqBandChanId (6), "eq.band6.chan");
    EXPECT_EQ (eqBandDynThrId (3), "eq.band3.dynThr");
    EXPECT_EQ (eqBandDynRangeId (5), "eq.band5.dynRange");
    EXPECT_EQ (eqBandActiveId (0), "eq.band0.active");
    // Band 12 is written as given, unlike the clamped names and defaults, so an id can name a band
    // that the layout lacks; the layout test confirms such ids find no parameter.
    EXPECT_EQ (eqBandFreqId (12), "eq.band12.freq");
}
