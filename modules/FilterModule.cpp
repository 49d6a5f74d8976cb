/*
 * Runs one of several filter voices over an audio buffer in place, crossfading between voices with
 * per-voice gain ramps when the mode changes. clean, dj, svf and sem share the stateVariable
 * engine, while ladder, ms20 and comb each have their own. process turns the settings record into
 * block targets, sets ramp targets only when the record changed, and resets a voice on the block
 * it starts sounding. It then does one of three things: sleeps through silence, renders one
 * settled voice in a single pass (renderSteady), or renders in chunks with per-sample ramp values
 * (renderBlock). Each path ends by publishing a readout through relaxed atomic stores. prepare
 * must run first, since it sizes the scratch buffers that bound the block length.
 */
#include "modules/FilterModule.h"

#include <algorithm>

namespace
{
// Q of a Butterworth second-order section (1/sqrt 2, rounded); filterResonanceToQ returns it at
// zero resonance.
constexpr float butterworthQ = 0.707f;
constexpr float thruDeadZone = 0.02f;   // |knob| below this is the centre: no filtering
constexpr float cleanFadeSpan = 0.0400000215f; // CLEAN fades to silence over the last 4 % of travel

// A resonant voice rings out louder than the states it holds (at a low cutoff and high
// resonance by up to about 60 dB), so its states must fall that much below the threshold.
constexpr float quietState = silenceThreshold * 1.0e-3f;

/** Sets a ramp's target unless it is approximately the current one, so a value that merely
    jitters in its last bit does not restart the ramp. JUCE 7's SmoothedValue compares exactly. */
template <typename RampType>
void setRampTarget (RampType& ramp, float target) noexcept
{
    // When the new target is within approxEqual of the old one, the old target stays, so a gliding
    // ramp keeps its remaining steps and a settled one stays settled.
    if (! approxEqual (target, ramp.getTargetValue()))
        ramp.setTargetValue (target);
}

// Keeps each setting within 0..1 before it reaches a pow or a gain, e.g. reso 1.3 reads as 1 and
// -0.2 as 0.
float clampUnit (float x) noexcept
{
    return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; // NaN reads as 0
}

} // namespace

// Maps resonance to a Q between butterworthQ and row.maxQ. sweepAmount is how far the knob is
// turned toward this cut (0..1); it adds resoBoost scaled by its square, and below 0.1 it scales
// the whole resonance down, so a barely turned knob stays near Butterworth. Example with reso 0.5,
// sweep 0.05, resoBoost 0 and exponent 1: r = 0.5, c = 0.5 x 0.5 = 0.25, Q = 0.707 + 0.25 x (maxQ
// - 0.707).
float filterResonanceToQ (const FilterVoiceRange& row, float reso, float sweepAmount) noexcept
{
    const auto r = clampUnit (reso) + sweepAmount * sweepAmount * row.resoBoost;
    // clampUnit (r) caps the boosted resonance at 1 before the sweep fade is applied.
    auto c = std::min (10.0f * sweepAmount, 1.0f) * clampUnit (r);

    // Skipped at exponent 1, where the pow would leave c unchanged.
    if (row.exponent != 1.0f)
        c = std::pow (c, row.exponent);

    return butterworthQ + c * (row.maxQ - butterworthQ);
}

//==============================================================================
void FilterModule::prepare (double newSampleRate, int newMaxBlockSize, int numChannels)
{
    sampleRate = preparedRate (newSampleRate);
    // A block size of 0 or less still sizes the buffers for one sample; process rejects any block
    // longer than this.
    maxBlockSize = std::max (newMaxBlockSize, 1);
    const auto channels = std::max (numChannels, 1);

    stateVariable.prepare (sampleRate, channels);

    ladderLowPass.prepare (sampleRate, channels);
    ladderLowPass.setMode (Ladder::Mode::lowPass24);
    ladderHighPass.prepare (sampleRate, channels);
    ladderHighPass.setMode (Ladder::Mode::highPass24);

    ms20.prepare (sampleRate);
    comb.prepare (sampleRate);

    // These buffers are sized here so process never resizes them. silentDry stands in for a block
    // passed as cleared, steadyScratch holds one interleaved channel pair for renderSteady, and
    // ladderBuffer holds the ladder cascade's output for a whole block.
    silentDry.setSize (channels, maxBlockSize);
    steadyScratch.assign ((size_t) (2 * maxBlockSize), 0.0f);
    ladderBuffer.setSize (channels, maxBlockSize);

    // Ramp length in seconds and start value for each parameter ramp, applied in one loop below.
    struct RampStart
    {
        Ramp& ramp;
        double seconds;
        float start;
    };

    // The start values describe a module at rest with the knob centred: cutoffs at 20 kHz and 12
    // Hz, Butterworth Q, thru open, amount 0. ms20Feedback 0.586 and ms20Drive 0.02 are what
    // blockTargets gives at zero intensity and drive, and combFreq 800 and combQ 1.2 are its
    // values at knob 0 and reso 0.
    const RampStart ramps[] = {
        { highCutHz, 0.02, 20000.0f },
        { lowCutHz, 0.02, 12.0f },
        { highCutQ, 0.05, butterworthQ },
        { lowCutQ, 0.05, butterworthQ },
        { thruBlend, 0.02, 1.0f },
        { drive, 0.03, 0.0f },
        { djAmount, 0.03, 0.0f },
        { lpOrderBlend, 0.02, 0.0f },
        { hpOrderBlend, 0.02, 0.0f },
        { ms20Feedback, 0.03, 0.586f },
        { ms20Drive, 0.03, 0.02f },
        { combFreq, 0.02, 800.0f },
        { combAmount, 0.02, 0.0f },
        { combFeedback, 0.05, 0.0f },
        { combQ, 0.05, 1.2f },
        { amount, 0.02, 0.0f },
    };

    for (const auto& r : ramps)
    {
        // reset takes the rate and the ramp length in seconds; setCurrentAndTargetValue then puts
        // the ramp at rest on its start value.
        r.ramp.reset (sampleRate, r.seconds);
        r.ramp.setCurrentAndTargetValue (r.start);
    }

    // Clean starts at full gain and already marked active, so the first process does not treat it
    // as newly started and reset it; every other voice starts silent.
    for (int v = 0; v < numFilterVoices; ++v)
    {
        voiceGain[(size_t) v].reset (sampleRate, 0.02);
        voiceGain[(size_t) v].setCurrentAndTargetValue (v == (int) FilterVoice::clean ? 1.0f : 0.0f);
        voiceWasActive[(size_t) v] = v == (int) FilterVoice::clean;
    }

    // Clears the states and the initialised flags, so the first process snaps amount and the
    // ladder compensation to their targets rather than ramping from stale values.
    reset();
}

