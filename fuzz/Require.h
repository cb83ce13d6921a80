// The fuzz target's checks: a broken rule prints what broke and aborts,
// which both libFuzzer and the corpus replay under ctest report as a
// failure.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace varnel::fuzz {

[[noreturn]] inline void Broken(const char* file, int line, const char* rule) {
  std::fprintf(stderr, "%s:%d: broken: %s\n", file, line, rule);
  std::abort();
}

}  // namespace varnel::fuzz

// A macro for the place: clang 14 has no std::source_location.
#define REQUIRE(holds, rule) ((holds) ? void() : ::varnel::fuzz::Broken(__FILE__, __LINE__, rule))
