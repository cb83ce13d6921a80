// What AllocationWatch.cpp has counted so far, for a test that links it into
// its own process (the window's live tests) rather than into varnel-live.
#pragma once

#include <cstdint>

namespace varnel::test {

struct RealtimeWatchCounts {
  uint64_t cycles = 0;
  uint64_t allocations = 0;
  uint64_t frees = 0;
};

RealtimeWatchCounts RealtimeWatchSoFar();

}  // namespace varnel::test
