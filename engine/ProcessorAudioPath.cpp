#include "VelmoAudioProcessor.h"

#include "modules/DspCore.h"
#include "modules/LookaheadLimiter.h"
#include "modules/ReverbCharacter.h"
#include "modules/TempoDivisions.h"

namespace
{
/** Gain within float tolerance of 1 is skipped by the input and output trims. */
bool isUnityGain (float g) noexcept
{
    return approxEqual (g, 1.0f);
}

void applyGain (juce::AudioBuffer<float>& buffer, float g) noexcept
{
    if (! buffer.hasBeenCleared())
        buffer.applyGain (g);
}

float blockMagnitude (const juce::AudioBuffer<float>& buffer) noexcept
{
    return buffer.hasBeenCleared() ? 0.0f : buffer.getMagnitude (0, buffer.getNumSamples());
}
} // namespace

//==============================================================================
void VelmoAudioProcessor::prepareToPlay (double rate, int samplesPerBlock)
{
    sampleRate = rate;
    const auto channels = std::max (1, getTotalNumOutputChannels());
    const auto maxBlock = std::max (1, samplesPerBlock);
    preparedBlockSize = maxBlock;

    // No block runs during a prepare, so this thread may take the newest mapping table.
    blockMacroSlots = macroExchange.acquire().data();

    utility.prepare (rate);
    saturation.prepare (rate);
    eq.prepare (rate);
    filter.prepare (rate, maxBlock, channels);
    dynamics.prepare (rate);
    delay.prepare (rate, maxBlock, channels);
    reverb.prepare (rate);

    masterMixer.prepare (preparedRate (rate), maxBlock, channels);
    inputMeter.prepare (rate);
    outputMeter.prepare (rate);

    for (auto& scope : moduleScopes)
        scope.prepare();

    for (auto& level : modulePeakLevels)
        level.store (0.0f, std::memory_order_relaxed);

    if (slotDryCopy.getNumChannels() != channels || slotDryCopy.getNumSamples() != maxBlock)
        slotDryCopy.setSize (channels, maxBlock);
    slotDryCopy.clear();

    const auto solo = soloModule.load (std::memory_order_relaxed);
    for (int i = 0; i < 6; ++i)
        moduleFades[(size_t) i] = (solo < 0 || solo == i) ? 1.0f : 0.0f;

    reportedLatency.store (computeLatencySamples(), std::memory_order_relaxed);
    if (reportedLatency.load (std::memory_order_relaxed) != getLatencySamples())
        setLatencySamples (reportedLatency.load (std::memory_order_relaxed));
}

void VelmoAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    bypassedCall.store (true, std::memory_order_relaxed);
    processBlock (buffer, midi);
    bypassedCall.store (false, std::memory_order_relaxed);
}

void VelmoAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    blockMacroSlots = macroExchange.acquire().data();
    for (size_t i = 0; i < macroValues.size(); ++i)
        macroValues[i] = liveParams.macro[i] != nullptr ? liveParams.macro[i]->load (std::memory_order_relaxed) : 0.0f;

    for (auto ch = getTotalNumInputChannels(); ch < getTotalNumOutputChannels(); ++ch)
        buffer.clear (ch, 0, buffer.getNumSamples());

    // A host block longer than the prepared size runs in pieces, so nothing writes
    // past the buffers sized in prepareToPlay.
    const auto total = buffer.getNumSamples();
    const auto piece = preparedBlockSize > 0 ? preparedBlockSize : total;

    if (total <= piece)
    {
        processSection (buffer);
        return;
    }

    for (int start = 0; start < total; start += piece)
    {
        const auto length = std::min (piece, total - start);
        juce::AudioBuffer<float> section (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, length);
        processSection (section);
    }
}

void VelmoAudioProcessor::processSection (juce::AudioBuffer<float>& buffer)
{
    masterMixer.pushDry (buffer);
    processInputStage (buffer);

    const auto bpm = hostBpm;
    const auto delaySettings = makeDelaySettings();
    const auto reverbSettings = makeReverbSettings();

    processChain (buffer, delaySettings, reverbSettings, bpm);
    processOutputStage (buffer, delaySettings, reverbSettings, bpm);
}

void VelmoAudioProcessor::processInputStage (juce::AudioBuffer<float>& buffer)
{
    const auto g = liveParams.main.inGain != nullptr ? decibelsToGain (effectiveValue (liveParams.main.inGain)) : 1.0f;
    if (! isUnityGain (g))
        applyGain (buffer, g);

    const auto channels = buffer.getNumChannels();
    if (channels > 0)
        inputMeter.process (buffer.getReadPointer (0), channels > 1 ? buffer.getReadPointer (1) : nullptr, buffer.getNumSamples());

    if (auto* head = getPlayHead())
        if (const auto position = head->getPosition())
            if (const auto bpm = position->getBpm())
                hostBpm = *bpm;
}

