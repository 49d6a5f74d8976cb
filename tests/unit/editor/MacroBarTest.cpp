#include "editor/MacroBar.h"
#include "support/ComponentTestTools.h"
#include "support/MessagePump.h"
#include "support/PrivateDisplay.h"
#include "support/TemporaryHome.h"
#include "ui/Theme.h"
#include "editor/VelmoAudioProcessorEditor.h"
#include "ui/VelmoLookAndFeel.h"
#include "engine/MacroModel.h"
#include "engine/ParameterLayout.h"
#include "engine/ParameterNames.h"
#include "engine/VelmoAudioProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace
{
using MapPanel = MacroBar::MapPanel;

juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> p)
{
    return syntheticMouseEvent (c, p, p);
}

// A press and release on a button, as the mouse delivers them.
void clickButton (juce::Button& b)
{
    // Button keeps its mouse overrides protected; the component's are public.
    auto& c = static_cast<juce::Component&> (b);
    const auto centre = b.getLocalBounds().getCentre().toFloat();
    c.mouseDown (mouseAt (b, centre));
    c.mouseUp (mouseAt (b, centre));
}

int itemIdFor (const VelmoAudioProcessor& processor, const juce::String& paramId)
{
    return processor.getMappableParameterIds().indexOf (paramId) + 1;
}

// The cached slot that moves this parameter from this macro, or null.
const MacroMappingSlot* findSlot (VelmoAudioProcessor& processor, const juce::String& paramId, int macro)
{
    const auto* target = processor.apvts.getRawParameterValue (paramId);
    const auto* slots = processor.getMacroMappingSlots();
    for (int i = 0; i < maxMacroMappings; ++i)
        if (slots[i].target == target && slots[i].macroIndex == macro)
            return slots + i;
    return nullptr;
}

void setRaw (VelmoAudioProcessor& processor, const juce::String& id, float value)
{
    auto* p = processor.apvts.getParameter (id);
    p->setValueNotifyingHost (p->convertTo0to1 (value));
}

class MacroBarTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        unsetenv ("VL_MACROMAP");
        applyTheme (themeRgb);
    }

    void TearDown() override { applyTheme (themeRgb); }

    VelmoAudioProcessor processor;
};
} // namespace

//==============================================================================
TEST_F (MacroBarTest, PanelSizeFollowsTheNumberOfRows)
{
    EXPECT_EQ (MapPanel::sizeForRows (3), juce::Rectangle<int> (420, 150));

    MapPanel energy (processor, 0); // the default macro: six mappings
    EXPECT_EQ (energy.rows.size(), 6u);
    EXPECT_EQ (energy.getWidth(), 420);
    EXPECT_EQ (energy.getHeight(), 26 * 6 + 72);

    MapPanel empty (processor, 1);
    EXPECT_TRUE (empty.rows.empty());
    EXPECT_EQ (empty.getHeight(), 72);

    empty.addBox.setSelectedId (itemIdFor (processor, "main.mix"), juce::dontSendNotification);
    empty.addButton.onClick();
    empty.addButton.onClick();
    empty.addButton.onClick();
    EXPECT_EQ (empty.rows.size(), 3u);
    EXPECT_EQ (empty.getBounds().getHeight(), 150);
}

// A damaged preset with 300 mappings on one macro: the panel lists the 24 that sound,
// 696 px high with its ADD row inside, not a 7,900-px column.
TEST_F (MacroBarTest, ADamagedPresetOpensAPanelOfTheMappingsThatSound)
{
    auto tree = processor.buildStateTree();
    auto macros = tree.getChildWithName ("MACROS");
    macros.removeAllChildren (nullptr);
    for (int i = 0; i < 300; ++i)
    {
        juce::ValueTree node ("MAP");
        node.setProperty ("macro", 0, nullptr);
        node.setProperty ("param", "sat.drive", nullptr);
        node.setProperty ("amount", 0.01, nullptr);
        macros.appendChild (node, nullptr);
    }
    processor.loadStateTree (tree);

    MapPanel panel (processor, 0);
    EXPECT_EQ (panel.rows.size(), (size_t) maxMacroMappings);
    EXPECT_EQ (panel.getHeight(), 26 * maxMacroMappings + 72);
    EXPECT_LE (panel.addButton.getBottom(), panel.getHeight() - 8);
}

TEST_F (MacroBarTest, RowsAreLaidOutInTheirColumns)
{
    MapPanel panel (processor, 0);
    // 420 wide: a = 400, remove column 20, amount 96, range 108, name 176.
    EXPECT_EQ (panel.nameEditor.getBounds(), juce::Rectangle<int> (10, 8, 400, 22));
    const auto& row = *panel.rows[1];
    EXPECT_EQ (row.nameLabel.getBounds(), juce::Rectangle<int> (10, 36 + 26, 176, 22));
    EXPECT_EQ (row.rangeLabel.getBounds(), juce::Rectangle<int> (186, 36 + 26, 108, 22));
    EXPECT_EQ (row.amountSlider.getBounds(), juce::Rectangle<int> (294, 36 + 26, 96, 22));
    EXPECT_EQ (row.removeButton.getBounds(), juce::Rectangle<int> (392, 36 + 26 + 3, 16, 16));
    EXPECT_EQ (panel.addButton.getBounds(), juce::Rectangle<int> (366, 36 + 6 * 26, 44, 22));
    EXPECT_EQ (panel.addBox.getBounds(), juce::Rectangle<int> (10, 36 + 6 * 26, 352, 22));
}

