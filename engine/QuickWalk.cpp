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

// The end of the event at `pos` when it reads as an event of a well-formed
// file that the walk takes: data bytes and a meta type below 128, a payload
// inside the buffer. `status` is the channel status in force, which it
// updates. Only for guessing: nothing here decides what the walk does.
std::optional<size_t> PlausibleEventEnd(std::span<const uint8_t> bytes, size_t pos, uint8_t& status,
                                        bool readRunningStatus) {
  size_t at = pos;
  if (!smf::ReadVarLen([&] { return bytes[at++]; })) return std::nullopt;
  const uint8_t byte = bytes[at];
  const std::optional<uint8_t> eventStatus = smf::EventStatus(byte, status, readRunningStatus);
  if (!eventStatus) return std::nullopt;
  if (byte >= 0x80) ++at;
  const auto dataBytesBelow128 = [&](int count) {
    return std::all_of(&bytes[at], &bytes[at] + count, [](uint8_t data) { return data < 0x80; });
  };
  switch (smf::KindOf(*eventStatus)) {
    case smf::EventKind::kNote:
    case smf::EventKind::kChannel:
      if (!dataBytesBelow128(smf::ChannelDataBytes(*eventStatus))) return std::nullopt;
      status = smf::StatusInForceAfter(*eventStatus, status);
      return at + smf::ChannelDataBytes(*eventStatus);
    case smf::EventKind::kMeta:
      if (!dataBytesBelow128(1)) return std::nullopt;
      ++at;  // the type
      [[fallthrough]];
    case smf::EventKind::kSysEx: {
      const std::optional<uint32_t> length = smf::ReadVarLen([&] { return bytes[at++]; });
      if (!length || *length > bytes.size() - at) return std::nullopt;
      return at + *length;
    }
    case smf::EventKind::kUnsupportedSystem: break;
  }
  return std::nullopt;
}

