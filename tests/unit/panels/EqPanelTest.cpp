#include "ui/DrawingHelpers.h"
#include "ui/Theme.h"
#include "support/ComponentTestTools.h"
#include "engine/ParameterNames.h"
#include "panels/EqPanel.h"
#include "support/ProcessorHarness.h"
#include "support/RepaintRecorder.h"
#include "support/ScreenImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace
{
// The tile size the tests lay out: content (16, 46, 374, 546), so the display
// takes 546 - 3 x 76 - 56 = 262 px and the rows below follow from it.
constexpr int tileWidth = 400;
constexpr int tileHeight = 600;

// Counts the gestures the host sees, over every parameter of the processor.
struct GestureLog : juce::AudioProcessorListener
{
    explicit GestureLog (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
    ~GestureLog() override { processor.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++values; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        ++begins;
        maxOpen = std::max (maxOpen, ++open[index]);
    }

    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        ++ends;
        --open[index];
    }

    juce::AudioProcessor& processor;
    int begins = 0, ends = 0, values = 0;
    std::map<int, int> open; // gestures open per parameter index
    int maxOpen = 0;         // above 1: a gesture was nested inside another on one parameter
};

juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> position, juce::Point<float> down, int clicks = 1)
{
    return syntheticMouseEvent (c, position, down, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), clicks);
}

juce::MouseWheelDetails wheelBy (float deltaY)
{
    juce::MouseWheelDetails wheel {};
    wheel.deltaY = deltaY;
    return wheel;
}

class EqPanelTest : public ::testing::Test
{
protected:
    EqPanelTest() { panel.setSize (tileWidth, tileHeight); }
    void TearDown() override { applyTheme (themeRgb); }

    juce::Point<float> node (int band) const { return panel.nodePosition (band, panel.readBands()); }

    void click (juce::Point<float> p)
    {
        panel.mouseDown (mouseAt (panel, p, p));
        panel.mouseUp (mouseAt (panel, p, p));
    }

    void drag (juce::Point<float> from, juce::Point<float> to)
    {
        panel.mouseDown (mouseAt (panel, from, from));
        panel.mouseDrag (mouseAt (panel, to, from));
        panel.mouseUp (mouseAt (panel, to, from));
    }

    // Feeds the EQ scope a fresh 2048-sample block per call, as the audio thread would.
    void writeScope (const std::vector<float>& left, const std::vector<float>& right)
    {
        h.processor.moduleScopes[moduleEq].write (left.data(), right.data(), (int) left.size());
    }

    // What the EQ publishes after running a block: a bell's dynamic offset, and the
    // processor's word that the module ran in the latest block.
    void publishDynamicGain (int band, float db)
    {
        h.processor.displayBlockCount.fetch_add (1);
        h.processor.moduleRanLastBlock[moduleEq].store (true);
        h.processor.eq.dynamicGainDb[(size_t) band].store (db);
    }

    ProcessorHarness h;
    EqPanel panel { h.processor, h.processor.apvts };
};

std::vector<float> sineAt (double frequency, double rate, float amplitude, int n = 2048)
{
    std::vector<float> s ((size_t) n);
    for (int i = 0; i < n; ++i)
        s[(size_t) i] = amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / rate);
    return s;
}

int peakIndex (const std::array<float, EqPanel::numPoints>& db)
{
    return (int) (std::max_element (db.begin(), db.end()) - db.begin());
}
} // namespace

//==============================================================================
TEST_F (EqPanelTest, LaysOutTheDisplayReadoutChannelRowAndKnobs)
{
    EXPECT_EQ (panel.getCurveArea(), juce::Rectangle<int> (16, 46, 374, 262));
    EXPECT_EQ (panel.getReadout().getBounds(), juce::Rectangle<int> (16, 316, 374, 22));
    EXPECT_EQ (panel.getChannelPills (2)->getBounds(), juce::Rectangle<int> (16, 342, 374, 18));
    EXPECT_EQ (panel.getKnobArea(), juce::Rectangle<int> (16, 364, 374, 228));

    // A bell: Freq and Gain side by side, Q and Thr below them, Range alone in row three.
    const auto freq = panel.getFreqKnob (2)->getBounds();
    const auto gain = panel.getGainKnob (2)->getBounds();
    const auto q = panel.getQKnob (2)->getBounds();
    const auto thr = panel.getThresholdKnob (2)->getBounds();
    const auto range = panel.getRangeKnob (2)->getBounds();
    EXPECT_EQ (freq.getY(), gain.getY());
    EXPECT_LT (freq.getX(), gain.getX());
    EXPECT_EQ (q.getX(), freq.getX());
    EXPECT_EQ (thr.getX(), gain.getX());
    EXPECT_GT (q.getY(), freq.getBottom() - 1);
    EXPECT_GT (range.getY(), q.getBottom() - 1);
    EXPECT_TRUE (panel.getKnobArea().contains (range));

    // A cut: Freq and Slope in one row.
    const auto cutFreq = panel.getFreqKnob (0)->getBounds();
    const auto slope = panel.getSlopeKnob (0)->getBounds();
    EXPECT_EQ (cutFreq.getY(), slope.getY());
    EXPECT_LT (cutFreq.getX(), slope.getX());

    // The readout's font follows its row: 0.62 x 22 px.
    EXPECT_NEAR (panel.getReadout().getFont().getHeight(), 13.64f, 0.01f);
}

