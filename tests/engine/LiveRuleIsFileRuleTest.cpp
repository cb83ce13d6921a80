// The live mapper and the file conversion apply one rule: random note and
// controller messages on 16 channels, mapped live one at a time and written
// as a Standard MIDI File for the byte pass, come out the same, message for
// message. With collisions repaired live, no note starts on a key that
// sounds from another input key, and nothing is left sounding.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <random>
#include <vector>

#include "TestSupport.h"
#include "engine/LiveMap.h"
#include "engine/MidiGrammar.h"

namespace varnel::live_rule_test {
namespace {

using test::Bytes;
using Message = std::vector<uint8_t>;

constexpr int kMessageCount = 10000;

TChannelSettings Settings(const std::function<void(SettingsFields&)>& change) {
  SettingsFields fields = SettingsFields::Defaults();
  change(fields);
  return ReadSettings(fields);
}

// Settings that reach every part of the rule: lines of several slopes,
// the shared shift table and channels' own, ranges folded and clamped, mutes.
std::vector<TChannelSettings> SeveralSettings() {
  return {
      Settings([](SettingsFields&) {}),
      Settings([](SettingsFields& f) {
        for (int ch = 0; ch < kChannelCount; ++ch) {
          f.SlopeText(ch) = ch % 3 == 0 ? "-1" : ch % 3 == 1 ? "0.5" : "1.75";
          f.BaseText(ch) = std::to_string(50 + ch);
          f.ShiftOn(ch) = ch % 2 == 0;
          f.Mute(ch) = ch % 5 == 4;
        }
        for (int pc = 0; pc < kPitchClassCount; ++pc) f.ShiftText(pc) = std::to_string(pc % 4 - 2);
        f.channelShifts[2] = PitchShifts{0, -1, 0, -1, 0, 0, 1, 0, -1, 0, -1, 0};
      }),
      Settings([](SettingsFields& f) {
        for (int ch = 0; ch < kChannelCount; ++ch) {
          f.SlopeText(ch) = ch < 8 ? "-2" : "3";
          f.BaseText(ch) = "64.5";
          f.repairs[ch].low = static_cast<uint8_t>(36 + ch);
          f.repairs[ch].high = static_cast<uint8_t>(84 - ch);
          f.repairs[ch].outOfRange = ch % 2 == 0 ? OutOfRange::kFold : OutOfRange::kClamp;
        }
      }),
  };
}

// Note-ons, note-offs (8n, and 9n with velocity 0) and controllers, on
// random channels and keys. Controllers 120 to 127 (channel mode messages,
// the panics among them) are left out: the file conversion copies them,
// while live play acts on a panic.
std::vector<Message> RandomMessages(uint32_t seed) {
  std::mt19937 random(seed);
  const auto below = [&](int n) { return static_cast<uint8_t>(std::uniform_int_distribution<int>(0, n - 1)(random)); };
  std::vector<Message> messages;
  for (int i = 0; i < kMessageCount; ++i) {
    const uint8_t channel = below(kChannelCount);
    const auto on = static_cast<uint8_t>(0x90 | channel);
    switch (below(4)) {
      case 0: messages.push_back({on, below(128), static_cast<uint8_t>(1 + below(127))}); break;
      case 1: messages.push_back({static_cast<uint8_t>(0x80 | channel), below(128), below(128)}); break;
      case 2: messages.push_back({on, below(128), 0}); break;
      default: messages.push_back({static_cast<uint8_t>(0xB0 | channel), below(120), below(128)});
    }
  }
  return messages;
}

// One track of the messages, each with its status byte and a delta time of
// 0 or 1 tick.
Bytes AsFile(const std::vector<Message>& messages) {
  Bytes events;
  for (size_t i = 0; i < messages.size(); ++i) {
    events.push_back(static_cast<uint8_t>(i % 2));
    events.insert(events.end(), messages[i].begin(), messages[i].end());
  }
  events.insert(events.end(), {0x00, 0xFF, 0x2F, 0x00});
  return test::Smf({test::Track(events)});
}

// The channel messages of a converted file of AsFile's form, in order.
std::vector<Message> MessagesOf(const Bytes& file) {
  constexpr size_t kEventsStart = 14 + 8;  // the header chunk, the track's name and length
  std::vector<Message> messages;
  size_t pos = kEventsStart;
  while (true) {
    const uint8_t delta = file.at(pos++);
    EXPECT_LT(delta, 0x80);
    const uint8_t status = file.at(pos);
    if (status == 0xFF) break;
    const size_t size = 1 + smf::ChannelDataBytes(status);
    const auto begin = file.begin() + static_cast<ptrdiff_t>(pos);
    messages.emplace_back(begin, begin + static_cast<ptrdiff_t>(size));
    pos += size;
  }
  return messages;
}

std::vector<Message> Concatenated(LiveMap& map, const LiveRules& rules, const std::vector<Message>& messages) {
  std::vector<Message> out;
  for (const Message& message : messages) {
    const LiveOutput output = map.Map(message, rules);
    EXPECT_FALSE(output.passesInput);
    for (const LiveMessage& m : output.messages) out.emplace_back(m.Bytes().begin(), m.Bytes().end());
  }
  return out;
}

TEST(LiveRuleIsFileRule, RandomMessagesComeOutAsTheFileConversionWritesThem) {
  const std::vector<TChannelSettings> settings = SeveralSettings();
  for (size_t s = 0; s < settings.size(); ++s) {
    const std::vector<Message> messages = RandomMessages(static_cast<uint32_t>(29 + s));
    const test::PassResult converted = test::RunPass(AsFile(messages), settings[s]);
    ASSERT_FALSE(converted.outcome.stop) << "settings " << s;
    const std::vector<Message> fileMessages = MessagesOf(converted.output);
    ASSERT_EQ(fileMessages.size(), messages.size());

    LiveMap map;
    const LiveRules rules(settings[s]);
    const std::vector<Message> live = Concatenated(map, rules, messages);
    ASSERT_EQ(live.size(), fileMessages.size()) << "settings " << s;
    size_t changed = 0;
    for (size_t i = 0; i < live.size(); ++i) {
      ASSERT_EQ(live[i], fileMessages[i]) << "settings " << s << ", message " << i;
      changed += live[i] != messages[i];
    }
    // The defaults change nothing; the others most notes.
    if (s == 0) {
      EXPECT_EQ(changed, 0u);
    } else {
      EXPECT_GT(changed, messages.size() / 3) << "settings " << s;
    }
  }
}

// Notes as a player makes them: a note-on on a key not yet held, or the
// note-off (8n or 9n with velocity 0) of a held one; controllers between;
// at the end every held key is let go, in random order.
std::vector<Message> PlayedNotes(uint32_t seed) {
  std::mt19937 random(seed);
  const auto below = [&](int n) { return static_cast<uint8_t>(std::uniform_int_distribution<int>(0, n - 1)(random)); };
  std::vector<std::pair<uint8_t, uint8_t>> held;  // channel, key
  std::vector<Message> messages;
  const auto release = [&](size_t which) {
    const auto [channel, key] = held[which];
    held.erase(held.begin() + static_cast<ptrdiff_t>(which));
    messages.push_back(below(2) == 0 ? Message{static_cast<uint8_t>(0x80 | channel), key, below(128)}
                                     : Message{static_cast<uint8_t>(0x90 | channel), key, 0});
  };
  for (int i = 0; i < kMessageCount; ++i) {
    const uint8_t choice = below(8);
    if (choice < 3 || held.empty()) {
      // Near middle C, so that many keys meet on few output keys.
      const uint8_t channel = below(kChannelCount);
      const auto key = static_cast<uint8_t>(48 + below(24));
      if (std::find(held.begin(), held.end(), std::pair{channel, key}) != held.end()) continue;
      held.emplace_back(channel, key);
      messages.push_back({static_cast<uint8_t>(0x90 | channel), key, static_cast<uint8_t>(1 + below(127))});
    } else if (choice < 6) {
      release(below(static_cast<int>(held.size())));
    } else {
      messages.push_back({static_cast<uint8_t>(0xB0 | below(kChannelCount)), below(120), below(128)});
    }
  }
  while (!held.empty()) release(below(static_cast<int>(held.size())));
  return messages;
}

// What sounds in the output, seen only from outside: each note-on sent is
// put down to the input key whose message sent it; each note-off ends the
// earliest note sounding on its key.
class OutputWatch {
 public:
  // Checks one message sent for an input message with key `inputKey`.
  void Sent(const LiveMessage& message, uint8_t inputKey) {
    const uint8_t kind = message.bytes[0] & 0xF0;
    if (kind != 0x80 && kind != 0x90) return;
    std::deque<uint8_t>& sounding = sounding_[message.bytes[0] & 0x0F][message.bytes[1]];
    if (kind == 0x90 && message.bytes[2] > 0) {
      shared_ += std::any_of(sounding.begin(), sounding.end(), [&](uint8_t from) { return from != inputKey; });
      sounding.push_back(inputKey);
      ++starts_;
    } else if (!sounding.empty()) {
      sounding.pop_front();
    }
  }
  size_t StillSounding() const {
    size_t count = 0;
    for (const auto& channel : sounding_) {
      for (const auto& key : channel) count += key.size();
    }
    return count;
  }
  size_t Starts() const { return starts_; }
  // Note-ons sent on a key sounding from another input key.
  size_t Shared() const { return shared_; }

