#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** Keeps a route slot in time while its module is soloed out. A module with latency (the
    Dynamics limiter) delays everything that passes its slot; when a solo fades it out, the
    slot must go on delaying its input by the same amount, and the dry side of the slot's
    solo crossfade must be delayed alike, or the wet path leaves the latency the host
    compensates for. This ring holds the slot's newest input for that.

    While the module runs, `remember` records its input (the module delays the block
    itself); faded out, `delay` replaces the block by its input `length` samples earlier.
    A slot whose module had no latency for a while calls `forget`: the ring is cleared when
    it is used again, as the module's own delay is after a reset.

    Audio thread only, apart from prepare. Silence is cheap: the ring knows when it holds
    only zeros, and a cleared block against such a ring stays cleared. */
struct SlotLatencyDelay
{
    juce::AudioBuffer<float> ring; // per channel the last `length` input samples, oldest at `position`
    int length = 0;
    int position = 0;
    bool ringSilent = true; // every ring sample is zero
    bool stale = false;     // the ring missed input since it was last used

    /** Sizes the ring for a delay of `samples` (0: no delay) and clears it. Not real-time safe. */
    void prepare (int samples, int numChannels);

    void clear() noexcept;

    /** The slot's module has no latency in this block: the ring misses its input. */
    void forget() noexcept { stale = true; }

    /** Records a block the module is about to delay itself. */
    void remember (const juce::AudioBuffer<float>& block) noexcept;

    /** Replaces the first numSamples samples of each of numChannels channels by the input
        `length` samples earlier. `inputSilent`: those samples are all zero. Returns true
        when the delayed samples are all zero, in which case they were left as they are. */
    bool delay (float* const* channels, int numChannels, int numSamples, bool inputSilent) noexcept;

    /** The same for a whole block; a cleared block against a silent ring stays cleared. */
    void delay (juce::AudioBuffer<float>& block) noexcept;

private:
    void refresh() noexcept;
    void advance (int numSamples) noexcept { position = (int) (((int64_t) position + numSamples) % length); }
};