TEST_F (EqPanelTest, NarrowOrShortTilesNeverGetNegativeAreas)
{
    struct Case
    {
        int w, h;
        juce::Rectangle<int> curve;
    };
    // 76 px wide: content 50 px, 2 x 50 < 119 so the display asks for 120 px.
    const Case cases[] { { 76, 400, { 16, 46, 50, 120 } }, { 76, 100, { 16, 46, 50, 46 } }, { 10, 10, { 16, 46, 0, 0 } } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.w) + " x " + juce::String (c.h));
        panel.setSize (c.w, c.h);
        EXPECT_EQ (panel.getCurveArea(), c.curve);
        EXPECT_GE (panel.getKnobArea().getWidth(), 0);
        EXPECT_GE (panel.getKnobArea().getHeight(), 0);

        // Zero-sized areas fall back to the neutral mappings instead of dividing by zero.
        if (c.curve.isEmpty())
        {
            EXPECT_FLOAT_EQ (panel.xToFrequency (100.0f), 1000.0f);
            EXPECT_FLOAT_EQ (panel.yToGain (100.0f), 0.0f);
        }

        panel.refresh();
        juce::Image image (juce::Image::ARGB, juce::jmax (1, c.w), juce::jmax (1, c.h), true);
        juce::Graphics g (image);
        panel.paint (g);
    }
}

TEST_F (EqPanelTest, ShowsOnlyTheSelectedBandsControls)
{
    struct Case
    {
        int band;
        const char* readout;
        bool gain, q, slope, dynamics;
    };
    const Case cases[] { { 0, "LC  LOW CUT", false, false, true, false },
                         { 1, "LS  LOW SHELF", true, false, false, false },
                         { 3, "2  BELL", true, true, false, true },
                         { 6, "HS  HIGH SHELF", true, false, false, false },
                         { 7, "HC  HIGH CUT", false, false, true, false } };

    auto visible = [] (juce::Component* c) { return c != nullptr && c->isVisible(); };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.band);
        panel.selectBand (c.band);
        EXPECT_EQ (panel.getSelectedBand(), c.band);
        EXPECT_EQ (panel.getReadout().getText(), c.readout);
        EXPECT_EQ (panel.getReadout().findColour (juce::Label::textColourId),
                   heatColour (EqPanel::bandColourPosition (c.band), 1.0f));

        EXPECT_TRUE (visible (panel.getFreqKnob (c.band)));
        EXPECT_TRUE (visible (panel.getChannelPills (c.band)));
        EXPECT_EQ (visible (panel.getGainKnob (c.band)), c.gain);
        EXPECT_EQ (visible (panel.getQKnob (c.band)), c.q);
        EXPECT_EQ (visible (panel.getSlopeKnob (c.band)), c.slope);
        EXPECT_EQ (visible (panel.getThresholdKnob (c.band)), c.dynamics);
        EXPECT_EQ (visible (panel.getRangeKnob (c.band)), c.dynamics);

        // Every other band's controls are hidden.
        for (int other = 0; other < eqNumBands; ++other)
            if (other != c.band)
            {
                EXPECT_FALSE (visible (panel.getFreqKnob (other)));
                EXPECT_FALSE (visible (panel.getChannelPills (other)));
            }
    }

    panel.selectBand (12);
    EXPECT_EQ (panel.getSelectedBand(), 7);
}

TEST_F (EqPanelTest, EveryControlIsBoundToItsBandsParameter)
{
    auto idOf = [] (Knob* k) { return k != nullptr && k->getParameter() != nullptr ? k->getParameter()->paramID : "-"; };

    for (int b = 0; b < eqNumBands; ++b)
    {
        SCOPED_TRACE (b);
        EXPECT_EQ (idOf (panel.getFreqKnob (b)), eqBandFreqId (b));
        EXPECT_EQ (idOf (panel.getGainKnob (b)), eqBandHasGain (b) ? eqBandGainId (b) : "-");
        EXPECT_EQ (idOf (panel.getQKnob (b)), eqBandHasQ (b) ? eqBandQId (b) : "-");
        EXPECT_EQ (idOf (panel.getSlopeKnob (b)), eqBandHasSlope (b) ? eqBandSlopeId (b) : "-");
        EXPECT_EQ (idOf (panel.getThresholdKnob (b)), eqBandHasQ (b) ? eqBandDynThrId (b) : "-");
        EXPECT_EQ (idOf (panel.getRangeKnob (b)), eqBandHasQ (b) ? eqBandDynRangeId (b) : "-");
        ASSERT_NE (panel.getChannelPills (b), nullptr);
        EXPECT_TRUE (panel.getChannelPills (b)->isBound());
        EXPECT_EQ (panel.getChannelPills (b)->getSegments().items, juce::StringArray ({ "ST", "M", "S", "L", "R" }));
    }

    EXPECT_EQ (panel.getSlopeKnob (7)->getTooltip(), "How steeply this cut rolls off, in dB/octave");
    EXPECT_EQ (panel.getGainKnob (1)->slider.getProperties()["bipolar"], juce::var (true));
    EXPECT_EQ (panel.getQKnob (2)->slider.getProperties()["bipolar"], juce::var (false));

    // The tile's own switch and trim belong to the EQ.
    ASSERT_NE (panel.getPowerParameter(), nullptr);
    EXPECT_EQ (panel.getPowerParameter()->paramID, "eq.on");
    EXPECT_TRUE (panel.hasTrim());
}

