// Playing through the note rule: MIDI messages mapped one at a time, as a
// keyboard plays them, with the same rule as the file conversion
// (ApplyNoteRule: the line, the shift table, the range step; the mute).
//
// Live, a note's end comes after its start, and the settings may change in
// between; a note-off mapped by the new settings would end the wrong key and
// leave the old one sounding. So the mapper remembers, for each channel and
// input key, the output key and the mute each note-on was sent with, and
// sends the note's note-off (and its polyphonic aftertouch) there.
//
// Real-time: mapping a message allocates nothing, takes no lock, makes no
// system call and throws nothing; what goes out in place of one message fits
// in a buffer of fixed size. Settings reach the real-time thread as
// immutable snapshots (LiveRules) through LiveRulesHandover, which never
// frees one on that thread.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "engine/ChannelSettings.h"
#include "engine/MidiGrammar.h"
#include "engine/NoteClassifier.h"

namespace varnel {

// One snapshot of the settings as the live mapper uses them: each channel's
// output key for each input key, from ApplyNoteRule, its mute and its
// collision repair. The register is not kept live (it needs the whole part):
// a channel that asks for it is mapped without it.
class LiveRules {
 public:
  explicit LiveRules(const TChannelSettings& settings);

  uint8_t OutputKey(int channel, uint8_t key) const { return keys_[channel][key]; }
  bool Muted(int channel) const { return muted_[channel]; }
  // kKeep on muted channels: a muted note sounds nowhere, so it collides
  // with nothing (as in the file conversion).
  CollisionRepair Collisions(int channel) const { return collisions_[channel]; }
  // Some channel's settings ask to keep its register, which is not done live:
  // the program says so once.
  bool KeepRegisterAsked() const { return keepRegisterAsked_; }

 private:
  std::array<std::array<uint8_t, kKeyCount>, kChannelCount> keys_{};
  std::array<bool, kChannelCount> muted_{};
  std::array<CollisionRepair, kChannelCount> collisions_{};
  bool keepRegisterAsked_ = false;
};

// A short MIDI message (a channel message: two or three bytes).
struct LiveMessage {
  std::array<uint8_t, 3> bytes{};
  uint8_t size = 0;

  std::span<const uint8_t> Bytes() const { return {bytes.data(), size}; }
  bool operator==(const LiveMessage&) const = default;
};

// What goes out in place of one input message.
struct LiveOutput {
  // The messages to send, in order, at the input's time. Empty where the
  // input is left out, or passes as it is.
  std::span<const LiveMessage> messages;
  // The input goes out byte for byte (system messages, and anything that is
  // not a well-formed channel message); `messages` is then empty.
  bool passesInput = false;
};

class LiveMap {
 public:
  // The most messages one input can turn into: a panic (CC 123 or CC 120)
  // ends every output key of its channel, then passes; a collision repaired
  // by shortening ends the notes sounding on one key (at most
  // kMostSoundingPerKey are counted there), then starts its own.
  static constexpr size_t kMostSoundingPerKey = kKeyCount;
  static constexpr size_t kMostMessagesPerInput = kKeyCount + 1;
  static_assert(kMostSoundingPerKey + 1 <= kMostMessagesPerInput);
  // The velocity of a note-off the mapper adds (a repair, a panic, the end of
  // live play), as the file repairs write it.
  static constexpr uint8_t kAddedNoteOffVelocity = 0x40;
  // Notes held on one input key under this many different mappings (the
  // settings changed while it was struck again) are remembered; a note-on
  // beyond them passes, mapped, and is not remembered (nor counted).
  static constexpr size_t kMappingsPerKey = 4;

  LiveMap() = default;

  // Maps one whole MIDI message by `rules`. The output stays valid until the
  // next call. Does not allocate, lock or throw.
  LiveOutput Map(std::span<const uint8_t> message, const LiveRules& rules) noexcept {
    if (message.size() == 3 && PlainNote(message.data(), rules)) [[likely]] {
      return {.messages = std::span<const LiveMessage>(out_.data(), 1), .passesInput = false};
    }
    return MapAnyOther(message, rules);
  }

  // The end of live play: a note-off (8n key 40) for each output key still
  // sounding, channel by channel and in rising key order, at most
  // `out.size()` of them; the next call goes on where this one stopped, and
  // 0 means nothing sounds any more. Everything remembered is forgotten once
  // every key has been ended.
  size_t EndSounding(std::span<LiveMessage> out) noexcept;

  // Forgets every note, as at the start.
  void Reset() noexcept;

  // Notes counted as sounding on an output key (for tests and the panic).
  unsigned Sounding(int channel, uint8_t outputKey) const { return outputKeys_[channel][outputKey].sounding; }

 private:
  // Notes held on one input key with one mapping: how they went out.
  struct Held {
    uint8_t outputKey = 0;
    bool muted = false;
    bool ended = false;  // ended by a repair: their own note-offs are left out
    uint8_t count = 0;
  };
  static constexpr uint8_t kMostPerRun = UINT8_MAX;
  // What sounds on one output key, counting notes of every input key.
  struct OutputKey {
    uint8_t sounding = 0;
    uint8_t inputKey = 0;  // the input key of the last note started there
    uint16_t skips = 0;    // merge: note-offs still to leave out on this key
  };
  static_assert(kMostSoundingPerKey <= UINT8_MAX);

