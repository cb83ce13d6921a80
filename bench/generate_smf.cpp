// generate-smf: writes a Standard MIDI File of a given size, generated or
// made of real tracks, for measuring the conversion on files too large to
// keep in the repository.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench/SmfGenerator.h"
#include "bench/TrackConcatenation.h"

namespace {

// The alternatives shown here are enforced by ParseArguments, so a change to one needs the same
// change in the other.
constexpr const char* kUsage =
    "usage: generate-smf [--real-music] [--running-status] SIZE_MB OUTPUT [SEED]\n"
    "       generate-smf --from-tracks DIR [--running-status | --fewest-status-bytes]\n"
    "                    SIZE_MB OUTPUT\n"
    "Writes a format 1 Standard MIDI File of 16 tracks, exactly SIZE_MB × 1048576\n"
    "bytes with a status byte on every event, and prints how many events it holds.\n"
    "  --real-music        the density and mix of real files (mostly note pairs with\n"
    "                      short deltas) instead of every kind of event\n"
    "  --running-status    leave out repeated status bytes as real files do: the\n"
    "                      same events in fewer bytes\n"
    "  --from-tracks DIR   the track chunks of the MIDI files in DIR as they are,\n"
    "                      concatenated in the order of their paths (end-of-track\n"
    "                      events left out, one at the end of each track); with\n"
    "                      --running-status the tracks keep the running status they\n"
    "                      have, else every event gets its status byte; the file is\n"
    "                      SIZE_MB × 1048576 bytes in every encoding\n"
    "  --fewest-status-bytes  with --from-tracks: every status byte that repeats the\n"
    "                      channel status in force left out (kept across meta and\n"
    "                      system-exclusive events), as a program that always\n"
    "                      writes running status does\n"
    "The same options, size and seed (or folder) give the same file.\n";

// True only when the whole text is one decimal number that fits. from_chars takes no leading space
// or sign here and stops at the first other character, so "12x" fails because the end is not
// reached, though `value` is then already 12. Empty or overflowing text fails through the error
// code.
bool ParseNumber(std::string_view text, unsigned long& value) {
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value);
  return result.ec == std::errc() && result.ptr == end;
}

// What the command line asks for. `options.runningStatus` serves both modes: it goes to the
// generator, or picks the encoding of the tracks when `trackFolder` is set.
struct Request {
  unsigned long megabytes = 0;
  std::string output;
  unsigned long seed = 1;
  varnel::bench::GeneratorOptions options;
  std::optional<std::string> trackFolder;
  bool fewestStatusBytes = false;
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
    } else if (argument == "--fewest-status-bytes") {
      // Kept apart from `options` because it applies only to source tracks.
      request.fewestStatusBytes = true;
    } else if (argument == "--from-tracks" && i + 1 < argc) {
      // The next argument is taken as the folder whatever it looks like. With none left, the
      // option falls through to the branch below and is refused.
      request.trackFolder = argv[++i];
    } else if (argument.starts_with("--")) {
      return std::nullopt;
    } else {
      operands.push_back(argument);
    }
  }
  // Source tracks replace the generator, so neither its music option nor a seed, the third
  // operand, is accepted with them.
  if (request.trackFolder && (request.options.music != varnel::bench::Music::kEveryKind || operands.size() != 2)) {
    return std::nullopt;
  }
  // The two running status options name different encodings of the same tracks, so only one may be
  // given.
  if (request.fewestStatusBytes && (!request.trackFolder || request.options.runningStatus)) return std::nullopt;
  if (operands.size() != 2 && operands.size() != 3) return std::nullopt;
  if (!ParseNumber(operands[0], request.megabytes) || request.megabytes == 0) return std::nullopt;
  if (operands.size() == 3 && !ParseNumber(operands[2], request.seed)) return std::nullopt;
  request.output = operands[1];
  return request;
}

void Write(const Request& request, const std::function<void(std::span<const uint8_t>)>& write) {
  // Megabytes to bytes: 3 becomes 3 × 1048576 = 3145728.
  const size_t size = request.megabytes << 20;
  if (request.trackFolder) {
    // Holds every track in memory until the file is made. A folder that yields none makes
    // ConcatenateTracks throw, which main reports.
    const std::vector<varnel::bench::SourceTrack> tracks = varnel::bench::ReadSourceTracks(*request.trackFolder);
    using varnel::bench::TrackEncoding;
    const TrackEncoding encoding = request.fewestStatusBytes      ? TrackEncoding::kFewestStatus
                                   : request.options.runningStatus ? TrackEncoding::kAsWritten
                                                                   : TrackEncoding::kEveryStatus;
    varnel::bench::ConcatenateTracks(size, tracks, encoding, write);
  } else {
    // Only the low 32 bits of the seed count.
    varnel::bench::GenerateSmf(size, static_cast<uint32_t>(request.seed), request.options, write);
  }
}

// One line on what the file holds, counted from the file as written, for
// the measuring scripts' figures per event.
void PrintCounts(const char* path) {
  std::ifstream in(path, std::ios::binary);
  // Stream buffer iterators take every byte as it is, where formatted reading would skip those
  // that look like white space.
  const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const varnel::bench::EventCounts counts = varnel::bench::CountEvents(file);
  // The average leaves out headers: 1000 events in 2500 track bytes, 400 of them without status,
  // print 2.50 and 40.0 %. The floor of 1 avoids dividing by zero when there are no events.
  std::printf("%s: %zu bytes, %zu events, %.2f bytes per event, %.1f %% of events without a status byte\n", path,
              file.size(), counts.events, double(counts.trackBytes) / double(std::max<size_t>(counts.events, 1)),
              100.0 * double(counts.withoutStatus) / double(std::max<size_t>(counts.events, 1)));
}

}  // namespace

// Returns 2 for a command line that does not fit and 1 when making the file fails.
int main(int argc, char** argv) {
  const std::optional<Request> request = ParseArguments(argc, argv);
  if (!request) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const char* path = request->output.c_str();
  // An existing file is emptied here, before Write has looked at the size or the folder.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    std::fprintf(stderr, "generate-smf: cannot create %s\n", path);
    return 1;
  }
  try {
    Write(*request, [&out](std::span<const uint8_t> piece) {
      // A failed write leaves the stream in its failed state, so later pieces write nothing and
      // the check after closing still sees it.
      out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
    });
  } catch (const std::exception& error) {
    std::fprintf(stderr, "generate-smf: %s\n", error.what());
    return 1;
  }
  // Closing flushes what is still buffered, which can fail too, so the check comes after it.
  // PrintCounts opens the file anew by its path and needs every byte there.
  out.close();
  if (!out) {
    std::fprintf(stderr, "generate-smf: writing %s failed\n", path);
    return 1;
  }
  PrintCounts(path);
  return 0;
}