TEST_F (MacroBarTest, AddEditAndRemoveReachTheMacrosNodeAndTheCache)
{
    MapPanel panel (processor, 1);
    const auto id = juce::String ("util.balance");

    // ADD with nothing chosen does nothing.
    panel.addButton.onClick();
    EXPECT_EQ (processor.getNumMacroMappings (1), 0);

    panel.addBox.setSelectedId (itemIdFor (processor, id), juce::dontSendNotification);
    panel.addButton.onClick();
    ASSERT_EQ (panel.rows.size(), 1u);
    EXPECT_EQ (panel.rows[0]->paramId, id);
    EXPECT_EQ (panel.addBox.getSelectedId(), itemIdFor (processor, id)); // the choice stays

    const auto node = findMacroMapping (processor.getMacrosTree (false), 1, 0);
    ASSERT_TRUE (node.isValid());
    EXPECT_EQ (node.getProperty (macroIds::param).toString(), id);
    EXPECT_FLOAT_EQ ((float) node.getProperty (macroIds::amount), 0.5f); // a quarter of the 2-wide span
    ASSERT_NE (findSlot (processor, id, 1), nullptr);

    panel.rows[0]->amountSlider.setValue (-0.75, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (processor.getMacroMapping (1, 0).second, -0.75f);
    EXPECT_FLOAT_EQ (findSlot (processor, id, 1)->amount, -0.75f);
    EXPECT_EQ (panel.rows[0]->rangeLabel.getText(),
               processor.getParameterValueText (id, 0.0f) + " -> " + processor.getParameterValueText (id, -0.75f));

    clickButton (panel.rows[0]->removeButton);
    EXPECT_EQ (processor.getNumMacroMappings (1), 0);
    EXPECT_EQ (findSlot (processor, id, 1), nullptr);
    // Macro 0's defaults are untouched.
    EXPECT_EQ (processor.getNumMacroMappings (0), 6);
}

TEST_F (MacroBarTest, RemoveDefersTheRebuildUntilTheClickHasReturned)
{
    MapPanel panel (processor, 0);
    auto* firstButton = &panel.rows[0]->removeButton;
    juce::Component::SafePointer<juce::Component> watch (firstButton);

    clickButton (*firstButton);
    // The button whose click ran is still there; the model already lost the mapping.
    EXPECT_NE (watch.getComponent(), nullptr);
    EXPECT_EQ (panel.rows.size(), 6u);
    EXPECT_EQ (processor.getNumMacroMappings (0), 5);

    // Until the rebuild, the stale rows edit nothing.
    clickButton (panel.rows[1]->removeButton);
    panel.rows[2]->amountSlider.setValue (3.0, juce::sendNotificationSync);
    EXPECT_EQ (processor.getNumMacroMappings (0), 5);
    EXPECT_FLOAT_EQ (processor.getMacroMapping (0, 2).second, 0.45f); // sat.drive, now third

    ASSERT_TRUE (pumpUntil ([&] { return panel.rows.size() == 5u; }));
    EXPECT_EQ (watch.getComponent(), nullptr);
    EXPECT_EQ (panel.rows[0]->paramId, "dyn.makeup");
    EXPECT_EQ (panel.getHeight(), 26 * 5 + 72);
}

TEST_F (MacroBarTest, TimerRebuildsAfterARemovalWithoutAMessageLoop)
{
    MapPanel panel (processor, 0);
    clickButton (panel.rows[5]->removeButton);
    panel.timerCallback();
    ASSERT_EQ (panel.rows.size(), 5u);
    EXPECT_EQ (panel.rows[4]->paramId, "sat.color");
}

TEST_F (MacroBarTest, AmountSliderRangeAndStepFollowTheTarget)
{
    struct Case
    {
        const char* name;
        juce::String paramId;
        double span, interval;
    };
    const Case cases[] {
        { "continuous 0..1", "sat.drive", 1.0, 0.01 },
        { "continuous -12..12 in tenths", "main.outGain", 24.0, 0.1 },
        { "a span of 99.9 in tenths", "dyn.attack", 99.9, 0.1 },
        { "a span of 100 in halves", "dly.offset", 100.0, 0.5 },
        { "choice of four", "dyn.mode", 3.0, 1.0 },
        { "switch", "rev.freeze", 1.0, 1.0 },
        { "wide 20..20000", eqBandFreqId (3), 19980.0, 1.0 },
        { "unknown parameter", "no.such", 1.0, 0.01 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Start each case from an empty macro 2.
        while (processor.getNumMacroMappings (2) > 0)
            processor.removeMacroMapping (2, 0);
        processor.addMacroMapping (2, c.paramId);

        MapPanel panel (processor, 2);
        ASSERT_EQ (panel.rows.size(), 1u);
        const auto& slider = panel.rows[0]->amountSlider;
        EXPECT_DOUBLE_EQ (slider.getMinimum(), -c.span);
        EXPECT_DOUBLE_EQ (slider.getMaximum(), c.span);
        EXPECT_DOUBLE_EQ (slider.getInterval(), c.interval);
        EXPECT_TRUE ((bool) slider.getProperties()["bipolar"]);
        EXPECT_EQ (slider.getSliderStyle(), juce::Slider::LinearHorizontal);
        // A parameter the state lacks still gets a row, named by its ID.
        if (c.paramId == "no.such")
        {
            EXPECT_EQ (panel.rows[0]->nameLabel.getText(), "no.such");
            EXPECT_EQ (panel.rows[0]->rangeLabel.getText(), "0.00 -> 0.00");
        }
    }
}

TEST_F (MacroBarTest, ChoiceTargetsLandOnWholeSteps)
{
    setRaw (processor, "dyn.mode", 1.0f); // Glue
    processor.addMacroMapping (3, "dyn.mode");
    MapPanel panel (processor, 3);
    auto& row = *panel.rows[0];

    EXPECT_DOUBLE_EQ (row.amountSlider.getValue(), 2.0); // to the farther end, Multi
    row.amountSlider.setValue (1.4, juce::sendNotificationSync); // snaps to a whole step
    EXPECT_FLOAT_EQ (processor.getMacroMapping (3, 0).second, 1.0f);
    EXPECT_EQ (row.rangeLabel.getText(), "Glue -> Vocal");
}

TEST_F (MacroBarTest, RangeTextWarnsWhenTheLegRunsIntoTheEndStop)
{
    // util.balance: range -1..1, standing at 0.
    processor.addMacroMapping (1, "util.balance");
    MapPanel panel (processor, 1);
    auto& row = *panel.rows[0];

    row.amountSlider.setValue (1.5, juce::sendNotificationSync);
    EXPECT_EQ (row.rangeLabel.findColour (juce::Label::textColourId), theme::warnColour);
    EXPECT_EQ (row.rangeLabel.getTooltip(), "The top of this leg is against the control's end stop");
    EXPECT_EQ (row.rangeLabel.getText(),
               processor.getParameterValueText ("util.balance", 0.0f) + " -> "
                   + processor.getParameterValueText ("util.balance", 1.0f));

    row.amountSlider.setValue (0.5, juce::sendNotificationSync);
    EXPECT_EQ (row.rangeLabel.findColour (juce::Label::textColourId), theme::textDim);
    EXPECT_EQ (row.rangeLabel.getTooltip(), "Where this control starts and where full macro travel lands it");

    // The timer keeps the start current while the control moves elsewhere.
    setRaw (processor, "util.balance", 0.8f);
    panel.timerCallback();
    EXPECT_EQ (row.rangeLabel.findColour (juce::Label::textColourId), theme::warnColour);
    EXPECT_EQ (row.rangeLabel.getText(),
               processor.getParameterValueText ("util.balance", 0.8f) + " -> "
                   + processor.getParameterValueText ("util.balance", 1.0f));
}

TEST_F (MacroBarTest, NameIsTrimmedUpperCasedAndLimited)
{
    MapPanel panel (processor, 2);
    EXPECT_EQ (panel.nameEditor.getText(), "MACRO 3");

    panel.nameEditor.setText ("  warm  ", false);
    panel.nameEditor.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)); // delivered as a message
    EXPECT_TRUE (pumpUntil ([&] { return processor.getMacroName (2) == "WARM"; }));
    EXPECT_EQ (panel.nameEditor.getText(), "WARM");

    panel.nameEditor.setText ("   ", false);
    panel.applyName();
    EXPECT_EQ (processor.getMacroName (2), "MACRO 3");

    panel.nameEditor.setText ({}, false);
    panel.nameEditor.insertTextAtCaret ("abcdefghijklmnop");
    EXPECT_EQ (panel.nameEditor.getText(), "abcdefghijkl");
}

TEST_F (MacroBarTest, RowsFollowMappingsReplacedUnderAnOpenPanel)
{
    MapPanel panel (processor, 0);
    ASSERT_EQ (panel.rows[0]->paramId, "dyn.threshold");

    // A factory chain (or preset, A/B, host state) swaps macro 0's mappings.
    processor.replaceMacroZeroMappings ("WIDE", { { "main.mix", 0.2f }, { "util.width", 50.0f } });

    // Edits through the stale rows must not land on the new mappings.
    panel.rows[0]->amountSlider.setValue (-30.0, juce::sendNotificationSync);
    clickButton (panel.rows[1]->removeButton);
    EXPECT_EQ (processor.getNumMacroMappings (0), 2);
    EXPECT_FLOAT_EQ (processor.getMacroMapping (0, 0).second, 0.2f);
    EXPECT_FLOAT_EQ (processor.getMacroMapping (0, 1).second, 50.0f);

    panel.timerCallback();
    ASSERT_EQ (panel.rows.size(), 2u);
    EXPECT_EQ (panel.rows[0]->paramId, "main.mix");
    EXPECT_EQ (panel.rows[1]->paramId, "util.width");
    EXPECT_EQ (panel.nameEditor.getText(), "WIDE");
    EXPECT_EQ (panel.getHeight(), 26 * 2 + 72);

    // Same targets, new amounts (a compare slot with the same mappings): the slider follows.
    processor.replaceMacroZeroMappings ("WIDE", { { "main.mix", -0.4f }, { "util.width", 50.0f } });
    auto* firstRow = panel.rows[0].get();
    panel.timerCallback();
    EXPECT_EQ (panel.rows[0].get(), firstRow);
    EXPECT_DOUBLE_EQ (panel.rows[0]->amountSlider.getValue(), -0.4);
}

namespace
{
// A label opens its editor only for a click that lands on it on screen: the panel
// goes on the desktop for these tests with the editor's look-and-feel, as inside its
// call-out box.
struct OnDesktop
{
    explicit OnDesktop (juce::Component& c) : component (c)
    {
        component.setLookAndFeel (&lookAndFeel);
        component.addToDesktop (0);
        component.setVisible (true);
    }

