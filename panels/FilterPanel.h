#pragma once

#include "ui/Knob.h"
#include "panels/ModuleActivity.h"
#include "panels/ModuleTile.h"
#include "modules/FilterModule.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <memory>

class VelmoAudioProcessor;

// A plain copy of the Filter module's published readout: what the panel last drew.
// The initial values are a neutral low-pass at 20 kHz.
struct FilterCurveValues
{
    float displayCutoff = 20000.0f; // Hz
    bool showsHighCut = true;
    float highCutHz = 20000.0f;
    float lowCutHz = 20.0f;
    float highCutQ = 0.707f;
    float lowCutQ = 0.707f;
    float thruBlend = 1.0f;
    float highCutOrder = 1.0f; // exponent of the 12 dB/oct low-pass section
    float lowCutOrder = 1.0f;
    bool isComb = false;
    float combFreq = 20000.0f; // Hz
    float combQ = 2.0f;
    float combAmount = 0.0f;
    float combFeedback = 0.0f;
    float amount = 1.0f; // wet amount 0..1

    // Reads every field once (relaxed); a read may mix two blocks, which costs one odd frame.
    static FilterCurveValues from (const FilterReadout& readout);

    // Every float but the wet amount within float tolerance, and both flags equal.
    bool drawsLike (const FilterCurveValues& other) const;
};

// The magnitude of the Filter's current voice at a frequency (Hz), in dB, never below
// -90 (-90 for a magnitude that is zero, negative or not a number).
float filterResponseDb (const FilterCurveValues& values, float frequencyHz);

// The seven filter characters in two rows of capsules (the first three above, the
// rest below), bound to one choice parameter. A click sets the parameter as one
// complete gesture; the selection follows the parameter only. The highlight glides
// to the selected pill through advanceHighlight, which the panel calls per tick.
//
// Message thread only.
class SweepModePills : public juce::Component,
                       public juce::SettableTooltipClient
{
public:
    // An ID the state lacks leaves the pills unbound: they paint, but clicks do nothing.
    SweepModePills (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID,
                    const juce::StringArray& pillNames, const juce::String& tooltip);
    ~SweepModePills() override;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    // Pill i in local coordinates (integer divisions; rows never negative).
    juce::Rectangle<int> getPillBounds (int index) const;

    // One editor tick: the highlight jumps to the selected pill the first time, then
    // moves 30 % of the way per tick. Repaints only while it moves.
    void advanceHighlight();

    int getSelectedIndex() const noexcept { return selectedIndex; }
    juce::Rectangle<float> getHighlight() const noexcept { return highlight; }
    bool isHighlightValid() const noexcept { return highlightValid; }
    const juce::StringArray& getNames() const noexcept { return names; }
    bool isBound() const noexcept { return attachment != nullptr; }

    // Height of the pill texts: 11 px, shrunk together so the widest fits inside the
    // lit capsule with 2 px to spare at each end, never below 8.
    float textHeight() const;

    // The font of pill i's text: textHeight, narrowed when the name still does not fit.
    juce::Font textFont (int index) const;

private:
    int rowHeight() const noexcept;
    float textRoom (int index) const;

    juce::StringArray names;
    int firstRowCount = 3;
    int selectedIndex = 0;
    juce::Rectangle<float> highlight; // eased position, local coordinates
    bool highlightValid = false;
    std::unique_ptr<juce::ParameterAttachment> attachment; // null when no parameter has the ID

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SweepModePills)
};

// The Filter tile ("SWEEP"). From the top: the response display (the current
// voice's magnitude response from the module's readout over an analyser of the
// Filter's output), the character pills, the large bipolar Sweep knob, the cutoff
// caption, and a bottom row with Reso and, for DJ, LADDER, MS-20 and COMB, Drive.
//
// Message thread only. refresh reads the module's readout and the Filter's scope
// buffer without a lock (the audio thread writes both); a torn readout only gives
// one odd frame. While the module does not run (off, faded out by a solo, or fed no
// audio) its readout is the last one it ran with; the curve then follows the readout
// its settings give once settled instead. The curve is rebuilt only when the readout
// changed, the analyser only when new audio arrived.
class FilterPanel : public ModuleTile
{
public:
    FilterPanel (VelmoAudioProcessor& processor, FilterModule& filterModule, juce::AudioProcessorValueTreeState& state);
    ~FilterPanel() override;

    // One editor tick: pill highlight, mode, accent colours, curve, analyser.
    void refresh();

    // Follows "flt.mode": shows Drive for the characters that use it and lays out again.
    void updateMode();

    void paint (juce::Graphics&) override;
    void layoutContent (juce::Rectangle<int> content) override;

    void buildCurvePath();
    void updateAnalyser();

    // The analyser's outline over the current display from the spectrum last measured;
    // the layout calls it, so a resize never leaves it where the display used to be.
    void buildAnalyserOutline();

    // The caption's two lines; both empty when the caption does not apply.
    juce::String getCaptionTitle() const;
    juce::String getCaptionValue() const;

    // "1.50 kHz" from 1000 Hz up, else whole hertz ("999 Hz").
    static juce::String formatCutoff (float hz);

    juce::Rectangle<int> getCurveArea() const noexcept { return curveArea; }
    juce::Rectangle<int> getCaptionArea() const noexcept { return captionArea; }
    const juce::Path& getResponsePath() const noexcept { return responsePath; }
    const juce::Path& getAnalyserPath() const noexcept { return analyserPath; }
    const FilterCurveValues& getShownValues() const noexcept { return shownReadout; }
    bool isAnalyserValid() const noexcept { return analyserValid; }
    int getCurrentMode() const noexcept { return currentMode; }
    float analyserLevelDb (int bin) const { return spectrumDb[(size_t) juce::jlimit (0, numBins - 1, bin)]; }

    // Display mapping over the curve area: 20 Hz..20 kHz across, +12..-60 dB down.
    float xForFrequency (float hz) const;
    float yForDecibels (float db) const;

    static constexpr int fftOrder = 11;
    static constexpr int fftSize = 1 << fftOrder;
    static constexpr int numBins = fftSize / 2 + 1;

private:
    VelmoAudioProcessor& processor;
    FilterModule& filter;

public:
    // Public so the editor's tests and screenshots can reach them.
    SweepModePills modePills;
    Knob sweepKnob;
    Knob resoKnob;
    Knob driveKnob;

private:
    bool captionApplies() const;

    juce::RangedAudioParameter* modeParameter = nullptr; // not owned; null when missing
    int currentMode = -1;

    juce::Rectangle<int> curveArea, captionArea;
    juce::Path responsePath, analyserPath; // component coordinates

    FilterCurveValues shownReadout;

    ModuleActivity activity;       // whether the module's own readout is current
    FilterReadout settledReadout;  // message thread only: the readout of the settings while the module does not run

    juce::dsp::FFT fft { fftOrder };
    std::array<float, 2 * fftSize> fftBuffer {};
    std::array<float, fftSize> window {};
    std::array<float, fftSize> scopeLeft {}, scopeRight {};
    std::array<float, numBins> spectrumDb {};

    int64_t lastScopePosition = -1; // scope write index last analysed; -1 matches none
    bool analyserValid = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilterPanel)
};
