#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

struct StereoMeter;

// A level 0..1 on the meter scale: -60..0 dBFS, linear in dB; silence is 0.
float meterProportion (float level);

// One bar of an EdgeMeter: a well with scale marks, the RMS body in the zone
// colour of the peak, the peak line and, above full scale, a hot band on top.
// Bars narrower than 2 px or lower than 8 px are not drawn.
void drawMeterBar (juce::Graphics& g, juce::Rectangle<float> r, float peak, float rms);

// The slim stereo level meter at a side edge of the editor: peak and RMS of one
// of the processor's meters, with an over indicator that latches when a polled
// peak exceeds full scale and stays until the meter is clicked.
//
// Message thread only. refresh reads the meter's published atomics, which the
// audio thread writes, without a lock; the processor outlives the meter.
class EdgeMeter : public juce::Component,
                  public juce::SettableTooltipClient
{
public:
    EdgeMeter (const StereoMeter* source, const juce::String& name);

    // Polls the meter (the editor's 16 ms timer calls it); repaints only when a
    // level moved by more than 1e-4 or the over indicator latched.
    void refresh();

    // Clears a latched over indicator.
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    bool isOverLatched() const noexcept { return overLatched; }
    float getPeak (int channel) const noexcept { return peak[channel & 1]; }
    float getRms (int channel) const noexcept { return rms[channel & 1]; }

private:
    const StereoMeter* source = nullptr;
    juce::String name;
    float peak[2] {}; // linear, as last drawn
    float rms[2] {};  // linear, as last drawn
    bool overLatched = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EdgeMeter)
};