// Clears every voice's filter state and the scratch buffers, and drops the flags so the next
// process sets amount and the ladder compensation directly and starts awake. Ramp values and voice
// gains are left where they are.
void FilterModule::reset() noexcept
{
    stateVariable.reset();
    ladderLowPass.reset();
    ladderHighPass.reset();
    ms20.reset();
    comb.reset();

    silentDry.clear();
    ladderBuffer.clear();

    ladderCompensationInitialised = false;
    amountRampInitialised = false;
    asleep = false;
}

void FilterModule::resetVoice (int voice, float highCutTarget, float lowCutTarget, const FilterSettings& settings) noexcept
{
    // The four state-variable voices share one engine, which is told which voice to reset.
    switch ((FilterVoice) voice)
    {
        case FilterVoice::clean:
        case FilterVoice::dj:
        case FilterVoice::svf:
        case FilterVoice::sem:
            stateVariable.resetVoice ((FilterVoice) voice);
            break;

        case FilterVoice::ladder:
            // The ladders glide their own cutoff; hand them this block's values before the
            // reset so a fresh ladder starts at the sweep position instead of gliding to it.
            tuneLadders (highCutTarget, lowCutTarget, settings);
            ladderLowPass.reset();
            ladderHighPass.reset();
            break;

        case FilterVoice::ms20:
            ms20.reset();
            break;

        case FilterVoice::comb:
            comb.reset();
            break;
    }
}

void FilterModule::tuneLadders (float highCut, float lowCut, const FilterSettings& settings) noexcept
{
    const auto resonance = juce::jlimit (0.0f, 0.94f, 0.94f * clampUnit (settings.reso));
    const auto ladderDrive = 1.0f + 5.0f * clampUnit (settings.drive);

    ladderLowPass.setCutoffFrequencyHz (juce::jlimit (20.0f, 20000.0f, highCut));
    ladderLowPass.setResonance (resonance);
    ladderLowPass.setDrive (ladderDrive);

    ladderHighPass.setCutoffFrequencyHz (juce::jlimit (20.0f, 20000.0f, lowCut));
    ladderHighPass.setResonance (resonance);
    ladderHighPass.setDrive (ladderDrive);
}

// Returns the gain that undoes the two ladders' drive level, recomputing it only when drive
// differs exactly from the last drive seen. The stage gain is squared because the ladders run in
// series, and the 1e-6 floor keeps the reciprocal finite. Example at drive 0: ladderDrive 1,
// driveGain 1.0006, target 1 / 1.0012, about 0.9988. The first call after reset also sets
// ladderCompensation, the block's ramp start.
float FilterModule::nextLadderCompensation (const FilterSettings& settings) noexcept
{
    if (settings.drive != ladderCompensationDrive)
    {
        const auto ladderDrive = 1.0f + 5.0f * clampUnit (settings.drive);
        const auto driveGain = 0.6103f * std::pow (ladderDrive, -2.642f) + 0.3903f;
        const auto stageGain = driveGain * ladderDrive;
        ladderCompensationTarget = 1.0f / std::max (stageGain * stageGain, 1.0e-6f);
        ladderCompensationDrive = settings.drive;
    }

    if (! ladderCompensationInitialised)
    {
        ladderCompensation = ladderCompensationTarget;
        ladderCompensationInitialised = true;
    }

    return ladderCompensationTarget;
}