    ~OnDesktop()
    {
        component.removeFromDesktop();
        component.setLookAndFeel (nullptr);
    }

    static bool available()
    {
        return std::getenv ("DISPLAY") != nullptr
            && juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
    }

    juce::Component& component;
    VelmoLookAndFeel lookAndFeel;
};

// A press and release on a component, delivered as the mouse does.
void clickOn (juce::Component& c, juce::Point<float> at, int clicks = 1)
{
    const auto mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
    c.mouseDown (syntheticMouseEvent (c, at, at, mods, clicks));
    c.mouseUp (syntheticMouseEvent (c, at, at, mods, clicks));
}

// A click on an amount's text, as a user opens it for typing: the editor it opened.
juce::TextEditor* openAmountEditor (juce::Label& box)
{
    clickOn (box, box.getLocalBounds().getCentre().toFloat());
    return box.getCurrentTextEditor();
}

// Types into a row's amount as a user does: a click on the amount's text opens the
// editor, the text goes in, and Return or Escape is pressed; the editor handles the
// key as a message.
void typeIntoAmount (MapPanel::AmountSlider& slider, const juce::String& text,
                     juce::KeyPress key = juce::KeyPress (juce::KeyPress::returnKey))
{
    auto* box = slider.getTextBox();
    ASSERT_NE (box, nullptr);
    auto* editor = openAmountEditor (*box);
    ASSERT_NE (editor, nullptr);

    editor->setText (text, false);
    editor->keyPressed (key);
    EXPECT_TRUE (pumpUntil ([box] { return ! box->isBeingEdited(); }));
}

// The amount of mapping k of a macro once the processor's saved state is loaded again.
float savedAmount (VelmoAudioProcessor& processor, int macro, int k)
{
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    VelmoAudioProcessor reloaded;
    reloaded.setStateInformation (saved.getData(), (int) saved.getSize());
    return reloaded.getMacroMapping (macro, k).second;
}
} // namespace

TEST_F (MacroBarTest, TypedAmountsReachTheModelTheCacheAndTheSavedState)
{
    struct Case
    {
        juce::String paramId;
        const char* typed;
        float amount;
        const char* shown;
    };
    const Case cases[] {
        { eqBandFreqId (2), "+300 Hz", 300.0f, "+300 Hz" },
        { eqBandFreqId (2), "1k", 1000.0f, "+1000 Hz" },
        { eqBandFreqId (2), "30k", 19980.0f, "+19980 Hz" }, // beyond the span: held at it
        { "dyn.threshold", "-12", -12.0f, "-12.0 dB" },
        { "sat.drive", "25", 0.25f, "+25 %" },
        { "util.balance", "L 20", -0.2f, "-20" },
        { "dyn.mode", "-1", -1.0f, "-1" },
    };

    if (! OnDesktop::available())
        GTEST_SKIP() << "no display";

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.paramId + " given " + c.typed);
        while (processor.getNumMacroMappings (2) > 0)
            processor.removeMacroMapping (2, 0);
        processor.addMacroMapping (2, c.paramId);

        MapPanel panel (processor, 2);
        OnDesktop shown (panel);
        auto& slider = panel.rows[0]->amountSlider;
        typeIntoAmount (slider, c.typed);

        EXPECT_NEAR (processor.getMacroMapping (2, 0).second, c.amount, 1.0e-5f);
        ASSERT_NE (findSlot (processor, c.paramId, 2), nullptr);
        EXPECT_NEAR (findSlot (processor, c.paramId, 2)->amount, c.amount, 1.0e-5f);
        EXPECT_NEAR (savedAmount (processor, 2, 0), c.amount, 1.0e-5f);
        EXPECT_EQ (slider.getTextBox()->getText(), c.shown);
    }
}

TEST_F (MacroBarTest, RejectedTextAndEscapeLeaveTheAmount)
{
    struct Case
    {
        const char* name;
        const char* typed;
        juce::KeyPress key;
    };
    const Case cases[] {
        { "text that means nothing", "loud", juce::KeyPress (juce::KeyPress::returnKey) },
        { "a unit of another kind", "-12 Hz", juce::KeyPress (juce::KeyPress::returnKey) },
        { "empty text", "", juce::KeyPress (juce::KeyPress::returnKey) },
        { "Escape", "-6", juce::KeyPress (juce::KeyPress::escapeKey) },
    };

    if (! OnDesktop::available())
        GTEST_SKIP() << "no display";

    MapPanel panel (processor, 0); // ENERGY: Threshold by -18 dB first
    OnDesktop shown (panel);
    auto& slider = panel.rows[0]->amountSlider;
    ASSERT_EQ (panel.rows[0]->paramId, "dyn.threshold");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        typeIntoAmount (slider, c.typed, c.key);
        EXPECT_FLOAT_EQ (processor.getMacroMapping (0, 0).second, -18.0f);
        EXPECT_FLOAT_EQ (findSlot (processor, "dyn.threshold", 0)->amount, -18.0f);
        EXPECT_FLOAT_EQ (savedAmount (processor, 0, 0), -18.0f);
        EXPECT_EQ (slider.getTextBox()->getText(), "-18.0 dB");
    }
}

// An amount loaded between the target's steps (an older state, an edited preset), or a
// loaded -0, stands on the fader's nearest step, showing that step's text. Typing any
// amount sets it as it reads, also the one the row shows; zero is held as 0; and until
// the user types, the loaded amount stays as it sounds.
TEST_F (MacroBarTest, ATypedAmountLandsAlsoWhereTheFaderAlreadyShowsIt)
{
    struct Case
    {
        const char* name;
        juce::String paramId;
        float loaded;
        const char* typed; // null: the editor is opened and closed with Return, untouched
        float amount;      // exactly, sign and all
    };
    const Case cases[] {
        { "Attack 5.03 shown +5.0 ms, given +5.0", "dyn.attack", 5.03f, "+5.0", 5.0f },
        { "Attack 5.03, given the text shown", "dyn.attack", 5.03f, "+5.0 ms", 5.0f },
        { "Stereo Offset 2.2 shown +2.0 ms", "dly.offset", 2.2f, "+2.0", 2.0f },
        { "Release 247.5 shown +248 ms", "dyn.release", 247.5f, "+248", 248.0f },
        { "Attack -0.04 rounds to 0, not -0", "dyn.attack", 1.0f, "-0.04", 0.0f },
        { "a loaded -0 given 0", "dyn.attack", -0.0f, "0", 0.0f },
        { "Return without typing keeps 5.03", "dyn.attack", 5.03f, nullptr, 5.03f },
        { "text that means nothing keeps 5.03", "dyn.attack", 5.03f, "loud", 5.03f },
    };

    if (! OnDesktop::available())
        GTEST_SKIP() << "no display";

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Loaded as a state holds it: the model takes amounts as they come.
        auto tree = processor.buildStateTree();
        auto macros = tree.getChildWithName (macroIds::macros);
        for (int i = macros.getNumChildren(); --i >= 0;)
            if (readMappingMacro (macros.getChild (i)) == 2)
                macros.removeChild (i, nullptr);
        juce::ValueTree node (macroIds::map);
        node.setProperty (macroIds::macro, 2, nullptr);
        node.setProperty (macroIds::param, c.paramId, nullptr);
        node.setProperty (macroIds::amount, (double) c.loaded, nullptr);
        macros.appendChild (node, nullptr);
        processor.loadStateTree (tree);
        ASSERT_EQ (processor.getMacroMapping (2, 0).second, c.loaded);
        ASSERT_EQ (std::signbit (processor.getMacroMapping (2, 0).second), std::signbit (c.loaded));

        MapPanel panel (processor, 2);
        OnDesktop shown (panel);
        auto* box = panel.rows[0]->amountSlider.getTextBox();
        ASSERT_NE (box, nullptr);

        // As a user types: the editor opens with its text selected, and the keys replace it.
        auto* editor = openAmountEditor (*box);
        ASSERT_NE (editor, nullptr);
        if (c.typed != nullptr)
            editor->insertTextAtCaret (c.typed);
        editor->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        EXPECT_TRUE (pumpUntil ([box] { return ! box->isBeingEdited(); }));
        panel.timerCallback();

        const auto amount = processor.getMacroMapping (2, 0).second;
        EXPECT_EQ (amount, c.amount);
        EXPECT_EQ (std::signbit (amount), std::signbit (c.amount));
        const auto* slot = findSlot (processor, c.paramId, 2);
        ASSERT_NE (slot, nullptr);
        if (slot != nullptr)
        {
            EXPECT_EQ (slot->amount, c.amount); // what sounds
        }
        EXPECT_EQ (std::signbit (savedAmount (processor, 2, 0)), std::signbit (c.amount));
        EXPECT_EQ (box->getText(), panel.rows[0]->amountSlider.getTextFromValue ((double) c.amount));
    }
}

