#include "engine/NoteReader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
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

PassOutcome RunPass(PositionalSource& file, bool readRunningStatus) {
  SequentialSource input(file);
  DiscardingSink output;
  SilentLog log;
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

// Hands the merged events to the visitor: a long run straight, in pieces
// of at most kLongestVisit events, shorter ones gathered first.
class Output {
 public:
  explicit Output(NoteVisitor& visitor) : visitor_(visitor) {}

  void Add(std::span<const NoteEvent> run) {
    if (run.size() >= kLongRun) {
      Flush();
      for (size_t at = 0; at < run.size(); at += kLongestVisit) {
        visitor_.Visit(run.subspan(at, std::min(kLongestVisit, run.size() - at)));
      }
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
  static constexpr size_t kLongestVisit = 1024;
  NoteVisitor& visitor_;
  std::array<NoteEvent, 256> gathered_;
  size_t count_ = 0;
};

// Orders a window of note events by tick, keeping the order they are given
// in among equal ticks: given track after track, each track's in file
// order, they come by (tick, track, position in the track). A radix sort on
// the tick after the window's first, in one sweep of up to twelve bits or two
// of up to twelve each, as the window's span of ticks needs, with no branch
// on the events, whose ticks interleave across tracks too finely for a
// processor to guess a merge's choices.
class TickSort {
 public:
  // The events of `runs`, whose ticks lie from `first` to `last`, in time order.
  std::span<const NoteEvent> Sort(std::span<const std::span<const NoteEvent>> runs, uint64_t first, uint64_t last) {
    size_t total = 0;
    for (const auto& run : runs) total += run.size();
    sorted_.resize(total);
    const auto spanBits = static_cast<uint32_t>(std::bit_width(last - first));
    if (spanBits == 0 || spanBits > 2 * kMostDigitBits) {
      // One tick, in order as given; or a span too long for two sweeps, rare.
      auto at = sorted_.begin();
      for (const auto& run : runs) at = std::copy(run.begin(), run.end(), at);
      if (spanBits > 0) {
        std::stable_sort(sorted_.begin(), sorted_.end(),
                         [](const NoteEvent& a, const NoteEvent& b) { return a.tick < b.tick; });
      }
      return sorted_;
    }
    if (spanBits <= kMostDigitBits) {
      Sweep(runs, sorted_.data(), Digit{first, 0, spanBits});
      return sorted_;
    }
    const uint32_t lowBits = (spanBits + 1) / 2;
    scratch_.resize(total);
    Sweep(runs, scratch_.data(), Digit{first, 0, lowBits});
    const std::span<const NoteEvent> byLowDigit = scratch_;
    Sweep(std::span(&byLowDigit, 1), sorted_.data(), Digit{first, lowBits, spanBits - lowBits});
    return sorted_;
  }

 private:
  static constexpr uint32_t kMostDigitBits = 12;

  // `bits` bits of the tick after `first`, `shift` bits up.
  struct Digit {
    uint64_t first;
    uint32_t shift;
    uint32_t bits;
  };

  // One stable sweep of counting sort by `digit`, from `runs` into `out`.
  // The digit's fields and the counts are read into locals: the events
  // written could alias anything reached through a pointer.
  void Sweep(std::span<const std::span<const NoteEvent>> runs, NoteEvent* out, Digit digit) {
    const uint64_t first = digit.first;
    const uint32_t shift = digit.shift;
    const uint64_t mask = (uint64_t{1} << digit.bits) - 1;
    uint32_t* const counts = counts_.data();
    std::fill_n(counts, mask + 1, 0);
    for (const auto& run : runs) {
      for (const NoteEvent& event : run) ++counts[(event.tick - first) >> shift & mask];
    }
    uint32_t at = 0;
    for (size_t d = 0; d <= mask; ++d) at += std::exchange(counts[d], at);
    for (const auto& run : runs) {
      for (const NoteEvent& event : run) out[counts[(event.tick - first) >> shift & mask]++] = event;
    }
  }

  std::array<uint32_t, size_t{1} << kMostDigitBits> counts_;
  std::vector<NoteEvent> scratch_;
  std::vector<NoteEvent> sorted_;
};

// Merges the tracks' note events by (tick, track, position in the track), a
// window of ticks at a time. Each track's batch is read ahead; no track has
// a note before the earliest of the batches' last ticks (the horizon) that
// is not in its batch already. The notes before the horizon are gathered
// track by track and sorted by tick; then the notes at the horizon go out
// track by track, each track read on while its notes stay at that tick.
class TrackMerge {
 public:
  explicit TrackMerge(std::vector<TrackCursor>& cursors) : cursors_(cursors) {}

  void Run(NoteVisitor& visitor) {
    Output output(visitor);
    for (;;) {
      ReadAhead();
      const uint64_t horizon = Horizon();
      HandBefore(horizon, output);
      if (horizon == UINT64_MAX) break;
      HandAt(horizon, output);
    }
    output.Flush();
  }

 private:
  // Reads on in every track that goes on with its batch at least half
  // empty, two tracks side by side.
  void ReadAhead() {
    TrackCursor* waiting = nullptr;
    for (TrackCursor& cursor : cursors_) {
      if (!cursor.HalfEmpty()) continue;
      if (waiting == nullptr) {
        waiting = &cursor;
        continue;
      }
      TrackCursor::ReadAhead(*waiting, &cursor);
      waiting = nullptr;
    }
    if (waiting != nullptr) TrackCursor::ReadAhead(*waiting, nullptr);
  }

  // The earliest last tick of the batches of the tracks that go on: every
  // note before it has been read. UINT64_MAX when every track has ended.
  uint64_t Horizon() const {
    uint64_t horizon = UINT64_MAX;
    for (const TrackCursor& cursor : cursors_) {
      if (!cursor.Ended()) horizon = std::min(horizon, cursor.LastTick());
    }
    return horizon;
  }

  // The notes before `horizon`, in time order.
  void HandBefore(uint64_t horizon, Output& output) {
    runs_.clear();
    tracksInRuns_.clear();
    uint64_t first = horizon;
    for (TrackCursor& cursor : cursors_) {
      const std::span<const NoteEvent> batch = cursor.Batch();
      const auto before = static_cast<size_t>(
          std::partition_point(batch.begin(), batch.end(), [&](const NoteEvent& n) { return n.tick < horizon; }) -
          batch.begin());
      if (before == 0) continue;
      runs_.push_back(batch.first(before));
      tracksInRuns_.push_back(&cursor);
      first = std::min(first, batch.front().tick);
    }
    if (runs_.size() == 1) {
      output.Add(runs_.front());
    } else if (runs_.size() > 1) {
      output.Add(sort_.Sort(runs_, first, horizon - 1));
    }
    for (size_t i = 0; i < runs_.size(); ++i) tracksInRuns_[i]->Advance(runs_[i].size());
  }

  // The notes at `horizon`, the earliest tick left in any track: track by
  // track, each as far as its notes stay at that tick.
  void HandAt(uint64_t horizon, Output& output) {
    for (TrackCursor& cursor : cursors_) {
      while (cursor.HasNote() && cursor.Note().tick == horizon) {
        const std::span<const NoteEvent> batch = cursor.Batch();
        const auto at = static_cast<size_t>(
            std::find_if(batch.begin(), batch.end(), [&](const NoteEvent& n) { return n.tick != horizon; }) -
            batch.begin());
        output.Add(batch.first(at));
        cursor.Advance(at);
        if (!cursor.HasNote()) TrackCursor::ReadAhead(cursor, nullptr);
      }
    }
  }

  std::vector<TrackCursor>& cursors_;
  std::vector<std::span<const NoteEvent>> runs_;  // the notes before the horizon of each track that has some
  std::vector<TrackCursor*> tracksInRuns_;
  TickSort sort_;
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