// Runs the low-pass and high-pass ladders in series over the whole block into ladderBuffer, then
// ramps the compensation gain from last block's value to this one's. renderLadder and renderSteady
// read ladderBuffer afterwards.
void FilterModule::processLadderVoice (const float* const* dry, int channels, int samples, float highCut, float lowCut,
                                       const FilterSettings& settings) noexcept
{
    tuneLadders (highCut, lowCut, settings);

    // Undo the ladders' own drive gain (squared: two ladders in series), gliding across the
    // block so a drive change does not step.
    const auto comp = nextLadderCompensation (settings);

    Ladder::processCascade (ladderLowPass, ladderHighPass, dry, ladderBuffer.getArrayOfWritePointers(), channels, samples);

    for (int ch = 0; ch < channels; ++ch)
        ladderBuffer.applyGainRamp (ch, 0, samples, ladderCompensation, comp);

    // The next block's compensation ramp starts where this one ended.
    ladderCompensation = comp;
}

namespace
{
using Pair = StereoPair;
} // namespace

// Renders every sounding voice in chunks of filterChunkSize, with each ramp filled per sample into
// v. Each chunk fills only the ramps some active voice reads, designs the coefficients, and then
// works through the channel pairs. For each pair it interleaves the dry input, lets each voice add
// its gain-weighted share to acc, and de-interleaves the result into the output. An odd last
// channel is paired with zeros. processLadderVoice must already have filled ladderBuffer when the
// ladder sounds.
void FilterModule::renderBlock (juce::AudioBuffer<float>& buffer, const float* const* dry, int numChannels, int n,
                                const std::array<bool, numFilterVoices>& activeVoices, bool djBandFollowsHighCut) noexcept
{
    const auto on = [&activeVoices] (FilterVoice voice) { return activeVoices[(size_t) voice]; };
    const bool cleanOn = on (FilterVoice::clean);
    const bool djOn = on (FilterVoice::dj);
    const bool ladderOn = on (FilterVoice::ladder);
    const bool svfOn = on (FilterVoice::svf);
    const bool ms20On = on (FilterVoice::ms20);
    const bool semOn = on (FilterVoice::sem);
    const bool combOn = on (FilterVoice::comb);

    // These sets must match forEachRamp's: process skips the unused ramps after this render, so a
    // ramp filled here and also counted unused there would move twice.
    const bool useCutoffs = cleanOn || djOn || svfOn || ms20On || semOn;
    const bool useQs = cleanOn || djOn || svfOn || semOn;
    const bool useSections = useQs;
    const bool useDrive = djOn || combOn;
    const bool useAmount = cleanOn || djOn || ladderOn || svfOn || ms20On || semOn;

    auto* const* out = buffer.getArrayOfWritePointers();

    constexpr int chunkSize = filterChunkSize;
    FilterRampChunk v;
    alignas (16) float xi[2 * chunkSize];  // the dry chunk of a channel pair, interleaved
    alignas (16) float acc[2 * chunkSize]; // the sum of the voices' contributions, interleaved

    for (int start = 0; start < n; start += chunkSize)
    {
        const auto len = std::min (chunkSize, n - start);

        if (useCutoffs)
        {
            // The Moves flags are read before fill, while the ramp still reports whether it glides
            // inside this chunk; design uses them to tell changing values from fixed ones.
            v.tMoves = highCutHz.isSmoothing();
            v.oMoves = lowCutHz.isSmoothing();
            highCutHz.fill (v.t, len);
            lowCutHz.fill (v.o, len);
        }

        if (useQs)
        {
            v.qhMoves = highCutQ.isSmoothing();
            v.qlMoves = lowCutQ.isSmoothing();
            highCutQ.fill (v.qh, len);
            lowCutQ.fill (v.ql, len);
        }

        if (cleanOn)
        {
            thruBlend.fill (v.th, len);
            lpOrderBlend.fill (v.lb, len);
            hpOrderBlend.fill (v.hb, len);
        }

        if (useDrive)
            drive.fill (v.dr, len);

        if (djOn)
            djAmount.fill (v.dj, len);

        if (ms20On)
        {
            v.kMoves = ms20Feedback.isSmoothing();
            v.hMoves = ms20Drive.isSmoothing();
            ms20Feedback.fill (v.k, len);
            ms20Drive.fill (v.h, len);
        }

        if (combOn)
        {
            combFreq.fill (v.cf, len);
            combAmount.fill (v.ca, len);
            combFeedback.fill (v.fb, len);
            combQ.fill (v.cq, len);
        }

        if (useAmount)
            amount.fill (v.g, len);

        // Only active voices' gains are filled; an inactive gain is at 0 and heading to 0, so it
        // has nothing to move.
        for (size_t voice = 0; voice < (size_t) numFilterVoices; ++voice)
            if (activeVoices[voice])
                voiceGain[voice].fill (v.gains[voice], len);

        // Each voice designs its coefficients, recomputing only where an input moved; a
        // resting ramp costs a compare per sample.
        if (useSections || djOn)
            stateVariable.design (v, len, useSections, cleanOn, djOn, djBandFollowsHighCut);

        if (ms20On)
            ms20.design (v, len);

        if (combOn)
            comb.design (v, len);

        // Channels are handled two at a time; hasSecond marks a pair with a real right channel.
        for (int ch0 = 0; ch0 < numChannels; ch0 += 2)
        {
            const bool hasSecond = ch0 + 1 < numChannels;
            const auto* x0 = dry[ch0] + start;
            const auto* x1 = hasSecond ? dry[ch0 + 1] + start : nullptr;

            for (int i = 0; i < len; ++i)
            {
                xi[2 * i] = x0[i];
                xi[2 * i + 1] = hasSecond ? x1[i] : 0.0f;
            }

            // acc is cleared for each pair, because every voice adds into it rather than writing.
            std::fill (acc, acc + 2 * len, 0.0f);

            // Contributions add up in voice order, as one sum per sample would.
            if (cleanOn)
                stateVariable.renderClean (v, ch0, hasSecond, xi, acc, len);

            if (djOn)
                stateVariable.renderDj (v, ch0, hasSecond, xi, acc, len);

            if (ladderOn)
                renderLadder (v, ch0, hasSecond, xi, acc, start, len);

            if (svfOn)
                stateVariable.renderSvf (v, ch0, hasSecond, xi, acc, len);

            if (ms20On)
                ms20.render (v, ch0, hasSecond, xi, acc, len);

            if (semOn)
                stateVariable.renderSem (v, ch0, hasSecond, xi, acc, len);

            if (combOn)
                comb.render (v, ch0, hasSecond, xi, acc, len);

            auto* y0 = out[ch0] + start;

            for (int i = 0; i < len; ++i)
                y0[i] = acc[2 * i];

            if (hasSecond)
            {
                auto* y1 = out[ch0 + 1] + start;

                for (int i = 0; i < len; ++i)
                    y1[i] = acc[2 * i + 1];
            }
        }
    }
}