// The amount's editor opens on the same 50 px as the text it replaces, where JUCE's
// editor keeps only 40 px for text: a long amount is squeezed, then set smaller, so
// that all of it shows; a short one keeps the row's 11 px.
TEST_F (MacroBarTest, ALongAmountShowsWholeWhileBeingEdited)
{
    struct Case
    {
        juce::String paramId;
        float amount;
        const char* shown;
        bool keepsTheRowsFont;
    };
    const Case cases[] {
        { eqBandFreqId (2), -19980.0f, "-19980 Hz", false },
        { "util.gain", -120.0f, "-120.0 dB", false },
        { "sat.drive", 0.25f, "+25 %", true },
    };

    if (! OnDesktop::available())
        GTEST_SKIP() << "no display";

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.shown);
        while (processor.getNumMacroMappings (2) > 0)
            processor.removeMacroMapping (2, 0);
        processor.addMacroMapping (2, c.paramId);
        processor.setMacroMappingAmount (2, 0, c.amount);

        MapPanel panel (processor, 2);
        OnDesktop shown (panel);
        auto* box = panel.rows[0]->amountSlider.getTextBox();
        ASSERT_NE (box, nullptr);
        auto* editor = openAmountEditor (*box);
        ASSERT_NE (editor, nullptr);
        ASSERT_EQ (editor->getText(), c.shown);

        EXPECT_EQ (editor->getBounds(), box->getLocalBounds());
        const auto text = editor->getTextBounds ({ 0, editor->getTotalNumChars() }).getBounds();
        EXPECT_GE (text.getX(), editor->getBorder().getLeft());
        EXPECT_LE (text.getRight(), editor->getWidth() - editor->getBorder().getRight());
        if (c.keepsTheRowsFont)
        {
            EXPECT_FLOAT_EQ (editor->getFont().getHeight(), box->getFont().getHeight());
            EXPECT_FLOAT_EQ (editor->getFont().getHorizontalScale(), 1.0f);
        }
        box->hideEditor (true);
    }
}

TEST_F (MacroBarTest, ClickOnTheTextOrDoubleClickOnTheFaderOpensTheEditor)
{
    if (! OnDesktop::available())
        GTEST_SKIP() << "no display";

    MapPanel panel (processor, 0);
    OnDesktop shown (panel);
    auto& slider = panel.rows[0]->amountSlider;
    auto* box = slider.getTextBox();
    ASSERT_NE (box, nullptr);
    EXPECT_LT (box->getRight(), slider.getWidth() / 2 + 10); // at the left of the fader

    clickOn (*box, box->getLocalBounds().getCentre().toFloat());
    EXPECT_TRUE (box->isBeingEdited());
    box->hideEditor (true);

    // Right of the fader's centre: a fader that jumped to the click would turn -18 dB
    // into a positive amount before the double-click opened anything.
    const juce::Point<float> onFader ((float) slider.getWidth() - 6.0f, (float) slider.getHeight() / 2.0f);
    clickOn (slider, onFader, 1);
    EXPECT_FALSE (box->isBeingEdited());
    clickOn (slider, onFader, 2);
    slider.mouseDoubleClick (syntheticMouseEvent (slider, onFader, onFader,
                                                  juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 2));
    EXPECT_TRUE (box->isBeingEdited());
    box->hideEditor (true);
    EXPECT_FLOAT_EQ (processor.getMacroMapping (0, 0).second, -18.0f);
}

TEST_F (MacroBarTest, ShiftAtThePressDragsTheAmountFinely)
{
    // EQ frequency: the amount spans -19980..19980 Hz. A 10 px drag is 1/25 of the
    // normal 250 px sweep and 1/200 of the 2000 px fine one.
    struct Case
    {
        const char* name;
        juce::ModifierKeys mods;
        float amount;
    };
    const Case cases[] {
        { "normal", juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1598.0f },
        { "fine", juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier), 200.0f },
    };

    processor.addMacroMapping (1, eqBandFreqId (2));
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        processor.setMacroMappingAmount (1, 0, 0.0f);
        MapPanel panel (processor, 1);
        auto& slider = panel.rows[0]->amountSlider;

        const juce::Point<float> start (70.0f, 11.0f), end (80.0f, 11.0f);
        slider.mouseDown (syntheticMouseEvent (slider, start, start, c.mods));
        slider.mouseDrag (syntheticMouseEvent (slider, end, start, c.mods));
        slider.mouseUp (syntheticMouseEvent (slider, end, start, c.mods));

        EXPECT_NEAR (processor.getMacroMapping (1, 0).second, c.amount, 1.0f); // one 1 Hz step
    }
}

TEST_F (MacroBarTest, DetachedPanelIsInert)
{
    MapPanel panel (processor, 0);
    panel.detach();
    EXPECT_TRUE (panel.isDetached());

    panel.rows[0]->amountSlider.setValue (-1.0, juce::sendNotificationSync);
    clickButton (panel.rows[1]->removeButton);
    panel.nameEditor.setText ("gone", false);
    panel.applyName();
    panel.timerCallback();
    pumpFor (20);

    EXPECT_EQ (processor.getNumMacroMappings (0), 6);
    EXPECT_FLOAT_EQ (processor.getMacroMapping (0, 0).second, -18.0f);
    EXPECT_EQ (processor.getMacroName (0), "ENERGY");
}

//==============================================================================
TEST_F (MacroBarTest, BarBuildsFourMacroKnobsWithMapButtons)
{
    MacroBar bar (processor);
    bar.setBounds (0, 0, 1280, 64);

    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE (i);
        auto& knob = bar.getKnob (i);
        ASSERT_NE (knob.getParameter(), nullptr);
        EXPECT_EQ (knob.getParameter()->getParameterID(), "macro." + juce::String (i + 1));
        EXPECT_EQ (knob.getLabel(), processor.getMacroName (i));
        EXPECT_EQ (knob.getType(), 2);
        EXPECT_EQ (bar.getMapButton (i).getButtonText(), "MAP");
        EXPECT_EQ (bar.getMapButton (i).getTooltip(),
                   "Edit macro " + juce::String (i + 1)
                       + " - name it and map it to any set of controls, each with its own range");
    }

    // 1280 wide: columns of 305 or 306 px from x = 58; inner width 140, knob 100, MAP 36 x 17.
    EXPECT_EQ (bar.getKnob (0).getBounds(), juce::Rectangle<int> (140, 2, 100, 60));
    EXPECT_EQ (bar.getMapButton (0).getBounds(), juce::Rectangle<int> (242, 23, 36, 17));
    EXPECT_EQ (bar.getKnob (3).getBounds(), juce::Rectangle<int> (58 + 916 + 83, 2, 100, 60));
}

TEST_F (MacroBarTest, RefreshFollowsNamesAndTheAccent)
{
    MacroBar bar (processor);
    processor.setMacroName (1, "WIDE");
    applyTheme (themeNeon);
    bar.refresh();

    EXPECT_EQ (bar.getKnob (1).getLabel(), "WIDE");
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (bar.getKnob (i).slider.findColour (juce::Slider::rotarySliderFillColourId), theme::accent);
}

