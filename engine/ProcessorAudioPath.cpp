#include "VelmoAudioProcessor.h"

#include "engine/ParameterNames.h"
#include "modules/DspCore.h"
#include "modules/LookaheadLimiter.h"
#include "modules/ReverbCharacter.h"
#include "modules/TempoDivisions.h"

#include <cstring>

#if defined (__SSE2__) || defined (_M_X64) || (defined (_M_IX86_FP) && _M_IX86_FP >= 2)
 #define PROCESSOR_SSE2 1
 #include <emmintrin.h>
#else
 #define PROCESSOR_SSE2 0
#endif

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

/** 0 dB is exactly unity; anything else goes through the shared conversion. */
float trimGain (float dB) noexcept
{
    return dB == 0.0f ? 1.0f : decibelsToGain (dB);
}

/** Largest input magnitude taken as audio: +100 dBFS. A sample beyond it (or NaN, or an
    infinity) is nothing a converter, a file or a mix bus makes (a thousand full-scale tracks
    summed in float reach +60 dBFS); it is the debris of a broken plug-in or host before us.
    Such a sample becomes 0 before anything hears it, the dry path included, so every filter,
    detector and feedback loop only ever meets finite input whose square stays far from the
    float range. */
constexpr float inputSampleLimit = 1.0e5f;

/** Largest magnitude a module may put out: +600 dBFS. With its input bounded at
    inputSampleLimit no module in working order comes near it (the chain's gains together
    stay below 460 dB), and below it every gain the output stage applies stays finite. A
    module that puts out more, or a NaN, has come apart (see recoverModule). */
constexpr float moduleOutputLimit = 1.0e30f;

/** True when any of the n samples at x is beyond +-limit or NaN. The comparisons are
    gathered sixteen samples at a time and looked at once per channel: a clean block, the
    usual case, costs one pass of loads, masks and compares. */
bool holdsSampleOutside (const float* x, int n, float limit) noexcept
{
    int i = 0;
    bool found = false;

#if PROCESSOR_SSE2
    const auto signBit = _mm_set1_ps (-0.0f);
    const auto bound = _mm_set1_ps (limit);
    auto outside = _mm_setzero_ps();
    const auto check = [&] (int at) { return _mm_cmpnle_ps (_mm_andnot_ps (signBit, _mm_loadu_ps (x + at)), bound); };

    for (; i + 16 <= n; i += 16)
        outside = _mm_or_ps (outside, _mm_or_ps (_mm_or_ps (check (i), check (i + 4)), _mm_or_ps (check (i + 8), check (i + 12))));
    found = _mm_movemask_ps (outside) != 0;
#endif

    for (; i < n; ++i)
        found = found || ! (std::abs (x[i]) <= limit);
    return found;
}

/** Cleans a block from the host in one pass: every sample of the first numChannels channels
    that is beyond +-inputSampleLimit or NaN becomes 0. Returns true when those channels then
    hold only +0.0 to the bit, so that marking the buffer cleared leaves its data as it is. */
bool cleanInputAndFindZeros (juce::AudioBuffer<float>& buffer, int numChannels) noexcept
{
    if (buffer.hasBeenCleared())
        return false;

    const auto n = buffer.getNumSamples();
    bool allZero = true;

    for (int c = 0; c < numChannels; ++c)
    {
        const auto* data = buffer.getReadPointer (c);
        int i = 0;
        bool outside = false;
        uint32_t bits = 0;

#if PROCESSOR_SSE2
        const auto signBit = _mm_set1_ps (-0.0f);
        const auto bound = _mm_set1_ps (inputSampleLimit);
        auto outsideLanes = _mm_setzero_ps();
        auto bitLanes = _mm_setzero_ps();
        for (; i + 8 <= n; i += 8)
        {
            const auto a = _mm_loadu_ps (data + i), b = _mm_loadu_ps (data + i + 4);
            bitLanes = _mm_or_ps (bitLanes, _mm_or_ps (a, b));
            outsideLanes = _mm_or_ps (outsideLanes, _mm_or_ps (_mm_cmpnle_ps (_mm_andnot_ps (signBit, a), bound),
                                                               _mm_cmpnle_ps (_mm_andnot_ps (signBit, b), bound)));
        }
        outside = _mm_movemask_ps (outsideLanes) != 0;
        bits = _mm_movemask_epi8 (_mm_cmpeq_epi8 (_mm_castps_si128 (bitLanes), _mm_setzero_si128())) != 0xffff ? 1u : 0u;
#endif

        for (; i < n; ++i)
        {
            uint32_t word;
            std::memcpy (&word, data + i, sizeof (word));
            bits |= word;
            outside = outside || ! (std::abs (data[i]) <= inputSampleLimit);
        }

        if (outside)
        {
            auto* x = buffer.getWritePointer (c);
            bits = 0;
            for (int k = 0; k < n; ++k)
            {
                if (! (std::abs (x[k]) <= inputSampleLimit))
                    x[k] = 0.0f;
                uint32_t word;
                std::memcpy (&word, x + k, sizeof (word));
                bits |= word;
            }
        }

        allZero = allZero && bits == 0;
    }
    return allZero;
}

