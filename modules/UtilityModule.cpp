/*
 * Runs the Utility section on one block in place. process() first retargets the ramps from the
 * settings and returns with the buffer untouched when every switch and control is neutral and
 * every ramp rests at 1. Otherwise it runs the DC blocker, polarity, channel mode, mid/side width
 * with the bass-mono high-pass, balance, gain and mute, in that order. prepare() sets the ramp
 * lengths and starts every ramp at 1. The DC blocker's memory and bassQuietSamples are shared by
 * process(), clearState() and stateHasDiedAway(), which decides whether a silent block can be
 * skipped.
 */
#include "modules/UtilityModule.h"

namespace
{
// At or below this level process() targets a linear gain of exactly 0 rather than 10^(-3) = 0.001.
constexpr float gainFloorDb = -60.0f;   // at or below: silence
constexpr double rampSeconds = 0.02;
constexpr double muteRampSeconds = 0.01;
constexpr float dcBlockerHz = 10.0f;

/** Sets a ramp's target unless it is approximately the current target, so that a target
    that did not really move never restarts the ramp. */
void retarget (UtilityModule::Ramp& ramp, float target) noexcept
{
    if (! approxEqual (target, ramp.getTargetValue()))
        ramp.setTargetValue (target);
}

/** A ramp moved on by n samples, step by step as the sample loop moves it (a settled ramp
    costs nothing). */
void advance (UtilityModule::Ramp& ramp, int numSamples) noexcept
{
    // Stops as soon as the ramp reaches its target, so a ramp that is 100 steps from its target
    // moves only 100 times even in a 512-sample block.
    for (int i = 0; i < numSamples && ramp.isSmoothing(); ++i)
        ramp.getNextValue();
}
} // namespace

UtilityModule::UtilityModule()
{
    // The bass filter's state vectors are sized here too, so a block that arrives before
    // prepare() cannot index empty vectors (the ramps still stand at 0 then: silence).
    bassFilter.prepare ({ fallbackSampleRate, 512, 1 });
    bassFilter.setType (juce::dsp::LinkwitzRileyFilterType::highpass);
    // Applies the stored crossover so the filter has a cutoff before any block sets one.
    setBassCutoff (lastBassFreq);
}

void UtilityModule::prepare (double newSampleRate)
{
    // The ramp lengths, the DC pole and the settle count below all use this rate rather than the
    // raw argument.
    sampleRate = preparedRate (newSampleRate);

    for (auto* ramp : { &gainRamp, &balanceLeftRamp, &balanceRightRamp, &widthRamp })
        ramp->reset (sampleRate, rampSeconds);
    muteRamp.reset (sampleRate, muteRampSeconds);

    // Pole R = exp(-2π·fc/fs) of the one-pole high-pass y = x - x1 + R·y1; at 48 kHz R ≈ 0.99869.
    dcPole = (float) std::exp (-2.0 * juce::MathConstants<double>::pi * dcBlockerHz / sampleRate);

    // One channel is enough because only the side signal goes through the filter, as channel 0.
    bassFilter.prepare ({ sampleRate, 512, 1 });
    bassFilter.reset();
    bassFilter.setType (juce::dsp::LinkwitzRileyFilterType::highpass);
    setBassCutoff (lastBassFreq);

    for (int ch = 0; ch < 2; ++ch)
        dcPrevIn[ch] = dcPrevOut[ch] = 0.0f;
    // The freshly reset filter counts as already settled, so silence straight after prepare can be
    // skipped; at 48 kHz this is ceil(0.06 · 48000) = 2880.
    bassQuietSamples = (int) std::ceil (bassSettleSeconds * sampleRate); // the filter was just reset

    // Starting every ramp at 1 matches neutral settings, so the first neutral block takes the
    // early return instead of fading in.
    for (auto* ramp : { &gainRamp, &balanceLeftRamp, &balanceRightRamp, &widthRamp, &muteRamp })
        ramp->setCurrentAndTargetValue (1.0f);
}

void UtilityModule::clearState() noexcept
{
    bassFilter.reset();
    for (int ch = 0; ch < 2; ++ch)
        dcPrevIn[ch] = dcPrevOut[ch] = 0.0f;
    // Like prepare, this marks the cleared filter as settled for stateHasDiedAway.
    bassQuietSamples = (int) std::ceil (bassSettleSeconds * sampleRate);
}