//==============================================================================
// These need a desktop: CTest runs them under xvfb-run when there is no DISPLAY.
namespace
{

bool haveDisplay()
{
    return std::getenv ("DISPLAY") != nullptr && juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

// For the tests that hand the keyboard around: the process moves to an X server of its
// own where it can (see usePrivateDisplay), which it can do only before haveDisplay's
// look at the displays connects JUCE to the shared one.
bool haveDisplayOfItsOwn()
{
    usePrivateDisplay();
    return haveDisplay();
}

// Stands in for the editor: a desktop window with the look-and-feel and the bar.
struct EditorStandIn
{
    explicit EditorStandIn (VelmoAudioProcessor& p) : bar (p)
    {
        window.setLookAndFeel (&lookAndFeel);
        window.setBounds (100, 100, 1280, 64);
        bar.setBounds (window.getLocalBounds());
        window.addAndMakeVisible (bar);
        window.addToDesktop (0);
        window.setVisible (true);
    }

    ~EditorStandIn() { window.setLookAndFeel (nullptr); }

    VelmoLookAndFeel lookAndFeel;
    juce::Component window;
    MacroBar bar;
};
} // namespace

TEST_F (MacroBarTest, CallOutOpensAndClosesOnTheDesktop)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no display";

    EditorStandIn editor (processor);
    editor.bar.openMapPanel (1);
    juce::Component::SafePointer<juce::CallOutBox> box (editor.bar.getOpenCallOut());
    ASSERT_NE (box.getComponent(), nullptr);
    EXPECT_TRUE (box->isOnDesktop());

    auto* panel = editor.bar.getOpenMapPanel();
    ASSERT_NE (panel, nullptr);
    EXPECT_EQ (panel->getEditedMacro(), 1);
    EXPECT_EQ (panel->getBounds().getWidth(), 420);

    // Adding a row grows the box with the panel.
    const auto boxHeight = box->getHeight();
    panel->addBox.setSelectedId (itemIdFor (processor, "main.mix"), juce::dontSendNotification);
    panel->addButton.onClick();
    EXPECT_EQ (box->getHeight(), boxHeight + 26);

    box->dismiss();
    EXPECT_TRUE (pumpUntil ([&] { return box == nullptr; }));
    EXPECT_EQ (editor.bar.getOpenCallOut(), nullptr);
    EXPECT_EQ (processor.getNumMacroMappings (1), 1);
}

TEST_F (MacroBarTest, ClosingTheEditorWithThePanelOpenDetachesAndClosesIt)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no display";

    juce::Component::SafePointer<juce::CallOutBox> box;
    juce::Component::SafePointer<MapPanel> panel;
    {
        auto editor = std::make_unique<EditorStandIn> (processor);
        editor->bar.openMapPanel (0);
        box = editor->bar.getOpenCallOut();
        panel = editor->bar.getOpenMapPanel();
        ASSERT_NE (panel.getComponent(), nullptr);
        panel->nameEditor.setText ("typed", false);
        editor.reset(); // the editor closes first; the box goes later, on the message loop

        auto* detached = panel.getComponent();
        ASSERT_NE (detached, nullptr);
        EXPECT_TRUE (detached->isDetached());
    }

    // Ticks and edits reaching the detached panel before it goes change nothing.
    if (auto* detached = panel.getComponent())
    {
        detached->timerCallback();
        detached->rows[0]->amountSlider.setValue (5.0, juce::sendNotificationSync);
    }
    EXPECT_TRUE (pumpUntil ([&] { return box == nullptr && panel == nullptr; }));
    EXPECT_FLOAT_EQ (processor.getMacroMapping (0, 0).second, -18.0f);
    EXPECT_EQ (processor.getMacroName (0), "ENERGY");
}

TEST_F (MacroBarTest, MacroMapVariableIsIgnoredOutsideOneToFour)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no display";

    // The variable counts macros 1-4 and openMapPanel takes 0-3: "0" opens the first
    // macro if the filter or the shift between the two slips by one, and "4" opens the
    // last only when both hold. The value counts as atoi reads it.
    struct Case
    {
        const char* value;
        int macro; // the macro whose panel opens; -1 for none
    };
    const Case cases[] { { "0", -1 }, { "5", -1 }, { "-2", -1 }, { "x", -1 }, { "", -1 },
                         { "1", 0 },  { "4", 3 },  { "3x", 2 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        setenv ("VL_MACROMAP", c.value, 1);
        EditorStandIn editor (processor);
        editor.bar.refresh();

        if (c.macro < 0)
        {
            EXPECT_EQ (editor.bar.getOpenCallOut(), nullptr);
        }
        else
        {
            ASSERT_NE (editor.bar.getOpenMapPanel(), nullptr);
            EXPECT_EQ (editor.bar.getOpenMapPanel()->getEditedMacro(), c.macro);
        }
    }
    unsetenv ("VL_MACROMAP");
    pumpFor (50); // the closed boxes go on the message loop
}

TEST_F (MacroBarTest, MacroMapVariableOpensThatMacroOnceOnTheFirstTick)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no display";

    setenv ("VL_MACROMAP", "2", 1);
    for (int opening = 0; opening < 2; ++opening) // a reopened editor opens it again
    {
        SCOPED_TRACE (opening);
        EditorStandIn editor (processor);
        editor.bar.refresh();
        auto* first = editor.bar.getOpenCallOut();
        ASSERT_NE (first, nullptr);
        ASSERT_NE (editor.bar.getOpenMapPanel(), nullptr);
        EXPECT_EQ (editor.bar.getOpenMapPanel()->getEditedMacro(), 1);

        editor.bar.refresh();
        EXPECT_EQ (editor.bar.getOpenCallOut(), first);
    }
    unsetenv ("VL_MACROMAP");
    pumpFor (50);
}

namespace
{
// Points HOME and XDG_CONFIG_HOME at a fresh folder (the editor reads its settings
// file there) and puts both back afterwards.
struct ScopedTemporaryHome
{
    ScopedTemporaryHome()
    {
        for (const auto* name : names)
        {
            const auto* value = std::getenv (name);
            saved.push_back (value != nullptr ? std::optional<std::string> (value) : std::nullopt);
        }
        folder.createDirectory();
        setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
        setenv ("XDG_CONFIG_HOME", folder.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    }

    ~ScopedTemporaryHome()
    {
        for (size_t i = 0; i < saved.size(); ++i)
        {
            if (saved[i].has_value())
                setenv (names[i], saved[i]->c_str(), 1);
            else
                unsetenv (names[i]);
        }
        folder.deleteRecursively();
    }

    static constexpr const char* names[] { "HOME", "XDG_CONFIG_HOME" };
    std::vector<std::optional<std::string>> saved;
    juce::File folder = uniqueTemporaryFolder ("velmora-macrobar");
};
} // namespace

TEST_F (MacroBarTest, ClosingTheRealEditorWithAMapPanelOpenCrashesNothing)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no display";

    ScopedTemporaryHome home;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    auto* velmoEditor = dynamic_cast<VelmoAudioProcessorEditor*> (editor.get());
    ASSERT_NE (velmoEditor, nullptr);
    editor->addToDesktop (0);
    editor->setVisible (true);

    velmoEditor->macroBar.openMapPanel (2);
    juce::Component::SafePointer<juce::CallOutBox> box (velmoEditor->macroBar.getOpenCallOut());
    juce::Component::SafePointer<MapPanel> panel (velmoEditor->macroBar.getOpenMapPanel());
    ASSERT_NE (panel.getComponent(), nullptr);

    pumpFor (250); // the editor's and the panel's timers tick with the box open
    editor.reset();

    EXPECT_TRUE (pumpUntil ([&] { return box == nullptr && panel == nullptr; }));
    EXPECT_EQ (processor.getNumMacroMappings (0), 6);
}

