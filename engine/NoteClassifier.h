// What the settings do to each note event read in time order: its output
// key, whether the rule clamped it, and whether it collides. Shared by every
// visitor that shows this (the report's counts, a piano roll's colours), so
// that they agree on each note.
//
// Which notes sound: a note-on with velocity above 0 starts a note on its
// key; a note-off, or a note-on with velocity 0, ends the earliest started
// note still sounding on that key of that channel. This is done separately
// for the input keys (the note bytes in the file) and for the output keys
// (the note bytes the rule writes).
//
// A collision is a note-on with velocity above 0, on a channel that is not
// muted, whose output key is already sounding from a different input key.
// An input overlap is a note-on with velocity above 0 whose input key is
// already sounding in the input: it is in the file already, not caused by
// the conversion.
#pragma once

#include <array>
#include <algorithm>
#include <bit>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "engine/ChannelSettings.h"
#include "engine/NoteReader.h"

namespace varnel {

// Output keys: the rule's results, limited to 0..127.
inline constexpr int kKeyCount = 128;
// Input keys: note bytes as they stand in the file, which a broken file may
// set above 127 (the pass maps them all the same).
inline constexpr int kNoteByteCount = 256;

// The rule for one key of one channel.
struct KeyRule {
  uint8_t output = 0;
  Clamp clamp = Clamp::kNone;
  bool folded = false;  // moved by whole octaves into the channel's range
  // Another input key (any note byte 0..255) of the channel has the same
  // output key: only on such a key can notes collide.
  bool merged = false;
};

// The rule of every channel, worked out once for every key.
// Built once for all the files of a batch: it costs more than reading a
// small file.
class KeyRules {
 public:
  explicit KeyRules(const TChannelSettings& settings);
  const KeyRule& Of(int channel, uint8_t key) const { return rules_[channel][key]; }
  bool Muted(int channel) const { return muted_[channel]; }

  // The classifier's indexes of the state of each channel's input keys and
  // output keys.
  static uint32_t InputIndex(int channel, uint8_t key) { return uint32_t(channel) << 8 | key; }
  static uint32_t OutputIndex(int channel, uint8_t key) { return uint32_t(channel) << 7 | key; }
  // Each input key's route, by its InputIndex, for the classifier's loop:
  // its output key's OutputIndex (11 bits), and in bit kFollowedBit whether
  // that key is followed (two input keys or more reach it, on a channel not
  // muted: only there can notes collide).
  static constexpr uint32_t kFollowedBit = 15;
  uint16_t Route(uint32_t inputIndex) const { return routes_[inputIndex]; }
  // Every input key of every channel is followed, as where every channel
  // halves or doubles its intervals.
  bool EveryKeyFollowed() const { return everyKeyFollowed_; }

 private:
  std::array<std::array<KeyRule, kNoteByteCount>, kChannelCount> rules_{};
  std::array<bool, kChannelCount> muted_{};
  std::array<uint16_t, kChannelCount * kNoteByteCount> routes_{};
  bool everyKeyFollowed_ = false;
};

// One event seen through the settings.
struct NoteVerdict {
  KeyRule rule;               // the event's output key, and how the rule clamped it
  bool startsNote = false;    // a note-on with velocity above 0
  bool muted = false;         // its channel is muted: the output velocity is 0
  bool inputOverlap = false;  // only for a note start
  bool collision = false;     // only for a note start
};

// Follows which notes sound, on both sides, as the events arrive in time
// order. A piano roll pairs each start with its end in the same way: the
// end goes to the earliest started note still sounding on the key.
//
// Memory is bounded: per channel and input key, counts of sounding and
// started notes and of input overlaps; per output key that two input keys
// or more reach, the input keys of its sounding notes in the order they
// started. An output key keeps those of up to kRingNotes notes in a word of
// its own, a byte each; one that needs more moves them into a pool shared
// by all keys, as groups of one input key (a key sounding the same input
// key again and again is one group), until its notes have all ended. Each
// channel keeps at most kMostGroups groups (16 bytes each) in the pool, far
// more than notes ever sound at once in music; past that, a note of the
// channel that needs a new group joins the last group of its output key (or,
// where the key's notes cannot move to the pool, is not followed on its
// output key), and later collisions on that key may be counted from the
// wrong input key. The bound is per channel so that each channel's verdicts
// depend on its own events alone, whatever the order of events of
// different channels.
class NoteClassifier {
 public:
  static constexpr uint32_t kRingNotes = 8;
  static constexpr uint32_t kMostGroups = 1u << 12;  // per channel: 1 << 16 in all

