// The fast path of the byte pass: whole events taken straight out of the
// buffered bytes, a word at a time, with the note rule looked up in a table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "engine/ChannelSettings.h"
#include "engine/MidiGrammar.h"

namespace varnel {

// The note rule tabulated for one conversion, by status byte and first data
// byte: it depends only on the channel and the note byte, and on the
// channel's mute for the velocity. The entries of other channel events leave
// both data bytes alone, so that the quick walk can put every channel event
// through the table instead of branching on its kind. The index is the two
// bytes as they lie in the file, status first, read as one little-endian
// number; the entries of a first data byte are then 256 neighbours, of which
// the channel statuses a track uses share a few cache lines.
class NoteTable {
 public:
  // Flags of an entry, above its 16 bits of data.
  static constexpr uint32_t kNotChannelEvent = 1u << 16;  // a data byte, or F0 to FF
  static constexpr uint32_t kOneDataByte = 1u << 17;      // C and D

  explicit NoteTable(const TChannelSettings& settings);

  uint32_t Entry(uint8_t status, uint8_t firstData) const { return Table().Of(status, firstData); }

  // The entries themselves, for loops that keep the pointer in a register.
  struct Entries {
    const uint32_t* first;
    uint32_t Of(uint8_t status, uint8_t firstData) const { return At(Index(status, firstData)); }
    uint32_t At(unsigned index) const { return first[index]; }  // an Index(), below 65536
  };
  // The index of a status and a first data byte: both as they lie in the
  // file, read as one little-endian number.
  static uint16_t Index(uint8_t status, uint8_t firstData) { return static_cast<uint16_t>(firstData << 8 | status); }
  Entries Table() const { return {entries_.get()}; }

  // The two bytes after a channel event's status, first one in the low bits,
  // as the event's entry rewrites them: the new note, and the velocity kept
  // or cleared. Other events' entries give back both bytes as they were.
  static uint16_t Rewritten(uint32_t entry, uint16_t dataBytes) {
    return static_cast<uint16_t>(entry & (dataBytes | 0x00FF));
  }

  // True when no note event's velocity changes (no channel is muted): the
  // walk then writes only the note byte.
  bool VelocitiesKept() const { return velocitiesKept_; }

  // Rewrites a note event's note and velocity bytes in place.
  void Apply(int channel, uint8_t* noteAndVelocity) const {
    const uint32_t entry = Entry(smf::NoteOnStatus(channel), noteAndVelocity[0]);
    noteAndVelocity[0] = static_cast<uint8_t>(entry);
    noteAndVelocity[1] &= static_cast<uint8_t>(entry >> 8);
  }

 private:
  static constexpr size_t kSize = 256 * 256;
  static uint32_t EntryLeavingBytes(uint8_t status, uint8_t first);

  // By Index(): the new first data byte in the low byte and the mask for
  // the second above it, then the flags.
  std::unique_ptr<uint32_t[]> entries_;
  bool velocitiesKept_ = true;
};

// Where a stretch of the quick walk starts, and the channel status in force
// that it takes to be in force there (it matters only when running status is
// read).
struct StretchStart {
  size_t pos = 0;
  uint8_t status = smf::kNoStatusInForce;
};

// Takes whole events from a buffer of bytes read ahead, the way the careful
// event reader of the pass would, but without a call or an end check per
// byte. It stops before any event it does not take whole: running status it
// may not read, a system message, a variable-length quantity that is too
// long, or a meta or system-exclusive event that runs past the buffer. The
// careful reader then takes that event.
//
// A long walk goes in rounds of three steps:
//   - plan: up to four stretches, the first from where the walk is, the
//     others from guessed event starts, each with the status it takes to be
//     in force there;
//   - walk together: the stretches are walked at once, one event of each in
//     turn, so that the processor overlaps their chains of dependent reads;
//   - keep: a stretch's work is kept when the walk before it arrives exactly
//     at its start, in the status it assumed. At the first stretch that is
//     not kept, the bytes from the walk's last event on are put back as they
//     were read, and the next round starts there.
// Either way the walk stops where a walk in one piece would, with the same
// bytes and the same status in force.
class QuickWalk {
 public:
  // Bytes the walk may read past the start of an event: a delta time of four
  // bytes, the status, the meta type and a length of four bytes, rounded up.
  static constexpr size_t kAhead = 16;

  // `stretchBytes`: a walk is cut into stretches only where each gets at
  // least this many bytes. Tests make it small to reach the stretches with
  // small files.
  QuickWalk(const NoteTable& notes, bool readRunningStatus, size_t stretchBytes);

  // Takes the events starting from bytes[0] that start before `limit`, which
  // is at most bytes.size() - kAhead. Returns the offset where it stopped.
  // `statusInForce` is the track's channel status for running status
  // (smf::kNoStatusInForce for none), kept up to date as the careful reader keeps it when running status
  // is read, and left as it was otherwise.
  size_t Walk(std::span<uint8_t> bytes, size_t limit, uint8_t& statusInForce);

  // For tests: where the stretches after the first start in each round,
  // instead of the guesses. Given the bytes as read, the round's start (a
  // true event start) and the limit; starts that do not lie in increasing
  // order between the two are left out.
  using StretchPlanner =
      std::function<std::vector<StretchStart>(std::span<const uint8_t> bytes, size_t from, size_t limit)>;
  void ForceStretchStarts(StretchPlanner planner) { forcedStarts_ = std::move(planner); }

 private:
  template <bool kRunningStatus, bool kVelocitiesKept, bool kStatusUsual>
  size_t Walk(std::span<uint8_t> bytes, size_t limit, uint8_t& statusInForce);
  // Whether nearly every event from bytes[0] on writes out its status byte,
  // by a sample of the first events.
  static bool StatusUsual(std::span<const uint8_t> bytes, size_t limit, uint8_t statusInForce);
  bool WorthStretches(size_t from, size_t limit) const;

  const NoteTable& notes_;
  const bool readRunningStatus_;
  const size_t stretchBytes_;
  StretchPlanner forcedStarts_;
  // The bytes as read, for the stretches to read from while they rewrite the
  // buffer, and to put back what stretches that are not kept have rewritten;
  // only as long as the longest walk cut into stretches.
  std::unique_ptr<uint8_t[]> asRead_;
  size_t asReadSize_ = 0;
  // Running status: whether the last walk long enough to sample found
  // nearly every event writing its status out (StatusUsual).
  bool statusUsual_ = false;
};

}  // namespace varnel
