#include "BenchSupport.h"
#include "engine/VelmoAudioProcessor.h"

namespace
{
void setParameter (VelmoAudioProcessor& p, const char* id, float value)
{
    auto* parameter = p.apvts.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

const char* const moduleSwitches[] { "sat.on", "eq.on", "flt.on", "dyn.on", "dly.on", "rev.on" };

/** Every module doing real work: drive, boosted bands, a moving filter, compression,
    echoes and a reverb tail. */
void makeBusyChain (VelmoAudioProcessor& p)
{
    setParameter (p, "util.width", 130.0f);
    setParameter (p, "util.bassMono", 1.0f);
    setParameter (p, "sat.drive", 0.5f);
    setParameter (p, "eq.band2.gain", 4.0f);
    setParameter (p, "eq.band4.gain", -3.0f);
    setParameter (p, "eq.band3.dynRange", -6.0f);
    setParameter (p, "flt.knob", -0.4f);
    setParameter (p, "flt.reso", 0.4f);
    setParameter (p, "dyn.threshold", -24.0f);
    setParameter (p, "dly.mix", 0.3f);
    setParameter (p, "dly.diffusion", 0.5f);
    setParameter (p, "rev.mix", 0.3f);
}

void runProcessor (benchmark::State& state, VelmoAudioProcessor& processor)
{
    processor.prepareToPlay (bench::sampleRate, bench::blockSize);
    const auto block = bench::makeTestBlock();
    juce::AudioBuffer<float> work (2, bench::blockSize);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        work.makeCopyOf (block, true);
        processor.processBlock (work, midi);
        benchmark::DoNotOptimize (work.getReadPointer (0));
    }
    bench::reportLoad (state);
}
} // namespace

static void BM_WholeChain (benchmark::State& state)
{
    VelmoAudioProcessor processor;
    makeBusyChain (processor);
    runProcessor (state, processor);
}
BENCHMARK (BM_WholeChain);

static void BM_WholeChainSilence (benchmark::State& state)
{
    VelmoAudioProcessor processor;
    makeBusyChain (processor);
    processor.prepareToPlay (bench::sampleRate, bench::blockSize);
    juce::AudioBuffer<float> work (2, bench::blockSize);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        work.clear();
        processor.processBlock (work, midi);
        benchmark::DoNotOptimize (work.getReadPointer (0));
    }
    bench::reportLoad (state);
}
BENCHMARK (BM_WholeChainSilence);

/** One route slot alone: the processor with every other module off. */
static void BM_RouteSlotAlone (benchmark::State& state)
{
    VelmoAudioProcessor processor;
    makeBusyChain (processor);
    setParameter (processor, "util.on", 0.0f);
    for (int m = 0; m < 6; ++m)
        setParameter (processor, moduleSwitches[m], m == state.range (0) ? 1.0f : 0.0f);

    state.SetLabel (moduleSwitches[state.range (0)]);
    runProcessor (state, processor);
}
BENCHMARK (BM_RouteSlotAlone)->DenseRange (0, 5);

/** Every module and the Utility off: what the processor itself costs per block. */
static void BM_EveryModuleOff (benchmark::State& state)
{
    VelmoAudioProcessor processor;
    setParameter (processor, "util.on", 0.0f);
    for (const auto* id : moduleSwitches)
        setParameter (processor, id, 0.0f);
    runProcessor (state, processor);
}
BENCHMARK (BM_EveryModuleOff);

/** The default chain (a fresh instance) on the test material. */
static void BM_DefaultChain (benchmark::State& state)
{
    VelmoAudioProcessor processor;
    runProcessor (state, processor);
}
BENCHMARK (BM_DefaultChain);

namespace
{
/** Silence, as blocks of zeros written the way a host writes them (not marked cleared),
    until every tail has died: the reported tail and one second more, and then until the
    chain hands back silence without working (at most ten minutes). */
void waitForTheTails (VelmoAudioProcessor& processor, juce::AudioBuffer<float>& work, juce::MidiBuffer& midi)
{
    const auto blocks = (int) ((processor.getTailLengthSeconds() + 1.0) * bench::sampleRate / bench::blockSize);
    const auto limit = (int) (600.0 * bench::sampleRate / bench::blockSize);
    for (int b = 0; b < limit; ++b)
    {
        for (int ch = 0; ch < work.getNumChannels(); ++ch)
            juce::FloatVectorOperations::clear (work.getWritePointer (ch), work.getNumSamples());
        processor.processBlock (work, midi);
        if (b >= blocks && work.hasBeenCleared())
            break;
    }
}

/** A default chain that has played a second of the test material and then gone silent
    long enough for its modules to sleep. */
void prepareSleepingDefaultChain (VelmoAudioProcessor& processor, juce::AudioBuffer<float>& work, juce::MidiBuffer& midi)
{
    processor.prepareToPlay (bench::sampleRate, bench::blockSize);
    const auto block = bench::makeTestBlock();
    for (int b = 0; b < (int) (bench::sampleRate / bench::blockSize); ++b)
    {
        work.makeCopyOf (block, true);
        processor.processBlock (work, midi);
    }
    waitForTheTails (processor, work, midi);
}
} // namespace

/** The default chain on host silence once its tails have died. */
static void BM_DefaultChainSilenceAfterTails (benchmark::State& state)
{
    VelmoAudioProcessor processor;
    juce::AudioBuffer<float> work (2, bench::blockSize);
    juce::MidiBuffer midi;
    prepareSleepingDefaultChain (processor, work, midi);

    for (auto _ : state)
    {
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::clear (work.getWritePointer (ch), bench::blockSize);
        processor.processBlock (work, midi);
        benchmark::DoNotOptimize (work.getReadPointer (0));
    }
    bench::reportLoad (state);
}
BENCHMARK (BM_DefaultChainSilenceAfterTails);

/** The first block of sound after a long silence, in the default chain: what waking costs.
    After each, the tails it started are left to die, untimed. */
static void BM_WakingBlock (benchmark::State& state)
{
    VelmoAudioProcessor processor;
    juce::AudioBuffer<float> work (2, bench::blockSize);
    juce::MidiBuffer midi;
    prepareSleepingDefaultChain (processor, work, midi);
    const auto block = bench::makeTestBlock();

    for (auto _ : state)
    {
        state.PauseTiming();
        work.makeCopyOf (block, true);
        state.ResumeTiming();

        processor.processBlock (work, midi);
        benchmark::DoNotOptimize (work.getReadPointer (0));

        state.PauseTiming();
        waitForTheTails (processor, work, midi);
        state.ResumeTiming();
    }
    bench::reportLoad (state);
}
BENCHMARK (BM_WakingBlock)->Iterations (40);
