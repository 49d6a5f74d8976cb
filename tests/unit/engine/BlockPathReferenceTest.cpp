/*
 * Checks the processor's block path against a per-sample reimplementation of the same chain.
 * PlainPath owns its own modules, a PlainMixer for the master dry/wet and delta ramps, and a
 * PlainSlotDelay that keeps the Dynamics latency on its slot during solo fades. It reads the
 * processor's live parameters, macro values, module order, solo and latency. For each scenario the
 * test applies that block's changes to the processor. It then runs the block through processBlock
 * (or processBlockBypassed) before PlainPath, so both see the same settings, and requires every
 * output sample to match exactly.
 */
#include "modules/LookaheadLimiter.h"
#include "support/ProcessorHarness.h"
#include "support/SignalTools.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

// The processor's block path takes shortcuts (cleared-buffer flags, settings built only
// for modules that are on, a dry ring filled by copies, meters in closed form). This file
// keeps the plain path as it was before those shortcuts: every step per sample, nothing
// skipped. It runs its own set of modules on the processor's own settings records, so the
// processor's output must match it sample for sample.
namespace
{
/** The master mix, step by step: a ring of the input and two 12 ms ramps. */
struct PlainMixer
{
    // Holds the most recent input blocks so the dry signal can be read back up to maxDelay samples
    // behind the current block.
    juce::AudioBuffer<float> ring;
    // A negative mixNow or deltaNow means not yet set; PlainPath::process seeds each from its
    // first target, so the first block never ramps.
    int ringSize = 1, maxDelay = 1, writePos = 0, blockStart = 0, rampLength = 1;
    float mixNow = -1.0f, deltaNow = -1.0f;

    void prepare (double rate, int blockSize, int channels)
    {
        // 50 ms of delay room: at 48 kHz, maxDelay is 2400, ringSize 2400 + 512 + 1 = 2913 and
        // rampLength 576 samples.
        maxDelay = std::max (1, (int) (rate * 0.05));
        ringSize = maxDelay + std::max (1, blockSize) + 1;
        ring.setSize (std::max (1, channels), ringSize);
        ring.clear();
        rampLength = std::max (1, (int) (rate * 0.012));
    }

    void push (const juce::AudioBuffer<float>& buffer)
    {
        // blockStart marks where this block begins in the ring, so dry() can index relative to it;
        // k is capped so one push never wraps onto itself.
        const auto k = std::min (buffer.getNumSamples(), ringSize - 1);
        blockStart = writePos;
        for (int c = 0; c < std::min (buffer.getNumChannels(), ring.getNumChannels()); ++c)
            for (int i = 0; i < k; ++i)
                ring.setSample (c, (writePos + i) % ringSize, buffer.getSample (c, i));
        writePos = (writePos + k) % ringSize;
    }

    float dry (int c, int delay, int i) const
    {
        // The delay is clamped to [0, maxDelay] and the index is wrapped twice because % of a
        // negative value stays negative: blockStart 0, delay 100, ringSize 2913 gives -100, then
        // 2813.
        const auto start = ((blockStart - juce::jlimit (0, maxDelay, delay)) % ringSize + ringSize) % ringSize;
        return ring.getSample (c, (start + i) % ringSize);
    }

    static float step (float now, float target, int length)
    {
        // A per-sample step of one ramp length toward the target, signed, or zero when already
        // there: 1/576 at 48 kHz.
        return target > now ? 1.0f / (float) length : (target < now ? -1.0f / (float) length : 0.0f);
    }

    static float advance (float v, float s, float target)
    {
        // The result is clamped at the target, so a ramp never overshoots it.
        v += s;
        return s > 0.0f ? std::min (v, target) : (s < 0.0f ? std::max (v, target) : v);
    }