void VelmoAudioProcessor::processChain (juce::AudioBuffer<float>& buffer, const DelaySettings& delaySettings,
                                        const ReverbSettings& reverbSettings, double bpm)
{
    const auto utilOn = effectiveValue (liveParams.util.on) > 0.5f;
    const auto utilPre = effectiveValue (liveParams.util.prePost) < 0.5f;

    if (utilOn && utilPre)
        utility.process (buffer, makeUtilitySettings());

    const auto solo = soloModule.load (std::memory_order_relaxed);
    const auto rate = (float) preparedRate (sampleRate);
    const auto fadeStep = 1.0f / std::max (1.0f, rate * 0.012f);
    const auto peakDecay = std::exp (-(float) buffer.getNumSamples() / (rate * 0.8f));

    const auto order = getModuleOrder();
    for (const auto index : order)
        processRouteSlot (index, buffer, delaySettings, reverbSettings, bpm, solo, fadeStep, peakDecay);

    if (utilOn && ! utilPre)
        utility.process (buffer, makeUtilitySettings());
}

void VelmoAudioProcessor::processRouteSlot (int index, juce::AudioBuffer<float>& buffer, const DelaySettings& delaySettings,
                                            const ReverbSettings& reverbSettings, double bpm, int solo, float fadeStep,
                                            float peakDecay)
{
    const auto n = buffer.getNumSamples();
    if (n == 0)
        return;

    const auto on = effectiveValue (liveParams.moduleOn[(size_t) index]) > 0.5f;
    const auto target = (solo < 0 || solo == index) ? 1.0f : 0.0f;
    auto& fade = moduleFades[(size_t) index];
    float level = -1.0f; // below zero: the module did not run

    if (fade == target)
    {
        if (target == 1.0f && on)
        {
            processModule (index, buffer, delaySettings, reverbSettings, bpm);
            applyModuleTrim (index, buffer);
            level = blockMagnitude (buffer);
        }
        else
        {
            resetModuleIfOff (index);
        }
    }
    else if (on)
    {
        const auto channels = std::min (buffer.getNumChannels(), slotDryCopy.getNumChannels());
        for (int c = 0; c < channels; ++c)
        {
            if (buffer.hasBeenCleared())
                slotDryCopy.clear (c, 0, n);
            else
                slotDryCopy.copyFrom (c, 0, buffer, c, 0, n);
        }

        processModule (index, buffer, delaySettings, reverbSettings, bpm);
        applyModuleTrim (index, buffer);

        auto g = fade;
        for (int c = 0; c < channels; ++c)
        {
            auto* out = buffer.getWritePointer (c);
            const auto* dry = slotDryCopy.getReadPointer (c);
            g = fade;
            for (int i = 0; i < n; ++i)
            {
                out[i] = (out[i] - dry[i]) * g + dry[i];
                g = juce::jlimit (0.0f, 1.0f, target == 1.0f ? g + fadeStep : g - fadeStep);
            }
        }
        fade = g;
        level = blockMagnitude (buffer);
    }
    else
    {
        const auto travel = (float) n * fadeStep;
        fade = juce::jlimit (0.0f, 1.0f, target == 1.0f ? fade + travel : fade - travel);
        resetModuleIfOff (index);
    }

    auto& peak = modulePeakLevels[(size_t) index];
    peak.store (std::max (level, peak.load (std::memory_order_relaxed) * peakDecay), std::memory_order_relaxed);

    if (buffer.getNumChannels() > 0)
        moduleScopes[(size_t) index].write (buffer.getReadPointer (0),
                                            buffer.getNumChannels() > 1 ? buffer.getReadPointer (1) : nullptr, n);
}

void VelmoAudioProcessor::processModule (int index, juce::AudioBuffer<float>& buffer, const DelaySettings& delaySettings,
                                         const ReverbSettings& reverbSettings, double bpm)
{
    switch (index)
    {
        case 0: saturation.process (buffer, makeSaturationSettings()); break;
        case 1: eq.process (buffer, makeEqSettings()); break;
        case 2: filter.process (buffer, makeFilterSettings()); break;
        case 3: dynamics.process (buffer, makeDynamicsSettings()); break;
        case 4: delay.process (buffer, delaySettings, bpm); break;
        default: reverb.process (buffer, reverbSettings); break;
    }
}

