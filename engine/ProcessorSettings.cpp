/*
 * Turns the live parameter table into the settings structs the audio modules consume, one maker
 * per module. Each maker reads its fields through effectiveValue and converts choice and switch
 * fields with the two helpers below. Percent fields are rescaled to fractions here, so a value of
 * 100 reaches the module as 1. The filter fields are shared with a display variant that computes
 * them from the current macro values and mapping slots instead. Only the reverb maker derives a
 * field from the host tempo.
 */
#include "VelmoAudioProcessor.h"

#include "modules/TempoDivisions.h"

// Every audio-side read goes through the effective value: the live value plus the
// macro mappings of the block's table. An int field truncates towards zero; a bool
// field is on above one half.

namespace
{
int toInt (float v) noexcept { return (int) v; }
// Strictly above one half, so exactly 0.5 reads as off.
bool toBool (float v) noexcept { return v > 0.5f; }
} // namespace

UtilitySettings VelmoAudioProcessor::makeUtilitySettings() const noexcept
{
    const auto& p = liveParams.util;
    UtilitySettings s;
    s.gainDb = effectiveValue (p.gain);
    s.balance = effectiveValue (p.balance);
    // Width arrives in percent: 100 becomes 1.0 and 150 becomes 1.5.
    s.width = effectiveValue (p.width) / 100.0f;
    s.bassFreq = effectiveValue (p.bassFreq);
    s.channelMode = toInt (effectiveValue (p.channel));
    s.bassMono = toBool (effectiveValue (p.bassMono));
    s.invertL = toBool (effectiveValue (p.invertL));
    s.invertR = toBool (effectiveValue (p.invertR));
    s.dcBlock = toBool (effectiveValue (p.dcBlock));
    s.mute = toBool (effectiveValue (p.mute));
    return s;
}

SaturationSettings VelmoAudioProcessor::makeSaturationSettings() const noexcept
{
    const auto& p = liveParams.sat;
    SaturationSettings s;
    s.mode = toInt (effectiveValue (p.mode));
    s.drive = effectiveValue (p.drive);
    s.color = effectiveValue (p.color);
    s.mix = effectiveValue (p.mix);
    return s;
}

namespace
{
// `read` gives the effective value of a table entry (0 for a missing one).
template <typename Read>
FilterSettings filterSettingsFrom (const LiveParameterTable::Filter& p, Read&& read) noexcept
{
    // Mode truncates like every other choice field; knob, reso and drive pass through as read.
    FilterSettings s;
    s.mode = toInt (read (p.mode));
    s.knob = read (p.knob);
    s.reso = read (p.reso);
    s.drive = read (p.drive);
    return s;
}
} // namespace

FilterSettings VelmoAudioProcessor::makeFilterSettings() const noexcept
{
    // The audio-side filter settings go through effectiveValue, like every other maker here.
    return filterSettingsFrom (liveParams.flt, [this] (const std::atomic<float>* live) { return effectiveValue (live); });
}

FilterSettings VelmoAudioProcessor::makeDisplayFilterSettings() const noexcept
{
    // Every macro value is read once into this array, so all four filter fields are evaluated
    // against the same set of macro values.
    std::array<float, numMacros> macros {};
    for (int m = 0; m < numMacros; ++m)
        macros[(size_t) m] = getMacroValue (m);

    const auto* slots = getMacroMappingSlots();
    // A null table entry reads as 0, as filterSettingsFrom requires; otherwise macroModulatedValue
    // combines the live value with the mapping slots and this array.
    return filterSettingsFrom (liveParams.flt, [slots, &macros] (const std::atomic<float>* live)
                               { return live != nullptr ? macroModulatedValue (slots, live, macros.data()) : 0.0f; });
}

EqSettings VelmoAudioProcessor::makeEqSettings() const noexcept
{
    const auto& p = liveParams.eq;
    EqSettings s;
    // There are eight bands, and every per-band array of the table and s.bands share the same
    // index.
    for (size_t b = 0; b < 8; ++b)
    {
        auto& band = s.bands[b];
        band.freq = effectiveValue (p.freq[b]);
        band.gain = effectiveValue (p.gain[b]);
        band.q = effectiveValue (p.q[b], 1.0f);
        band.slope = toInt (effectiveValue (p.slope[b], 3.0f));
        band.chan = toInt (effectiveValue (p.chan[b]));
        band.dynThr = effectiveValue (p.dynThr[b]);
        band.dynRange = effectiveValue (p.dynRange[b]);
    }
    return s;
}

