// Proves that the audio path neither allocates, nor locks, nor enters the kernel: every
// allocation function and every blocking lock primitive that the plug-in's code can reach is
// routed through a counter (operator new is replaced; the C functions are wrapped at link
// time), the counters only count on the thread under watch, and Linux's syscall user dispatch
// turns any system call made while the watch is on into a counted signal.

#include "TheZarneAudioProcessor.h"

#include <gtest/gtest.h>

#include <linux/prctl.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
thread_local bool watching = false;
std::atomic<int> allocations { 0 };
std::atomic<int> locks { 0 };

void noteAllocation() noexcept
{
    if (watching)
        ++allocations;
}

void noteLock() noexcept
{
    if (watching)
        ++locks;
}

juce::String* volatile sink = nullptr;

// While it reads BLOCK, every system call of this thread raises SIGSYS instead of running.
volatile char syscallSelector = SYSCALL_DISPATCH_FILTER_ALLOW;
std::atomic<int> syscalls { 0 };

void onBlockedSyscall (int, siginfo_t*, void*)
{
    // Let the rest through (returning from this handler is itself a system call); one is enough
    // to fail the test.
    syscallSelector = SYSCALL_DISPATCH_FILTER_ALLOW;
    ++syscalls;
}

// Turns syscall user dispatch on for the calling thread for its lifetime.
struct SyscallTrap
{
    SyscallTrap()
    {
        struct sigaction action {};
        action.sa_sigaction = onBlockedSyscall;
        action.sa_flags = SA_SIGINFO;
        sigemptyset (&action.sa_mask);
        sigaction (SIGSYS, &action, &previous);
        enabled = prctl (PR_SET_SYSCALL_USER_DISPATCH, PR_SYS_DISPATCH_ON, 0UL, 0UL, &syscallSelector) == 0;
    }

    ~SyscallTrap()
    {
        syscallSelector = SYSCALL_DISPATCH_FILTER_ALLOW;

        if (enabled)
            prctl (PR_SET_SYSCALL_USER_DISPATCH, PR_SYS_DISPATCH_OFF, 0UL, 0UL, 0UL);

        sigaction (SIGSYS, &previous, nullptr);
    }

    struct Watch
    {
        Watch() { syscallSelector = SYSCALL_DISPATCH_FILTER_BLOCK; }
        ~Watch() { syscallSelector = SYSCALL_DISPATCH_FILTER_ALLOW; }
    };

    bool enabled = false;
    struct sigaction previous {};
};

struct Watch
{
    Watch() { watching = true; }
    ~Watch() { watching = false; }
};
} // namespace

extern "C"
{
void* __real_malloc (size_t);
void* __real_calloc (size_t, size_t);
void* __real_realloc (void*, size_t);
int __real_posix_memalign (void**, size_t, size_t);
int __real_pthread_mutex_lock (pthread_mutex_t*);
int __real_pthread_mutex_trylock (pthread_mutex_t*);
int __real_pthread_rwlock_rdlock (pthread_rwlock_t*);
int __real_pthread_rwlock_wrlock (pthread_rwlock_t*);
int __real_pthread_cond_wait (pthread_cond_t*, pthread_mutex_t*);
int __real_sem_wait (sem_t*);

void* __wrap_malloc (size_t n) { noteAllocation(); return __real_malloc (n); }
void* __wrap_calloc (size_t n, size_t s) { noteAllocation(); return __real_calloc (n, s); }
void* __wrap_realloc (void* p, size_t n) { noteAllocation(); return __real_realloc (p, n); }
int __wrap_posix_memalign (void** p, size_t a, size_t n) { noteAllocation(); return __real_posix_memalign (p, a, n); }
int __wrap_pthread_mutex_lock (pthread_mutex_t* m) { noteLock(); return __real_pthread_mutex_lock (m); }
int __wrap_pthread_mutex_trylock (pthread_mutex_t* m) { noteLock(); return __real_pthread_mutex_trylock (m); }
int __wrap_pthread_rwlock_rdlock (pthread_rwlock_t* l) { noteLock(); return __real_pthread_rwlock_rdlock (l); }
int __wrap_pthread_rwlock_wrlock (pthread_rwlock_t* l) { noteLock(); return __real_pthread_rwlock_wrlock (l); }
int __wrap_pthread_cond_wait (pthread_cond_t* c, pthread_mutex_t* m) { noteLock(); return __real_pthread_cond_wait (c, m); }
int __wrap_sem_wait (sem_t* s) { noteLock(); return __real_sem_wait (s); }
}

