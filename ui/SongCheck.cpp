#include "ui/SongCheck.h"

#include <algorithm>

#include "engine/NoteClassifier.h"
#include "engine/PositionalSource.h"

namespace varnel::check {
namespace {

// Collects the notes of each channel for the piano roll. A note-on with
// velocity above 0 starts a note; a note-off, or a note-on with velocity 0,
// ends the earliest started note still sounding on its input key, as the
// classifier pairs them. Each channel's events come in time order, so its notes
// are in order of their start.
class RollVisitor : public NoteVisitor {
 public:
  explicit RollVisitor(const TChannelSettings& settings) : settings_(settings), classifier_(settings) {}

  void Visit(std::span<const NoteEvent> events) override {
    for (const NoteEvent& event : events) Take(event);
  }

  void Restart() override {
    classifier_ = NoteClassifier(settings_);
    notes_ = {};
    next_ = {};
    sounding_ = {};
    lastTick_ = 0;
  }

  // Notes still sounding when the events run out last until the last one.
  std::array<RollNotes, kChannelCount> TakeNotes() {
    for (int channel = 0; channel < kChannelCount; ++channel) {
      for (const Sounding& sounding : sounding_[channel]) {
        for (uint32_t index = sounding.first; index != kNone; index = next_[channel][index]) {
          notes_[channel][index].end = lastTick_;
        }
      }
    }
    return std::move(notes_);
  }

  uint64_t LastTick() const { return lastTick_; }
  const KeyRules& Rules() const { return classifier_.Rules(); }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  // The sounding notes of one input key, earliest first: a queue threaded
  // through next_, so that a key costs two numbers whether it sounds or not.
  struct Sounding {
    uint32_t first = kNone;
    uint32_t last = kNone;
  };

  void Take(const NoteEvent& event) {
    lastTick_ = std::max(lastTick_, event.tick);
    const NoteVerdict verdict = classifier_.Take(event);
    RollNotes& notes = notes_[event.channel];
    std::vector<uint32_t>& next = next_[event.channel];
    Sounding& sounding = sounding_[event.channel][event.key];
    if (verdict.startsNote) {
      const auto index = static_cast<uint32_t>(notes.size());
      notes.push_back(RollNote{.start = event.tick,
                               .end = event.tick,
                               .input = event.key,
                               .output = verdict.rule.output,
                               .collision = verdict.collision,
                               .clamped = verdict.rule.clamp != Clamp::kNone,
                               .muted = verdict.muted});
      next.push_back(kNone);
      (sounding.last == kNone ? sounding.first : next[sounding.last]) = index;
      sounding.last = index;
    } else if (sounding.first != kNone) {
      notes[sounding.first].end = event.tick;
      sounding.first = next[sounding.first];
      if (sounding.first == kNone) sounding.last = kNone;
    }
  }

  const TChannelSettings& settings_;
  NoteClassifier classifier_;
  std::array<RollNotes, kChannelCount> notes_;
  // By channel, beside each note: the next note sounding on its input key.
  std::array<std::vector<uint32_t>, kChannelCount> next_;
  // By note byte: a broken file may hold note bytes above 127.
  std::array<std::array<Sounding, kNoteByteCount>, kChannelCount> sounding_;
  uint64_t lastTick_ = 0;
};

std::vector<KeyMapping> MapOf(const ChannelReport& channel, const KeyRules& rules, int channelIndex) {
  std::vector<KeyMapping> map;
  for (int key = 0; key < kNoteByteCount; ++key) {
    if (!channel.map[key]) continue;
    map.push_back(KeyMapping{.input = static_cast<uint8_t>(key),
                             .output = *channel.map[key],
                             .clamped = rules.Of(channelIndex, static_cast<uint8_t>(key)).clamp != Clamp::kNone});
  }
  return map;
}

}  // namespace

SongCheck CheckSong(const TChannelSettings& settings, const std::string& path, bool readRunningStatus) {
  SongCheck check;
  std::optional<PositionalFile> file = PositionalFile::Open(path);
  if (!file) {
    check.report.stop = StopReason::kCannotOpenInput;
    return check;
  }
  // One reading feeds both; each needs the time order only within each
  // channel, so tracks on channels of their own come one after another.
  ReportCounter counter(settings);
  RollVisitor roll(settings);
  NoteVisitors both{&counter, &roll};
  const NoteReading reading = ReadNotesInTimeOrder(
      *file, both, {.readRunningStatus = readRunningStatus, .timeOrderWithinChannelsOnly = true});
  check.report = counter.Report(reading);
  check.header = reading.header;
  check.length = roll.LastTick();
  std::array<RollNotes, kChannelCount> notes = roll.TakeNotes();
  for (int channel = 0; channel < kChannelCount; ++channel) {
    check.notes[channel] = std::make_shared<const RollNotes>(std::move(notes[channel]));
    check.maps[channel] = MapOf(check.report.channels[channel], roll.Rules(), channel);
  }
  return check;
}

}  // namespace varnel::check