  explicit NoteClassifier(const TChannelSettings& settings);
  // With the rules worked out once for files that share the settings.
  explicit NoteClassifier(const KeyRules& rules);

  // Takes the next event in time order.
  NoteVerdict Take(const NoteEvent& event);

  // Takes the next events in time order, as Take would one by one, and calls
  // `onCollision(event, outputKey)` for each of the first `firstCollisions`
  // collisions of each channel, right after taking it. The input side of a
  // stretch of events comes first, then the output side of those whose
  // output key is followed (a key that two input keys reach, on a channel
  // that is not muted: only these can collide): no branch on whether a key
  // merges, nor on whether a note starts or ends or collides, which a
  // processor cannot guess where some keys of a channel merge and others do
  // not.
  template <typename OnCollision>
  void TakeAll(std::span<const NoteEvent> events, uint64_t firstCollisions, OnCollision&& onCollision);

  // The input keys of the notes sounding on `outputKey` of `channel` (after
  // the event last taken), for telling where a collision comes from.
  std::bitset<kNoteByteCount> InputKeysSoundingOn(int channel, uint8_t outputKey) const;

  const KeyRules& Rules() const { return rules_; }

  // Groups held in the pool for sounding output notes, ended ones included
  // for reuse: never more than kMostGroups for each channel.
  size_t GroupsHeld() const { return groups_.size(); }

  // How many notes input key `key` of `channel` has started so far, and how
  // many of them were input overlaps.
  uint64_t NotesStarted(int channel, uint8_t key) const { return inputKeys_[InputIndex(channel, key)].started; }
  uint64_t InputOverlaps(int channel, uint8_t key) const { return inputKeys_[InputIndex(channel, key)].overlaps; }
  // How many notes of `channel` collided so far.
  uint64_t Collisions(int channel) const { return collisions_[channel]; }

 private:
  static constexpr uint32_t kNoGroup = UINT32_MAX;
  // Consecutive sounding notes of one output key from one input key, in the pool.
  struct Group {
    uint64_t notes;
    uint32_t next;
    uint8_t inputKey;
  };
  struct GroupQueue {
    uint32_t first = kNoGroup;
    uint32_t last = kNoGroup;
  };
  // The input keys of one output key's sounding notes, earliest first: a
  // byte each in `ring` while they fit, the earliest in the low byte (the
  // bytes above the last note are 0); else groups in the pool, in pooled_.
  struct OutputKey {
    static constexpr uint8_t kInPool = UINT8_MAX;
    uint64_t ring = 0;
    uint8_t notes = 0;  // in the ring, or kInPool
  };

  // Side by side, since every event changes them together; 32 bytes, so
  // that an index is a shift away from its place.
  struct InputKey {
    uint64_t sounding = 0;
    uint64_t started = 0;
    uint64_t overlaps = 0;
    uint64_t unused = 0;
  };

  // The state of every channel's input keys and output keys, an array each,
  // by these indexes.
  static uint32_t InputIndex(int channel, uint8_t key) { return KeyRules::InputIndex(channel, key); }
  static uint32_t OutputIndex(int channel, uint8_t key) { return KeyRules::OutputIndex(channel, key); }
  static int ChannelOfOutput(uint32_t output) { return static_cast<int>(output >> 7); }
  static constexpr uint32_t kOutputIndexMask = (1u << 11) - 1;