void UtilityModule::setBassCutoff (float hz)
{
    // A request of 5 Hz is applied as 20 Hz, while lastBassFreq still holds 5.
    bassFilter.setCutoffFrequency (juce::jlimit (20.0f, 1000.0f, hz));
}

bool UtilityModule::stateHasDiedAway (const UtilitySettings& settings, int numChannels) const noexcept
{
    // The DC blocker's memory is checked only while the blocker is on; with it off, stale values
    // are ignored.
    if (settings.dcBlock)
        for (int ch = 0; ch < 2; ++ch)
            if (std::abs (dcPrevIn[ch]) > silenceThreshold || std::abs (dcPrevOut[ch]) > silenceThreshold)
                return false;

    const bool bassFilterRuns = settings.bassMono && numChannels > 1;
    // The filter's state matters only for stereo blocks with bass mono on; at 44.1 kHz it must be
    // quiet for 2646 samples.
    return ! bassFilterRuns || bassQuietSamples >= (int) std::ceil (bassSettleSeconds * sampleRate);
}

void UtilityModule::processDcBlocker (juce::AudioBuffer<float>& buffer, int numSamples, int numChannels) noexcept
{
    const auto r = dcPole;

    // Only the first two channels have stored state, so any further channels pass through
    // unfiltered.
    for (int ch = 0; ch < juce::jmin (numChannels, 2); ++ch)
    {
        auto* data = buffer.getWritePointer (ch);
        auto x1 = dcPrevIn[ch];
        auto y1 = dcPrevOut[ch];

        for (int i = 0; i < numSamples; ++i)
        {
            const auto x = data[i];
            // The difference of successive inputs removes DC, and feeding back R·y1 keeps
            // frequencies well above 10 Hz near unity gain.
            const auto y = x - x1 + r * y1;
            x1 = x;
            y1 = y;
            data[i] = y;
        }

        // Writing the locals back carries the filter's memory into the next block.
        dcPrevIn[ch] = x1;
        dcPrevOut[ch] = y1;
    }
}

