#include "support/ProcessorHarness.h"
#include "support/SignalTools.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <new>

namespace juce
{
// JUCE's own message-loop step (juce_events); modal loops are off in this build.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

// The global allocation functions of the whole test program are replaced here by ones that
// count the allocations made on a thread while it has counting switched on; everything else
// allocates as usual. Both operator new and the C allocator are counted: JUCE's own
// containers (the message queue among them) allocate through malloc and realloc.
//
// Sanitizer builds bring their own allocator, so there the counting is left out.
#if defined (__SANITIZE_ADDRESS__) || defined (__SANITIZE_THREAD__)
 #define VELMORA_COUNTS_ALLOCATIONS 0
#else
 #define VELMORA_COUNTS_ALLOCATIONS 1
#endif

namespace
{
thread_local bool countingThisThread = false;
thread_local long allocationsOnThisThread = 0;

[[maybe_unused]] void noteAllocation() noexcept
{
    if (countingThisThread)
        ++allocationsOnThisThread;
}

/** Counts the allocations this thread makes while it lives. */
struct AllocationCounter
{
    AllocationCounter()
    {
        allocationsOnThisThread = 0;
        countingThisThread = true;
    }

    ~AllocationCounter() { countingThisThread = false; }

    long count() const { return allocationsOnThisThread; }
};

/** Runs f with counting on and returns the allocations it made. */
template <typename Function>
long allocationsIn (Function&& f)
{
    AllocationCounter counter;
    f();
    return counter.count();
}
} // namespace

#if VELMORA_COUNTS_ALLOCATIONS
extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);
void __libc_free (void*);

void* malloc (std::size_t size)
{
    noteAllocation();
    return __libc_malloc (size);
}

void* calloc (std::size_t count, std::size_t size)
{
    noteAllocation();
    return __libc_calloc (count, size);
}

void* realloc (void* p, std::size_t size)
{
    noteAllocation();
    return __libc_realloc (p, size);
}

void* memalign (std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** result, std::size_t alignment, std::size_t size)
{
    noteAllocation();
    *result = __libc_memalign (alignment, size);
    return *result != nullptr ? 0 : ENOMEM;
}

void free (void* p) { __libc_free (p); }
}

