/*
 * Builds the factory chains once from a table and applies one to the processor. makeFactoryChains
 * puts "Init" first and then turns each column of chainRows into a chain, skipping the NaN cells,
 * so the table column k becomes index k + 1 in getFactoryChains. The one-argument
 * applyFactoryChain takes stateLock and fetches the macros tree, then hands over to the
 * two-argument overload. That overload resets every parameter to its default, sets the chain's
 * values, replaces the macro mappings when the chain names a macro, and then sets the module
 * order. The environment hook calls the two-argument overload directly with its own macros tree;
 * that overload takes no lock of its own.
 */
#include "engine/FactoryChains.h"

#include "engine/MacroModel.h"
#include "engine/VelmoAudioProcessor.h"

#include <cmath>
#include <limits>

namespace
{
// makeFactoryChains tests each cell with std::isnan, so NaN is the only way a cell can mean "not
// set"; a 0 is a real value and is applied.
constexpr float na = std::numeric_limits<float>::quiet_NaN(); // the chain leaves the parameter at its default

// Also the row width. chainNames and each row's values array must all have exactly this many
// entries, one per column.
constexpr int numValueChains = 10; // every chain but "Init", in menu order from "Bus Glue"

// One table row: a parameter id and its value for each of the ten value chains.
struct ChainRow
{
    // An id that matches no parameter is skipped when the chain is applied, so a misspelt id does
    // nothing and reports nothing.
    const char* paramId;
    // If a row lists fewer numbers than numValueChains, aggregate initialisation fills the rest
    // with 0.0f rather than na. Those chains would then set the parameter to 0 instead of leaving
    // it at its default.
    float values[numValueChains];
};

// One row per parameter, one column per chain: Bus Glue, Drum Punch, Vocal Air,
// Tight Low End, Space Bus, Plate Vocal, Multi Crush, Tape Bus, Vocal Chain, Sweep.
// A chain's pairs follow the row order.
// clang-format off
const ChainRow chainRows[] {
    { "util.width",         {    105,    108,    112,     96,    125,    110,    118,    106,    119,     na } },
    { "util.bassMono",      {      1,      1,     na,      1,      1,     na,      1,      1,      1,     na } },
    { "util.bassFreq",      {    110,    100,     na,    140,    150,     na,    120,    110,    305,     na } },
    { "util.on",            {     na,     na,     na,     na,     na,     na,     na,     na,      1,     na } },
    { "util.prePost",       {     na,     na,     na,     na,     na,     na,     na,     na,      1,     na } },
    { "util.gain",          {     na,     na,     na,     na,     na,     na,     na,     na,      0,     na } },
    { "util.balance",       {     na,     na,     na,     na,     na,     na,     na,     na,      0,     na } },
    { "util.channel",       {     na,     na,     na,     na,     na,     na,     na,     na,      0,     na } },
    { "util.dcBlock",       {     na,     na,     na,     na,     na,     na,     na,     na,      0,     na } },
    { "util.invertL",       {     na,     na,     na,     na,     na,     na,     na,     na,      0,     na } },
    { "util.invertR",       {     na,     na,     na,     na,     na,     na,     na,     na,      0,     na } },
    { "util.mute",          {     na,     na,     na,     na,     na,     na,     na,     na,      0,     na } },
    { "sat.mode",           {      0,      1,      4,      6,      0,      1,      2,      0,      0,      4 } },
    { "sat.drive",          {    0.2,   0.28,    0.3,   0.35,   0.15,   0.22,    0.3,   0.42,   0.72,      0 } },
    { "sat.color",          {  -0.18,  -0.25,   0.45,   -0.4,     na,   0.28,   0.15,  -0.35,   0.35,    0.3 } },
    { "sat.mix",            {   0.75,    0.8,   0.55,   0.85,    0.6,    0.5,    0.7,   0.75,    0.6,      1 } },
    { "eq.band0.freq",      {     na,     na,     na,     28,     na,     na,     na,     na,    180,     na } },
    { "eq.band0.slope",     {     na,     na,     na,      4,     na,     na,     na,     na,      3,     na } },
    { "eq.band1.freq",      {     na,     na,     na,     na,     na,     na,     na,     80,     na,     na } },
    { "eq.band1.gain",      {     na,     na,     na,     na,     na,     na,     na,    1.5,     na,     na } },
    { "eq.band2.freq",      {     na,     90,     na,    110,     na,     na,     na,     na,    277,     na } },
    { "eq.band2.gain",      {     na,      2,     na,    1.8,     na,     na,     na,     na,      0,     na } },
    { "eq.band2.q",         {     na,      1,     na,    1.4,     na,     na,     na,     na,   0.54,     na } },
    { "eq.band2.chan",      {     na,     na,     na,     na,     na,     na,     na,     na,      0,     na } },
    { "eq.band2.dynThr",    {     na,     na,     na,     na,     na,     na,     na,     na,  -18.4,     na } },
    { "eq.band2.dynRange",  {     na,     na,     na,     na,     na,     na,     na,     na,   -5.8,     na } },
    { "eq.band3.freq",      {    380,     na,    300,     na,    450,    260,     na,     na,     na,     na } },
    { "eq.band3.gain",      {   -1.6,     na,     -2,     na,   -2.5,   -2.2,     na,     na,     na,     na } },
    { "eq.band3.q",         {    1.1,     na,    1.2,     na,      1,    1.1,     na,     na,     na,     na } },
    { "eq.band4.freq",      {     na,    430,     na,    700,     na,     na,   3000,   3200,   2800,     na } },
    { "eq.band4.gain",      {     na,   -2.4,     na,     -2,     na,     na,     -2,   -1.5,    1.8,     na } },
    { "eq.band4.q",         {     na,    1.3,     na,    1.2,     na,     na,    1.5,    1.2,    1.1,     na } },
    { "eq.band5.freq",      {     na,     na,   6500,   2200,     na,   7200,     na,     na,     na,     na } },
    { "eq.band5.gain",      {     na,     na,      0,    2.2,     na,      0,     na,     na,     na,     na } },
    { "eq.band5.q",         {     na,     na,    3.2,      1,     na,    3.5,     na,     na,     na,     na } },
    { "eq.band5.dynThr",    {     na,     na,    -22,     na,     na,    -20,     na,     na,     na,     na } },
    { "eq.band5.dynRange",  {     na,     na,   -6.5,     na,     na,     -5,     na,     na,     na,     na } },
    { "eq.band6.freq",      {  12000,  10000,  11000,     na,  13000,  12000,  12000,  14000,  11000,     na } },
    { "eq.band6.gain",      {    1.2,    2.5,      3,     na,    1.5,    2.2,    1.5,      1,    2.4,     na } },
    { "eq.band6.chan",      {     na,     na,      1,     na,     na,      1,     na,     na,      1,     na } },
    { "eq.band7.freq",      {     na,  17000,     na,     na,  16000,     na,     na,     na,  17000,     na } },
    { "eq.band7.slope",     {     na,      1,     na,     na,      1,     na,     na,     na,      1,     na } },
    { "flt.mode",           {      5,      0,      0,      5,      0,      0,      0,      0,      0,      1 } },
    { "flt.knob",           { -0.062,  0.169,  0.279, -0.121,  0.365,  0.299,  0.144,  0.114,  0.344,      0 } },
    { "flt.reso",           {   0.12,      0,     na,   0.15,     na,     na,     na,     na,   0.05,   0.05 } },
    { "flt.on",             {     na,     na,     na,     na,     na,     na,     na,     na,      1,     na } },
    { "flt.drive",          {     na,     na,     na,     na,     na,     na,     na,     na,     na,   0.04 } },
    { "dyn.mode",           {      1,      0,      2,      1,      1,      2,      3,      1,      2,      1 } },
    { "dyn.glueRatio",      {      0,     na,     na,      0,      1,     na,     na,      0,     na,     na } },
    { "dyn.threshold",      {    -18,    -20,    -16,    -14,    -22,    -14,     na,    -16,  -26.6,      0 } },
    { "dyn.attack",         {     30,     12,     na,     30,     20,     na,      6,     30,     na,     na } },
    { "dyn.autoRelease",    {      1,      0,     na,      1,      1,     na,     na,      1,     na,     na } },
    { "dyn.makeup",         {      2,      3,    4.5,    2.5,      3,    3.5,     na,    2.2,    2.9,      0 } },
    { "dyn.mix",            {   0.85,    0.9,    0.9,     na,    0.7,     na,   0.85,    0.9,   0.85,     na } },
    { "dyn.stageInput",     {      1,    2.5,    1.5,      2,      1,      1,      2,    1.5,    6.1,      0 } },
    { "dyn.ceiling",        {   -0.3,   -0.3,   -0.3,   -0.3,   -0.3,   -0.3,   -0.5,   -0.3,   -0.3,   -0.3 } },
    { "dyn.ratio",          {     na,    4.5,     na,     na,     na,     na,     na,     na,     na,     na } },
    { "dyn.release",        {     na,    140,     na,     na,     na,     na,    140,     na,     na,     na } },
    { "dyn.knee",           {     na,      2,     na,     na,     na,     na,     na,     na,     na,     na } },
    { "dyn.stage",          {     na,      1,      0,     na,     na,      0,      0,     na,      0,      0 } },
    { "dyn.clipSoft",       {     na,    0.3,     na,     na,     na,     na,     na,     na,     na,     na } },
    { "dyn.limRelease",     {     na,     na,    120,     na,     na,     90,     na,     na,    100,     80 } },
    { "dyn.autoGain",       {     na,     na,      0,     na,     na,      0,     na,     na,      0,     na } },
    { "dyn.depth",          {     na,     na,     na,     na,     na,     na,   0.55,     na,     na,     na } },
    { "dyn.mbLowHz",        {     na,     na,     na,     na,     na,     na,    120,     na,     na,     na } },
    { "dyn.mbHighHz",       {     na,     na,     na,     na,     na,     na,   2500,     na,     na,     na } },
    { "dyn.mbUpLow",        {     na,     na,     na,     na,     na,     na,     60,     na,     na,     na } },
    { "dyn.mbDnLow",        {     na,     na,     na,     na,     na,     na,     70,     na,     na,     na } },
    { "dyn.mbUpHigh",       {     na,     na,     na,     na,     na,     na,    120,     na,     na,     na } },
    { "dyn.mbDnHigh",       {     na,     na,     na,     na,     na,     na,    130,     na,     na,     na } },
    { "dly.sync",           {      1,      1,      1,      1,      1,      1,      1,      1,      1,      1 } },
    { "dly.division",       {     13,     10,     12,      4,     13,      9,      8,     13,     10,     10 } },
    { "dly.feedback",       {   0.22,   0.18,   0.28,    0.1,   0.42,   0.15,    0.3,   0.26,   0.17,    0.3 } },
    { "dly.mix",            {   0.06,    0.1,   0.14,   0.06,   0.24,   0.09,   0.12,   0.07,   0.11,      0 } },
    { "dly.lowCut",         {    300,    350,    500,    200,    420,    600,    300,    260,    406,    260 } },
    { "dly.highCut",        {   4500,   3800,   3200,   1400,   3400,   2600,   5000,   3000,   3690,   5200 } },
    { "dly.width",          {    120,    130,    140,      0,    150,    125,    145,    115,    156,    150 } },
    { "dly.diffusion",      {   0.25,   0.15,    0.2,     na,   0.45,    0.1,    0.3,   0.35,      0,    0.2 } },
    { "dly.duck",           {     na,   0.35,     na,     na,    0.3,     na,     na,     na,      0,     na } },
    { "dly.pingPong",       {     na,     na,      1,     na,      1,     na,      1,     na,      0,      1 } },
    { "dly.offset",         {     na,     na,      6,     na,     10,      4,      5,     na,      8,     12 } },
    { "dly.on",             {     na,     na,     na,     na,     na,     na,     na,     na,      1,     na } },
    { "rev.type",           {      1,      1,      0,      1,      2,      0,      1,      1,      2,      2 } },
    { "rev.size",           {   0.35,    0.3,   0.45,   0.25,    0.7,    0.4,   0.45,   0.42,    0.5,   0.18 } },
    { "rev.decay",          {   0.28,   0.22,    0.4,    0.2,   0.62,   0.36,   0.35,    0.3,   0.35,    0.2 } },
    { "rev.damping",        {   0.55,    0.6,   0.35,    0.7,   0.45,    0.3,    0.5,   0.58,   0.73,    0.4 } },
    { "rev.preDelay",       {     12,      8,     22,      6,     32,     14,     15,     18,     15,     25 } },
    { "rev.lowCut",         {    260,    300,    320,    420,    200,    300,    280,    240,    547,    240 } },
    { "rev.highCut",        {   8000,   7500,  10000,   3500,   8500,  12000,   8000,   7000,   3260,   9000 } },
    { "rev.mix",            {   0.07,   0.12,   0.16,   0.05,   0.32,    0.2,    0.1,   0.08,   0.12,      0 } },
    { "rev.density",        {    120,    130,    110,     na,    150,    115,    140,    120,    154,    150 } },
    { "rev.width",          {     na,     na,     na,    0.6,     na,     na,     na,     na,      1,     na } },
    { "rev.mod",            {     na,     na,     na,     na,    130,     na,     na,     na,      0,    140 } },
    { "rev.shimmer",        {     na,     na,     na,     na,   0.08,     na,     na,     na,   0.11,   0.12 } },
    { "rev.freeze",         {     na,     na,     na,     na,     na,     na,     na,     na,      0,     na } },
    { "rev.pdSync",         {     na,     na,     na,     na,     na,     na,     na,     na,      0,     na } },
    { "macro.1",            {     na,     na,     na,     na,     na,     na,     na,     na,      0,     na } },
    { "macro.2",            {     na,     na,     na,     na,     na,     na,     na,     na,      0,     na } },
    { "macro.3",            {     na,     na,     na,     na,     na,     na,     na,     na,      0,     na } },
    { "macro.4",            {     na,     na,     na,     na,     na,     na,     na,     na,      0,     na } },
};
// clang-format on

const char* const chainNames[numValueChains] { "Bus Glue",  "Drum Punch", "Vocal Air", "Tight Low End", "Space Bus",
                                               "Plate Vocal", "Multi Crush", "Tape Bus", "Vocal Chain", "Sweep" };

// The route given to every chain except "Vocal Chain", including "Init".
constexpr std::array<int, 6> defaultRoute { 5, 4, 1, 2, 0, 3 };
constexpr std::array<int, 6> vocalChainRoute { 0, 3, 5, 4, 1, 2 }; // Saturation, Dynamics, Reverb, Delay, EQ, Filter

// Returns 1 + numValueChains chains, 11 in all. Each chain's values keep the row order of
// chainRows, and that is the order in which they are applied.
std::vector<FactoryChain> makeFactoryChains()
{
    std::vector<FactoryChain> chains;
    // "Init" has no values and no macro. Applying it only resets every parameter to its default
    // and sets defaultRoute; the macros tree is left as it is.
    chains.push_back ({ "Init", {}, defaultRoute, std::nullopt, {} });

    // Column c of the table becomes entry c + 1 of the result. For example, "Bus Glue" in column 0
    // is index 1 and "Sweep" in column 9 is index 10.
    for (int column = 0; column < numValueChains; ++column)
    {
        FactoryChain chain;
        chain.name = chainNames[column];
        // The route is picked by comparing the name text, so renaming "Vocal Chain" in chainNames
        // would quietly give it defaultRoute.
        chain.route = chain.name == "Vocal Chain" ? vocalChainRoute : defaultRoute;

        // Only the cells of this column that are not NaN are kept. In "Vocal Air" (column 2),
        // util.width 112 is kept, util.bassMono is skipped, and sat.mode 4 is kept.
        for (const auto& row : chainRows)
            if (! std::isnan (row.values[column]))
                chain.values.emplace_back (row.paramId, row.values[column]);

        // "Sweep" is the only chain given a macro name and mappings; every other chain leaves
        // macroName empty, so applying it touches no macro.
        if (chain.name == "Sweep")
        {
            chain.macroName = "SWEEP";
            // Each pair is a parameter id and a number, passed unchanged to
            // replaceMacroZeroMapNodes. They are not snapped or range-checked here, unlike
            // chain.values.
            chain.macroMappings = { { "rev.size", 0.77f },    { "rev.decay", 0.72f },    { "rev.mix", 1.0f },
                                    { "dly.mix", 0.45f },     { "dly.feedback", 0.45f }, { "dly.diffusion", 0.6f },
                                    { "flt.knob", 0.85f },    { "sat.drive", 0.65f },    { "dyn.stageInput", 3.0f } };
        }

        // The chain is moved rather than copied, since its values and mappings vectors are not
        // needed after this point.
        chains.push_back (std::move (chain));
    }
    return chains;
}
} // namespace