    void mix (juce::AudioBuffer<float>& buffer, float mixTarget, float deltaTarget, int delay)
    {
        const auto n = buffer.getNumSamples();
        const auto channels = std::min (buffer.getNumChannels(), ring.getNumChannels());
        // Steps are fixed from the values at the block's start; a target change inside the block
        // waits for the next one.
        const auto ms = step (mixNow, mixTarget, rampLength), ds = step (deltaNow, deltaTarget, rampLength);
        // The delta path runs while delta is on, or on its way in or out.
        const bool withDelta = deltaNow > 0.0f || deltaTarget > 0.0f;

        if (channels == 0)
        {
            // With no channels the ramps still move by n steps, kept in [0, 1].
            mixNow = juce::jlimit (0.0f, 1.0f, mixNow + (float) n * ms);
            if (withDelta)
                deltaNow = juce::jlimit (0.0f, 1.0f, deltaNow + (float) n * ds);
            return;
        }

        auto m = mixNow, e = deltaNow;
        for (int c = 0; c < channels; ++c)
        {
            // Each channel restarts from the stored values, so both channels follow the same ramp;
            // only the last channel's end values are kept.
            m = mixNow;
            e = deltaNow;
            for (int i = 0; i < n; ++i)
            {
                const auto d = dry (c, delay, i);
                const auto p = buffer.getSample (c, i);
                if (withDelta)
                {
                    if (mixNow >= 1.0f && mixTarget >= 1.0f && deltaNow >= 1.0f && deltaTarget >= 1.0f)
                        buffer.setSample (c, i, p - d);
                    else
                        buffer.setSample (c, i, (p - d) * m + d - d * e);
                    m = advance (m, ms, mixTarget);
                    e = advance (e, ds, deltaTarget);
                }
                else if (mixNow <= 0.0f && mixTarget <= 0.0f)
                {
                    // Mix held at 0: only the delayed dry passes. Mix held at 1 without delta
                    // falls through all branches and leaves the buffer as processed.
                    buffer.setSample (c, i, d);
                }
                else if (! (mixNow >= 1.0f && mixTarget >= 1.0f))
                {
                    buffer.setSample (c, i, (p - d) * m + d);
                    m = advance (m, ms, mixTarget);
                }
            }
        }

        // Stores the ramp values only for the branches that advanced them.
        if (withDelta && ! (mixNow >= 1.0f && mixTarget >= 1.0f && deltaNow >= 1.0f && deltaTarget >= 1.0f))
        {
            mixNow = m;
            deltaNow = e;
        }
        else if (! withDelta && ! (mixNow <= 0.0f && mixTarget <= 0.0f) && ! (mixNow >= 1.0f && mixTarget >= 1.0f))
        {
            mixNow = m;
        }
    }
};

/** A slot's latency kept while a solo fades its module out, sample by sample: each ring
    sample is `length` input samples old. A block in which the slot has no latency leaves
    the ring stale; it is cleared when next used. */
struct PlainSlotDelay
{
    // One ring of `length` samples per channel.
    std::vector<std::vector<float>> ring;
    int length = 0, position = 0;
    bool stale = false;

    void prepare (int samples, int channels)
    {
        length = samples;
        ring.assign ((size_t) std::max (1, channels), std::vector<float> ((size_t) length, 0.0f));
        position = 0;
        stale = false;
    }

    /** Feeds the first n samples of each channel and replaces them by the delayed ones. */
    void pass (juce::AudioBuffer<float>& buffer, int n)
    {
        // A stale ring is zeroed first, so samples from before a latency-free stretch never come
        // out.
        if (stale)
            prepare (length, (int) ring.size());
        for (int c = 0; c < std::min (buffer.getNumChannels(), (int) ring.size()); ++c)
            for (int i = 0; i < n; ++i)
            {
                // Read before write: the slot still holds the sample written `length` samples
                // earlier, so with a length of 64 each output is the input from 64 samples back.
                auto& slot = ring[(size_t) c][(size_t) ((position + i) % length)];
                const auto out = slot;
                slot = buffer.getSample (c, i);
                buffer.setSample (c, i, out);
            }
        position = (position + n) % length;
    }
};

// Converts dB to linear gain, with -100 dB and below as silence: -6 dB gives about 0.501.
float gainOf (float dB) { return dB > -100.0f ? std::pow (10.0f, dB * 0.05f) : 0.0f; }

void scale (juce::AudioBuffer<float>& buffer, float g)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (c, i, buffer.getSample (c, i) * g);
}

/** The block path with its own modules, reading the processor's parameters and settings. */
struct PlainPath
{
    explicit PlainPath (VelmoAudioProcessor& p) : processor (p) {}