//==============================================================================
// Clicks delivered through the window under them, as the display delivers them: the
// modal components of the call-out box and of an editor being typed into route, block
// and answer them as they do a user's.
namespace
{
void clickThroughWindow (juce::Component& c, std::optional<juce::Point<int>> where = std::nullopt)
{
    auto* peer = c.getPeer();
    ASSERT_NE (peer, nullptr);
    const auto at = peer->getComponent().getLocalPoint (&c, where.value_or (c.getLocalBounds().getCentre())).toFloat();
    for (const auto mods : { juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), juce::ModifierKeys() })
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, mods,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                juce::Time::currentTimeMillis());
}

// A press at `from` on c, moved to `to` and released there, delivered as clickThroughWindow's.
void dragThroughWindow (juce::Component& c, juce::Point<int> from, juce::Point<int> to)
{
    auto* peer = c.getPeer();
    ASSERT_NE (peer, nullptr);
    const auto inWindow = [&] (juce::Point<int> p)
    {
        return peer->getComponent().getLocalPoint (&c, p).toFloat();
    };
    const auto pressed = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
    const std::pair<juce::Point<float>, juce::ModifierKeys> events[] {
        { inWindow (from), pressed },
        { inWindow (to), pressed },
        { inWindow (to), {} },
    };
    for (const auto& [at, mods] : events)
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, mods,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                juce::Time::currentTimeMillis());
}

// The real editor on the desktop, with macro 1's map panel opened by open().
//
// It runs on an X server of the test's own where it can (see usePrivateDisplay). On the
// display shared with the other tests, JUCE closes a call-out box as soon as another
// program's window takes the keyboard: a box lost that way while open() waits is opened
// again. Once open, the cases run the message loop only after they have clicked and
// looked.
struct EditorWithMapPanel
{
    explicit EditorWithMapPanel (VelmoAudioProcessor& processor)
        : ownDisplay (usePrivateDisplay()),
          editor (dynamic_cast<VelmoAudioProcessorEditor*> (processor.createEditor()))
    {
        editor->addToDesktop (0);
        editor->setVisible (true);
    }

    ~EditorWithMapPanel()
    {
        editor.reset();
        pumpFor (50); // the boxes go on the message loop
    }

    // Opens the panel and waits until `ready` holds and 250 ms have passed (a call-out
    // box ignores a click on its own button for its first 200 ms).
    bool open (std::function<bool (MapPanel&)> ready = [] (MapPanel&) { return true; })
    {
        const auto giveUp = juce::Time::getMillisecondCounter() + 20000;
        while (juce::Time::getMillisecondCounter() < giveUp)
        {
            bar().openMapPanel (0);
            box = bar().getOpenCallOut();
            const auto opened = juce::Time::getMillisecondCounter();
            if (pumpUntil ([&] { return box == nullptr || (juce::Time::getMillisecondCounter() - opened > 250 && ready (*panel())); })
                && box != nullptr)
                return true;

            if (box != nullptr)
                box->dismiss();
            pumpUntil ([&] { return box == nullptr; });
        }
        return false;
    }

    MacroBar& bar() { return editor->macroBar; }
    MapPanel* panel() { return bar().getOpenMapPanel(); }

    const bool ownDisplay; // before the editor opens its window
    ScopedTemporaryHome home;
    std::unique_ptr<VelmoAudioProcessorEditor> editor;
    juce::Component::SafePointer<juce::CallOutBox> box;
};
} // namespace

// Typing into an amount makes its editor modal over the call-out box; the click that
// ends the typing enters the amount and then does what it does without an edit.
TEST_F (MacroBarTest, TheClickThatEndsTypingAnAmountStillCounts)
{
    using Fixture = EditorWithMapPanel;
    const auto showing = [] (Fixture& e) { return e.box != nullptr && e.box->isVisible(); };
    struct Case
    {
        const char* name;
        std::function<juce::Component& (Fixture&)> clicked;
        std::function<void (Fixture&)> then;
    };
    const Case cases[] {
        { "B: slot B is selected and the box closes", [] (Fixture& e) -> juce::Component& { return e.editor->slotBButton; },
          [&] (Fixture& e)
          {
              EXPECT_EQ (processor.compareSlot, 1);
              EXPECT_FALSE (showing (e));
          } },
        { "its own MAP: the box closes, and the next click opens it again",
          [] (Fixture& e) -> juce::Component& { return e.bar().getMapButton (0); },
          [] (Fixture& e)
          {
              EXPECT_TRUE (pumpUntil ([&] { return e.box == nullptr; }));
              clickThroughWindow (e.bar().getMapButton (0));
              ASSERT_NE (e.panel(), nullptr);
              EXPECT_EQ (e.panel()->getEditedMacro(), 0);
          } },
        { "another MAP: that macro's panel opens", [] (Fixture& e) -> juce::Component& { return e.bar().getMapButton (1); },
          [&] (Fixture& e)
          {
              EXPECT_FALSE (showing (e));
              ASSERT_NE (e.panel(), nullptr);
              EXPECT_EQ (e.panel()->getEditedMacro(), 1);
          } },
        { "another amount: it opens for typing, the box stays",
          [] (Fixture& e) -> juce::Component& { return *e.panel()->rows[1]->amountSlider.getTextBox(); },
          [&] (Fixture& e)
          {
              EXPECT_TRUE (showing (e));
              EXPECT_EQ (e.bar().getOpenCallOut(), e.box.getComponent());
              EXPECT_TRUE (e.panel()->rows[1]->amountSlider.getTextBox()->isBeingEdited());
          } },
    };

    if (! haveDisplayOfItsOwn())
        GTEST_SKIP() << "no display";

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // On the display shared with other tests, another program's window may take the
        // keyboard before the amount is typed into: the box closes, or the amount opens
        // where no key reaches it, and the case is run again.
        bool ran = false;
        for (int attempt = 0; attempt < 10 && ! ran; ++attempt)
        {
            processor.selectCompareSlot (0);
            processor.setMacroMappingAmount (0, 0, -18.0f); // Threshold

            Fixture e (processor);
            ASSERT_TRUE (e.open());
            auto* typed = e.panel()->rows[0]->amountSlider.getTextBox();
            clickThroughWindow (*typed);
            if (e.box == nullptr || ! e.box->getPeer()->isFocused())
                continue;
            ran = true;
            ASSERT_NE (typed->getCurrentTextEditor(), nullptr);
            typed->getCurrentTextEditor()->insertTextAtCaret ("-7");

            clickThroughWindow (c.clicked (e));
            EXPECT_FLOAT_EQ (processor.getMacroMapping (0, 0).second, -7.0f); // slot B keeps the macros
            c.then (e);
        }
        EXPECT_TRUE (ran) << "another window kept taking the keyboard";
    }
}

// The name field has the keyboard from the moment the panel opens, and a text editor
// keeps Escape: there it closes the panel, as a click outside does. Either way the
// name typed without Return counts.
TEST_F (MacroBarTest, EscapeOrAClickOutsideClosesThePanelFromTheNameField)
{
    if (! haveDisplayOfItsOwn())
        GTEST_SKIP() << "no display";

    for (const bool escape : { true, false })
    {
        SCOPED_TRACE (escape ? "Escape" : "a click outside");
        processor.setMacroName (0, "ENERGY");
        EditorWithMapPanel e (processor);
        ASSERT_TRUE (e.open ([] (MapPanel& panel) { return panel.nameEditor.hasKeyboardFocus (false); }));

        // Keys as the window delivers them, to whatever holds the keyboard.
        auto* peer = e.box->getPeer();
        e.panel()->nameEditor.selectAll();
        for (const auto character : juce::String ("warm"))
            peer->handleKeyPress (juce::KeyPress ((int) character, {}, character));
        ASSERT_EQ (e.panel()->nameEditor.getText(), "warm");

        if (escape)
            peer->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey));
        else
            clickThroughWindow (*e.editor, juce::Point<int> (60, 20)); // the title

        EXPECT_TRUE (pumpUntil ([&] { return e.box == nullptr; }));
        EXPECT_EQ (processor.getMacroName (0), "WARM");
    }
}

