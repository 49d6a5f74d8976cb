/*
 * Maps module and EQ band indexes to fixed display names, parameter IDs and default frequencies
 * using constant tables in the anonymous namespace. Name and frequency lookups clamp the index
 * before reading a table, so an out-of-range index returns the entry at the nearer end. The ID
 * builders write the band number unclamped. The band-kind tests compare against the fixed band
 * numbers, so any index other than the listed ones falls into the bell case.
 */
#include "engine/ParameterNames.h"

namespace
{
constexpr int numEqBands = 8;

const char* const nicknames[numModules] = { "HEAT", "SCULPT", "SWEEP", "PRESS", "RELAY", "SPACE" };
const char* const titles[numModules] = { "SATURATION", "EQ", "FILTER", "DYNAMICS", "DELAY", "REVERB" };
const char* const trimIds[numModules] = { "sat.trim", "eq.trim", "flt.trim", "dyn.trim", "dly.trim", "rev.trim" };

const char* const bandShortNames[numEqBands] = { "LC", "LS", "1", "2", "3", "4", "HS", "HC" };
constexpr float bandDefaultFrequencies[numEqBands] = { 20.0f, 90.0f, 250.0f, 1000.0f,
                                                       3500.0f, 8000.0f, 12000.0f, 20000.0f };

// Keeps table reads in bounds: -1 gives 0 and 9 gives 5.
int clampedModule (int module)
{
    return juce::jlimit (0, numModules - 1, module);
}

int clampedBand (int band)
{
    return juce::jlimit (0, numEqBands - 1, band);
}

// For example, bandId (3, ".gain") gives "eq.band3.gain", and band 12 gives "eq.band12.gain"
// because nothing is clamped here.
juce::String bandId (int band, const char* suffix)
{
    return "eq.band" + juce::String (band) + suffix;
}
} // namespace

juce::String moduleNickname (int module)
{
    return nicknames[clampedModule (module)];
}

juce::String moduleTitle (int module)
{
    return titles[clampedModule (module)];
}

juce::String moduleTrimParamId (int module)
{
    return trimIds[clampedModule (module)];
}

bool eqBandHasGain (int band)
{
    // Band -1 or 8 answers true, since only the two cut numbers are excluded.
    return band != 0 && band != 7;
}

bool eqBandHasQ (int band)
{
    // Excludes both cuts and both shelves, so 1 and 6 have gain but no Q.
    return band != 0 && band != 1 && band != 6 && band != 7;
}

bool eqBandHasSlope (int band)
{
    return band == 0 || band == 7;
}

juce::String eqBandFreqId (int band) { return bandId (band, ".freq"); }
juce::String eqBandGainId (int band) { return bandId (band, ".gain"); }
juce::String eqBandQId (int band) { return bandId (band, ".q"); }
juce::String eqBandSlopeId (int band) { return bandId (band, ".slope"); }
juce::String eqBandChanId (int band) { return bandId (band, ".chan"); }
juce::String eqBandDynThrId (int band) { return bandId (band, ".dynThr"); }
juce::String eqBandDynRangeId (int band) { return bandId (band, ".dynRange"); }
juce::String eqBandActiveId (int band) { return bandId (band, ".active"); }

juce::String eqBandShortName (int band)
{
    return bandShortNames[clampedBand (band)];
}

float eqBandDefaultFrequency (int band)
{
    return bandDefaultFrequencies[clampedBand (band)];
}