    VelmoAudioProcessor& processor;
    UtilityModule utility;
    SaturationModule saturation;
    EqModule eq;
    FilterModule filter;
    DynamicsModule dynamics;
    DelayModule delay;
    ReverbModule reverb;
    PlainMixer mixer;
    // Per-slot fade, 1 when audible and 0 when faded out by a solo.
    std::array<float, 6> fades { 1, 1, 1, 1, 1, 1 };
    juce::AudioBuffer<float> dryCopy;
    PlainSlotDelay dynamicsDelay;
    double rate = 48000.0;
    // Mirrors a host bypass call, which forces the mix target to 0.
    bool bypassedCall = false;

    float value (const std::atomic<float>* live, float fallback = 0.0f) const
    {
        // Goes through the processor's macro mappings, so macro movement reaches the plain path
        // just as it reaches the processor; a missing parameter gives the fallback.
        return live != nullptr ? macroModulatedValue (processor.getMacroMappingSlots(), live, processor.macroValues.data()) : fallback;
    }

    void prepare (double r, int blockSize, int channels)
    {
        rate = r;
        utility.prepare (r);
        saturation.prepare (r);
        eq.prepare (r);
        filter.prepare (r, blockSize, channels);
        dynamics.prepare (r);
        delay.prepare (r, blockSize, channels);
        reverb.prepare (r);
        mixer.prepare (r, blockSize, channels);
        dryCopy.setSize (channels, blockSize);
        dryCopy.clear();
        // The ring is sized for the limiter's latency at this rate.
        dynamicsDelay.prepare (limiterLatencySamples (r), channels);
        const auto solo = processor.soloModule.load();
        // Fades start at their targets, so a solo set before prepare causes no fade.
        for (int i = 0; i < 6; ++i)
            fades[(size_t) i] = (solo < 0 || solo == i) ? 1.0f : 0.0f;
    }

