// The live mapper, as tables of message sequences: each input message and
// the messages that go out in its place, written out by hand.
#include "engine/LiveMap.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"

// Named, so that its helpers meet no other test's in a unity build.
namespace varnel::live_map_test {
namespace {

using test::Bytes;
using test::Hex;

TChannelSettings Settings(const std::function<void(SettingsFields&)>& change = [](SettingsFields&) {}) {
  SettingsFields fields = SettingsFields::Defaults();
  change(fields);
  return ReadSettings(fields);
}

// Ch1 (index 0) mirrored around D3 (62): 60 (3C) goes to 64 (40), 64 to 60.
void MirrorCh1(SettingsFields& fields) {
  fields.SlopeText(0) = "-1";
  fields.BaseText(0) = "62";
}
// Every key of Ch1 goes to 60 (3C).
void FlattenCh1(SettingsFields& fields) { fields.SlopeText(0) = "0"; }

// What goes out for one input, as hex; "pass" for the input as it is.
std::string Out(const LiveOutput& output) {
  if (output.passesInput) return "pass";
  std::string text;
  for (const LiveMessage& message : output.messages) {
    for (const uint8_t byte : message.Bytes()) {
      static constexpr char kDigits[] = "0123456789ABCDEF";
      text += text.empty() || text.back() == '|' ? "" : " ";
      text += kDigits[byte >> 4];
      text += kDigits[byte & 0xF];
    }
    text += "|";
  }
  return text;
}

// One message in, and what goes out, by the case's settings `rules`.
// Expected messages are written "80 3C 40| 90 3C 64|": each one closed by a
// bar; "" for nothing.
struct Step {
  int rules;
  const char* input;
  const char* expected;
};

struct SequenceCase {
  const char* name;
  std::vector<TChannelSettings> rules;
  std::vector<Step> steps;
};

void PrintTo(const SequenceCase& c, std::ostream* out) { *out << c.name; }

std::string Normalized(const char* expected) {
  std::string text;
  for (const char c : std::string(expected)) {
    if (c == ' ' && (text.empty() || text.back() == '|' || text.back() == ' ')) continue;
    text += c;
  }
  return text;
}

// The case run from a fresh mapper: the outputs step by step.
std::vector<std::string> RunSequence(const SequenceCase& c) {
  std::vector<LiveRules> rules;
  for (const TChannelSettings& settings : c.rules) rules.emplace_back(settings);
  LiveMap map;
  std::vector<std::string> outputs;
  for (const Step& step : c.steps) outputs.push_back(Out(map.Map(Hex(step.input), rules[step.rules])));
  return outputs;
}

class LiveSequence : public testing::TestWithParam<SequenceCase> {};

TEST_P(LiveSequence, SendsWhatTheTableSays) {
  const SequenceCase& c = GetParam();
  const std::vector<std::string> outputs = RunSequence(c);
  for (size_t i = 0; i < c.steps.size(); ++i) {
    EXPECT_EQ(outputs[i], Normalized(c.steps[i].expected)) << "step " << i << ": " << c.steps[i].input;
  }
}

// The mapper keeps no state outside itself: the same sequence from a fresh
// mapper, and again after Reset(), gives the same output.
TEST_P(LiveSequence, SameSequenceTwiceGivesTheSameOutput) {
  const SequenceCase& c = GetParam();
  EXPECT_EQ(RunSequence(c), RunSequence(c));
  std::vector<LiveRules> rules;
  for (const TChannelSettings& settings : c.rules) rules.emplace_back(settings);
  LiveMap map;
  std::vector<std::string> first;
  std::vector<std::string> second;
  for (const Step& step : c.steps) first.push_back(Out(map.Map(Hex(step.input), rules[step.rules])));
  map.Reset();
  for (const Step& step : c.steps) second.push_back(Out(map.Map(Hex(step.input), rules[step.rules])));
  EXPECT_EQ(first, second);
}

// Two input keys on one output key (A = 40, B = 43, both to 3C), under each
// collision repair, with A's or B's note-off first.
std::vector<SequenceCase> CollisionCases() {
  const auto flat = [](CollisionRepair repair) {
    return Settings([&](SettingsFields& f) {
      FlattenCh1(f);
      f.repairs[0].collisions = repair;
    });
  };
  return {
      {"KeepAFirst", {flat(CollisionRepair::kKeep)},
       {{0, "90 40 64", "90 3C 64|"}, {0, "90 43 50", "90 3C 50|"},
        {0, "80 40 00", "80 3C 00|"}, {0, "80 43 00", "80 3C 00|"}}},
      {"KeepBFirst", {flat(CollisionRepair::kKeep)},
       {{0, "90 40 64", "90 3C 64|"}, {0, "90 43 50", "90 3C 50|"},
        {0, "80 43 00", "80 3C 00|"}, {0, "80 40 00", "80 3C 00|"}}},
      // The sounding note ends just before the new one (8n key 40); its own
      // note-off is left out when it comes.
      {"ShortenAFirst", {flat(CollisionRepair::kShorten)},
       {{0, "90 40 64", "90 3C 64|"}, {0, "90 43 50", "80 3C 40| 90 3C 50|"},
        {0, "80 40 00", ""}, {0, "80 43 11", "80 3C 11|"}}},
      // A passed note-off keeps its form (9n velocity 0) with its key changed.
      {"ShortenBFirst", {flat(CollisionRepair::kShorten)},
       {{0, "90 40 64", "90 3C 64|"}, {0, "90 43 50", "80 3C 40| 90 3C 50|"},
        {0, "90 43 00", "90 3C 00|"}, {0, "90 40 00", ""}}},
      // Only the first note-on and the last note-off go out.
      {"MergeAFirst", {flat(CollisionRepair::kMerge)},
       {{0, "90 40 64", "90 3C 64|"}, {0, "90 43 50", ""},
        {0, "80 40 00", ""}, {0, "80 43 22", "80 3C 22|"}}},
      {"MergeBFirst", {flat(CollisionRepair::kMerge)},
       {{0, "90 40 64", "90 3C 64|"}, {0, "90 43 50", ""},
        {0, "80 43 00", ""}, {0, "80 40 33", "80 3C 33|"}}},
      // The same key struck twice is no collision; a second key then ends
      // both its notes.
      {"ShortenEndsEveryNoteOnTheKey", {flat(CollisionRepair::kShorten)},
       {{0, "90 40 64", "90 3C 64|"}, {0, "90 40 65", "90 3C 65|"},
        {0, "90 43 50", "80 3C 40| 80 3C 40| 90 3C 50|"},
        {0, "80 40 00", ""}, {0, "80 40 00", ""}, {0, "80 43 00", "80 3C 00|"}}},
  };
}

std::vector<SequenceCase> AllCases() {
  const TChannelSettings identity = Settings();
  const TChannelSettings mirrored = Settings(MirrorCh1);
  std::vector<SequenceCase> cases = {
      // The note-off follows its note-on's mapping, whatever the settings
      // are when it comes.
      {"SettingsChangeBetweenNoteOnAndNoteOff", {mirrored, identity},
       {{0, "90 3C 64", "90 40 64|"}, {1, "80 3C 40", "80 40 40|"},
        {1, "90 3C 64", "90 3C 64|"}, {0, "80 3C 00", "80 3C 00|"}}},
      {"NoteOffAsNoteOnWithVelocityZero", {mirrored, identity},
       {{0, "90 3C 64", "90 40 64|"}, {1, "90 3C 00", "90 40 00|"}}},
      // The note's pressure goes to its output key; with no note held, by
      // the settings now.
      {"AftertouchFollowsItsNote", {mirrored, identity},
       {{0, "90 3C 64", "90 40 64|"}, {1, "A0 3C 30", "A0 40 30|"},
        {1, "80 3C 40", "80 40 40|"}, {1, "A0 3C 10", "A0 3C 10|"}, {0, "A0 3C 10", "A0 40 10|"}}},
      // Muted: note-ons go out with velocity 0, as the file conversion
      // writes them, and so do their note-offs, even after the mute is
      // lifted; a muted note sounds nowhere, so a panic ends nothing.
      {"MuteSendsVelocityZero",
       {Settings([](SettingsFields& f) {
          f.SlopeText(1) = "-1";
          f.BaseText(1) = "62";
          f.Mute(1) = true;
        }),
        identity},
       {{0, "91 3C 64", "91 40 00|"}, {1, "81 3C 40", "81 40 00|"}, {0, "91 3E 64", "91 3E 00|"},
        {1, "91 3C 64", "91 3C 64|"}, {1, "B1 7B 00", "81 3C 40| B1 7B 00|"}, {0, "81 3E 40", "81 3E 00|"}}},
      // Slope 2 around 60 with the range 48..72: 67 gives 74, 50 gives 40;
      // folded by an octave into the range, or limited to its ends.
      {"FoldIntoTheRange",
       {Settings([](SettingsFields& f) {
          f.SlopeText(0) = "2";
          f.repairs[0].low = 48;
          f.repairs[0].high = 72;
          f.repairs[0].outOfRange = OutOfRange::kFold;
        })},
       {{0, "90 43 64", "90 3E 64|"}, {0, "90 32 64", "90 34 64|"}, {0, "90 3C 64", "90 3C 64|"},
        {0, "80 43 00", "80 3E 00|"}, {0, "80 32 00", "80 34 00|"}}},
      {"ClampToTheRange",
       {Settings([](SettingsFields& f) {
          f.SlopeText(0) = "2";
          f.repairs[0].low = 48;
          f.repairs[0].high = 72;
        })},
       {{0, "90 43 64", "90 48 64|"}, {0, "90 32 64", "90 30 64|"}, {0, "80 43 00", "80 48 00|"}}},
      // A channel's own shift table: C +1, D -2; the shared table (all 0
      // here) stays in force on the others.
      {"ChannelsOwnShiftTable",
       {Settings([](SettingsFields& f) {
          f.ShiftOn(2) = true;
          f.ShiftOn(3) = true;
          f.channelShifts[2] = PitchShifts{1, 0, -2};
        })},
       {{0, "92 3C 64", "92 3D 64|"}, {0, "92 3E 64", "92 3C 64|"}, {0, "93 3C 64", "93 3C 64|"}}},
      // Panic: a note-off for every output key held sounding on the
      // channel, rising, then the controller; the channel is forgotten, so a
      // late note-off is mapped by the settings now. Other channels keep
      // their notes.
      {"AllNotesOffAndAllSoundOffOnTwoChannels", {mirrored},
       {{0, "90 3C 64", "90 40 64|"}, {0, "90 40 64", "90 3C 64|"}, {0, "91 45 64", "91 45 64|"},
        {0, "91 30 64", "91 30 64|"},
        {0, "B0 7B 00", "80 3C 40| 80 40 40| B0 7B 00|"},
        {0, "80 3E 00", "80 3E 00|"},
        {0, "B1 78 00", "81 30 40| 81 45 40| B1 78 00|"},
        {0, "B1 78 00", "B1 78 00|"}}},
      // The sustain pedal passes as it is; notes under it end as usual.
      {"SustainPedalPasses", {mirrored},
       {{0, "90 3C 64", "90 40 64|"}, {0, "B0 40 7F", "B0 40 7F|"}, {0, "80 3C 40", "80 40 40|"},
        {0, "B0 40 00", "B0 40 00|"}}},
      {"NoteOffWithNothingRemembered",
       {mirrored, Settings([](SettingsFields& f) { f.Mute(0) = true; })},
       {{0, "80 3C 40", "80 40 40|"}, {0, "90 3C 00", "90 40 00|"}, {1, "80 3C 40", "80 3C 00|"}}},
      // Everything else passes unchanged: other controllers, program change,
      // channel pressure, pitch bend as they are; system exclusive,
      // real-time and system common messages, and anything malformed, as
      // the input.
      {"EverythingElsePasses", {mirrored},
       {{0, "B0 07 64", "B0 07 64|"}, {0, "C0 05", "C0 05|"}, {0, "D0 40", "D0 40|"}, {0, "E0 00 40", "E0 00 40|"},
        {0, "F0 7E 7F 09 01 F7", "pass"}, {0, "F8", "pass"}, {0, "F2 10 20", "pass"}, {0, "90 3C", "pass"},
        {0, "90 3C 80", "pass"}, {0, "3C 40", "pass"}}},
  };
  for (SequenceCase& c : CollisionCases()) cases.push_back(std::move(c));
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Tables, LiveSequence, testing::ValuesIn(AllCases()),
                         [](const testing::TestParamInfo<SequenceCase>& info) { return info.param.name; });

// The longest output of one message: the settings change from keep to
// shorten while 128 notes sound on one key (every input key of Ch1 flattened
// onto 60); the next key struck ends all of them before its own note-on.
TEST(LiveMap, LongestOutputIsBounded) {
  const LiveRules keep(Settings(FlattenCh1));
  const LiveRules shorten(Settings([](SettingsFields& f) {
    FlattenCh1(f);
    f.repairs[0].collisions = CollisionRepair::kShorten;
  }));
  LiveMap map;
  for (int key = 0; key < 128; ++key) {
    ASSERT_EQ(map.Map(Bytes{0x90, static_cast<uint8_t>(key), 0x64}, keep).messages.size(), 1u);
  }
  EXPECT_EQ(map.Sounding(0, 60), 128u);
  const LiveOutput output = map.Map(Hex("90 00 70"), shorten);
  ASSERT_EQ(output.messages.size(), LiveMap::kMostMessagesPerInput);
  for (size_t i = 0; i + 1 < output.messages.size(); ++i) EXPECT_EQ(Out({output.messages.subspan(i, 1)}), "80 3C 40|");
  EXPECT_EQ(Out({output.messages.last(1)}), "90 3C 70|");
  // Every earlier note's own note-off is left out, key 0's first one too;
  // its second ends the new note.
  for (int key = 0; key < 128; ++key) {
    EXPECT_EQ(Out(map.Map(Bytes{0x80, static_cast<uint8_t>(key), 0}, shorten)), "") << key;
  }
  EXPECT_EQ(Out(map.Map(Hex("80 00 00"), shorten)), "80 3C 00|");
}

// A held key struck again under more mappings than are remembered: the note
// beyond them passes mapped, is not remembered, and its note-off is mapped
// by the settings in force.
TEST(LiveMap, NoteBeyondTheRememberedMappingsPassesUnremembered) {
  std::vector<LiveRules> rules;
  for (int shift = 0; shift <= static_cast<int>(LiveMap::kMappingsPerKey); ++shift) {
    rules.emplace_back(Settings([&](SettingsFields& f) {
      f.SlopeText(0) = "0";
      f.BaseText(0) = std::to_string(60 + shift);
    }));
  }
  // Slope 0 around 60, 61, ... 64: every key goes to the base.
  const char* const noteOns[] = {"90 3C 64|", "90 3D 64|", "90 3E 64|", "90 3F 64|", "90 40 64|"};
  LiveMap map;
  for (size_t i = 0; i < rules.size(); ++i) EXPECT_EQ(Out(map.Map(Hex("90 3C 64"), rules[i])), noteOns[i]);
  EXPECT_EQ(map.Sounding(0, 0x40), 0u);
  const LiveRules& last = rules.back();
  EXPECT_EQ(Out(map.Map(Hex("80 3C 00"), last)), "80 3C 00|");
  EXPECT_EQ(Out(map.Map(Hex("80 3C 00"), last)), "80 3D 00|");
  EXPECT_EQ(Out(map.Map(Hex("80 3C 00"), last)), "80 3E 00|");
  EXPECT_EQ(Out(map.Map(Hex("80 3C 00"), last)), "80 3F 00|");
  EXPECT_EQ(Out(map.Map(Hex("80 3C 00"), last)), "80 40 00|");
}

// The end of live play: 8n key 40 for every output key sounding, channel by
// channel, keys rising; in as many calls as the room given takes; then
// nothing is remembered.
TEST(LiveMap, EndSoundingEndsEveryKeyInOrder) {
  const LiveRules rules(Settings(MirrorCh1));
  LiveMap map;
  for (const char* input : {"92 10 64", "90 3C 64", "90 40 64", "90 40 64", "9F 7F 01", "91 3C 00", "92 05 64"}) {
    map.Map(Hex(input), rules);
  }
  std::array<LiveMessage, 2> room;
  std::string ended;
  for (size_t count; (count = map.EndSounding(room)) > 0;) {
    ended += Out({std::span<const LiveMessage>(room).first(count)});
  }
  EXPECT_EQ(ended, "80 3C 40|80 40 40|82 05 40|82 10 40|8F 7F 40|");
  EXPECT_EQ(map.EndSounding(room), 0u);
  // Forgotten: a late note-off is mapped by the settings now.
  EXPECT_EQ(Out(map.Map(Hex("80 40 00"), rules)), "80 3C 00|");
}

// The owner offers snapshots; the real-time side takes one only while the
// retired slot is empty, so it never frees one.
TEST(LiveRulesHandover, TakesAnOfferOnceTheRetiredSlotIsEmpty) {
  const auto rulesFor = [](const char* base) {
    return std::make_unique<const LiveRules>(Settings([&](SettingsFields& f) {
      f.SlopeText(0) = "0";
      f.BaseText(0) = base;
    }));
  };
  LiveRulesHandover handover(rulesFor("10"));
  EXPECT_EQ(handover.Current().OutputKey(0, 60), 10);
  handover.Offer(rulesFor("20"));
  EXPECT_FALSE(handover.Taken());
  EXPECT_EQ(handover.Current().OutputKey(0, 60), 20);
  EXPECT_TRUE(handover.Taken());
  // The first is retired and not yet freed: the next offer waits for it.
  handover.Offer(rulesFor("30"));  // Offer collects first
  EXPECT_EQ(handover.Current().OutputKey(0, 60), 30);
  handover.Offer(rulesFor("40"));
  handover.Offer(rulesFor("50"));  // 40 was never taken: freed here
  EXPECT_EQ(handover.Current().OutputKey(0, 60), 50);
}

// Under the sanitizers: snapshots offered from one thread while another
// maps with them, none used after it is freed.
TEST(LiveRulesHandover, OffersWhileAnotherThreadMaps) {
  const TChannelSettings first = Settings();
  LiveRulesHandover handover(std::make_unique<const LiveRules>(first));
  std::atomic<bool> done = false;
  std::thread realtime([&] {
    LiveMap map;
    const Bytes on = Hex("90 3C 64");
    const Bytes off = Hex("80 3C 64");
    while (!done.load()) {
      const LiveRules& rules = handover.Current();
      map.Map(on, rules);
      map.Map(off, rules);
    }
  });
  for (int offer = 0; offer < 200; ++offer) {
    handover.Offer(std::make_unique<const LiveRules>(Settings([&](SettingsFields& f) {
      f.SlopeText(0) = "0";
      f.BaseText(0) = std::to_string(offer % 100);
    })));
  }
  done = true;
  realtime.join();
  // This thread now asks in its place: the last offer comes into force.
  handover.Collect();
  EXPECT_EQ(handover.Current().OutputKey(0, 60), 99);
}

}  // namespace
}  // namespace varnel::live_map_test
