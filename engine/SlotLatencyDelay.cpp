/*
 * Implements the slot's fixed-length ring delay. prepare sizes and clears the ring, and remember
 * writes a block's newest samples into it without touching the block. The two delay overloads swap
 * block samples with ring samples in place. Before using the ring, remember and delay run refresh,
 * which clears a ring marked stale by forget. They also keep ringSilent up to date, so a silent
 * block against a silent ring only advances the position.
 */
#include "SlotLatencyDelay.h"

#include "modules/DspCore.h"

#include <algorithm>

void SlotLatencyDelay::prepare (int samples, int numChannels)
{
    // A negative size counts as no delay, and at least one channel is always allocated.
    length = std::max (0, samples);
    const auto channels = std::max (1, numChannels);
    // The buffer is reallocated only when its shape changes, so preparing again with the same
    // sizes keeps it.
    if (ring.getNumChannels() != channels || ring.getNumSamples() != length)
        ring.setSize (channels, length);

    clear();
}

void SlotLatencyDelay::clear() noexcept
{
    for (int c = 0; c < ring.getNumChannels(); ++c)
        juce::FloatVectorOperations::clear (ring.getWritePointer (c), length);

    position = 0;
    ringSilent = true;
    stale = false;
}

void SlotLatencyDelay::refresh() noexcept
{
    if (stale)
        clear();
}

void SlotLatencyDelay::remember (const juce::AudioBuffer<float>& block) noexcept
{
    // A zero-length ring has nothing to record, and advance would take a modulo by zero.
    if (length == 0)
        return;

    refresh();
    const auto n = block.getNumSamples();
    const auto silent = block.hasBeenCleared();
    // When silence meets silence the ring stays all zeros, so only the oldest-sample position
    // moves.
    if (silent && ringSilent)
    {
        advance (n);
        return;
    }

    // The newest k samples of the block end where the ring's oldest sample will be.
    const auto k = std::min (n, length);
    // Take length 4, position 1 and a 6-sample block: k = 4, end = 3 and start = 3. The block's
    // last four samples fill slots 3, 0, 1 and 2, and slot 3 again holds the oldest.
    const auto end = (int) (((int64_t) position + n) % length);
    const auto start = (end - k + length) % length;
    const auto channels = std::min (block.getNumChannels(), ring.getNumChannels());

    for (int c = 0; c < channels; ++c)
        writeRingSpan (ring.getWritePointer (c), length, start, silent ? nullptr : block.getReadPointer (c) + (n - k), k);

    // The ring counts as silent only when a silent block overwrote all of it on every ring
    // channel; a shorter write leaves older non-zero samples behind.
    ringSilent = silent && k == length && channels == ring.getNumChannels();
    position = end;
}

bool SlotLatencyDelay::delay (float* const* channelData, int numChannels, int numSamples, bool inputSilent) noexcept
{
    if (length == 0)
        return inputSilent;

    refresh();
    if (inputSilent && ringSilent)
    {
        advance (numSamples);
        return true;
    }

    // Each ring sample is `length` input samples old: swapping it with the incoming sample
    // yields the delayed sample and stores the new one in its place.
    const auto channels = std::min (numChannels, ring.getNumChannels());
    for (int c = 0; c < channels; ++c)
    {
        auto* data = channelData[c];
        auto* r = ring.getWritePointer (c);
        auto pos = position;
        for (int i = 0; i < numSamples;)
        {
            const auto run = std::min (numSamples - i, length - pos);
            // Each run stops at the ring's end, so a swap never crosses the wrap, and pos then
            // restarts at 0.
            std::swap_ranges (data + i, data + i + run, r + pos);
            i += run;
            pos += run;
            if (pos == length)
                pos = 0;
        }
    }

    // The same full-overwrite rule as in remember applies here. The method returns false even when
    // the swapped-out samples happen to be zero, since only the fast path reports silence.
    ringSilent = inputSilent && numSamples >= length && channels == ring.getNumChannels();
    advance (numSamples);
    return false;
}

void SlotLatencyDelay::delay (juce::AudioBuffer<float>& block) noexcept
{
    if (length == 0)
        return;

    const auto n = block.getNumSamples();
    const auto cleared = block.hasBeenCleared();
    // A block that is not cleared goes straight to the pointer overload, which runs refresh
    // itself.
    if (cleared)
    {
        refresh();
        if (ringSilent)
        {
            advance (n);
            return;
        }
    }

    // Writing un-marks a cleared block; its samples are made zeros first, whatever the
    // buffer held underneath the mark.
    auto* const* data = block.getArrayOfWritePointers();
    if (cleared)
        for (int c = 0; c < block.getNumChannels(); ++c)
            juce::FloatVectorOperations::clear (data[c], n);

    delay (data, block.getNumChannels(), n, cleared);
}
