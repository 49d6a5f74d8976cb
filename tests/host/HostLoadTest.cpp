#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>

// Loads the built Velmora.vst3 through JUCE's VST3 hosting and checks what a host sees.

namespace
{
std::unique_ptr<juce::AudioPluginInstance> loadVelmora (double rate = 48000.0, int block = 512)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, juce::File (VELMORA_VST3_PATH).getFullPathName());
    if (found.size() != 1)
        return {};

    juce::String error;
    auto instance = format.createInstanceFromDescription (*found[0], rate, block, error);
    EXPECT_TRUE (error.isEmpty()) << error;
    return instance;
}

/** The parameter with this name; `occurrence` counts from 0 among parameters sharing it
    (the Filter switch and the Filter sweep). */
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& name,
                                              int occurrence = 0)
{
    for (auto* p : plugin.getParameters())
        if (p->getName (100) == name && occurrence-- == 0)
            return p;
    return nullptr;
}

void setParameter (juce::AudioPluginInstance& plugin, const juce::String& name, float normalised)
{
    if (auto* p = findParameter (plugin, name))
        p->setValueNotifyingHost (normalised);
    else
        FAIL() << name;
}

/** Runs a sine through the plug-in and returns the left output. */
std::vector<float> runSine (juce::AudioPluginInstance& plugin, int numSamples, int block = 512)
{
    std::vector<float> out;
    juce::MidiBuffer midi;
    for (int start = 0; start < numSamples; start += block)
    {
        juce::AudioBuffer<float> buffer (2, block);
        for (int i = 0; i < block; ++i)
        {
            const auto s = 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * (start + i) / 48000.0);
            buffer.setSample (0, i, s);
            buffer.setSample (1, i, s);
        }
        plugin.processBlock (buffer, midi);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
    }
    return out;
}

const char* const moduleSwitches[] { "Utility", "Saturation", "EQ", "Filter", "Dynamics", "Delay", "Reverb" };

/** The plug-in's own state tree inside a host state: JUCE's VST3 host keeps the component's
    stream, base64, in the "IComponent" element. */
juce::ValueTree pluginStateOf (const juce::MemoryBlock& hostState)
{
    const auto head = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    const auto* component = head != nullptr ? head->getChildByName ("IComponent") : nullptr;
    juce::MemoryBlock blob;
    if (component == nullptr || ! blob.fromBase64Encoding (component->getAllSubText()))
        return {};

    const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    return xml != nullptr ? juce::ValueTree::fromXml (*xml) : juce::ValueTree();
}

/** A host state that hands `tree` to the plug-in. */
juce::MemoryBlock hostStateWith (const juce::ValueTree& tree)
{
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), blob);
    juce::XmlElement head ("VST3PluginState");
    head.createNewChildElement ("IComponent")->addTextElement (blob.toBase64Encoding());
    juce::MemoryBlock hostState;
    juce::AudioProcessor::copyXmlToBinary (head, hostState);
    return hostState;
}
} // namespace

TEST (HostedPlugin, DescribesItselfAsTheChannelStrip)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, juce::File (VELMORA_VST3_PATH).getFullPathName());
    ASSERT_EQ (found.size(), 1);
    const auto& description = *found.getFirst();
    EXPECT_EQ (description.name, "Velmora");
    EXPECT_EQ (description.manufacturerName, "Tovrin Labs");
    EXPECT_EQ (description.version, "1.1.0");
    EXPECT_FALSE (description.isInstrument);
}

TEST (HostedPlugin, PublishesEveryParameter)
{
    auto plugin = loadVelmora();
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->getParameters().size(), 138);

    for (const auto* name : { "Master Mix", "Bypass", "Drive", "Delay Time", "Reverb High Cut", "Dynamics" })
        EXPECT_NE (findParameter (*plugin, name), nullptr) << name;

    EXPECT_LE (plugin->getNumPrograms(), 1) << "the factory chains are not host programs";
}

TEST (HostedPlugin, AcceptsMatchingMonoOrStereoBusesOnly)
{
    auto plugin = loadVelmora();
    ASSERT_NE (plugin, nullptr);

    const auto layout = [] (juce::AudioChannelSet in, juce::AudioChannelSet out)
    {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (in);
        l.outputBuses.add (out);
        return l;
    };
    const auto mono = juce::AudioChannelSet::mono(), stereo = juce::AudioChannelSet::stereo();

    EXPECT_TRUE (plugin->checkBusesLayoutSupported (layout (stereo, stereo)));
    EXPECT_TRUE (plugin->checkBusesLayoutSupported (layout (mono, mono)));
    EXPECT_FALSE (plugin->checkBusesLayoutSupported (layout (mono, stereo)));
    EXPECT_FALSE (plugin->checkBusesLayoutSupported (layout (stereo, mono)));
    EXPECT_FALSE (plugin->checkBusesLayoutSupported (layout (juce::AudioChannelSet::createLCR(), juce::AudioChannelSet::createLCR())));
}

