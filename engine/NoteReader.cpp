#include "engine/NoteReader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "engine/ConvertStream.h"
#include "engine/Messages.h"
#include "engine/MidiGrammar.h"

namespace varnel {
namespace {

// The track chunks are found the way the pass finds them, jumping over each
// track by its declared length; then every track is walked from its own
// place and the tracks are merged by tick.
//
// Where every track's events end exactly at its declared length, the pass
// follows the file to its end, finding the same chunks: the reading is then
// done. Otherwise the pass itself runs, into a sink that keeps nothing: its
// outcome is where the file stops and why, and its log tells how many tracks
// it finished. The visitor starts again, and the tracks are read up to
// there: the finished ones whole, the one where the pass stopped no further
// than the byte where it stopped, and none after it.

class DiscardingSink : public ByteSink {
 public:
  bool Write(const uint8_t*, size_t) override { return true; }
};

// Counts the tracks the pass finished: it logs the end of each.
class TrackEndCounter : public ConversionLog {
 public:
  void LogAppend(const std::string& line) override { finished += line == text::kTrackEnd; }
  void Message(const std::string&) override {}
  int finished = 0;
};

struct PassRun {
  PassOutcome outcome;
  int tracksFinished = 0;
};

PassRun RunPass(PositionalSource& file, bool readRunningStatus) {
  SequentialSource input(file);
  DiscardingSink output;
  TrackEndCounter log;
  // The settings change note bytes only, never where a file stops.
  const PassOutcome outcome = ConvertStream(TChannelSettings{}, input, output, log, {.readRunningStatus = readRunningStatus});
  return {outcome, log.finished};
}

// Takes bytes one at a time from a position, through a small buffer.
class ByteCursor {
 public:
  explicit ByteCursor(PositionalSource& file) : file_(file) {}

  std::optional<uint8_t> Next() {
    if (pos_ == filled_ && !Refill()) return std::nullopt;
    return buffer_[pos_++];
  }
  std::optional<uint32_t> BigEndian(int byteCount) {
    uint32_t value = 0;
    for (int i = 0; i < byteCount; ++i) {
      const std::optional<uint8_t> byte = Next();
      if (!byte) return std::nullopt;
      value = value << 8 | *byte;
    }
    return value;
  }
  uint64_t Offset() const { return start_ + pos_; }
  void MoveTo(uint64_t offset) {
    start_ = offset;
    pos_ = filled_ = 0;
  }

 private:
  bool Refill() {
    start_ += filled_;
    pos_ = 0;
    filled_ = file_.ReadAt(start_, buffer_.data(), buffer_.size());
    return filled_ > 0;
  }