/** True when any sample of the block is beyond +-limit or NaN. */
bool holdsSampleOutside (const juce::AudioBuffer<float>& buffer, float limit) noexcept
{
    if (buffer.hasBeenCleared())
        return false;

    for (int c = 0; c < buffer.getNumChannels(); ++c)
        if (holdsSampleOutside (buffer.getReadPointer (c), buffer.getNumSamples(), limit))
            return true;
    return false;
}

/** The meter's view of a block: channel 0 and 1 (channel 0 alone for mono). */
StereoMeter::Block measureBlock (const StereoMeter& meter, const juce::AudioBuffer<float>& buffer) noexcept
{
    if (buffer.hasBeenCleared())
        return meter.measureSilence (buffer.getNumSamples());

    const auto channels = buffer.getNumChannels();
    return meter.measure (buffer.getReadPointer (0), channels > 1 ? buffer.getReadPointer (1) : nullptr, buffer.getNumSamples());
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
    blockMacros = MacroTableView::of (macroExchange.acquire().data());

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
    dynamicsSlotDelay.prepare (limiterLatencySamples (rate), channels);

    const auto solo = soloModule.load (std::memory_order_relaxed);
    for (int i = 0; i < 6; ++i)
        moduleFades[(size_t) i] = (solo < 0 || solo == i) ? 1.0f : 0.0f;
    idleAndReset.fill (false);

    // The host hears the new latency before the first block, from this thread (never the
    // audio thread), unless a poll is handing over on the message thread at this moment; the
    // next poll then passes this figure on.
    reportedLatency.store (computeLatencySamples(), std::memory_order_relaxed);
    latencyHandOver.handOver();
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

    const auto& table = macroExchange.acquire();
    if (table.data() != blockMacros.slots)
        blockMacros = MacroTableView::of (table.data());

    // Only the macros some mapping follows are read; the others matter to no value.
    for (size_t i = 0; i < macroValues.size(); ++i)
        if (blockMacros.usesMacro ((int) i))
            macroValues[i] = liveParams.macro[i] != nullptr ? liveParams.macro[i]->load (std::memory_order_relaxed) : 0.0f;

    const auto total = buffer.getNumSamples();
    const auto inputs = getTotalNumInputChannels();
    for (auto ch = inputs; ch < getTotalNumOutputChannels(); ++ch)
        buffer.clear (ch, 0, total);

    // Samples that cannot be audio become 0 before anything, the dry path included, sees
    // them. A host block of exact zeros is then marked cleared (its samples stay as they
    // are): every step and module after this learns of the silence without a scan.
    if (cleanInputAndFindZeros (buffer, std::min (inputs, buffer.getNumChannels())))
        buffer.clear();

    updateDisplayState();
    if (displaysLive && total > 0) // an empty call says nothing of when the next block comes
    {
        displayBlockSamples.store (total, std::memory_order_relaxed);
        displayBlockRate.store (sampleRate, std::memory_order_relaxed);
    }

    // A host block longer than the prepared size runs in pieces, so nothing writes
    // past the buffers sized in prepareToPlay.
    const auto piece = preparedBlockSize > 0 ? preparedBlockSize : total;

    if (total <= piece)
    {
        processSection (buffer);
        return;
    }

    const auto cleared = buffer.hasBeenCleared();
    for (int start = 0; start < total; start += piece)
    {
        const auto length = std::min (piece, total - start);
        juce::AudioBuffer<float> section (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, length);
        if (cleared)
            section.clear();
        processSection (section);
    }
}

void VelmoAudioProcessor::updateDisplayState() noexcept
{
    const auto open = openEditors.load (std::memory_order_relaxed) > 0;
    if (open == displaysLive)
        return;

    // When the last editor closes the displays stop: the scopes' contents are marked stale
    // and the levels go to 0, so an editor opened later never shows them as current. The
    // meters resume from the first block they see again.
    displaysLive = open;
    metersResume = open;
    if (! open)
    {
        for (auto& scope : moduleScopes)
            scope.discardHistory();
        for (auto& level : modulePeakLevels)
            level.store (0.0f, std::memory_order_relaxed);
        for (auto& ran : moduleRanLastBlock)
            ran.store (false, std::memory_order_relaxed);
        inputMeter.clearLevels();
        outputMeter.clearLevels();
    }
}