namespace
{
// Keys as the window delivers them, to whatever holds the keyboard.
void pressKey (juce::ComponentPeer& peer, int keyCode, juce::ModifierKeys mods = {})
{
    peer.handleKeyPress (juce::KeyPress (keyCode, mods, 0));
}

void typeKeys (juce::ComponentPeer& peer, const juce::String& text)
{
    for (const auto character : text)
        peer.handleKeyPress (juce::KeyPress ((int) character, {}, character));
}

bool beingEdited (MapPanel& panel, size_t row)
{
    return panel.rows[row]->amountSlider.getTextBox()->isBeingEdited();
}

// Where the keyboard is in the panel, it shows: in the name field, or in an amount open
// for typing.
bool keyboardShows (MapPanel& panel)
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (focused == nullptr || ! panel.isParentOf (focused) || focused == &panel.nameEditor)
        return true;
    for (auto& row : panel.rows)
        if (row->amountSlider.getTextBox()->getCurrentTextEditor() == focused)
            return true;
    return false;
}

} // namespace

namespace
{
// Checks made while keys are pressed, kept until the run is known to count: a key
// that moves the keyboard moves it only while the window holds it.
struct KeyRun
{
    void expect (bool condition, const std::string& what)
    {
        if (! condition)
            failures.push_back (what);
    }

    // Call after each key or click that moves the keyboard.
    void noteKeyboard (juce::ComponentPeer& peer) { keyboardHeld = keyboardHeld && peer.isFocused(); }

    std::vector<std::string> failures;
    bool keyboardHeld = true;
};

// Runs `keys` on macro 0's freshly opened panel, its name field holding the keyboard,
// until a run in which the panel's window held the keyboard whenever a key moved it,
// and reports that run's checks. The display is shared with other tests: a window of theirs may
// take the keyboard at any moment, and the keys then reach nothing here. Each run
// starts from the state as it was.
template <typename Keys>
void runWithTheKeyboard (VelmoAudioProcessor& processor, Keys keys)
{
    const auto initial = processor.buildStateTree();
    for (int attempt = 0; attempt < 10; ++attempt)
    {
        processor.loadStateTree (initial);
        KeyRun run;
        {
            EditorWithMapPanel e (processor);
            ASSERT_TRUE (e.open ([] (MapPanel& panel) { return panel.nameEditor.hasKeyboardFocus (false); }));
            auto* peer = e.box->getPeer();
            keys (e, *peer, run);
            if (e.box == nullptr || ! run.keyboardHeld)
                continue;
        }
        for (const auto& failure : run.failures)
            ADD_FAILURE() << failure;
        return;
    }
    FAIL() << "another window kept taking the keyboard";
}
} // namespace

// Tab goes round the name field and the amount boxes, each opening for typing as the
// keyboard reaches it; no key reaches a mapping's "x": Tab, Tab, Return in a freshly
// opened panel removes nothing.
TEST_F (MacroBarTest, TabGoesRoundTheNameAndTheAmountsAndNoKeyRemovesAMapping)
{
    if (! haveDisplayOfItsOwn())
        GTEST_SKIP() << "no display";

    std::vector<float> amounts;
    for (int k = 0; k < processor.getNumMacroMappings (0); ++k)
        amounts.push_back (processor.getMacroMapping (0, k).second);
    ASSERT_EQ (amounts.size(), 6u);

    runWithTheKeyboard (processor, [&] (EditorWithMapPanel& e, juce::ComponentPeer& peer, KeyRun& run)
    {
        auto& panel = *e.panel();
        pressKey (peer, juce::KeyPress::tabKey);
        run.noteKeyboard (peer);
        run.expect (beingEdited (panel, 0), "the first Tab opens the first amount");
        pressKey (peer, juce::KeyPress::tabKey);
        run.noteKeyboard (peer);
        run.expect (! beingEdited (panel, 0) && beingEdited (panel, 1), "the second Tab opens the second amount");
        pressKey (peer, juce::KeyPress::returnKey);
        pumpUntil ([&] { return e.box == nullptr || ! beingEdited (panel, 1); });
        pumpFor (50); // a click that a key set off would come as a message
        run.expect (processor.getNumMacroMappings (0) == 6, "Tab, Tab, Return removed a mapping");
        if (e.box == nullptr || panel.rows.size() != 6)
            return;

        // From the name field round the rows, back to the name field, and Shift-Tab back
        // to the last amount.
        clickThroughWindow (panel.nameEditor);
        run.noteKeyboard (peer);
        for (size_t k = 0; k < panel.rows.size(); ++k)
        {
            pressKey (peer, juce::KeyPress::tabKey);
            run.noteKeyboard (peer);
            run.expect (beingEdited (panel, k), "Tab opens amount " + std::to_string (k));
        }
        pressKey (peer, juce::KeyPress::tabKey);
        run.noteKeyboard (peer);
        run.expect (panel.nameEditor.hasKeyboardFocus (false), "Tab from the last amount goes to the name field");
        pressKey (peer, juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier);
        run.noteKeyboard (peer);
        run.expect (beingEdited (panel, 5), "Shift-Tab from the name field opens the last amount");
        pressKey (peer, juce::KeyPress::returnKey);
        pumpUntil ([&] { return e.box == nullptr || ! beingEdited (panel, 5); });
        pumpFor (50);

        run.expect (processor.getNumMacroMappings (0) == 6, "a key removed a mapping");
        for (int k = 0; k < std::min (6, processor.getNumMacroMappings (0)); ++k)
            run.expect (processor.getMacroMapping (0, k).second == amounts[(size_t) k],
                        "amount " + std::to_string (k) + " changed");
    });
}

// "+900", Tab, "+30", Return: each amount is set where it was typed and no mapping goes.
// The keyboard is then nowhere unseen.
TEST_F (MacroBarTest, AnAmountTypedAfterTabGoesToTheNextAmount)
{
    if (! haveDisplayOfItsOwn())
        GTEST_SKIP() << "no display";

    processor.replaceMacroZeroMappings ("ENERGY", { { "dly.time", 300.0f }, { "dly.feedback", 0.1f } });
    const auto feedback = *parseParameterChange ("dly.feedback", "+30");

    runWithTheKeyboard (processor, [&] (EditorWithMapPanel& e, juce::ComponentPeer& peer, KeyRun& run)
    {
        auto& panel = *e.panel();
        pressKey (peer, juce::KeyPress::tabKey);
        run.noteKeyboard (peer);
        typeKeys (peer, "+900");
        pressKey (peer, juce::KeyPress::tabKey);
        run.noteKeyboard (peer);
        run.expect (beingEdited (panel, 1), "Tab after an amount opens the next amount");
        typeKeys (peer, "+30");
        pressKey (peer, juce::KeyPress::returnKey);
        pumpUntil ([&] { return e.box == nullptr || ! beingEdited (panel, 1); });
        pumpFor (50);

        run.expect (processor.getNumMacroMappings (0) == 2, "a mapping was removed");
        run.expect (processor.getMacroMapping (0, 0).second == 900.0f, "Delay Time isn't +900 ms");
        run.expect (processor.getMacroMapping (0, 1).second == feedback, "Feedback isn't +30 %");
        if (e.box == nullptr || panel.rows.size() != 2)
            return;
        run.expect (keyboardShows (panel), "the keyboard is left where it doesn't show after Return");
    });
}