TEST_F (EqPanelTest, MapsFrequencyAndGainAcrossTheDisplay)
{
    const auto area = panel.getCurveArea().toFloat();
    EXPECT_FLOAT_EQ (panel.frequencyToX (10.0f), area.getX());
    EXPECT_FLOAT_EQ (panel.frequencyToX (20000.0f), area.getRight());
    EXPECT_FLOAT_EQ (panel.frequencyToX (5.0f), area.getX());
    EXPECT_NEAR (panel.xToFrequency (area.getCentreX()), 447.21f, 0.01f); // 10 x sqrt(2000)
    EXPECT_FLOAT_EQ (panel.xToFrequency (area.getX() - 50.0f), 10.0f);
    EXPECT_NEAR (panel.xToFrequency (area.getRight() + 50.0f), 20000.0f, 0.01f);

    EXPECT_FLOAT_EQ (panel.gainToY (21.0f), area.getY());
    EXPECT_FLOAT_EQ (panel.gainToY (-30.0f), area.getBottom());
    EXPECT_FLOAT_EQ (panel.gainToY (0.0f), area.getCentreY());
    EXPECT_FLOAT_EQ (panel.yToGain (area.getY() + area.getHeight() * 0.25f), 10.5f);
    EXPECT_FLOAT_EQ (panel.yToGain (area.getY()), 18.0f);
    EXPECT_FLOAT_EQ (panel.yToGain (area.getBottom() + 100.0f), -18.0f);

    // Cut nodes sit on the 0 dB line, kept 6.6 px inside the display; the rest follow their gain.
    h.set (eqBandGainId (1), 12.0f);
    EXPECT_FLOAT_EQ (node (7).x, area.getRight() - 6.6f);
    EXPECT_FLOAT_EQ (node (7).y, area.getCentreY());
    EXPECT_FLOAT_EQ (node (1).y, panel.gainToY (12.0f));
}

TEST_F (EqPanelTest, DragMovesTheNodesFrequencyAndGainInOneGesturePair)
{
    const auto area = panel.getCurveArea().toFloat();
    GestureLog log (h.processor);

    // From band 3's node to the display's centre column, a quarter down from the top:
    // 10 x 2000^0.5 = 447.2 Hz (the 1-Hz grid makes it 447) and (0.5 - 0.25) x 42 = +10.5 dB.
    const juce::Point<float> target { area.getCentreX(), area.getY() + area.getHeight() * 0.25f };
    panel.mouseDown (mouseAt (panel, node (3), node (3)));
    EXPECT_EQ (panel.getDragBand(), 3);
    EXPECT_EQ (panel.getSelectedBand(), 3);
    EXPECT_EQ (log.begins, 2);
    EXPECT_EQ (log.values, 0); // the press writes nothing

    panel.mouseDrag (mouseAt (panel, target, node (3)));
    EXPECT_FLOAT_EQ (h.get (eqBandFreqId (3)), 447.0f);
    EXPECT_FLOAT_EQ (h.get (eqBandGainId (3)), 10.5f);
    EXPECT_EQ (log.ends, 0);

    panel.mouseUp (mouseAt (panel, target, node (3)));
    EXPECT_EQ (log.ends, 2);
    EXPECT_EQ (panel.getDragBand(), -1);
}