void* operator new (std::size_t n)
{
    noteAllocation();

    if (auto* p = __real_malloc (n == 0 ? 1 : n))
        return p;

    throw std::bad_alloc();
}

void* operator new[] (std::size_t n) { return operator new (n); }
void* operator new (std::size_t n, const std::nothrow_t&) noexcept { noteAllocation(); return __real_malloc (n == 0 ? 1 : n); }
void* operator new[] (std::size_t n, const std::nothrow_t& t) noexcept { return operator new (n, t); }

void* operator new (std::size_t n, std::align_val_t a)
{
    noteAllocation();
    void* p = nullptr;

    if (__real_posix_memalign (&p, std::max ((std::size_t) a, sizeof (void*)), n == 0 ? 1 : n) == 0)
        return p;

    throw std::bad_alloc();
}

void* operator new[] (std::size_t n, std::align_val_t a) { return operator new (n, a); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }

TEST (RealtimeSafety, TheCountersSeeWhatTheyShould)
{
    allocations = 0;
    locks = 0;

    {
        Watch watch;
        juce::MemoryBlock block (4096);                  // malloc inside JUCE's own code
        sink = new juce::String ("long enough to live on the heap, not inline"); // operator new
        juce::CriticalSection lock;
        const juce::ScopedLock sl (lock);
    }

    delete sink;

    EXPECT_GE (allocations.load(), 2);
    EXPECT_GE (locks.load(), 1);
}

TEST (RealtimeSafety, TheSyscallTrapSeesASystemCall)
{
    SyscallTrap trap;

    if (! trap.enabled)
        GTEST_SKIP() << "this kernel has no syscall user dispatch";

    syscalls = 0;

    {
        SyscallTrap::Watch watch;
        ::syscall (SYS_getppid);
    }

    EXPECT_EQ (syscalls.load(), 1);
}

TEST (RealtimeSafety, ProcessBlockNeitherAllocatesNorLocksNorCallsTheKernel)
{
    for (int numChannels : { 1, 2 })
    {
        TheZarneAudioProcessor processor;
        const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        ASSERT_TRUE (processor.setBusesLayout (layout));
        processor.prepareToPlay (48000.0, 512);

        juce::AudioBuffer<float> buffer (numChannels, 512);
        juce::MidiBuffer midi;
        juce::Random random (42);

        processor.processBlock (buffer, midi); // first touches of code and data happen outside the watch

        SyscallTrap trap;
        ASSERT_TRUE (trap.enabled || ! juce::SystemStats::getOperatingSystemName().startsWith ("Linux"))
            << "syscall user dispatch is needed to watch for system calls";

        allocations = 0;
        locks = 0;
        syscalls = 0;

        for (int block = 0; block < 64; ++block)
        {
            for (int c = 0; c < numChannels; ++c)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);

            if (block == 20)
                buffer.setSample (0, 100, std::numeric_limits<float>::quiet_NaN());

            // Automation as the wrapper applies it: plain stores into the parameters.
            processor.gainParameter->setValue ((float) (block % 10) / 10.0f);
            processor.bypassOffParameter->setValue (block % 16 == 15 ? 1.0f : 0.0f);

            Watch watch;
            SyscallTrap::Watch noSyscalls;
            processor.processBlock (buffer, midi);
        }

        EXPECT_EQ (allocations.load(), 0) << numChannels << " channel(s)";
        EXPECT_EQ (locks.load(), 0) << numChannels << " channel(s)";
        EXPECT_EQ (syscalls.load(), 0) << numChannels << " channel(s)";
    }
}
