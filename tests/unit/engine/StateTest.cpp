#include "engine/StateMigration.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

namespace juce
{
// JUCE's own message-loop step (juce_events); modal loops are off in this build.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
// The host blob around an XML text: "VC2!", a little-endian length, the text, a zero.
constexpr int lengthOfText = std::numeric_limits<int>::min();

juce::MemoryBlock makeBlob (const juce::String& xmlText, int statedLength = lengthOfText)
{
    const auto utf8 = xmlText.toStdString();
    juce::MemoryBlock blob;
    blob.append ("VC2!", 4);
    const auto length = juce::ByteOrder::swapIfBigEndian ((uint32_t) (statedLength == lengthOfText ? (int) utf8.size() + 1 : statedLength));
    blob.append (&length, 4);
    blob.append (utf8.data(), utf8.size());
    blob.append ("", 1);
    return blob;
}

juce::MemoryBlock saveState (VelmoAudioProcessor& p)
{
    juce::MemoryBlock blob;
    p.getStateInformation (blob);
    return blob;
}

void loadState (VelmoAudioProcessor& p, const juce::MemoryBlock& blob)
{
    p.setStateInformation (blob.getData(), (int) blob.getSize());
}

juce::String stateXml (VelmoAudioProcessor& p)
{
    return p.buildStateTree().toXmlString();
}

// A changed setting: a few parameters of each kind, a renamed macro with an extra
// mapping, a module order, an editor size and a preset name.
void makeDistinctSetting (ProcessorHarness& h)
{
    h.set ("dyn.threshold", -21.5f);
    h.set ("sat.mode", 4.0f);
    h.set ("dly.division", 13.0f);
    h.set ("eq.band3.gain", -4.2f);
    h.set ("rev.freeze", 1.0f);
    h.processor.setMacroName (1, "WIDE");
    h.processor.addMacroMapping (1, "util.width");
    h.processor.setModuleOrder ({ 0, 1, 2, 3, 4, 5 });
    h.processor.uiWidth = 1500;
    h.processor.uiHeight = 900;
    h.processor.apvts.state.setProperty ("presetName", "My Kick", nullptr);
}
} // namespace

TEST (StateTree, SnapshotCarriesRootPropertiesAndLeavesTheLiveTreeAlone)
{
    VelmoAudioProcessor p;
    const auto tree = p.buildStateTree();
    EXPECT_EQ (tree.getType().toString(), "VELMO");
    EXPECT_EQ ((int) tree["uiW"], 1280);
    EXPECT_EQ ((int) tree["uiH"], 864);
    EXPECT_EQ (tree["moduleRoute"].toString(), "541203");
    EXPECT_EQ ((int) tree["dlyDivV"], 2);
    EXPECT_EQ ((int) tree["stateSchema"], 2);
    EXPECT_TRUE (tree.getChildWithName ("MACROS").isValid());

    auto copy = tree;
    copy.setProperty ("presetName", "Changed", nullptr);
    EXPECT_FALSE (p.apvts.state.hasProperty ("presetName"));
}

TEST (StateTree, RoundTripRestoresTheWholeSetting)
{
    ProcessorHarness source;
    makeDistinctSetting (source);
    const auto blob = saveState (source.processor);

    ProcessorHarness target;
    loadState (target.processor, blob);

    EXPECT_FLOAT_EQ (target.get ("dyn.threshold"), -21.5f);
    EXPECT_FLOAT_EQ (target.get ("sat.mode"), 4.0f);
    EXPECT_FLOAT_EQ (target.get ("dly.division"), 13.0f);
    EXPECT_NEAR (target.get ("eq.band3.gain"), -4.2f, 1.0e-4f);
    EXPECT_FLOAT_EQ (target.get ("rev.freeze"), 1.0f);
    EXPECT_EQ (target.processor.getMacroName (1), "WIDE");
    EXPECT_EQ (target.processor.getNumMacroMappings (0), 6);
    ASSERT_EQ (target.processor.getNumMacroMappings (1), 1);
    EXPECT_EQ (target.processor.getMacroMapping (1, 0).first, "util.width");
    EXPECT_EQ (target.processor.getModuleOrder(), (std::array<int, 6> { 0, 1, 2, 3, 4, 5 }));
    EXPECT_EQ (target.processor.uiWidth.load(), 1500);
    EXPECT_EQ (target.processor.uiHeight.load(), 900);
    EXPECT_EQ (target.processor.apvts.state["presetName"].toString(), "My Kick");

    // Every parameter, not just the ones named above.
    for (auto* parameter : source.processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        ASSERT_NE (ranged, nullptr);
        SCOPED_TRACE (ranged->getParameterID().toStdString());
        EXPECT_FLOAT_EQ (target.get (ranged->getParameterID()), source.get (ranged->getParameterID()));
    }

    // The mapping cache follows the loaded macros: the editor's table has the extra slot.
    int used = 0;
    for (int i = 0; i < maxMacroMappings; ++i)
        used += target.processor.getMacroMappingSlots()[i].target != nullptr ? 1 : 0;
    EXPECT_EQ (used, 7);

    EXPECT_EQ (stateXml (target.processor), stateXml (source.processor));
}