TEST (HostedPlugin, PassesAudioUnchangedWithEveryModuleOff)
{
    auto plugin = loadVelmora();
    ASSERT_NE (plugin, nullptr);
    for (const auto* name : moduleSwitches)
        setParameter (*plugin, name, 0.0f);

    plugin->prepareToPlay (48000.0, 512);
    EXPECT_EQ (plugin->getLatencySamples(), 0);
    const auto out = runSine (*plugin, 4096);

    for (int i = 0; i < 4096; i += 31)
        ASSERT_FLOAT_EQ (out[(size_t) i], 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * i / 48000.0)) << i;
    plugin->releaseResources();
}

TEST (HostedPlugin, ReportsTheLimiterLatencyAndProcessesFinitely)
{
    auto plugin = loadVelmora();
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (48000.0, 512);
    const auto out = runSine (*plugin, 8192);

    // The wrapper tells the host about a latency change through the message loop.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    EXPECT_EQ (plugin->getLatencySamples(), 95);

    double energy = 0.0;
    for (const auto s : out)
    {
        ASSERT_TRUE (std::isfinite (s));
        energy += (double) s * s;
    }
    EXPECT_GT (energy, 1.0);
    plugin->releaseResources();
}

TEST (HostedPlugin, ReportsTheLatencyOfEachRateItIsPreparedAt)
{
    auto plugin = loadVelmora();
    ASSERT_NE (plugin, nullptr);

    const std::pair<double, int> cases[] { { 48000.0, 95 }, { 96000.0, 191 }, { 44100.0, 87 } };
    for (const auto& [rate, expected] : cases)
    {
        plugin->prepareToPlay (rate, 512);
        runSine (*plugin, 2048);

        // The host learns of the change through its message loop.
        const auto deadline = juce::Time::getMillisecondCounter() + 2000;
        while (plugin->getLatencySamples() != expected && juce::Time::getMillisecondCounter() < deadline)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        EXPECT_EQ (plugin->getLatencySamples(), expected) << rate;
        plugin->releaseResources();
    }
}

TEST (HostedPlugin, StateSavedByOneInstanceRestoresIntoAnother)
{
    auto first = loadVelmora();
    auto second = loadVelmora();
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);

    setParameter (*first, "Drive", 0.7f);
    setParameter (*first, "Delay Time", 0.25f);
    setParameter (*first, "Reverb", 0.0f);

    juce::MemoryBlock state;
    first->getStateInformation (state);
    ASSERT_GT (state.getSize(), 8u);
    second->setStateInformation (state.getData(), (int) state.getSize());

    const auto& a = first->getParameters();
    const auto& b = second->getParameters();
    ASSERT_EQ (a.size(), b.size());
    for (int i = 0; i < a.size(); ++i)
        EXPECT_NEAR (a[i]->getValue(), b[i]->getValue(), 1e-3) << a[i]->getName (100); // values snap to their steps
}

TEST (HostedPlugin, EveryParameterReadsItsOwnTextBack)
{
    // What a host's generic editor does: show a value's text, take the text back
    // through the plug-in's own text-to-value conversion, and show the result.
    auto plugin = loadVelmora();
    ASSERT_NE (plugin, nullptr);

    for (auto* p : plugin->getParameters())
    {
        for (const auto normalised : { 0.0f, 0.1f, 0.5f, 0.9f, 1.0f })
        {
            const auto text = p->getText (normalised, 1024);

            // Far from the value read, so a text the plug-in failed to read (which keeps the held value) shows.
            p->setValue (normalised < 0.5f ? 1.0f : 0.0f);
            EXPECT_EQ (p->getText (p->getValueForText (text), 1024), text) << p->getName (100);

            // The host prints the label beside the text as its units: the unit appears once.
            if (p->getLabel().isNotEmpty())
            {
                EXPECT_TRUE (text.containsOnly ("0123456789.-+ ")) << p->getName (100) << ": " << text << " " << p->getLabel();
            }
        }
    }
}