void UtilityModule::process (juce::AudioBuffer<float>& buffer, const UtilitySettings& settings) noexcept
{
    const auto numSamples = buffer.getNumSamples();
    const auto numChannels = buffer.getNumChannels();

    if (numSamples <= 0 || numChannels <= 0)
        return;

    // Converts dB to linear: -6 dB gives 10^(-0.3) ≈ 0.501.
    retarget (gainRamp, settings.gainDb > gainFloorDb ? std::pow (10.0f, settings.gainDb / 20.0f) : 0.0f);
    retarget (widthRamp, settings.width);
    retarget (muteRamp, settings.mute ? 0.0f : 1.0f);

    const bool switchesNeutral = ! (settings.bassMono || settings.invertL || settings.invertR
                                    || settings.dcBlock || settings.mute)
                                 && settings.channelMode == (int) UtilityChannelMode::stereo;
    const bool controlsNeutral = settings.gainDb == 0.0f && settings.balance == 0.0f && settings.width == 1.0f;

    bool rampsSettledAtOne = true;
    // A ramp must have reached exactly 1 and stopped; a ramp resting at 0.5 still changes the
    // audio.
    for (auto* ramp : { &gainRamp, &balanceLeftRamp, &balanceRightRamp, &widthRamp, &muteRamp })
        rampsSettledAtOne = rampsSettledAtOne && ! ramp->isSmoothing() && ramp->getCurrentValue() == 1.0f;

    if (switchesNeutral && controlsNeutral && rampsSettledAtOne)
    {
        retarget (balanceLeftRamp, 1.0f);
        retarget (balanceRightRamp, 1.0f);
        return;
    }

    // Balance only attenuates the opposite channel: +0.25 gives left 0.75 and right 1, while -1
    // gives right 0.
    retarget (balanceLeftRamp, settings.balance > 0.0f ? 1.0f - settings.balance : 1.0f);
    retarget (balanceRightRamp, settings.balance < 0.0f ? 1.0f + settings.balance : 1.0f);

    // lastBassFreq keeps the requested value so prepare and the constructor can reapply it.
    if (settings.bassMono && ! approxEqual (settings.bassFreq, lastBassFreq))
    {
        lastBassFreq = settings.bassFreq;
        setBassCutoff (lastBassFreq);
    }

    // Silence in, nothing left ringing: the block is skipped. What the sample loops would
    // have moved moves here (the ramps); the died-away state is zeroed.
    if (sleepOnSilence && stateHasDiedAway (settings, numChannels) && isSilent (buffer))
    {
        // Moving each ramp by the block length keeps a fade on schedule, as if the samples had
        // been processed.
        for (auto* ramp : { &muteRamp, &gainRamp, &widthRamp, &balanceLeftRamp, &balanceRightRamp })
            advance (*ramp, numSamples);

        if (settings.dcBlock)
            for (int ch = 0; ch < 2; ++ch)
                dcPrevIn[ch] = dcPrevOut[ch] = 0.0f;

        if (settings.bassMono && numChannels > 1)
            bassFilter.reset();

        // The output is exact zeros, whatever low-level input isSilent accepted.
        buffer.clear();
        return;
    }

    if (settings.dcBlock)
        processDcBlocker (buffer, numSamples, numChannels);

    // Polarity flips after the DC blocker and before the channel mode, so an inverted channel
    // enters the mono or side sums inverted.
    if (settings.invertL)
        buffer.applyGain (0, 0, numSamples, -1.0f);
    if (settings.invertR && numChannels > 1)
        buffer.applyGain (1, 0, numSamples, -1.0f);

    // Width and balance cannot apply to a single channel.
    if (numChannels < 2)
    {
        auto* data = buffer.getWritePointer (0);

        for (int i = 0; i < numSamples; ++i)
        {
            // Every ramp advances, so the stereo ramps stay in step if the layout changes.
            const auto mute = muteRamp.getNextValue();
            const auto gain = gainRamp.getNextValue();
            widthRamp.getNextValue();
            balanceLeftRamp.getNextValue();
            balanceRightRamp.getNextValue();
            data[i] *= gain * mute;
        }
        return;
    }

    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);
    const auto mode = settings.channelMode;
    const bool bassMono = settings.bassMono;
    float bassPeak = 0.0f; // largest bass filter input or output of the block

    for (int i = 0; i < numSamples; ++i)
    {
        auto l = left[i];
        auto r = right[i];

        switch (mode)
        {
            // For example, l = 1 and r = 0 become 0.5 on both channels.
            case (int) UtilityChannelMode::mono:  l = r = (l + r) * 0.5f; break;
            // With l = 1 and r = 0, left gets 0.5 and right gets -0.5.
            case (int) UtilityChannelMode::side:  { const auto s = (l - r) * 0.5f; l = s; r = -s; break; }
            case (int) UtilityChannelMode::left:  r = l; break;
            case (int) UtilityChannelMode::right: l = r; break;
            case (int) UtilityChannelMode::swap:  std::swap (l, r); break;
            default: break;
        }

        // All five ramps advance exactly once per sample, in the same order as in the mono path.
        const auto mute = muteRamp.getNextValue();
        const auto gain = gainRamp.getNextValue();
        const auto width = widthRamp.getNextValue();
        const auto balanceLeft = balanceLeftRamp.getNextValue();
        const auto balanceRight = balanceRightRamp.getNextValue();
        const auto g = gain * mute;

        // With l = 1, r = 0 and width 2: mid 0.5, side 1, so left becomes 1.5 and right -0.5;
        // width 0 gives mid on both channels.
        auto side = (l - r) * 0.5f * width;
        if (bassMono)
        {
            const auto in = side;
            // Only the side signal is high-passed, so below the cutoff both outputs collapse to
            // mid.
            side = (float) bassFilter.processSample (0, (double) side);
            // Tracking both the input and the output catches a filter that is still ringing after
            // its input has gone quiet.
            bassPeak = std::max (bassPeak, std::max (std::abs (in), std::abs (side)));
        }
        const auto mid = (l + r) * 0.5f;

        left[i] = (mid + side) * balanceLeft * g;
        right[i] = (mid - side) * balanceRight * g;
    }

    if (bassMono)
        bassQuietSamples = bassPeak > silenceThreshold ? 0 : std::min (bassQuietSamples + numSamples, 1 << 30);
}
