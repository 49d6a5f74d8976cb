#pragma once

#include "ui/Knob.h"
#include "panels/ModuleTile.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// The 3 x 3 grid of saturation voices, bound to one choice parameter. Cell i sits
// at column i % 3, row i / 3. A click sets the parameter as one complete gesture;
// the selection follows the parameter only, so host automation and presets show
// the same way a click does. The highlight glides to the selected cell through
// advanceHighlight, which the owning panel calls once per editor tick.
//
// Message thread only.
class HeatModeGrid : public juce::Component,
                     public juce::SettableTooltipClient
{
public:
    // An ID the state lacks leaves the grid unbound: it paints, but clicks do nothing.
    HeatModeGrid (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID,
                  const juce::StringArray& labels, const juce::String& tooltip);
    ~HeatModeGrid() override;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    // The cell a point falls in, limited to the last label; -1 when the grid has no
    // labels or no usable size. Divides in floating point, so a grid narrower than
    // three pixels still answers.
    int cellAt (juce::Point<float> position) const;

    // One editor tick of the highlight: 30 % of the remaining way to the selected cell,
    // snapping when close. Repaints only while it moves.
    void advanceHighlight();

    int getSelectedIndex() const noexcept { return selectedIndex; }
    float getHighlightColumn() const noexcept { return highlightColumn; }
    float getHighlightRow() const noexcept { return highlightRow; }
    const juce::StringArray& getLabels() const noexcept { return names; }
    bool isBound() const noexcept { return attachment != nullptr; }

private:
    void showValue (float valueInParameterUnits);

    juce::StringArray names;
    std::unique_ptr<juce::ParameterAttachment> attachment; // null when no parameter has the ID
    int selectedIndex = 0;
    float highlightColumn = 0.0f; // eased position, in cells (0..2)
    float highlightRow = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HeatModeGrid)
};

// The Saturation tile ("HEAT"): the voice grid, a square display of the current
// voice's transfer curve at the current drive, a large Drive knob and a row with
// Color and Mix.
//
// The curve is drawn from the parameters' own values (never the macro-modulated
// ones) with the same curve functions the audio uses. It is rebuilt lazily: refresh
// invalidates it when the voice changes or the drive moves by 0.002 or more, every
// layout invalidates it, and paint rebuilds it.
//
// Message thread only; the editor calls refresh on every 16 ms tick.
class SaturationPanel : public ModuleTile
{
public:
    explicit SaturationPanel (juce::AudioProcessorValueTreeState& state);
    ~SaturationPanel() override;

    // One editor tick: highlight easing, accent colours, and the curve check.
    void refresh();

    void paint (juce::Graphics&) override;
    void layoutContent (juce::Rectangle<int> content) override;

    juce::Rectangle<int> getCurveArea() const noexcept { return curveArea; }
    const juce::Path& getCurvePath() const noexcept { return curvePath; }
    bool isCurveValid() const noexcept { return curveValid; }
    int getShownMode() const noexcept { return shownMode; }
    float getShownDrive() const noexcept { return shownDrive; }

    // How many times paint has rebuilt the curve path.
    int getCurveBuildCount() const noexcept { return curveBuilds; }

    // Public so the editor's tests and screenshots can reach them.
    HeatModeGrid grid;
    Knob driveKnob;
    Knob colorKnob;
    Knob mixKnob;

private:
    void rebuildCurve();

    juce::RangedAudioParameter* modeParameter = nullptr;  // not owned; null when missing
    juce::RangedAudioParameter* driveParameter = nullptr; // not owned; null when missing

    juce::Rectangle<int> curveArea;
    juce::Path curvePath;      // component coordinates
    bool curveValid = false;   // curvePath matches shownMode, shownDrive and curveArea
    int shownMode = -1;        // voice the curve was last asked for
    float shownDrive = -1.0f;  // drive (0..1) the curve was last asked for
    int curveBuilds = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SaturationPanel)
};