TEST (HostedPlugin, TypedTextsSetWhatTheyMeanAndNonsenseKeepsTheValue)
{
    auto plugin = loadVelmora();
    ASSERT_NE (plugin, nullptr);

    struct Case
    {
        const char* name;
        int occurrence;
        const char* typed;
        const char* shown;
    };

    const Case cases[] = {
        { "EQ 1 Freq", 0, "1.00 kHz", "1.00 kHz" }, { "EQ 1 Freq", 0, "1.2k", "1.20 kHz" },
        { "Delay Time", 0, "1.00 s", "1.00 s" },    { "Delay Time", 0, "250", "250 ms" },
        { "Reverb Mix", 0, "25 %", "25 %" },        { "Master Mix", 0, "25", "25 %" },
        { "Macro 3", 0, "25 %", "25 %" },           { "Filter", 1, "LP 50", "LP 50" },
        { "Balance", 0, "L 80", "L 80" },           { "Ratio", 0, "4:1", "4.0:1" },
        { "Dyn Mode", 0, "multi", "Multi" },        { "Freeze", 0, "ON", "On" },
    };

    for (const auto& c : cases)
    {
        auto* p = findParameter (*plugin, c.name, c.occurrence);
        ASSERT_NE (p, nullptr) << c.name;
        EXPECT_EQ (p->getText (p->getValueForText (c.typed), 1024), c.shown) << c.name << " = " << c.typed;

        p->setValue (0.3f);
        const auto held = p->getValue();
        const auto shown = p->getText (held, 1024);

        // The plug-in holds 0.3 snapped to the parameter's step (the finest steps here are
        // under 0.001 of the travel near 0.3); a choice or switch holds its nearest index,
        // so for those the text is what counts.
        if (! p->isDiscrete())
        {
            EXPECT_NEAR (p->getValueForText ("nonsense"), held, 0.002) << c.name;
        }

        EXPECT_EQ (p->getText (p->getValueForText ("nonsense"), 1024), shown) << c.name;
    }
}

TEST (HostedPlugin, DamagedMacroAmountsAndNamesLoadWithinTheControlsLimits)
{
    // A saved song whose state holds an EQ 1 Gain mapping of 1e30 and a 31-character macro
    // name: the plug-in stores them back as the map panel shows them, and macro 1 at 1 %
    // moves the band by a hundredth of its span (+0.36 dB), not to its +18 dB end stop. A
    // second "MACROS" node after it, which nothing reads, is not stored back.
    auto plugin = loadVelmora();
    ASSERT_NE (plugin, nullptr);
    for (const auto* name : moduleSwitches)
        setParameter (*plugin, name, juce::String (name) == "EQ" ? 1.0f : 0.0f);

    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    auto tree = pluginStateOf (state);
    ASSERT_TRUE (tree.isValid());
    tree.removeChild (tree.getChildWithName ("MACROS"), nullptr);
    juce::ValueTree macros ("MACROS"), mapping ("MAP");
    macros.setProperty ("name0", "THIRTY-ONE CHARACTERS IN A NAME", nullptr);
    mapping.setProperty ("macro", 0, nullptr).setProperty ("param", "eq.band2.gain", nullptr).setProperty ("amount", 1e30, nullptr);
    macros.appendChild (mapping, nullptr);
    tree.appendChild (macros, nullptr);
    juce::ValueTree second ("MACROS"), wild ("MAP");
    second.setProperty ("name0", juce::String::repeatedString ("B", 10000), nullptr);
    wild.setProperty ("macro", 0, nullptr).setProperty ("param", "sat.drive", nullptr).setProperty ("amount", "nan", nullptr);
    second.appendChild (wild, nullptr);
    tree.appendChild (second, nullptr);

    const auto damaged = hostStateWith (tree);
    plugin->setStateInformation (damaged.getData(), (int) damaged.getSize());

    plugin->getStateInformation (state);
    const auto savedTree = pluginStateOf (state);
    const auto saved = savedTree.getChildWithName ("MACROS");
    EXPECT_EQ ((double) saved.getChildWithName ("MAP")["amount"], 36.0);
    EXPECT_EQ (saved["name0"].toString(), "THIRTY-ONE C");
    int macrosNodes = 0;
    for (const auto& child : savedTree)
        macrosNodes += child.hasType ("MACROS") ? 1 : 0;
    EXPECT_EQ (macrosNodes, 1);

    setParameter (*plugin, "Macro 1", 0.01f);
    plugin->prepareToPlay (48000.0, 512);
    const auto out = runSine (*plugin, 16384);
    plugin->releaseResources();

    // The level of the last half against the 0.5 sine's: a band moved by 0.36 dB at 250 Hz
    // changes a 440 Hz tone by less than that.
    double energy = 0.0;
    for (size_t i = out.size() / 2; i < out.size(); ++i)
        energy += (double) out[i] * out[i];
    const auto gainDb = 10.0 * std::log10 (energy / (double) (out.size() / 2) / 0.125);
    EXPECT_NEAR (gainDb, 0.0, 0.4);
}
