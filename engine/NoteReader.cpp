#include "engine/NoteReader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/ConvertStream.h"
#include "engine/MidiGrammar.h"
#include "engine/TrackCursor.h"

namespace varnel {
namespace {

// The track chunks are found the way the pass finds them, jumping over each
// track by its declared length; then every track is walked from its own
// place and the tracks are merged by tick.
//
// Where every track's events end exactly at its declared length, the pass
// follows the file to its end, finding the same chunks: the reading is then
// done. Otherwise the pass itself runs, into a sink that keeps nothing: its
// outcome is where the file stops, why, and how many tracks it finished.
// The visitor starts again, and the tracks are read up to there: the
// finished ones whole, the one where the pass stopped no further than the
// byte where it stopped, and none after it.

class DiscardingSink : public ByteSink {
 public:
  bool Write(const uint8_t*, size_t) override { return true; }
};

class DiscardingLog : public ConversionLog {
 public:
  void LogAppend(const std::string&) override {}
};

PassOutcome RunPass(PositionalSource& file, bool readRunningStatus) {
  SequentialSource input(file);
  DiscardingSink output;
  DiscardingLog log;
  // The settings change note bytes only, never where a file stops.
  return ConvertStream(TChannelSettings{}, input, output, log, {.readRunningStatus = readRunningStatus});
}

// Takes bytes one at a time from a position, through a small buffer.
class ByteCursor {
 public:
  // The file ends before the byte asked for.
  struct End {};

  explicit ByteCursor(PositionalSource& file) : file_(file) {}