void VelmoAudioProcessor::applyModuleTrim (int index, juce::AudioBuffer<float>& buffer) noexcept
{
    const auto* trim = liveParams.moduleTrim[(size_t) index];
    if (trim == nullptr)
        return;

    const auto dB = effectiveValue (trim);
    if (dB != 0.0f)
        applyGain (buffer, decibelsToGain (dB));
}

void VelmoAudioProcessor::resetModuleIfOff (int index)
{
    const auto resetOnce = [] (auto& module)
    {
        if (! module.resetDone)
        {
            module.reset();
            module.resetDone = true;
        }
    };

    switch (index)
    {
        case 3: resetOnce (dynamics); break;
        case 4: resetOnce (delay); break;
        case 5: resetOnce (reverb); break;
        default: break;
    }
}

//==============================================================================
int VelmoAudioProcessor::computeLatencySamples() const noexcept
{
    if (! (effectiveValue (liveParams.dyn.on) > 0.5f))
        return 0;

    if ((int) effectiveValue (liveParams.dyn.stage) != 0)
        return 0;

    return limiterLatencySamples (sampleRate);
}

double VelmoAudioProcessor::computeTailSeconds (const DelaySettings& d, const ReverbSettings& r, double bpm) const noexcept
{
    double t = 0.0;

    if (effectiveValue (liveParams.dly.on) > 0.5f && d.mix > 0.001f)
    {
        const auto base = (d.sync && bpm > 0.0) ? tempoDivisionMs (d.division, bpm) * 0.001 : (double) d.timeMs * 0.001;

        if (d.feedback < 0.01f)
        {
            t = base;
        }
        else
        {
            auto repeats = std::min (60.0, -60.0 / (20.0 * std::log10 ((double) d.feedback)));
            if (d.pingPong)
                repeats *= 2.0;
            t = std::min (base * repeats, 30.0);
        }
    }

    if (effectiveValue (liveParams.rev.on) > 0.5f && r.mix > 0.001f)
    {
        const auto character = getReverbCharacter (r.type);
        const auto tr = character.decayMin + (character.decayMax - character.decayMin) * juce::jlimit (0.0, 1.0, (double) r.decay)
                      + (std::max ((double) r.preDelay, 0.0) + character.basePreDelay) * 0.001 + 0.25;
        t = std::max (t, tr);
    }

    return t;
}

void VelmoAudioProcessor::processOutputStage (juce::AudioBuffer<float>& buffer, const DelaySettings& delaySettings,
                                              const ReverbSettings& reverbSettings, double bpm)
{
    const auto latency = computeLatencySamples();
    if (latency != reportedLatency.load (std::memory_order_relaxed))
    {
        reportedLatency.store (latency, std::memory_order_relaxed);
        triggerAsyncUpdate();
    }

    tailSeconds.store (computeTailSeconds (delaySettings, reverbSettings, bpm), std::memory_order_relaxed);

    const auto g = liveParams.main.outGain != nullptr ? decibelsToGain (effectiveValue (liveParams.main.outGain)) : 1.0f;
    if (! isUnityGain (g))
        applyGain (buffer, g);

    const auto deltaTarget = deltaListen.load (std::memory_order_relaxed) ? 1.0f : 0.0f;
    const auto bypassed = bypassedCall.load (std::memory_order_relaxed) || effectiveValue (liveParams.main.bypass) > 0.5f;
    const auto mixTarget = bypassed ? 0.0f : juce::jlimit (0.0f, 1.0f, effectiveValue (liveParams.main.mix));

    if (masterMixer.mixNow < 0.0f)
        masterMixer.mixNow = mixTarget;
    if (masterMixer.deltaNow < 0.0f)
        masterMixer.deltaNow = deltaTarget;

    if (masterMixer.deltaNow > 0.0f || deltaTarget > 0.0f)
        masterMixer.mixWithDelta (buffer, mixTarget, deltaTarget, latency);
    else
        masterMixer.mix (buffer, mixTarget, latency);

    const auto channels = buffer.getNumChannels();
    if (channels > 0)
        outputMeter.process (buffer.getReadPointer (0), channels > 1 ? buffer.getReadPointer (1) : nullptr, buffer.getNumSamples());
}

void VelmoAudioProcessor::handleAsyncUpdate()
{
    const auto latency = reportedLatency.load (std::memory_order_relaxed);
    if (latency != getLatencySamples())
        setLatencySamples (latency);
}