// Adds the ladder's share to acc in the same form as the other voices: filterWetMix of dry x and
// ladder output y by amount g, scaled by the voice gain. ladderBuffer holds the whole block, so it
// is indexed from start, while xi and acc hold only this chunk. With no second channel l1 points
// at l0, but the second lane takes 0.
void FilterModule::renderLadder (const FilterRampChunk& v, int ch0, bool hasSecond, const float* xi, float* acc, int start, int len) noexcept
{
    const auto* gain = v.gains[(size_t) FilterVoice::ladder];
    const auto* l0 = ladderBuffer.getReadPointer (ch0, start);
    const auto* l1 = hasSecond ? ladderBuffer.getReadPointer (ch0 + 1, start) : l0;

    for (int i = 0; i < len; ++i)
    {
        const auto x = Pair::load (xi + 2 * i);
        const auto y = Pair::of (l0[i], hasSecond ? l1[i] : 0.0f);
        (Pair::load (acc + 2 * i) + filterWetMix (x, y, v.g[i]) * Pair::all (gain[i])).store (acc + 2 * i);
    }
}

// Derives every block target from the four settings alone, touching no state, so settledReadout
// can use it too. A negative knob sweeps the high cut down (lp), a positive one sweeps the low cut
// up (hp), each exponentially from 20 kHz or 12 Hz toward the voice's row limit. Example with knob
// -0.5 in a non-ladder mode with minHz 200: lp 0.5, highCut = 20000 x sqrt (0.01) = 2000 Hz, sweep
// = min (5, 1) = 1.
FilterModule::BlockTargets FilterModule::blockTargets (const FilterSettings& settings) noexcept
{
    BlockTargets b;
    b.mode = juce::jlimit (0, numFilterVoices - 1, settings.mode);
    // A non-finite knob reads as the centre.
    const auto knob = std::isfinite (settings.knob) ? juce::jlimit (-1.0f, 1.0f, settings.knob) : 0.0f;
    const auto reso = clampUnit (settings.reso);
    const auto driveAmount = clampUnit (settings.drive);

    auto lp = clampUnit (-knob);
    auto hp = clampUnit (knob);

    // Inside the dead zone both cuts rest at their open ends and sweep is 0, e.g. knob 0.015 gives
    // highCut 20000 and lowCut 12, times u for the ladder.
    if (std::abs (knob) < thruDeadZone)
        lp = hp = 0.0f;

    b.lp = lp;
    b.hp = hp;
    // sweep reaches 1 after a tenth of the travel: knob 0.05 gives 0.5.
    b.sweep = std::min (10.0f * std::max (lp, hp), 1.0f);
    const auto intensity = b.sweep * reso;
    // Only the ladder's cutoffs are pulled down as resonance rises, by 16 % at reso 1.
    const auto u = b.mode == (int) FilterVoice::ladder ? 1.0f - 0.16f * reso : 1.0f;
    const auto& row = filterVoiceRanges[(size_t) b.mode];

    b.highCut = 20000.0f * std::pow (row.minHz / 20000.0f, lp) * u;
    b.lowCut = 12.0f * std::pow (row.maxHz / 12.0f, hp) * u;
    b.highQ = filterResonanceToQ (row, reso, lp);
    b.lowQ = filterResonanceToQ (row, reso, hp);
    // Only in clean mode does thru fall: it holds 1 until the last cleanFadeSpan of travel, then
    // falls to 0 at the end, e.g. lp 0.98 gives about 0.5.
    b.thru = b.mode == (int) FilterVoice::clean ? juce::jlimit (0.0f, 1.0f, (1.0f - std::max (lp, hp)) / cleanFadeSpan) : 1.0f;
    b.drive = driveAmount;
    b.djAmount = b.mode == (int) FilterVoice::dj ? b.sweep : 0.0f;
    b.lpOrder = std::min (10.0f * lp, 1.0f);
    b.hpOrder = std::min (10.0f * hp, 1.0f);
    // Feedback runs from 0.586 at zero intensity to 0.586 + 1.354 = 1.94 at sweep x reso = 1.
    b.ms20Feedback = std::sqrt (intensity) * 1.354f + 0.586f;
    b.ms20Drive = 1.2f * intensity * intensity * intensity + 6.0f * driveAmount * b.sweep + 0.02f;
    // combFreq ignores the dead zone: 50 Hz at knob -1, 800 Hz at the centre, 12.8 kHz at +1.
    b.combFreq = 800.0f * std::pow (16.0f, knob);
    b.combAmount = b.mode == (int) FilterVoice::comb ? b.sweep : 0.0f;
    b.combFeedback = 0.85f * reso;
    b.combQ = 6.8f * reso + 1.2f;
    return b;
}