  // Nearly every message, taken inline by Map (bench/live_benchmark.cpp
  // measures it): a note-on or note-off on a channel that keeps its
  // collisions, on an output key with no note-off to leave out and room to
  // count, and on an input key that holds nothing, or holds notes the rule
  // in force sent (one run, not ended). There the general way (NoteOn,
  // NoteOff) comes to this: a start is counted and remembered, the end of a
  // remembered note uncounted and forgotten, the end of none mapped by the
  // rule. False, having done nothing, for any other message.
  bool PlainNote(const uint8_t* message, const LiveRules& rules) noexcept {
    const uint8_t status = message[0];
    const uint8_t key = message[1];
    if (!smf::IsNoteStatus(status) || ((key | message[2]) & 0x80) != 0) return false;  // 8n or 9n, whole
    const uint8_t channel = smf::ChannelOf(status);
    const uint8_t outputKey = rules.OutputKey(channel, key);
    const bool muted = rules.Muted(channel);
    uint8_t& used = used_[channel][key];
    Held& run = runs_[0][channel][key];
    OutputKey& output = outputKeys_[channel][outputKey];
    const bool runInForce =
        run.outputKey == outputKey && run.muted == muted && !run.ended && run.count < kMostPerRun;
    if (rules.Collisions(channel) != CollisionRepair::kKeep || output.skips != 0 ||
        output.sounding >= kMostSoundingPerKey || used > 1 || (used == 1 && !runInForce)) {
      return false;
    }
    const bool starts = (status & 0x10) != 0 && message[2] != 0;  // 9n with a velocity
    const int change = int{starts} - int{!starts && used != 0};
    const auto count = static_cast<uint8_t>(run.count * used + change);  // a stale count where nothing is held
    run = {.outputKey = outputKey, .muted = muted, .ended = false, .count = count};
    used = count != 0;
    output.sounding = static_cast<uint8_t>(std::max(0, output.sounding + (muted ? 0 : change)));
    output.inputKey = starts && !muted ? key : output.inputKey;
    out_[0] = {.bytes = {status, outputKey, muted ? uint8_t{0} : message[2]}, .size = 3};
    return true;
  }
  LiveOutput MapAnyOther(std::span<const uint8_t> message, const LiveRules& rules) noexcept;

  void NoteOn(uint8_t channel, uint8_t key, uint8_t velocity, const LiveRules& rules) noexcept;
  void NoteOff(const uint8_t* message, const LiveRules& rules) noexcept;
  void Aftertouch(const uint8_t* message, const LiveRules& rules) noexcept;
  void Panic(const uint8_t* message) noexcept;
  void EndKeyForRepair(uint8_t channel, uint8_t outputKey) noexcept;
  bool Remember(uint8_t channel, uint8_t key, uint8_t outputKey, bool muted) noexcept;
  void ForgetChannel(uint8_t channel) noexcept;
  void Emit(uint8_t status, uint8_t first, uint8_t second) noexcept;
  void Copy(std::span<const uint8_t> message) noexcept;  // a channel message as it is

  // Each input key's held notes, earliest first, as runs of one mapping:
  // `used_` of them, run i of a channel's key at runs_[i][channel][key], so
  // that the first runs, nearly the only ones ever used, lie together.
  std::array<std::array<std::array<Held, kKeyCount>, kChannelCount>, kMappingsPerKey> runs_{};
  std::array<std::array<uint8_t, kKeyCount>, kChannelCount> used_{};
  std::array<std::array<OutputKey, kKeyCount>, kChannelCount> outputKeys_{};
  std::array<LiveMessage, kMostMessagesPerInput> out_{};
  size_t outCount_ = 0;
  // EndSounding: the next channel * kKeyCount + key to look at.
  size_t endCursor_ = 0;
};

// Hands settings snapshots from one owner thread to the real-time thread
// without a lock: the owner offers a snapshot through an atomic pointer; the
// real-time thread takes it when it next asks for the snapshot in force, and
// puts the one it replaces in a "retired" slot, which the owner frees. The
// real-time thread takes a new snapshot only while that slot is empty, so it
// never has to free one itself. An offered snapshot that was never taken is
// freed by the owner's next offer.
class LiveRulesHandover {
 public:
  explicit LiveRulesHandover(std::unique_ptr<const LiveRules> first);
  // Frees every snapshot: the real-time thread must no longer ask.
  ~LiveRulesHandover();
  LiveRulesHandover(const LiveRulesHandover&) = delete;
  LiveRulesHandover& operator=(const LiveRulesHandover&) = delete;

  // Owner thread.
  void Offer(std::unique_ptr<const LiveRules> next);
  // Frees the snapshot the real-time thread has retired, if any.
  void Collect();
  // The last snapshot offered is in force on the real-time thread.
  bool Taken() const { return pending_.load(std::memory_order_acquire) == nullptr; }

  // Real-time thread: the snapshot in force, a newly offered one once the
  // retired slot is free.
  const LiveRules& Current() noexcept;

 private:
  const LiveRules* current_;  // the real-time thread's
  std::atomic<const LiveRules*> pending_{nullptr};
  std::atomic<const LiveRules*> retired_{nullptr};
  static_assert(std::atomic<const LiveRules*>::is_always_lock_free);
};

}  // namespace varnel
