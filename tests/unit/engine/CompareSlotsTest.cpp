/*
 * Tests the A/B compare feature: two stored snapshot trees in compareSlots, the current index in
 * compareSlot, and selectCompareSlot and copyCompareSlotToOther, which move state between the live
 * processor and the slots. Each test gets a fresh ProcessorHarness through the fixture. Most tests
 * first move the state off its defaults with makeSettingA, then switch slots and compare the whole
 * state as XML text through settingOf. The tests check that leaving a slot stores the live state
 * into it and that a first visit to an empty slot loads a blank setting. They also check that host
 * loads and the editor size stay outside the slot snapshots.
 */
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

namespace
{
// The module order a blank slot loads; makeSettingA sets a different order so that a blank load
// can be told apart from a restore.
constexpr std::array<int, 6> defaultOrder { 5, 4, 1, 2, 0, 3 };
// Top-level module switches: a blank slot turns all of them off, so they are checked apart from
// the other parameters, which return to their defaults.
const char* const moduleSwitches[] { "util.on", "sat.on", "eq.on", "flt.on", "dyn.on", "dly.on", "rev.on" };

// Everything a slot must restore, as one comparable text (the editor size is left out:
// slots never change it).
juce::String settingOf (VelmoAudioProcessor& p)
{
    // uiW and uiH are stripped so that a resize between two snapshots cannot make otherwise equal
    // settings compare unequal.
    auto tree = p.buildStateTree();
    tree.removeProperty ("uiW", nullptr);
    tree.removeProperty ("uiH", nullptr);
    return tree.toXmlString();
}

struct CompareSlotsTest : ::testing::Test
{
    ProcessorHarness h;
    VelmoAudioProcessor& p = h.processor;

    // Moves parameters, module order, the preset name and a macro name off their defaults, so a
    // blank load or an exact restore shows in every part of the state.
    void makeSettingA()
    {
        h.set ("dyn.threshold", -20.0f);
        h.set ("rev.mix", 0.4f);
        h.set ("sat.on", 0.0f);
        p.setModuleOrder ({ 0, 1, 2, 3, 4, 5 });
        p.apvts.state.setProperty ("presetName", "Setting A", nullptr);
        p.setMacroName (2, "AIR");
    }
};
} // namespace

TEST_F (CompareSlotsTest, StartsOnAWithBothSlotsEmpty)
{
    EXPECT_EQ (p.compareSlot, 0);
    EXPECT_FALSE (p.compareSlots[0].isValid());
    EXPECT_FALSE (p.compareSlots[1].isValid());
}

TEST_F (CompareSlotsTest, SelectingTheCurrentSlotDoesNothing)
{
    makeSettingA();
    // Choosing the slot already shown must not take a snapshot, so slot A stays invalid after both
    // calls.
    p.selectCompareSlot (0);
    p.selectCompareSlot (-4); // clamped to A
    EXPECT_EQ (p.compareSlot, 0);
    EXPECT_FALSE (p.compareSlots[0].isValid());

    p.selectCompareSlot (1);
    h.set ("dyn.threshold", -7.0f);
    // Captured after the live edit: re-selecting B must neither store the live -7 into the slot
    // nor reload the slot over it.
    const auto storedB = p.compareSlots[1].toXmlString();
    p.selectCompareSlot (9); // clamped to B, already current
    EXPECT_EQ (p.compareSlot, 1);
    EXPECT_EQ (p.compareSlots[1].toXmlString(), storedB);
    EXPECT_FLOAT_EQ (h.get ("dyn.threshold"), -7.0f);
}

