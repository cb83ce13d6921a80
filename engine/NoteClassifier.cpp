#include "engine/NoteClassifier.h"

#include <algorithm>

namespace varnel {

KeyRules::KeyRules(const TChannelSettings& settings) {
  for (int channel = 0; channel < kChannelCount; ++channel) {
    muted_[channel] = settings.Mute[channel] != 0;
    std::array<int, kKeyCount> inputsPerOutput{};
    for (int key = 0; key < kNoteByteCount; ++key) {
      const int64_t beforeLimit = NoteBeforeLimit(settings, channel, static_cast<uint8_t>(key));
      KeyRule& rule = rules_[channel][key];
      rule.output = static_cast<uint8_t>(std::clamp<int64_t>(beforeLimit, 0, 127));
      rule.clamp = beforeLimit < 0 ? Clamp::kLow : beforeLimit > 127 ? Clamp::kHigh : Clamp::kNone;
      ++inputsPerOutput[rule.output];
    }
    for (KeyRule& rule : rules_[channel]) rule.merged = inputsPerOutput[rule.output] > 1;
  }
}

NoteClassifier::NoteClassifier(const TChannelSettings& settings) : rules_(settings) {}

// Returns whether another input key is sounding on the key, then adds the note.
bool NoteClassifier::StartOutput(GroupQueue& queue, uint8_t inputKey) {
  // Neighbouring groups differ in input key, so one group means one input key.
  const bool collision =
      queue.first != kNoGroup && (queue.first != queue.last || groups_[queue.first].inputKey != inputKey);
  if (queue.last != kNoGroup && groups_[queue.last].inputKey == inputKey) {
    ++groups_[queue.last].notes;
    return collision;
  }
  const uint32_t group = NewGroup(inputKey);
  if (group == kNoGroup) {  // no group left: see the class comment
    if (queue.last != kNoGroup) ++groups_[queue.last].notes;
    return collision;
  }
  if (queue.last == kNoGroup) {
    queue.first = group;
  } else {
    groups_[queue.last].next = group;
  }
  queue.last = group;
  return collision;
}

// Ends the earliest started note on the key.
void NoteClassifier::EndOutput(GroupQueue& queue) {
  if (queue.first == kNoGroup) return;
  const uint32_t earliest = queue.first;
  Group& group = groups_[earliest];
  if (--group.notes > 0) return;
  queue.first = group.next;
  if (queue.first == kNoGroup) queue.last = kNoGroup;
  group.next = freeGroups_;
  freeGroups_ = earliest;
}

uint32_t NoteClassifier::NewGroup(uint8_t inputKey) {
  uint32_t group = freeGroups_;
  if (group != kNoGroup) {
    freeGroups_ = groups_[group].next;
  } else if (groups_.size() < kMostGroups) {
    group = static_cast<uint32_t>(groups_.size());
    groups_.emplace_back();
  } else {
    return kNoGroup;
  }
  groups_[group] = {1, kNoGroup, inputKey};
  return group;
}

std::bitset<kNoteByteCount> NoteClassifier::InputKeysSoundingOn(int channel, uint8_t outputKey) const {
  std::bitset<kNoteByteCount> keys;
  for (uint32_t group = outputSounding_[channel][outputKey].first; group != kNoGroup; group = groups_[group].next) {
    keys.set(groups_[group].inputKey);
  }
  return keys;
}

}  // namespace varnel
