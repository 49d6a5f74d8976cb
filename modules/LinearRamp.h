#pragma once

#include <algorithm>
#include <cmath>

/** A linear ramp that steps exactly as juce::SmoothedValue<float, Linear> does (same
    countdown, same float accumulation, same skip), but is a plain value with a block fill,
    so per-sample loops read ramp values from an array instead of stepping members. The
    ladder's smoothers and the filter module's ramps are these. */
class LinearRamp
{
public:
    /** Sets the ramp length to floor (seconds x rate) samples; the value jumps to the target. */
    void reset (double sampleRate, double rampLengthInSeconds) noexcept
    {
        stepsToTarget = (int) std::floor (rampLengthInSeconds * sampleRate);
        setCurrentAndTargetValue (target);
    }

    void setCurrentAndTargetValue (float newValue) noexcept
    {
        target = current = newValue;
        countdown = 0;
    }

    void setTargetValue (float newValue) noexcept
    {
        if (newValue == target)
            return;

        if (stepsToTarget <= 0)
        {
            setCurrentAndTargetValue (newValue);
            return;
        }

        target = newValue;
        countdown = stepsToTarget;
        step = (target - current) / (float) countdown;
    }

    float getNextValue() noexcept
    {
        if (countdown <= 0)
            return target;

        --countdown;

        if (countdown > 0)
            current += step;
        else
            current = target;

        return current;
    }

    /** The same as numSamples calls of getNextValue() would leave, in one step. */
    float skip (int numSamples) noexcept
    {
        if (numSamples >= countdown)
        {
            setCurrentAndTargetValue (target);
            return target;
        }

        current += step * (float) numSamples;
        countdown -= numSamples;
        return current;
    }

    /** The same as numSamples calls of getNextValue() (or a fill() of that length), step for
        step: skip() gets there in one multiplication, which can round differently. For a
        module that stops processing but keeps its ramps where processing would have left them. */
    void advance (int numSamples) noexcept
    {
        if (countdown <= 0)
            return;

        auto value = current;
        const auto stepping = std::min (numSamples, countdown - 1);

        for (int i = 0; i < stepping; ++i)
            value += step;

        countdown -= stepping;

        if (stepping < numSamples) // the last step lands exactly on the target
        {
            value = target;
            countdown = 0;
        }

        current = value;
    }

    /** Writes the next numSamples values (as getNextValue() would return them) to dest. */
    void fill (float* dest, int numSamples) noexcept
    {
        int i = 0;

        if (countdown > 0)
        {
            auto value = current;
            const auto stepping = std::min (numSamples, countdown - 1);

            for (; i < stepping; ++i)
            {
                value += step;
                dest[i] = value;
            }

            countdown -= stepping;

            if (i < numSamples) // the last step lands exactly on the target
            {
                value = target;
                countdown = 0;
                dest[i++] = value;
            }

            current = value;
        }

        for (; i < numSamples; ++i)
            dest[i] = target;
    }

    bool isSmoothing() const noexcept { return countdown > 0; }
    float getCurrentValue() const noexcept { return current; }
    float getTargetValue() const noexcept { return target; }

private:
    float current = 0.0f, target = 0.0f, step = 0.0f;
    int countdown = 0, stepsToTarget = 0;
};