    /** One block, after the processor has run the same block (so its settings builders
        read this block's macro values and tempo). */
    void process (juce::AudioBuffer<float>& buffer)
    {
        auto& live = processor.liveParams;
        const auto n = buffer.getNumSamples();
        // The dry ring takes the input before the input gain.
        mixer.push (buffer);

        // The gain step is skipped when the gain is about 1.
        if (live.main.inGain != nullptr)
            if (const auto g = gainOf (value (live.main.inGain)); ! approxEqual (g, 1.0f))
                scale (buffer, g);

        const auto bpm = processor.hostBpm;
        // Delay and Reverb settings are built once per block, before the slots; the other modules
        // build theirs inside run.
        const auto delaySettings = processor.makeDelaySettings();
        const auto reverbSettings = processor.makeReverbSettings();

        const auto utilOn = value (live.util.on) > 0.5f;
        // A prePost value below 0.5 puts the Utility before the module slots, otherwise after
        // them.
        const auto utilPre = value (live.util.prePost) < 0.5f;
        if (utilOn && utilPre)
            utility.process (buffer, processor.makeUtilitySettings());

        const auto solo = processor.soloModule.load();
        const auto fs = (float) (rate > 0.0 ? rate : 48000.0);
        // At 48 kHz a fade crosses 0 to 1 in 576 samples.
        const auto fadeStep = 1.0f / std::max (1.0f, fs * 0.012f);

        for (const auto index : processor.getModuleOrder())
        {
            // An empty block runs no slot and moves no fade.
            if (n == 0)
                break;

            const auto on = value (live.moduleOn[(size_t) index]) > 0.5f;
            const auto target = (solo < 0 || solo == index) ? 1.0f : 0.0f;
            auto& fade = fades[(size_t) index];

            const auto run = [&]
            {
                switch (index)
                {
                    // Slot indices: 0 Saturation, 1 EQ, 2 Filter, 3 Dynamics, 4 Delay, 5 Reverb.
                    case 0: saturation.process (buffer, processor.makeSaturationSettings()); break;
                    case 1: eq.process (buffer, processor.makeEqSettings()); break;
                    case 2: filter.process (buffer, processor.makeFilterSettings()); break;
                    case 3: dynamics.process (buffer, processor.makeDynamicsSettings()); break;
                    case 4: delay.process (buffer, delaySettings, bpm); break;
                    default: reverb.process (buffer, reverbSettings); break;
                }
                // A trim of exactly 0 dB skips the scaling.
                if (const auto* trim = live.moduleTrim[(size_t) index])
                    if (const auto dB = value (trim); dB != 0.0f)
                        scale (buffer, gainOf (dB));
            };

            const auto resetIfOff = [&]
            {
                // Only Dynamics, Delay and Reverb are reset, and each only while its resetDone
                // flag is false.
                const auto once = [] (auto& module)
                {
                    if (! module.resetDone)
                    {
                        module.reset();
                        module.resetDone = true;
                    }
                };
                if (index == 3) once (dynamics);
                if (index == 4) once (delay);
                if (index == 5) once (reverb);
            };

            // The Dynamics limiter's latency stays on its slot while a solo fades it out.
            const auto latency = index == 3 ? processor.computeLatencySamples() : 0;
            // With no latency the ring is marked stale; it is cleared the next time the slot needs
            // it.
            if (index == 3 && latency == 0)
                dynamicsDelay.stale = true;

            if (fade == target)
            {
                if (target == 1.0f && on)
                {
                    if (latency > 0)
                    {
                        // A copy of the input goes through the ring and is thrown away, so the
                        // ring holds current input when a fade-out starts.
                        juce::AudioBuffer<float> input;
                        input.makeCopyOf (buffer);
                        dynamicsDelay.pass (input, n);
                    }
                    run();
                }
                else
                {
                    // Faded out but on: the dry signal still goes through the ring, so the slot
                    // keeps its latency while soloed away.
                    if (latency > 0 && on)
                        dynamicsDelay.pass (buffer, n);
                    resetIfOff();
                }
            }
            else if (on)
            {
                const auto channels = std::min (buffer.getNumChannels(), dryCopy.getNumChannels());
                // The dry copy, delayed like the module's output, is the other end of the
                // crossfade.
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < n; ++i)
                        dryCopy.setSample (c, i, buffer.getSample (c, i));
                if (latency > 0)
                    dynamicsDelay.pass (dryCopy, n);
                run();
                auto g = fade;
                for (int c = 0; c < channels; ++c)
                {
                    g = fade;
                    for (int i = 0; i < n; ++i)
                    {
                        const auto d = dryCopy.getSample (c, i);
                        buffer.setSample (c, i, (buffer.getSample (c, i) - d) * g + d);
                        // g moves one step per sample toward the target: from 0.5 toward 0, it
                        // reaches 0 after 288 of the 512 samples and stays there.
                        g = juce::jlimit (0.0f, 1.0f, target == 1.0f ? g + fadeStep : g - fadeStep);
                    }
                }
                fade = g;
            }
            else
            {
                // Off while fading: the fade moves as though n samples passed, and the audio is
                // left untouched.
                const auto travel = (float) n * fadeStep;
                fade = juce::jlimit (0.0f, 1.0f, target == 1.0f ? fade + travel : fade - travel);
                resetIfOff();
            }
        }

        if (utilOn && ! utilPre)
            utility.process (buffer, processor.makeUtilitySettings());

        if (live.main.outGain != nullptr)
            if (const auto g = gainOf (value (live.main.outGain)); ! approxEqual (g, 1.0f))
                scale (buffer, g);

        const auto deltaTarget = processor.deltaListen.load() ? 1.0f : 0.0f;
        // Bypass comes from the host call or from the parameter.
        const auto bypassed = bypassedCall || value (live.main.bypass) > 0.5f;
        const auto mixTarget = bypassed ? 0.0f : juce::jlimit (0.0f, 1.0f, value (live.main.mix));
        // The first block seeds the ramps at their targets.
        if (mixer.mixNow < 0.0f)
            mixer.mixNow = mixTarget;
        if (mixer.deltaNow < 0.0f)
            mixer.deltaNow = deltaTarget;
        // The dry signal is delayed by the processor's reported latency, so it lines up with the
        // processed signal.
        mixer.mix (buffer, mixTarget, deltaTarget, processor.computeLatencySamples());
    }
};