  PositionalSource& file_;
  std::array<uint8_t, 4096> buffer_{};
  uint64_t start_ = 0;  // the file offset of buffer_[0]
  size_t pos_ = 0;
  size_t filled_ = 0;
};

// The pass's search for a chunk: bytes slide through a four-byte window
// until it holds `name`. The window starts with the last four bytes the pass
// read as a number (a length field), as the pass's own window does.
bool FindChunk(ByteCursor& bytes, uint32_t& window, uint32_t name) {
  do {
    const std::optional<uint8_t> byte = bytes.Next();
    if (!byte) return false;
    window = window << 8 | *byte;
  } while (window != name);
  return true;
}

struct TrackChunk {
  uint64_t begin = 0;  // the first byte after the length field
  uint32_t length = 0;
};

struct Layout {
  std::optional<FileHeader> header;
  std::vector<TrackChunk> tracks;
  uint64_t end = 0;  // after the header, or the last track found, when every track ends at its length
};

// The header and the chunks of the first tracks, up to `most`, as the pass
// finds them when each track's events end exactly at its declared length:
// the next search then starts there.
Layout FindTracks(PositionalSource& file, int most) {
  ByteCursor bytes(file);
  uint32_t window = 0;
  Layout layout;
  if (!FindChunk(bytes, window, smf::kHeaderChunk)) return layout;
  const std::optional<uint32_t> headerLength = bytes.BigEndian(4);
  const std::optional<uint32_t> format = bytes.BigEndian(2);
  const std::optional<uint32_t> trackCount = bytes.BigEndian(2);
  const std::optional<uint32_t> division = bytes.BigEndian(2);
  if (!division) return layout;
  layout.header = FileHeader{static_cast<uint16_t>(*format), static_cast<uint16_t>(*trackCount),
                             static_cast<uint16_t>(*division)};
  window = *headerLength;
  layout.end = bytes.Offset();
  for (int track = 0; track < std::min<int>(*trackCount, most); ++track) {
    if (!FindChunk(bytes, window, smf::kTrackChunk)) break;
    const std::optional<uint32_t> length = bytes.BigEndian(4);
    if (!length) break;
    window = *length;
    layout.tracks.push_back({bytes.Offset(), *length});
    layout.end = bytes.Offset() + *length;
    bytes.MoveTo(layout.end);
  }
  return layout;
}

uint32_t LoadLowFirst32(const uint8_t* bytes) {
  uint32_t word;
  std::memcpy(&word, bytes, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
  return word;
}

// A variable-length quantity at `bytes`, read from one word without a
// branch per byte: its length in bytes (0 when it is longer than the file
// standard allows) and its value.
struct VarLenWord {
  uint32_t length;
  uint32_t value;
};
static_assert(smf::kMaxVarLenBytes == 4, "one 32-bit word holds the longest quantity");
inline VarLenWord ReadVarLenWord(const uint8_t* bytes) {
  const uint32_t word = LoadLowFirst32(bytes);
  const uint32_t lastBytes = ~word & 0x80808080u;  // bit 7 clear: the quantity's last byte
  const uint32_t length = lastBytes == 0 ? 0 : static_cast<uint32_t>(std::countr_zero(lastBytes)) / 8 + 1;
  // The 7-bit groups of all four bytes, first byte's the most significant;
  // the groups past the quantity's end are then shifted out.
  uint32_t groups = __builtin_bswap32(word & 0x7F7F7F7Fu);
  groups = (groups & 0x007F007Fu) | ((groups & 0x7F007F00u) >> 1);
  groups = (groups & 0x00003FFFu) | ((groups & 0x3FFF0000u) >> 2);
  return {length, groups >> (28 - 7 * length)};  // length 0: any value, unused
}

// A walk through one track's buffered channel events. Its state is copied
// out of the track's cursor into locals, so that it stays in registers while
// two tracks are walked side by side: the walk of one track is a chain of
// dependent reads (where an event starts depends on the one before), and
// the processor overlaps the chains of two.
struct Lane {
  const uint8_t* bytes;
  size_t pos;
  size_t stop;  // no channel event starts here or later: its head is not buffered, or the track has ended
  NoteEvent* notes;
  size_t count;
  size_t capacity;
  uint64_t tick;
  uint64_t start;  // the file offset of bytes[0]
  uint16_t track;
  uint8_t statusInForce;
  bool readRunningStatus;
};

// Takes one channel event after a delta time of up to four bytes, and keeps
// it when it is a note event; false, having taken nothing, at the lane's
// stop, with a full batch, or before any other event.
[[gnu::always_inline]] inline bool StepLane(Lane& lane) {
  if ((lane.pos >= lane.stop) | (lane.count >= lane.capacity)) return false;
  const uint8_t* bytes = lane.bytes;
  const VarLenWord delta = ReadVarLenWord(bytes + lane.pos);
  const size_t statusAt = lane.pos + delta.length;
  const uint8_t byteAtStatus = bytes[statusAt];
  // No status (running status that may not be read) counts as a system status.
  const uint8_t status = smf::EventStatus(byteAtStatus, lane.statusInForce, lane.readRunningStatus).value_or(0xF0);
  if ((delta.length == 0) | (status >= 0xF0)) return false;
  const size_t data = statusAt + (byteAtStatus >= 0x80);
  lane.tick += delta.value;
  // Every channel event fills the slot; only a note event keeps it.
  NoteEvent& note = lane.notes[lane.count];
  note.tick = lane.tick;
  note.offset = lane.start + statusAt;
  note.track = lane.track;
  note.channel = status & 0x0F;
  note.key = bytes[data];
  note.velocity = bytes[data + 1];
  note.noteOn = (status & 0xF0) == 0x90;
  lane.count += smf::KindOf(status) == smf::EventKind::kNote;
  lane.statusInForce = status;
  lane.pos = data + smf::ChannelDataBytes(status);
  return true;
}

// Walks two lanes side by side, then each alone, until neither can go on.
void WalkSideBySide(Lane& a, Lane& b) {
  bool goA = true;
  bool goB = true;
  while (goA & goB) {
    goA = StepLane(a);
    goB = StepLane(b);
  }
  while (goA && StepLane(a)) {
  }
  while (goB && StepLane(b)) {
  }
}

void WalkAlone(Lane& lane) {
  while (StepLane(lane)) {
  }
}

// Walks one track's events from its own place in the file, a batch of note
// events ahead. The walk follows the pass: a track ends when the bytes read
// since its length field reach the declared length after an event (or pass
// it, where the pass stops). No event is taken that reaches beyond `limit`:
// the byte where the pass stopped, or the track's end for a finished track.
//
// Two ways through the events, which agree (the fuzz target holds them to
// the pass with buffers of every small size): channel events whose first
// kAhead bytes are buffered are taken straight from the buffer in lanes;
// everything else, a byte at a time with refills.
class TrackCursor {
 public:
  // Enough for the longest event head: a delta time of four bytes, the
  // status, the meta type and a length of four bytes.
  static constexpr size_t kAhead = 16;

  TrackCursor(PositionalSource& file, const TrackChunk& chunk, uint64_t limit, uint16_t track, bool readRunningStatus,
              size_t bufferSize)
      : file_(file),
        buffer_(bufferSize),
        notes_(std::max<size_t>(1, bufferSize / 256) + 1),  // one more, written without a test
        capacity_(notes_.size() - 1),
        start_(chunk.begin),
        end_(chunk.begin + chunk.length),
        limit_(limit),
        endOrPastLimit_(std::min(end_, limit_ + 1)),
        track_(track),
        readRunningStatus_(readRunningStatus) {}

  // The batch: notes read ahead and not yet taken.
  std::span<const NoteEvent> Batch() const { return {notes_.data() + next_, count_ - next_}; }
  bool HasNote() const { return next_ < count_; }
  const NoteEvent& Note() const { return notes_[next_]; }
  void Advance(size_t count) { next_ += count; }
  // Worth reading on: the batch is at least half empty and the track goes on.
  bool HalfEmpty() const { return !ended_ && 2 * (count_ - next_) <= capacity_; }
  // The track has ended where the pass ends it without stopping: after an
  // event that reaches exactly its declared length.
  bool EndedAtItsLength() const { return ended_ && !cutShort_ && Offset() == end_; }

  // Fills the batches of `a` and, when there is one, `b`, walking their
  // buffered events side by side.
  static void ReadAhead(TrackCursor& a, TrackCursor* b) {
    a.Compact();
    if (b != nullptr) b->Compact();
    for (;;) {
      const bool readA = a.Reading();
      const bool readB = b != nullptr && b->Reading();
      if (readA && readB) {
        Lane laneA = a.BeginLane();
        Lane laneB = b->BeginLane();
        WalkSideBySide(laneA, laneB);
        a.EndLane(laneA);
        b->EndLane(laneB);
      } else if (readA || readB) {
        TrackCursor& alone = readA ? a : *b;
        Lane lane = alone.BeginLane();
        WalkAlone(lane);
        alone.EndLane(lane);
      } else {
        return;
      }
    }
  }

 private:
  // The next event cannot be read whole before the limit.
  struct CannotReadWhole {};

  uint64_t Offset() const { return start_ + pos_; }
  bool Reading() const { return count_ < capacity_ && !ended_; }

  // Moves the notes not yet taken to the front of the batch, for more.
  void Compact() {
    std::copy(notes_.begin() + static_cast<ptrdiff_t>(next_), notes_.begin() + static_cast<ptrdiff_t>(count_),
              notes_.begin());
    count_ -= next_;
    next_ = 0;
  }

  Lane BeginLane() {
    const size_t headsEnd = filled_ >= kAhead ? filled_ - kAhead + 1 : 0;
    // A channel event that starts before both ends lies whole in the buffer.
    const size_t stop = static_cast<size_t>(std::min<uint64_t>(headsEnd, endOrPastLimit_ - start_));
    return {buffer_.data(), pos_,   stop,   notes_.data(), count_, capacity_, tick_,
            start_,         track_, statusInForce_, readRunningStatus_};
  }

  // Takes back the lane's state; where it could not go on, the next event is
  // taken the careful way.
  void EndLane(const Lane& lane) {
    const bool took = lane.pos != pos_;
    pos_ = lane.pos;
    count_ = lane.count;
    tick_ = lane.tick;
    statusInForce_ = lane.statusInForce;
    // A track has at least one event, whatever its declared length.
    if (took) {
      ended_ = Offset() >= endOrPastLimit_;
    } else if (Reading()) {
      TakeEventCarefully();
    }
  }

  [[gnu::noinline]] void TakeEventCarefully() {
    try {
      ReadEvent();
    } catch (const CannotReadWhole&) {
      ended_ = true;
      cutShort_ = true;
    }
  }

  // Takes one event a byte at a time.
  void ReadEvent() {
    const uint32_t delta = VarLen();
    const uint64_t at = Offset();
    const uint8_t byteAtStatus = Peek();
    const std::optional<uint8_t> status = smf::EventStatus(byteAtStatus, statusInForce_, readRunningStatus_);
    if (!status) throw CannotReadWhole{};
    if (byteAtStatus >= 0x80) Take();
    statusInForce_ = smf::StatusInForceAfter(*status, statusInForce_);
    tick_ += delta;
    switch (smf::KindOf(*status)) {
      case smf::EventKind::kNote: {
        const uint8_t key = Take();
        const uint8_t velocity = Take();
        notes_[count_++] = {tick_, at, track_, static_cast<uint8_t>(*status & 0x0F), key, velocity,
                            (*status & 0xF0) == 0x90};
        break;
      }
      case smf::EventKind::kChannel:
        Skip(smf::ChannelDataBytes(*status));
        break;
      case smf::EventKind::kMeta:
        Take();  // the meta event's type
        [[fallthrough]];
      case smf::EventKind::kSysEx:
        Skip(VarLen());
        break;
      case smf::EventKind::kUnsupportedSystem:
        throw CannotReadWhole{};
    }
    // Skipped bytes are not read: an event that ends past the limit is not whole.
    if (Offset() > limit_) throw CannotReadWhole{};
    ended_ = Offset() >= end_;
  }

  // Makes the byte at the reading position available.
  void FillBuffer() {
    if (pos_ < filled_) return;
    start_ += pos_;
    pos_ = 0;
    const uint64_t wanted = std::min<uint64_t>(buffer_.size(), limit_ - std::min(limit_, start_));
    filled_ = wanted == 0 ? 0 : file_.ReadAt(start_, buffer_.data(), wanted);
    if (filled_ == 0) throw CannotReadWhole{};
  }
  uint8_t Peek() {
    FillBuffer();
    return buffer_[pos_];
  }
  uint8_t Take() {
    FillBuffer();
    return buffer_[pos_++];
  }
  // Moves the reading position on, past what the buffer holds if need be.
  void Skip(uint32_t count) {
    const uint64_t pos = pos_ + uint64_t{count};
    if (pos <= filled_) {
      pos_ = static_cast<size_t>(pos);
    } else {
      start_ += pos;
      pos_ = filled_ = 0;
    }
  }
  uint32_t VarLen() {
    const std::optional<uint32_t> value = smf::ReadVarLen([this] { return Take(); });
    if (!value) throw CannotReadWhole{};
    return *value;
  }

  PositionalSource& file_;
  std::vector<uint8_t> buffer_;
  std::vector<NoteEvent> notes_;  // the batch read ahead
  const size_t capacity_;
  size_t next_ = 0;   // the current note in the batch
  size_t count_ = 0;  // notes in the batch
  uint64_t start_;    // the file offset of buffer_[0]
  size_t pos_ = 0;
  size_t filled_ = 0;
  const uint64_t end_;
  const uint64_t limit_;
  const uint64_t endOrPastLimit_;  // a channel event that ends here or later ends the track
  const uint16_t track_;
  const bool readRunningStatus_;
  uint64_t tick_ = 0;
  uint8_t statusInForce_ = 0;
  bool ended_ = false;
  bool cutShort_ = false;  // ended before an event that could not be read whole
};

// The buffers of all tracks together stay within this, however many tracks a
// file has (65535 at most); each gets at least kSmallestTrackBuffer bytes.
constexpr size_t kAllTrackBuffers = size_t{4} << 20;
constexpr size_t kSmallestTrackBuffer = 64;

size_t TrackBufferSize(size_t trackCount, size_t most) {
  return std::min(most, std::max(kSmallestTrackBuffer, kAllTrackBuffers / std::max<size_t>(trackCount, 1)));
}

// Hands the merged events to the visitor: a long run of one track's events
// straight from its batch, shorter ones gathered first.
class Output {
 public:
  explicit Output(NoteVisitor& visitor) : visitor_(visitor) {}

  void Add(std::span<const NoteEvent> run) {
    if (run.size() >= kLongRun) {
      Flush();
      visitor_.Visit(run);
      return;
    }
    if (count_ + run.size() > gathered_.size()) Flush();
    std::copy(run.begin(), run.end(), gathered_.begin() + static_cast<ptrdiff_t>(count_));
    count_ += run.size();
  }
  void Flush() {
    if (count_ > 0) visitor_.Visit(std::span(gathered_.data(), count_));
    count_ = 0;
  }

 private:
  static constexpr size_t kLongRun = 32;
  NoteVisitor& visitor_;
  std::array<NoteEvent, 256> gathered_;
  size_t count_ = 0;
};

// Merges the tracks' note events by (tick, track): a heap holds each track
// with a note still to come, keyed by its next note. A track's next note is
// read only after the one before it has left, so the position in the track
// needs no place in the key.
class TrackMerge {
 public:
  explicit TrackMerge(std::vector<TrackCursor>& cursors) : cursors_(cursors) {
    for (size_t track = 0; track < cursors_.size(); track += 2) {
      TrackCursor::ReadAhead(cursors_[track], track + 1 < cursors_.size() ? &cursors_[track + 1] : nullptr);
    }
    for (uint32_t track = 0; track < cursors_.size(); ++track) {
      if (cursors_[track].HasNote()) heap_.push_back({cursors_[track].Note().tick, track});
    }
    std::make_heap(heap_.begin(), heap_.end(), [](const Head& a, const Head& b) { return b < a; });
  }

  void Run(NoteVisitor& visitor) {
    Output output(visitor);
    while (!heap_.empty()) {
      // The first track goes on alone while its notes come before every
      // other track's next note, which is the smaller of the first's children.
      const Head runnerUp = RunnerUp();
      const uint32_t track = heap_.front().track;
      TrackCursor& first = cursors_[track];
      for (;;) {
        const std::span<const NoteEvent> run = first.Batch();
        size_t before = 0;
        while (before < run.size() && Head{run[before].tick, track} < runnerUp) ++before;
        output.Add(run.first(before));
        first.Advance(before);
        if (before < run.size()) break;
        ReadAhead(first, runnerUp);
        if (!first.HasNote()) break;
      }
      if (first.HasNote()) {
        heap_.front().tick = first.Note().tick;
      } else {
        heap_.front() = heap_.back();
        heap_.pop_back();
      }
      SiftDown();
    }
    output.Flush();
  }

 private:
  struct Head {
    uint64_t tick;
    uint32_t track;
    bool operator<(const Head& other) const {
      return tick < other.tick || (tick == other.tick && track < other.track);
    }
  };

  // Reads on in `first`, whose batch is empty, side by side with the track
  // of the runner-up, which is likely to be taken from next, when its batch
  // is half empty.
  void ReadAhead(TrackCursor& first, const Head& runnerUp) {
    TrackCursor* partner = runnerUp.track < cursors_.size() ? &cursors_[runnerUp.track] : nullptr;
    TrackCursor::ReadAhead(first, partner != nullptr && partner->HalfEmpty() ? partner : nullptr);
  }

  Head RunnerUp() const {
    if (heap_.size() < 2) return {UINT64_MAX, UINT32_MAX};
    if (heap_.size() < 3) return heap_[1];
    return std::min(heap_[1], heap_[2]);
  }

  // Moves the first entry down to its place after its key has grown.
  void SiftDown() {
    const size_t size = heap_.size();
    size_t at = 0;
    for (;;) {
      const size_t left = 2 * at + 1;
      if (left >= size) return;
      const size_t right = left + 1;
      const size_t child = right < size && heap_[right] < heap_[left] ? right : left;
      if (!(heap_[child] < heap_[at])) return;
      std::swap(heap_[at], heap_[child]);
      at = child;
    }
  }

  std::vector<TrackCursor>& cursors_;
  std::vector<Head> heap_;
};

// Reads the tracks of `layout`, each up to its declared length, or up to
// `stop` from track `stopTrack` on; returns whether every track ended at its
// declared length.
bool ReadTracks(PositionalSource& file, const Layout& layout, size_t stopTrack, uint64_t stop, NoteVisitor& visitor,
                const NoteReadOptions& options) {
  const size_t bufferSize = TrackBufferSize(layout.tracks.size(), std::max<size_t>(options.trackBufferBytes, 1));
  std::vector<TrackCursor> cursors;
  cursors.reserve(layout.tracks.size());
  for (size_t track = 0; track < layout.tracks.size(); ++track) {
    const TrackChunk& chunk = layout.tracks[track];
    const uint64_t limit = track < stopTrack ? chunk.begin + chunk.length : stop;
    cursors.emplace_back(file, chunk, limit, static_cast<uint16_t>(track), options.readRunningStatus, bufferSize);
  }
  TrackMerge(cursors).Run(visitor);
  return std::all_of(cursors.begin(), cursors.end(), [](const TrackCursor& c) { return c.EndedAtItsLength(); });
}

}  // namespace

NoteReading ReadNotesInTimeOrder(PositionalSource& file, NoteVisitor& visitor, NoteReadOptions options) {
  const Layout whole = FindTracks(file, INT_MAX);
  if (whole.header && whole.tracks.size() == whole.header->trackCount &&
      ReadTracks(file, whole, whole.tracks.size(), 0, visitor, options)) {
    return {PassOutcome{std::nullopt, whole.end}, whole.header};
  }
  visitor.Restart();
  const PassRun pass = RunPass(file, options.readRunningStatus);
  // The tracks the pass finished, and the one it stopped in if it started one.
  const Layout layout = FindTracks(file, pass.tracksFinished + 1);
  ReadTracks(file, layout, static_cast<size_t>(pass.tracksFinished), pass.outcome.offset, visitor, options);
  return {pass.outcome, layout.header};
}

}  // namespace varnel
