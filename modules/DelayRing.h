#pragma once

#include "modules/DspCore.h"

#include <algorithm>
#include <cstring>
#include <vector>

/** Delay memory of up to two channels, read the way juce::dsp::DelayLine<float, Linear>
    reads when each sample's read comes before its write: a delay of d samples (d >= 1)
    returns the input of floor (d) samples ago, moved linearly towards the one before it
    by the fraction of d.

    Each channel is a power-of-two ring with one guard sample in front of its start that
    repeats its last sample, so the older neighbour of an interpolated read never needs a
    wrap, and a run of reads or writes is at most two contiguous spans. Channels keep their
    own write positions (a mono block advances only the first). prepare() allocates; the
    rest is real-time safe. */
struct DelayRing
{
    /** Sizes every channel for reads up to `longestRead` samples back while `longestRun`
        samples are read ahead of their writes; clears. */
    void prepare (int longestRead, int longestRun, int numChannels)
    {
        size = ringSizeFor (longestRead + longestRun + 2);
        mask = size - 1;
        channels = std::clamp (numChannels, 1, 2);

        for (int c = 0; c < 2; ++c)
            storage[c].assign (c < channels ? (size_t) size + 1 : 0, 0.0f);

        clear();
    }

    void clear() noexcept
    {
        for (auto& s : storage)
            std::fill (s.begin(), s.end(), 0.0f);

        writeIndex[0] = writeIndex[1] = 0;
    }

    float* data (int c) noexcept { return storage[c].data() + 1; }

    /** n reads of channel c at one steady delay, for the next n write positions. */
    void readSteady (int c, float delay, float* out, int n) noexcept
    {
        const auto whole = (int) delay;
        const auto frac = delay - (float) whole;
        const auto* d = data (c);
        auto from = (writeIndex[c] - whole) & mask;

        for (int done = 0; done < n;)
        {
            const auto run = std::min (n - done, size - from);
            const auto* newer = d + from;
            const auto* older = newer - 1; // the guard when from is 0
            auto* o = out + done;

            for (int i = 0; i < run; ++i)
                o[i] = newer[i] + frac * (older[i] - newer[i]);

            done += run;
            from = 0;
        }
    }

    /** n reads of channel c, sample i at delays[i], for the next n write positions. */
    void readMoving (int c, const float* delays, float* out, int n) const noexcept
    {
        const auto* d = storage[c].data() + 1;
        const auto w = writeIndex[c];

        for (int i = 0; i < n; ++i)
        {
            const auto whole = (int) delays[i];
            const auto frac = delays[i] - (float) whole;
            const auto* newer = d + ((w + i - whole) & mask);
            out[i] = newer[0] + frac * (newer[-1] - newer[0]);
        }
    }

    /** Appends n samples to channel c. */
    void write (int c, const float* in, int n) noexcept
    {
        auto* d = data (c);
        auto at = writeIndex[c];

        for (int done = 0; done < n;)
        {
            const auto run = std::min (n - done, size - at);
            std::memcpy (d + at, in + done, sizeof (float) * (size_t) run);
            done += run;
            at = (at + run) & mask;

            if (at == 0)
                d[-1] = d[size - 1];
        }

        writeIndex[c] = at;
    }

    std::vector<float> storage[2];
    int size = 0, mask = 0, channels = 0;
    int writeIndex[2] {};
};
