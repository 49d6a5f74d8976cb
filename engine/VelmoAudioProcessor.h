#pragma once

#include "engine/LatencyHandOver.h"
#include "engine/LiveParameterTable.h"
#include "engine/MacroMapping.h"
#include "engine/MasterMixer.h"
#include "engine/MessageThreadEnd.h"
#include "engine/Meters.h"
#include "engine/SlotLatencyDelay.h"
#include "modules/DelayModule.h"
#include "modules/DynamicsModule.h"
#include "modules/EqModule.h"
#include "modules/FilterModule.h"
#include "modules/ReverbModule.h"
#include "modules/SaturationModule.h"
#include "modules/UtilityModule.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <utility>
#include <vector>

struct FactoryChain;

/** The channel strip: parameters, the seven modules, the route, the master mix,
    meters, scopes, macros and the compare slots. */
class VelmoAudioProcessor : private MessageThreadEnd,
                            public juce::AudioProcessor,
                            public MacroHost
{
public:
    VelmoAudioProcessor();
    ~VelmoAudioProcessor() override;

    //==============================================================================
    const juce::String getName() const override { return "Velmora"; }

    void prepareToPlay (double rate, int samplesPerBlock) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    bool isBusesLayoutSupported (const BusesLayout&) const override;

    double getTailLengthSeconds() const override { return tailSeconds.load (std::memory_order_relaxed); }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorParameter* getBypassParameter() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    // One program only: the factory chains are not host programs. It carries a name
    // because VST3 hosts reject an unnamed program list entry.
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock&) override;
    void setStateInformation (const void*, int) override;

    //==============================================================================
    // Module order: slot i in bits 3i..3i+2, each field read modulo 6.
    std::array<int, 6> getModuleOrder() const noexcept;
    void setModuleOrder (const std::array<int, 6>& order) noexcept;
    static uint32_t packModuleOrder (const std::array<int, 6>& order) noexcept;
    static constexpr uint32_t defaultModuleOrder = 99429; // "541203"

    //==============================================================================
    // State
    juce::ValueTree buildStateTree() const;
    void loadStateTree (const juce::ValueTree& tree);
    /** Sets the module order from the "moduleRoute" of `state` (the tree just installed). */
    void loadRouteFromState (const juce::ValueTree& state);

    //==============================================================================
    // Compare slots, factory chains and start-up hooks (message thread)

    /** Switches the live state to compare slot 0 (A) or 1 (B), clamped. The slot being
        left keeps the live state; an empty slot entered as B starts blank. Selecting
        the current slot does nothing. The editor size never changes. */
    void selectCompareSlot (int slot);

    /** Stores the live state into the slot that is not current (the editor's copy button). */
    void copyCompareSlotToOther();

    /** Every parameter to its default, then every module switch off and the default
        order. Macros and the preset name stay. */
    void resetToBlankState();

    /** Every parameter to its default, then the chain's values, macro and order. It
        leaves the preset name to the caller. */
    void applyFactoryChain (const FactoryChain& chain);

    /** Reads "VL_PRESET", "VL_PARAMS" and "VL_MONITOR" (constructor only). Parameters, the
        order and the monitor flags change at once; the macro of a chain goes into `macros`,
        a "MACROS" node made when the chain has one, for the constructor to install. */
    void applyEnvironmentHooks (juce::ValueTree& macros);

    /** Serialises state edits from the message thread and host state calls. The audio
        thread never takes it. */
    juce::CriticalSection& getStateLock() const noexcept { return stateLock; }

    //==============================================================================
    // Macros (message thread)
    juce::ValueTree getMacrosTree (bool create);
    int getNumMacroMappings (int macro) const;
    std::pair<juce::String, float> getMacroMapping (int macro, int k) const;
    void addMacroMapping (int macro, const juce::String& paramId);
    void removeMacroMapping (int macro, int k);
    void setMacroMappingAmount (int macro, int k, float amount);
    juce::String getMacroName (int macro) const;
    void setMacroName (int macro, const juce::String& name);
    void replaceMacroZeroMappings (const juce::String& macroName, const std::vector<std::pair<juce::String, float>>& mappings);
    /** Gives `state`, a tree not yet installed, the "ENERGY" macro when it has no "MACROS" node. */
    static void ensureDefaultMacros (juce::ValueTree& state);
    void rebuildMacroCache();

    juce::StringArray getMappableParameterIds() const;
    float getDefaultMappingAmount (const juce::String& paramId) const;
    /** The step a mapping's amount moves by: the target's own (1 for choices and switches),
        hundredths for a target the state doesn't have. */
    double getMappingAmountStep (const juce::String& paramId) const;
    juce::String getParameterValueText (const juce::String& paramId, float value) const;
    juce::String getParameterDisplayName (const juce::String& paramId) const;
    float getMappedTargetValue (const juce::String& paramId, float amount) const;
    float getParameterRawValue (const juce::String& paramId) const;
    float getParameterRangeSpan (const juce::String& paramId) const;
    bool isDiscreteParameter (const juce::String& paramId) const;

    // MacroHost: the latest complete mapping table, for the editor (message thread only).
    // The table stays as it is until the next call: a state load on a host thread hands
    // over a new one without touching it.
    const MacroMappingSlot* getMacroMappingSlots() const override { return editorMacroExchange.acquire().data(); }
    float getMacroValue (int macro) const override;

    //==============================================================================
    // Settings snapshots from effective parameter values (audio thread)
    UtilitySettings makeUtilitySettings() const noexcept;
    SaturationSettings makeSaturationSettings() const noexcept;
    EqSettings makeEqSettings() const noexcept;
    FilterSettings makeFilterSettings() const noexcept;
    DynamicsSettings makeDynamicsSettings() const noexcept;
    DelaySettings makeDelaySettings() const noexcept;
    ReverbSettings makeReverbSettings() const noexcept;

    /** The Filter's settings as the next block will read them, from the editor's copy of
        the mapping table (message thread): what a display of a module that is not running
        shows. */
    FilterSettings makeDisplayFilterSettings() const noexcept;

    /** Effective value of a table entry; `fallback` when the layout lacks it. */
    float effectiveValue (const std::atomic<float>* live, float fallback = 0.0f) const noexcept
    {
        return live != nullptr ? blockMacros.effectiveValue (live, macroValues.data()) : fallback;
    }

    int computeLatencySamples() const noexcept;

    //==============================================================================
    // Displays. The meters, scopes and module peak levels are written only while an editor
    // is open; each editor calls editorOpened when it is built and editorClosed when it goes.
    void editorOpened() noexcept { openEditors.fetch_add (1, std::memory_order_relaxed); }
    void editorClosed() noexcept { openEditors.fetch_sub (1, std::memory_order_relaxed); }

    /** Lets the modules skip silent blocks once their tails are gone (the default), or keeps
        every module working through silence. Tests compare the two; call it while no block
        runs. */
    void setSleepOnSilence (bool allowed) noexcept;

    //==============================================================================
    juce::AudioProcessorValueTreeState apvts;

    // written by the editor on resize, read when it opens and when the state is saved
    std::atomic<int> uiWidth { 1280 }, uiHeight { 864 };

    UtilityModule utility;
    SaturationModule saturation;
    EqModule eq;
    FilterModule filter;
    DynamicsModule dynamics;
    DelayModule delay;
    ReverbModule reverb;

    MasterMixer masterMixer;
    StereoMeter inputMeter, outputMeter; // written by the audio thread, read by the editor

    std::atomic<bool> bypassedCall { false };
    double sampleRate = 48000.0;            // as given to the last prepare, unchanged
    std::atomic<int> reportedLatency { 0 }; // written by the audio thread and prepare, read by latencyHandOver
    std::atomic<double> tailSeconds { 0.0 };
    double hostBpm = 0.0;                   // audio thread

    std::array<ScopeBuffer, 6> moduleScopes;       // written by the audio thread, read by the panels
    std::array<std::atomic<float>, 6> modulePeakLevels {}; // written by the audio thread, read by the editor

    // Written by the audio thread while displays are live, read by the panels: the count of
    // blocks processed, and whether each module ran in the latest one. A module that is off,
    // faded out by a solo, or not fed at all publishes nothing its display could follow.
    std::atomic<uint32_t> displayBlockCount { 0 };
    std::array<std::atomic<bool>, 6> moduleRanLastBlock {};
    // Likewise, once per host block: its length in samples and the rate it ran at, so a
    // panel can tell the wait for the next long block from audio that has stopped.
    std::atomic<int> displayBlockSamples { 0 };
    std::atomic<double> displayBlockRate { 0.0 };
    std::atomic<int> soloModule { -1 };     // written by the editor, read by the audio thread
    std::atomic<bool> deltaListen { false }; // written by the editor, read by the audio thread
    std::array<float, 6> moduleFades { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f };
    juce::AudioBuffer<float> slotDryCopy;
    SlotLatencyDelay dynamicsSlotDelay; // audio thread: the Dynamics slot's latency while a solo fades it out

    std::array<float, numMacros> macroValues {}; // audio thread: the macros a mapping follows, sampled at the start of each block

    std::array<juce::ValueTree, 2> compareSlots;
    int compareSlot = 0; // message thread

    std::atomic<uint32_t> moduleOrder { defaultModuleOrder }; // written by the editor and state loads, read by the audio thread

    LiveParameterTable liveParams;

