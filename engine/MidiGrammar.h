// The grammar of a Standard MIDI File, written once: chunk names, what a
// byte where a status belongs is, the data bytes that follow each status, the
// head of a meta or system-exclusive event, variable-length quantities and
// their limit, and the running-status rule. Every reader of MIDI files in the
// program (the careful reader and the quick walk of the byte pass, the
// report's track walk) takes its rules from here, so that they agree on every
// event and on where a file stops.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace varnel::smf {

constexpr uint32_t ChunkName(const char (&name)[5]) {
  return uint32_t(uint8_t(name[0])) << 24 | uint32_t(uint8_t(name[1])) << 16 | uint32_t(uint8_t(name[2])) << 8 |
         uint32_t(uint8_t(name[3]));
}
inline constexpr uint32_t kHeaderChunk = ChunkName("MThd");
inline constexpr uint32_t kTrackChunk = ChunkName("MTrk");

// A chunk's length field and the header's fields are big-endian numbers.
inline constexpr int kChunkLengthBytes = 4;

// Reads a big-endian number of `byteCount` bytes (4 at most), taking its
// bytes one at a time from `next`.
template <typename NextByte>
constexpr uint32_t ReadBigEndian(int byteCount, NextByte&& next) {
  uint32_t value = 0;
  for (int i = 0; i < byteCount; ++i) value = value << 8 | next();
  return value;
}

// Finds a chunk as the converter always has: bytes slide through a
// four-byte window until it holds `name`, whatever chunk the bytes passed
// over belong to. The window is not cleared between searches: it starts
// with the last length field read (the header's, then each track's).
template <typename NextByte>
constexpr void FindChunk(uint32_t& window, uint32_t name, NextByte&& next) {
  do {
    window = window << 8 | next();
  } while (window != name);
}

// The header chunk after its name: its length, then three 16-bit fields.
// Bytes beyond the sixth of a longer header are not read here: the search
// for the first track passes over them.
struct HeaderFields {
  uint32_t length = 0;
  uint16_t format = 0;
  uint16_t trackCount = 0;
  uint16_t division = 0;  // ticks per quarter note, or a time code when bit 15 is set
};

template <typename NextByte>
constexpr HeaderFields ReadHeaderFields(NextByte&& next) {
  HeaderFields fields;
  fields.length = ReadBigEndian(kChunkLengthBytes, next);
  fields.format = static_cast<uint16_t>(ReadBigEndian(2, next));
  fields.trackCount = static_cast<uint16_t>(ReadBigEndian(2, next));
  fields.division = static_cast<uint16_t>(ReadBigEndian(2, next));
  return fields;
}

// The MIDI file standard allows four bytes in a variable-length quantity.
inline constexpr int kMaxVarLenBytes = 4;

// Reads a variable-length quantity, most significant group first, taking
// its bytes one at a time from `next`. Nothing when the quantity would be
// longer than the file standard allows (after taking kMaxVarLenBytes bytes).
template <typename NextByte>
constexpr std::optional<uint32_t> ReadVarLen(NextByte&& next) {
  uint32_t value = 0;
  for (int i = 0; i < kMaxVarLenBytes; ++i) {
    const uint8_t byte = next();
    value = value << 7 | (byte & 0x7F);
    if (byte < 0x80) return value;
  }
  return std::nullopt;
}

// The largest value a quantity of kMaxVarLenBytes holds.
inline constexpr uint32_t kMaxVarLenValue = (uint32_t{1} << (7 * kMaxVarLenBytes)) - 1;

// Writes `value` (at most kMaxVarLenValue) as a variable-length quantity,
// most significant group first, into `out`; returns how many bytes.
constexpr size_t WriteVarLen(uint32_t value, uint8_t* out) {
  size_t count = 1;
  while (count < kMaxVarLenBytes && value >> (7 * count) != 0) ++count;
  for (size_t i = 0; i < count; ++i) {
    const auto group = static_cast<uint8_t>(value >> (7 * (count - 1 - i)) & 0x7F);
    out[i] = i + 1 < count ? group | 0x80 : group;
  }
  return count;
}

