/*
 * Tests for the Reverb panel, each built on the parameter tree of a `ProcessorHarness` so values
 * set with `h.set` are what the panel reads. They check knob bindings, labels and tooltips, the
 * main and advanced layouts at the editor's tile size, the swap between millisecond and
 * note-division pre-delay, the `VL_ADVANCED` variable, a collapsed low tile, and the diagram's
 * inputs. The fixture resets the process-wide theme to RGB before and after each test and keeps
 * `VL_ADVANCED` unset, so every panel made through `makePanel` starts in the main view unless a
 * test sets the variable itself.
 */
#include "ui/Theme.h"
#include "support/ComponentTestTools.h"
#include "engine/ParameterNames.h"
#include "panels/ReverbPanel.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace
{
// The Reverb tile as the editor lays it out at its default 1280 x 864 with the
// default module order: the first slot, 15 % of the 1178-px module row.
constexpr int tileWidth = 176;
// With this size the layout test expects a content area of (16, 46, 150, 620), so 54 px of height
// go to the panel's header and margins.
constexpr int tileHeight = 674;

using R = juce::Rectangle<int>;

// Sets or clears an environment variable for one scope and puts the old value back
// after it.
class ScopedVariable
{
public:
    // Saves whatever value the variable held before changing it, so the destructor can put it
    // back.
    ScopedVariable (const char* variableName, const char* value)
        : name (variableName)
    {
        // The old value is copied into a `std::string` because the pointer `getenv` returns may be
        // invalidated by the `setenv` or `unsetenv` that follows.
        if (const auto* old = std::getenv (name))
            previous = old;

        // A null value removes the variable; this gives the "unset" case, which is distinct from
        // setting it to the empty string.
        if (value != nullptr)
            ::setenv (name, value, 1);
        else
            ::unsetenv (name);
    }

    // Restores the saved value, or removes the variable if it did not exist before, so a variable
    // absent before the scope is absent after it.
    ~ScopedVariable()
    {
        if (previous.has_value())
            ::setenv (name, previous->c_str(), 1);
        else
            ::unsetenv (name);
    }

private:
    // Only the pointer is kept, so the caller's string must outlive this object; every caller here
    // passes a string literal.
    const char* name;
    // Empty when the variable did not exist; a variable set to "" is stored as an empty string
    // instead.
    std::optional<std::string> previous;
};

class ReverbPanelTest : public ::testing::Test
{
protected:
    // Themes are process-wide, and some tests switch to Vintage, so each test starts from RGB as
    // well as ending on it.
    void SetUp() override { applyTheme (themeRgb); }
    void TearDown() override { applyTheme (themeRgb); }

    // Defaults to the editor's tile size; `setSize` triggers the panel's layout, so bounds can be
    // checked straight away.
    std::unique_ptr<ReverbPanel> makePanel (int width = tileWidth, int height = tileHeight)
    {
        auto panel = std::make_unique<ReverbPanel> (h.processor.apvts);
        panel->setSize (width, height);
        return panel;
    }

    // Declared before `mainViewFirst`, so the variable is cleared before any test body runs and is
    // restored before the harness is destroyed.
    ProcessorHarness h;
    ScopedVariable mainViewFirst { "VL_ADVANCED", nullptr };
};

// Calls the click handler directly rather than simulating the mouse; an `ASSERT` failure here
// returns only from this helper, not from the test.
void click (juce::Button& button)
{
    ASSERT_TRUE (button.onClick != nullptr);
    button.onClick();
}

// The trace names each knob, so a failure identifies which control had the wrong visibility.
void expectShown (const std::vector<Knob*>& knobs, bool shown)
{
    for (auto* k : knobs)
    {
        SCOPED_TRACE (k->getLabel());
        EXPECT_EQ (k->isVisible(), shown);
    }
}
} // namespace

