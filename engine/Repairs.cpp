#include "engine/Repairs.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <optional>
#include <string>

namespace varnel {

void NoteStartCounter::Visit(std::span<const NoteEvent> events) {
  for (const NoteEvent& event : events) starts_[event.channel][event.key] += event.StartsNote();
}

uint64_t NoteStartCounter::Starts(int channel) const {
  uint64_t total = 0;
  for (const uint64_t starts : starts_[channel]) total += starts;
  return total;
}

void NoteStartCounter::FindRegisters(TChannelSettings& settings) const {
  for (int channel = 0; channel < kChannelCount; ++channel) {
    settings.RegisterOctaves[channel] = 0;
    if (!settings.Repairs[channel].keepRegister) continue;
    // Sums of up to 2^64 notes of values up to about 10^15: within 128 bits.
    __int128 inputs = 0;
    __int128 results = 0;
    for (int key = 0; key < kNoteByteCount; ++key) {
      const uint64_t starts = starts_[channel][key];
      inputs += static_cast<__int128>(starts) * key;
      results += static_cast<__int128>(starts) * NoteBeforeLimit(settings, channel, static_cast<uint8_t>(key));
    }
    settings.RegisterOctaves[channel] = RegisterOctaves(inputs, results, Starts(channel));
  }
}

CollisionPlanner::CollisionPlanner(const TChannelSettings& settings, bool keepEdits)
    : rules_(settings), keepEdits_(keepEdits) {
  for (int channel = 0; channel < kChannelCount; ++channel) {
    if (!rules_.Muted(channel)) repairs_[channel] = settings.Repairs[channel].collisions;
  }
}

void CollisionPlanner::Visit(std::span<const NoteEvent> events) {
  if (left_) return VisitFollowingOutput(events);
  for (const NoteEvent& event : events) {
    switch (repairs_[event.channel]) {
      case CollisionRepair::kKeep: break;
      case CollisionRepair::kShorten: Shorten(event, rules_.Of(event.channel, event.key).output); break;
      case CollisionRepair::kMerge: Merge(event, rules_.Of(event.channel, event.key).output); break;
    }
  }
}

void CollisionPlanner::CountCollisionsLeft() { left_.emplace(rules_); }

// As Visit, and each event of a channel that repairs goes on to the
// classifier of the output as the repairs leave it.
void CollisionPlanner::VisitFollowingOutput(std::span<const NoteEvent> events) {
  for (const NoteEvent& event : events) {
    const CollisionRepair repair = repairs_[event.channel];
    if (repair == CollisionRepair::kKeep) continue;
    last_ = {};
    const uint8_t outputKey = rules_.Of(event.channel, event.key).output;
    if (repair == CollisionRepair::kShorten) {
      Shorten(event, outputKey);
    } else {
      Merge(event, outputKey);
    }
    FollowOutput(event);
  }
}

// The output has the event unless the planner left it out, after the
// note-offs it put in before it. Those are on the event's output key; the
// classifier takes them as ends of the event's own input key, which reaches
// that key.
void CollisionPlanner::FollowOutput(const NoteEvent& event) {
  if (!last_.made) {
    left_->Take(event);
    return;
  }
  switch (last_.kind) {
    case NoteEdit::Kind::kLeaveOutStart:
    case NoteEdit::Kind::kLeaveOutEnd: return;
    case NoteEdit::Kind::kEndSoundingFirst: {
      NoteEvent end = event;
      end.noteOn = false;
      end.velocity = 0;
      for (uint64_t i = 0; i < last_.noteOffs; ++i) left_->Take(end);
      left_->Take(event);
      return;
    }
  }
}

void CollisionPlanner::ExpectFileBytes(uint64_t bytes) {
  // An edit is made at a note event, of three bytes at least (a delta time
  // and two data bytes, under running status), once; or as several at one
  // event, beyond 2^32 note-offs, which no file of this size holds.
  constexpr uint64_t kSmallestNoteEvent = 3;
  // Address space for 16 million edits (256 MB); beyond them the vector grows.
  constexpr uint64_t kMostEditsAtOnce = uint64_t{1} << 24;
  if (!keepEdits_) return;
  try {
    edits_.reserve(static_cast<size_t>(std::min(bytes / kSmallestNoteEvent, kMostEditsAtOnce)));
  } catch (const std::bad_alloc&) {
    // A system that promises no memory it has not got (no overcommit) may
    // refuse the room at once; the edits then grow as they come.
  }
}

void CollisionPlanner::Restart() {
  if (left_) left_.emplace(rules_);
  inputKeys_ = {};
  outputKeys_ = {};
  repaired_ = {};
  edits_.clear();
}

std::vector<NoteEdit> CollisionPlanner::TakeEdits() {
  // Planned in time order; the byte pass goes through the file track by
  // track. In a file of one track, or one read track after track, that is
  // the same order already.
  const auto byOffset = [](const NoteEdit& a, const NoteEdit& b) { return a.offset < b.offset; };
  if (!std::is_sorted(edits_.begin(), edits_.end(), byOffset)) std::sort(edits_.begin(), edits_.end(), byOffset);
  return std::move(edits_);
}

namespace {

// The input key an output key sounds from after an event on it: the
// event's own where it starts a note. Masks, where a compiler would branch.
uint8_t KeyAfter(bool starts, uint8_t sounding, uint8_t key) {
  const auto keep = static_cast<uint8_t>(uint8_t{starts} - 1);  // every bit where the event ends a note
  return static_cast<uint8_t>((sounding & keep) | (key & ~keep));
}

bool FoldsAnyKey(const KeyRules& rules) {
  for (int channel = 0; channel < kChannelCount; ++channel) {
    for (int key = 0; key < kNoteByteCount; ++key) {
      if (rules.Of(channel, static_cast<uint8_t>(key)).folded) return true;
    }
  }
  return false;
}

}  // namespace

// Both repairs take most events the same way, a note start or end counted
// on its keys, and only a few otherwise: a collision, or an end that a
// repair has made already. The common way has no branch on whether the
// event starts or ends a note: they come in an order no processor guesses.

void CollisionPlanner::Shorten(const NoteEvent& event, uint8_t outputKey) {
  InputKey& input = inputKeys_[event.channel][event.key];
  OutputKey& output = outputKeys_[event.channel][outputKey];
  const bool starts = event.StartsNote();
  const bool collides = (output.sounding > 0) & (output.inputKey != event.key);
  // An end pairs with the earliest started note still sounding on its
  // input key; one that a repair ended has ended already in the output.
  const bool endedAlready = input.ended > 0;
  if ((starts & collides) | (!starts & endedAlready)) [[unlikely]] {
    if (!starts) {
      --input.ended;
      return Edit(event, NoteEdit::Kind::kLeaveOutEnd);
    }
    Edit(event, NoteEdit::Kind::kEndSoundingFirst, outputKey, output.sounding);
    ++repaired_[event.channel];
    // Every note of the input key that sounded there has ended now; their
    // own note-offs must not end the new note.
    InputKey& ended = inputKeys_[event.channel][output.inputKey];
    ended.ended += ended.live;
    ended.live = 0;
    output.sounding = 0;
  }
  // A start sounds on both keys; an end ends the earliest note on its input
  // key and, in the output, the earliest note sounding on its output key.
  const bool ends = !starts;
  input.live = input.live + starts - (ends & (input.live > 0));
  output.sounding = output.sounding + starts - (ends & (output.sounding > 0));
  output.inputKey = KeyAfter(starts, output.inputKey, event.key);
}

void CollisionPlanner::Merge(const NoteEvent& event, uint8_t outputKey) {
  OutputKey& output = outputKeys_[event.channel][outputKey];
  const bool starts = event.StartsNote();
  const bool collides = (output.sounding > 0) & (output.inputKey != event.key);
  if ((starts & collides) | (!starts & (output.skips > 0))) [[unlikely]] {
    if (!starts) {
      --output.skips;
      return Edit(event, NoteEdit::Kind::kLeaveOutEnd);
    }
    Edit(event, NoteEdit::Kind::kLeaveOutStart);
    ++repaired_[event.channel];
    ++output.skips;
    return;
  }
  const bool ends = !starts;
  output.sounding = output.sounding + starts - (ends & (output.sounding > 0));
  output.inputKey = KeyAfter(starts, output.inputKey, event.key);
}

void CollisionPlanner::Edit(const NoteEvent& event, NoteEdit::Kind kind, uint8_t outputKey, uint64_t noteOffs) {
  last_ = {.made = true, .kind = kind, .noteOffs = noteOffs};
  if (!keepEdits_) return;
  NoteEdit edit{.offset = event.offset, .kind = kind, .channel = event.channel, .outputKey = outputKey};
  constexpr uint64_t kMostPerEdit = UINT32_MAX;
  for (; noteOffs > kMostPerEdit; noteOffs -= kMostPerEdit) {
    edit.noteOffs = static_cast<uint32_t>(kMostPerEdit);
    edits_.push_back(edit);
  }
  edit.noteOffs = static_cast<uint32_t>(noteOffs);
  edits_.push_back(edit);
}

bool KeepsAnyRegister(const TChannelSettings& settings) {
  return std::any_of(settings.Repairs.begin(), settings.Repairs.end(),
                     [](const ChannelRepairs& repairs) { return repairs.keepRegister; });
}

bool RepairsAnyCollisions(const TChannelSettings& settings) {
  return std::any_of(settings.Repairs.begin(), settings.Repairs.end(),
                     [](const ChannelRepairs& repairs) { return repairs.collisions != CollisionRepair::kKeep; });
}

void FindRegisters(TChannelSettings& settings, PositionalSource& file, bool readRunningStatus) {
  if (!KeepsAnyRegister(settings)) return;
  NoteStartCounter starts;
  (void)ReadNotesInTimeOrder(file, starts,
                             {.readRunningStatus = readRunningStatus, .timeOrderWithinChannelsOnly = true});
  starts.FindRegisters(settings);
}

RepairPlan PlanRepairs(const TChannelSettings& settings, PositionalSource& file, bool readRunningStatus) {
  RepairPlan plan;
  plan.settings = settings;
  // Each channel's repairs depend on its own events alone.
  const NoteReadOptions options{.readRunningStatus = readRunningStatus, .timeOrderWithinChannelsOnly = true};
  NoteStartCounter starts;
  const bool registers = KeepsAnyRegister(settings);
  const bool collisions = RepairsAnyCollisions(settings);
  if (registers || !collisions) {
    (void)ReadNotesInTimeOrder(file, starts, options);
    starts.FindRegisters(plan.settings);
  }
  const KeyRules rules(plan.settings);
  if (collisions) {
    CollisionPlanner planner(plan.settings);
    if (const std::optional<uint64_t> bytes = file.SizeHint()) planner.ExpectFileBytes(*bytes);
    NoteVisitors both{&starts, &planner};
    // Without registers, one reading plans the edits and counts the notes,
    // which only the log's count of folded notes needs then.
    const bool countNotes = !registers && FoldsAnyKey(rules);
    NoteVisitor& visitor = countNotes ? static_cast<NoteVisitor&>(both) : planner;
    (void)ReadNotesInTimeOrder(file, visitor, options);
    for (int channel = 0; channel < kChannelCount; ++channel) plan.repaired[channel] = planner.Repaired(channel);
    plan.edits = planner.TakeEdits();
  }
  for (int channel = 0; channel < kChannelCount; ++channel) {
    for (int key = 0; key < kNoteByteCount; ++key) {
      if (rules.Of(channel, static_cast<uint8_t>(key)).folded) plan.folded[channel] += starts.Starts(channel, key);
    }
    if (plan.settings.RegisterOctaves[channel] != 0) plan.movedByRegister[channel] = starts.Starts(channel);
  }
  return plan;
}

void LogRepairs(const RepairPlan& plan, ConversionLog& log) {
  for (int channel = 0; channel < kChannelCount; ++channel) {
    if (plan.settings.Repairs[channel].IsDefault()) continue;
    char label[16];
    std::snprintf(label, sizeof label, "ch%2d", channel);
    log.LogAppend(std::string(label) + "修復＝折り返し " + std::to_string(plan.folded[channel]) + " 音、音域 " +
                  std::to_string(plan.settings.RegisterOctaves[channel]) + " オクターブ (" +
                  std::to_string(plan.movedByRegister[channel]) + " 音)、衝突の修復 " +
                  std::to_string(plan.repaired[channel]) + " 件");
  }
}

}  // namespace varnel
