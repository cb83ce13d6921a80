// generate-smf: writes a generated Standard MIDI File of a given size, for
// measuring the conversion on files too large to keep in the repository.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

#include "bench/SmfGenerator.h"

namespace {

constexpr const char* kUsage =
    "usage: generate-smf SIZE_MB OUTPUT [SEED]\n"
    "Writes a format 1 Standard MIDI File of exactly SIZE_MB × 1048576 bytes\n"
    "(16 tracks, no running status); the same size and seed give the same file.\n";

bool ParseNumber(const char* text, unsigned long& value) {
  const char* end = text + std::strlen(text);
  const auto result = std::from_chars(text, end, value);
  return result.ec == std::errc() && result.ptr == end;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long megabytes = 0;
  unsigned long seed = 1;
  if ((argc != 3 && argc != 4) || !ParseNumber(argv[1], megabytes) || megabytes == 0 ||
      (argc == 4 && !ParseNumber(argv[3], seed))) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  if (!out) {
    std::fprintf(stderr, "generate-smf: cannot create %s\n", argv[2]);
    return 1;
  }
  try {
    varnel::bench::GenerateSmf(megabytes << 20, static_cast<uint32_t>(seed), [&out](std::span<const uint8_t> piece) {
      out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
    });
  } catch (const std::exception& error) {
    std::fprintf(stderr, "generate-smf: %s\n", error.what());
    return 1;
  }
  out.close();
  if (!out) {
    std::fprintf(stderr, "generate-smf: writing %s failed\n", argv[2]);
    return 1;
  }
  return 0;
}