private:
    /** The switches, gains and amounts the block path reads, each read once per block. */
    struct BlockControls
    {
        std::array<bool, 6> moduleOn {};
        std::array<float, 6> moduleTrimDb {}; // 0: no trim
        bool utilityOn = false, utilityFirst = false;
        float inputGain = 1.0f, outputGain = 1.0f;
        float mixTarget = 0.0f, deltaTarget = 0.0f;
        int latency = 0;
    };

    BlockControls readBlockControls() const noexcept;
    void updateDisplayState() noexcept;

    void processSection (juce::AudioBuffer<float>& buffer);
    void processInputStage (juce::AudioBuffer<float>& buffer, const BlockControls&);
    void processChain (juce::AudioBuffer<float>& buffer, const BlockControls&, const DelaySettings&, const ReverbSettings&,
                       double bpm);
    void processRouteSlot (int index, juce::AudioBuffer<float>& buffer, const BlockControls&, const DelaySettings&,
                           const ReverbSettings&, double bpm, int solo, float fadeStep, float peakDecay);
    void processModule (int index, juce::AudioBuffer<float>& buffer, const DelaySettings&, const ReverbSettings&, double bpm);
    void applyModuleTrim (float trimDb, juce::AudioBuffer<float>& buffer) noexcept;
    void resetModuleIfOff (int index);
    void processUtility (juce::AudioBuffer<float>& buffer);
    /** Resets module `index` (-1: the Utility) and clears the block when its output broke. */
    void recoverIfBroken (int index, juce::AudioBuffer<float>& buffer) noexcept;
    void recoverModule (int index) noexcept;
    void processOutputStage (juce::AudioBuffer<float>& buffer, const BlockControls&, const DelaySettings&,
                             const ReverbSettings&, double bpm);
    double computeTailSeconds (const BlockControls&, const DelaySettings&, const ReverbSettings&, double bpm) const noexcept;

    /** Installs a migrated tree and returns it as installed. */
    juce::ValueTree installState (const juce::ValueTree& migrated);
    void keepCurrentValuesWhereTreeHasNone (juce::ValueTree& tree) const;
    static void keepOnlyTheFirstMacrosNode (juce::ValueTree& tree);
    void keepOnlyUsedMacroMappings (juce::ValueTree& tree) const;
    void keepMacroSettingsInRange (juce::ValueTree& tree) const;

    void applyFactoryChain (const FactoryChain& chain, juce::ValueTree& macros);
    static void replaceMacroZeroMapNodes (juce::ValueTree& macros, const juce::String& macroName,
                                          const std::vector<std::pair<juce::String, float>>& mappings);
    void rebuildMacroCache (const juce::ValueTree& state);

    mutable juce::CriticalSection stateLock;
    MacroTableExchange macroExchange;
    mutable MacroTableExchange editorMacroExchange; // the same tables for the editor, read on the message thread
    MacroTableView blockMacros;              // audio thread: the table of the current block
    int preparedBlockSize = 0;

    std::atomic<int> openEditors { 0 };      // written by editors, read by the audio thread
    bool displaysLive = false;                // audio thread: meters, scopes and peak levels being written
    bool metersResume = false;                // audio thread: the next block restarts the meters

    // Audio thread, per block: the input meter's measure of the block, and whether any step
    // after it may have written to the block.
    StereoMeter::Block inputLevels;
    bool blockChanged = true;

    // Audio thread: a slot whose module was reset (or found reset) since it last ran, so
    // idle blocks need not look into the module again.
    std::array<bool, 6> idleAndReset {};

    // Tells the host reportedLatency from the message thread (and from prepare); declared
    // after everything it reads, and detached first in the destructor.
    LatencyHandOver latencyHandOver;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelmoAudioProcessor)
};
