/*
 * Converts one file along several routes of the engine and compares the results. Without repairs,
 * the routes must agree in bytes, log and outcome. With a collision repair on every channel the
 * bytes may differ, so the input, the plain output and the repaired output are each parsed into
 * tracks of events with absolute ticks. These are compared track by track for what a repair must
 * keep, and then merged into time order to follow which keys are sounding. All of it is done with
 * running status read and not read, and the parser is told the same choice as the pass.
 */
#include "fuzz/RepairCheck.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "engine/ByteStreams.h"
#include "engine/ConvertFile.h"
#include "engine/ConvertStream.h"
#include "engine/PositionalSource.h"
#include "fuzz/Require.h"

namespace varnel::fuzz {
namespace {

// One event of a track as this reading sees it: its absolute tick and its
// bytes with the status written out and no length fields, so that a running
// status or a length's encoding does not tell two equal events apart.
struct TrackEvent {
  // Absolute ticks let events be compared even when an event between them was removed or added,
  // which changes the delta times in the file. 64 bits, because the sum of many 28-bit deltas can
  // pass 32 bits.
  uint64_t tick = 0;
  // Never empty once read: the status comes first, then the data. A note has three bytes, a meta
  // event FF, its type and its data.
  std::vector<uint8_t> bytes;

  uint8_t Kind() const { return bytes[0] >> 4; }
  int Channel() const { return bytes[0] & 0x0F; }
  bool IsNote() const { return Kind() == 0x8 || Kind() == 0x9; }
  // A note-on with velocity 0 counts as a note-off: 90 3C 40 starts a note, 90 3C 00 ends one.
  bool StartsNote() const { return Kind() == 0x9 && bytes[2] != 0; }
  // A text event with no text: only the status and the type are left, as the length is not stored.
  bool EmptyText() const { return bytes.size() == 2 && bytes[0] == 0xFF && bytes[1] == 0x01; }
  bool operator==(const TrackEvent&) const = default;
};
using Tracks = std::vector<std::vector<TrackEvent>>;

// A plain reading of a Standard MIDI File as the pass follows it: "MThd"
// anywhere, the header's fields, each track from the next "MTrk", its
// events up to its length. Nothing when it does not read to the end.
class TrackReader {
 public:
  TrackReader(std::span<const uint8_t> file, bool readRunningStatus)
      : file_(file), readRunningStatus_(readRunningStatus) {}

  std::optional<Tracks> Read() {
    if (!Find("MThd") || !Skip(4)) return std::nullopt;
    const std::optional<uint32_t> fields = Number(4);  // format, then the number of tracks
    if (!fields || !Skip(2)) return std::nullopt;
    // The low half is the track count: 00 01 00 03 reads as 0x00010003, format 1 with 3 tracks.
    Tracks tracks(*fields & 0xFFFF);
    for (std::vector<TrackEvent>& track : tracks) {
      if (!Find("MTrk")) return std::nullopt;
      const std::optional<uint32_t> length = Number(4);
      if (!length || !ReadTrack(*length, track)) return std::nullopt;
    }
    return tracks;
  }

 private:
  bool Find(const char* name) {
    for (; at_ + 4 <= file_.size(); ++at_) {
      if (std::equal(name, name + 4, file_.begin() + static_cast<std::ptrdiff_t>(at_))) {
        at_ += 4;
        return true;
      }
    }
    return false;
  }
  bool Skip(size_t count) {
    // at_ never passes the end, so the subtraction cannot wrap, and a huge count cannot overflow
    // as at_ + count might.
    if (file_.size() - at_ < count) return false;
    at_ += count;
    return true;
  }
  std::optional<uint32_t> Number(int bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) {
      if (at_ == file_.size()) return std::nullopt;
      value = value << 8 | file_[at_++];
    }
    return value;
  }
  // Gives nothing when the file ends inside the number or when a fourth byte still has its high
  // bit set.
  std::optional<uint32_t> VariableLength() {
    uint32_t value = 0;
    for (int digits = 0; digits < 4 && at_ < file_.size(); ++digits) {
      const uint8_t byte = file_[at_++];
      value = value << 7 | (byte & 0x7F);
      if (byte < 0x80) return value;
    }
    return std::nullopt;
  }
  bool Take(size_t count, std::vector<uint8_t>& bytes) {
    if (file_.size() - at_ < count) return false;
    bytes.insert(bytes.end(), file_.begin() + static_cast<std::ptrdiff_t>(at_),
                 file_.begin() + static_cast<std::ptrdiff_t>(at_ + count));
    at_ += count;
    return true;
  }

