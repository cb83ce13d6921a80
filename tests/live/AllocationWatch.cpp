// Linked into a test build of varnel-live (varnel-live-watched): counts the
// allocations made on the real-time thread while the process callback runs.
//
// The callback calls the watch hooks of live/RealtimeWatch.h as it begins
// and ends; they set a flag of the calling thread for that time. Every
// allocation function of the C library (malloc, calloc, realloc,
// reallocarray, memalign, posix_memalign, aligned_alloc, valloc, pvalloc)
// is replaced here by one that counts a call made while its thread's flag
// is set, then allocates as the C library does (its __libc_ entry points).
// C++'s operator new allocates through malloc, so it is counted as well;
// free is counted too, as freeing on the real-time thread is no better.
// At exit the program writes one line to standard error (a test that links
// this file into its own process reads the counts with RealtimeWatchSoFar):
//   realtime-watch: cycles=N allocations=N frees=N
// With VARNEL_WATCH_ALLOCATE_IN_CYCLE set, the begin hook itself allocates
// once per cycle, which shows that the count sees an allocation there.
//
// The replacement needs the C library's allocator itself, so this build is
// made without AddressSanitizer (which replaces the same functions).
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "AllocationWatch.h"
#include "live/RealtimeWatch.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* pointer);
}

namespace {

// Set on the real-time thread while a cycle runs. Static TLS of the program
// itself: reading it allocates nothing.
thread_local bool inCycle = false;
std::atomic<uint64_t> cycles{0};
std::atomic<uint64_t> allocations{0};
std::atomic<uint64_t> frees{0};
const bool allocateInCycle = std::getenv("VARNEL_WATCH_ALLOCATE_IN_CYCLE") != nullptr;

void CountAllocation() {
  if (inCycle) allocations.fetch_add(1, std::memory_order_relaxed);
}

struct Report {
  ~Report() {
    std::fprintf(stderr, "realtime-watch: cycles=%llu allocations=%llu frees=%llu\n",
                 static_cast<unsigned long long>(cycles.load()), static_cast<unsigned long long>(allocations.load()),
                 static_cast<unsigned long long>(frees.load()));
  }
} report;

}  // namespace

varnel::test::RealtimeWatchCounts varnel::test::RealtimeWatchSoFar() {
  return {.cycles = cycles.load(), .allocations = allocations.load(), .frees = frees.load()};
}

extern "C" {

void varnel_live_cycle_begins() {
  inCycle = true;
  cycles.fetch_add(1, std::memory_order_relaxed);
  if (allocateInCycle) {
    void* volatile probe = std::malloc(16);
    std::free(probe);
  }
}

void varnel_live_cycle_ends() { inCycle = false; }

void* malloc(size_t size) noexcept {
  CountAllocation();
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) noexcept {
  CountAllocation();
  return __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size) noexcept {
  CountAllocation();
  return __libc_realloc(pointer, size);
}

void* reallocarray(void* pointer, size_t count, size_t size) noexcept {
  CountAllocation();
  size_t bytes = 0;
  if (__builtin_mul_overflow(count, size, &bytes)) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_realloc(pointer, bytes);
}

void* memalign(size_t alignment, size_t size) noexcept {
  CountAllocation();
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) noexcept {
  CountAllocation();
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** result, size_t alignment, size_t size) noexcept {
  CountAllocation();
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* pointer = __libc_memalign(alignment, size);
  if (pointer == nullptr) return ENOMEM;
  *result = pointer;
  return 0;
}

void* valloc(size_t size) noexcept {
  CountAllocation();
  return __libc_memalign(static_cast<size_t>(sysconf(_SC_PAGESIZE)), size);
}

void* pvalloc(size_t size) noexcept {
  CountAllocation();
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return __libc_memalign(page, (size + page - 1) / page * page);
}

void free(void* pointer) noexcept {
  if (inCycle && pointer != nullptr) frees.fetch_add(1, std::memory_order_relaxed);
  __libc_free(pointer);
}

}  // extern "C"