TEST_F (EqPanelTest, DragsStopAtTheDisplaysLimits)
{
    const auto area = panel.getCurveArea().toFloat();

    struct Case
    {
        const char* name;
        int band;
        juce::Point<float> to;
        float freq, gain; // gain NAN: the band has none
        int gestures;
    };
    const Case cases[] {
        // 10 Hz at the left edge, then the parameter's own 20 Hz floor.
        { "bell below and left", 2, { area.getX() - 80.0f, area.getBottom() + 200.0f }, 20.0f, -18.0f, 2 },
        { "shelf above and right", 6, { area.getRight() + 80.0f, area.getY() - 200.0f }, 20000.0f, 18.0f, 2 },
        { "low cut moves only its frequency", 0, { area.getCentreX(), area.getY() }, 447.0f, NAN, 1 },
        { "high cut moves only its frequency", 7, { area.getX() - 10.0f, area.getBottom() }, 20.0f, NAN, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        GestureLog log (h.processor);
        drag (node (c.band), c.to);
        EXPECT_FLOAT_EQ (h.get (eqBandFreqId (c.band)), c.freq);
        if (! std::isnan (c.gain))
        {
            EXPECT_FLOAT_EQ (h.get (eqBandGainId (c.band)), c.gain);
        }
        EXPECT_EQ (log.begins, c.gestures);
        EXPECT_EQ (log.ends, c.gestures);
    }
}

TEST_F (EqPanelTest, ClickAwayFromNodesSelectsTheHorizontallyNearestBandWithoutWriting)
{
    const auto area = panel.getCurveArea().toFloat();
    GestureLog log (h.processor);

    // Right above 3500 Hz (band 4), far from its node on the 0 dB line.
    click ({ panel.frequencyToX (3300.0f), area.getY() + 5.0f });
    EXPECT_EQ (panel.getSelectedBand(), 4);
    EXPECT_EQ (panel.getDragBand(), -1);
    EXPECT_EQ (log.values, 0);
    EXPECT_EQ (log.begins, 0);

    // Outside the display nothing happens at all.
    click ({ area.getCentreX(), area.getBottom() + 10.0f });
    EXPECT_EQ (panel.getSelectedBand(), 4);

    // Two nodes on one point: the lower band wins.
    h.set (eqBandFreqId (2), 1000.0f);
    EXPECT_EQ (panel.hitTestNode (node (3)), 2);
    EXPECT_EQ (panel.hitTestNode (node (3) + juce::Point<float> (0.0f, 21.0f)), 2);
    EXPECT_EQ (panel.hitTestNode (node (3) + juce::Point<float> (0.0f, 23.0f)), -1);
}

TEST_F (EqPanelTest, DoubleClickParksBellsAndSwitchesCutsOff)
{
    h.set (eqBandGainId (3), 5.0f);
    h.set (eqBandDynRangeId (3), 6.0f);
    {
        GestureLog log (h.processor);
        panel.mouseDoubleClick (mouseAt (panel, node (3), node (3), 2));
        EXPECT_FLOAT_EQ (h.get (eqBandGainId (3)), 0.0f);
        EXPECT_FLOAT_EQ (h.get (eqBandDynRangeId (3)), 0.0f);
        EXPECT_EQ (log.begins, 2);
        EXPECT_EQ (log.ends, 2);
        EXPECT_EQ (panel.getSelectedBand(), 3);
    }

    // The full sequence a real double-click delivers: press, release, press, double-click,
    // release. The drag begun by the second press is closed before the double-click writes.
    {
        h.set (eqBandGainId (3), 5.0f);
        GestureLog log (h.processor);
        const auto at = node (3);
        click (at);
        panel.mouseDown (mouseAt (panel, at, at, 2));
        panel.mouseDoubleClick (mouseAt (panel, at, at, 2));
        panel.mouseUp (mouseAt (panel, at, at, 2));
        EXPECT_FLOAT_EQ (h.get (eqBandGainId (3)), 0.0f);
        EXPECT_EQ (log.begins, log.ends);
        EXPECT_EQ (log.maxOpen, 1);
    }

    h.set (eqBandFreqId (7), 5000.0f);
    h.set (eqBandFreqId (0), 300.0f);
    h.set (eqBandGainId (6), -4.0f);
    const struct
    {
        int band;
        juce::String id;
        float expected;
    } cases[] { { 7, eqBandFreqId (7), 20000.0f }, { 0, eqBandFreqId (0), 20.0f }, { 6, eqBandGainId (6), 0.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.band);
        GestureLog log (h.processor);
        const auto at = node (c.band);
        panel.mouseDoubleClick (mouseAt (panel, at, at, 2));
        EXPECT_FLOAT_EQ (h.get (c.id), c.expected);
        EXPECT_EQ (log.begins, 1);
        EXPECT_EQ (log.ends, 1);
    }

    // Away from every node a double-click does nothing.
    GestureLog log (h.processor);
    const juce::Point<float> empty { panel.frequencyToX (2000.0f), (float) panel.getCurveArea().getY() + 3.0f };
    panel.mouseDoubleClick (mouseAt (panel, empty, empty, 2));
    EXPECT_EQ (log.values, 0);
}

TEST_F (EqPanelTest, WheelStepsCutSlopesAndScalesBellQ)
{
    auto wheelAt = [this] (juce::Point<float> p, float delta)
    { panel.mouseWheelMove (mouseAt (panel, p, p), wheelBy (delta)); };

    // Low cut: 24 dB/oct (index 3) up one per notch, stopping at 48 dB/oct (index 5).
    GestureLog log (h.processor);
    wheelAt (node (0), 0.1f);
    EXPECT_FLOAT_EQ (h.get (eqBandSlopeId (0)), 4.0f);
    wheelAt (node (0), 0.1f);
    wheelAt (node (0), 0.1f);
    EXPECT_FLOAT_EQ (h.get (eqBandSlopeId (0)), 5.0f);
    EXPECT_EQ (log.begins, 3);
    EXPECT_EQ (log.ends, 3);
    wheelAt (node (0), -0.1f);
    EXPECT_FLOAT_EQ (h.get (eqBandSlopeId (0)), 4.0f);

    const auto before = log.begins;
    wheelAt (node (0), 0.00005f); // below 1e-4: nothing
    wheelAt (node (1), 0.5f);     // a shelf: nothing
    EXPECT_EQ (log.begins, before);
    EXPECT_FLOAT_EQ (h.get (eqBandSlopeId (0)), 4.0f);
    EXPECT_FLOAT_EQ (h.get (eqBandGainId (1)), 0.0f);
    EXPECT_EQ (panel.getSelectedBand(), 2); // the wheel never selects

    // Over empty space the selected bell's Q scales by 1 + 1.5 x delta.
    panel.selectBand (3);
    const juce::Point<float> empty { panel.frequencyToX (2000.0f), (float) panel.getCurveArea().getY() + 3.0f };
    wheelAt (empty, 0.2f);
    EXPECT_NEAR (h.get (eqBandQId (3)), 1.3f, 0.005f);
    wheelAt (empty, -10.0f);
    EXPECT_FLOAT_EQ (h.get (eqBandQId (3)), 0.1f);
}

TEST_F (EqPanelTest, APanelDestroyedMidDragEndsItsGestures)
{
    GestureLog log (h.processor);
    {
        EqPanel doomed (h.processor, h.processor.apvts);
        doomed.setSize (tileWidth, tileHeight);
        const auto at = doomed.nodePosition (4, doomed.readBands());
        doomed.mouseDown (mouseAt (doomed, at, at));
        doomed.mouseDrag (mouseAt (doomed, at + juce::Point<float> (10.0f, -10.0f), at));
        EXPECT_EQ (log.begins, 2);
        EXPECT_EQ (log.ends, 0);
    }
    EXPECT_EQ (log.ends, 2);

    // A second press without the first release also closes the first pair.
    panel.mouseDown (mouseAt (panel, node (4), node (4)));
    panel.mouseDown (mouseAt (panel, node (5), node (5)));
    EXPECT_EQ (log.ends, 4);
    panel.mouseUp (mouseAt (panel, node (5), node (5)));
    EXPECT_EQ (log.begins, log.ends);
}

//==============================================================================
TEST_F (EqPanelTest, DefaultBandsDrawAFlatCurve)
{
    panel.refresh();
    ASSERT_TRUE (panel.isTargetValid());
    EXPECT_EQ (panel.getChannelMode(), 0);
    for (auto db : panel.getTargetDb (0))
        EXPECT_NEAR (db, 0.0f, 1.0e-4f);

    // The first tick draws the target at once; the path spans the display on the 0 dB line.
    EXPECT_EQ (panel.getDrawnDb (0), panel.getTargetDb (0));
    const auto bounds = panel.getResponsePath (0).getBounds();
    EXPECT_FLOAT_EQ (bounds.getX(), (float) panel.getCurveArea().getX());
    EXPECT_FLOAT_EQ (bounds.getRight(), (float) panel.getCurveArea().getRight());
    EXPECT_NEAR (bounds.getCentreY(), panel.getCurveArea().toFloat().getCentreY(), 1.0e-3f);
    EXPECT_TRUE (panel.getResponsePath (1).isEmpty());
}

TEST_F (EqPanelTest, ABellPeaksWhereAndAsHighAsItsSettingsSay)
{
    h.set (eqBandFreqId (3), 1000.0f);
    h.set (eqBandGainId (3), 9.0f);
    h.set (eqBandQId (3), 2.0f);
    panel.computeResponse();

    const auto& db = panel.getTargetDb (0);
    const auto peak = peakIndex (db);
    // Points are 2000^(1/255), about 3 %, apart: the peak point lies within one step.
    EXPECT_NEAR (EqPanel::pointFrequency (peak), 1000.0, 31.0);
    EXPECT_NEAR (db[(size_t) peak], 9.0f, 0.1f);
    EXPECT_NEAR (db.front(), 0.0f, 0.01f);
    EXPECT_NEAR (db.back(), 0.0f, 0.05f);

    // A high cut at 1 kHz pulls 20 kHz far down; the curve's floor is -60 dB.
    h.set (eqBandFreqId (7), 1000.0f);
    h.set (eqBandSlopeId (7), 5.0f);
    panel.computeResponse();
    EXPECT_FLOAT_EQ (panel.getTargetDb (0).back(), -60.0f);
}

TEST_F (EqPanelTest, EasingApproachesTheTargetAndStops)
{
    panel.refresh();
    h.set (eqBandGainId (3), 12.0f);
    panel.refresh();

    const auto peak = (size_t) peakIndex (panel.getTargetDb (0));
    // One tick moves 35 % of the way.
    EXPECT_NEAR (panel.getDrawnDb (0)[peak], 0.35f * panel.getTargetDb (0)[peak], 0.01f);

    for (int tick = 0; tick < 40; ++tick)
        panel.refresh();
    EXPECT_EQ (panel.getDrawnDb (0), panel.getTargetDb (0));
}

TEST_F (EqPanelTest, SideOrRightBandsDrawASecondTrace)
{
    h.set (eqBandGainId (3), 6.0f);
    h.set (eqBandChanId (3), (float) eqChannelSide);
    panel.refresh();

    EXPECT_EQ (panel.getChannelMode(), 1);
    ASSERT_TRUE (panel.isDrawnValid (1));
    EXPECT_FALSE (panel.getResponsePath (1).isEmpty());
    const auto peak = (size_t) peakIndex (panel.getTargetDb (1));
    EXPECT_NEAR (panel.getTargetDb (1)[peak], 6.0f, 0.05f); // side carries the bell
    EXPECT_NEAR (panel.getTargetDb (0)[peak], 0.0f, 1.0e-4f); // mid stays flat

    // Another active band on L keeps the mid/side display; a stereo band enters both traces.
    h.set (eqBandGainId (1), 4.0f);
    h.set (eqBandChanId (1), (float) eqChannelLeft);
    h.set (eqBandGainId (6), -3.0f);
    panel.refresh();
    EXPECT_EQ (panel.getChannelMode(), 1);
    EXPECT_NEAR (panel.getTargetDb (0).back(), -3.0f, 0.1f);
    EXPECT_NEAR (panel.getTargetDb (1).back(), -3.0f, 0.1f);

    // Without mid/side bands, left/right.
    h.set (eqBandChanId (3), (float) eqChannelRight);
    panel.refresh();
    EXPECT_EQ (panel.getChannelMode(), 2);
    EXPECT_NEAR (panel.getTargetDb (1)[peak] - panel.getTargetDb (0)[peak], 6.0f, 0.2f); // right carries the bell
    EXPECT_GT (panel.getTargetDb (0)[10], 3.0f);             // left carries the low shelf
    EXPECT_NEAR (panel.getTargetDb (1)[10], 0.0f, 0.05f);

    // An inactive band on side does not count.
    h.set (eqBandChanId (3), 0.0f);
    h.set (eqBandChanId (1), 0.0f);
    h.set (eqBandChanId (4), (float) eqChannelSide);
    panel.refresh();
    EXPECT_EQ (panel.getChannelMode(), 0);
}

TEST_F (EqPanelTest, RecomputesOnlyWhenBandsModeOrDynamicOffsetsChange)
{
    panel.refresh();
    EXPECT_EQ (panel.getResponseComputations(), 1);
    panel.refresh();
    EXPECT_EQ (panel.getResponseComputations(), 1);

    struct Step
    {
        const char* name;
        std::function<void()> change;
        bool recompute;
    };
    const Step steps[] {
        { "threshold is not compared", [&] { h.set (eqBandDynThrId (3), -12.0f); }, false },
        { "a gain change", [&] { h.set (eqBandGainId (3), 2.0f); }, true },
        { "dynamic offset by 0.04 dB", [&] { publishDynamicGain (3, 0.04f); }, false },
        { "dynamic offset by 0.05 dB", [&] { publishDynamicGain (3, 0.0501f); }, true },
        { "an inactive band's channel", [&] { h.set (eqBandChanId (5), 3.0f); }, true },
        { "the same values again", [&] { h.set (eqBandGainId (3), 2.0f); }, false },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.name);
        const auto before = panel.getResponseComputations();
        step.change();
        panel.refresh();
        EXPECT_EQ (panel.getResponseComputations(), before + (step.recompute ? 1 : 0));
    }
}

