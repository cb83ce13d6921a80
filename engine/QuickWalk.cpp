#include "engine/QuickWalk.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <utility>

namespace varnel::pass {

NoteTable::NoteTable(const TChannelSettings& settings) {
  for (int ch = 0; ch < kChannelCount; ++ch) {
    for (int note = 0; note < 256; ++note) {
      const NoteBytes mapped = RemapNote(settings, ch, static_cast<uint8_t>(note), 0xFF);
      rows_[ch][note] = mapped.note;
      velocityMasks_[ch] = mapped.velocity;
    }
  }
  // A 17th row leaves both bytes alone: every channel event can go through
  // the table, so that the quick walk needs no branch on the kind of event.
  for (int note = 0; note < 256; ++note) rows_[kUnchanged][note] = static_cast<uint8_t>(note);
  velocityMasks_[kUnchanged] = 0xFF;
  for (int status = 0; status < 256; ++status) {
    const bool noteEvent = status >= 0x80 && status < 0xA0;
    const int row = noteEvent ? status & 0x0F : kUnchanged;
    rowOf_[status] = rows_[row].data();
    velocityMaskOf_[status] = velocityMasks_[row];
  }
}

namespace {

constexpr size_t kStretches = 4;
// Shorter walks are not worth splitting.
constexpr size_t kShortestSplit = 4096;
// How far a guess is looked for from where a stretch would ideally start.
constexpr size_t kGuessWindow = 256;

// Part of the buffered bytes walked event by event: from `start`, the walk
// has reached `pos`, and takes no event that starts at or after `end`.
struct Stretch {
  size_t start;
  size_t pos;
  size_t end;
};
using Stretches = std::array<Stretch, kStretches>;

// The first eight bytes at `bytes`, the first one in the lowest bits.
uint64_t LoadLowFirst(const uint8_t* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

// A variable-length quantity at `pos`, which it moves past it; nothing when
// the quantity is longer than the file standard allows.
std::optional<uint32_t> ReadLength(std::span<const uint8_t> bytes, size_t& pos) {
  uint32_t value = 0;
  for (int i = 0; i < kMaxVarLenBytes; ++i) {
    const uint8_t byte = bytes[pos++];
    value = value << 7 | (byte & 0x7F);
    if (byte < 0x80) return value;
  }
  return std::nullopt;
}

// Takes the event at `stretch.pos` from a word of its first bytes; false when
// the stretch has reached its end or meets an event it does not take whole.
// With kReadRunningStatus, an event may also share the status of the one
// before it, `statusInForce` (kept as the careful reader keeps it). Inlined
// into the rounds of the stretches, whose walks only overlap when their
// steps sit side by side in one loop.
template <bool kReadRunningStatus>
[[gnu::always_inline]] inline bool TakeEvent(std::span<uint8_t> bytes, Stretch& stretch, const NoteTable& notes,
                                             [[maybe_unused]] uint8_t& statusInForce) {
  if (stretch.pos >= stretch.end) return false;
  const uint64_t head = LoadLowFirst(&bytes[stretch.pos]);
  // The delta time ends at the first of its bytes with bit 7 clear.
  const uint32_t deltaEnds = ~static_cast<uint32_t>(head) & 0x80808080u;
  if (deltaEnds == 0) return false;
  const unsigned deltaEndBit = std::countr_zero(deltaEnds);  // 7, 15, 23 or 31
  uint8_t status = static_cast<uint8_t>(head >> (deltaEndBit + 1));
  size_t data = stretch.pos + (deltaEndBit + 9) / 8;
  if constexpr (kReadRunningStatus) {
    if (status < 0x80) {
      // A data byte where the status belongs: the first data byte of an
      // event with the status in force.
      if (statusInForce == 0) return false;
      status = statusInForce;
      --data;
    } else if (status < 0xF0) {
      statusInForce = status;  // meta and system-exclusive events keep it
    }
  }
  if (const size_t dataBytes = kChannelDataBytesOf[status]) [[likely]] {
    notes.ApplyToChannelEvent(status, &bytes[data], dataBytes - 1);
    stretch.pos = data + dataBytes;
    return true;
  }
  if (status != 0xFF && status != 0xF0 && status != 0xF7) return false;
  // Meta event (with its type byte first) or system-exclusive data.
  size_t payload = status == 0xFF ? data + 1 : data;
  const std::optional<uint32_t> length = ReadLength(bytes, payload);
  if (!length || *length > bytes.size() - payload) return false;
  stretch.pos = payload + *length;
  return true;
}

// Every stretch takes one event per round, so that their walks overlap;
// false when none took one. (Spelt out per stretch so that the compiler
// keeps each stretch's place in a register.)
template <size_t... kEach>
bool TakeEventEach(std::span<uint8_t> bytes, Stretches& stretches, const NoteTable& notes,
                   std::index_sequence<kEach...>) {
  uint8_t unused = 0;
  // Bitwise, not logical: every stretch takes its event, whatever the others did.
  return (static_cast<int>(TakeEvent<false>(bytes, stretches[kEach], notes, unused)) | ...) != 0;
}

// A place in [from, to) that is an event start in a well-formed track: a
// delta time of one byte after a data byte, then a status with two data
// bytes. (A status with one data byte could as well be the first byte of a
// longer delta time, and is passed over.) Needs three bytes after `to`.
std::optional<size_t> GuessEventStart(std::span<const uint8_t> bytes, size_t from, size_t to) {
  for (size_t at = std::max<size_t>(from, 1); at < to; ++at) {
    const bool dataThenDelta = bytes[at - 1] < 0x80 && bytes[at] < 0x80;
    const uint8_t status = bytes[at + 1];
    if (dataThenDelta && kChannelDataBytesOf[status] == 2 && bytes[at + 2] < 0x80 && bytes[at + 3] < 0x80) {
      return at;
    }
  }
  return std::nullopt;
}

// Returns how many stretches [0, limit) was split into; the first starts at
// 0, the ones not needed are left empty.
size_t Split(std::span<const uint8_t> bytes, size_t limit, Stretches& stretches) {
  stretches.fill({limit, limit, limit});
  size_t count = 0;
  stretches[count++] = {0, 0, limit};
  if (limit < kShortestSplit) return count;
  for (size_t i = 1; i < kStretches; ++i) {
    const size_t ideal = limit / kStretches * i;
    const std::optional<size_t> start = GuessEventStart(bytes, ideal, std::min(ideal + kGuessWindow, limit));
    if (!start) continue;
    stretches[count - 1].end = *start;
    stretches[count++] = {*start, *start, limit};
  }
  return count;
}

}  // namespace

size_t QuickWalk::Walk(std::span<uint8_t> bytes, size_t limit, const NoteTable& notes) {
  Stretches stretches;
  const size_t count = Split(bytes, limit, stretches);
  if (count > 1) copy_.assign(bytes.begin(), bytes.end());
  while (TakeEventEach(bytes, stretches, notes, std::make_index_sequence<kStretches>())) {
  }
  for (size_t i = 1; i < count; ++i) {
    if (stretches[i - 1].pos != stretches[i].start) return WalkAgainFrom(stretches[i - 1].start, bytes, limit, notes);
  }
  return stretches[count - 1].pos;
}

size_t QuickWalk::WalkReadingRunningStatus(std::span<uint8_t> bytes, size_t limit, const NoteTable& notes,
                                           uint8_t& statusInForce) {
  Stretch stretch{0, 0, limit};
  while (TakeEvent<true>(bytes, stretch, notes, statusInForce)) {
  }
  return stretch.pos;
}

size_t QuickWalk::WalkAgainFrom(size_t start, std::span<uint8_t> bytes, size_t limit, const NoteTable& notes) {
  std::copy(copy_.begin() + static_cast<std::ptrdiff_t>(start), copy_.begin() + static_cast<std::ptrdiff_t>(bytes.size()),
            bytes.begin() + static_cast<std::ptrdiff_t>(start));
  Stretch stretch{start, start, limit};
  uint8_t unused = 0;
  while (TakeEvent<false>(bytes, stretch, notes, unused)) {
  }
  return stretch.pos;
}

}  // namespace varnel::pass
