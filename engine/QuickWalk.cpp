#include "engine/QuickWalk.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <utility>

#include "engine/MidiGrammar.h"

namespace varnel {

// The entry of an event that is not a note event: both data bytes as they
// are, or only flags where the status is not a channel message's.
uint32_t NoteTable::EntryLeavingBytes(uint8_t status, uint8_t first) {
  // A data byte where the status belongs (running status), or F0 to FF.
  if (!smf::IsChannelMessage(status)) return kNotChannelEvent;
  const uint32_t entry = first | 0xFF00u;
  return smf::ChannelDataBytes(status) == 1 ? entry | kOneDataByte : entry;
}

NoteTable::NoteTable(const TChannelSettings& settings) : entries_(std::make_unique_for_overwrite<uint32_t[]>(kSize)) {
  // Built for every conversion, so in two cheap steps: what each status does
  // with any first data byte, spread over the table in a loop the compiler
  // turns into vector stores; then the note rule of each channel.
  std::array<uint32_t, 256> withoutFirst{};
  std::array<uint32_t, 256> firstKept{};
  for (int status = 0; status < 256; ++status) {
    withoutFirst[status] = EntryLeavingBytes(static_cast<uint8_t>(status), 0);
    firstKept[status] = EntryLeavingBytes(static_cast<uint8_t>(status), 0xFF) & 0xFF;
  }
  for (uint32_t first = 0; first < 256; ++first) {
    uint32_t* row = &entries_[Index(0, static_cast<uint8_t>(first))];
    for (int status = 0; status < 256; ++status) row[status] = withoutFirst[status] | (first & firstKept[status]);
  }
  // Note-off and note-on of a channel share its rule.
  for (int channel = 0; channel < kChannelCount; ++channel) {
    for (int note = 0; note < 256; ++note) {
      const NoteBytes mapped = RemapNote(settings, channel, static_cast<uint8_t>(note), 0xFF);
      const auto entry = static_cast<uint32_t>(mapped.note | mapped.velocity << 8);
      velocitiesKept_ = velocitiesKept_ && mapped.velocity == 0xFF;
      entries_[Index(smf::NoteOffStatus(channel), static_cast<uint8_t>(note))] = entry;
      entries_[Index(smf::NoteOnStatus(channel), static_cast<uint8_t>(note))] = entry;
    }
  }
}

namespace {

// Up to this many stretches are walked at once.
constexpr size_t kMaxStretches = 4;

// How far past its guessed start a stretch looks for an event start, and how
// many events it then reads without writing (at least, and at most; see
// Settle), so that a wrong guess has fallen into step with the true events
// before the stretch's work begins.
constexpr size_t kGuessSearchBytes = 256;
constexpr int kSettlingEvents = 8;
constexpr int kMostSettlingEvents = 64;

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
  size_t pos = 0;       // where the next event starts
  size_t bound = 0;     // no event is taken that starts here or later
  unsigned status = smf::kNoStatusInForce;  // the channel status in force, when running status is read
};

// Where a walk last began a run of events (see WalkAlone): an event start,
// before any event that reaches past its bound. Kept apart from the walker,
// which the compiler keeps in registers.
struct RunStart {
  size_t pos = 0;
  unsigned status = smf::kNoStatusInForce;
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

// A meta or system-exclusive event; `statusAt` is where its status byte is.
// Returns where the event ends, or 0 for any other event, not to be taken
// here: a system message, running status that cannot be read, a payload past
// the buffer. Kept out of line, and given copies, so that the common path
// keeps its walkers in registers.
[[gnu::noinline]] size_t TakeMetaOrSysEx(const WalkBytes bytes, size_t statusAt) {
  const smf::EventKind kind = smf::KindOf(bytes.in[statusAt]);
  if (kind != smf::EventKind::kMeta && kind != smf::EventKind::kSysEx) return 0;
  size_t payload = statusAt + 1;
  const std::optional<smf::BodyHead> head = smf::ReadBodyHead(kind, [&] { return bytes.in[payload++]; });
  if (!head || head->length > bytes.size - payload) return 0;
  return payload + head->length;
}

// Takes the event at walker.pos, which must lie kAhead bytes before the end
// of the buffer; rewrites its note bytes when `kRewrite`. Returns false and
// leaves the walker as it was for an event that it does not take, and with
// `kChannelOnly` for meta and system-exclusive events too.
//
// The next event's start depends on this one's only through the reads of
// the delta time and of the byte in status position, and a few steps of
// arithmetic; the kind of event steers branches, which the processor
// predicts instead of waiting for the table. (As a select, the next start
// would wait for the table entry.)
template <bool kRewrite, bool kRunningStatus, bool kChannelOnly = false, bool kVelocitiesKept = false,
          bool kStatusUsual = false>
[[gnu::always_inline]] inline bool TakeEvent(const WalkBytes& bytes, Walker& walker) {
  const uint32_t deltaLength = smf::VarLenBytesInWord(LoadLowFirst32(bytes.in + walker.pos));
  if (deltaLength > smf::kMaxVarLenBytes) [[unlikely]] return false;
  const size_t statusAt = walker.pos + deltaLength;
  // The status, where the data bytes are, and the table's index.
  unsigned status;
  size_t dataAt;
  unsigned index;
  if constexpr (kRunningStatus) {
    // Running status (smf::EventStatus): a byte below 0x80 in status
    // position is the first data byte, of an event with the status in force.
    // With none in force the index falls on the entries of
    // smf::kNoStatusInForce, a data byte's, which stop the walk. (Bit 7 tells
    // a status byte, as smf::IsStatusByte asserts.)
    const unsigned byte = bytes.in[statusAt];
    if constexpr (kStatusUsual) {
      // Where nearly every event writes out its status (StatusUsual), a
      // branch that the processor predicts lets the next event's start go
      // ahead of this byte's read.
      if (byte >> 7) [[likely]] {
        status = byte;
        dataAt = statusAt + 1;
      } else {
        status = walker.status;
        dataAt = statusAt;
      }
    } else {
      // Where both kinds mix, too irregularly for the processor to predict:
      // arithmetic and a select, not a branch.
      const size_t hasStatus = byte >> 7;
      status = hasStatus ? byte : walker.status;
      dataAt = statusAt + hasStatus;
    }
    index = unsigned{bytes.in[dataAt]} << 8 | status;
  } else {
    index = LoadLowFirst16(bytes.in + statusAt);  // the status and the first data byte as they lie
    status = static_cast<uint8_t>(index);
    dataAt = statusAt + 1;
  }
  const uint32_t entry = bytes.entries.At(index);
  // One test for the common case, a channel event with two data bytes; the
  // next event's start then waits for no table entry.
  if (entry & (NoteTable::kNotChannelEvent | NoteTable::kOneDataByte)) [[unlikely]] {
    if (entry & NoteTable::kNotChannelEvent) {
      if constexpr (kChannelOnly) return false;
      const size_t end = TakeMetaOrSysEx(bytes, statusAt);  // they leave the status in force as it is
      if (end == 0) return false;
      walker.pos = end;
      return true;
    }
    // C or D: its one data byte stays as it is (every channel message has
    // one or two, which the grammar asserts).
    if constexpr (kRunningStatus) walker.status = status;
    walker.pos = dataAt + 1;
    return true;
  }
  // A channel event's status is the one in force after it (smf::StatusInForceAfter).
  if constexpr (kRunningStatus) walker.status = status;
  if constexpr (kRewrite && kVelocitiesKept) {
    bytes.out[dataAt] = static_cast<uint8_t>(entry);  // the new note; no velocity changes
  } else if constexpr (kRewrite) {
    StoreLowFirst16(bytes.out + dataAt, NoteTable::Rewritten(entry, LoadLowFirst16(bytes.in + dataAt)));
  }
  walker.pos = dataAt + 2;
  return true;
}

// Runs of events taken without checks, as many as the distance to the
// bound allows, each followed by one event with every check (near the
// bound, or one that is not a channel message). Only that event can reach
// past the bound; each run's start is noted, close before the bound in the
// last run, so that a stretch that does not arrive at the next one's start
// can go back to its last event without walking the whole stretch again.
template <bool kRunningStatus, bool kVelocitiesKept, bool kStatusUsual>
[[gnu::always_inline]] inline void WalkAlone(const WalkBytes& bytes, Walker& walker, RunStart& run) {
  while (walker.pos < walker.bound) {
    run = {walker.pos, walker.status};
    for (size_t steps = (walker.bound - walker.pos) / smf::kLongestChannelEvent;
         steps > 0 && TakeEvent<true, kRunningStatus, true, kVelocitiesKept, kStatusUsual>(bytes, walker);
         --steps) {
    }
    if (walker.pos >= walker.bound ||
        !TakeEvent<true, kRunningStatus, false, kVelocitiesKept, kStatusUsual>(bytes, walker)) {
      return;
    }
  }
}

// Walks every walker one event at a time in turn, so that their chains of
// dependent reads overlap, until one of them reaches its bound or stops;
// then each goes on alone. Between meta and system-exclusive events and
// away from the bounds, the steps need no check but the events' own.
template <bool kRunningStatus, bool kVelocitiesKept, bool kStatusUsual, size_t... I>
void WalkTogether(const WalkBytes& shared, Walker* walkers, RunStart* runs, std::index_sequence<I...>) {
  // Copies the compiler can keep in registers: the buffer's bytes could
  // alias anything it writes through a pointer.
  const WalkBytes bytes = shared;
  std::array<Walker, sizeof...(I)> local{walkers[I]...};
  while (((local[I].pos < local[I].bound) && ...)) {
    ((runs[I] = {local[I].pos, local[I].status}), ...);
    for (size_t steps = std::min({(local[I].bound - local[I].pos)...}) / smf::kLongestChannelEvent;
         steps > 0 && (TakeEvent<true, kRunningStatus, true, kVelocitiesKept, kStatusUsual>(bytes, local[I]) && ...);
         --steps) {
    }
    const bool tookOneEach =
        ((local[I].pos < local[I].bound) && ...) &&
        (TakeEvent<true, kRunningStatus, false, kVelocitiesKept, kStatusUsual>(bytes, local[I]) && ...);
    if (!tookOneEach) break;
  }
  (WalkAlone<kRunningStatus, kVelocitiesKept, kStatusUsual>(bytes, local[I], runs[I]), ...);
  ((walkers[I] = local[I]), ...);
}

template <bool kRunningStatus, bool kVelocitiesKept, bool kStatusUsual>
void WalkTogether(const WalkBytes& bytes, Walker* walkers, RunStart* runs, size_t count) {
  switch (count) {
    case 1: return WalkAlone<kRunningStatus, kVelocitiesKept, kStatusUsual>(bytes, walkers[0], runs[0]);
    case 2:
      return WalkTogether<kRunningStatus, kVelocitiesKept, kStatusUsual>(bytes, walkers, runs,
                                                                         std::make_index_sequence<2>());
    case 3:
      return WalkTogether<kRunningStatus, kVelocitiesKept, kStatusUsual>(bytes, walkers, runs,
                                                                         std::make_index_sequence<3>());
    default:
      return WalkTogether<kRunningStatus, kVelocitiesKept, kStatusUsual>(bytes, walkers, runs,
                                                                         std::make_index_sequence<kMaxStretches>());
  }
}

// An event as a well-formed file has it, read only to guess where events
// start: nothing here decides what the walk does.
struct PlausibleEvent {
  size_t end = 0;
  bool leftOutStatus = false;       // running status
  bool wroteChannelStatus = false;  // a channel message with its status byte
  bool repeatedStatus = false;      // wrote out the channel status already in force
};

// The event at `pos` when it reads as one that the walk takes, with data
// bytes and a meta type below 128 and a payload inside `bytes`. `status` is
// the channel status in force, which it updates.
std::optional<PlausibleEvent> ReadPlausibleEvent(std::span<const uint8_t> bytes, size_t pos, uint8_t& status,
                                                 bool readRunningStatus) {
  size_t at = pos;
  if (!smf::ReadVarLen([&] { return bytes[at++]; })) return std::nullopt;
  const uint8_t byte = bytes[at];
  const std::optional<uint8_t> eventStatus = smf::EventStatus(byte, status, readRunningStatus);
  if (!eventStatus) return std::nullopt;
  PlausibleEvent event{.leftOutStatus = !smf::IsStatusByte(byte), .repeatedStatus = byte == status};
  if (!event.leftOutStatus) ++at;
  const auto dataBytesBelow128 = [&](int count) {
    return std::all_of(&bytes[at], &bytes[at] + count, [](uint8_t data) { return data < 0x80; });
  };
  const smf::EventKind kind = smf::KindOf(*eventStatus);
  switch (kind) {
    case smf::EventKind::kNote:
    case smf::EventKind::kChannel:
      if (!dataBytesBelow128(smf::ChannelDataBytes(*eventStatus))) return std::nullopt;
      status = smf::StatusInForceAfter(*eventStatus, status);
      event.wroteChannelStatus = !event.leftOutStatus;
      event.end = at + smf::ChannelDataBytes(*eventStatus);
      return event;
    case smf::EventKind::kMeta:
    case smf::EventKind::kSysEx: {
      const std::optional<smf::BodyHead> head = smf::ReadBodyHead(kind, [&] { return bytes[at++]; });
      if (!head || smf::IsStatusByte(head->metaType) || head->length > bytes.size() - at) return std::nullopt;
      event.end = at + head->length;
      return event;
    }
    case smf::EventKind::kData:  // smf::EventStatus gives none
    case smf::EventKind::kUnsupportedSystem: break;
  }
  return std::nullopt;
}

// Reads plausible events from `start` before `limit`, at least
// kSettlingEvents and until an event after the first has written out its
// channel status; returns where they end, in the status they leave in force.
// Rules against the usual wrong reading of running-status music, a delta
// time of two bytes read as one of one byte and a status:
//   - the status it makes up is replaced by a true one before the stretch
//     starts;
//   - a track that leaves out repeated statuses does not write out the
//     status in force again, so an event that does, after one that left its
//     status out, is not plausible;
//   - given `channel`, every status written out is on it: a made-up status
//     rarely is, while a track of a format 1 file mostly plays one channel.
std::optional<StretchStart> Settle(std::span<const uint8_t> bytes, StretchStart start, size_t limit,
                                   bool readRunningStatus, std::optional<uint8_t> channel) {
  bool statusLeftOut = false;
  bool statusWrittenAgain = false;
  for (int read = 1; read <= kMostSettlingEvents && start.pos < limit; ++read) {
    const bool first = read == 1;
    const std::optional<PlausibleEvent> event =
        ReadPlausibleEvent(bytes, start.pos, start.status, readRunningStatus);
    if (!event || (statusLeftOut && event->repeatedStatus)) return std::nullopt;
    if (channel && event->wroteChannelStatus && smf::ChannelOf(start.status) != *channel) return std::nullopt;
    statusLeftOut = statusLeftOut || event->leftOutStatus;
    statusWrittenAgain = statusWrittenAgain || (!first && event->wroteChannelStatus);
    start.pos = event->end;
    if (read >= kSettlingEvents && statusWrittenAgain) return start.pos < limit ? std::optional(start) : std::nullopt;
  }
  return std::nullopt;
}

// A stretch start near `guess`: a byte below 128 after another one and
// before a channel status, as a one-byte delta time after a data byte would
// be, from which events settle (see Settle). With running status read, first
// on the channel of `walkStatus`, the status the walk is in, if any.
std::optional<StretchStart> SettledStart(std::span<const uint8_t> bytes, size_t guess, size_t limit,
                                         bool readRunningStatus, uint8_t walkStatus) {
  const size_t searchEnd = std::min(limit, guess + kGuessSearchBytes);
  const auto search = [&](std::optional<uint8_t> channel) -> std::optional<StretchStart> {
    for (size_t at = std::max<size_t>(guess, 1); at < searchEnd; ++at) {
      const uint8_t next = bytes[at + 1];
      if (smf::IsStatusByte(bytes[at - 1]) || smf::IsStatusByte(bytes[at]) || !smf::IsChannelMessage(next)) continue;
      if (channel && smf::ChannelOf(next) != *channel) continue;
      const std::optional<StretchStart> settled =
          Settle(bytes, {at, smf::kNoStatusInForce}, limit, readRunningStatus, channel);
      if (settled) return settled;
    }
    return std::nullopt;
  };
  if (readRunningStatus && walkStatus != smf::kNoStatusInForce) {
    if (const std::optional<StretchStart> onChannel = search(smf::ChannelOf(walkStatus))) return onChannel;
  }
  return search(std::nullopt);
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
    const std::optional<StretchStart> start =
        SettledStart(asRead, from.pos + k * length, limit, kRunningStatus, from.status);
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
// stretch's start (which that stretch may have rewritten), found from the
// start of its last run of events, to take it again alone from the bytes as
// read before another round.
template <bool kRunningStatus>
Handover Keep(const WalkBytes& bytes, const Round& round, const std::array<Walker, kMaxStretches>& walkers,
              const std::array<RunStart, kMaxStretches>& runs, size_t limit) {
  Walker walk = walkers[0];
  for (size_t k = 1; k < round.count; ++k) {
    // Stopped inside its stretch: so does the walk in one piece, and what
    // later stretches rewrote goes back.
    if (walk.pos < walk.bound) return {walk, walk.pos};
    if (Kept<kRunningStatus>(walk, round.starts[k])) {
      walk = walkers[k];
      continue;
    }
    Walker restart = walk;
    if (walk.pos != round.starts[k].pos) {
      restart = LastEventBefore<kRunningStatus>(bytes, Walker{.pos = runs[k - 1].pos, .status = runs[k - 1].status},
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
  const bool kept = notes_.VelocitiesKept();
  if (!readRunningStatus_) {
    return kept ? Walk<false, true, false>(buffer, limit, statusInForce)
                : Walk<false, false, false>(buffer, limit, statusInForce);
  }
  // A short walk (between a repair's edits) keeps the last long walk's
  // choice: sampling would cost as much as it walks.
  constexpr size_t kWorthSampling = size_t{16} << 10;
  if (limit >= kWorthSampling) statusUsual_ = StatusUsual(buffer, limit, statusInForce);
  if (statusUsual_) {
    return kept ? Walk<true, true, true>(buffer, limit, statusInForce)
                : Walk<true, false, true>(buffer, limit, statusInForce);
  }
  return kept ? Walk<true, true, false>(buffer, limit, statusInForce)
              : Walk<true, false, false>(buffer, limit, statusInForce);
}

bool QuickWalk::StatusUsual(std::span<const uint8_t> bytes, size_t limit, uint8_t statusInForce) {
  // Files are written one way throughout, mostly: with a status byte on
  // every event, or leaving it out wherever it repeats. Which way, the first
  // events show; a wrong guess costs time, never a different walk.
  constexpr int kSampleEvents = 64;
  int events = 0;
  int leftOut = 0;
  for (size_t pos = 0; events < kSampleEvents && pos < limit; ++events) {
    const std::optional<PlausibleEvent> event = ReadPlausibleEvent(bytes, pos, statusInForce, true);
    if (!event) break;
    leftOut += event->leftOutStatus;
    pos = event->end;
  }
  // A branch on the status byte mispredicts about once per event that
  // leaves it out; a select waits for the byte on every event. Measured on
  // files of real tracks and of the generator's, the branch wins while fewer
  // than one event in four leaves its status out.
  return leftOut * 4 < events;
}

bool QuickWalk::WorthStretches(size_t from, size_t limit) const {
  return from < limit && (limit - from) / kMaxStretches >= stretchBytes_;
}

template <bool kRunningStatus, bool kVelocitiesKept, bool kStatusUsual>
size_t QuickWalk::Walk(std::span<uint8_t> buffer, size_t limit, uint8_t& statusInForce) {
  Walker walk{.bound = limit, .status = statusInForce};
  RunStart run;  // of `walk`, where it is walked alone
  if (!WorthStretches(0, limit)) {
    WalkAlone<kRunningStatus, kVelocitiesKept, kStatusUsual>(
        {buffer.data(), buffer.data(), buffer.size(), notes_.Table()}, walk, run);
    statusInForce = static_cast<uint8_t>(walk.status);
    return walk.pos;
  }

  // Every byte that an event starting before `limit` reads or rewrites.
  const size_t reach = limit + kAhead;
  if (asReadSize_ < reach) {
    asRead_ = std::make_unique_for_overwrite<uint8_t[]>(reach);
    asReadSize_ = reach;
  }
  std::memcpy(asRead_.get(), buffer.data(), reach);
  const std::span<const uint8_t> asRead(asRead_.get(), reach);
  const WalkBytes bytes{asRead_.get(), buffer.data(), buffer.size(), notes_.Table()};

  for (;;) {
    if (!WorthStretches(walk.pos, limit)) {
      WalkAlone<kRunningStatus, kVelocitiesKept, kStatusUsual>(bytes, walk, run);
      break;
    }
    const StretchStart from{walk.pos, static_cast<uint8_t>(walk.status)};
    const Round round = Plan<kRunningStatus>(asRead, from, limit, forcedStarts_);
    std::array<Walker, kMaxStretches> walkers = round.Walkers(limit);
    std::array<RunStart, kMaxStretches> runs{};
    WalkTogether<kRunningStatus, kVelocitiesKept, kStatusUsual>(bytes, walkers.data(), runs.data(), round.count);
    const Handover handover = Keep<kRunningStatus>(bytes, round, walkers, runs, limit);
    if (handover.putBackFrom) {
      std::memcpy(buffer.data() + *handover.putBackFrom, asRead_.get() + *handover.putBackFrom,
                  reach - *handover.putBackFrom);
    }
    walk = handover.walk;
    if (!handover.anotherRound) break;
    // The event that reaches the stretch that was not kept, taken alone.
    WalkAlone<kRunningStatus, kVelocitiesKept, kStatusUsual>(bytes, walk, run);
    if (walk.pos < walk.bound) break;
    walk.bound = limit;
  }
  statusInForce = static_cast<uint8_t>(walk.status);
  return walk.pos;
}

}  // namespace varnel