/** A processor and the plain path fed the same blocks; at `changes` the settings move. */
struct Scenario
{
    const char* name;
    std::function<void (ProcessorHarness&)> setUp;
    // Called once per block index; the result must be 512 stereo samples.
    std::function<juce::AudioBuffer<float> (int block)> input; // one 512-sample stereo block
    // Called before each block, so the processor and the plain path see every change from the same
    // block on.
    std::function<void (ProcessorHarness&, int block)> changes;
    int blocks = 120;
    // Runs every block through processBlockBypassed instead of processBlock.
    bool bypassedCalls = false;
};

juce::AudioBuffer<float> noiseBlock (int block, float level = 0.3f)
{
    // Seeds differ per block and channel but are fixed, so each run gets the same noise.
    return signals::toBuffer (signals::noise (512, level, 1 + 2 * block), signals::noise (512, level, 2 + 2 * block));
}

juce::AudioBuffer<float> silentBlock()
{
    juce::AudioBuffer<float> b (2, 512);
    b.clear();
    return b;
}

/** Noise with stretches of exact silence, partly silent blocks and a lone impulse. */
juce::AudioBuffer<float> burstsAndSilence (int block)
{
    // In each cycle of 40 blocks: blocks 0 to 11 are noise, block 20 holds one impulse, block 30
    // is noise after a cleared start, and all others are silent.
    if (block % 40 < 12)
        return noiseBlock (block);
    if (block % 40 == 20)
    {
        auto b = silentBlock();
        b.setSample (0, 300, 0.5f);
        return b;
    }
    if (block % 40 == 30)
    {
        auto b = noiseBlock (block);
        b.clear (0, 256);
        b.clear (1, 256);
        return b;
    }
    return silentBlock();
}

void makeBusyChain (ProcessorHarness& h)
{
    h.set ("util.width", 130.0f);
    h.set ("util.bassMono", 1.0f);
    h.set ("util.dcBlock", 1.0f);
    h.set ("sat.drive", 0.5f);
    h.set ("eq.band2.gain", 4.0f);
    h.set ("eq.band3.dynRange", -6.0f);
    h.set ("flt.knob", -0.4f);
    h.set ("flt.reso", 0.4f);
    h.set ("dyn.threshold", -24.0f);
    h.set ("dly.mix", 0.3f);
    h.set ("dly.feedback", 0.6f);
    h.set ("rev.mix", 0.3f);
    h.set ("macro.1", 0.4f);
    // Every module gets a nonzero trim, so each run also takes the trim step.
    for (auto* id : { "sat.trim", "eq.trim", "flt.trim", "dyn.trim", "dly.trim", "rev.trim" })
        h.set (id, -1.5f);
}

