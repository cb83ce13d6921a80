#include "engine/TrackCursor.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <optional>

#include "engine/MidiGrammar.h"

namespace varnel {

namespace {

uint64_t LoadLowFirst64(const uint8_t* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

// The four bytes from channel to noteOn lie side by side in a NoteEvent, in
// that order: the walk writes them with one store, from `bytes` with the
// channel in the lowest bits. (Stores, not the reads, limit the walk.)
static_assert(offsetof(NoteEvent, key) == offsetof(NoteEvent, channel) + 1 &&
              offsetof(NoteEvent, velocity) == offsetof(NoteEvent, channel) + 2 &&
              offsetof(NoteEvent, noteOn) == offsetof(NoteEvent, channel) + 3 && sizeof(bool) == 1);
void StoreChannelToNoteOn(NoteEvent& note, uint32_t bytes) {
  if constexpr (std::endian::native == std::endian::big) bytes = __builtin_bswap32(bytes);
  std::memcpy(reinterpret_cast<unsigned char*>(&note) + offsetof(NoteEvent, channel), &bytes, sizeof bytes);
}

}  // namespace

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
  uint64_t start;          // the file offset of bytes[0]
  uint32_t runningStatus;  // the status of an event without its status byte; smf::kNoStatusInForce stops the lane
  bool blocked = false;    // the next event is not a channel event that the lane can take
};

namespace {

// What a status gives a note event, as one number: its channel and whether
// it is a note-on, in the bits where StoreChannelToNoteOn puts them; whether
// the event is a note event at all; and whether it is no channel message,
// before which the lane stops. A table, so that the walk spends fewer
// instructions on each event; where the next event starts does not wait for
// it.
constexpr uint32_t kChannelAndNoteOnBits = 0x0100000Fu;
constexpr uint32_t kIsNoteBit = 31;
constexpr uint32_t kNotChannelMessage = 1u << 30;
constexpr std::array<uint32_t, 256> kStatusEntries = [] {
  std::array<uint32_t, 256> entries{};
  for (uint32_t status = 0; status < 256; ++status) {
    const auto byte = static_cast<uint8_t>(status);
    if (!smf::IsChannelMessage(byte)) {
      entries[status] = kNotChannelMessage;
      continue;
    }
    entries[status] = uint32_t(smf::ChannelOf(byte)) | uint32_t{smf::IsNoteOn(byte)} << 24 |
                      uint32_t{smf::KindOf(byte) == smf::EventKind::kNote} << kIsNoteBit;
  }
  return entries;
}();

// Takes one channel event after a delta time of up to four bytes, and keeps
// it when it is a note event; false, having taken nothing and the lane
// blocked, before any other event. The caller sees that the event starts
// before the lane's stop and that the batch has room.
//
// The event's eight bytes ahead come in one load; the delta time's length,
// the status and the data bytes are then shifts of that word, and the
// length of the data arithmetic on the status, so that where the next event
// starts waits for one load only (smf::EventStatus, smf::ChannelDataBytes).
template <bool kRunningStatus>
[[gnu::always_inline]] inline bool StepAfterDelta(Lane& lane, uint32_t deltaLength, uint32_t delta,
                                                  uint64_t fromStatus) {
  const uint32_t byteAtStatus = fromStatus & 0xFF;
  // Running status: a data byte where the status belongs takes the status in
  // force; none is no channel message, which stops. (Bit 7 tells a status
  // byte, as smf::IsStatusByte asserts.)
  uint32_t hasStatus = 1;
  uint32_t status = byteAtStatus;
  if constexpr (kRunningStatus) {
    hasStatus = byteAtStatus >> 7;
    status = hasStatus ? byteAtStatus : lane.runningStatus;
  }
  // Stops on a delta time longer than the standard allows, a data byte or a
  // system status.
  const uint32_t entry = kStatusEntries[status];
  if ((deltaLength > smf::kMaxVarLenBytes) | ((entry & kNotChannelMessage) != 0)) [[unlikely]] {
    lane.blocked = true;
    return false;
  }
  lane.tick += delta;
  // Every channel event fills the slot; only a note event keeps it.
  NoteEvent& note = lane.notes[lane.count];  // its track is set already
  note.tick = lane.tick;
  note.offset = lane.start + lane.pos + deltaLength;
  const auto keyAndVelocity = static_cast<uint16_t>(kRunningStatus ? fromStatus >> 8 * hasStatus : fromStatus >> 8);
  StoreChannelToNoteOn(note, (entry & kChannelAndNoteOnBits) | uint32_t{keyAndVelocity} << 8);
  lane.count += entry >> kIsNoteBit;
  if constexpr (kRunningStatus) lane.runningStatus = status;
  // The grammar's data-byte count by the status's high nibble, as bits.
  lane.pos += deltaLength + hasStatus + smf::DataBytesOfNibble(status >> 4);
  return true;
}

template <bool kRunningStatus>
[[gnu::always_inline]] inline bool StepLane(Lane& lane) {
  const uint64_t word = LoadLowFirst64(lane.bytes + lane.pos);
  // Most delta times take one byte (chords, short steps): their value is
  // the byte, and the rest lies at a fixed place, which costs less than the
  // rule for any length.
  if ((word & 0x80) == 0) [[likely]] return StepAfterDelta<kRunningStatus>(lane, 1, word & 0x7F, word >> 8);
  const uint32_t deltaLength = smf::VarLenBytesInWord(static_cast<uint32_t>(word));
  const uint32_t delta =
      smf::VarLenValueInWord(static_cast<uint32_t>(word), std::min<uint32_t>(deltaLength, smf::kMaxVarLenBytes));
  return StepAfterDelta<kRunningStatus>(lane, deltaLength, delta, word >> (8 * deltaLength & 63));
}

// How many events the lane can take before any check: each starts before
// its stop, and each could be a note with room in the batch.
size_t StepsWithoutChecks(const Lane& lane) {
  const size_t bytes = lane.pos < lane.stop ? lane.stop - lane.pos : 0;
  return std::min(bytes / smf::kLongestChannelEvent, lane.capacity - lane.count);
}

// Near its stop or its batch's end: one event, with every check.
template <bool kRunningStatus>
bool CheckedStep(Lane& lane) {
  return lane.pos < lane.stop && lane.count < lane.capacity && StepLane<kRunningStatus>(lane);
}

template <bool kRunningStatus>
void WalkAlone(Lane& shared) {
  // A copy the compiler can keep in registers: the notes written could
  // alias anything it reaches through a reference.
  Lane lane = shared;
  for (size_t steps; (steps = StepsWithoutChecks(lane)) > 0;) {
    for (; steps > 0; --steps) {
      if (!StepLane<kRunningStatus>(lane)) {
        shared = lane;
        return;
      }
    }
  }
  while (CheckedStep<kRunningStatus>(lane)) {
  }
  shared = lane;
}

// Walks two lanes side by side until either cannot go on without checks,
// then each alone: until it is blocked, or the other is (which is then
// taken the careful way, and the two go on side by side).
template <bool kRunningStatus>
void WalkSideBySide(Lane& sharedA, Lane& sharedB) {
  Lane a = sharedA;
  Lane b = sharedB;
  bool both = true;
  for (size_t steps; both && (steps = std::min(StepsWithoutChecks(a), StepsWithoutChecks(b))) > 0;) {
    for (; steps > 0; --steps) {
      const bool goA = StepLane<kRunningStatus>(a);
      const bool goB = StepLane<kRunningStatus>(b);
      if (!(goA & goB)) {
        both = false;
        break;
      }
    }
  }
  sharedA = a;
  sharedB = b;
  if (!both) return;
  WalkAlone<kRunningStatus>(sharedA);
  WalkAlone<kRunningStatus>(sharedB);
}

}  // namespace

TrackCursor::TrackCursor(PositionalSource& file, const TrackChunk& chunk, uint64_t limit, uint16_t track,
                         bool readRunningStatus, size_t bufferSize)
    : file_(file),
      bufferSize_(std::max<size_t>(bufferSize, 1)),
      // One more than the batch holds, written without a test; every one of the track.
      notes_(std::max<size_t>(1, bufferSize / 256) + 1, NoteEvent{.track = track}),
      capacity_(notes_.size() - 1),
      start_(chunk.begin),
      end_(chunk.begin + chunk.length),
      limit_(limit),
      endOrPastLimit_(std::min(end_, limit_ + 1)),
      track_(track),
      readRunningStatus_(readRunningStatus) {}

void TrackCursor::ReadAhead(TrackCursor& a, TrackCursor* b) {
  a.Compact();
  if (b != nullptr) b->Compact();
  for (;;) {
    const bool readA = a.Reading();
    const bool readB = b != nullptr && b->Reading();
    if (readA && readB) {
      Lane laneA = a.BeginLane();
      Lane laneB = b->BeginLane();
      a.readRunningStatus_ ? WalkSideBySide<true>(laneA, laneB) : WalkSideBySide<false>(laneA, laneB);
      a.EndLane(laneA);
      b->EndLane(laneB);
    } else if (readA || readB) {
      TrackCursor& alone = readA ? a : *b;
      Lane lane = alone.BeginLane();
      alone.readRunningStatus_ ? WalkAlone<true>(lane) : WalkAlone<false>(lane);
      alone.EndLane(lane);
    } else {
      return;
    }
  }
}

// Moves the notes not yet taken to the front of the batch, for more.
void TrackCursor::Compact() {
  std::copy(notes_.begin() + static_cast<ptrdiff_t>(next_), notes_.begin() + static_cast<ptrdiff_t>(count_),
            notes_.begin());
  count_ -= next_;
  next_ = 0;
}

Lane TrackCursor::BeginLane() {
  const size_t headsEnd = filled_ >= kAhead ? filled_ - kAhead + 1 : 0;
  // A channel event that starts before both ends lies whole in the buffer.
  const size_t stop = static_cast<size_t>(std::min<uint64_t>(headsEnd, endOrPastLimit_ - start_));
  const uint32_t runningStatus = readRunningStatus_ ? statusInForce_ : smf::kNoStatusInForce;
  return {bytes_, pos_, stop, notes_.data(), count_, capacity_, tick_, start_, runningStatus};
}

// Takes back the lane's state; where it could not go on, the next event is
// taken the careful way.
void TrackCursor::EndLane(const Lane& lane) {
  const bool took = lane.pos != pos_;
  pos_ = lane.pos;
  count_ = lane.count;
  tick_ = lane.tick;
  // A channel event's status is the one in force after it (smf::StatusInForceAfter).
  if (took && readRunningStatus_) statusInForce_ = static_cast<uint8_t>(lane.runningStatus);
  if (took) ended_ = Offset() >= endOrPastLimit_;
  // A track has at least one event, whatever its declared length.
  if ((lane.blocked || !took) && Reading()) TakeEventCarefully();
}

void TrackCursor::TakeEventCarefully() {
  try {
    ReadEvent();
  } catch (const CannotReadWhole&) {
    ended_ = true;
    cutShort_ = true;
  }
}

// Takes one event a byte at a time.
void TrackCursor::ReadEvent() {
  const uint32_t delta = VarLen();
  const uint64_t at = Offset();
  const uint8_t byteAtStatus = Peek();
  const std::optional<uint8_t> status = smf::EventStatus(byteAtStatus, statusInForce_, readRunningStatus_);
  if (!status) throw CannotReadWhole{};
  if (smf::IsStatusByte(byteAtStatus)) Take();
  statusInForce_ = smf::StatusInForceAfter(*status, statusInForce_);
  tick_ += delta;
  const smf::EventKind kind = smf::KindOf(*status);
  switch (kind) {
    case smf::EventKind::kNote: {
      const uint8_t key = Take();
      const uint8_t velocity = Take();
      notes_[count_++] = {tick_, at, track_, smf::ChannelOf(*status), key, velocity,
                          smf::IsNoteOn(*status)};
      break;
    }
    case smf::EventKind::kChannel:
      Skip(smf::ChannelDataBytes(*status));
      break;
    case smf::EventKind::kMeta:
    case smf::EventKind::kSysEx: {
      const std::optional<smf::BodyHead> head = smf::ReadBodyHead(kind, [this] { return Take(); });
      if (!head) throw CannotReadWhole{};
      Skip(head->length);
      break;
    }
    case smf::EventKind::kData:  // smf::EventStatus gives none
    case smf::EventKind::kUnsupportedSystem:
      throw CannotReadWhole{};
  }
  // Skipped bytes are not read: an event that ends past the limit is not whole.
  if (Offset() > limit_) throw CannotReadWhole{};
  ended_ = Offset() >= end_;
}

// Makes the byte at the reading position available.
void TrackCursor::FillBuffer() {
  if (pos_ < filled_) return;
  start_ += pos_;
  pos_ = 0;
  const auto wanted = static_cast<size_t>(std::min<uint64_t>(bufferSize_, limit_ - std::min(limit_, start_)));
  // Read where they are when the source holds them, else into a buffer of
  // the track's own, made on first use.
  const std::span<const uint8_t> held = wanted == 0 ? std::span<const uint8_t>() : file_.BytesAt(start_, wanted);
  if (!held.empty()) {
    bytes_ = held.data();
    filled_ = held.size();
  } else {
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<uint8_t[]>(bufferSize_);
    bytes_ = buffer_.get();
    filled_ = wanted == 0 ? 0 : file_.ReadAt(start_, buffer_.get(), wanted);
  }
  if (filled_ == 0) throw CannotReadWhole{};
}

uint8_t TrackCursor::Peek() {
  FillBuffer();
  return bytes_[pos_];
}

uint8_t TrackCursor::Take() {
  FillBuffer();
  return bytes_[pos_++];
}

// Moves the reading position on, past what the buffer holds if need be. The
// pass copies every byte it skips, so the bytes must be there: a skip that
// runs past the end of the file cannot be read whole, even where it would
// end exactly at the track's declared end.
void TrackCursor::Skip(uint32_t count) {
  const uint64_t pos = pos_ + uint64_t{count};
  if (pos <= filled_) {
    pos_ = static_cast<size_t>(pos);
    return;
  }
  uint8_t last;
  if (start_ + pos > limit_ || file_.ReadAt(start_ + pos - 1, &last, 1) != 1) throw CannotReadWhole{};
  start_ += pos;
  pos_ = filled_ = 0;
}

uint32_t TrackCursor::VarLen() {
  const std::optional<uint32_t> value = smf::ReadVarLen([this] { return Take(); });
  if (!value) throw CannotReadWhole{};
  return *value;
}

}  // namespace varnel
