#pragma once

#include <juce_core/juce_core.h>

// Names of the routed modules and the EQ bands, and the parameter IDs built from
// them. The parameter layout, the processor, the EQ design and the panels all name
// things through these functions so a nickname or an ID is spelt in one place only.
// Free functions without state; safe on any thread (they return new strings, so
// keep them off the audio thread).

/** The shared index of the six routed modules: route slots, on switches, output
    trims, peak levels, scope buffers, accent colours and panels all use it.
    The Utility section is not routed and has no index. */
enum ModuleIndex : int
{
    moduleSaturation = 0,
    moduleEq = 1,
    moduleFilter = 2,
    moduleDynamics = 3,
    moduleDelay = 4,
    moduleReverb = 5
};

/** How many routed modules (and values of ModuleIndex) there are. */
constexpr int numModules = 6;

/** "HEAT", "SCULPT", "SWEEP", "PRESS", "RELAY", "SPACE"; the index is clamped to 0..5. */
juce::String moduleNickname (int module);

/** "SATURATION", "EQ", "FILTER", "DYNAMICS", "DELAY", "REVERB"; the index is clamped to 0..5. */
juce::String moduleTitle (int module);

/** "sat.trim" ... "rev.trim"; the index is clamped to 0..5. */
juce::String moduleTrimParamId (int module);

// EQ band kinds, by band 0-7: 0 low cut, 1 low shelf, 2-5 bells, 6 high shelf,
// 7 high cut. Indexes outside 0..7 count as bells.

/** Every band but the two cuts (0 and 7) has a gain. */
bool eqBandHasGain (int band);

/** Only bells have a Q and the dynamic rows: bands 2-5 and any index other than 0, 1, 6, 7. */
bool eqBandHasQ (int band);

/** Only the two cuts (0 and 7) have a slope. */
bool eqBandHasSlope (int band);

// "eq.band" + band number + suffix. The band number is written as given, not clamped.
juce::String eqBandFreqId (int band);
juce::String eqBandGainId (int band);
juce::String eqBandQId (int band);
juce::String eqBandSlopeId (int band);
juce::String eqBandChanId (int band);
juce::String eqBandDynThrId (int band);
juce::String eqBandDynRangeId (int band);
juce::String eqBandActiveId (int band);

/** "LC", "LS", "1", "2", "3", "4", "HS", "HC"; the band is clamped to 0..7. */
juce::String eqBandShortName (int band);

/** The band's default frequency in Hz: 20, 90, 250, 1000, 3500, 8000, 12000, 20000;
    the band is clamped to 0..7. */
float eqBandDefaultFrequency (int band);
