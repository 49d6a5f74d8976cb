/*
 * Blends the processed signal with a delayed copy of the dry input. pushDry writes each incoming
 * block into a ring and records where it began. mix or mixWithDelta then read dry samples from
 * that point, moved back by the delay, and blend them into the processed buffer, stepping mixNow
 * and deltaNow one sample at a time towards their targets. zeroRun lets both skip the per-sample
 * work when the dry samples they would read are known to be zero. prepare comes first, and each
 * block is pushed before it is mixed, since reads start from the last push.
 */
#include "MasterMixer.h"

#include "modules/DspCore.h"

namespace
{
float rampStep (float now, float target, int length) noexcept
{
    // The step gives only the direction, never the distance: a full 0 to 1 sweep takes rampLength
    // samples, and a shorter move such as 0.4 to 0.5 uses the same step and is stopped at its
    // target by advance.
    if (target > now)
        return 1.0f / (float) length;
    if (target < now)
        return -1.0f / (float) length;
    return 0.0f;
}

/** One ramp step that stops at its target. */
float advance (float value, float step, float target) noexcept
{
    value += step;
    // Clamping to the target keeps a ramp from overshooting; a zero step leaves the value as it
    // is.
    return step > 0.0f ? std::min (value, target) : (step < 0.0f ? std::max (value, target) : value);
}

/** The ramp after n steps, taken one by one so it lands where the per-sample loop would. */
float advanceBy (float value, float step, float target, int n) noexcept
{
    if (step == 0.0f)
        return value;

    // Stops early once the target is reached, so a long block costs at most as many steps as the
    // ramp has left.
    for (int i = 0; i < n && value != target; ++i)
        value = advance (value, step, target);
    return value;
}
} // namespace

void MasterMixer::prepare (double rate, int blockSize, int numChannels)
{
    // The longest delay is 50 ms: 2400 samples at 48 kHz.
    maxDelay = std::max (1, (int) (rate * 0.05));
    // A read spans at most maxDelay older samples plus the current block, so at 48 kHz with
    // 512-sample blocks the ring holds 2400 + 512 + 1 = 2913, and writing a block never overwrites
    // samples that are still to be read.
    ringSize = maxDelay + std::max (1, blockSize) + 1;
    const auto channels = std::max (1, numChannels);

    // The buffer is resized only when its shape changed.
    if (dryRing.getNumChannels() != channels || dryRing.getNumSamples() != ringSize)
        dryRing.setSize (channels, ringSize);

    dryRing.clear();
    // A freshly cleared ring counts as all zeros.
    zeroRun = ringSize;
    writePos = blockStart = 0;
    mixNow = deltaNow = -1.0f;
    // Ramps take 12 ms: 576 samples at 48 kHz.
    rampLength = std::max (1, (int) (rate * 0.012));
}

bool MasterMixer::readsDry (float mixTarget, float deltaTarget) const noexcept
{
    // The first block after a prepare starts at its targets.
    const auto m = mixNow < 0.0f ? mixTarget : mixNow;
    const auto e = deltaNow < 0.0f ? deltaTarget : deltaNow;
    // False only when the mix is 1 both now and at its target and the delta is 0 both now and at
    // its target. Example: mixNow 1 with mixTarget 0.8 gives true.
    return e > 0.0f || deltaTarget > 0.0f || ! (m >= 1.0f && mixTarget >= 1.0f);
}

void MasterMixer::pushDry (const juce::AudioBuffer<float>& buffer, int keep) noexcept
{
    // A block is capped at ringSize - 1 samples so it cannot overrun its own start in the ring.
    const auto k = std::min (buffer.getNumSamples(), ringSize - 1);
    blockStart = writePos;
    const auto channels = std::min (buffer.getNumChannels(), dryRing.getNumChannels());
    const auto clear = buffer.hasBeenCleared();

    // The samples that reach the ring: the newest `written` of the block, from ring index `from`.
    const auto written = juce::jlimit (0, k, keep);
    // Example: k 512 and keep 100 give written 100 and skipped 412, so the write begins 412 slots
    // after writePos. The skipped slots keep their old contents.
    const auto skipped = k - written;
    const auto from = (writePos + skipped) % ringSize;

    for (int c = 0; c < channels; ++c)
        writeRingSpan (dryRing.getWritePointer (c), ringSize, from, clear ? nullptr : buffer.getReadPointer (c) + skipped, written);

    // Counted only when every ring channel was written: a ring channel the block does not
    // reach keeps what it held. The skipped samples count too: no read reaches them.
    zeroRun = clear && channels == dryRing.getNumChannels() ? std::min (ringSize, zeroRun + k) : 0;
    // Advances by the whole block, not by written, so positions stay in step with the caller's
    // timeline.
    writePos = (writePos + k) % ringSize;
}

int MasterMixer::dryStart (int delay) const noexcept
{
    const auto d = juce::jlimit (0, maxDelay, delay);
    // The double modulo keeps the index non-negative: blockStart 10, delay 30 and ringSize 2913
    // give -20, then 2893.
    return ((blockStart - d) % ringSize + ringSize) % ringSize;
}

float MasterMixer::dryAt (int channel, int start, int i) const noexcept
{
    return dryRing.getReadPointer (channel)[(start + i) % ringSize];
}