TEST_F (EqPanelTest, DynamicOffsetsMoveAStaticBellOnTheCurve)
{
    // Gain 0 with a dynamic range: the bell sits at its current offset.
    h.set (eqBandDynRangeId (4), -12.0f);
    publishDynamicGain (4, -8.0f);
    panel.computeResponse();
    const auto& db = panel.getTargetDb (0);
    const auto dip = (int) (std::min_element (db.begin(), db.end()) - db.begin());
    EXPECT_NEAR (EqPanel::pointFrequency (dip), 3500.0, 110.0);
    EXPECT_NEAR (db[(size_t) dip], -8.0f, 0.1f);

    // Design gain plus offset stays within +-36 dB.
    h.set (eqBandGainId (4), 18.0f);
    publishDynamicGain (4, 30.0f);
    panel.computeResponse();
    // (Without the limit the bell would reach 48 dB; the 3 % point grid may miss the tip a little.)
    const auto top = *std::max_element (panel.getTargetDb (0).begin(), panel.getTargetDb (0).end());
    EXPECT_GT (top, 35.0f);
    EXPECT_LE (top, 36.01f);
}

TEST_F (EqPanelTest, CurveIgnoresTheHostRate)
{
    h.set (eqBandFreqId (5), 15000.0f);
    h.set (eqBandGainId (5), 8.0f);
    std::vector<std::array<float, EqPanel::numPoints>> curves;
    for (auto rate : { 44100.0, 96000.0 })
    {
        h.prepare (rate);
        EqPanel p (h.processor, h.processor.apvts);
        p.setSize (tileWidth, tileHeight);
        p.computeResponse();
        curves.push_back (p.getTargetDb (0));
    }
    EXPECT_EQ (curves[0], curves[1]);
}

