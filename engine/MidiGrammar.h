// The grammar of a Standard MIDI File, written once: chunk names, the data
// bytes that follow each status, variable-length quantities and their limit,
// and the running-status rule. Every reader of MIDI files in the program
// (the careful reader and the quick walk of the byte pass, the report)
// takes its rules from here, so that they agree on every event and on where
// a file stops.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace varnel::smf {

constexpr uint32_t ChunkName(const char (&name)[5]) {
  return uint32_t(uint8_t(name[0])) << 24 | uint32_t(uint8_t(name[1])) << 16 | uint32_t(uint8_t(name[2])) << 8 |
         uint32_t(uint8_t(name[3]));
}
inline constexpr uint32_t kHeaderChunk = ChunkName("MThd");
inline constexpr uint32_t kTrackChunk = ChunkName("MTrk");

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

enum class EventKind : uint8_t {
  kNote,               // 8n note-off, 9n note-on: note and velocity
  kChannel,            // An, Bn, En with two data bytes; Cn, Dn with one
  kMeta,               // FF: type, length, payload
  kSysEx,              // F0 and F7: length, payload
  kUnsupportedSystem,  // F1 to F6, F8 to FE: the pass stops on them
};

constexpr EventKind KindOf(uint8_t status) {
  switch (status >> 4) {
    case 0x8:
    case 0x9: return EventKind::kNote;
    case 0xF: break;
    default: return EventKind::kChannel;
  }
  if (status == 0xFF) return EventKind::kMeta;
  if (status == 0xF0 || status == 0xF7) return EventKind::kSysEx;
  return EventKind::kUnsupportedSystem;
}

// Data bytes that follow a channel message's status byte, by its high
// nibble; 0 for system statuses, whose lengths are in the event.
inline constexpr std::array<uint8_t, 16> kChannelDataBytes = {0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 2, 1, 1, 2, 0};
constexpr int ChannelDataBytes(uint8_t status) { return kChannelDataBytes[status >> 4]; }

// Running status: a byte below 0x80 where a status byte belongs is the
// first data byte of an event with the channel status in force in the
// track. Returns the event's status, or nothing when the byte cannot be
// read that way (the option is off, or no channel status is in force yet).
constexpr std::optional<uint8_t> EventStatus(uint8_t byteAtStatus, uint8_t statusInForce, bool readRunningStatus) {
  if (byteAtStatus >= 0x80) return byteAtStatus;
  if (!readRunningStatus || statusInForce == 0) return std::nullopt;
  return statusInForce;
}

// The channel status in force after an event with `status`: a channel
// message sets it; meta and system-exclusive events keep it. 0 for none.
constexpr uint8_t StatusInForceAfter(uint8_t status, uint8_t statusInForce) {
  return status < 0xF0 ? status : statusInForce;
}

}  // namespace varnel::smf