// Blocks that are empty, longer than prepare's size, or have no channels are left untouched;
// channels beyond those prepared are not processed.
void FilterModule::process (juce::AudioBuffer<float>& buffer, const FilterSettings& settings) noexcept
{
    const auto n = buffer.getNumSamples();
    const auto c = std::min (buffer.getNumChannels(), silentDry.getNumChannels());

    if (n < 1 || c < 1 || n > maxBlockSize || n > silentDry.getNumSamples())
        return;

    // Flushes denormals to zero for this block so that decaying filter states do not run slowly.
    juce::ScopedNoDenormals noDenormals;

    // Block values: the targets follow from the settings alone, so an unchanged record (the
    // usual case) reuses the last block's, whose ramp targets are already set.
    const bool settingsChanged = ! (settings.mode == lastSettings.mode && settings.knob == lastSettings.knob
                                    && settings.reso == lastSettings.reso && settings.drive == lastSettings.drive);

    // The first block after reset recomputes even with an unchanged record, so targets is filled
    // and amount can snap.
    if (settingsChanged || ! amountRampInitialised)
    {
        lastSettings = settings;
        targets = blockTargets (settings);
        const auto& b = targets;

        setRampTarget (highCutHz, b.highCut);
        setRampTarget (lowCutHz, b.lowCut);
        setRampTarget (highCutQ, b.highQ);
        setRampTarget (lowCutQ, b.lowQ);
        setRampTarget (thruBlend, b.thru);
        setRampTarget (drive, b.drive);
        setRampTarget (djAmount, b.djAmount);
        setRampTarget (lpOrderBlend, b.lpOrder);
        setRampTarget (hpOrderBlend, b.hpOrder);
        setRampTarget (ms20Feedback, b.ms20Feedback);
        setRampTarget (ms20Drive, b.ms20Drive);
        setRampTarget (combFreq, b.combFreq);
        setRampTarget (combAmount, b.combAmount);
        setRampTarget (combFeedback, b.combFeedback);
        setRampTarget (combQ, b.combQ);

        // After reset amount jumps straight to its target, so the wet amount never ramps from a
        // stale value; later blocks glide.
        if (amountRampInitialised)
        {
            setRampTarget (amount, b.sweep);
        }
        else
        {
            amount.setCurrentAndTargetValue (b.sweep);
            amountRampInitialised = true;
        }

        // A mode change sends the new voice's gain to 1 and every other to 0, a crossfade over the
        // 0.02 s voice-gain ramps.
        for (int v = 0; v < numFilterVoices; ++v)
            setRampTarget (voiceGain[(size_t) v], v == b.mode ? 1.0f : 0.0f);
    }

    const auto& b = targets;

    // Voice activity: a voice sounds while its gain is or is heading above 0.
    std::array<bool, numFilterVoices> active {};

    for (int v = 0; v < numFilterVoices; ++v)
    {
        const auto& g = voiceGain[(size_t) v];
        // A voice fading out stays active until its gain reaches 0; a voice fading in is active
        // from its first block.
        active[(size_t) v] = g.getCurrentValue() > 0.0f || g.getTargetValue() > 0.0f;

        // A voice is reset on the block it becomes active, so it starts from clear state rather
        // than from what it held when it faded out.
        if (active[(size_t) v] && ! voiceWasActive[(size_t) v])
            resetVoice (v, b.highCut, b.lowCut, lastSettings);

        voiceWasActive[(size_t) v] = active[(size_t) v];
    }

    // Silence: with a silent block in and no sounding voice holding anything above the
    // threshold, the block is skipped and cleared; time still passes for the ramps, the
    // crossfades and the ladders' smoothers, so the first block with sound is what it would
    // have been. The states left below the threshold are zeroed once, on falling asleep.
    if (sleepOnSilence && voicesQuiet (active) && isSilent (buffer))
    {
        // States are zeroed only on the step into sleep. The ladders use clearState, not the reset
        // that resetVoice uses to snap a fresh ladder's glide, and advanceAsleep keeps their glide
        // moving.
        if (! asleep)
        {
            stateVariable.reset();
            ladderLowPass.clearState();
            ladderHighPass.clearState();
            ms20.reset();
            comb.reset();
            asleep = true;
        }

        // The output is silence, yet the readout is still published so it follows the ramps.
        buffer.clear();
        advanceAsleep (n, active);
        publishReadout();
        return;
    }

    // A block with sound wakes the module; the next silent stretch zeroes the states again.
    asleep = false;

    // The voices read the block in place (each chunk is read before it is written); a block
    // passed in as cleared reads as the silent buffer.
    const auto* const* dry = buffer.hasBeenCleared() ? silentDry.getArrayOfReadPointers() : buffer.getArrayOfReadPointers();
    // True only while lp is above 0, that is with the knob below -thruDeadZone.
    const auto djBandFollowsHighCut = b.lp > 0.0f;

    // With every ramp and gain at rest only the settled voice sounds, so the single-pass render
    // applies.
    if (! anyRampMoves())
    {
        renderSteady (buffer, dry, c, n, djBandFollowsHighCut);
    }
    else
    {
        // The ladder runs over the whole block first so that renderBlock's chunks can read its
        // output from ladderBuffer.
        if (active[(size_t) FilterVoice::ladder])
            processLadderVoice (dry, c, n, b.highCut, b.lowCut, lastSettings);

        renderBlock (buffer, dry, c, n, active, djBandFollowsHighCut);

        // Only the ramps the sounding voices read advance per sample; the others jump the
        // same distance in one step after the loop.
        forEachRamp (active, [n] (Ramp& ramp, bool used)
                     {
                         if (! used)
                             ramp.skip (n);
                     });
    }

    // noteBlock runs after either render path but not while asleep.
    if (active[(size_t) FilterVoice::comb])
        comb.noteBlock (n, c, quietState);

    publishReadout();
}

