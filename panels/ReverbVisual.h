#pragma once

#include "modules/ReverbModule.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The Reverb tile's diagram. The upper part is a small line figure of the space
// (a plate, a room, a hall); the lower part is a time diagram of the first 600 ms:
// the pre-delay marker, the type's early reflections stretched by Size, and the
// tail as an envelope falling 60 dB over the RT60 that Decay picks from the type's
// range. A type change cross-fades the old and the new drawing over nine editor
// ticks (0.12 of the weight per tick).
//
// Only type, size, decay and pre-delay are drawn; damping and the on state also
// repaint. The figure turns textDim while the module is off; the time diagram
// keeps the accent.
//
// Message thread only. It owns no timer: the panel calls update once per tick.
class ReverbVisual : public juce::Component
{
public:
    // Length of the time diagram's axis, ms.
    static constexpr float windowMs = 600.0f;

    // Weight the new type gains per editor tick during a cross-fade.
    static constexpr float fadeStep = 0.12f;

    explicit ReverbVisual (juce::Colour accent);
    ~ReverbVisual() override;

    // One editor tick: takes the settings and the module's on state, advances a
    // running cross-fade, and repaints only when something drawn changed.
    void update (const ReverbSettings& newSettings, bool isOn);

    void paint (juce::Graphics&) override;

    // The two halves of the drawing; `alpha` is the type's cross-fade weight.
    void drawSpace (juce::Graphics&, juce::Rectangle<float> area, int type, float alpha) const;
    void drawResponse (juce::Graphics&, juce::Rectangle<float> area, int type, float alpha) const;

    // The accent the diagram draws in. The panel keeps it equal to the module accent;
    // setting it does not repaint.
    void setAccent (juce::Colour c) noexcept { colour = c; }
    juce::Colour getAccent() const noexcept { return colour; }

    const ReverbSettings& getSettings() const noexcept { return settings; }
    int getFromType() const noexcept { return fromType; }
    float getFade() const noexcept { return fade; }
    bool isModuleOn() const noexcept { return moduleOn; }

    // How many repaints update has asked for since construction.
    int getRepaintRequests() const noexcept { return repaintRequests; }

    // What the time diagram shows for a type at these settings.
    struct Response
    {
        float rt60Seconds = 0.0f;  // from the type's decay range at the Decay setting
        float preDelayMs = 0.0f;   // user pre-delay (never below 0) plus the type's own
        float tailOnsetMs = 0.0f;  // pre-delay plus half the last early tap's time
        float tapScale = 1.0f;     // Size stretches the tap times by 0.6..1.2
    };

    static Response responseFor (const ReverbSettings& s, int type);

    // Height of the tail at a time, as a fraction of the lower part's height: 0.72 at
    // the onset, a thousandth of that rt60 later, 0 before the onset.
    static float tailHeightAt (const Response& response, float timeMs);

    // The upper (figure) and lower (time diagram) parts for a component size.
    static juce::Rectangle<float> spaceArea (float width, float height);
    static juce::Rectangle<float> responseArea (float width, float height);

private:
    juce::Colour colour;
    ReverbSettings settings;
    int fromType = 0;
    float fade = 1.0f; // weight of the current type; 1 when no cross-fade runs
    bool moduleOn = true;
    int repaintRequests = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReverbVisual)
};