VelmoAudioProcessor::BlockControls VelmoAudioProcessor::readBlockControls() const noexcept
{
    BlockControls c;
    for (size_t m = 0; m < 6; ++m)
    {
        c.moduleOn[m] = effectiveValue (liveParams.moduleOn[m]) > 0.5f;
        if (c.moduleOn[m]) // a trim acts only where its module runs
            c.moduleTrimDb[m] = effectiveValue (liveParams.moduleTrim[m]);
    }

    c.utilityOn = effectiveValue (liveParams.util.on) > 0.5f;
    c.utilityFirst = c.utilityOn && effectiveValue (liveParams.util.prePost) < 0.5f;

    if (liveParams.main.inGain != nullptr)
        c.inputGain = trimGain (effectiveValue (liveParams.main.inGain));
    if (liveParams.main.outGain != nullptr)
        c.outputGain = trimGain (effectiveValue (liveParams.main.outGain));

    c.deltaTarget = deltaListen.load (std::memory_order_relaxed) ? 1.0f : 0.0f;
    const auto bypassed = bypassedCall.load (std::memory_order_relaxed) || effectiveValue (liveParams.main.bypass) > 0.5f;
    c.mixTarget = bypassed ? 0.0f : juce::jlimit (0.0f, 1.0f, effectiveValue (liveParams.main.mix));

    // The same rule as computeLatencySamples, with the switch already read.
    const auto dynamicsOn = c.moduleOn[3];
    c.latency = dynamicsOn && (int) effectiveValue (liveParams.dyn.stage) == 0 ? limiterLatencySamples (sampleRate) : 0;
    return c;
}

void VelmoAudioProcessor::processSection (juce::AudioBuffer<float>& buffer)
{
    const auto controls = readBlockControls();

    // Dry samples are read back at most the limiter's latency behind; a block whose mix
    // reads none keeps only that much of itself.
    const auto n = buffer.getNumSamples();
    const auto readsDry = masterMixer.readsDry (controls.mixTarget, controls.deltaTarget);
    masterMixer.pushDry (buffer, readsDry ? n : std::min (n, limiterLatencySamples (sampleRate)));
    processInputStage (buffer, controls);

    // Only a module that is on uses its record (in the chain and for the tail).
    const auto bpm = hostBpm;
    const auto delaySettings = controls.moduleOn[4] ? makeDelaySettings() : DelaySettings {};
    const auto reverbSettings = controls.moduleOn[5] ? makeReverbSettings() : ReverbSettings {};

    processChain (buffer, controls, delaySettings, reverbSettings, bpm);
    if (displaysLive)
        displayBlockCount.fetch_add (1, std::memory_order_relaxed);

    processOutputStage (buffer, controls, delaySettings, reverbSettings, bpm);
}

void VelmoAudioProcessor::processInputStage (juce::AudioBuffer<float>& buffer, const BlockControls& controls)
{
    if (! isUnityGain (controls.inputGain))
        applyGain (buffer, controls.inputGain);

    blockChanged = false;
    if (displaysLive && buffer.getNumChannels() > 0 && buffer.getNumSamples() > 0)
    {
        inputLevels = measureBlock (inputMeter, buffer);
        if (metersResume)
            inputMeter.startFrom (inputLevels);
        else
            inputMeter.take (inputLevels);
    }

    if (auto* head = getPlayHead())
        if (const auto position = head->getPosition())
            if (const auto bpm = position->getBpm())
                hostBpm = *bpm;
}

void VelmoAudioProcessor::processChain (juce::AudioBuffer<float>& buffer, const BlockControls& controls,
                                        const DelaySettings& delaySettings, const ReverbSettings& reverbSettings, double bpm)
{
    if (controls.utilityOn && controls.utilityFirst)
    {
        processUtility (buffer);
    }

    const auto solo = soloModule.load (std::memory_order_relaxed);
    const auto rate = (float) preparedRate (sampleRate);
    const auto fadeStep = 1.0f / std::max (1.0f, rate * 0.012f);
    const auto peakDecay = displaysLive ? std::exp (-(float) buffer.getNumSamples() / (rate * 0.8f)) : 0.0f;

    const auto order = getModuleOrder();
    for (const auto index : order)
        processRouteSlot (index, buffer, controls, delaySettings, reverbSettings, bpm, solo, fadeStep, peakDecay);

    if (controls.utilityOn && ! controls.utilityFirst)
    {
        processUtility (buffer);
    }
}