  static uint32_t NoteWord(const NoteEvent& event);
  static uint32_t StartsNote(uint32_t word);
  NoteVerdict TakeInput(const NoteEvent& event);
  static bool CountInput(InputKey& input, uint64_t starts);
  bool FollowOutput(uint32_t output, uint8_t inputKey, uint64_t starts);
  bool FollowInPool(uint32_t output, uint8_t inputKey, bool starts);
  bool MoveToPool(uint32_t output);
  bool StartOutput(int channel, GroupQueue& queue, uint8_t inputKey);
  void EndOutput(int channel, GroupQueue& queue);
  uint32_t NewGroup(int channel, uint8_t inputKey, uint64_t notes);

  KeyRules rules_;
  std::array<InputKey, kChannelCount * kNoteByteCount> inputKeys_{};
  std::array<OutputKey, kChannelCount * kKeyCount> outputKeys_{};
  std::array<GroupQueue, kChannelCount * kKeyCount> pooled_{};
  std::array<uint64_t, kChannelCount> collisions_{};
  std::vector<Group> groups_;  // the pool: grows up to kMostGroups; ended groups are reused
  uint32_t freeGroups_ = kNoGroup;
  std::array<uint32_t, kChannelCount> groupsInUse_{};  // per channel
};

// The definitions, applied to one event taken in time order (absolute tick,
// then track number, then position in the track). Inline: it runs for every
// note event of a file.
// - a note-on with velocity above 0 starts a note on its key; a note-off, or
//   a note-on with velocity 0, ends the earliest started note still sounding
//   on that key of that channel; separately for the input keys and for the
//   output keys;
// - an input overlap is a note start whose input key is already sounding in
//   the input;
// - a collision is a note start on a channel that is not muted whose output
//   key is already sounding from a different input key. A muted channel's
//   output notes are silent, so its output keys are not followed at all.
inline NoteVerdict NoteClassifier::Take(const NoteEvent& event) {
  NoteVerdict verdict = TakeInput(event);
  // Notes on an output key that only one input key reaches all come from
  // that key: they cannot collide, and the key need not be followed.
  if (verdict.rule.merged & !verdict.muted) {
    verdict.collision =
        FollowOutput(OutputIndex(event.channel, verdict.rule.output), event.key, verdict.startsNote);
    collisions_[event.channel] += verdict.collision;
  }
  return verdict;
}

template <typename OnCollision>
void NoteClassifier::TakeAll(std::span<const NoteEvent> events, uint64_t firstCollisions,
                             OnCollision&& onCollision) {
  const KeyRules& rules = rules_;
  const auto followOutput = [&](const NoteEvent& event, uint32_t output, uint8_t inputKey, uint32_t starts) {
    const bool collision = FollowOutput(output, inputKey, starts);
    const uint64_t collisions = collisions_[ChannelOfOutput(output)] += collision;
    if (collision & (collisions <= firstCollisions)) [[unlikely]] {
      onCollision(event, static_cast<uint8_t>(output & 0x7F));
    }
  };
  if (rules.EveryKeyFollowed()) {
    // Both sides of each event at once: there is nothing to leave out.
    for (const NoteEvent& event : events) {
      const uint32_t word = NoteWord(event);
      const uint32_t input = (word & 0xFF) << 8 | (word >> 8 & 0xFF);
      const uint32_t starts = StartsNote(word);
      CountInput(inputKeys_[input], starts);
      followOutput(event, rules.Route(input) & kOutputIndexMask, static_cast<uint8_t>(word >> 8), starts);
    }
    return;
  }
  constexpr size_t kStretch = 256;
  // Each followed event of a stretch as one number: its place in the
  // stretch (bits 0 to 7), its input key (8 to 15), whether it starts a note
  // (16) and its output key's index (17 on).
  std::array<uint32_t, kStretch> followed;
  for (size_t begin = 0; begin < events.size(); begin += kStretch) {
    const std::span<const NoteEvent> stretch = events.subspan(begin, std::min(kStretch, events.size() - begin));
    size_t count = 0;
    for (size_t i = 0; i < stretch.size(); ++i) {
      const uint32_t word = NoteWord(stretch[i]);
      const uint32_t input = (word & 0xFF) << 8 | (word >> 8 & 0xFF);
      const uint32_t starts = StartsNote(word);
      CountInput(inputKeys_[input], starts);
      const uint32_t route = rules.Route(input);
      // The route's followed bit goes out at the top.
      followed[count] = static_cast<uint32_t>(i) | (word & 0xFF00) | starts << 16 | route << 17;
      count += route >> KeyRules::kFollowedBit;
    }
    for (size_t j = 0; j < count; ++j) {
      const uint32_t entry = followed[j];
      followOutput(stretch[entry & 0xFF], entry >> 17, static_cast<uint8_t>(entry >> 8), entry >> 16 & 1);
    }
  }
}

// The bytes from channel to noteOn of an event as one number, the channel
// in the low byte.
static_assert(offsetof(NoteEvent, key) == offsetof(NoteEvent, channel) + 1 &&
              offsetof(NoteEvent, velocity) == offsetof(NoteEvent, channel) + 2 &&
              offsetof(NoteEvent, noteOn) == offsetof(NoteEvent, channel) + 3 && sizeof(bool) == 1);
inline uint32_t NoteClassifier::NoteWord(const NoteEvent& event) {
  uint32_t word;
  std::memcpy(&word, &event.channel, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
  return word;
}

// NoteEvent::StartsNote of a NoteWord: a note-on with velocity above 0.
inline uint32_t NoteClassifier::StartsNote(uint32_t word) { return (word & 0x01FF0000u) > 0x01000000u; }

// The input side of Take, and the event's rule.
inline NoteVerdict NoteClassifier::TakeInput(const NoteEvent& event) {
  NoteVerdict verdict;
  verdict.rule = rules_.Of(event.channel, event.key);
  verdict.muted = rules_.Muted(event.channel);
  verdict.startsNote = event.StartsNote();
  verdict.inputOverlap = CountInput(inputKeys_[InputIndex(event.channel, event.key)], verdict.startsNote);
  return verdict;
}

// Starts and ends come in no order a processor can guess: the input side
// is counted without a branch on which one the event is. Returns whether a
// start is an input overlap.
inline bool NoteClassifier::CountInput(InputKey& input, uint64_t starts) {
  const uint64_t sounding = input.sounding;
  const uint64_t overlap = starts & (sounding > 0);
  // One more for a start, one fewer for an end, never below 0.
  const auto counted = static_cast<int64_t>(sounding + 2 * starts - 1);
  input.sounding = static_cast<uint64_t>(counted & ~(counted >> 63));
  input.started += starts;
  input.overlaps += overlap;
  return overlap != 0;
}

// A start appends its input key to the ring, an end drops the earliest
// one. Returns whether a start collides: a sounding note has another input
// key. In the ring this is done without a branch on the event, whose kind
// and keys a processor cannot guess.
inline bool NoteClassifier::FollowOutput(uint32_t output, uint8_t inputKey, uint64_t starts) {
  OutputKey& key = outputKeys_[output];
  const uint32_t notes = key.notes;
  // In the pool (kInPool notes), or a start on a full ring.
  if (notes + starts > kRingNotes) [[unlikely]] return FollowInPool(output, inputKey, starts != 0);
  static_assert(kRingNotes == sizeof(uint64_t), "a byte of the ring for each note");
  // The bytes of the sounding notes. With the ring full the mask is empty,
  // which matters only for a start, and a start then goes to the pool.
  const uint32_t bits = 8 * notes & 63;
  const uint64_t sounding = (uint64_t{1} << bits) - 1;
  constexpr uint64_t kEveryByte = 0x0101010101010101u;
  const uint64_t ring = key.ring;
  const bool collision = starts & (((ring ^ (inputKey * kEveryByte)) & sounding) != 0);
  const uint64_t startMask = 0 - starts;
  key.ring = ((ring | uint64_t{inputKey} << bits) & startMask) | ((ring >> 8) & ~startMask);
  // One more for a start, one fewer for an end, never below 0.
  const auto counted = static_cast<int32_t>(notes + 2 * starts - 1);
  key.notes = static_cast<uint8_t>(counted & ~(counted >> 31));
  return collision;
}

}  // namespace varnel
