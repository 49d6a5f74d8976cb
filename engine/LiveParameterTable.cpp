/*
 * Looks up, once and by ID, the live value of each parameter the audio path reads and stores the
 * pointers in one group per module. A null pointer stands for an ID the state has no parameter
 * for. moduleOn reuses the switch pointers already fetched for each module, so it has to be filled
 * after those groups.
 */
#include "LiveParameterTable.h"

#include "engine/ParameterNames.h"

void LiveParameterTable::fill (juce::AudioProcessorValueTreeState& state)
{
    // getRawParameterValue gives nullptr for an ID the state lacks, which the table takes to mean
    // "no such parameter".
    const auto get = [&state] (const juce::String& id) -> Live { return state.getRawParameterValue (id); };

    // A braced list assigns by position in the struct's declaration order, so each ID must sit at
    // its field's place: the fourth ID lands in width. A wrong order would silently feed a field
    // another parameter's value. Fields left out of the list are set to null.
    util = { get ("util.on"), get ("util.gain"), get ("util.balance"), get ("util.width"),
             get ("util.bassMono"), get ("util.bassFreq"), get ("util.channel"), get ("util.invertL"),
             get ("util.invertR"), get ("util.dcBlock"), get ("util.mute"), get ("util.prePost") };

    sat = { get ("sat.on"), get ("sat.mode"), get ("sat.drive"), get ("sat.color"), get ("sat.mix") };

    eq.on = get ("eq.on");
    for (int b = 0; b < 8; ++b)
    {
        // Bands are counted from 0, giving IDs "eq.band0.freq" through "eq.band7.dynRange".
        const auto prefix = "eq.band" + juce::String (b);
        eq.freq[(size_t) b] = get (prefix + ".freq");
        eq.gain[(size_t) b] = get (prefix + ".gain");
        eq.q[(size_t) b] = get (prefix + ".q");
        eq.slope[(size_t) b] = get (prefix + ".slope");
        eq.chan[(size_t) b] = get (prefix + ".chan");
        eq.dynThr[(size_t) b] = get (prefix + ".dynThr");
        eq.dynRange[(size_t) b] = get (prefix + ".dynRange");
    }

    main = { get ("main.inGain"), get ("main.outGain"), get ("main.mix"), get ("main.bypass") };

    flt = { get ("flt.on"), get ("flt.mode"), get ("flt.knob"), get ("flt.reso"), get ("flt.drive") };

    dyn = { get ("dyn.on"), get ("dyn.mode"), get ("dyn.threshold"), get ("dyn.ratio"), get ("dyn.glueRatio"),
            get ("dyn.depth"), get ("dyn.attack"), get ("dyn.release"), get ("dyn.autoRelease"), get ("dyn.knee"),
            get ("dyn.makeup"), get ("dyn.autoGain"), get ("dyn.mix"), get ("dyn.stage"), get ("dyn.stageInput"),
            get ("dyn.ceiling"), get ("dyn.clipSoft"), get ("dyn.limRelease"), get ("dyn.mbLowHz"),
            get ("dyn.mbHighHz"), get ("dyn.mbUpLow"), get ("dyn.mbUpMid"), get ("dyn.mbUpHigh"),
            get ("dyn.mbDnLow"), get ("dyn.mbDnMid"), get ("dyn.mbDnHigh") };

    dly = { get ("dly.on"), get ("dly.time"), get ("dly.division"), get ("dly.feedback"), get ("dly.mix"),
            get ("dly.highCut"), get ("dly.lowCut"), get ("dly.duck"), get ("dly.width"), get ("dly.offset"),
            get ("dly.diffusion"), get ("dly.sync"), get ("dly.pingPong") };

    rev = { get ("rev.on"), get ("rev.type"), get ("rev.size"), get ("rev.decay"), get ("rev.preDelay"),
            get ("rev.damping"), get ("rev.lowCut"), get ("rev.highCut"), get ("rev.width"), get ("rev.mix"),
            get ("rev.freeze"), get ("rev.pdSync"), get ("rev.pdDiv"), get ("rev.mod"), get ("rev.density"),
            get ("rev.shimmer"), get ("rev.color"), get ("rev.diffuse") };

    // Copies pointers fetched above, in the order sat, eq, flt, dyn, dly, rev for m = 0..5.
    // moduleTrim uses the same m.
    moduleOn = { sat.on, eq.on, flt.on, dyn.on, dly.on, rev.on };
    for (int m = 0; m < 6; ++m)
        moduleTrim[(size_t) m] = get (moduleTrimParamId (m));

    // The IDs count from 1, so macro[0] reads "macro.1".
    for (int i = 0; i < 4; ++i)
        macro[(size_t) i] = get ("macro." + juce::String (i + 1));
}