// Calls visit (ramp, used) for each of the sixteen parameter ramps, not the voice gains; used says
// whether an active voice reads that ramp per sample. The sets must stay equal to renderBlock's,
// which fills exactly the used ones.
template <typename Visit>
void FilterModule::forEachRamp (const std::array<bool, numFilterVoices>& active, Visit&& visit) noexcept
{
    // Which ramps the sounding voices read per sample.
    const auto on = [&active] (FilterVoice v) { return active[(size_t) v]; };
    const bool cleanOn = on (FilterVoice::clean), djOn = on (FilterVoice::dj), ladderOn = on (FilterVoice::ladder);
    const bool svfOn = on (FilterVoice::svf), ms20On = on (FilterVoice::ms20), semOn = on (FilterVoice::sem);
    const bool combOn = on (FilterVoice::comb);

    const bool useCutoffs = cleanOn || djOn || svfOn || ms20On || semOn;
    const bool useQs = cleanOn || djOn || svfOn || semOn;
    const bool useDrive = djOn || combOn;
    const bool useAmount = cleanOn || djOn || ladderOn || svfOn || ms20On || semOn;

    visit (highCutHz, useCutoffs);
    visit (lowCutHz, useCutoffs);
    visit (highCutQ, useQs);
    visit (lowCutQ, useQs);
    visit (thruBlend, cleanOn);
    visit (drive, useDrive);
    visit (djAmount, djOn);
    visit (lpOrderBlend, cleanOn);
    visit (hpOrderBlend, cleanOn);
    visit (ms20Feedback, ms20On);
    visit (ms20Drive, ms20On);
    visit (combFreq, combOn);
    visit (combAmount, combOn);
    visit (combFeedback, combOn);
    visit (combQ, combOn);
    visit (amount, useAmount);
}

// True when every active voice's state is within quietState; inactive voices are ignored, and the
// first loud voice ends the scan.
bool FilterModule::voicesQuiet (const std::array<bool, numFilterVoices>& active) const noexcept
{
    for (int v = 0; v < numFilterVoices; ++v)
    {
        if (! active[(size_t) v])
            continue; // a voice that does not sound starts from clear state when it sounds again

        const auto voice = (FilterVoice) v;
        bool quiet = true;

        switch (voice)
        {
            case FilterVoice::clean:
            case FilterVoice::dj:
            case FilterVoice::svf:
            case FilterVoice::sem:
                quiet = stateVariable.isQuiet (voice, quietState);
                break;

            case FilterVoice::ladder:
                quiet = ladderLowPass.isQuiet (quietState) && ladderHighPass.isQuiet (quietState);
                break;

            case FilterVoice::ms20:
                quiet = ms20.isQuiet (quietState);
                break;

            case FilterVoice::comb:
                quiet = comb.isQuiet (quietState);
                break;
        }

        if (! quiet)
            return false;
    }

    return true;
}

