#pragma once

#include "ui/Knob.h"
#include "ui/PillSelector.h"
#include "modules/EqBandDesign.h"
#include "panels/ModuleActivity.h"
#include "panels/ModuleTile.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

class VelmoAudioProcessor;

// The colour ramp of the EQ bands: t 0 (10 Hz) .. 1 (20 kHz), clamped, coloured by
// the current theme at each call. alpha is 0..1.
juce::Colour heatColour (float t, float alpha);

// The display's channel mode for a set of bands: 1 (mid/side) when an active band
// works on mid or side, else 2 (left/right) when one works on left or right, else 0
// (a single trace). Mid/side wins over left/right.
int getEqAnalyserChannels (const EqSettings& bands);

// The tile of the eight-band EQ: a response display with one draggable node per band
// over a spectrum analyser of the EQ's output, a readout naming the selected band,
// and that band's channel pills and knobs (only one band's controls show at a time).
//
// Message thread only. The editor calls refresh every 16 ms tick; it reads the band
// parameters' raw values, the EQ's published dynamic offsets (only while the EQ runs:
// otherwise the bells rest at their static gain) and the EQ scope buffer without
// locks (a torn value only affects the picture). The curve is always designed
// at 48 kHz, whatever the processor runs at; the analyser's axis follows the real rate.
class EqPanel : public ModuleTile
{
public:
    EqPanel (VelmoAudioProcessor& processor, juce::AudioProcessorValueTreeState& state);

    // Ends any gesture a drag left open, so the host never sees a dangling one.
    ~EqPanel() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;
    void layoutContent (juce::Rectangle<int> content) override;

    // One editor tick: accents and band colours, then the response, its easing and
    // the analyser, in that order.
    void refresh();

    // Shows band b's controls (b clamped to 0..7) and names it in the readout.
    void selectBand (int band);

    // The band whose node lies within 22 px of p (the lower band on a tie), else -1.
    int hitTestNode (juce::Point<float> p) const;

    // The bands' own parameter values (never the macro-modulated ones); a band field
    // without a parameter keeps the record's default, a missing parameter reads 0.
    EqSettings readBands() const;

    // Mappings over the curve area: 10 Hz .. 20 kHz on a log axis left to right,
    // +21 dB (top) .. -21 dB (bottom). Dragging reaches at most +-18 dB.
    float frequencyToX (float frequency) const;
    float xToFrequency (float x) const;
    float gainToY (float gainDb) const;
    float yToGain (float y) const;

    // Where band b's node is drawn for these settings, kept 6.6 px inside the area.
    juce::Point<float> nodePosition (int band, const EqSettings& bands) const;

    // The four steps of refresh's display work, callable on their own by tests.
    void computeResponse();
    void animateCurve();
    void buildCurvePaths();
    void updateAnalyser();

    // The analyser's outlines over the current display from the spectra last measured;
    // the layout calls it, so a resize never leaves them where the display used to be.
    void buildAnalyserPaths();

    static constexpr int numPoints = 256;   // response points, 10 Hz .. 20 kHz
    static constexpr int fftOrder = 11;
    static constexpr int fftSize = 1 << fftOrder; // 2048
    static constexpr int numBins = fftSize / 2 + 1;
    static constexpr int analyserPoints = 128;
    static constexpr float analyserFloorDb = -66.0f;

    // The frequency in Hz of response point i.
    static double pointFrequency (int i) noexcept;

    //==============================================================================
    // Read-outs for tests and the editor.
    int getSelectedBand() const noexcept { return selectedBand; }
    int getDragBand() const noexcept { return dragBand; }
    juce::Rectangle<int> getCurveArea() const noexcept { return curveArea; }
    juce::Rectangle<int> getKnobArea() const noexcept { return knobArea; }
    const juce::Label& getReadout() const noexcept { return readout; }
    Knob* getFreqKnob (int band) const noexcept { return knobAt (freqKnobs, band); }
    Knob* getGainKnob (int band) const noexcept { return knobAt (gainKnobs, band); }
    Knob* getQKnob (int band) const noexcept { return knobAt (qKnobs, band); }
    Knob* getSlopeKnob (int band) const noexcept { return knobAt (slopeKnobs, band); }
    Knob* getThresholdKnob (int band) const noexcept { return knobAt (thrKnobs, band); }
    Knob* getRangeKnob (int band) const noexcept { return knobAt (rangeKnobs, band); }
    PillSelector* getChannelPills (int band) const noexcept;