//==============================================================================
TEST_F (EqPanelTest, AnalyserReadsAFullScaleSineAtZeroDbInItsBin)
{
    h.prepare (48000.0);
    // Bin 65 of 2048 at 48 kHz: 65 x 48000 / 2048 = 1523.4375 Hz, right on the bin.
    const auto sine = sineAt (1523.4375, 48000.0, 1.0f);

    for (int tick = 0; tick < 40; ++tick)
    {
        writeScope (sine, sine);
        panel.refresh();
    }

    const auto& spectrum = panel.getSpectrumDb (0);
    EXPECT_NEAR (spectrum[65], 0.0f, 0.1f);
    EXPECT_NEAR (spectrum[64], -6.0f, 0.2f); // the Hann window's main lobe
    EXPECT_NEAR (spectrum[66], -6.0f, 0.2f);
    EXPECT_LT (spectrum[71], -50.0f);
    EXPECT_TRUE (panel.isAnalyserValid());
    EXPECT_FALSE (panel.analyserShowsSecondTrace());

    // Analyser point 84 sits at 1525.5 Hz (bin 65.09, about -0.5 dB): the trace
    // reaches within about 2 px of the display's top.
    const auto area = panel.getCurveArea().toFloat();
    const auto bounds = panel.getAnalyserPath (0).getBounds();
    EXPECT_NEAR (bounds.getY(), area.getY(), 3.0f);
    EXPECT_FLOAT_EQ (bounds.getBottom(), area.getBottom());

    // No new audio, no new analysis: the picture stays as it is.
    const auto before = spectrum;
    panel.refresh();
    EXPECT_EQ (panel.getSpectrumDb (0), before);

    // Silence falls toward the -66 dB floor, slowly.
    const std::vector<float> silence (2048, 0.0f);
    writeScope (silence, silence);
    panel.refresh();
    EXPECT_NEAR (panel.getSpectrumDb (0)[65], -66.0f * 0.12f, 0.1f);
}

TEST_F (EqPanelTest, AnalyserSplitsMidAndSideAndSurvivesAZeroRate)
{
    h.prepare (48000.0);
    h.set (eqBandGainId (3), 6.0f);
    h.set (eqBandChanId (3), (float) eqChannelSide);

    // Left only: mid and side both carry half of it (-6 dB).
    const auto sine = sineAt (1523.4375, 48000.0, 1.0f);
    const std::vector<float> silence (2048, 0.0f);
    for (int tick = 0; tick < 40; ++tick)
    {
        writeScope (sine, silence);
        panel.refresh();
    }

    EXPECT_TRUE (panel.analyserShowsSecondTrace());
    EXPECT_NEAR (panel.getSpectrumDb (0)[65], -6.02f, 0.1f);
    EXPECT_NEAR (panel.getSpectrumDb (1)[65], -6.02f, 0.1f);

    // A rate of 0 puts every point at the top bin instead of dividing by it.
    h.processor.sampleRate = 0.0;
    writeScope (sine, silence);
    panel.refresh();
    const auto bounds = panel.getAnalyserPath (0).getBounds();
    EXPECT_TRUE (std::isfinite (bounds.getY()) && std::isfinite (bounds.getHeight()));
    EXPECT_TRUE (panel.getCurveArea().toFloat().expanded (0.01f).contains (bounds));
}

// Band 1 on the left channel with silence coming in: the analyser's second trace is a
// flat line along the display's bottom edge. A resize redraws the whole tile, and the
// ticks after it only the display: nothing of the old display may stay on the screen.
TEST_F (EqPanelTest, AResizeLeavesNothingOfTheOldDisplayOnTheScreen)
{
    h.prepare (48000.0);
    h.set (eqBandGainId (1), 4.0f);
    h.set (eqBandChanId (1), (float) eqChannelLeft);
    panel.setVisible (true);
    ScreenImage screen (panel);

    const std::vector<float> silence (2048, 0.0f);
    const auto ticks = [&] (int count)
    {
        for (int tick = 0; tick < count; ++tick)
        {
            writeScope (silence, silence);
            panel.refresh();
            screen.present();
        }
    };
    ticks (40);
    ASSERT_EQ (panel.getChannelMode(), 2);
    ASSERT_TRUE (panel.analyserShowsSecondTrace());

    // Smaller and back, then narrower and shorter than the default tile of the editor.
    for (const auto size : { juce::Point<int> (360, 480), juce::Point<int> (tileWidth, tileHeight),
                             juce::Point<int> (240, 560) })
    {
        SCOPED_TRACE (size.toString());
        panel.setSize (size.x, size.y);
        screen.present();
        ticks (3);
        EXPECT_EQ (screen.stalePixels(), 0) << screen.stale().bounds.toString();
    }
}