// The same rule for walks that read four bytes at once, as one number with
// the first byte in the lowest bits: the quantity's length in bytes, 1 to
// kMaxVarLenBytes, or kMaxVarLenBytes + 1 when it would be longer. No branch.
static_assert(kMaxVarLenBytes == 4, "one 32-bit word holds the longest quantity");
constexpr uint32_t VarLenBytesInWord(uint32_t fourBytes) {
  // The quantity ends at the first byte with bit 7 clear.
  return static_cast<uint32_t>(std::countr_zero(~fourBytes & 0x80808080u)) / 8 + 1;
}

// The value of a quantity of `length` bytes (1 to kMaxVarLenBytes) at the
// start of `fourBytes`, read as VarLenBytesInWord reads them, without a
// branch per byte.
constexpr uint32_t VarLenValueInWord(uint32_t fourBytes, uint32_t length) {
  // The 7-bit groups of all four bytes, the first byte's the most
  // significant; the groups past the quantity's end are then shifted out.
  uint32_t groups = __builtin_bswap32(fourBytes & 0x7F7F7F7Fu);
  groups = (groups & 0x007F007Fu) | ((groups & 0x7F007F00u) >> 1);
  groups = (groups & 0x00003FFFu) | ((groups & 0x3FFF0000u) >> 2);
  return groups >> (28 - 7 * length);
}

enum class EventKind : uint8_t {
  kData,               // 00 to 7F: a data byte, not a status; where a status belongs, running status
  kNote,               // 8n note-off, 9n note-on: note and velocity
  kChannel,            // An, Bn, En with two data bytes; Cn, Dn with one
  kMeta,               // FF: type, length, payload
  kSysEx,              // F0 and F7: length, payload
  kUnsupportedSystem,  // F1 to F6, F8 to FE: the pass stops on them
};

// The high nibbles of the statuses that live play tells apart; the low
// nibble is the channel.
inline constexpr uint8_t kNoteOffNibble = 0x8;
inline constexpr uint8_t kNoteOnNibble = 0x9;
inline constexpr uint8_t kPolyAftertouchNibble = 0xA;
inline constexpr uint8_t kControllerNibble = 0xB;
constexpr uint8_t NibbleOf(uint8_t status) { return static_cast<uint8_t>(status >> 4); }
// The controllers that end a channel's notes: All Sound Off and All Notes Off.
inline constexpr uint8_t kAllSoundOff = 120;
inline constexpr uint8_t kAllNotesOff = 123;

constexpr EventKind KindOf(uint8_t byte) {
  switch (byte >> 4) {
    case kNoteOffNibble:
    case kNoteOnNibble: return EventKind::kNote;
    case 0xF: break;
    default: return byte < 0x80 ? EventKind::kData : EventKind::kChannel;
  }
  if (byte == 0xFF) return EventKind::kMeta;
  if (byte == 0xF0 || byte == 0xF7) return EventKind::kSysEx;
  return EventKind::kUnsupportedSystem;
}

// A status byte, not a data byte. The walks that test bit 7 of a byte
// instead, to decide by arithmetic, rely on the assertion below.
constexpr bool IsStatusByte(uint8_t byte) { return KindOf(byte) != EventKind::kData; }
static_assert([] {
  for (uint32_t byte = 0; byte < 256; ++byte) {
    if (IsStatusByte(uint8_t(byte)) != (byte >> 7 == 1)) return false;
  }
  return true;
}());

// Data bytes that follow a channel message's status byte, by its high
// nibble; 0 for data bytes and system statuses, whose lengths are in the event.
inline constexpr std::array<uint8_t, 16> kChannelDataBytes = {0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 2, 1, 1, 2, 0};
constexpr int ChannelDataBytes(uint8_t status) { return kChannelDataBytes[status >> 4]; }

// A note-off or note-on status (8n or 9n), by one mask for the hot paths.
constexpr bool IsNoteStatus(uint8_t status) { return (status & 0xE0) == kNoteOffNibble << 4; }
static_assert([] {
  for (uint32_t byte = 0; byte < 256; ++byte) {
    if (IsNoteStatus(uint8_t(byte)) != (KindOf(uint8_t(byte)) == EventKind::kNote)) return false;
  }
  return true;
}());

// A note-on (9n) rather than a note-off (8n).
constexpr bool IsNoteOn(uint8_t status) { return status >> 4 == kNoteOnNibble; }