  bool ReadTrack(uint32_t length, std::vector<TrackEvent>& track) {
    const size_t start = at_;
    uint8_t runningStatus = 0;
    uint64_t tick = 0;
    // The length is tested before each event, so a track of length 0 reads as one without events.
    // An event that runs past the length ends the loop too, and the comparison after it turns the
    // track down.
    while (at_ - start < length) {
      const std::optional<uint32_t> delta = VariableLength();
      if (!delta || at_ == file_.size()) return false;
      tick += *delta;
      TrackEvent event{tick, {}};
      uint8_t status = file_[at_];
      if (status < 0x80) {
        // The byte is not consumed here: with a running status it is the first data byte, which
        // Take picks up below.
        if (!readRunningStatus_ || runningStatus == 0) return false;
        status = runningStatus;
      } else {
        ++at_;
      }
      event.bytes.push_back(status);
      if (status < 0xF0) {
        // Only channel statuses are remembered; meta and system-exclusive events leave the running
        // status as it was.
        runningStatus = status;
        if (!Take((status >> 4) == 0xC || (status >> 4) == 0xD ? 1 : 2, event.bytes)) return false;
      } else if (status == 0xFF || status == 0xF0 || status == 0xF7) {
        // A meta event has a type byte before its length; 0xF0 and 0xF7 go straight to the length.
        if (status == 0xFF && !Take(1, event.bytes)) return false;
        const std::optional<uint32_t> size = VariableLength();
        if (!size || !Take(*size, event.bytes)) return false;
      } else {
        return false;
      }
      track.push_back(std::move(event));
    }
    return at_ - start == length;
  }

