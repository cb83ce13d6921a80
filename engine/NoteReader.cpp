#include "engine/NoteReader.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "engine/ConvertStream.h"
#include "engine/Messages.h"
#include "engine/MidiGrammar.h"

namespace varnel {
namespace {

// The reading has three steps. The byte pass itself runs first, into a sink
// that keeps nothing: its outcome is where the file stops and why, and its
// log tells how many tracks it finished. Then the track chunks are found
// the way the pass finds them, jumping over each finished track by its
// declared length. Last, every track is walked from its own place and the
// tracks are merged by tick. Only the track where the pass stopped can end
// early, and it is walked no further than the byte where the pass stopped.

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
};

// The header and the chunks of the tracks the pass finished, and of the one
// it stopped in, if it started one. The pass walks a finished track's events
// to exactly its declared length, so the next search starts there.
Layout FindTracks(PositionalSource& file, int tracksFinished) {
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
  const int tracksStarted = std::min<int>(*trackCount, tracksFinished + 1);
  for (int track = 0; track < tracksStarted; ++track) {
    if (!FindChunk(bytes, window, smf::kTrackChunk)) break;
    const std::optional<uint32_t> length = bytes.BigEndian(4);
    if (!length) break;
    window = *length;
    layout.tracks.push_back({bytes.Offset(), *length});
    bytes.MoveTo(bytes.Offset() + *length);
  }
  return layout;
}

// Walks one track's events from its own place in the file and stops at each
// note event. The walk follows the pass: a track ends when the bytes read
// since its length field reach the declared length after an event (or pass
// it, where the pass stops). No event is taken that reaches beyond `limit`:
// the byte where the pass stopped, or the track's end for a finished track.
class TrackCursor {
 public:
  TrackCursor(PositionalSource& file, const TrackChunk& chunk, uint64_t limit, uint16_t track, bool readRunningStatus,
              size_t bufferSize)
      : file_(file),
        buffer_(bufferSize),
        start_(chunk.begin),
        end_(chunk.begin + chunk.length),
        limit_(limit),
        readRunningStatus_(readRunningStatus) {
    note_.track = track;
  }

  // Moves to the next note event; false when the track has none left.
  bool NextNote() {
    while (!ended_) {
      bool isNote = false;
      try {
        isNote = ReadEvent();
      } catch (const CannotReadWhole&) {
        ended_ = true;
        return false;
      }
      ended_ = Offset() >= end_;
      if (isNote) return true;
    }
    return false;
  }
  const NoteEvent& Note() const { return note_; }

 private:
  // The next event cannot be read whole before the limit.
  struct CannotReadWhole {};

  uint64_t Offset() const { return start_ + pos_; }

  // Makes the byte at the reading position available.
  void Fill() {
    if (pos_ < filled_) return;
    start_ += pos_;
    pos_ = 0;
    const uint64_t wanted = std::min<uint64_t>(buffer_.size(), limit_ - std::min(limit_, start_));
    filled_ = wanted == 0 ? 0 : file_.ReadAt(start_, buffer_.data(), wanted);
    if (filled_ == 0) throw CannotReadWhole{};
  }
  uint8_t Peek() {
    Fill();
    return buffer_[pos_];
  }
  uint8_t Take() {
    Fill();
    return buffer_[pos_++];
  }
  void Skip(uint32_t count) {
    if (Offset() + count > limit_) throw CannotReadWhole{};
    if (filled_ - pos_ >= count) {
      pos_ += count;
    } else {
      start_ += pos_ + count;
      pos_ = filled_ = 0;
    }
  }
  uint32_t VarLen() {
    const std::optional<uint32_t> value = smf::ReadVarLen([this] { return Take(); });
    if (!value) throw CannotReadWhole{};
    return *value;
  }

  // Reads one event whole; true when it is a note event, now in note_.
  bool ReadEvent() {
    tick_ += VarLen();
    const uint64_t at = Offset();
    const uint8_t byteAtStatus = Peek();
    const std::optional<uint8_t> status = smf::EventStatus(byteAtStatus, statusInForce_, readRunningStatus_);
    if (!status) throw CannotReadWhole{};
    if (byteAtStatus >= 0x80) ++pos_;
    statusInForce_ = smf::StatusInForceAfter(*status, statusInForce_);
    switch (smf::KindOf(*status)) {
      case smf::EventKind::kNote:
        note_.key = Take();
        note_.velocity = Take();
        note_.tick = tick_;
        note_.offset = at;
        note_.channel = *status & 0x0F;
        note_.noteOn = (*status >> 4) == 0x9;
        return true;
      case smf::EventKind::kChannel:
        Skip(smf::ChannelDataBytes(*status));
        return false;
      case smf::EventKind::kMeta:
        Take();  // the meta event's type
        [[fallthrough]];
      case smf::EventKind::kSysEx:
        Skip(VarLen());
        return false;
      case smf::EventKind::kUnsupportedSystem: break;
    }
    throw CannotReadWhole{};
  }