void VelmoAudioProcessor::processRouteSlot (int index, juce::AudioBuffer<float>& buffer, const BlockControls& controls,
                                            const DelaySettings& delaySettings, const ReverbSettings& reverbSettings,
                                            double bpm, int solo, float fadeStep, float peakDecay)
{
    const auto n = buffer.getNumSamples();
    if (n == 0)
        return;

    const auto on = controls.moduleOn[(size_t) index];
    const auto trimDb = controls.moduleTrimDb[(size_t) index];
    const auto target = (solo < 0 || solo == index) ? 1.0f : 0.0f;
    auto& fade = moduleFades[(size_t) index];
    bool ran = false;

    // The Dynamics limiter delays its slot by the latency the host is told. Faded out by a
    // solo the slot keeps that delay, and the dry side of its crossfade has it too, so the
    // wet path stays where the host's compensation and the master mix's dry path expect it.
    // (controls.latency is the limiter's delay while Dynamics is on in that stage, else 0.)
    SlotLatencyDelay* keepInTime = nullptr;
    if (index == moduleDynamics)
    {
        if (controls.latency > 0)
            keepInTime = &dynamicsSlotDelay;
        else
            dynamicsSlotDelay.forget();
    }

    if (fade == target)
    {
        if (target == 1.0f && on)
        {
            if (keepInTime != nullptr)
                keepInTime->remember (buffer);
            processModule (index, buffer, delaySettings, reverbSettings, bpm);
            applyModuleTrim (trimDb, buffer);
            ran = true;
        }
        else
        {
            if (keepInTime != nullptr && on)
            {
                keepInTime->delay (buffer);
                blockChanged = true;
            }
            resetModuleIfOff (index);
        }
    }
    else if (on)
    {
        const auto channels = std::min (buffer.getNumChannels(), slotDryCopy.getNumChannels());
        const auto dryCleared = buffer.hasBeenCleared();
        for (int c = 0; c < channels; ++c)
        {
            if (dryCleared)
                slotDryCopy.clear (c, 0, n);
            else
                slotDryCopy.copyFrom (c, 0, buffer, c, 0, n);
        }

        auto drySilent = dryCleared;
        if (keepInTime != nullptr)
            drySilent = keepInTime->delay (slotDryCopy.getArrayOfWritePointers(), channels, n, dryCleared);

        processModule (index, buffer, delaySettings, reverbSettings, bpm);
        applyModuleTrim (trimDb, buffer);

        auto g = fade;
        if (drySilent && buffer.hasBeenCleared())
        {
            // Silence against silence stays silent (and marked so): only the fade moves,
            // step by step as the per-sample loop would move it.
            for (int i = 0; channels > 0 && i < n; ++i)
                g = juce::jlimit (0.0f, 1.0f, target == 1.0f ? g + fadeStep : g - fadeStep);
        }
        else
        {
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
        }
        fade = g;
        ran = true;
    }
    else
    {
        const auto travel = (float) n * fadeStep;
        fade = juce::jlimit (0.0f, 1.0f, target == 1.0f ? fade + travel : fade - travel);
        resetModuleIfOff (index);
    }

    blockChanged = blockChanged || ran;

    // The editor's displays: written only while one is open.
    if (! displaysLive)
        return;

    moduleRanLastBlock[(size_t) index].store (ran, std::memory_order_relaxed);

    const auto level = ran ? blockMagnitude (buffer) : -1.0f; // below zero: the module did not run
    auto& peak = modulePeakLevels[(size_t) index];
    peak.store (std::max (level, peak.load (std::memory_order_relaxed) * peakDecay), std::memory_order_relaxed);

    auto& scope = moduleScopes[(size_t) index];
    if (buffer.getNumChannels() == 0)
        return;
    if (buffer.hasBeenCleared())
        scope.writeSilence (n);
    else
        scope.write (buffer.getReadPointer (0), buffer.getNumChannels() > 1 ? buffer.getReadPointer (1) : nullptr, n);
}

void VelmoAudioProcessor::processModule (int index, juce::AudioBuffer<float>& buffer, const DelaySettings& delaySettings,
                                         const ReverbSettings& reverbSettings, double bpm)
{
    idleAndReset[(size_t) index] = false;

    switch (index)
    {
        case 0: saturation.process (buffer, makeSaturationSettings()); break;
        case 1: eq.process (buffer, makeEqSettings()); break;
        case 2: filter.process (buffer, makeFilterSettings()); break;
        case 3: dynamics.process (buffer, makeDynamicsSettings()); break;
        case 4: delay.process (buffer, delaySettings, bpm); break;
        default: reverb.process (buffer, reverbSettings); break;
    }

    recoverIfBroken (index, buffer);
}

