// Hooks through which a test or measuring build watches the process callback
// from inside: called as each cycle begins and ends, on the real-time
// thread. The programs themselves define neither (the callback then only
// finds their addresses null); a build that watches links an object file
// that defines them, and what they do there must itself be real-time safe
// (tests/live/AllocationWatch.cpp, bench/live_benchmark.cpp).
#pragma once

extern "C" {
[[gnu::weak]] void varnel_live_cycle_begins();
[[gnu::weak]] void varnel_live_cycle_ends();
}