// Moves time on for a skipped block as processing would: the ramps, the active voice gains, the
// ladders' glide and the compensation. Inactive gains are not advanced, just as renderBlock leaves
// them.
void FilterModule::advanceAsleep (int n, const std::array<bool, numFilterVoices>& active) noexcept
{
    // Every ramp ends where a processed block would leave it: the ones the sounding voices
    // read step sample by sample, the others skip.
    forEachRamp (active, [n] (Ramp& ramp, bool used)
                 {
                     if (used)
                         ramp.advance (n);
                     else
                         ramp.skip (n);
                 });

    for (int v = 0; v < numFilterVoices; ++v)
        if (active[(size_t) v])
            voiceGain[(size_t) v].advance (n);

    // The ladders are retuned to this block's targets before advancing, so their glide heads where
    // a processed block would take it. The compensation ends at this block's target, as
    // processLadderVoice would leave it.
    if (active[(size_t) FilterVoice::ladder])
    {
        tuneLadders (targets.highCut, targets.lowCut, lastSettings);
        ladderLowPass.advance (n);
        ladderHighPass.advance (n);
        ladderCompensation = nextLadderCompensation (lastSettings);
    }
}

// Checks the same sixteen ramps and every voice gain; renderSteady reads all of them as constant,
// so each must be listed here.
bool FilterModule::anyRampMoves() const noexcept
{
    for (const auto* r : { &highCutHz, &lowCutHz, &highCutQ, &lowCutQ, &thruBlend, &drive, &djAmount, &lpOrderBlend,
                           &hpOrderBlend, &ms20Feedback, &ms20Drive, &combFreq, &combAmount, &combFeedback, &combQ, &amount })
        if (r->isSmoothing())
            return true;

    for (const auto& g : voiceGain)
        if (g.isSmoothing())
            return true;

    return false;
}

void FilterModule::renderSteady (juce::AudioBuffer<float>& buffer, const float* const* dry, int numChannels, int n,
                                 bool djBandFollowsHighCut) noexcept
{
    // No ramp moves, so exactly one voice sounds, at full gain, and every ramp holds its
    // target for the whole block.
    const auto voice = (FilterVoice) targets.mode;
    const FilterSteadyValues v { highCutHz.getTargetValue(), lowCutHz.getTargetValue(), highCutQ.getTargetValue(),
                                 lowCutQ.getTargetValue(), thruBlend.getTargetValue(), drive.getTargetValue(),
                                 djAmount.getTargetValue(), lpOrderBlend.getTargetValue(), hpOrderBlend.getTargetValue(),
                                 ms20Feedback.getTargetValue(), ms20Drive.getTargetValue(), combFreq.getTargetValue(),
                                 combAmount.getTargetValue(), combFeedback.getTargetValue(), combQ.getTargetValue(),
                                 amount.getTargetValue() };

    auto* const* out = buffer.getArrayOfWritePointers();

    // The ladder path works channel by channel straight from ladderBuffer, with no interleaving.
    if (voice == FilterVoice::ladder)
    {
        processLadderVoice (dry, numChannels, n, targets.highCut, targets.lowCut, lastSettings);

        // The chunked render's mix for a voice alone at full gain: 0 + wet (x, y) x 1.
        const auto g = v.g;

        for (int ch = 0; ch < numChannels; ++ch)
        {
            const auto* x = dry[ch];
            const auto* y = ladderBuffer.getReadPointer (ch);
            auto* o = out[ch];

            // At g of 1 or more the wet sample is taken alone; below that, dry moves toward wet by
            // g.
            if (g >= 1.0f)
                for (int i = 0; i < n; ++i)
                    o[i] = 0.0f + y[i] * 1.0f;
            else
                for (int i = 0; i < n; ++i)
                    o[i] = 0.0f + (x[i] + (y[i] - x[i]) * g) * 1.0f;
        }

        return;
    }

    // steadyScratch holds one interleaved pair for the whole block (2 x maxBlockSize floats), and
    // the voice renders it in place.
    auto* io = steadyScratch.data();

    for (int ch0 = 0; ch0 < numChannels; ch0 += 2)
    {
        const bool hasSecond = ch0 + 1 < numChannels;
        const auto* x0 = dry[ch0];
        const auto* x1 = hasSecond ? dry[ch0 + 1] : nullptr;

        for (int i = 0; i < n; ++i)
        {
            io[2 * i] = x0[i];
            io[2 * i + 1] = hasSecond ? x1[i] : 0.0f;
        }

        switch (voice)
        {
            case FilterVoice::clean:
            case FilterVoice::dj:
            case FilterVoice::svf:
            case FilterVoice::sem:
                stateVariable.renderSteady (voice, v, djBandFollowsHighCut, ch0, hasSecond, io, n);
                break;

            case FilterVoice::ms20:
                ms20.renderSteady (v, ch0, hasSecond, io, n);
                break;

            case FilterVoice::comb:
                comb.renderSteady (v, ch0, hasSecond, io, n);
                break;

            // Handled above; listed so the switch names every voice.
            case FilterVoice::ladder:
                break;
        }

        auto* y0 = out[ch0];

        for (int i = 0; i < n; ++i)
            y0[i] = io[2 * i];

        if (hasSecond)
        {
            auto* y1 = out[ch0 + 1];

            for (int i = 0; i < n; ++i)
                y1[i] = io[2 * i + 1];
        }
    }
}

