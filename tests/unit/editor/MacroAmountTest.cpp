#include "editor/MacroBar.h"
#include "engine/ParameterNames.h"
#include "engine/VelmoAudioProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

// A mapping's amount is held on its target's own step, counted from 0, and its text is fine
// enough to tell every step apart: what the row shows is what it holds, and typing the shown
// text (or any amount) back sets exactly that.

namespace
{
using MapPanel = MacroBar::MapPanel;

class MacroAmountTest : public ::testing::Test
{
protected:
    // A panel of macro 1 with this one mapping.
    std::unique_ptr<MapPanel> panelFor (const juce::String& paramId)
    {
        while (processor.getNumMacroMappings (1) > 0)
            processor.removeMacroMapping (1, 0);
        processor.addMacroMapping (1, paramId);
        return std::make_unique<MapPanel> (processor, 1);
    }

    VelmoAudioProcessor processor;
};

// The step the target's own value moves by: its interval, a whole step for choices and switches.
double ownStep (const juce::RangedAudioParameter& parameter)
{
    return parameter.isDiscrete() || parameter.isBoolean() ? 1.0 : (double) parameter.getNormalisableRange().interval;
}
} // namespace

TEST_F (MacroAmountTest, EveryAmountOfEveryTargetReadsBackFromItsText)
{
    for (const auto& id : processor.getMappableParameterIds())
    {
        SCOPED_TRACE (id);
        const auto panel = panelFor (id);
        auto& slider = panel->rows[0]->amountSlider;
        const auto& parameter = *processor.apvts.getParameter (id);
        const auto& range = parameter.getNormalisableRange();

        // Minus to plus the span, on the target's own step.
        const auto step = ownStep (parameter);
        EXPECT_NEAR (slider.getInterval(), step, step * 1.0e-6);
        EXPECT_NEAR (slider.getMaximum(), range.end - range.start, step * 1.0e-3);
        EXPECT_EQ (slider.getMinimum(), -slider.getMaximum());

        const auto grid = slider.getInterval();
        const auto steps = juce::roundToInt (slider.getMaximum() / grid);
        int misread = 0;
        for (int k = -steps; k <= steps; ++k)
        {
            // Step k is its own amount, counted from 0 (so 0 itself is one).
            slider.setValue (k * grid, juce::dontSendNotification);
            const auto amount = slider.getValue();
            const auto text = slider.getTextFromValue (amount);
            const auto onGrid = std::abs (amount - k * grid) <= std::abs (amount) * 1.0e-12;

            // Typed back, the text lands on the same amount, which shows the same text.
            slider.setValue (slider.getValueFromText (text), juce::dontSendNotification);
            if ((! onGrid || slider.getValue() != amount || slider.getTextFromValue (slider.getValue()) != text)
                && ++misread <= 3)
                ADD_FAILURE() << "step " << k << " holds " << amount << ", shown \"" << text << "\", read back as "
                              << slider.getValue();
        }
        EXPECT_EQ (misread, 0);
    }
}

TEST_F (MacroAmountTest, TypedAmountsAreKeptAsTypedAndShownAsSet)
{
    struct Case
    {
        juce::String id;
        const char* typed;
        float amount; // exactly
        const char* shown;
    };
    const Case cases[] {
        { "dyn.attack", "+10", 10.0f, "+10 ms" },
        { "dyn.attack", "5", 5.0f, "+5.0 ms" },
        { "dyn.attack", "10.1", 10.1f, "+10.1 ms" },
        { "dyn.attack", "0", 0.0f, "0.0 ms" },
        { "util.gain", ".5", 0.5f, "+0.5 dB" },
        { "util.gain", "-.5", -0.5f, "-0.5 dB" },
        { "main.outGain", "0.21", 0.2f, "+0.2 dB" }, // the target's own 0.1 dB
        { "dly.offset", "+2.5 ms", 2.5f, "+2.5 ms" },
        { "dly.offset", "-12.5", -12.5f, "-12.5 ms" },
        { "dyn.ratio", "-2.4", -2.4f, "-2.4" },
        { "flt.knob", "LP 12.5", -0.125f, "-12.5" },
        { "dly.time", "1.234 s", 1234.0f, "+1234 ms" },
        { eqBandFreqId (3), "9.995k", 9995.0f, "+9995 Hz" },
        { eqBandFreqId (3), "-30k", -19980.0f, "-19980 Hz" }, // beyond the span: held at it
        { "dyn.mode", "1.4", 1.0f, "+1" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id + " given " + c.typed);
        const auto panel = panelFor (c.id);
        auto& slider = panel->rows[0]->amountSlider;
        slider.setValue (7.0, juce::sendNotificationSync); // away from every amount typed
        auto* box = slider.getTextBox();
        ASSERT_NE (box, nullptr);

        box->setText (c.typed, juce::sendNotificationSync); // as Return in the box does

        EXPECT_EQ (processor.getMacroMapping (1, 0).second, c.amount); // as the state holds it
        EXPECT_EQ (box->getText(), c.shown);
    }
}

TEST_F (MacroAmountTest, AFreshMappingHoldsTheAmountItsRowShows)
{
    // A quarter of the span falls between steps for many targets (Attack 24.975 ms,
    // Release 247.5 ms): the row would show a neighbouring step while the model held
    // another amount, and typing the shown text back would change nothing.
    for (const auto& id : processor.getMappableParameterIds())
    {
        SCOPED_TRACE (id);
        const auto panel = panelFor (id);
        const auto& slider = panel->rows[0]->amountSlider;
        EXPECT_EQ ((float) slider.getValue(), processor.getMacroMapping (1, 0).second);
    }
}