TEST_F (CompareSlotsTest, FirstVisitToBIsBlankAndAComesBackExactly)
{
    makeSettingA();
    const auto before = settingOf (p);

    p.selectCompareSlot (1);
    EXPECT_EQ (p.compareSlot, 1);
    ASSERT_TRUE (p.compareSlots[1].isValid());

    for (auto* id : moduleSwitches)
    {
        SCOPED_TRACE (id);
        EXPECT_FLOAT_EQ (h.get (id), 0.0f);
    }
    for (auto* parameter : p.getParameters())
    {
        const auto id = dynamic_cast<juce::RangedAudioParameter&> (*parameter).getParameterID();
        // Skips only ids ending in .on with a single dot, such as rev.on; ids with more dots must
        // still sit at their defaults.
        if (id.endsWith (".on") && id.indexOfChar ('.') == id.lastIndexOfChar ('.'))
            continue;
        SCOPED_TRACE (id.toStdString());
        EXPECT_FLOAT_EQ (parameter->getValue(), parameter->getDefaultValue());
    }
    EXPECT_EQ (p.getModuleOrder(), defaultOrder);
    EXPECT_EQ (p.getMacroName (2), "AIR");          // macros stay
    // Macro mappings survive the blank load as well as macro names.
    EXPECT_EQ (p.getNumMacroMappings (0), 6);
    EXPECT_EQ (p.apvts.state["presetName"].toString(), "Setting A");

    p.selectCompareSlot (0);
    // Back on A, everything settingOf compares is restored, so the blank load of B left A's
    // snapshot intact.
    EXPECT_EQ (settingOf (p), before);
    EXPECT_EQ (p.getModuleOrder(), (std::array<int, 6> { 0, 1, 2, 3, 4, 5 }));
}

TEST_F (CompareSlotsTest, EachSlotKeepsWhatItHeldWhenLeft)
{
    makeSettingA();
    p.selectCompareSlot (1);
    h.set ("rev.on", 1.0f);
    h.set ("rev.size", 0.9f);
    p.setModuleOrder ({ 3, 2, 1, 0, 5, 4 });
    const auto settingB = settingOf (p);

    p.selectCompareSlot (0);
    const auto settingA = settingOf (p);
    p.selectCompareSlot (1);
    EXPECT_EQ (settingOf (p), settingB);
    EXPECT_EQ (p.getModuleOrder(), (std::array<int, 6> { 3, 2, 1, 0, 5, 4 }));
    p.selectCompareSlot (0);
    EXPECT_EQ (settingOf (p), settingA);
}

TEST_F (CompareSlotsTest, CopyFillsTheOtherSlot)
{
    makeSettingA();
    const auto settingA = settingOf (p);

    // Copy before B was ever visited: the first switch loads the copy, not a blank.
    p.copyCompareSlotToOther();
    // The copy stores the live state into B only; A itself gets no snapshot from it.
    EXPECT_FALSE (p.compareSlots[0].isValid());
    p.selectCompareSlot (1);
    EXPECT_EQ (settingOf (p), settingA);

    // Changes made in B survive a trip to A and back.
    h.set ("dly.mix", 0.3f);
    p.selectCompareSlot (0);
    // A reloads its own snapshot, where dly.mix was 0, so B's edit went only into B's slot when B
    // was left.
    EXPECT_FLOAT_EQ (h.get ("dly.mix"), 0.0f);
    p.selectCompareSlot (1);
    EXPECT_FLOAT_EQ (h.get ("dly.mix"), 0.3f);

    // Copy from B overwrites A.
    p.copyCompareSlotToOther();
    p.selectCompareSlot (0);
    EXPECT_FLOAT_EQ (h.get ("dly.mix"), 0.3f);
}

TEST_F (CompareSlotsTest, SwitchingNeverChangesTheEditorSize)
{
    p.uiWidth = 1700;
    p.uiHeight = 1000;
    p.selectCompareSlot (1);
    p.uiWidth = 1900;
    p.uiHeight = 1100;
    p.selectCompareSlot (0); // A's snapshot holds 1700 x 1000
    // The live size wins over the uiW/uiH held in A's snapshot.
    EXPECT_EQ (p.uiWidth.load(), 1900);
    EXPECT_EQ (p.uiHeight.load(), 1100);
}

TEST_F (CompareSlotsTest, HostLoadsBecomeTheCurrentSlotsLiveState)
{
    makeSettingA();
    p.selectCompareSlot (1);
    const auto storedB = p.compareSlots[1].toXmlString();

    ProcessorHarness other;
    other.set ("flt.knob", 0.5f);
    juce::MemoryBlock blob;
    other.processor.getStateInformation (blob);
    // A host load replaces the live state but leaves the current slot's stored snapshot and the
    // slot index alone.
    p.setStateInformation (blob.getData(), (int) blob.getSize());

    EXPECT_EQ (p.compareSlot, 1);
    EXPECT_EQ (p.compareSlots[1].toXmlString(), storedB);
    // Leaving B stores the loaded state into B, so coming back shows the host's flt.knob value.
    p.selectCompareSlot (0);
    p.selectCompareSlot (1);
    EXPECT_FLOAT_EQ (h.get ("flt.knob"), 0.5f);
}
