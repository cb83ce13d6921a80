// Fuzz target for the byte pass. Every input is converted with the settings
// and stream behaviour its first bytes choose, and with the default settings
// on well-behaved streams; each both without and with running status read,
// and with the fast path cut into stretches of a few bytes, so that small
// inputs reach them. Each run is held against the plain reference pass,
// reading running status or not as the pass does, and against the rules
// that hold whatever the input:
//   - exactly one outcome: converted with "終了" as the last log line, or
//     stopped with a reason and no "終了";
//   - the offset returned between the bytes written and the bytes read, and
//     exactly the bytes written when every write succeeded;
//   - both ends closed;
//   - no more output than was read, and every output byte the input byte at
//     the same offset, except the note and velocity bytes of note events;
//   - with the default settings and note bytes below 128, the output is the
//     input's first bytes exactly.
// With running status read, the pass with stretches of a few bytes and with
// stretches of the converter's size is also held against the pass in one
// piece: bytes, log, stop reason and offset.
// The reader of note events in time order is held against the pass on the
// file and on the file cut short at two lengths the input chooses: the
// same note events, and the same stop, reason and offset.
// The repairs of collisions are held against the plain pass (RepairCheck.h).
// A broken rule prints what broke and aborts, which both libFuzzer and the
// corpus replay under ctest report as a failure.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "engine/ChannelSettings.h"
#include "engine/ConvertStream.h"
#include "engine/Messages.h"
#include "engine/NoteReader.h"
#include "engine/NumberText.h"
#include "fuzz/FuzzCase.h"
#include "fuzz/ReferencePass.h"
#include "fuzz/RepairCheck.h"
#include "fuzz/Require.h"

namespace varnel::fuzz {
namespace {

// Hands out the input in pieces of at most `chunk` bytes (0: as asked), as
// a pipe or a slow device would.
class ChunkedSource : public ByteSource {
 public:
  ChunkedSource(std::span<const uint8_t> bytes, size_t chunk) : rest_(bytes), chunk_(chunk) {}

  size_t Read(uint8_t* buffer, size_t capacity) override {
    REQUIRE(!closed_, "the input is read after it was closed");
    size_t n = std::min(capacity, rest_.size());
    if (chunk_ != 0) n = std::min(n, chunk_);
    std::copy_n(rest_.begin(), n, buffer);
    rest_ = rest_.subspan(n);
    handedOut_ += n;
    return n;
  }
  void Close() override { ++closeCount_, closed_ = true; }

  size_t HandedOut() const { return handedOut_; }
  int CloseCount() const { return closeCount_; }

 private:
  std::span<const uint8_t> rest_;
  size_t chunk_;
  size_t handedOut_ = 0;
  bool closed_ = false;
  int closeCount_ = 0;
};

// Takes bytes up to a limit, like a disk that fills up part-way through a
// write, and can fail on closing, like a write error reported late.
class FailingSink : public ByteSink {
 public:
  FailingSink(std::optional<size_t> limit, bool closeFails) : limit_(limit), closeFails_(closeFails) {}

  bool Write(const uint8_t* bytes, size_t count) override {
    REQUIRE(closeCount_ == 0, "the output is written after it was closed");
    const size_t room = limit_ ? *limit_ - std::min(*limit_, bytes_.size()) : count;
    bytes_.insert(bytes_.end(), bytes, bytes + std::min(room, count));
    return room >= count;
  }
  bool Close() override {
    ++closeCount_;
    return !closeFails_;
  }

  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  int CloseCount() const { return closeCount_; }

 private:
  std::optional<size_t> limit_;
  bool closeFails_;
  std::vector<uint8_t> bytes_;
  int closeCount_ = 0;
};

class RecordingLog : public ConversionLog {
 public:
  void LogAppend(const std::string& line) override { lines.push_back(line); }

