// The fast part of the byte pass: the events of a track that lie whole in
// the buffer, read in place and many at once, with the note rule as a table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/ChannelSettings.h"

namespace varnel::pass {

// The MIDI file standard allows four bytes in a variable-length quantity.
inline constexpr int kMaxVarLenBytes = 4;

// Data bytes that follow a channel message's status byte, by its high nibble.
inline constexpr std::array<uint8_t, 16> kChannelDataBytes = {0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 2, 1, 1, 2, 0};

// The same by the whole status byte, 0 for every byte that does not start a
// channel message: one look-up both tells a channel event and gives its size.
inline constexpr std::array<uint8_t, 256> kChannelDataBytesOf = [] {
  std::array<uint8_t, 256> table{};
  for (int status = 0x80; status < 0xF0; ++status) table[status] = kChannelDataBytes[status >> 4];
  return table;
}();

// The quick walk reads an event's first bytes at once; it needs this many
// bytes buffered ahead of an event: a delta time of four bytes, the status,
// the meta type and a length of four bytes, rounded up.
inline constexpr size_t kQuickWalkAhead = 16;

// The note rule tabulated for one conversion: it depends only on the channel
// and the note byte, and on the channel's mute for the velocity.
class NoteTable {
 public:
  explicit NoteTable(const TChannelSettings& settings);
  NoteTable(const NoteTable&) = delete;  // rowOf_ points into rows_
  NoteTable& operator=(const NoteTable&) = delete;

  void Apply(int channel, uint8_t* noteAndVelocity) const {
    noteAndVelocity[0] = rows_[channel][noteAndVelocity[0]];
    noteAndVelocity[1] &= velocityMasks_[channel];
  }

  // Rewrites a note event's note and velocity, and leaves the data of any
  // other channel event as it is. `lastData` is the offset of the last data
  // byte: 1, or 0 for the one-byte events C and D (whose only byte then goes
  // through the unchanged row twice).
  void ApplyToChannelEvent(uint8_t status, uint8_t* data, size_t lastData) const {
    const uint8_t first = data[0];
    const uint8_t last = data[lastData];
    data[0] = rowOf_[status][first];
    data[lastData] = last & velocityMaskOf_[status];
  }

 private:
  static constexpr int kUnchanged = kChannelCount;
  std::array<std::array<uint8_t, 256>, kChannelCount + 1> rows_{};
  std::array<uint8_t, kChannelCount + 1> velocityMasks_{};
  std::array<const uint8_t*, 256> rowOf_{};
  std::array<uint8_t, 256> velocityMaskOf_{};
};

// Walks the buffered events of a track, several stretches at once.
//
// Reading an event needs the end of the one before it, so a single walk
// keeps the processor waiting on that chain. Stretches that start at guessed
// event starts have no chain between them, and the processor overlaps their
// walks. A guess is proven when the stretch before it arrives exactly there.
// When one is not (a guess inside a text, say), the bytes after the last
// proven start are put back from a copy and walked again as one stretch.
//
// Every event is taken as the careful, byte-at-a-time reader would take it:
// channel events get their data through the note table, meta and
// system-exclusive payloads are passed over. The walk stops before any event
// it does not take whole (running status, a system message, a
// variable-length quantity that is too long, a payload that runs past the
// buffered bytes) and leaves it to the careful reader.
class QuickWalk {
 public:
  // Walks from the first of `bytes`, starting no event at or after `limit`
  // (at most the size less kQuickWalkAhead); returns where it stopped.
  size_t Walk(std::span<uint8_t> bytes, size_t limit, const NoteTable& notes);

  // The same for a track whose events may share the status before them: in
  // one stretch, as a guessed start could not know the status in force.
  // `statusInForce` is the careful reader's, taken in and handed back.
  size_t WalkReadingRunningStatus(std::span<uint8_t> bytes, size_t limit, const NoteTable& notes,
                                  uint8_t& statusInForce);

 private:
  // After a wrong guess: `start` is proven, and what came after it is put
  // back as it was read and walked again.
  size_t WalkAgainFrom(size_t start, std::span<uint8_t> bytes, size_t limit, const NoteTable& notes);

  std::vector<uint8_t> copy_;  // the bytes as they were before the walk
};

}  // namespace varnel::pass
