#include "engine/LiveMap.h"

#include <algorithm>

#include "engine/MidiGrammar.h"

namespace varnel {

namespace {


// A channel message whose length fits its status and whose data bytes are
// data bytes; anything else passes as it is.
bool WellFormedChannelMessage(std::span<const uint8_t> message) {
  if (message.empty() || !smf::IsChannelMessage(message[0])) return false;
  if (message.size() != size_t{1} + smf::ChannelDataBytes(message[0])) return false;
  const uint8_t data = message.size() == 3 ? message[1] | message[2] : message[1];
  return !smf::IsStatusByte(data);
}

}  // namespace

LiveRules::LiveRules(const TChannelSettings& settings) {
  // The register needs the whole part, which live play never has.
  TChannelSettings live = settings;
  live.RegisterOctaves = {};
  for (int channel = 0; channel < kChannelCount; ++channel) {
    for (int key = 0; key < kKeyCount; ++key) {
      keys_[channel][key] = ApplyNoteRule(live, channel, static_cast<uint8_t>(key)).note;
    }
    muted_[channel] = settings.Mute[channel] != 0;
    collisions_[channel] = muted_[channel] ? CollisionRepair::kKeep : settings.Repairs[channel].collisions;
    keepRegisterAsked_ = keepRegisterAsked_ || settings.Repairs[channel].keepRegister;
  }
}

LiveOutput LiveMap::MapAnyOther(std::span<const uint8_t> message, const LiveRules& rules) noexcept {
  outCount_ = 0;
  if (!WellFormedChannelMessage(message)) return {.messages = {}, .passesInput = true};
  const uint8_t status = message[0];
  const uint8_t channel = smf::ChannelOf(status);
  switch (smf::NibbleOf(status)) {
    case smf::kNoteOnNibble:
      if (message[2] > 0) {
        NoteOn(channel, message[1], message[2], rules);
        break;
      }
      [[fallthrough]];  // a note-on with velocity 0 ends a note
    case smf::kNoteOffNibble: NoteOff(message.data(), rules); break;
    case smf::kPolyAftertouchNibble: Aftertouch(message.data(), rules); break;
    case smf::kControllerNibble:
      if (message[1] == smf::kAllNotesOff || message[1] == smf::kAllSoundOff) {
        Panic(message.data());
        break;
      }
      [[fallthrough]];
    default: Copy(message);
  }
  return {.messages = std::span<const LiveMessage>(out_.data(), outCount_), .passesInput = false};
}

void LiveMap::NoteOn(uint8_t channel, uint8_t key, uint8_t velocity, const LiveRules& rules) noexcept {
  const uint8_t outputKey = rules.OutputKey(channel, key);
  const uint8_t status = smf::NoteOnStatus(channel);
  if (rules.Muted(channel)) {
    // Sent with velocity 0, as the file conversion writes it; remembered so
    // that its note-off goes to the same key, but sounding nowhere.
    Emit(status, outputKey, 0);
    Remember(channel, key, outputKey, true);
    return;
  }
  OutputKey& output = outputKeys_[channel][outputKey];
  const bool collides = output.sounding > 0 && output.inputKey != key;
  if (collides && rules.Collisions(channel) == CollisionRepair::kMerge) {
    // Left out; the next note-off on its key is left out in its place, so
    // that the key ends with the last of its notes.
    if (output.skips < UINT16_MAX && Remember(channel, key, outputKey, false)) ++output.skips;
    return;
  }
  if (collides && rules.Collisions(channel) == CollisionRepair::kShorten) EndKeyForRepair(channel, outputKey);
  Emit(status, outputKey, velocity);
  if (output.sounding < kMostSoundingPerKey && Remember(channel, key, outputKey, false)) {
    ++output.sounding;
    output.inputKey = key;
  }
}

void LiveMap::NoteOff(const uint8_t* message, const LiveRules& rules) noexcept {
  const uint8_t status = message[0];
  const uint8_t channel = smf::ChannelOf(status);
  const uint8_t key = message[1];
  const uint8_t velocity = message[2];
  uint8_t& used = used_[channel][key];
  if (used == 0) {
    // No note-on remembered (before live play began, or after a panic).
    Emit(status, rules.OutputKey(channel, key), rules.Muted(channel) ? 0 : velocity);
    return;
  }
  // The earliest note held on the key ends, as in the file's reading.
  const Held note = runs_[0][channel][key];
  if (--runs_[0][channel][key].count == 0) {
    for (size_t run = 1; run < used; ++run) runs_[run - 1][channel][key] = runs_[run][channel][key];
    runs_[--used][channel][key] = {};
  }
  if (note.ended) return;  // a repair has ended it already
  if (note.muted) {
    Emit(status, note.outputKey, 0);
    return;
  }
  OutputKey& output = outputKeys_[channel][note.outputKey];
  if (output.skips > 0) {
    --output.skips;
    return;
  }
  Emit(status, note.outputKey, velocity);
  if (output.sounding > 0) --output.sounding;
}

void LiveMap::Aftertouch(const uint8_t* message, const LiveRules& rules) noexcept {
  const uint8_t channel = smf::ChannelOf(message[0]);
  const uint8_t key = message[1];
  const uint8_t used = used_[channel][key];
  // The pressure belongs to the key's latest note, wherever it went.
  const uint8_t outputKey = used > 0 ? runs_[used - 1][channel][key].outputKey : rules.OutputKey(channel, key);
  Emit(message[0], outputKey, message[2]);
}

void LiveMap::Panic(const uint8_t* message) noexcept {
  const uint8_t channel = smf::ChannelOf(message[0]);
  for (int key = 0; key < kKeyCount; ++key) {
    if (outputKeys_[channel][key].sounding > 0) {
      Emit(smf::NoteOffStatus(channel), static_cast<uint8_t>(key), kAddedNoteOffVelocity);
    }
  }
  Copy({message, 3});
  ForgetChannel(channel);
}

void LiveMap::EndKeyForRepair(uint8_t channel, uint8_t outputKey) noexcept {
  OutputKey& output = outputKeys_[channel][outputKey];
  for (unsigned note = 0; note < output.sounding; ++note) Emit(smf::NoteOffStatus(channel), outputKey, kAddedNoteOffVelocity);
  output.sounding = 0;
  output.skips = 0;
  // Every note that went to the key has ended now (those a merge left out
  // too): their own note-offs must not end the new note.
  for (int key = 0; key < kKeyCount; ++key) {
    for (size_t run = 0; run < used_[channel][key]; ++run) {
      Held& held = runs_[run][channel][key];
      if (held.outputKey == outputKey && !held.muted) held.ended = true;
    }
  }
}

bool LiveMap::Remember(uint8_t channel, uint8_t key, uint8_t outputKey, bool muted) noexcept {
  uint8_t& used = used_[channel][key];
  if (used > 0) {
    Held& last = runs_[used - 1][channel][key];
    if (last.outputKey == outputKey && last.muted == muted && !last.ended && last.count < kMostPerRun) {
      ++last.count;
      return true;
    }
  }
  if (used == kMappingsPerKey) return false;
  runs_[used++][channel][key] = {.outputKey = outputKey, .muted = muted, .ended = false, .count = 1};
  return true;
}

void LiveMap::ForgetChannel(uint8_t channel) noexcept {
  for (auto& run : runs_) run[channel] = {};
  used_[channel] = {};
  outputKeys_[channel] = {};
}

void LiveMap::Emit(uint8_t status, uint8_t first, uint8_t second) noexcept {
  out_[outCount_++] = {.bytes = {status, first, second}, .size = 3};
}

void LiveMap::Copy(std::span<const uint8_t> message) noexcept {
  LiveMessage& copy = out_[outCount_++];
  std::copy(message.begin(), message.end(), copy.bytes.begin());
  copy.size = static_cast<uint8_t>(message.size());
}

size_t LiveMap::EndSounding(std::span<LiveMessage> out) noexcept {
  constexpr size_t kEveryKey = size_t{kChannelCount} * kKeyCount;
  size_t count = 0;
  for (; count < out.size() && endCursor_ < kEveryKey; ++endCursor_) {
    const auto channel = static_cast<uint8_t>(endCursor_ / kKeyCount);
    const auto key = static_cast<uint8_t>(endCursor_ % kKeyCount);
    if (outputKeys_[channel][key].sounding > 0) {
      out[count++] = {.bytes = {smf::NoteOffStatus(channel), key, kAddedNoteOffVelocity}, .size = 3};
    }
  }
  if (endCursor_ == kEveryKey) Reset();
  return count;
}

void LiveMap::Reset() noexcept {
  runs_ = {};
  used_ = {};
  outputKeys_ = {};
  endCursor_ = 0;
}

LiveRulesHandover::LiveRulesHandover(std::unique_ptr<const LiveRules> first) : current_(first.release()) {}

LiveRulesHandover::~LiveRulesHandover() {
  delete current_;
  delete pending_.load();
  delete retired_.load();
}

void LiveRulesHandover::Offer(std::unique_ptr<const LiveRules> next) {
  Collect();
  // One the real-time thread never took: it has not seen it either.
  delete pending_.exchange(next.release(), std::memory_order_acq_rel);
}

void LiveRulesHandover::Collect() { delete retired_.exchange(nullptr, std::memory_order_acq_rel); }

const LiveRules& LiveRulesHandover::Current() noexcept {
  // Only this thread fills the retired slot, and the owner only empties it:
  // seen empty here, it stays empty until the store below.
  if (retired_.load(std::memory_order_acquire) == nullptr) {
    if (const LiveRules* next = pending_.exchange(nullptr, std::memory_order_acq_rel)) {
      retired_.store(current_, std::memory_order_release);
      current_ = next;
    }
  }
  return *current_;
}

}  // namespace varnel