  std::vector<std::string> lines;
};

template <typename Part, typename Whole>
bool IsPrefix(const Part& part, const Whole& whole) {
  return std::size(part) <= std::size(whole) && std::equal(std::begin(part), std::end(part), std::begin(whole));
}

// The rules that hold on every run, whatever the settings.
void CheckEveryRun(std::span<const uint8_t> file, const ChunkedSource& source, const FailingSink& sink,
                   const RecordingLog& log, const PassOutcome& outcome, const ReferenceResult& reference) {
  const bool finished = !log.lines.empty() && log.lines.back() == text::kFinished;
  REQUIRE(finished == outcome.Converted(), "exactly one outcome: converted with \"終了\" last, or a stop reason");
  REQUIRE(std::count(log.lines.begin(), log.lines.end(), text::kFinished) == (finished ? 1 : 0),
          "\"終了\" appears only as the last line");
  REQUIRE(source.CloseCount() == 1 && sink.CloseCount() == 1, "input and output each closed once");

  const std::vector<uint8_t>& out = sink.Bytes();
  REQUIRE(out.size() <= source.HandedOut() && source.HandedOut() <= file.size(), "no more output than was read");
  REQUIRE(out.size() <= outcome.offset && outcome.offset <= source.HandedOut(),
          "the offset lies between the bytes written and the bytes read");
  if (outcome.stop != StopReason::kWriteFailed) {
    REQUIRE(out.size() == outcome.offset, "without a failed write the offset is the bytes written");
  }
  std::vector<bool> noteData(out.size(), false);
  for (const size_t at : reference.noteOffsets) {
    for (size_t i = at; i < at + 2 && i < out.size(); ++i) noteData[i] = true;
    if (at < out.size()) REQUIRE(out[at] < 128, "a written note byte is a data byte");
  }
  for (size_t i = 0; i < out.size(); ++i) {
    REQUIRE(noteData[i] || out[i] == file[i], "only note and velocity bytes of note events change");
  }
}

// Against the reference: everything equal when the output takes every
// byte; a "SAVE失敗" and prefixes of the reference when it does not.
void CheckAgainstReference(const FuzzCase& fuzzCase, const FailingSink& sink, const RecordingLog& log,
                           const PassOutcome& outcome, const ReferenceResult& reference) {
  const std::span<const std::string> passLines = std::span(log.lines).subspan(kChannelCount);
  const bool overflows = fuzzCase.writeLimit && reference.output.size() > *fuzzCase.writeLimit;
  if (!overflows && !fuzzCase.closeFails) {
    REQUIRE(sink.Bytes() == reference.output, "output equals the reference's");
    REQUIRE(outcome.Converted() == !reference.message, "stops exactly when the reference stops");
    if (reference.message) REQUIRE(StopMessage(*outcome.stop) == *reference.message, "the reference's message");
    const size_t lineCount = passLines.size() - (reference.message ? 0 : 1);
    REQUIRE(lineCount == reference.log.size() && IsPrefix(passLines.first(lineCount), reference.log),
            "log equals the reference's");
    return;
  }
  REQUIRE(outcome.stop == StopReason::kWriteFailed, "a failed write stops with SAVE失敗");
  const size_t kept = overflows ? *fuzzCase.writeLimit : reference.output.size();
  REQUIRE(sink.Bytes().size() == kept && IsPrefix(sink.Bytes(), reference.output),
          "after a failed write the output holds every byte that fitted");
  REQUIRE(IsPrefix(passLines, reference.log), "after a failed write the log is the reference's so far");
}

void CheckDefaultsCopyExactly(std::span<const uint8_t> file, const FailingSink& sink,
                              const ReferenceResult& reference) {
  const bool noteBytesBelow128 = std::all_of(reference.noteOffsets.begin(), reference.noteOffsets.end(),
                                             [&](size_t at) { return file[at] < 128; });
  if (noteBytesBelow128) REQUIRE(IsPrefix(sink.Bytes(), file), "defaults copy the input exactly");
}

// Stretches this short make the fast path cut nearly every run of buffered
// events, and still let runs of under four stretches go in one piece.
constexpr size_t kFuzzStretchBytes = 3;

void RunOnce(const FuzzCase& fuzzCase, bool defaults, bool readRunningStatus) {
  const TChannelSettings settings = ReadSettings(defaults ? SettingsFields::Defaults() : fuzzCase.fields);
  RecordingLog log;
  EchoSettings(settings, log);
  REQUIRE(log.lines.size() == kChannelCount, "16 settings lines");

  ChunkedSource source(fuzzCase.file, fuzzCase.readChunk);
  FailingSink sink(fuzzCase.writeLimit, fuzzCase.closeFails);
  const PassOutcome outcome = ConvertStream(
      settings, source, sink, log,
      PassOptions{.readRunningStatus = readRunningStatus, .stretchBytes = kFuzzStretchBytes});

  const ReferenceResult reference = ReferencePass(settings, fuzzCase.file, readRunningStatus);
  CheckEveryRun(fuzzCase.file, source, sink, log, outcome, reference);
  CheckAgainstReference(fuzzCase, sink, log, outcome, reference);
  if (defaults) CheckDefaultsCopyExactly(fuzzCase.file, sink, reference);
}

void CheckStretchesChangeNothingWithRunningStatus(const FuzzCase& fuzzCase) {
  const TChannelSettings settings = ReadSettings(fuzzCase.fields);
  const auto convert = [&](size_t stretchBytes) {
    RecordingLog log;
    ChunkedSource source(fuzzCase.file, 0);
    FailingSink sink(std::nullopt, false);
    const PassOutcome outcome = ConvertStream(settings, source, sink, log,
                                              PassOptions{.readRunningStatus = true, .stretchBytes = stretchBytes});
    return std::tuple(sink.Bytes(), log.lines, outcome.stop, outcome.offset);
  };
  const auto inOnePiece = convert(std::numeric_limits<size_t>::max());
  REQUIRE(convert(kFuzzStretchBytes) == inOnePiece && convert(PassOptions{}.stretchBytes) == inOnePiece,
          "with running status read, stretches change no byte, log line, stop reason or offset");
}

class CollectingVisitor : public NoteVisitor {
 public:
  void Visit(std::span<const NoteEvent> batch) override { events.insert(events.end(), batch.begin(), batch.end()); }
  void Restart() override { events.clear(); }
  std::vector<NoteEvent> events;
};

// The pass's outcome, and where it rewrites note bytes: with every channel
// mirrored around 63.5 every note byte k becomes 127 - k (or 0 past 127),
// never itself.
struct MirroredPass {
  PassOutcome outcome;
  std::vector<size_t> noteBytes;
};
MirroredPass RunMirroredPass(std::span<const uint8_t> file, bool readRunningStatus) {
  TChannelSettings mirror{};
  mirror.Slope.fill(-1);
  mirror.Base.fill(63.5);
  RecordingLog log;
  ChunkedSource source(file, 0);
  FailingSink sink(std::nullopt, false);
  MirroredPass pass{ConvertStream(mirror, source, sink, log, PassOptions{.readRunningStatus = readRunningStatus}), {}};
  for (size_t i = 0; i < sink.Bytes().size(); ++i) {
    if (sink.Bytes()[i] != file[i]) pass.noteBytes.push_back(i);
  }
  return pass;
}

// The offsets of each channel's note events, in the order handed out.
std::array<std::vector<uint64_t>, 16> OffsetsByChannel(const std::vector<NoteEvent>& events) {
  std::array<std::vector<uint64_t>, 16> offsets;
  for (const NoteEvent& e : events) offsets[e.channel].push_back(e.offset);
  return offsets;
}

// A reader that needs the time order only within each channel (tracks may
// come one by one) gets the same events of each channel in the same order,
// and the same outcome, as one that gets them in time order.
void CheckTimeOrderWithinChannels(std::span<const uint8_t> file, bool readRunningStatus, const NoteReading& inTimeOrder,
                                  const std::vector<NoteEvent>& events) {
  PositionalMemory source(file);
  CollectingVisitor visitor;
  const NoteReading reading = ReadNotesInTimeOrder(source, visitor,
                                                   {.readRunningStatus = readRunningStatus,
                                                    .trackBufferBytes = 1 + file.size() % 40,
                                                    .timeOrderWithinChannelsOnly = true});
  REQUIRE(reading.pass.stop == inTimeOrder.pass.stop && reading.pass.offset == inTimeOrder.pass.offset,
          "read track by track, the note reader stops where it stops in time order");
  REQUIRE(OffsetsByChannel(visitor.events) == OffsetsByChannel(events),
          "read track by track, each channel's note events come as in time order");
}

// The reader of note events in time order, held against the pass: it stops
// where the pass stops, with its reason, and hands out exactly the note
// events whose note bytes the pass rewrites, each track's in file order, all
// of them ordered by tick and track.
void CheckNoteReaderAgrees(std::span<const uint8_t> file, const ReferenceResult& reference) {
  for (const bool readRunningStatus : {false, true}) {
    PositionalMemory source(file);
    CollectingVisitor visitor;
    // Buffers of a few bytes put events across their ends; from 8 bytes on,
    // events are also read straight from the buffer.
    const NoteReading reading = ReadNotesInTimeOrder(
        source, visitor, {.readRunningStatus = readRunningStatus, .trackBufferBytes = 1 + file.size() % 40});
    const MirroredPass pass = RunMirroredPass(file, readRunningStatus);
    REQUIRE(reading.pass.stop == pass.outcome.stop && reading.pass.offset == pass.outcome.offset,
            "the note reader stops where the pass stops, with its reason");
    if (!readRunningStatus) {
      REQUIRE(reading.pass.Converted() == !reference.message &&
                  (!reference.message || *reference.message == StopMessage(*reading.pass.stop)),
              "the note reader stops where the reference stops");
    }
    std::vector<size_t> noteBytes;
    const std::vector<NoteEvent>& events = visitor.events;
    for (size_t i = 0; i < events.size(); ++i) {
      const NoteEvent& e = events[i];
      noteBytes.push_back(e.offset + (file[e.offset] >= 0x80 ? 1 : 0));
      if (i == 0) continue;
      const NoteEvent& before = events[i - 1];
      REQUIRE(std::tie(before.tick, before.track) <= std::tie(e.tick, e.track), "note events by tick, then track");
      REQUIRE(before.track != e.track || before.offset < e.offset, "a track's note events in file order");
    }
    // Without running status the plain reference lists them; with it, the pass shows them.
    std::sort(noteBytes.begin(), noteBytes.end());
    REQUIRE(noteBytes == (readRunningStatus ? pass.noteBytes : reference.noteOffsets),
            "the note reader reads the note events that the pass rewrites");
    CheckTimeOrderWithinChannels(file, readRunningStatus, reading, events);
  }
}

}  // namespace
}  // namespace varnel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varnel::fuzz;
  FuzzCase fuzzCase = DecodeFuzzCase({data, size});
  try {
    RunOnce(fuzzCase, false, false);
    RunOnce(fuzzCase, false, true);
  } catch (const varnel::ConversionError& error) {
    std::fprintf(stderr, "a settings text made of digits was refused: %s\n", error.what());
    std::abort();
  }
  fuzzCase.readChunk = 0;
  fuzzCase.writeLimit.reset();
  fuzzCase.closeFails = false;
  RunOnce(fuzzCase, true, false);
  RunOnce(fuzzCase, true, true);
  CheckStretchesChangeNothingWithRunningStatus(fuzzCase);
  CheckNoteReaderAgrees(fuzzCase.file, ReferencePass(varnel::TChannelSettings{}, fuzzCase.file, false));
  CheckRepairs(fuzzCase.fields, fuzzCase.file);
  // Files that end anywhere: a well-formed file rarely ends inside an event,
  // and mutations rarely cut one exactly there.
  for (const size_t length : fuzzCase.cuts) {
    const std::span<const uint8_t> cut(fuzzCase.file.data(), length);
    CheckNoteReaderAgrees(cut, ReferencePass(varnel::TChannelSettings{}, cut, false));
  }
  return 0;
}
