#include "engine/TrackCursor.h"

#include <algorithm>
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

// The value of a variable-length quantity of `length` bytes (1 to 4) in the
// low bytes of `word`, without a branch per byte.
static_assert(smf::kMaxVarLenBytes == 4, "one 32-bit word holds the longest quantity");
uint32_t VarLenValue(uint32_t word, uint32_t length) {
  // The 7-bit groups of all four bytes, first byte's the most significant;
  // the groups past the quantity's end are then shifted out.
  uint32_t groups = __builtin_bswap32(word & 0x7F7F7F7Fu);
  groups = (groups & 0x007F007Fu) | ((groups & 0x7F007F00u) >> 1);
  groups = (groups & 0x00003FFFu) | ((groups & 0x3FFF0000u) >> 2);
  return groups >> (28 - 7 * length);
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
  uint64_t start;  // the file offset of bytes[0]
  uint8_t statusInForce;
  uint32_t runningStatus;  // the status of an event without its status byte: 0xF0 (stop) where it cannot be read
  bool readRunningStatus;
};

namespace {

// Takes one channel event after a delta time of up to four bytes, and keeps
// it when it is a note event; false, having taken nothing, at the lane's
// stop, with a full batch, or before any other event.
//
// The event's eight bytes ahead come in one load; the delta time's length,
// the status and the data bytes are then shifts of that word, and the
// length of the data arithmetic on the status, so that where the next event
// starts waits for one load only (smf::EventStatus, smf::ChannelDataBytes).
[[gnu::always_inline]] inline bool StepLane(Lane& lane) {
  if ((lane.pos >= lane.stop) | (lane.count >= lane.capacity)) return false;
  const uint64_t word = LoadLowFirst64(lane.bytes + lane.pos);
  // Bit 7 of the delta time's last byte is clear: the status follows it,
  // `statusShift` bits into the word; 33 when the first four bytes all go on.
  const uint32_t deltaEnds = ~static_cast<uint32_t>(word) & 0x80808080u;
  const uint32_t statusShift = (deltaEnds == 0 ? 32 : static_cast<uint32_t>(std::countr_zero(deltaEnds))) + 1;
  const uint32_t byteAtStatus = static_cast<uint8_t>(word >> (statusShift & 63));
  // Running status: a data byte where the status belongs takes the status in
  // force; none (or the option off) counts as a system status, which stops.
  const uint32_t hasStatus = byteAtStatus >> 7;
  const uint32_t status = hasStatus ? byteAtStatus : lane.runningStatus;
  if ((statusShift > 32) | (status >= 0xF0)) return false;
  const uint32_t dataShift = statusShift + 8 * hasStatus;
  const uint32_t deltaLength = statusShift / 8;
  lane.tick += VarLenValue(static_cast<uint32_t>(word), deltaLength);
  // Every channel event fills the slot; only a note event (8n, 9n) keeps it.
  NoteEvent& note = lane.notes[lane.count];  // its track is set already
  note.tick = lane.tick;
  note.offset = lane.start + lane.pos + deltaLength;
  const uint32_t keyAndVelocity = static_cast<uint16_t>(word >> dataShift);
  StoreChannelToNoteOn(note, (status & 0x0F) | keyAndVelocity << 8 | uint32_t{(status >> 4) == 0x9} << 24);
  lane.count += (status >> 5) == 0x4;
  lane.statusInForce = static_cast<uint8_t>(status);
  lane.runningStatus = lane.readRunningStatus ? status : 0xF0;
  // Cn and Dn have one data byte, the other channel messages two.
  const uint32_t dataBytes = 2 - ((status >> 5) == 0x6);
  lane.pos += deltaLength + hasStatus + dataBytes;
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

}  // namespace

TrackCursor::TrackCursor(PositionalSource& file, const TrackChunk& chunk, uint64_t limit, uint16_t track,
                         bool readRunningStatus, size_t bufferSize)
    : file_(file),
      buffer_(bufferSize),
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
  const uint32_t runningStatus = readRunningStatus_ && statusInForce_ != 0 ? statusInForce_ : 0xF0;
  return {buffer_.data(), pos_,   stop,           notes_.data(), count_, capacity_, tick_, start_, statusInForce_,
          runningStatus,  readRunningStatus_};
}

// Takes back the lane's state; where it could not go on, the next event is
// taken the careful way.
void TrackCursor::EndLane(const Lane& lane) {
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
void TrackCursor::FillBuffer() {
  if (pos_ < filled_) return;
  start_ += pos_;
  pos_ = 0;
  const uint64_t wanted = std::min<uint64_t>(buffer_.size(), limit_ - std::min(limit_, start_));
  filled_ = wanted == 0 ? 0 : file_.ReadAt(start_, buffer_.data(), wanted);
  if (filled_ == 0) throw CannotReadWhole{};
}

uint8_t TrackCursor::Peek() {
  FillBuffer();
  return buffer_[pos_];
}

uint8_t TrackCursor::Take() {
  FillBuffer();
  return buffer_[pos_++];
}

// Moves the reading position on, past what the buffer holds if need be.
void TrackCursor::Skip(uint32_t count) {
  const uint64_t pos = pos_ + uint64_t{count};
  if (pos <= filled_) {
    pos_ = static_cast<size_t>(pos);
  } else {
    start_ += pos;
    pos_ = filled_ = 0;
  }
}

uint32_t TrackCursor::VarLen() {
  const std::optional<uint32_t> value = smf::ReadVarLen([this] { return Take(); });
  if (!value) throw CannotReadWhole{};
  return *value;
}

}  // namespace varnel