// The list is shared for the program's lifetime. Callers compare indices against its size, and
// "VL_PRESET" accepts digits only below that size.
const std::vector<FactoryChain>& getFactoryChains()
{
    // A function-local static is built on the first call, and C++ makes that initialisation
    // thread-safe. Every later call returns the same list without rebuilding it.
    static const std::vector<FactoryChain> chains = makeFactoryChains();
    return chains;
}

// The entry point for applying a chain from outside. It does the locking and the macro cache
// rebuild that the two-argument overload leaves to its caller.
void VelmoAudioProcessor::applyFactoryChain (const FactoryChain& chain)
{
    // Held throughout so a host saving the state meanwhile never sees half a chain.
    const juce::ScopedLock lock (stateLock);
    // The argument says whether this chain brings a macro; the tree is then filled or replaced by
    // the overload below.
    auto macros = getMacrosTree (chain.macroName.has_value());
    applyFactoryChain (chain, macros);

    // Chains without a macro change no mapping, so the rebuild is skipped for them. The
    // two-argument overload never rebuilds the cache itself.
    if (chain.macroName.has_value())
        rebuildMacroCache();
}

// Precondition: the caller holds whatever lock it needs, because nothing is locked here.
// setValueNotifyingHost is called once per parameter, so the host sees every reset and every new
// value.
void VelmoAudioProcessor::applyFactoryChain (const FactoryChain& chain, juce::ValueTree& macros)
{
    // The reset comes first so that a parameter the chain leaves at na ends at its default, not at
    // whatever the previous chain or the user had set.
    for (auto* parameter : getParameters())
        parameter->setValueNotifyingHost (parameter->getDefaultValue());

    for (const auto& [paramId, value] : chain.values)
    {
        auto* parameter = apvts.getParameter (paramId);
        // Any FactoryChain is checked here, not just the table. An unknown id, or a NaN or
        // infinite value, leaves that parameter at the default it was just reset to.
        if (parameter == nullptr || ! std::isfinite (value))
            continue;

        const auto& range = parameter->getNormalisableRange();
        // snapToLegalValue clamps the value into the parameter's range and snaps it to the range's
        // interval before normalising. For example, with a 20..20000 range, a value of 30000 is
        // stored as the normalised value of 20000.
        parameter->setValueNotifyingHost (range.convertTo0to1 (range.snapToLegalValue (value)));
    }

    if (chain.macroName.has_value())
    {
        // An invalid tree is replaced through the reference with a fresh, empty macros tree, so
        // replaceMacroZeroMapNodes always has a node to write into.
        if (! macros.isValid())
            macros = juce::ValueTree (macroIds::macros);
        replaceMacroZeroMapNodes (macros, *chain.macroName, chain.macroMappings);
    }

    // The route is set last, after every parameter and the macro mappings are in place.
    setModuleOrder (chain.route);
}
