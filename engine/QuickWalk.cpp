#include "engine/QuickWalk.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <utility>

#include "engine/MidiGrammar.h"

namespace varnel {

// The entry of an event that is not a note event: both data bytes as they
// are, or only flags where the status is not a channel message's.
uint32_t NoteTable::EntryLeavingBytes(uint8_t status, uint8_t first) {
  if (status < 0x80) return kNotChannelEvent;  // a data byte where the status belongs
  switch (smf::KindOf(status)) {
    case smf::EventKind::kNote:
    case smf::EventKind::kChannel: break;
    default: return kNotChannelEvent;
  }
  const uint32_t entry = first | 0xFF00u;
  return smf::ChannelDataBytes(status) == 1 ? entry | kOneDataByte : entry;
}

NoteTable::NoteTable(const TChannelSettings& settings) : entries_(256 * 256) {
  for (int status = 0; status < 256; ++status) {
    for (int first = 0; first < 256; ++first) {
      entries_[status << 8 | first] = EntryLeavingBytes(static_cast<uint8_t>(status), static_cast<uint8_t>(first));
    }
  }
  // Note-off and note-on of a channel share its rule.
  for (int channel = 0; channel < kChannelCount; ++channel) {
    for (int note = 0; note < 256; ++note) {
      const NoteBytes mapped = RemapNote(settings, channel, static_cast<uint8_t>(note), 0xFF);
      const auto entry = static_cast<uint32_t>(mapped.note | mapped.velocity << 8);
      entries_[(0x80 | channel) << 8 | note] = entry;
      entries_[(0x90 | channel) << 8 | note] = entry;
    }
  }
}

namespace {

// Up to this many stretches are walked at once.
constexpr size_t kMaxStretches = 4;

// How far past its guessed start a stretch looks for an event start, and how
// many events it then walks without writing, so that a wrong guess has
// fallen into step with the true events before the stretch's work begins.
constexpr size_t kGuessSearchBytes = 256;
constexpr int kSettlingEvents = 3;

// The bytes a walk reads (`in`) and rewrites (`out`): the same buffer for a
// walk alone; the bytes as read and the buffer for stretches.
struct WalkBytes {
  const uint8_t* in;
  uint8_t* out;
  size_t size;
  const NoteTable::Entries entries;
};

// One walk through the events.
struct Walker {
  size_t pos = 0;      // where the next event starts
  size_t bound = 0;    // no event is taken that starts here or later
  uint8_t status = 0;  // the channel status in force, when running status is read; 0 for none
};

// Byte values with the first byte in the lowest bits, whatever the machine.
uint32_t LoadLowFirst32(const uint8_t* bytes) {
  uint32_t word;
  std::memcpy(&word, bytes, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
  return word;
}
uint16_t LoadLowFirst16(const uint8_t* bytes) {
  uint16_t word;
  std::memcpy(&word, bytes, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap16(word);
  return word;
}
void StoreLowFirst16(uint8_t* bytes, uint16_t word) {
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap16(word);
  std::memcpy(bytes, &word, sizeof word);
}

// Rewrites the two bytes at `data` by the table entry for the event's status
// and first data byte; returns where the event ends.
template <bool kRewrite>
size_t TakeChannelEvent(const WalkBytes& bytes, uint32_t entry, size_t data, uint16_t dataBytes) {
  if constexpr (kRewrite) StoreLowFirst16(bytes.out + data, NoteTable::Rewritten(entry, dataBytes));
  return entry & NoteTable::kOneDataByte ? data + 1 : data + 2;
}

// Running status, or a meta or system-exclusive event; `statusAt` is where
// the status byte belongs. Returns where the event ends, or 0 for an event
// not to take here. Kept out of line, and given copies, so that the common
// path keeps its walkers in registers.
template <bool kRewrite, bool kRunningStatus>
[[gnu::noinline]] size_t TakeUncommonEvent(const WalkBytes bytes, size_t statusAt, uint8_t statusInForce) {
  const uint8_t byte = bytes.in[statusAt];
  const std::optional<uint8_t> status = smf::EventStatus(byte, statusInForce, kRunningStatus);
  if (!status) return 0;
  if (byte < 0x80) {
    // Running status: the byte in status position is the first data byte.
    const uint32_t entry = bytes.entries.Of(*status, byte);
    return TakeChannelEvent<kRewrite>(bytes, entry, statusAt, LoadLowFirst16(bytes.in + statusAt));
  }
  const smf::EventKind kind = smf::KindOf(byte);
  if (kind != smf::EventKind::kMeta && kind != smf::EventKind::kSysEx) return 0;
  size_t payload = kind == smf::EventKind::kMeta ? statusAt + 2 : statusAt + 1;  // a meta event has its type first
  const std::optional<uint32_t> length = smf::ReadVarLen([&] { return bytes.in[payload++]; });
  if (!length || *length > bytes.size - payload) return 0;
  return payload + *length;
}

// Takes the event at walker.pos, which must lie kAhead bytes before the end
// of the buffer; rewrites its note bytes when `kRewrite`. Returns false and
// leaves the walker as it was for an event that it does not take.
//
// The next event's start depends on this one's only through one read and a
// few steps of arithmetic on the delta time; the kind of event steers
// branches, which the processor predicts instead of waiting for the table.
// (As a select, the next start would wait for the table entry.)
template <bool kRewrite, bool kRunningStatus>
[[gnu::always_inline]] inline bool TakeEvent(const WalkBytes& bytes, Walker& walker) {
  // The delta time ends at the first of its bytes with bit 7 clear.
  const uint32_t deltaEnds = ~LoadLowFirst32(bytes.in + walker.pos) & 0x80808080u;
  if (deltaEnds == 0) [[unlikely]] return false;
  const size_t statusAt = walker.pos + static_cast<unsigned>(std::countr_zero(deltaEnds)) / 8 + 1;
  // The status, the data bytes and the byte after them.
  const uint32_t event = LoadLowFirst32(bytes.in + statusAt);
  const uint32_t entry = bytes.entries.Of(static_cast<uint8_t>(event), static_cast<uint8_t>(event >> 8));
  // One test for the common case, a channel event with two data bytes; the
  // next event's start then waits for no table entry.
  if (entry & (NoteTable::kNotChannelEvent | NoteTable::kOneDataByte)) [[unlikely]] {
    if (entry & NoteTable::kNotChannelEvent) {
      const size_t end = TakeUncommonEvent<kRewrite, kRunningStatus>(bytes, statusAt, walker.status);
      if (end == 0) return false;
      walker.pos = end;
      return true;
    }
    // C or D: its one data byte stays as it is.
    if constexpr (kRunningStatus) walker.status = static_cast<uint8_t>(event);
    walker.pos = statusAt + 2;
    return true;
  }
  if constexpr (kRunningStatus) walker.status = static_cast<uint8_t>(event);
  if constexpr (kRewrite) {
    StoreLowFirst16(bytes.out + statusAt + 1, NoteTable::Rewritten(entry, static_cast<uint16_t>(event >> 8)));
  }
  walker.pos = statusAt + 3;
  return true;
}

template <bool kRewrite, bool kRunningStatus>
[[gnu::always_inline]] inline void WalkAlone(const WalkBytes& bytes, Walker& walker) {
  while (walker.pos < walker.bound && TakeEvent<kRewrite, kRunningStatus>(bytes, walker)) {
  }
}

// Walks every walker one event at a time in turn, so that their chains of
// dependent reads overlap, until one of them reaches its bound or stops;
// then each goes on alone.
template <bool kRunningStatus, size_t... I>
void WalkTogether(const WalkBytes& shared, Walker* walkers, std::index_sequence<I...>) {
  // Copies the compiler can keep in registers: the buffer's bytes could
  // alias anything it writes through a pointer.
  const WalkBytes bytes = shared;
  std::array<Walker, sizeof...(I)> local{walkers[I]...};
  while (((local[I].pos < local[I].bound) && ...) && (TakeEvent<true, kRunningStatus>(bytes, local[I]) && ...)) {
  }
  (WalkAlone<true, kRunningStatus>(bytes, local[I]), ...);
  ((walkers[I] = local[I]), ...);
}

template <bool kRunningStatus>
void WalkTogether(const WalkBytes& bytes, Walker* walkers, size_t count) {
  switch (count) {
    case 1: return WalkAlone<true, kRunningStatus>(bytes, walkers[0]);
    case 2: return WalkTogether<kRunningStatus>(bytes, walkers, std::make_index_sequence<2>());
    case 3: return WalkTogether<kRunningStatus>(bytes, walkers, std::make_index_sequence<3>());
    default: return WalkTogether<kRunningStatus>(bytes, walkers, std::make_index_sequence<kMaxStretches>());
  }
}

// An event start for a stretch near `guess`: a byte below 128 after another
// one and before a channel status, as a one-byte delta time after a data
// byte would be, from which kSettlingEvents events can be walked. Returns
// where those events end, before `limit`.
template <bool kRunningStatus>
std::optional<size_t> SettledStart(const WalkBytes& bytes, size_t guess, size_t limit) {
  const size_t searchEnd = std::min(limit, guess + kGuessSearchBytes);
  for (size_t at = std::max<size_t>(guess, 1); at < searchEnd; ++at) {
    const uint8_t next = bytes.in[at + 1];
    if (bytes.in[at - 1] >= 0x80 || bytes.in[at] >= 0x80 || next < 0x80 || next >= 0xF0) continue;
    Walker settling{.pos = at, .bound = limit};
    int taken = 0;
    while (taken < kSettlingEvents && settling.pos < limit && TakeEvent<false, kRunningStatus>(bytes, settling)) {
      ++taken;
    }
    if (taken == kSettlingEvents && settling.pos < limit) return settling.pos;
  }
  return std::nullopt;
}

// Walks again, without writing, from a true event start to the event that
// reaches `end`, and returns the walk as it was before that event.
template <bool kRunningStatus>
Walker LastEventBefore(const WalkBytes& bytes, Walker walker, size_t end) {
  for (Walker next = walker; TakeEvent<false, kRunningStatus>(bytes, next) && next.pos < end;) walker = next;
  return walker;
}

}  // namespace

QuickWalk::QuickWalk(const NoteTable& notes, bool readRunningStatus, size_t stretchBytes)
    : notes_(notes), readRunningStatus_(readRunningStatus), stretchBytes_(std::max<size_t>(stretchBytes, 1)) {}

size_t QuickWalk::Walk(std::span<uint8_t> buffer, size_t limit, uint8_t& statusInForce) {
  return readRunningStatus_ ? Walk<true>(buffer, limit, statusInForce) : Walk<false>(buffer, limit, statusInForce);
}

template <bool kRunningStatus>
size_t QuickWalk::Walk(std::span<uint8_t> buffer, size_t limit, uint8_t& statusInForce) {
  const Walker first{.bound = limit, .status = statusInForce};
  if (limit / kMaxStretches < stretchBytes_) {
    Walker walk = first;
    WalkAlone<true, kRunningStatus>({buffer.data(), buffer.data(), buffer.size(), notes_.Table()}, walk);
    statusInForce = walk.status;
    return walk.pos;
  }

  // Every byte that an event starting before `limit` reads or rewrites.
  const size_t reach = limit + kAhead;
  if (asRead_.size() < reach) asRead_.resize(reach);
  std::memcpy(asRead_.data(), buffer.data(), reach);
  const WalkBytes bytes{asRead_.data(), buffer.data(), buffer.size(), notes_.Table()};

  // Stretch k walks from its start to the start of stretch k + 1. The first
  // starts where the walk must; the others know no channel status in force.
  std::array<Walker, kMaxStretches> walkers{first};
  std::array<size_t, kMaxStretches> starts{0};
  size_t count = 1;
  for (size_t k = 1; k < kMaxStretches; ++k) {
    const std::optional<size_t> start = SettledStart<kRunningStatus>(bytes, k * (limit / kMaxStretches), limit);
    if (!start || *start <= starts[count - 1]) continue;
    walkers[count - 1].bound = *start;
    walkers[count] = Walker{.pos = *start, .bound = limit};
    starts[count] = *start;
    ++count;
  }
  WalkTogether<kRunningStatus>(bytes, walkers.data(), count);

  // Each stretch is kept if the true walk, which the one before it ends,
  // arrives exactly at its start.
  Walker walk = walkers[0];
  Walker walkFromStretchStart = first;
  for (size_t k = 1;; ++k) {
    // A stretch that stopped, perhaps only for want of the status in force,
    // goes on from there with the true walk's status.
    WalkAlone<true, kRunningStatus>(bytes, walk);
    if (k == count) break;
    if (walk.pos < walk.bound) {
      PutBackAsRead(buffer, walk.pos, reach);
      break;
    }
    if (walk.pos != starts[k]) {
      // The last event ran past the next stretch's start: that stretch began
      // inside it, and is not kept. The walk goes on alone from that event,
      // which it takes again from the bytes as read.
      walk = LastEventBefore<kRunningStatus>(bytes, walkFromStretchStart, starts[k]);
      PutBackAsRead(buffer, walk.pos, reach);
      walk.bound = limit;
      WalkAlone<true, kRunningStatus>(bytes, walk);
      break;
    }
    walkFromStretchStart = Walker{.pos = starts[k], .status = walk.status};
    const uint8_t status = walkers[k].status != 0 ? walkers[k].status : walk.status;
    walk = walkers[k];
    walk.status = status;
  }
  statusInForce = walk.status;
  return walk.pos;
}

void QuickWalk::PutBackAsRead(std::span<uint8_t> buffer, size_t from, size_t reach) const {
  std::memcpy(buffer.data() + from, asRead_.data() + from, reach - from);
}

}  // namespace varnel