bool MasterMixer::drySilent (int numSamples, int delay) const noexcept
{
    // The read covers numSamples samples starting delay samples before the newest block, so all of
    // them lie among the newest numSamples + delay ring samples.
    return zeroRun >= numSamples + juce::jlimit (0, maxDelay, delay);
}

void MasterMixer::copyDry (float* out, int channel, int start, int numSamples) const noexcept
{
    const auto* ring = dryRing.getReadPointer (channel);
    // Splits the copy at the ring's end: start 2900, 512 samples and ringSize 2913 copy 13
    // samples, then 499 from index 0.
    const auto first = std::min (numSamples, ringSize - start);
    juce::FloatVectorOperations::copy (out, ring + start, first);
    juce::FloatVectorOperations::copy (out + first, ring, numSamples - first);
}

void MasterMixer::mix (juce::AudioBuffer<float>& buffer, float mixTarget, int delay) noexcept
{
    // Fully wet: the processed samples stand, no dry sample is read and there is no ramp to move.
    if (mixNow >= 1.0f && mixTarget >= 1.0f)
        return;

    const auto n = buffer.getNumSamples();
    const auto step = rampStep (mixNow, mixTarget, rampLength);
    const auto channels = std::min (buffer.getNumChannels(), dryRing.getNumChannels());
    const auto start = dryStart (delay);

    // Fully dry: the output becomes the delayed dry samples, and mixNow is left as it is.
    if (mixNow <= 0.0f && mixTarget <= 0.0f)
    {
        // Clearing is allowed only when every buffer channel has a ring channel. Otherwise
        // buffer.clear would also wipe channels the mix never touches.
        if (channels == buffer.getNumChannels() && drySilent (n, delay))
        {
            buffer.clear();
            return;
        }

        for (int c = 0; c < channels; ++c)
            copyDry (buffer.getWritePointer (c), c, start, n);
        return;
    }

    // With no ring channels, only the ramp moves, estimated in one step and held within 0..1.
    if (channels == 0)
    {
        mixNow = juce::jlimit (0.0f, 1.0f, mixNow + (float) n * step);
        return;
    }

    // A cleared block against silent dry samples stays silent: only the ramp moves.
    if (buffer.hasBeenCleared() && drySilent (n, delay))
    {
        // Nothing is written, so the buffer keeps its cleared mark.
        mixNow = advanceBy (mixNow, step, mixTarget, n);
        return;
    }

    auto m = mixNow;
    for (int c = 0; c < channels; ++c)
    {
        auto* out = buffer.getWritePointer (c);
        // Each channel restarts from the same mixNow so all channels get the same ramp; the last
        // channel's end value is stored.
        m = mixNow;
        for (int i = 0; i < n; ++i)
        {
            const auto dry = dryAt (c, start, i);
            // This is processed x m + dry x (1 - m): with processed 0.8, dry 0.2 and m 0.25 it
            // gives 0.35.
            out[i] = (out[i] - dry) * m + dry;
            m = advance (m, step, mixTarget);
        }
    }
    mixNow = m;
}

void MasterMixer::mixWithDelta (juce::AudioBuffer<float>& buffer, float mixTarget, float deltaTarget, int delay) noexcept
{
    const auto n = buffer.getNumSamples();
    const auto channels = std::min (buffer.getNumChannels(), dryRing.getNumChannels());
    const auto start = dryStart (delay);
    const auto silentDry = drySilent (n, delay);

    // Fully wet with full delta, the output is processed minus dry, and neither ramp moves.
    if (mixNow >= 1.0f && mixTarget >= 1.0f && deltaNow >= 1.0f && deltaTarget >= 1.0f)
    {
        if (silentDry)
            return; // processed - 0 is the processed sample

        for (int c = 0; c < channels; ++c)
        {
            auto* out = buffer.getWritePointer (c);
            for (int i = 0; i < n; ++i)
                out[i] -= dryAt (c, start, i);
        }
        return;
    }

    const auto mixStep = rampStep (mixNow, mixTarget, rampLength);
    const auto deltaStep = rampStep (deltaNow, deltaTarget, rampLength);

    if (channels == 0)
    {
        mixNow = juce::jlimit (0.0f, 1.0f, mixNow + (float) n * mixStep);
        deltaNow = juce::jlimit (0.0f, 1.0f, deltaNow + (float) n * deltaStep);
        return;
    }

    if (buffer.hasBeenCleared() && silentDry)
    {
        mixNow = advanceBy (mixNow, mixStep, mixTarget, n);
        deltaNow = advanceBy (deltaNow, deltaStep, deltaTarget, n);
        return;
    }

    auto m = mixNow, e = deltaNow;
    for (int c = 0; c < channels; ++c)
    {
        auto* out = buffer.getWritePointer (c);
        m = mixNow;
        e = deltaNow;
        for (int i = 0; i < n; ++i)
        {
            const auto dry = dryAt (c, start, i);
            // Example: processed 0.8, dry 0.2, m 1 and e 1 give 0.6; m 0 and e 1 give 0, since the
            // dry part is taken back out.
            out[i] = (out[i] - dry) * m + dry - dry * e;
            m = advance (m, mixStep, mixTarget);
            e = advance (e, deltaStep, deltaTarget);
        }
    }
    mixNow = m;
    deltaNow = e;
}
