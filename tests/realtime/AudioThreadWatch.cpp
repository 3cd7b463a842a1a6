// Preloaded into the real-time check (LD_PRELOAD): counts heap and lock calls made on a
// thread while that thread has asked to be watched. Allocation goes through glibc's
// __libc_* entry points, so counting never allocates or recurses; locks are first tried
// without blocking, so an uncontended lock and one that would have waited are told apart.

#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void __libc_free (void*);
}

namespace
{
__attribute__ ((tls_model ("initial-exec"))) thread_local bool watched = false;
__attribute__ ((tls_model ("initial-exec"))) thread_local bool inside = false;

enum Kind
{
    allocation,
    release,
    lock,
    contendedLock,
    wait,
    numKinds
};

std::atomic<long> counts[numKinds];

// The first calls counted: their kind and their caller.
constexpr int maxCallers = 64;
std::atomic<int> numCallers { 0 };
void* callers[maxCallers];
int callerKinds[maxCallers];

// Counts the call if this thread is watched and the call is not made by another hook.
class Hook
{
public:
    Hook (Kind kind, void* caller) : active (watched && ! inside)
    {
        if (! active)
            return;

        inside = true;
        ++counts[kind];
        const int slot = numCallers++;

        if (slot < maxCallers)
        {
            callers[slot] = caller;
            callerKinds[slot] = kind;
        }
    }

    ~Hook()
    {
        if (active)
            inside = false;
    }

private:
    bool active;
};

// Resolved on first use with plain stores rather than guarded statics, whose guard could
// itself lock; two threads racing here store the same address.
template <typename Function>
Function next (const char* name)
{
    return reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
}

#define CALLER __builtin_extract_return_addr (__builtin_return_address (0))
} // namespace

extern "C"
{
// The interface the check uses, found with dlsym so that it runs only when preloaded.
__attribute__ ((visibility ("default"))) void zarneWatchThisThread (int on)
{
    watched = on != 0;
}

__attribute__ ((visibility ("default"))) void zarneWatchCounts (long* out, int numOut, void** outCallers, int* outKinds,
                                                               int* numOutCallers)
{
    for (int i = 0; i < numOut && i < numKinds; ++i)
        out[i] = counts[i];

    const int n = numCallers < maxCallers ? numCallers.load() : maxCallers;

    for (int i = 0; i < n && i < *numOutCallers; ++i)
    {
        outCallers[i] = callers[i];
        outKinds[i] = callerKinds[i];
    }

    *numOutCallers = n;
}

__attribute__ ((visibility ("default"))) void zarneWatchReset()
{
    for (auto& count : counts)
        count = 0;

    numCallers = 0;
}

void* malloc (size_t n)
{
    const Hook hook (allocation, CALLER);
    return __libc_malloc (n);
}

void* calloc (size_t n, size_t size)
{
    const Hook hook (allocation, CALLER);
    return __libc_calloc (n, size);
}

void* realloc (void* p, size_t n)
{
    const Hook hook (allocation, CALLER);
    return __libc_realloc (p, n);
}

void free (void* p)
{
    const Hook hook (release, CALLER);
    __libc_free (p);
}

int posix_memalign (void** p, size_t alignment, size_t n)
{
    const Hook hook (allocation, CALLER);
    *p = __libc_memalign (alignment, n);
    return *p != nullptr || n == 0 ? 0 : 12; // ENOMEM
}

void* aligned_alloc (size_t alignment, size_t n)
{
    const Hook hook (allocation, CALLER);
    return __libc_memalign (alignment, n);
}

void* memalign (size_t alignment, size_t n)
{
    const Hook hook (allocation, CALLER);
    return __libc_memalign (alignment, n);
}

int pthread_mutex_lock (pthread_mutex_t* m)
{
    static int (*real) (pthread_mutex_t*) = nullptr;
    real = real != nullptr ? real : next<int (*) (pthread_mutex_t*)> ("pthread_mutex_lock");
    static int (*tryLock) (pthread_mutex_t*) = nullptr;
    tryLock = tryLock != nullptr ? tryLock : next<int (*) (pthread_mutex_t*)> ("pthread_mutex_trylock");

    if (! watched || inside)
        return real (m);

    const Hook hook (lock, CALLER);

    // A recursive mutex already held by this thread also succeeds here, as it would anyway.
    if (tryLock (m) == 0)
        return 0;

    ++counts[contendedLock];
    return real (m);
}

int pthread_mutex_trylock (pthread_mutex_t* m)
{
    static int (*real) (pthread_mutex_t*) = nullptr;
    real = real != nullptr ? real : next<int (*) (pthread_mutex_t*)> ("pthread_mutex_trylock");
    const Hook hook (lock, CALLER);
    return real (m);
}

int pthread_rwlock_rdlock (pthread_rwlock_t* l)
{
    static int (*real) (pthread_rwlock_t*) = nullptr;
    real = real != nullptr ? real : next<int (*) (pthread_rwlock_t*)> ("pthread_rwlock_rdlock");
    const Hook hook (lock, CALLER);
    return real (l);
}

int pthread_rwlock_wrlock (pthread_rwlock_t* l)
{
    static int (*real) (pthread_rwlock_t*) = nullptr;
    real = real != nullptr ? real : next<int (*) (pthread_rwlock_t*)> ("pthread_rwlock_wrlock");
    const Hook hook (lock, CALLER);
    return real (l);
}

int pthread_cond_wait (pthread_cond_t* c, pthread_mutex_t* m)
{
    static int (*real) (pthread_cond_t*, pthread_mutex_t*) = nullptr;
    real = real != nullptr ? real : next<int (*) (pthread_cond_t*, pthread_mutex_t*)> ("pthread_cond_wait");
    const Hook hook (wait, CALLER);
    return real (c, m);
}

int pthread_cond_timedwait (pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* t)
{
    static int (*real) (pthread_cond_t*, pthread_mutex_t*, const struct timespec*) = nullptr;
    real = real != nullptr ? real : next<int (*) (pthread_cond_t*, pthread_mutex_t*, const struct timespec*)> ("pthread_cond_timedwait");
    const Hook hook (wait, CALLER);
    return real (c, m, t);
}

int sem_wait (sem_t* s)
{
    static int (*real) (sem_t*) = nullptr;
    real = real != nullptr ? real : next<int (*) (sem_t*)> ("sem_wait");
    const Hook hook (wait, CALLER);
    return real (s);
}

int sem_timedwait (sem_t* s, const struct timespec* t)
{
    static int (*real) (sem_t*, const struct timespec*) = nullptr;
    real = real != nullptr ? real : next<int (*) (sem_t*, const struct timespec*)> ("sem_timedwait");
    const Hook hook (wait, CALLER);
    return real (s, t);
}
}