  PositionalSource& file_;
  std::vector<uint8_t> buffer_;
  uint64_t start_;  // the file offset of buffer_[0]
  size_t pos_ = 0;
  size_t filled_ = 0;
  const uint64_t end_;
  const uint64_t limit_;
  const bool readRunningStatus_;
  uint64_t tick_ = 0;
  uint8_t statusInForce_ = 0;
  bool ended_ = false;
  NoteEvent note_;
};

// The buffers of all tracks together stay within this, however many tracks a
// file has (65535 at most); each gets at least kSmallestTrackBuffer bytes.
constexpr size_t kAllTrackBuffers = size_t{4} << 20;
constexpr size_t kSmallestTrackBuffer = 64;

size_t TrackBufferSize(size_t trackCount, size_t most) {
  return std::min(most, std::max(kSmallestTrackBuffer, kAllTrackBuffers / std::max<size_t>(trackCount, 1)));
}

// Merges the tracks' note events by (tick, track): a heap holds each track
// with a note still to come, keyed by its next note. A track's next note is
// read only after the one before it has left, so the position in the track
// needs no place in the key.
class TrackMerge {
 public:
  explicit TrackMerge(std::vector<TrackCursor>& cursors) : cursors_(cursors) {
    for (uint32_t track = 0; track < cursors_.size(); ++track) {
      if (cursors_[track].NextNote()) heap_.push_back(track);
    }
    std::make_heap(heap_.begin(), heap_.end(), [this](uint32_t a, uint32_t b) { return Before(b, a); });
  }

  void Run(NoteVisitor& visitor) {
    std::array<NoteEvent, 256> batch;
    size_t count = 0;
    while (!heap_.empty()) {
      TrackCursor& first = cursors_[heap_.front()];
      batch[count++] = first.Note();
      if (count == batch.size()) {
        visitor.Visit(batch);
        count = 0;
      }
      if (!first.NextNote()) {
        heap_.front() = heap_.back();
        heap_.pop_back();
      }
      SiftDown();
    }
    if (count > 0) visitor.Visit(std::span(batch.data(), count));
  }

 private:
  bool Before(uint32_t a, uint32_t b) const {
    const uint64_t tickA = cursors_[a].Note().tick;
    const uint64_t tickB = cursors_[b].Note().tick;
    return tickA < tickB || (tickA == tickB && a < b);
  }

  // Moves the first entry down to its place after its key has grown.
  void SiftDown() {
    const size_t size = heap_.size();
    size_t at = 0;
    for (;;) {
      const size_t left = 2 * at + 1;
      if (left >= size) return;
      const size_t right = left + 1;
      const size_t child = right < size && Before(heap_[right], heap_[left]) ? right : left;
      if (!Before(heap_[child], heap_[at])) return;
      std::swap(heap_[at], heap_[child]);
      at = child;
    }
  }

  std::vector<TrackCursor>& cursors_;
  std::vector<uint32_t> heap_;
};

}  // namespace

NoteReading ReadNotesInTimeOrder(PositionalSource& file, NoteVisitor& visitor, NoteReadOptions options) {
  const PassRun pass = RunPass(file, options.readRunningStatus);
  const Layout layout = FindTracks(file, pass.tracksFinished);
  const size_t bufferSize = TrackBufferSize(layout.tracks.size(), std::max<size_t>(options.trackBufferBytes, 1));
  std::vector<TrackCursor> cursors;
  cursors.reserve(layout.tracks.size());
  for (size_t track = 0; track < layout.tracks.size(); ++track) {
    const TrackChunk& chunk = layout.tracks[track];
    const bool finished = static_cast<int>(track) < pass.tracksFinished;
    const uint64_t limit = finished ? chunk.begin + chunk.length : pass.outcome.offset;
    cursors.emplace_back(file, chunk, limit, static_cast<uint16_t>(track), options.readRunningStatus, bufferSize);
  }
  TrackMerge(cursors).Run(visitor);
  return {pass.outcome, layout.header};
}

}  // namespace varnel