//==============================================================================
TEST_F (EqPanelTest, NodesAreFilledOnlyForActiveBandsInTheirCurrentColour)
{
    h.set (eqBandFreqId (4), 100.0f);
    h.set (eqBandGainId (4), 6.0f);
    panel.refresh();

    juce::Image image (juce::Image::ARGB, tileWidth, tileHeight, true);
    {
        juce::Graphics g (image);
        panel.paint (g);
    }

    // Band 4 now sits at 100 Hz: its node takes the 100-Hz colour, its knob keeps its own.
    const auto active = node (4).roundToInt();
    const auto expected = heatColour (std::log (10.0f) / std::log (2000.0f), 1.0f);
    const auto pixel = image.getPixelAt (active.x, active.y);
    // 230/255 alpha over the dark display: each channel within 30 of the colour.
    EXPECT_NEAR (pixel.getRed(), expected.getRed(), 30);
    EXPECT_NEAR (pixel.getGreen(), expected.getGreen(), 30);
    EXPECT_NEAR (pixel.getBlue(), expected.getBlue(), 30);
    EXPECT_EQ (panel.getFreqKnob (4)->slider.findColour (juce::Slider::rotarySliderFillColourId),
               heatColour (EqPanel::bandColourPosition (4), 1.0f));

    // Band 5 (8 kHz, flat) is an outline: inside it (3 px above the 0 dB line and the
    // curve on it) the display shows, not the node's colour.
    const auto inactive = node (5).roundToInt();
    const auto hollow = image.getPixelAt (inactive.x, inactive.y - 3);
    const auto colour5 = heatColour (EqPanel::bandColourPosition (5), 1.0f);
    EXPECT_GT (std::abs (hollow.getRed() - colour5.getRed()) + std::abs (hollow.getGreen() - colour5.getGreen())
                   + std::abs (hollow.getBlue() - colour5.getBlue()),
               120);
}

TEST_F (EqPanelTest, MidSideLegendKeepsOnlyTheDashedKeyInANarrowDisplay)
{
    // Band 4 lifts 100 Hz on the mid channel: the display shows mid and side.
    h.set (eqBandFreqId (4), 100.0f);
    h.set (eqBandGainId (4), 6.0f);
    h.set (eqBandChanId (4), (float) eqChannelMid);

    // The legend row runs 7 px below the display's top (y 53), 12 px high, over its
    // width less 7 px each side. From the right: "S" in the last 10 px, 5-px dashes every
    // 9 px in the rest of a 46-px block, then a 46-px block with a solid line and "M",
    // when there is room for it. The dashes lie on rows 58 and 59.
    struct Case
    {
        const char* name;
        int width;
        std::vector<int> dashStarts;
        int sideLetter;            // left edge of the "S" cell
        juce::Range<int> solidKey; // the solid line; empty when neither it nor "M" may show
        int midLetter;             // left edge of the "M" cell, when shown
    };
    const Case cases[] {
        { "wide", tileWidth, { 337, 346, 355, 364 }, 373, { 291, 321 }, 327 },
        { "narrow", 60, { 23 }, 33, {}, 0 }, // display 34 px: 20 px of legend
    };

    // The keys are drawn at 0.85 alpha (the solid one at 1): count anything within 250
    // of the accent, which the dark display, its grid and the band nodes are far from.
    const auto accent = moduleAccentColour (moduleEq, 1.0f);
    const auto accentIn = [&accent] (const juce::Image& image, juce::Rectangle<int> area)
    { return pixelsNear (image, area, accent, 250); };
    const auto cell = [] (int x) { return juce::Rectangle<int> (x, 53, 10, 12); };

    // A letter as the legend draws it, alone on the display's well.
    const auto letterPixels = [&] (const char* letter, int x, float alpha)
    {
        juce::Image reference (juce::Image::ARGB, tileWidth, tileHeight, true);
        juce::Graphics g (reference);
        g.setColour (displayWellColour (0.03f));
        g.fillRect (cell (x));
        g.setFont (boldFont (9.5f));
        g.setColour (accent.withAlpha (alpha));
        g.drawText (letter, cell (x).toFloat(), juce::Justification::centredLeft, false);
        return accentIn (reference, cell (x));
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        panel.setSize (c.width, tileHeight);
        panel.refresh();
        ASSERT_EQ (panel.getChannelMode(), 1);

        juce::Image image (juce::Image::ARGB, c.width, tileHeight, true);
        {
            juce::Graphics g (image);
            panel.paint (g);
        }

        // Dashes, not a line: each dash inked, each gap after it (up to the letter) empty.
        for (const auto start : c.dashStarts)
        {
            EXPECT_GE (accentIn (image, { start, 58, 5, 2 }), 9) << start;
            const auto gapEnd = std::min (start + 9, c.sideLetter);
            EXPECT_EQ (accentIn (image, { start + 5, 53, gapEnd - start - 5, 12 }), 0) << start;
        }

        // "S" and not "M" in the dashed key's cell ("M" inks several pixels more).
        const auto s = letterPixels ("S", c.sideLetter, 0.85f);
        ASSERT_GT (std::abs (letterPixels ("M", c.sideLetter, 0.85f) - s), 4);
        EXPECT_NEAR (accentIn (image, cell (c.sideLetter)), s, 2);

        // Left of the dashes: the solid key and "M", or nothing at all.
        const auto display = panel.getCurveArea();
        const auto legendLeft = c.dashStarts.front();
        if (c.solidKey.isEmpty())
        {
            EXPECT_EQ (accentIn (image, { display.getX(), 53, legendLeft - display.getX(), 12 }), 0);
        }
        else
        {
            EXPECT_GE (accentIn (image, { c.solidKey.getStart(), 58, c.solidKey.getLength(), 2 }),
                       2 * c.solidKey.getLength() - 2);
            const auto m = letterPixels ("M", c.midLetter, 1.0f);
            EXPECT_NEAR (accentIn (image, cell (c.midLetter)), m, 2);
            EXPECT_EQ (accentIn (image, { display.getX(), 53, c.solidKey.getStart() - display.getX(), 12 }), 0);
        }
    }
}