// operator new and delete: libstdc++'s would reach malloc and free anyway, but counting
// them here names the code that called them.
void* operator new (std::size_t n)
{
    const Hook hook (allocation, CALLER);

    if (void* p = __libc_malloc (n == 0 ? 1 : n))
        return p;

    throw std::bad_alloc();
}

void* operator new[] (std::size_t n)
{
    const Hook hook (allocation, CALLER);

    if (void* p = __libc_malloc (n == 0 ? 1 : n))
        return p;

    throw std::bad_alloc();
}

void* operator new (std::size_t n, const std::nothrow_t&) noexcept
{
    const Hook hook (allocation, CALLER);
    return __libc_malloc (n == 0 ? 1 : n);
}

void* operator new[] (std::size_t n, const std::nothrow_t&) noexcept
{
    const Hook hook (allocation, CALLER);
    return __libc_malloc (n == 0 ? 1 : n);
}

void* operator new (std::size_t n, std::align_val_t a)
{
    const Hook hook (allocation, CALLER);

    if (void* p = __libc_memalign ((std::size_t) a, n == 0 ? 1 : n))
        return p;

    throw std::bad_alloc();
}

void* operator new[] (std::size_t n, std::align_val_t a)
{
    const Hook hook (allocation, CALLER);

    if (void* p = __libc_memalign ((std::size_t) a, n == 0 ? 1 : n))
        return p;

    throw std::bad_alloc();
}

void operator delete (void* p) noexcept { const Hook hook (release, CALLER); __libc_free (p); }
void operator delete[] (void* p) noexcept { const Hook hook (release, CALLER); __libc_free (p); }
void operator delete (void* p, std::size_t) noexcept { const Hook hook (release, CALLER); __libc_free (p); }
void operator delete[] (void* p, std::size_t) noexcept { const Hook hook (release, CALLER); __libc_free (p); }
void operator delete (void* p, std::align_val_t) noexcept { const Hook hook (release, CALLER); __libc_free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { const Hook hook (release, CALLER); __libc_free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { const Hook hook (release, CALLER); __libc_free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { const Hook hook (release, CALLER); __libc_free (p); }
