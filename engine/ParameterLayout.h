#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

/** Every parameter of the processor (138), in the order the host sees them.
    Built once by the processor's constructor, on the message thread. */
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

/** A signed change of a parameter's value (the amount a macro mapping moves it
    by), written in the unit of the parameter's own text: "+300 Hz", "-12.0 dB",
    "+25 %", "+1.0" for a ratio. The values whose text shows hundredths beside a
    side word ("LP 50", "R 20", "LOW 35") change by signed hundredths ("-35");
    choices and switches by whole steps ("+2"). Fine enough that every multiple of
    the parameter's own step shows as itself: frequencies stay in hertz ("+9995 Hz"),
    times in milliseconds ("+1234 ms"). A change that shows as zero has no sign. An
    ID that names no parameter gets two decimals. */
juce::String formatParameterChange (const juce::String& parameterID, float change);

/** Reads a typed change of a parameter's value, with the parameter's own
    text-to-value reading: the texts above, and the unit left out or written in
    another size ("1k", "-12", "0.25 s"). The result is neither clamped nor
    snapped; text that means nothing gives no value. Safe on any thread, but it
    allocates. */
std::optional<float> parseParameterChange (const juce::String& parameterID, const juce::String& text);