  std::span<const uint8_t> file_;
  const bool readRunningStatus_;
  size_t at_ = 0;
};

struct Converted {
  std::vector<uint8_t> bytes;
  std::vector<std::string> log;
  PassOutcome outcome;
};

class LineLog : public ConversionLog {
 public:
  void LogAppend(const std::string& line) override { lines.push_back(line); }
  std::vector<std::string> lines;
};

Converted Plain(const PreparedSettings& settings, std::span<const uint8_t> file) {
  MemorySource input(file);
  MemorySink output;
  LineLog log;
  const PassOutcome outcome =
      ConvertStream(settings.Notes(), input, output, log, {.readRunningStatus = settings.ReadRunningStatus()});
  return {output.Bytes(), log.lines, outcome};
}

// The same conversion through the overload that takes edits, given an empty set of them.
Converted WithoutEdits(const PreparedSettings& settings, std::span<const uint8_t> file) {
  MemorySource input(file);
  MemorySink output;
  LineLog log;
  const PassOutcome outcome =
      ConvertStream(settings.Notes(), {}, input, output, log, {.readRunningStatus = settings.ReadRunningStatus()});
  return {output.Bytes(), log.lines, outcome};
}

// ConvertWithRepairs takes the file both as a positional source and as a stream, so two readers
// are set over the same bytes.
Converted WithRepairs(const PreparedSettings& settings, std::span<const uint8_t> file) {
  PositionalMemory positional(file);
  MemorySource input(file);
  MemorySink output;
  LineLog log;
  const PassOutcome outcome = ConvertWithRepairs(settings, positional, input, output, log);
  return {output.Bytes(), log.lines, outcome};
}

bool Same(const Converted& a, const Converted& b) {
  return a.bytes == b.bytes && a.log == b.log && a.outcome.stop == b.outcome.stop &&
         a.outcome.offset == b.outcome.offset;
}

// With `notes` set, keeps the events that start a note; without it, everything but notes and empty
// texts. Note-offs fall in neither list, since a repair may move them; Follow judges them by their
// effect.
std::vector<TrackEvent> Filtered(const std::vector<TrackEvent>& track, bool notes) {
  std::vector<TrackEvent> kept;
  for (const TrackEvent& event : track) {
    const bool keep = notes ? event.StartsNote() : !event.IsNote() && !event.EmptyText();
    if (keep) kept.push_back(event);
  }
  return kept;
}

// Takes the earliest match for each event and goes on behind it, so an event that occurs twice in
// `part` needs two places in `whole`.
bool IsSubsequence(const std::vector<TrackEvent>& part, const std::vector<TrackEvent>& whole) {
  auto next = whole.begin();
  for (const TrackEvent& event : part) {
    next = std::find(next, whole.end(), event);
    if (next == whole.end()) return false;
    ++next;
  }
  return true;
}

// Every event of every track, by absolute tick, then track, then place in
// the track: the order in which notes start and end.
std::vector<TrackEvent> InTimeOrder(const Tracks& tracks) {
  std::vector<TrackEvent> events;
  for (const std::vector<TrackEvent>& track : tracks) events.insert(events.end(), track.begin(), track.end());
  // The events were appended track by track, so a stable sort by tick alone leaves equal ticks in
  // order of track and place.
  std::stable_sort(events.begin(), events.end(), [](const TrackEvent& a, const TrackEvent& b) { return a.tick < b.tick; });
  return events;
}

// Per channel and key: how many notes are still sounding at the end; per
// channel: how many note-ons struck a key already sounding. A note-off (or
// a note-on with velocity 0) ends one sounding note of its key, if any.
struct Sounding {
  // 256 keys, not 128, because the reader accepts any byte as a key and an input may hold one
  // above 127.
  std::array<std::array<uint64_t, 256>, kChannelCount> atEnd{};
  std::array<uint64_t, kChannelCount> struckWhileSounding{};
};

Sounding Follow(const Tracks& tracks) {
  Sounding sounding;
  for (const TrackEvent& event : InTimeOrder(tracks)) {
    if (!event.IsNote()) continue;
    // Tracks are pooled: the same key on the same channel in two tracks is one count. On, on, off
    // for a key leaves one note sounding and one strike counted.
    uint64_t& notes = sounding.atEnd[event.Channel()][event.bytes[1]];
    if (event.StartsNote()) {
      // Adds 1 only if the key was sounding before this note, so it must come before the
      // increment.
      sounding.struckWhileSounding[event.Channel()] += notes > 0;
      ++notes;
    } else if (notes > 0) {
      --notes;
    }
  }
  return sounding;
}

void CheckTracks(const Tracks& plain, const Tracks& repaired, const Tracks& input, CollisionRepair repair,
                 const TChannelSettings& settings) {
  REQUIRE(repaired.size() == plain.size(), "the repaired output has the plain output's tracks");
  for (size_t t = 0; t < plain.size(); ++t) {
    REQUIRE(Filtered(repaired[t], false) == Filtered(plain[t], false),
            "every event but notes keeps its bytes, absolute tick and order");
    const std::vector<TrackEvent> starts = Filtered(repaired[t], true);
    if (repair == CollisionRepair::kShorten) {
      REQUIRE(starts == Filtered(plain[t], true), "shorten keeps every note-on as it was");
    } else {
      REQUIRE(IsSubsequence(starts, Filtered(plain[t], true)), "merge keeps note-ons as they were, in order");
    }
  }
  const Sounding before = Follow(plain);
  const Sounding after = Follow(repaired);
  const Sounding inInput = Follow(input);
  for (int ch = 0; ch < kChannelCount; ++ch) {
    // Muted channels are held to neither of the sounding rules below; the event comparisons above
    // still cover them.
    if (settings.Mute[ch]) continue;
    for (int key = 0; key < 256; ++key) {
      // Compared with the plain output and not with zero, since a file may itself leave notes
      // without an end.
      REQUIRE(after.atEnd[ch][key] <= before.atEnd[ch][key], "a repair leaves no note sounding");
    }
    if (repair == CollisionRepair::kShorten) {
      // The bound comes from the input because remapping can bring two keys together: if 60 and 61
      // both become 60, the plain output has a collision that the input lacks, and shorten has to
      // remove it.
      REQUIRE(after.struckWhileSounding[ch] <= inInput.struckWhileSounding[ch],
              "after shorten a sounding key is struck again only where the input strikes its own");
    }
  }
}

// Takes the fields by value, as it sets the repair on every channel of its own copy.
void CheckCollisionRepair(SettingsFields fields, std::span<const uint8_t> file, const Converted& plain,
                          CollisionRepair repair) {
  for (ChannelRepairs& channel : fields.repairs) channel.collisions = repair;
  const PreparedSettings settings(fields);
  const Converted repaired = WithRepairs(settings, file);
  REQUIRE(repaired.outcome.stop == plain.outcome.stop, "with repairs the conversion stops where the plain pass stops");
  // The extra lines follow the plain pass's whole log, and are expected of a conversion that stops
  // as well.
  REQUIRE(repaired.log.size() == plain.log.size() + kChannelCount &&
              std::equal(plain.log.begin(), plain.log.end(), repaired.log.begin()),
          "with repairs the log is the plain pass's and a line per channel");
  // After a stop the output may end inside a track, so only completed conversions are parsed.
  if (!plain.outcome.Converted()) return;
  const bool readRunningStatus = fields.readRunningStatus;
  const std::optional<Tracks> plainTracks = TrackReader(plain.bytes, readRunningStatus).Read();
  const std::optional<Tracks> repairedTracks = TrackReader(repaired.bytes, readRunningStatus).Read();
  const std::optional<Tracks> inputTracks = TrackReader(file, readRunningStatus).Read();
  REQUIRE(plainTracks && inputTracks, "a file the pass converts reads to its end");
  REQUIRE(repairedTracks.has_value(), "the repaired output reads to its end");
  CheckTracks(*plainTracks, *repairedTracks, *inputTracks, repair, settings.Settings());
}

}  // namespace

void CheckRepairs(const SettingsFields& fields, std::span<const uint8_t> file) {
  for (const bool readRunningStatus : {false, true}) {
    SettingsFields plainFields = fields;
    plainFields.readRunningStatus = readRunningStatus;
    // Clears the caller's repairs, so that the plain run is a true baseline and each collision
    // repair is tried with the other repairs at their defaults.
    plainFields.repairs = {};
    const PreparedSettings settings(plainFields);
    const Converted plain = Plain(settings, file);
    REQUIRE(Same(WithoutEdits(settings, file), plain), "the pass given no edits is the plain pass");
    REQUIRE(Same(WithRepairs(settings, file), plain), "with the repairs at their defaults the conversion is the plain pass");
    CheckCollisionRepair(plainFields, file, plain, CollisionRepair::kShorten);
    CheckCollisionRepair(plainFields, file, plain, CollisionRepair::kMerge);
  }
}

}  // namespace varnel::fuzz
