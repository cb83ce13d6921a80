#include "ui/SongCheck.h"

#include <algorithm>
#include <iterator>

#include "engine/NoteClassifier.h"
#include "engine/PositionalSource.h"
#include "engine/Repairs.h"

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
                               .muted = verdict.muted,
                               .folded = verdict.rule.folded,
                               .offset = event.offset});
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
    const KeyRule& rule = rules.Of(channelIndex, static_cast<uint8_t>(key));
    map.push_back(KeyMapping{.input = static_cast<uint8_t>(key),
                             .output = *channel.map[key],
                             .clamped = rule.clamp != Clamp::kNone,
                             .folded = rule.folded});
  }
  return map;
}

// Marks the notes whose collisions the plan repairs, and where it shortens
// them ends the notes that sounded on the same output key at that tick, as
// the repaired song plays them.
void MarkRepairs(RollNotes& notes, const std::vector<NoteEdit>& edits) {
  std::vector<uint64_t> repaired;  // offsets of the note-ons repaired, in order
  std::vector<uint64_t> shortening;
  for (const NoteEdit& edit : edits) {
    if (edit.kind == NoteEdit::Kind::kLeaveOutEnd) continue;
    repaired.push_back(edit.offset);
    if (edit.kind == NoteEdit::Kind::kEndSoundingFirst) shortening.push_back(edit.offset);
  }
  if (repaired.empty()) return;
  // By output key, the ticks at which a repair ends what sounds there.
  std::array<std::vector<uint64_t>, kKeyCount> endsAt;
  for (RollNote& note : notes) {
    note.repaired = std::binary_search(repaired.begin(), repaired.end(), note.offset);
    if (std::binary_search(shortening.begin(), shortening.end(), note.offset)) endsAt[note.output].push_back(note.start);
  }
  for (RollNote& note : notes) {
    const std::vector<uint64_t>& ticks = endsAt[note.output];
    const auto next = std::upper_bound(ticks.begin(), ticks.end(), note.start);
    if (next != ticks.end() && *next < note.end) note.end = *next;
  }
}

}  // namespace

SongCheck CheckSong(const TChannelSettings& settings, const std::string& path, bool readRunningStatus) {
  SongCheck check;
  std::optional<PositionalFile> file = PositionalFile::Open(path);
  if (!file) {
    check.report.stop = StopReason::kCannotOpenInput;
    return check;
  }
  // One reading feeds the report, its repairs and the piano roll (after one
  // that finds the registers, where a channel keeps its register).
  TChannelSettings resolved = settings;
  FindRegisters(resolved, *file, readRunningStatus);
  RollVisitor roll(resolved);
  ReportReading reading = ReadForReport(resolved, roll.Rules(), *file, readRunningStatus, {&roll}, true);
  check.report = std::move(reading.report);
  check.header = reading.header;
  check.length = roll.LastTick();
  std::array<RollNotes, kChannelCount> notes = roll.TakeNotes();
  const std::vector<NoteEdit>& edits = reading.edits;
  for (int channel = 0; channel < kChannelCount; ++channel) {
    std::vector<NoteEdit> own;
    std::copy_if(edits.begin(), edits.end(), std::back_inserter(own),
                 [channel](const NoteEdit& edit) { return edit.channel == channel; });
    MarkRepairs(notes[channel], own);
    check.notes[channel] = std::make_shared<const RollNotes>(std::move(notes[channel]));
    check.maps[channel] = MapOf(check.report.channels[channel], roll.Rules(), channel);
  }
  return check;
}

}  // namespace varnel::check