// The channel of a channel message, 0 to 15, and the note statuses of one.
constexpr uint8_t ChannelOf(uint8_t status) { return static_cast<uint8_t>(status & 0x0F); }
constexpr uint8_t NoteOffStatus(int channel) { return static_cast<uint8_t>(kNoteOffNibble << 4 | (channel & 0x0F)); }
constexpr uint8_t NoteOnStatus(int channel) { return static_cast<uint8_t>(kNoteOnNibble << 4 | (channel & 0x0F)); }
constexpr uint8_t ControllerStatus(int channel) {
  return static_cast<uint8_t>(kControllerNibble << 4 | (channel & 0x0F));
}

// The statuses of channel messages, note events among them: the status
// bytes 80 to EF.
constexpr bool IsChannelMessage(uint8_t status) {
  return KindOf(status) == EventKind::kNote || KindOf(status) == EventKind::kChannel;
}

// The data-byte count of each status's high nibble, packed into one number
// for walks that decide by arithmetic on the status rather than wait for a
// table: bits 2n and 2n + 1 describe the statuses n0 to nF.
inline constexpr uint32_t kDataBytesByNibble = [] {
  uint32_t bits = 0;
  for (uint32_t nibble = 0; nibble < 16; ++nibble) bits |= uint32_t{kChannelDataBytes[nibble]} << 2 * nibble;
  return bits;
}();
constexpr uint32_t DataBytesOfNibble(uint32_t nibble) { return kDataBytesByNibble >> (2 * nibble) & 3; }

// The walks that take channel events straight from a buffer rely on these:
// every channel message has one or two data bytes, a note event two.
static_assert([] {
  for (uint32_t status = 0x80; status < 0xF0; ++status) {
    const int count = ChannelDataBytes(uint8_t(status));
    if (!IsChannelMessage(uint8_t(status)) || count < 1 || count > 2) return false;
    if (KindOf(uint8_t(status)) == EventKind::kNote && count != 2) return false;
  }
  return true;
}());

// The most bytes a channel event takes: the longest delta time, the status
// and two data bytes. A walk at least n times this before a bound takes n
// channel events before it could reach the bound.
inline constexpr size_t kLongestChannelEvent = kMaxVarLenBytes + 1 + 2;

// A meta or system-exclusive event after its status byte: a meta event's
// type, then the payload's length as a variable-length quantity, then the
// payload. The head is all of it but the payload.
struct BodyHead {
  uint8_t metaType = 0;  // a meta event's only
  uint32_t length = 0;   // of the payload
};

// Reads the head of the body of an event of `kind`, kMeta or kSysEx, taking
// its bytes one at a time from `next`, which deals with running out of bytes
// in its own way. Nothing when the length would be longer than the file
// standard allows (after taking kMaxVarLenBytes bytes of it).
template <typename NextByte>
constexpr std::optional<BodyHead> ReadBodyHead(EventKind kind, NextByte&& next) {
  BodyHead head;
  if (kind == EventKind::kMeta) head.metaType = next();
  const std::optional<uint32_t> length = ReadVarLen(next);
  if (!length) return std::nullopt;
  head.length = *length;
  return head;
}

// The channel status in force in a track before its first channel message.
// It reads as a data byte where a status belongs, so that a walk that takes
// an event by it stops, as on any data byte it cannot read.
inline constexpr uint8_t kNoStatusInForce = 0;
static_assert(KindOf(kNoStatusInForce) == EventKind::kData);

// Running status: a data byte where a status byte belongs is the first data
// byte of an event with the channel status in force in the track. Returns
// the event's status, or nothing when the byte cannot be read that way (the
// option is off, or no channel status is in force yet).
constexpr std::optional<uint8_t> EventStatus(uint8_t byteAtStatus, uint8_t statusInForce, bool readRunningStatus) {
  if (IsStatusByte(byteAtStatus)) return byteAtStatus;
  if (!readRunningStatus || statusInForce == kNoStatusInForce) return std::nullopt;
  return statusInForce;
}

// The channel status in force after an event with `status`: a channel
// message sets it; meta and system-exclusive events keep it.
constexpr uint8_t StatusInForceAfter(uint8_t status, uint8_t statusInForce) {
  return IsChannelMessage(status) ? status : statusInForce;
}

}  // namespace varnel::smf