// A stretch start near `guess`: a byte below 128 after another one and
// before a channel status, as a one-byte delta time after a data byte would
// be, from which kSettlingEvents plausible events can be read before
// `limit`. The stretch starts after them, in the status they leave in force.
std::optional<StretchStart> SettledStart(std::span<const uint8_t> bytes, size_t guess, size_t limit,
                                         bool readRunningStatus) {
  const size_t searchEnd = std::min(limit, guess + kGuessSearchBytes);
  for (size_t at = std::max<size_t>(guess, 1); at < searchEnd; ++at) {
    const uint8_t next = bytes[at + 1];
    if (bytes[at - 1] >= 0x80 || bytes[at] >= 0x80 || next < 0x80 || next >= 0xF0) continue;
    StretchStart settled{.pos = at};
    int read = 0;
    for (; read < kSettlingEvents && settled.pos < limit; ++read) {
      const std::optional<size_t> end = PlausibleEventEnd(bytes, settled.pos, settled.status, readRunningStatus);
      if (!end) break;
      settled.pos = *end;
    }
    if (read == kSettlingEvents && settled.pos < limit) return settled;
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

// The rule for keeping a stretch, stated once: the walk before it arrives
// exactly at its start, in the status it took to be in force there. The
// stretch then walked exactly what the walk in one piece walks from there.
template <bool kRunningStatus>
bool Kept(const Walker& arriving, const StretchStart& start) {
  return arriving.pos == start.pos && (!kRunningStatus || arriving.status == start.status);
}

// One round's stretches: stretch k walks from starts[k] to starts[k + 1],
// the last one to the limit. starts[0] is where the walk is.
struct Round {
  std::array<StretchStart, kMaxStretches> starts;
  size_t count = 1;

  std::array<Walker, kMaxStretches> Walkers(size_t limit) const {
    std::array<Walker, kMaxStretches> walkers{};
    for (size_t k = 0; k < count; ++k) {
      walkers[k] = Walker{.pos = starts[k].pos, .bound = k + 1 < count ? starts[k + 1].pos : limit,
                          .status = starts[k].status};
    }
    return walkers;
  }

  // Adds a stretch that starts after the last one and before `limit`.
  void Add(StretchStart start, size_t limit) {
    if (count < kMaxStretches && start.pos > starts[count - 1].pos && start.pos < limit) starts[count++] = start;
  }
};

// Plans a round from `from` (where the walk is) to `limit`: the stretches
// after the first start near even divisions of the way, or where a test
// forces them.
template <bool kRunningStatus>
Round Plan(std::span<const uint8_t> asRead, StretchStart from, size_t limit,
           const QuickWalk::StretchPlanner& forcedStarts) {
  Round round;
  round.starts[0] = from;
  // Without running status no walk reads or changes the status in force:
  // every stretch keeps the walk's.
  const auto add = [&](StretchStart start) {
    if (!kRunningStatus) start.status = from.status;
    round.Add(start, limit);
  };
  if (forcedStarts) {
    for (const StretchStart& start : forcedStarts(asRead, from.pos, limit)) add(start);
    return round;
  }
  const size_t length = (limit - from.pos) / kMaxStretches;
  for (size_t k = 1; k < kMaxStretches; ++k) {
    const std::optional<StretchStart> start = SettledStart(asRead, from.pos + k * length, limit, kRunningStatus);
    if (start) add(*start);
  }
  return round;
}

// How a round ended: where the walk in one piece is known to be, and from
// where the bytes that stretches rewrote must be put back as they were read.
struct Handover {
  Walker walk;
  std::optional<size_t> putBackFrom;
  bool anotherRound = false;
};

// Keeps the stretches, in order, that the rule keeps. At the first one that
// is not kept, the walk goes back to its own event that reaches the
// stretch's start (which that stretch may have rewritten), to take it again
// alone from the bytes as read before another round.
template <bool kRunningStatus>
Handover Keep(const WalkBytes& bytes, const Round& round, const std::array<Walker, kMaxStretches>& walkers,
              size_t limit) {
  Walker walk = walkers[0];
  for (size_t k = 1; k < round.count; ++k) {
    // Stopped inside its stretch: so does the walk in one piece, and what
    // later stretches rewrote goes back.
    if (walk.pos < walk.bound) return {walk, walk.pos};
    if (Kept<kRunningStatus>(walk, round.starts[k])) {
      walk = walkers[k];
      continue;
    }
    const StretchStart& before = round.starts[k - 1];
    Walker restart = walk;
    if (walk.pos != round.starts[k].pos) {
      restart = LastEventBefore<kRunningStatus>(bytes, Walker{.pos = before.pos, .status = before.status},
                                                round.starts[k].pos);
    }
    // Far enough to be past the stretch's start, so that every round moves on.
    restart.bound = round.starts[k].pos + 1;
    return {restart, restart.pos, true};
  }
  walk.bound = limit;
  return {walk, std::nullopt};
}

}  // namespace

QuickWalk::QuickWalk(const NoteTable& notes, bool readRunningStatus, size_t stretchBytes)
    : notes_(notes), readRunningStatus_(readRunningStatus), stretchBytes_(std::max<size_t>(stretchBytes, 1)) {}

size_t QuickWalk::Walk(std::span<uint8_t> buffer, size_t limit, uint8_t& statusInForce) {
  return readRunningStatus_ ? Walk<true>(buffer, limit, statusInForce) : Walk<false>(buffer, limit, statusInForce);
}

bool QuickWalk::WorthStretches(size_t from, size_t limit) const {
  return from < limit && (limit - from) / kMaxStretches >= stretchBytes_;
}

template <bool kRunningStatus>
size_t QuickWalk::Walk(std::span<uint8_t> buffer, size_t limit, uint8_t& statusInForce) {
  Walker walk{.bound = limit, .status = statusInForce};
  if (!WorthStretches(0, limit)) {
    WalkAlone<true, kRunningStatus>({buffer.data(), buffer.data(), buffer.size(), notes_.Table()}, walk);
    statusInForce = walk.status;
    return walk.pos;
  }

  // Every byte that an event starting before `limit` reads or rewrites.
  const size_t reach = limit + kAhead;
  if (asRead_.size() < reach) asRead_.resize(reach);
  std::memcpy(asRead_.data(), buffer.data(), reach);
  const std::span<const uint8_t> asRead(asRead_.data(), reach);
  const WalkBytes bytes{asRead_.data(), buffer.data(), buffer.size(), notes_.Table()};

  for (;;) {
    if (!WorthStretches(walk.pos, limit)) {
      WalkAlone<true, kRunningStatus>(bytes, walk);
      break;
    }
    const Round round = Plan<kRunningStatus>(asRead, {walk.pos, walk.status}, limit, forcedStarts_);
    std::array<Walker, kMaxStretches> walkers = round.Walkers(limit);
    WalkTogether<kRunningStatus>(bytes, walkers.data(), round.count);
    const Handover handover = Keep<kRunningStatus>(bytes, round, walkers, limit);
    if (handover.putBackFrom) {
      std::memcpy(buffer.data() + *handover.putBackFrom, asRead_.data() + *handover.putBackFrom,
                  reach - *handover.putBackFrom);
    }
    walk = handover.walk;
    if (!handover.anotherRound) break;
    // The event that reaches the stretch that was not kept, taken alone.
    WalkAlone<true, kRunningStatus>(bytes, walk);
    if (walk.pos < walk.bound) break;
    walk.bound = limit;
  }
  statusInForce = walk.status;
  return walk.pos;
}

}  // namespace varnel