 private:
  std::array<std::array<std::deque<uint8_t>, kKeyCount>, kChannelCount> sounding_;
  size_t starts_ = 0;
  size_t shared_ = 0;
};

TEST(LiveRuleIsFileRule, RepairedCollisionsLeaveNoKeySharedAndNothingSounding) {
  // Slope 0.5 and 0.25: two to four neighbouring keys share an output key.
  // Shorten and merge on alternate channels, one channel muted; and the
  // same kept, where keys are shared (which shows the watch sees them).
  const auto settings = [](bool repaired) {
    return Settings([&](SettingsFields& f) {
      for (int ch = 0; ch < kChannelCount; ++ch) {
        f.SlopeText(ch) = ch % 4 == 3 ? "0.25" : "0.5";
        if (repaired) f.repairs[ch].collisions = ch % 2 == 0 ? CollisionRepair::kShorten : CollisionRepair::kMerge;
      }
      f.Mute(5) = true;
    });
  };
  const LiveRules repaired(settings(true));
  const LiveRules kept(settings(false));
  for (const uint32_t seed : {1u, 2u, 3u}) {
    const std::vector<Message> messages = PlayedNotes(seed);
    LiveMap map;
    OutputWatch watch;
    size_t notOneForOne = 0;
    for (const Message& message : messages) {
      const LiveOutput output = map.Map(message, repaired);
      notOneForOne += output.messages.size() != 1;
      for (const LiveMessage& sent : output.messages) watch.Sent(sent, message[1]);
    }
    EXPECT_EQ(watch.Shared(), 0u) << "seed " << seed;
    EXPECT_EQ(watch.StillSounding(), 0u) << "seed " << seed;
    EXPECT_GT(watch.Starts(), 1000u) << "seed " << seed;
    EXPECT_GT(notOneForOne, 200u) << "seed " << seed;
    for (int ch = 0; ch < kChannelCount; ++ch) {
      for (int key = 0; key < kKeyCount; ++key) EXPECT_EQ(map.Sounding(ch, static_cast<uint8_t>(key)), 0u);
    }

    LiveMap keptMap;
    OutputWatch keptWatch;
    for (const Message& message : messages) {
      for (const LiveMessage& sent : keptMap.Map(message, kept).messages) keptWatch.Sent(sent, message[1]);
    }
    EXPECT_GT(keptWatch.Shared(), 100u) << "seed " << seed;
  }
}

}  // namespace
}  // namespace varnel::live_rule_test