TEST_F (EqPanelTest, HeatColourFollowsTheTheme)
{
    EXPECT_EQ (heatColour (0.0f, 1.0f), juce::Colour::fromHSV (0.02f, 0.85f, 1.0f, 1.0f));
    EXPECT_EQ (heatColour (2.0f, 1.0f), heatColour (1.0f, 1.0f));
    applyTheme (themeMono);
    EXPECT_EQ (heatColour (1.0f, 1.0f), juce::Colours::white);
    EXPECT_NEAR (heatColour (-1.0f, 0.5f).getAlpha(), 128, 1);

    // The knobs follow a theme change on the next tick.
    panel.refresh();
    EXPECT_EQ (panel.getGainKnob (2)->slider.findColour (juce::Slider::rotarySliderFillColourId),
               heatColour (EqPanel::bandColourPosition (2), 1.0f));
}
//==============================================================================
// With no audio running, one tick after a band setting changes the display is
// repainted with what it now shows, even when neither trace moves: L to M keeps the
// bell on the solid trace and the dashed one flat, but the legend and the label change.
TEST_F (EqPanelTest, DisplayFollowsEveryDrawnBandSettingOnTheNextTick)
{
    panel.setVisible (true);
    auto& repaints = RepaintRecorder::attachTo (panel);
    auto settle = [this]
    {
        for (int tick = 0; tick < 60; ++tick)
            panel.refresh();
    };

    panel.selectBand (3);
    h.set (eqBandGainId (3), 6.0f);

    struct Step
    {
        int chan;
        int mode;
    };
    const Step steps[] { { eqChannelLeft, 2 }, { eqChannelSide, 1 },  { eqChannelLeft, 2 },
                         { eqChannelMid, 1 },  { eqChannelRight, 2 }, { eqChannelStereo, 0 } };

    for (const auto& step : steps)
    {
        SCOPED_TRACE ("chan " + std::to_string (step.chan));
        settle();
        repaints.clear();

        h.set (eqBandChanId (3), (float) step.chan);
        panel.refresh();

        EXPECT_EQ (panel.getChannelMode(), step.mode);
        EXPECT_TRUE (repaints.covers (panel.getCurveArea()));
        EXPECT_EQ (panel.getResponsePath (1).isEmpty(), step.mode == 0); // the dashed trace
    }

    // Settings that move only nodes and labels, the curve staying flat where they are.
    struct Change
    {
        const char* what;
        juce::String id;
        float value;
    };
    panel.selectBand (4);
    const Change changes[] { { "channel of the selected, inactive band", eqBandChanId (4), (float) eqChannelLeft },
                             { "dynamic range of a flat bell (its node fills)", eqBandDynRangeId (5), 6.0f },
                             { "frequency of an inactive band", eqBandFreqId (2), 400.0f } };

    for (const auto& change : changes)
    {
        SCOPED_TRACE (change.what);
        settle();
        repaints.clear();

        const auto curve = panel.getDrawnDb (0);
        h.set (change.id, change.value);
        panel.refresh();

        EXPECT_EQ (panel.getDrawnDb (0), curve);
        EXPECT_TRUE (repaints.covers (panel.getCurveArea()));
    }

    // A settled display with nothing changed is left alone.
    settle();
    repaints.clear();
    panel.refresh();
    EXPECT_TRUE (repaints.nothingRequested());
}

//==============================================================================
TEST_F (EqPanelTest, ABellRestsOnTheCurveWhileTheEqDoesNotRun)
{
    h.prepare();
    h.processor.editorOpened(); // the displays are written only while an editor is open
    h.set (eqBandFreqId (3), 250.0f);
    h.set (eqBandDynThrId (3), -40.0f);
    h.set (eqBandDynRangeId (3), -6.0f);

    const auto at250 = [this]
    {
        const auto& db = panel.getTargetDb (0);
        auto nearest = 0;
        for (int i = 0; i < EqPanel::numPoints; ++i)
            if (std::abs (std::log (EqPanel::pointFrequency (i) / 250.0)) < std::abs (std::log (EqPanel::pointFrequency (nearest) / 250.0)))
                nearest = i;
        return db[(size_t) nearest];
    };

    // Running on a loud 250 Hz tone, the dynamic bell cuts.
    const auto tone = sineAt (250.0, 48000.0, 0.5f, 24000);
    h.run (tone);
    panel.refresh();
    ASSERT_LT (at250(), -1.0f);

    // Off, and the range back to 0 dB: the curve is flat at once.
    h.set ("eq.on", 0.0f);
    h.run (tone);
    h.set (eqBandDynRangeId (3), 0.0f);
    panel.refresh();
    EXPECT_NEAR (at250(), 0.0f, 0.01f);

    // Off with the range set again: the bell rests at its static gain, where it sits on
    // silence while running, not where the EQ last left it.
    h.set (eqBandDynRangeId (3), -6.0f);
    panel.refresh();
    EXPECT_NEAR (at250(), 0.0f, 0.01f);

    h.processor.editorClosed();
}