    int getChannelMode() const noexcept { return channelMode; }
    bool isTargetValid() const noexcept { return targetValid; }
    bool isDrawnValid (int trace) const noexcept { return drawnValid[(size_t) juce::jlimit (0, 1, trace)]; }
    const std::array<float, numPoints>& getTargetDb (int trace) const noexcept { return targetDb[(size_t) juce::jlimit (0, 1, trace)]; }
    const std::array<float, numPoints>& getDrawnDb (int trace) const noexcept { return drawnDb[(size_t) juce::jlimit (0, 1, trace)]; }
    const std::array<float, numBins>& getSpectrumDb (int trace) const noexcept { return spectrumDb[(size_t) juce::jlimit (0, 1, trace)]; }
    const juce::Path& getResponsePath (int trace) const noexcept { return responsePaths[(size_t) juce::jlimit (0, 1, trace)]; }
    const juce::Path& getAnalyserPath (int trace) const noexcept { return analyserPaths[(size_t) juce::jlimit (0, 1, trace)]; }
    bool isAnalyserValid() const noexcept { return analyserValid; }
    bool analyserShowsSecondTrace() const noexcept { return analyserHasSecond; }

    // How many times computeResponse actually recomputed the target (for tests of the cache).
    int getResponseComputations() const noexcept { return responseComputations; }

    // The band's fixed colour position: its default frequency on the display axis.
    static float bandColourPosition (int band);

private:
    using KnobArray = std::array<std::unique_ptr<Knob>, eqNumBands>;

    static Knob* knobAt (const KnobArray& knobs, int band) noexcept
    {
        return band >= 0 && band < eqNumBands ? knobs[(size_t) band].get() : nullptr;
    }

    // A parameter and its live value, looked up once; both null when the layout lacks the ID.
    struct ParameterRef
    {
        juce::RangedAudioParameter* parameter = nullptr;
        const std::atomic<float>* value = nullptr; // in the parameter's units
    };

    struct BandParameters
    {
        ParameterRef freq, gain, q, slope, chan, dynThr, dynRange;
    };

    ParameterRef findParameter (const juce::String& id) const;
    static float rawValue (const ParameterRef& ref) noexcept;
    static void setParameter (const ParameterRef& ref, float valueInUnits);
    static void setAsGesture (const ParameterRef& ref, float valueInUnits);

    void endDragGestures();
    void paintLegend (juce::Graphics&, juce::Rectangle<float> area, juce::Colour accent) const;
    void paintNodes (juce::Graphics&, const EqSettings& bands) const;

    VelmoAudioProcessor& processor;
    juce::AudioProcessorValueTreeState& state;
    ModuleActivity activity; // whether the EQ's published dynamic gains are current

    KnobArray freqKnobs, gainKnobs, qKnobs, slopeKnobs, thrKnobs, rangeKnobs;
    std::array<std::unique_ptr<PillSelector>, eqNumBands> chanPills;

    juce::Label readout;

    juce::Rectangle<int> curveArea, knobArea;

    std::array<juce::Path, 2> responsePaths, analyserPaths;
    std::array<std::array<float, numPoints>, 2> targetDb {}, drawnDb {}; // dB per response point, trace 0 and 1
    EqSettings cachedBands;
    std::array<float, 4> cachedDynOffsets {}; // dB, bells 2-5
    int channelMode = 0;
    bool targetValid = false;
    std::array<bool, 2> drawnValid { false, false };

    // The band settings and channel mode the display was last repainted for.
    EqSettings shownBands;
    int shownChannelMode = -1;

    juce::dsp::FFT fft { fftOrder };
    std::array<float, 2 * fftSize> fftBuffer {};
    std::array<float, fftSize> window {};
    std::array<float, fftSize> scopeLeft {}, scopeRight {};
    std::array<std::array<float, numBins>, 2> spectrumDb {};
    int64_t lastScopePosition = -1; // wider than the scope's unsigned counter, so -1 never matches it
    bool analyserValid = false, analyserHasSecond = false;

    int selectedBand = 2;
    int dragBand = -1;
    bool dragGain = false;

    std::array<BandParameters, eqNumBands> parameters {};
    int responseComputations = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EqPanel)
};