std::vector<Scenario> scenarios()
{
    // No setup and no changes.
    const auto none = [] (ProcessorHarness&) {};
    const auto still = [] (ProcessorHarness&, int) {};

    return {
        { "default chain on noise", none, [] (int b) { return noiseBlock (b); }, still },
        { "default chain, bursts and silence", none, burstsAndSilence, still, 200 },
        { "busy chain, bursts and silence", makeBusyChain, burstsAndSilence, still, 200 },
        // Blocks 12-39 of every 40 are silent (but for one impulse and one half block), so a
        // change at block 39 starts its ramp in silence and ends it in sound.
        { "every module off, mix, delta and bypass moving with the limiter's latency",
          [] (ProcessorHarness& h)
          {
              // Only the Dynamics slot stays on, so the processor has the limiter's latency to
              // report; in and out gain stay away from 0 dB so both gain steps run.
              h.allModulesOff();
              h.set ("dyn.on", 1.0f);
              h.set ("dyn.mix", 0.0f);
              h.set ("main.outGain", -3.0f);
              h.set ("main.inGain", 2.0f);
          },
          burstsAndSilence,
          [] (ProcessorHarness& h, int b)
          {
              if (b == 5) h.set ("main.mix", 0.4f);
              if (b == 39) h.set ("main.mix", 0.8f);
              if (b == 79) h.processor.deltaListen = true;
              if (b == 100) h.set ("main.mix", 0.0f);
              if (b == 119) h.processor.deltaListen = false;
              if (b == 159) h.set ("main.bypass", 1.0f);
              if (b == 185) h.set ("main.bypass", 0.0f);
              if (b == 199) h.set ("main.mix", 1.0f);
              if (b == 205) h.set ("main.mix", 0.6f); // reads back into blocks that mixed nothing
              if (b == 210) h.set ("dyn.on", 0.0f);
              if (b == 239) h.set ("main.mix", 0.0f);
              if (b == 265) h.set ("dyn.on", 1.0f);
          },
          280 },
        { "solo crossfades with modules switching, over sound",
          makeBusyChain, [] (int b) { return noiseBlock (b); },
          [] (ProcessorHarness& h, int b)
          {
              // Solo changes land mid-stream, so crossfades run while modules switch on and off.
              if (b == 5) h.processor.soloModule = 2;
              if (b == 9) h.set ("dly.on", 0.0f);
              if (b == 14) h.processor.soloModule = -1;
              if (b == 20) h.set ("dly.on", 1.0f);
              if (b == 21) h.processor.soloModule = 4;
              if (b == 33) h.processor.soloModule = -1;
              if (b == 45) h.set ("util.prePost", 0.0f);
              if (b == 60) h.set ("dyn.stage", 1.0f);
              if (b == 70) h.set ("macro.1", 1.0f);
          },
          80 },
        { "solo crossfades starting in silence, short tails",
          [] (ProcessorHarness& h)
          {
              makeBusyChain (h);
              h.set ("dly.on", 0.0f);
              h.set ("rev.on", 0.0f);
          },
          burstsAndSilence,
          [] (ProcessorHarness& h, int b)
          {
              // Changes at block 39, 79, 119 and 159 fall on the last silent block of a cycle, so
              // each fade starts in silence.
              if (b == 39) h.processor.soloModule = 2;
              if (b == 79) h.processor.soloModule = -1;
              if (b == 119) h.processor.soloModule = 0;
              if (b == 159) h.processor.soloModule = -1;
          },
          170 },
        { "the Dynamics slot soloed out and back while its stage and switch change",
          [] (ProcessorHarness& h)
          {
              makeBusyChain (h);
              h.set ("main.mix", 0.5f);
          },
          burstsAndSilence,
          [] (ProcessorHarness& h, int b)
          {
              if (b == 3) h.processor.soloModule = 1;
              if (b == 8) h.set ("dyn.stage", 1.0f);
              if (b == 10) h.set ("dyn.stage", 0.0f);
              if (b == 11) h.processor.soloModule = -1;
              if (b == 12) h.processor.soloModule = 3; // back before the fade-in ends
              if (b == 13) h.processor.soloModule = 0;
              if (b == 18) h.set ("dyn.on", 0.0f);
              if (b == 22) h.set ("dyn.on", 1.0f);
              if (b == 30) h.processor.soloModule = -1;
              if (b == 41) h.processor.soloModule = 5;
              if (b == 50) h.processor.soloModule = -1;
          },
          60 },
        { "a bypassing host", makeBusyChain, [] (int b) { return b % 20 < 10 ? noiseBlock (b) : silentBlock(); }, still, 60, true },
    };
}
} // namespace

TEST (BlockPath, MatchesThePlainPathSampleForSample)
{
    for (const auto& s : scenarios())
    {
        SCOPED_TRACE (s.name);
        ProcessorHarness h;
        s.setUp (h);
        h.prepare();
        auto plain = std::make_unique<PlainPath> (h.processor);
        // Prepared for 48 kHz stereo blocks of 512 samples, the size of every scenario block.
        plain->prepare (48000.0, 512, 2);
        plain->bypassedCall = s.bypassedCalls;
        juce::MidiBuffer midi;

        for (int b = 0; b < s.blocks; ++b)
        {
            s.changes (h, b);
            auto block = s.input (b);
            juce::AudioBuffer<float> expected;
            // The plain path's input is copied before the processor changes the block in place.
            expected.makeCopyOf (block);

            if (s.bypassedCalls)
                h.processor.processBlockBypassed (block, midi);
            else
                h.processor.processBlock (block, midi);
            // Runs after the processor, whose settings builders and macro values it reads for this
            // block.
            plain->process (expected);

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    ASSERT_EQ (block.getSample (c, i), expected.getSample (c, i)) << "block " << b << ", channel " << c << ", sample " << i;
        }
    }
}
