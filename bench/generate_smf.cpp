// generate-smf: writes a generated Standard MIDI File of a given size, for
// measuring the conversion on files too large to keep in the repository.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench/SmfGenerator.h"

namespace {

constexpr const char* kUsage =
    "usage: generate-smf [--real-music] [--running-status] SIZE_MB OUTPUT [SEED]\n"
    "Writes a format 1 Standard MIDI File of 16 tracks, exactly SIZE_MB × 1048576\n"
    "bytes with a status byte on every event.\n"
    "  --real-music      the density and mix of real files (mostly note pairs with\n"
    "                    short deltas) instead of every kind of event\n"
    "  --running-status  leave out repeated status bytes as real files do: the\n"
    "                    same events in fewer bytes\n"
    "The same options, size and seed give the same file.\n";

bool ParseNumber(std::string_view text, unsigned long& value) {
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value);
  return result.ec == std::errc() && result.ptr == end;
}

struct Request {
  unsigned long megabytes = 0;
  std::string output;
  unsigned long seed = 1;
  varnel::bench::GeneratorOptions options;
};

// Options first, then the size, the output and the seed. Nothing when the
// command line does not fit.
std::optional<Request> ParseArguments(int argc, char** argv) {
  Request request;
  std::vector<std::string_view> operands;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--real-music") {
      request.options.music = varnel::bench::Music::kRealDensity;
    } else if (argument == "--running-status") {
      request.options.runningStatus = true;
    } else if (argument.starts_with("--")) {
      return std::nullopt;
    } else {
      operands.push_back(argument);
    }
  }
  if (operands.size() != 2 && operands.size() != 3) return std::nullopt;
  if (!ParseNumber(operands[0], request.megabytes) || request.megabytes == 0) return std::nullopt;
  if (operands.size() == 3 && !ParseNumber(operands[2], request.seed)) return std::nullopt;
  request.output = operands[1];
  return request;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Request> request = ParseArguments(argc, argv);
  if (!request) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const char* path = request->output.c_str();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    std::fprintf(stderr, "generate-smf: cannot create %s\n", path);
    return 1;
  }
  try {
    varnel::bench::GenerateSmf(request->megabytes << 20, static_cast<uint32_t>(request->seed), request->options,
                               [&out](std::span<const uint8_t> piece) {
                                 out.write(reinterpret_cast<const char*>(piece.data()),
                                           static_cast<std::streamsize>(piece.size()));
                               });
  } catch (const std::exception& error) {
    std::fprintf(stderr, "generate-smf: %s\n", error.what());
    return 1;
  }
  out.close();
  if (!out) {
    std::fprintf(stderr, "generate-smf: writing %s failed\n", path);
    return 1;
  }
  return 0;
}
