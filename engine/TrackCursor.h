// One track's walk for the note reader: from its own place in the file, a
// batch of note events ahead, by the rules of the file grammar.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/MidiGrammar.h"
#include "engine/NoteReader.h"
#include "engine/PositionalSource.h"

namespace varnel {

// A track chunk as the pass finds it.
struct TrackChunk {
  uint64_t begin = 0;  // the first byte after the length field
  uint32_t length = 0;
};

struct Lane;

// The walk follows the pass: a track ends when the bytes read since its
// length field reach the declared length after an event (or pass it, where
// the pass stops). No event is taken that reaches beyond `limit`: the byte
// where the pass stopped, or the track's end.
//
// Two ways through the events, which agree (the fuzz target holds them to
// the pass with buffers of every small size): channel events whose first
// kAhead bytes are buffered are taken straight from the buffer, where two
// tracks can be walked side by side; everything else, a byte at a time
// with refills.
class TrackCursor {
 public:
  // Enough for a channel event: a delta time of four bytes, the status and
  // two data bytes.
  static constexpr size_t kAhead = 8;

  TrackCursor(PositionalSource& file, const TrackChunk& chunk, uint64_t limit, uint16_t track, bool readRunningStatus,
              size_t bufferSize);

  // The batch: notes read ahead and not yet taken.
  std::span<const NoteEvent> Batch() const { return {notes_.data() + next_, count_ - next_}; }
  bool HasNote() const { return next_ < count_; }
  const NoteEvent& Note() const { return notes_[next_]; }
  void Advance(size_t count) { next_ += count; }
  // No note after the batch: the track has ended, or stopped where the pass stops.
  bool Ended() const { return ended_; }
  // The tick of the last note in the batch, which no later note of the track
  // comes before. Only with a note in the batch.
  uint64_t LastTick() const { return notes_[count_ - 1].tick; }
  // Worth reading on: the batch is at least half empty and the track goes on.
  bool HalfEmpty() const { return !ended_ && 2 * (count_ - next_) <= capacity_; }
  // Room in the batch for notes read ahead, 0 when the track has ended.
  size_t Room() const { return ended_ ? 0 : capacity_ - (count_ - next_); }
  // The track has ended where the pass ends it without stopping: after an
  // event that reaches exactly its declared length.
  bool EndedAtItsLength() const { return ended_ && !cutShort_ && Offset() == end_; }

  // Fills the batches of `a` and, when there is one, `b`, walking their
  // buffered events side by side.
  static void ReadAhead(TrackCursor& a, TrackCursor* b);

 private:
  // The next event cannot be read whole before the limit.
  struct CannotReadWhole {};

  uint64_t Offset() const { return start_ + pos_; }
  bool Reading() const { return count_ < capacity_ && !ended_; }

  void Compact();
  Lane BeginLane();
  void EndLane(const Lane& lane);

  void TakeEventCarefully();
  void ReadEvent();
  void FillBuffer();
  uint8_t Peek();
  uint8_t Take();
  void Skip(uint32_t count);
  uint32_t VarLen();

  PositionalSource& file_;
  const size_t bufferSize_;
  std::unique_ptr<uint8_t[]> buffer_;  // made when the source does not hold the bytes itself
  const uint8_t* bytes_ = nullptr;     // the bytes read ahead: in buffer_, or where the source holds them
  std::vector<NoteEvent> notes_;  // the batch read ahead
  const size_t capacity_;
  size_t next_ = 0;   // the current note in the batch
  size_t count_ = 0;  // notes in the batch
  uint64_t start_;    // the file offset of bytes_[0]
  size_t pos_ = 0;
  size_t filled_ = 0;
  const uint64_t end_;
  const uint64_t limit_;
  const uint64_t endOrPastLimit_;  // a channel event that ends here or later ends the track
  const uint16_t track_;
  const bool readRunningStatus_;
  uint64_t tick_ = 0;
  uint8_t statusInForce_ = smf::kNoStatusInForce;
  bool ended_ = false;
  bool cutShort_ = false;  // ended before an event that could not be read whole
};

}  // namespace varnel