// Copies targets and replaces the ramped fields with where their ramps stand now; the Qs, drive
// and dj amount stay at their targets. Runs at the end of every processed or sleeping block.
void FilterModule::publishReadout() noexcept
{
    // The targets, with every ramped value where its ramp stands now.
    auto now = targets;
    now.highCut = highCutHz.getCurrentValue();
    now.lowCut = lowCutHz.getCurrentValue();
    now.thru = thruBlend.getCurrentValue();
    now.lpOrder = lpOrderBlend.getCurrentValue();
    now.hpOrder = hpOrderBlend.getCurrentValue();
    now.ms20Feedback = ms20Feedback.getCurrentValue();
    now.combFreq = combFreq.getCurrentValue();
    now.combQ = combQ.getCurrentValue();
    now.combAmount = combAmount.getCurrentValue();
    now.combFeedback = combFeedback.getCurrentValue();
    now.sweep = amount.getCurrentValue();
    storeReadout (now, readout);
}

// Writes the readout that the given settings settle to, without reading or changing the module's
// ramps or filters.
void FilterModule::settledReadout (const FilterSettings& settings, FilterReadout& out) noexcept
{
    storeReadout (blockTargets (settings), out);
}

// Stores a set of targets into the readout's atomics, each with relaxed order, so a reader may see
// fields from different calls mixed. Comb mode reports its own frequency and Q and parks the cut
// fields at their open ends; the other modes report the side the knob is on.
void FilterModule::storeReadout (const BlockTargets& b, FilterReadout& out) noexcept
{
    constexpr auto relaxed = std::memory_order_relaxed;
    const auto& row = filterVoiceRanges[(size_t) b.mode];

    if (b.mode == (int) FilterVoice::comb)
    {
        out.isComb.store (true, relaxed);
        out.combFreq.store (b.combFreq, relaxed);
        out.combQ.store (b.combQ, relaxed);
        out.combAmount.store (b.combAmount, relaxed);
        out.combFeedback.store (b.combFeedback, relaxed);
        out.displayCutoff.store (b.combFreq, relaxed);
        out.showsHighCut.store (false, relaxed);
        out.highCutHz.store (20000.0f, relaxed);
        out.lowCutHz.store (12.0f, relaxed);
        out.highCutQ.store (b.highQ, relaxed);
        out.lowCutQ.store (b.lowQ, relaxed);
        out.thruBlend.store (1.0f, relaxed);
        out.highCutOrder.store ((float) row.poles * 0.5f, relaxed);
        out.lowCutOrder.store ((float) row.poles * 0.5f, relaxed);
        out.amount.store (1.0f, relaxed);
        return;
    }

    // True at the centre and on the low-pass side, where hp is 0.
    const auto showsHighCut = b.hp <= 0.0f;
    out.isComb.store (false, relaxed);
    out.showsHighCut.store (showsHighCut, relaxed);
    out.displayCutoff.store (showsHighCut ? b.highCut : b.lowCut, relaxed);
    out.highCutHz.store (b.highCut, relaxed);
    out.lowCutHz.store (b.lowCut, relaxed);

    if (b.mode == (int) FilterVoice::ms20)
    {
        // ms20 reports a Q derived from feedback as 1 / (2 - k): k 0.586 gives about 0.707, and k
        // 1.94 gives about 16.7.
        const auto q = 1.0f / (2.0f - b.ms20Feedback);
        out.highCutQ.store (q, relaxed);
        out.lowCutQ.store (q, relaxed);
    }
    else
    {
        out.highCutQ.store (b.highQ, relaxed);
        out.lowCutQ.store (b.lowQ, relaxed);
    }

    out.thruBlend.store (b.thru, relaxed);

    if (b.mode == (int) FilterVoice::clean)
    {
        // Clean reports an order of 1..2 from its blends; the other modes report half the row's
        // pole count.
        out.highCutOrder.store (1.0f + b.lpOrder, relaxed);
        out.lowCutOrder.store (1.0f + b.hpOrder, relaxed);
    }
    else
    {
        out.highCutOrder.store ((float) row.poles * 0.5f, relaxed);
        out.lowCutOrder.store ((float) row.poles * 0.5f, relaxed);
    }

    out.combAmount.store (0.0f, relaxed);
    out.amount.store (b.sweep, relaxed);
}
