#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

// The Dynamics panel's history display: 220 columns of output level (a band
// mirrored about the centre line), gain reduction (hanging from the top) and
// ticks where the limiter or clipper acted, with the current value as text at the
// right. In the Vintage theme it is an analogue needle meter instead.
//
// It has no timer: the panel pushes one column per editor tick (16 ms) and asks
// for the repaints. Clicks pass through to the panel. Message thread only.
class PressScope : public juce::Component
{
public:
    static constexpr int historyLength = 220;

    PressScope();

    // Writes the next history column. Non-finite values are stored as the floor
    // (-60 dB level, no reduction), so nothing non-finite ever reaches a path.
    void pushColumn (float levelDb, float reductionDb, bool stageActive);

    // The value shown as text and by the needle: dB, negative for reduction, the
    // loudest band's change in MULTI. A non-finite value shows as 0. Returns true when
    // the drawing changes with it: the value's text or colour, or the label (and the
    // Vintage caption) that follow the mode.
    bool setReadout (float value, bool multibandMode);

    // Returns true (and repaints) when the colour changed.
    bool setTraceColour (juce::Colour newColour);
    juce::Colour getTraceColour() const noexcept { return colour; }

    // Asks for a repaint and counts the request, so tests can see when the panel
    // stops repainting an idle scope.
    void requestRepaint();
    int getRepaintRequests() const noexcept { return repaintRequests; }

    // One step of the Vintage needle's damped spring (about 11 rad/s) toward the
    // current readout. dt is in seconds and is limited to 0..0.05.
    void advanceNeedle (float dtSeconds);

    // The value text and the caption under it, as paint draws them.
    juce::String getReadoutText() const;
    juce::String getReadoutLabel() const;

    float getReadout() const noexcept { return readout; }
    bool isMultiband() const noexcept { return multiband; }
    float getNeedlePosition() const noexcept { return needlePosition; }
    float getNeedleVelocity() const noexcept { return needleVelocity; }
    int getWriteIndex() const noexcept { return writeIndex; }
    float getLevelAt (int ringIndex) const noexcept { return levelHistory[(size_t) wrap (ringIndex)]; }
    float getReductionAt (int ringIndex) const noexcept { return reductionHistory[(size_t) wrap (ringIndex)]; }
    bool getActivityAt (int ringIndex) const noexcept { return activityHistory[(size_t) wrap (ringIndex)]; }

    void paint (juce::Graphics&) override;

    // The needle meter over (x, y, w, h): a paper face with a red zone, 21 ticks,
    // two scale labels, the needle at value v (0 left end .. 1 right end, drawn
    // within -0.05..1.05), a glass sheen and a caption; the face is lit by tint.
    // Nothing below 24 x 18 px.
    static void drawVintageMeter (juce::Graphics& g, juce::Rectangle<float> area, float v,
                                  const juce::String& leftLabel, const juce::String& rightLabel,
                                  const juce::String& caption, juce::Colour tint);

private:
    // The value text is drawn bright beyond 0.05 dB, dim within.
    bool readoutIsBright() const noexcept;

    static int wrap (int index) noexcept { return ((index % historyLength) + historyLength) % historyLength; }

    void paintVintage (juce::Graphics&, juce::Rectangle<float> area);
    void drawLevelTrace (juce::Graphics&, float historyWidth, float height, int columns) const;
    void drawReductionTrace (juce::Graphics&, float historyWidth, float height, int columns) const;

    float needlePosition = 1.0f;  // 0..1 scale, 1 = no reduction
    float needleVelocity = 0.0f;  // scale units per second
    double lastPaintTime = 0.0;   // ms, high-resolution counter; 0 before the first Vintage paint
    juce::Colour colour { juce::Colours::white };
    std::array<float, historyLength> levelHistory;     // dB, -60 floor
    std::array<float, historyLength> reductionHistory; // dB, 0 or more
    std::array<bool, historyLength> activityHistory;
    int writeIndex = 0;           // column written last; column k back is writeIndex - k
    float readout = 0.0f;         // dB
    bool multiband = false;
    int repaintRequests = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PressScope)
};

// The three band gain changes of MULTI as bipolar bars (lift right in the ok
// colour, cut left in the warn colour; 18 dB fills half a bar), one row per band,
// low at the top. A click picks the band whose Up/Down knobs the panel shows.
//
// Message thread only; fed by the panel once per editor tick.
class PressBandStrip : public juce::Component
{
public:
    PressBandStrip() = default;

    // Selects the row under the click (top third LO, middle MID, bottom HI). A
    // click on the selected row does nothing; any other repaints and notifies once.
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    // The band a click at this y selects, 0..2.
    int bandAt (int y) const noexcept;

    // Stores the low, mid and high band changes in dB; non-finite values become 0.
    void setBandValues (float low, float mid, float high);
    float getBandValue (int band) const noexcept { return bandValues[(size_t) juce::jlimit (0, 2, band)]; }

    // Returns true (and repaints) when the colour changed.
    bool setSelectionColour (juce::Colour newColour);
    juce::Colour getSelectionColour() const noexcept { return colour; }

    int getSelectedBand() const noexcept { return selectedBand; }

    // Called with the newly selected band after a click changed it.
    std::function<void (int)> onBandSelected;

private:
    juce::Colour colour { juce::Colours::white };
    std::array<float, 3> bandValues { 0.0f, 0.0f, 0.0f }; // dB: low, mid, high
    int selectedBand = 1;                                 // 0 LO, 1 MID, 2 HI

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PressBandStrip)
};
