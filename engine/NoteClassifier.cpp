#include "engine/NoteClassifier.h"

#include <algorithm>

namespace varnel {

KeyRules::KeyRules(const TChannelSettings& settings) {
  everyKeyFollowed_ = true;
  for (int channel = 0; channel < kChannelCount; ++channel) {
    muted_[channel] = settings.Mute[channel] != 0;
    std::array<int, kKeyCount> inputsPerOutput{};
    for (int key = 0; key < kNoteByteCount; ++key) {
      const NoteResult result = ApplyNoteRule(settings, channel, static_cast<uint8_t>(key));
      KeyRule& rule = rules_[channel][key];
      rule.output = result.note;
      rule.clamp = result.clamp;
      rule.folded = result.folded;
      ++inputsPerOutput[rule.output];
    }
    for (KeyRule& rule : rules_[channel]) rule.merged = inputsPerOutput[rule.output] > 1;
    for (int key = 0; key < kNoteByteCount; ++key) {
      const KeyRule& rule = rules_[channel][key];
      const bool followed = rule.merged && !muted_[channel];
      routes_[InputIndex(channel, static_cast<uint8_t>(key))] =
          static_cast<uint16_t>(OutputIndex(channel, rule.output) | uint32_t{followed} << kFollowedBit);
      everyKeyFollowed_ = everyKeyFollowed_ && followed;
    }
  }
}

NoteClassifier::NoteClassifier(const TChannelSettings& settings) : rules_(settings) {}

NoteClassifier::NoteClassifier(const KeyRules& rules) : rules_(rules) {}

// The output key's notes go to the pool when its ring is full, and come
// back to the ring when they have all ended.
bool NoteClassifier::FollowInPool(uint32_t output, uint8_t inputKey, bool starts) {
  const int channel = ChannelOfOutput(output);
  OutputKey& key = outputKeys_[output];
  GroupQueue& pooled = pooled_[output];
  if (key.notes != OutputKey::kInPool && !MoveToPool(output)) {
    // No room in the pool: the note, a start on a full ring, is not followed
    // on its output key (see the class comment).
    for (uint32_t i = 0; i < kRingNotes; ++i) {
      if (static_cast<uint8_t>(key.ring >> (8 * i)) != inputKey) return true;
    }
    return false;
  }
  if (!starts) {
    EndOutput(channel, pooled);
    if (pooled.first == kNoGroup) key = OutputKey{};
    return false;
  }
  return StartOutput(channel, pooled, inputKey);
}

// Moves the ring's notes, earliest first, to the pool as groups, if it has
// room for them and one more.
bool NoteClassifier::MoveToPool(uint32_t output) {
  const int channel = ChannelOfOutput(output);
  OutputKey& key = outputKeys_[output];
  if (groupsInUse_[channel] + key.notes + 1 > kMostGroups) return false;
  GroupQueue queue;
  for (uint32_t i = 0; i < key.notes; ++i) {
    const auto inputKey = static_cast<uint8_t>(key.ring >> (8 * i));
    if (queue.last != kNoGroup && groups_[queue.last].inputKey == inputKey) {
      ++groups_[queue.last].notes;
      continue;
    }
    const uint32_t group = NewGroup(channel, inputKey, 1);
    if (queue.last == kNoGroup) {
      queue.first = group;
    } else {
      groups_[queue.last].next = group;
    }
    queue.last = group;
  }
  key = OutputKey{};
  key.notes = OutputKey::kInPool;
  pooled_[output] = queue;
  return true;
}

// Returns whether another input key is sounding on the key, then adds the note.
bool NoteClassifier::StartOutput(int channel, GroupQueue& queue, uint8_t inputKey) {
  // Neighbouring groups differ in input key, so one group means one input key.
  const bool collision =
      queue.first != kNoGroup && (queue.first != queue.last || groups_[queue.first].inputKey != inputKey);
  if (queue.last != kNoGroup && groups_[queue.last].inputKey == inputKey) {
    ++groups_[queue.last].notes;
    return collision;
  }
  const uint32_t group = NewGroup(channel, inputKey, 1);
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
void NoteClassifier::EndOutput(int channel, GroupQueue& queue) {
  if (queue.first == kNoGroup) return;
  const uint32_t earliest = queue.first;
  Group& group = groups_[earliest];
  if (--group.notes > 0) return;
  queue.first = group.next;
  if (queue.first == kNoGroup) queue.last = kNoGroup;
  group.next = freeGroups_;
  freeGroups_ = earliest;
  --groupsInUse_[channel];
}

uint32_t NoteClassifier::NewGroup(int channel, uint8_t inputKey, uint64_t notes) {
  if (groupsInUse_[channel] == kMostGroups) return kNoGroup;
  // The pool grows only while every group in it is in use: to kMostGroups
  // for each channel at most.
  uint32_t group = freeGroups_;
  if (group != kNoGroup) {
    freeGroups_ = groups_[group].next;
  } else {
    group = static_cast<uint32_t>(groups_.size());
    groups_.emplace_back();
  }
  groups_[group] = {notes, kNoGroup, inputKey};
  ++groupsInUse_[channel];
  return group;
}

std::bitset<kNoteByteCount> NoteClassifier::InputKeysSoundingOn(int channel, uint8_t outputKey) const {
  const uint32_t output = OutputIndex(channel, outputKey);
  const OutputKey& key = outputKeys_[output];
  std::bitset<kNoteByteCount> keys;
  if (key.notes == OutputKey::kInPool) {
    for (uint32_t group = pooled_[output].first; group != kNoGroup; group = groups_[group].next) {
      keys.set(groups_[group].inputKey);
    }
  } else {
    for (uint32_t i = 0; i < key.notes; ++i) keys.set(static_cast<uint8_t>(key.ring >> (8 * i)));
  }
  return keys;
}

}  // namespace varnel