namespace
{
void* allocate (std::size_t size)
{
    noteAllocation();
    if (auto* p = __libc_malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    noteAllocation();
    if (auto* p = __libc_memalign (std::max (sizeof (void*), (std::size_t) alignment), size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void operator delete (void* p) noexcept { __libc_free (p); }
void operator delete[] (void* p) noexcept { __libc_free (p); }
void operator delete (void* p, std::size_t) noexcept { __libc_free (p); }
void operator delete[] (void* p, std::size_t) noexcept { __libc_free (p); }
void operator delete (void* p, std::align_val_t) noexcept { __libc_free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { __libc_free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { __libc_free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { __libc_free (p); }
#endif

namespace
{
/** Feeds a processor blocks of noise or silence and counts what the blocks allocate
    (parameter changes between blocks, made as a host would, are not counted). */
struct BlockRunner
{
    ProcessorHarness h;
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> block { 2, 512 };
    int counter = 0;
    long allocations = 0;

    void run (int blocks, bool silent = false)
    {
        for (int b = 0; b < blocks; ++b, ++counter)
        {
            if (silent)
            {
                block.clear();
            }
            else
            {
                juce::Random rng (counter);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < 512; ++i)
                        block.setSample (c, i, rng.nextFloat() * 0.6f - 0.3f);
            }
            allocations += allocationsIn ([this] { h.processor.processBlock (block, midi); });
        }
    }
};
} // namespace

TEST (AudioThread, CounterSeesNewAndMalloc)
{
    if (! VELMORA_COUNTS_ALLOCATIONS)
        GTEST_SKIP() << "a sanitizer owns the allocator";

    EXPECT_EQ (allocationsIn ([] { delete new int (3); }), 1);
    EXPECT_EQ (allocationsIn ([] { juce::HeapBlock<float> block (100); }), 1);
}

TEST (AudioThread, LatencyChangesAllocateNothing)
{
    if (! VELMORA_COUNTS_ALLOCATIONS)
        GTEST_SKIP() << "a sanitizer owns the allocator";

    BlockRunner r;
    r.h.prepare();
    r.run (4);
    r.allocations = 0;

    // The message loop runs between the changes, as it does in a host, so nothing is
    // left pending from the change before.
    const auto runMessages = [] { while (juce::dispatchNextMessageOnSystemQueue (true)) {} };
    for (int round = 0; round < 8; ++round)
    {
        r.h.set ("dyn.on", round % 2 == 0 ? 0.0f : 1.0f);
        r.run (2);
        runMessages();
        r.h.set ("dyn.stage", round % 4 < 2 ? 1.0f : 0.0f);
        r.run (2);
        runMessages();
    }
    EXPECT_EQ (r.allocations, 0);
}

TEST (AudioThread, BlocksAllocateNothingWhateverTheyDo)
{
    if (! VELMORA_COUNTS_ALLOCATIONS)
        GTEST_SKIP() << "a sanitizer owns the allocator";

    // The editor's displays are written too: an open editor must not make blocks allocate.
    BlockRunner r;
    r.h.set ("util.bassMono", 1.0f);
    r.h.set ("util.dcBlock", 1.0f);
    r.h.set ("dly.mix", 0.4f);
    r.h.set ("rev.mix", 0.4f);
    r.h.set ("rev.shimmer", 0.3f);
    r.h.set ("dly.sync", 1.0f);
    r.h.prepare();
    r.h.processor.editorOpened();
    r.run (4);
    r.allocations = 0;

    const std::function<void()> steps[] {
        [&] { r.h.set ("main.mix", 0.5f); },
        [&] { r.h.processor.deltaListen = true; },
        [&] { r.h.set ("main.bypass", 1.0f); },
        [&] { r.h.processor.deltaListen = false; r.h.set ("main.bypass", 0.0f); r.h.set ("main.mix", 1.0f); },
        [&] { r.h.processor.soloModule = 3; },
        [&] { r.h.processor.soloModule = -1; },
        [&] { r.h.set ("util.prePost", 0.0f); r.h.set ("main.inGain", 3.0f); r.h.set ("main.outGain", -3.0f); },
        [&] { r.h.set ("macro.1", 1.0f); r.h.set ("rev.type", 2.0f); r.h.set ("flt.mode", 2.0f); },
        [&] { r.h.set ("dyn.mode", 3.0f); r.h.set ("sat.mode", 4.0f); },
    };
    for (const auto& step : steps)
    {
        step();
        r.run (3);
        r.run (30, true); // long enough for tails to die and modules to sleep
        r.run (2);
    }

    // Silence long enough for the Delay and the Reverb to let their tails die and fall
    // asleep, then sound to wake them: neither allocates.
    int silentBlocks = 0;
    while (! (r.h.processor.delay.asleep && r.h.processor.reverb.isAsleep()) && silentBlocks < 20000)
    {
        r.run (50, true);
        silentBlocks += 50;
    }
    EXPECT_TRUE (r.h.processor.delay.asleep);
    EXPECT_TRUE (r.h.processor.reverb.isAsleep());
    r.run (2);
    EXPECT_FALSE (r.h.processor.delay.asleep);
    EXPECT_FALSE (r.h.processor.reverb.isAsleep());

    // A host block longer than the prepared size runs in pieces.
    juce::AudioBuffer<float> longBlock (2, 1500);
    longBlock.clear();
    longBlock.setSample (0, 700, 0.5f);
    r.allocations += allocationsIn ([&] { r.h.processor.processBlock (longBlock, r.midi); });

    EXPECT_EQ (r.allocations, 0);
}