TEST (StateTree, BadBlobsLeaveTheCurrentStateIntact)
{
    ProcessorHarness h;
    makeDistinctSetting (h);
    const auto before = stateXml (h.processor);
    const auto good = saveState (h.processor);

    ProcessorHarness other;
    other.set ("dyn.threshold", -40.0f);
    const auto otherXml = other.processor.buildStateTree().toXmlString();

    juce::MemoryBlock wrongMagic (good);
    static_cast<char*> (wrongMagic.getData())[3] = '?';

    juce::MemoryBlock random;
    juce::Random rng (7);
    for (int i = 0; i < 4096; ++i)
    {
        const auto byte = (char) rng.nextInt (256);
        random.append (&byte, 1);
    }

    struct Case
    {
        const char* name;
        juce::MemoryBlock blob;
    };
    const Case cases[] {
        { "empty", {} },
        { "header only", juce::MemoryBlock (good.getData(), 8) },
        { "truncated", juce::MemoryBlock (good.getData(), good.getSize() / 2) },
        { "wrong magic", wrongMagic },
        { "zero length", makeBlob (otherXml, 0) },
        { "negative length", makeBlob (otherXml, -5) },
        { "random bytes", random },
        { "not xml", makeBlob ("this is not a state") },
        { "another root tag", makeBlob (otherXml.replace ("<VELMO", "<OTHER").replace ("</VELMO>", "</OTHER>")) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        loadState (h.processor, c.blob);
        EXPECT_EQ (stateXml (h.processor), before);
        EXPECT_EQ (h.processor.uiWidth.load(), 1500);
    }

    // Sanity: the same text in a proper blob does load.
    loadState (h.processor, makeBlob (otherXml));
    EXPECT_FLOAT_EQ (h.get ("dyn.threshold"), -40.0f);
}

TEST (StateTree, RootTagInAnotherCaseLoadsUnderTheLiveType)
{
    ProcessorHarness source;
    source.set ("dyn.threshold", -33.0f);
    auto text = source.processor.buildStateTree().toXmlString();
    text = text.replace ("<VELMO", "<velmo").replace ("</VELMO>", "</velmo>");

    ProcessorHarness h;
    loadState (h.processor, makeBlob (text));
    EXPECT_FLOAT_EQ (h.get ("dyn.threshold"), -33.0f);
    EXPECT_EQ (h.processor.apvts.state.getType().toString(), "VELMO");
    EXPECT_EQ (h.processor.buildStateTree().getType().toString(), "VELMO");
}

TEST (StateTree, ModuleRouteTextsAreValidatedOnLoad)
{
    struct Case
    {
        const char* route;
        std::array<int, 6> expected;
    };
    const std::array<int, 6> fallback { 5, 4, 1, 2, 0, 3 };
    const Case cases[] {
        { "012345", { 0, 1, 2, 3, 4, 5 } },
        { "541203", fallback },
        { "350124", { 3, 5, 0, 1, 2, 4 } },
        { "01234", fallback },
        { "0123456", fallback },
        { "012344", fallback },
        { "012346", fallback },
        { "01234a", fallback },
        { " 12345", fallback },
        { "", fallback },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.route);
        ProcessorHarness h;
        h.processor.setModuleOrder ({ 2, 3, 4, 5, 0, 1 });
        auto tree = h.processor.buildStateTree();
        tree.setProperty ("moduleRoute", c.route, nullptr);
        loadState (h.processor, makeBlob (tree.toXmlString()));
        EXPECT_EQ (h.processor.getModuleOrder(), c.expected);
    }

    // A missing route also gives the default order.
    ProcessorHarness h;
    h.processor.setModuleOrder ({ 2, 3, 4, 5, 0, 1 });
    auto tree = h.processor.buildStateTree();
    tree.removeProperty ("moduleRoute", nullptr);
    loadState (h.processor, makeBlob (tree.toXmlString()));
    EXPECT_EQ (h.processor.getModuleOrder(), fallback);
}