void VelmoAudioProcessor::processUtility (juce::AudioBuffer<float>& buffer)
{
    utility.process (buffer, makeUtilitySettings());
    recoverIfBroken (-1, buffer);
    blockChanged = true;
}

void VelmoAudioProcessor::recoverIfBroken (int index, juce::AudioBuffer<float>& buffer) noexcept
{
    // A module that put out NaN, an infinity or an absurd level has come apart: it starts
    // again from clear state and its block is dropped, so nothing broken reaches the rest.
    if (holdsSampleOutside (buffer, moduleOutputLimit))
    {
        recoverModule (index);
        buffer.clear();
    }
}

void VelmoAudioProcessor::recoverModule (int index) noexcept
{
    switch (index)
    {
        case 0: saturation.prepare (sampleRate); break; // its prepare only sets values
        case 1: eq.prepare (sampleRate); break; // likewise
        case 2: filter.reset(); break;
        case 3: dynamics.reset(); break;
        case 4: delay.reset(); break;
        case 5: reverb.reset(); break;
        default: utility.clearState(); break;
    }
}

void VelmoAudioProcessor::setSleepOnSilence (bool allowed) noexcept
{
    utility.sleepOnSilence = allowed;
    saturation.sleepOnSilence = allowed;
    eq.sleepOnSilence = allowed;
    filter.sleepOnSilence = allowed;
    dynamics.sleepOnSilence = allowed;
    delay.sleepOnSilence = allowed;
    reverb.sleepOnSilence = allowed;
}

void VelmoAudioProcessor::applyModuleTrim (float trimDb, juce::AudioBuffer<float>& buffer) noexcept
{
    if (trimDb != 0.0f)
        applyGain (buffer, decibelsToGain (trimDb));
}

void VelmoAudioProcessor::resetModuleIfOff (int index)
{
    if (idleAndReset[(size_t) index])
        return;
    idleAndReset[(size_t) index] = true;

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

double VelmoAudioProcessor::computeTailSeconds (const BlockControls& controls, const DelaySettings& d,
                                                const ReverbSettings& r, double bpm) const noexcept
{
    double t = 0.0;

    if (controls.moduleOn[4] && d.mix > 0.001f)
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

    if (controls.moduleOn[5] && r.mix > 0.001f)
    {
        const auto character = getReverbCharacter (r.type);
        const auto tr = character.decayMin + (character.decayMax - character.decayMin) * juce::jlimit (0.0, 1.0, (double) r.decay)
                      + (std::max ((double) r.preDelay, 0.0) + character.basePreDelay) * 0.001 + 0.25;
        t = std::max (t, tr);
    }

    return t;
}

void VelmoAudioProcessor::processOutputStage (juce::AudioBuffer<float>& buffer, const BlockControls& controls,
                                              const DelaySettings& delaySettings, const ReverbSettings& reverbSettings,
                                              double bpm)
{
    // Published only: latencyHandOver tells the host from the message thread (no message is
    // posted from here).
    reportedLatency.store (controls.latency, std::memory_order_relaxed);

    tailSeconds.store (computeTailSeconds (controls, delaySettings, reverbSettings, bpm), std::memory_order_relaxed);

    if (! isUnityGain (controls.outputGain))
    {
        applyGain (buffer, controls.outputGain);
        blockChanged = true;
    }

    if (masterMixer.mixNow < 0.0f)
        masterMixer.mixNow = controls.mixTarget;
    if (masterMixer.deltaNow < 0.0f)
        masterMixer.deltaNow = controls.deltaTarget;

    if (masterMixer.deltaNow > 0.0f || controls.deltaTarget > 0.0f)
    {
        masterMixer.mixWithDelta (buffer, controls.mixTarget, controls.deltaTarget, controls.latency);
        blockChanged = true;
    }
    else if (! (masterMixer.mixNow >= 1.0f && controls.mixTarget >= 1.0f))
    {
        masterMixer.mix (buffer, controls.mixTarget, controls.latency);
        blockChanged = true;
    }

    if (! displaysLive || buffer.getNumChannels() == 0 || buffer.getNumSamples() == 0)
        return;

    // A block nothing wrote to since the input meter looked at it reads the same here.
    const auto levels = ! blockChanged && outputMeter.sharesCoefficientsWith (inputMeter) ? inputLevels
                                                                                        : measureBlock (outputMeter, buffer);
    if (metersResume)
        outputMeter.startFrom (levels);
    else
        outputMeter.take (levels);
    metersResume = false;
}