DynamicsSettings VelmoAudioProcessor::makeDynamicsSettings() const noexcept
{
    const auto& p = liveParams.dyn;
    DynamicsSettings s;
    s.mode = toInt (effectiveValue (p.mode));
    s.stage = toInt (effectiveValue (p.stage));
    s.threshold = effectiveValue (p.threshold);
    s.ratio = effectiveValue (p.ratio);
    s.glueRatio = toInt (effectiveValue (p.glueRatio));
    s.attack = effectiveValue (p.attack);
    s.release = effectiveValue (p.release);
    s.knee = effectiveValue (p.knee);
    s.depth = effectiveValue (p.depth);
    s.makeup = effectiveValue (p.makeup);
    s.mix = effectiveValue (p.mix);
    s.stageInput = effectiveValue (p.stageInput);
    s.ceiling = effectiveValue (p.ceiling);
    s.clipSoft = effectiveValue (p.clipSoft);
    s.limRelease = effectiveValue (p.limRelease);
    s.mbLowHz = effectiveValue (p.mbLowHz);
    s.mbHighHz = effectiveValue (p.mbHighHz);
    // The six band amounts arrive in percent and become fractions: 50 becomes 0.5.
    s.mbUpLow = effectiveValue (p.mbUpLow) * 0.01f;
    s.mbUpMid = effectiveValue (p.mbUpMid) * 0.01f;
    s.mbUpHigh = effectiveValue (p.mbUpHigh) * 0.01f;
    s.mbDnLow = effectiveValue (p.mbDnLow) * 0.01f;
    s.mbDnMid = effectiveValue (p.mbDnMid) * 0.01f;
    s.mbDnHigh = effectiveValue (p.mbDnHigh) * 0.01f;
    s.autoGain = toBool (effectiveValue (p.autoGain));
    s.autoRelease = toBool (effectiveValue (p.autoRelease));
    return s;
}

DelaySettings VelmoAudioProcessor::makeDelaySettings() const noexcept
{
    const auto& p = liveParams.dly;
    DelaySettings s;
    s.timeMs = effectiveValue (p.time);
    s.feedback = effectiveValue (p.feedback);
    s.mix = effectiveValue (p.mix);
    s.highCut = effectiveValue (p.highCut);
    s.lowCut = effectiveValue (p.lowCut);
    s.duck = effectiveValue (p.duck);
    // This uses the same percent-to-fraction scaling as the utility width.
    s.width = effectiveValue (p.width) / 100.0f;
    s.offset = effectiveValue (p.offset);
    s.diffusion = effectiveValue (p.diffusion);
    s.division = toInt (effectiveValue (p.division));
    s.sync = toBool (effectiveValue (p.sync));
    s.pingPong = toBool (effectiveValue (p.pingPong));
    return s;
}

ReverbSettings VelmoAudioProcessor::makeReverbSettings() const noexcept
{
    const auto& p = liveParams.rev;
    ReverbSettings s;
    s.size = effectiveValue (p.size);
    s.decay = effectiveValue (p.decay);
    s.preDelay = effectiveValue (p.preDelay);
    s.damping = effectiveValue (p.damping);
    s.lowCut = effectiveValue (p.lowCut);
    s.highCut = effectiveValue (p.highCut);
    s.width = effectiveValue (p.width);
    s.mix = effectiveValue (p.mix);
    s.type = toInt (effectiveValue (p.type));
    s.freeze = toBool (effectiveValue (p.freeze));
    // Mod and density are scaled from percent to fractions; the other reverb fields pass through
    // unscaled.
    s.mod = effectiveValue (p.mod) / 100.0f;
    s.density = effectiveValue (p.density) / 100.0f;
    s.shimmer = effectiveValue (p.shimmer);
    s.color = effectiveValue (p.color);
    // Diffuse already runs 0..2 with 1 as the normal amount: it is passed unscaled.
    s.diffuse = effectiveValue (p.diffuse);

    // Tempo sync replaces the free pre-delay only when the host reports a positive tempo. Without
    // one, the millisecond value read above stays in effect.
    if (toBool (effectiveValue (p.pdSync)) && hostBpm > 0.0)
    {
        // The index is clamped to the 18 entries of the division table, so a negative or oversized
        // index still reads a valid entry.
        const auto index = juce::jlimit (0, 17, toInt (effectiveValue (p.pdDiv)));
        // Quarter notes become milliseconds, with one quarter lasting 60000 / BPM ms. An entry of
        // 0.5 quarters at 120 BPM gives 250 ms.
        s.preDelay = (float) ((double) tempoDivisionQuarters[(size_t) index] * 60000.0 / hostBpm);
    }
    return s;
}