TEST (StateTree, EditorSizeIsClampedOrDefaultedOnHostLoadOnly)
{
    struct Case
    {
        const char* name;
        juce::var width, height;
        int expectedWidth, expectedHeight;
    };
    const Case cases[] {
        { "too small", 800, 700, 1000, 744 },
        { "too large", 5000, 2100, 3200, 2000 },
        { "in range", 1600, 1000, 1600, 1000 },
        { "missing", juce::var(), juce::var(), 1280, 864 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ProcessorHarness h;
        h.processor.uiWidth = 2000;
        h.processor.uiHeight = 1200;
        auto tree = h.processor.buildStateTree();
        tree.removeProperty ("uiW", nullptr);
        tree.removeProperty ("uiH", nullptr);
        if (! c.width.isVoid())
            tree.setProperty ("uiW", c.width, nullptr);
        if (! c.height.isVoid())
            tree.setProperty ("uiH", c.height, nullptr);

        loadState (h.processor, makeBlob (tree.toXmlString()));
        EXPECT_EQ (h.processor.uiWidth.load(), c.expectedWidth);
        EXPECT_EQ (h.processor.uiHeight.load(), c.expectedHeight);

        // loadStateTree (presets, compare slots) never resizes the editor.
        h.processor.uiWidth = 2222;
        h.processor.loadStateTree (tree);
        EXPECT_EQ (h.processor.uiWidth.load(), 2222);
    }
}

TEST (StateTree, NonFiniteValuesKeepTheCurrentParameterValue)
{
    for (const auto* text : { "nan", "inf", "-inf", "1e999" })
    {
        SCOPED_TRACE (text);
        ProcessorHarness h;
        h.set ("dyn.threshold", -12.0f);
        h.set ("rev.size", 0.25f);
        h.set ("sat.mode", 2.0f);

        auto tree = h.processor.buildStateTree();
        for (auto child : tree)
        {
            const auto id = child["id"].toString();
            if (id == "dyn.threshold" || id == "sat.mode")
                child.setProperty ("value", text, nullptr);
            if (id == "rev.size")
                child.setProperty ("value", 0.75, nullptr);
        }
        h.set ("dyn.threshold", -6.0f); // the "current value" the bad entry must keep

        loadState (h.processor, makeBlob (tree.toXmlString()));
        EXPECT_FLOAT_EQ (h.get ("dyn.threshold"), -6.0f);
        EXPECT_FLOAT_EQ (h.get ("sat.mode"), 2.0f);
        EXPECT_FLOAT_EQ (h.get ("rev.size"), 0.75f);

        // The in-memory path (compare slots, presets) with real non-finite doubles.
        auto memoryTree = h.processor.buildStateTree();
        for (auto child : memoryTree)
            if (child["id"].toString() == "rev.size")
                child.setProperty ("value", std::numeric_limits<double>::quiet_NaN(), nullptr);
        h.processor.loadStateTree (memoryTree);
        EXPECT_FLOAT_EQ (h.get ("rev.size"), 0.75f);
        for (auto* parameter : h.processor.getParameters())
            EXPECT_TRUE (std::isfinite (parameter->getValue()));
    }
}

TEST (StateTree, MacrosFollowTheLoadedTree)
{
    ProcessorHarness h;
    h.processor.replaceMacroZeroMappings ("OTHER", { { "rev.mix", 0.5f } });

    // No "MACROS" node: the default macro comes back.
    auto tree = h.processor.buildStateTree();
    tree.removeChild (tree.getChildWithName ("MACROS"), nullptr);
    h.processor.loadStateTree (tree);
    EXPECT_EQ (h.processor.getMacroName (0), "ENERGY");
    EXPECT_EQ (h.processor.getNumMacroMappings (0), 6);

    // An empty "MACROS" node stays empty.
    tree.appendChild (juce::ValueTree ("MACROS"), nullptr);
    h.processor.loadStateTree (tree);
    EXPECT_EQ (h.processor.getNumMacroMappings (0), 0);
    EXPECT_EQ (h.processor.getMacroMapping (0, 0).first, juce::String());
}

TEST (StateTree, OldSchemaIsMigratedBeforeInstallAndSavedAsCurrent)
{
    ProcessorHarness h;
    auto tree = h.processor.buildStateTree();
    tree.setProperty ("stateSchema", 1, nullptr);
    tree.setProperty ("dlyDivV", 1, nullptr);
    for (auto child : tree)
    {
        const auto id = child["id"].toString();
        if (id == "dly.division")
            child.setProperty ("value", 4.0, nullptr);
        if (id == "eq.band3.gain")
            child.setProperty ("value", 5.0, nullptr);
        if (id == "eq.band3.active")
            child.setProperty ("value", 0.0, nullptr);
    }

    const auto untouched = tree.createCopy();
    h.processor.loadStateTree (tree);
    EXPECT_TRUE (tree.isEquivalentTo (untouched)); // the caller's tree is not changed

    EXPECT_FLOAT_EQ (h.get ("dly.division"), 10.0f);
    EXPECT_FLOAT_EQ (h.get ("eq.band3.gain"), 0.0f);
    EXPECT_FLOAT_EQ (h.get ("eq.band3.active"), 1.0f);

    const auto saved = h.processor.buildStateTree();
    EXPECT_EQ ((int) saved["stateSchema"], 2);
    EXPECT_EQ ((int) saved["dlyDivV"], 2);
}

TEST (StateTree, ParametersMissingFromTheTreeKeepTheirValues)
{
    ProcessorHarness h;
    auto tree = h.processor.buildStateTree();
    tree.removeChild (tree.getChildWithProperty ("id", "rev.size"), nullptr);

    juce::ValueTree stranger ("PARAM");
    stranger.setProperty ("id", "no.such", nullptr).setProperty ("value", 3.0, nullptr);
    tree.appendChild (stranger, nullptr);

    h.set ("rev.size", 0.9f);
    h.processor.loadStateTree (tree);
    EXPECT_FLOAT_EQ (h.get ("rev.size"), 0.9f);
    EXPECT_TRUE (h.processor.apvts.state.getChildWithProperty ("id", "rev.size").isValid());
    EXPECT_TRUE (h.processor.apvts.state.getChildWithProperty ("id", "no.such").isValid());
}

namespace
{
// Counts the edits of the live tree made on threads other than the message thread. Two
// are the parameter state's own, under its lock: swapping a whole tree in (replaceState),
// and writing the parameters' values into the tree it swapped in.
struct EditsOffTheMessageThread : juce::ValueTree::Listener
{
    std::atomic<int> count { 0 };

    void record()
    {
        if (! juce::MessageManager::existsAndIsCurrentThread())
            count.fetch_add (1, std::memory_order_relaxed);
    }

    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override
    {
        if (! (tree.hasType ("PARAM") && property == juce::Identifier ("value")))
            record();
    }
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override { record(); }
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override { record(); }
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override { record(); }
};
} // namespace

TEST (StateTree, AHostThreadLoadsWhileTheMessageThreadWritesParameterValues)
{
    // A Linux VST3 host calls setState on a thread of its own while the plug-in's message
    // thread flushes moved parameters into the live tree, under the parameter state's lock.
    // States without "MACROS" get the default macro meanwhile. The host's thread may change
    // the live tree only by swapping a finished tree in, under that lock: any edit of the
    // live tree it makes besides is one the flush can overlap.
    ProcessorHarness h;
    auto tree = h.processor.buildStateTree();
    tree.removeChild (tree.getChildWithName ("MACROS"), nullptr);
    const auto blob = makeBlob (tree.toXmlString());

    EditsOffTheMessageThread hostEdits;
    h.processor.apvts.state.addListener (&hostEdits);

    std::atomic<bool> stop { false };
    std::thread host ([&]
    {
        // No JUCE clock here: its shared counter would order the two threads for the sanitizer.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (300);
        for (int i = 0; i < 3 || std::chrono::steady_clock::now() < until; ++i)
            loadState (h.processor, blob);
        stop = true;
    });

    for (int i = 0; ! stop; ++i)
    {
        h.set ("sat.drive", (float) (i % 100) / 100.0f);
        // What the parameter state's timer does, under the same lock, without leaving the
        // overlap to the timer's schedule.
        h.processor.apvts.copyState();
        while (juce::dispatchNextMessageOnSystemQueue (true)) {}
    }
    host.join();
    h.processor.apvts.state.removeListener (&hostEdits);

    EXPECT_EQ (hostEdits.count.load(), 0);
    EXPECT_EQ (h.processor.getMacroName (0), "ENERGY");
    EXPECT_EQ (h.processor.getNumMacroMappings (0), 6);
}