// A press on an amount that doesn't open it for typing leaves the keyboard where it shows,
// in the name field: the keys that move a slider or press a button then move no amount and
// remove nothing.
TEST_F (MacroBarTest, APressThatOpensNoAmountLeavesNoKeyboardOnIt)
{
    if (! haveDisplayOfItsOwn())
        GTEST_SKIP() << "no display";

    using Slider = MapPanel::AmountSlider;
    struct Case
    {
        const char* name;
        std::function<void (Slider&)> press;
    };
    const Case cases[] {
        { "a click on the fader",
          [] (Slider& s) { clickThroughWindow (s, juce::Point<int> (s.getWidth() - 10, s.getHeight() / 2)); } },
        // Released after a drag, the press opens no editor.
        { "a press on the text, dragged along it",
          [] (Slider& s)
          {
              auto& box = *s.getTextBox();
              const auto y = box.getHeight() / 2;
              dragThroughWindow (box, { 6, y }, { box.getWidth() - 6, y });
          } },
    };

    processor.replaceMacroZeroMappings ("ENERGY", { { "dly.time", 300.0f }, { "dly.feedback", 0.1f } });
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        runWithTheKeyboard (processor, [&] (EditorWithMapPanel& e, juce::ComponentPeer& peer, KeyRun& run)
        {
            auto& panel = *e.panel();
            c.press (panel.rows[0]->amountSlider);
            run.noteKeyboard (peer);
            run.expect (! beingEdited (panel, 0), "the press opened the amount for typing");
            run.expect (keyboardShows (panel), "the press left the keyboard where it doesn't show");

            for (const auto key : { juce::KeyPress::rightKey, juce::KeyPress::upKey, juce::KeyPress::leftKey,
                                    juce::KeyPress::downKey, juce::KeyPress::homeKey, juce::KeyPress::endKey,
                                    juce::KeyPress::pageUpKey, juce::KeyPress::pageDownKey,
                                    juce::KeyPress::returnKey, juce::KeyPress::spaceKey })
            {
                pressKey (peer, key);
                run.noteKeyboard (peer);
                const auto described = juce::KeyPress (key).getTextDescription().toStdString();
                run.expect (processor.getMacroMapping (0, 0).second == 300.0f,
                            "a key after the press moved the amount: " + described);
            }
            pumpFor (50); // a click that a key set off would come as a message
            run.expect (processor.getNumMacroMappings (0) == 2, "a key after the press removed a mapping");
            run.expect (processor.getMacroMapping (0, 0).second == 300.0f, "a key after the press moved the amount");
        });
    }
}

namespace
{
// Every tooltip window of this process that shows, wherever it is.
std::vector<juce::TooltipWindow*> showingTooltips()
{
    std::vector<juce::TooltipWindow*> found;
    std::function<void (juce::Component&)> visit = [&] (juce::Component& c)
    {
        if (auto* tip = dynamic_cast<juce::TooltipWindow*> (&c); tip != nullptr && tip->isShowing())
            found.push_back (tip);
        for (auto* child : c.getChildren())
            visit (*child);
    };

    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        visit (*desktop.getComponent (i));
    return found;
}
} // namespace

// The panel is a desktop window of its own: the editor's tooltip window doesn't serve it.
// Its tooltips show all the same, after the editor's delay and in the editor's look.
TEST_F (MacroBarTest, ThePanelsTooltipsShowWithTheEditorsDelayAndLook)
{
    if (! haveDisplayOfItsOwn())
        GTEST_SKIP() << "no display";

    // The display is shared: when another program's window takes the keyboard while the
    // mouse rests, the box closes (and tooltips show only in the program that has the
    // keyboard), and the case is run again.
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        EditorWithMapPanel e (processor);
        ASSERT_TRUE (e.open());
        ASSERT_TRUE (showingTooltips().empty());

        // The mouse comes to rest on the first amount's fader. The display's own pointer
        // is elsewhere, and a late event of its own (a window mapped under it) may take
        // the mouse away again: it is put back.
        auto& fader = e.panel()->rows[0]->amountSlider;
        auto* peer = e.box->getPeer();
        const auto onFader = juce::Point<int> (fader.getWidth() - 10, fader.getHeight() / 2);
        const auto at = peer->getComponent().getLocalPoint (&fader, onFader);
        const auto rest = [&]
        {
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at.toFloat(), {},
                                    juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                    juce::Time::currentTimeMillis());
        };
        const auto rested = juce::Time::getMillisecondCounter();
        rest();
        ASSERT_EQ (juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse(), &fader);

        juce::TooltipWindow* tip = nullptr;
        pumpUntil (
            [&]
            {
                const auto mouse = juce::Desktop::getInstance().getMainMouseSource();
                if (e.box != nullptr && mouse.getComponentUnderMouse() != &fader)
                    rest();
                const auto tips = showingTooltips();
                tip = tips.empty() ? nullptr : tips.front();
                return tip != nullptr || e.box == nullptr;
            },
            10000);
        const auto shownAfter = juce::Time::getMillisecondCounter() - rested;
        if (e.box == nullptr || (tip == nullptr && ! juce::Process::isForegroundProcess()))
            continue;

        ASSERT_NE (tip, nullptr) << "no tooltip after 10 s";
        EXPECT_TRUE (e.box->getScreenBounds().contains (tip->getScreenBounds()));

        // The fader's own text, in the editor's look-and-feel.
        auto& lookAndFeel = e.editor->getLookAndFeel();
        const auto text = juce::String ("How far full macro travel moves this control (signed)");
        EXPECT_EQ (&tip->getLookAndFeel(), &lookAndFeel);
        EXPECT_EQ (tip->getWidth(), lookAndFeel.getTooltipBounds (text, {}, { 0, 0, 4000, 4000 }).getWidth());
        const auto image = tip->createComponentSnapshot (tip->getLocalBounds());
        const auto background = lookAndFeel.findColour (juce::TooltipWindow::backgroundColourId);
        EXPECT_GT (pixelsNear (image, image.getBounds(), background, 12), image.getWidth() * image.getHeight() / 2);

        // After the editor's 700 ms, not before. A tooltip window looks every 123 ms, so
        // the tip shows 700 to 950 ms after the mouse came to rest, and much later on a
        // loaded machine or under a sanitizer: how late is not checked.
        EXPECT_GE (shownAfter, 650u);
        return;
    }
    FAIL() << "the box kept closing";
}

// When the window moves or resizes, an open panel moves with its MAP button, and it
// closes when the button is no longer shown, or is on no screen (without a window
// manager a window can be moved past the screen's edge).
TEST_F (MacroBarTest, AnOpenPanelFollowsItsMapButton)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no display";

    const auto screen = juce::Desktop::getInstance().getDisplays().getTotalBounds (false);
    enum class Then
    {
        follows,
        followsOnTheOtherSide, // no room left below the button: the box points at it from above
        closes
    };
    struct Case
    {
        const char* name;
        juce::Rectangle<int> window;
        Then then;
    };
    const Case cases[] {
        { "narrower", { 100, 500, 1000, 64 }, Then::follows },
        { "moved", { 140, 620, 1280, 64 }, Then::follows },
        { "partly below the screen's edge", { 100, screen.getBottom() - 40, 1280, 64 }, Then::followsOnTheOtherSide },
        { "below the screen's edge", { 100, screen.getBottom() + 10, 1280, 64 }, Then::closes },
        { "right of the screen", { screen.getRight() + 10, 500, 1280, 64 }, Then::closes },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EditorStandIn editor (processor);
        editor.window.setTopLeftPosition (100, 500);
        editor.bar.openMapPanel (1);
        juce::Component::SafePointer<juce::CallOutBox> box (editor.bar.getOpenCallOut());
        ASSERT_NE (box.getComponent(), nullptr);
        const auto button = editor.bar.getMapButton (1).getScreenBounds().getPosition();
        const auto placed = box->getScreenBounds().getPosition();

        editor.window.setBounds (c.window);
        editor.bar.setBounds (editor.window.getLocalBounds());
        const auto moved = editor.bar.getMapButton (1).getScreenBounds().getPosition() - button;
        ASSERT_NE (moved, juce::Point<int>());
        editor.bar.refresh();
        if (c.then == Then::closes)
        {
            EXPECT_TRUE (pumpUntil ([&] { return box == nullptr; }));
            continue;
        }
        pumpFor (20);
        ASSERT_NE (box.getComponent(), nullptr);
        const auto target = editor.bar.getMapButton (1).getScreenBounds();
        if (c.then == Then::follows)
        {
            EXPECT_EQ (box->getScreenBounds().getPosition(), placed + moved);
        }
        else
        {
            EXPECT_EQ (box->getScreenBounds().getX(), placed.x + moved.x);
            EXPECT_LT (box->getScreenBounds().getCentreY(), target.getY());
        }

        editor.window.setVisible (false);
        editor.bar.refresh();
        EXPECT_TRUE (pumpUntil ([&] { return box == nullptr; }));
    }
}