TEST_F (ReverbPanelTest, EveryControlIsBoundToItsParameterWithItsLabelAndTooltip)
{
    auto panel = makePanel();

    struct Case
    {
        Knob& knob;
        const char* id;
        const char* label;
        bool bipolar;
        const char* tooltipStart;
    };
    // The two pre-delay knobs share the label "Pre +" because they take turns in the same cell;
    // only Color is bipolar.
    const Case cases[] {
        { panel->sizeKnob, "rev.size", "Size", false, "How large the space sounds" },
        { panel->decayKnob, "rev.decay", "Decay", false, "How long the tail" },
        { panel->preDelayKnob, "rev.preDelay", "Pre +", false, "Silence before the reverb starts, in ms" },
        { panel->preDelayDivisionKnob, "rev.pdDiv", "Pre +", false, "Pre-delay as a note division" },
        { panel->dampingKnob, "rev.damping", "Damp", false, "How much high end" },
        { panel->lowCutKnob, "rev.lowCut", "Lo cut", false, "High-pass on the wet signal" },
        { panel->highCutKnob, "rev.highCut", "Hi cut", false, "Low-pass on the wet signal" },
        { panel->widthKnob, "rev.width", "Width", false, "Stereo width of the wet signal" },
        { panel->mixKnob, "rev.mix", "Mix", false, "How much reverb you hear" },
        { panel->modKnob, "rev.mod", "Mod", false, "Movement in the tail's pitch" },
        { panel->densityKnob, "rev.density", "Density", false, "How many reflections" },
        { panel->shimmerKnob, "rev.shimmer", "Shimmer", false, "Blends an octave-up shimmer" },
        { panel->colorKnob, "rev.color", "Color", true, "Tone of the tail" },
        { panel->diffuseKnob, "rev.diffuse", "Diffuse", false, "How smeared each reflection is" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        ASSERT_NE (c.knob.getParameter(), nullptr);
        EXPECT_EQ (c.knob.getParameter()->getParameterID(), c.id);
        EXPECT_EQ (c.knob.getLabel(), c.label);
        // A knob without the "bipolar" property reads as false here.
        EXPECT_EQ ((bool) c.knob.slider.getProperties()["bipolar"], c.bipolar);
        EXPECT_TRUE (c.knob.getTooltip().startsWith (c.tooltipStart)) << c.knob.getTooltip();
        // Every knob is filled with the Reverb module's accent colour.
        EXPECT_EQ (c.knob.slider.findColour (juce::Slider::rotarySliderFillColourId), moduleAccentColour (moduleReverb));
    }

    // A knob moves its own parameter.
    panel->decayKnob.slider.setValue (0.8, juce::sendNotificationSync);
    // The slider change reaches the parameter synchronously through the knob's binding, so the
    // harness reads 0.8 at once.
    EXPECT_NEAR (h.get ("rev.decay"), 0.8f, 1e-3f);

    EXPECT_EQ (panel->freezeSwitch.getCaption(), "Freeze");
    EXPECT_EQ (panel->preSyncSwitch.getCaption(), "Pre sync");
    EXPECT_TRUE (panel->freezeSwitch.isBound());
    EXPECT_TRUE (panel->preSyncSwitch.isBound());
    EXPECT_EQ (panel->typePills.getSegments().items, (juce::StringArray { "PLATE", "ROOM", "HALL" }));
    EXPECT_TRUE (panel->typePills.isBound());
    EXPECT_EQ (panel->getPowerButton().getTooltip(), "SPACE (reverb) on/off");
    EXPECT_TRUE (panel->hasTrim());
    EXPECT_EQ (panel->getPowerParameter()->getParameterID(), "rev.on");
}

TEST_F (ReverbPanelTest, MainViewGeometryAtTheEditorsTileSize)
{
    auto panel = makePanel();
    // Asserted first, because every bound below is derived from this area.
    ASSERT_EQ (panel->getContentArea(), R (16, 46, 150, 620));

    // 620 / 5 gives 124, which the cap cuts to 92; the pills follow 6 px lower at y 144, the view
    // button 4 px below them at 168, and the control area begins 6 px below that at 190.
    EXPECT_EQ (panel->visual.getBounds(), R (16, 46, 150, 92));    // 620 / 5 capped at 92
    EXPECT_EQ (panel->typePills.getBounds(), R (16, 144, 150, 20));
    EXPECT_EQ (panel->viewButton.getBounds(), R (16, 168, 150, 16));
    EXPECT_EQ (panel->viewButton.getButtonText(), "ADVANCED");

    // Control area (16, 190, 150, 476): four 100-px rows, the 76 spare pixels spread
    // 15 px above, between and below them; every cell inset by 2.
    const auto mains = panel->getMainKnobs();
    // 476 − 4 × 100 leaves 76 px; 15 px before each row puts the rows at y 205, 320, 435 and 550,
    // inset 2 to 207, 322, 437 and 552. The two 75-px columns start at x 16 and 91, inset to 18
    // and 93 with a width of 71.
    const R expected[] { { 18, 207, 71, 96 }, { 93, 207, 71, 96 }, { 18, 322, 71, 96 }, { 93, 322, 71, 96 },
                         { 18, 437, 71, 96 }, { 93, 437, 71, 96 }, { 18, 552, 71, 96 }, { 93, 552, 71, 96 } };
    ASSERT_EQ (mains.size(), std::size (expected));
    for (size_t i = 0; i < mains.size(); ++i)
    {
        SCOPED_TRACE (mains[i]->getLabel());
        EXPECT_EQ (mains[i]->getBounds(), expected[i]);
        EXPECT_TRUE (mains[i]->isVisible());
    }

    // The division knob is laid out in the millisecond knob's cell even while it is hidden, ready
    // for the swap.
    EXPECT_EQ (panel->preDelayDivisionKnob.getBounds(), panel->preDelayKnob.getBounds());
    EXPECT_FALSE (panel->preDelayDivisionKnob.isVisible());
    expectShown (panel->getAdvancedKnobs(), false);
    EXPECT_FALSE (panel->freezeSwitch.isVisible());
    EXPECT_FALSE (panel->preSyncSwitch.isVisible());
}

TEST_F (ReverbPanelTest, AdvancedShowsItsControlsAndBackRestoresTheMainView)
{
    auto panel = makePanel();
    const auto mainBounds = panel->sizeKnob.getBounds();

    click (panel->viewButton);
    EXPECT_TRUE (panel->isAdvanced());
    EXPECT_EQ (panel->viewButton.getButtonText(), "BACK");
    expectShown (panel->getMainKnobs(), false);
    EXPECT_FALSE (panel->preDelayDivisionKnob.isVisible());
    expectShown (panel->getAdvancedKnobs(), true);
    EXPECT_TRUE (panel->freezeSwitch.isVisible());
    EXPECT_TRUE (panel->preSyncSwitch.isVisible());

    // The 44-px switch block sits at the bottom of the control area (16, 190, 150, 476);
    // 6 px above it, the 426-px grid holds two 100-px rows of three columns.
    EXPECT_EQ (panel->freezeSwitch.getBounds(), R (16, 622, 150, 22));
    EXPECT_EQ (panel->preSyncSwitch.getBounds(), R (16, 644, 150, 22));
    const auto advanced = panel->getAdvancedKnobs();
    const R expected[] { { 18, 267, 46, 96 }, { 68, 267, 46, 96 }, { 118, 267, 46, 96 },
                         { 18, 442, 46, 96 }, { 68, 442, 46, 96 } };
    for (size_t i = 0; i < advanced.size(); ++i)
    {
        SCOPED_TRACE (advanced[i]->getLabel());
        EXPECT_EQ (advanced[i]->getBounds(), expected[i]);
    }

    // The upper strips do not move between views.
    EXPECT_EQ (panel->visual.getBounds(), R (16, 46, 150, 92));
    EXPECT_EQ (panel->viewButton.getBounds(), R (16, 168, 150, 16));

    click (panel->viewButton);
    EXPECT_FALSE (panel->isAdvanced());
    EXPECT_EQ (panel->viewButton.getButtonText(), "ADVANCED");
    expectShown (panel->getMainKnobs(), true);
    expectShown (panel->getAdvancedKnobs(), false);
    EXPECT_FALSE (panel->freezeSwitch.isVisible());
    EXPECT_FALSE (panel->preSyncSwitch.isVisible());
    // Returning to the main view restores the same cells, not just the visibility.
    EXPECT_EQ (panel->sizeKnob.getBounds(), mainBounds);
}

TEST_F (ReverbPanelTest, PreSyncSwapsTheMillisecondKnobForTheDivisionKnob)
{
    auto panel = makePanel();
    const auto place = panel->preDelayKnob.getBounds();

    // The panel picks up the parameter change on `refresh`, the same tick the editor drives.
    h.set ("rev.pdSync", 1.0f);
    panel->refresh();
    EXPECT_FALSE (panel->preDelayKnob.isVisible());
    EXPECT_TRUE (panel->preDelayDivisionKnob.isVisible());
    EXPECT_EQ (panel->preDelayDivisionKnob.getBounds(), place);
    EXPECT_EQ (panel->preDelayDivisionKnob.getLabel(), "Pre +");

    // The advanced view hides both; back in the main view the division knob returns.
    click (panel->viewButton);
    EXPECT_FALSE (panel->preDelayKnob.isVisible());
    EXPECT_FALSE (panel->preDelayDivisionKnob.isVisible());
    click (panel->viewButton);
    EXPECT_TRUE (panel->preDelayDivisionKnob.isVisible());

    // The Pre sync switch itself flips it back.
    click (panel->viewButton);
    // The toggle writes `rev.pdSync` through its binding; the main-view swap shows only after
    // returning and refreshing.
    panel->preSyncSwitch.setToggleState (false, juce::sendNotificationSync);
    EXPECT_LT (h.get ("rev.pdSync"), 0.5f);
    click (panel->viewButton);
    panel->refresh();
    EXPECT_TRUE (panel->preDelayKnob.isVisible());
    EXPECT_FALSE (panel->preDelayDivisionKnob.isVisible());
    EXPECT_EQ (panel->preDelayKnob.getBounds(), place);
}

TEST_F (ReverbPanelTest, OnlyTheExactTextOneOpensTheAdvancedView)
{
    struct Case
    {
        const char* value; // null: not set
        bool advanced;
    };
    const Case cases[] { { "1", true }, { "true", false }, { " 1", false }, { "1 ", false },
                         { "0", false }, { "", false },    { nullptr, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value != nullptr ? juce::String ("\"") + c.value + "\"" : juce::String ("unset"));
        // Set before the panel is made, so the panel's construction sees this value.
        ScopedVariable variable ("VL_ADVANCED", c.value);
        auto panel = makePanel();
        EXPECT_EQ (panel->isAdvanced(), c.advanced);
        EXPECT_EQ (panel->modKnob.isVisible(), c.advanced);
        EXPECT_EQ (panel->sizeKnob.isVisible(), ! c.advanced);
        EXPECT_EQ (panel->viewButton.getButtonText(), c.advanced ? "BACK" : "ADVANCED");
    }
}

TEST_F (ReverbPanelTest, LowTileGivesEverythingToTheDiagram)
{
    // Content height 46, below the diagram's 58-px minimum.
    auto panel = makePanel (tileWidth, 100);
    EXPECT_EQ (panel->visual.getBounds(), R (16, 46, 150, 46));
    EXPECT_EQ (panel->typePills.getHeight(), 0);
    EXPECT_EQ (panel->viewButton.getHeight(), 0);
    for (auto* k : panel->getMainKnobs())
        EXPECT_EQ (k->getHeight(), 0) << k->getLabel();

    // The button still responds at zero height, and the advanced controls collapse the same way.
    click (panel->viewButton);
    for (auto* k : panel->getAdvancedKnobs())
        EXPECT_EQ (k->getHeight(), 0) << k->getLabel();
    EXPECT_EQ (panel->freezeSwitch.getHeight(), 0);
    EXPECT_EQ (panel->preSyncSwitch.getHeight(), 0);
}

TEST_F (ReverbPanelTest, DiagramReadsTheParametersOwnValues)
{
    h.set ("rev.type", 1.0f);
    h.set ("rev.size", 0.3f);
    h.set ("rev.decay", 0.9f);
    h.set ("rev.preDelay", 40.0f);
    h.set ("rev.damping", 0.2f);
    h.set ("rev.lowCut", 150.0f);
    h.set ("rev.highCut", 9000.0f);
    h.set ("rev.width", 0.6f);
    h.set ("rev.mix", 0.25f);
    h.set ("rev.mod", 150.0f);
    h.set ("rev.shimmer", 0.5f);
    h.set ("rev.freeze", 1.0f);

    // A macro pushing Size up must not show in the diagram.
    h.processor.addMacroMapping (0, "rev.size");
    // The mapping just added is the last one for macro 0, so its index is the count minus one.
    h.processor.setMacroMappingAmount (0, h.processor.getNumMacroMappings (0) - 1, 0.5f);
    h.set ("macro.1", 1.0f);
    // One 512-sample block runs so the processor applies the macro before the check below.
    h.prepare();
    h.run (std::vector<float> (512), std::vector<float> (512));
    // Without this, the test could pass only because the macro had no effect.
    ASSERT_GT (h.processor.makeReverbSettings().size, 0.5f); // the audio side does see the macro

    auto panel = makePanel();
    const auto s = panel->readVisualSettings();
    EXPECT_EQ (s.type, 1);
    EXPECT_NEAR (s.size, 0.3f, 1e-4f);
    EXPECT_NEAR (s.decay, 0.9f, 1e-4f);
    EXPECT_NEAR (s.preDelay, 40.0f, 0.5f);
    EXPECT_NEAR (s.damping, 0.2f, 1e-4f);
    EXPECT_NEAR (s.lowCut, 150.0f, 1.0f);
    EXPECT_NEAR (s.highCut, 9000.0f, 1.0f);
    EXPECT_NEAR (s.width, 0.6f, 1e-4f);
    EXPECT_NEAR (s.mix, 0.25f, 1e-4f);

    // Fields the diagram does not draw keep their starting values.
    const ReverbSettings defaults;
    EXPECT_EQ (s.mod, defaults.mod);
    EXPECT_EQ (s.shimmer, defaults.shimmer);
    EXPECT_EQ (s.freeze, defaults.freeze);
    EXPECT_EQ (s.density, defaults.density);
    EXPECT_EQ (s.color, defaults.color);
    EXPECT_EQ (s.diffuse, defaults.diffuse);
}

TEST_F (ReverbPanelTest, RefreshDrivesTheDiagramAndFollowsTheTheme)
{
    auto panel = makePanel();
    panel->refresh();
    // With no change pending, the fade is already complete at 1.
    EXPECT_EQ (panel->visual.getFade(), 1.0f);

    h.set ("rev.type", 2.0f);
    panel->refresh();
    EXPECT_EQ (panel->visual.getSettings().type, 2);
    EXPECT_EQ (panel->visual.getFromType(), 0);
    // The type change starts a crossfade from the earlier type, 0, to type 2; one refresh advances
    // it to 0.12.
    EXPECT_NEAR (panel->visual.getFade(), 0.12f, 1e-6f);
    EXPECT_EQ (panel->typePills.getSegments().selectedIndex, 2);

    // Eight more ticks would reach 9 × 0.12 = 1.08, so an exact 1 shows that the fade stops at 1.
    for (int tick = 0; tick < 8; ++tick)
        panel->refresh();
    EXPECT_EQ (panel->visual.getFade(), 1.0f);

    h.set ("rev.on", 0.0f);
    panel->refresh();
    EXPECT_FALSE (panel->visual.isModuleOn());
    h.set ("rev.on", 1.0f);
    panel->refresh();
    EXPECT_TRUE (panel->visual.isModuleOn());

    // A theme change reaches the diagram, every knob and both switches in one tick.
    applyTheme (themeVintage);
    panel->refresh();
    const auto accent = moduleAccentColour (moduleReverb);
    // Guarantees the colour checks below would fail if the theme were not passed on.
    ASSERT_NE (accent, makeThemePalette (themeRgb).accent); // the theme really changed the accent
    EXPECT_EQ (panel->visual.getAccent(), accent);
    for (auto* k : panel->getAllKnobs())
        EXPECT_EQ (k->slider.findColour (juce::Slider::rotarySliderFillColourId), accent) << k->getLabel();
    for (auto* b : panel->getSwitches())
        EXPECT_EQ (b->getLitColour(), accent);
}