  uint8_t Next() {
    if (pos_ == filled_ && !Refill()) throw End{};
    return buffer_[pos_++];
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

struct Layout {
  std::optional<FileHeader> header;
  std::vector<TrackChunk> tracks;
  uint64_t end = 0;  // after the header, or the last track found, when every track ends at its length
};

// The header and the chunks of the first tracks, up to `most`, as the pass
// finds them when each track's events end exactly at its declared length:
// the next search then starts there.
Layout FindTracks(PositionalSource& file, size_t most) {
  ByteCursor bytes(file);
  const auto next = [&] { return bytes.Next(); };
  uint32_t window = 0;
  Layout layout;
  try {
    smf::FindChunk(window, smf::kHeaderChunk, next);
    const smf::HeaderFields header = smf::ReadHeaderFields(next);
    layout.header = FileHeader{header.format, header.trackCount, header.division};
    window = header.length;
    layout.end = bytes.Offset();
    for (size_t track = 0; track < std::min<size_t>(header.trackCount, most); ++track) {
      smf::FindChunk(window, smf::kTrackChunk, next);
      window = smf::ReadBigEndian(smf::kChunkLengthBytes, next);
      layout.tracks.push_back({bytes.Offset(), window});
      layout.end = bytes.Offset() + window;
      bytes.MoveTo(layout.end);
    }
  } catch (const ByteCursor::End&) {
    // The chunks found before the end.
  }
  return layout;
}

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
        const size_t before = NotesBefore(run, track, runnerUp);
        output.Add(run.first(before));
        first.Advance(before);
        if (before < run.size()) break;
        ReadAhead(first);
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

  // How many of the notes of `batch`, from `track`, come before `runnerUp`.
  // Most runs are short, and are counted one note at a time; a long one is
  // often the whole batch, which one look tells, or else found by halving
  // (ticks do not fall within a batch).
  static size_t NotesBefore(std::span<const NoteEvent> batch, uint32_t track, const Head& runnerUp) {
    const auto before = [&](const NoteEvent& note) { return Head{note.tick, track} < runnerUp; };
    constexpr size_t kCountedOneByOne = 16;
    const size_t counted = std::min(batch.size(), kCountedOneByOne);
    for (size_t i = 0; i < counted; ++i) {
      if (!before(batch[i])) return i;
    }
    if (batch.size() == counted || before(batch.back())) return batch.size();
    return static_cast<size_t>(std::partition_point(batch.begin() + counted, batch.end(), before) - batch.begin());
  }

  // Reads on in `first`, whose batch is empty, side by side with the track
  // among those taken from next (the first entries of the heap) with the
  // most room in its batch, when that is at least half empty.
  void ReadAhead(TrackCursor& first) {
    constexpr size_t kNextEntries = 7;  // the first three levels of the heap
    TrackCursor* partner = nullptr;
    size_t room = 0;
    for (size_t at = 1; at < std::min(heap_.size(), kNextEntries); ++at) {
      TrackCursor& candidate = cursors_[heap_[at].track];
      if (candidate.Room() > room) {
        room = candidate.Room();
        partner = &candidate;
      }
    }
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

// Hands the tracks' note events over track by track, for a visitor that
// needs the time order only within each channel: right while no two tracks
// have notes on one channel. Two tracks at a time, walked side by side,
// their batches in turn. Each batch's channels are checked against those of
// the other tracks so far; the first batch of every track is read and
// checked before any event is handed over, which finds the usual layout of
// one channel per track, or of several tracks on one channel, at no cost.
class TrackByTrack {
 public:
  enum class Outcome { kDone, kSharedChannelFirst, kSharedChannelLater };

  explicit TrackByTrack(std::vector<TrackCursor>& cursors) : cursors_(cursors), masks_(cursors.size(), 0) {}

  Outcome Run(NoteVisitor& visitor) {
    for (size_t track = 0; track < cursors_.size(); track += 2) {
      TrackCursor::ReadAhead(cursors_[track], track + 1 < cursors_.size() ? &cursors_[track + 1] : nullptr);
    }
    for (size_t track = 0; track < cursors_.size(); ++track) {
      if (!Claim(track, ChannelsOf(cursors_[track].Batch()))) return Outcome::kSharedChannelFirst;
    }
    for (size_t track = 0; track < cursors_.size(); track += 2) {
      if (!RunPair(track, visitor)) return Outcome::kSharedChannelLater;
    }
    return Outcome::kDone;
  }

 private:
  static uint32_t ChannelsOf(std::span<const NoteEvent> batch) {
    uint32_t mask = 0;
    for (const NoteEvent& note : batch) mask |= 1u << note.channel;
    return mask;
  }

  // Whether `channels` are free of every other track's; they become `track`'s.
  bool Claim(size_t track, uint32_t channels) {
    if ((channels & claimed_ & ~masks_[track]) != 0) return false;
    masks_[track] |= channels;
    claimed_ |= channels;
    return true;
  }

  // Tracks `track` and the one after it, if any, to their ends.
  bool RunPair(size_t track, NoteVisitor& visitor) {
    TrackCursor& a = cursors_[track];
    TrackCursor* b = track + 1 < cursors_.size() ? &cursors_[track + 1] : nullptr;
    bool aGoesOn = a.HasNote();
    bool bGoesOn = b != nullptr && b->HasNote();
    while (aGoesOn || bGoesOn) {
      if (aGoesOn && !Hand(track, a, visitor)) return false;
      if (bGoesOn && !Hand(track + 1, *b, visitor)) return false;
      // A read ahead fills a batch, or ends its track: an empty batch after it is the end.
      if (aGoesOn) {
        TrackCursor::ReadAhead(a, bGoesOn ? b : nullptr);
      } else {
        TrackCursor::ReadAhead(*b, nullptr);
      }
      aGoesOn = aGoesOn && a.HasNote();
      bGoesOn = bGoesOn && b->HasNote();
    }
    return true;
  }

  bool Hand(size_t track, TrackCursor& cursor, NoteVisitor& visitor) {
    const std::span<const NoteEvent> batch = cursor.Batch();
    if (!Claim(track, ChannelsOf(batch))) return false;
    visitor.Visit(batch);
    cursor.Advance(batch.size());
    return true;
  }

  std::vector<TrackCursor>& cursors_;
  std::vector<uint32_t> masks_;  // the channels of each track's notes so far
  uint32_t claimed_ = 0;         // the channels of all tracks' notes so far
};

std::vector<TrackCursor> MakeCursors(PositionalSource& file, const Layout& layout, size_t stopTrack, uint64_t stop,
                                     const NoteReadOptions& options) {
  const size_t bufferSize = TrackBufferSize(layout.tracks.size(), std::max<size_t>(options.trackBufferBytes, 1));
  std::vector<TrackCursor> cursors;
  cursors.reserve(layout.tracks.size());
  for (size_t track = 0; track < layout.tracks.size(); ++track) {
    const TrackChunk& chunk = layout.tracks[track];
    const uint64_t limit = track < stopTrack ? chunk.begin + chunk.length : stop;
    cursors.emplace_back(file, chunk, limit, static_cast<uint16_t>(track), options.readRunningStatus, bufferSize);
  }
  return cursors;
}

bool AllEndedAtTheirLengths(const std::vector<TrackCursor>& cursors) {
  return std::all_of(cursors.begin(), cursors.end(), [](const TrackCursor& c) { return c.EndedAtItsLength(); });
}

// Reads the tracks of `layout`, each up to its declared length, or up to
// `stop` from track `stopTrack` on; returns whether every track ended at its
// declared length.
bool ReadTracks(PositionalSource& file, const Layout& layout, size_t stopTrack, uint64_t stop, NoteVisitor& visitor,
                const NoteReadOptions& options) {
  std::vector<TrackCursor> cursors = MakeCursors(file, layout, stopTrack, stop, options);
  if (options.timeOrderWithinChannelsOnly) {
    const TrackByTrack::Outcome outcome = TrackByTrack(cursors).Run(visitor);
    if (outcome == TrackByTrack::Outcome::kDone) return AllEndedAtTheirLengths(cursors);
    if (outcome == TrackByTrack::Outcome::kSharedChannelLater) visitor.Restart();
    cursors = MakeCursors(file, layout, stopTrack, stop, options);
  }
  TrackMerge(cursors).Run(visitor);
  return AllEndedAtTheirLengths(cursors);
}

}  // namespace

NoteReading ReadNotesInTimeOrder(PositionalSource& file, NoteVisitor& visitor, NoteReadOptions options) {
  const Layout whole = FindTracks(file, SIZE_MAX);
  if (whole.header && whole.tracks.size() == whole.header->trackCount &&
      ReadTracks(file, whole, whole.tracks.size(), 0, visitor, options)) {
    return {PassOutcome{.stop = std::nullopt, .offset = whole.end, .tracksFinished = whole.header->trackCount},
            whole.header};
  }
  visitor.Restart();
  const PassOutcome pass = RunPass(file, options.readRunningStatus);
  // The tracks the pass finished, and the one it stopped in if it started one.
  const Layout layout = FindTracks(file, size_t{pass.tracksFinished} + 1);
  ReadTracks(file, layout, pass.tracksFinished, pass.offset, visitor, options);
  return {pass, layout.header};
}

}  // namespace varnel
