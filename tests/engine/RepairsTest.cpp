// Repairs of range, register and collisions: the plan made from a reading of
// the file, and the pass that makes it, on small files written out byte by
// byte.
#include "engine/Repairs.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "TestSupport.h"
#include "engine/ConversionReport.h"
#include "engine/ConvertFile.h"
#include "engine/ConvertStream.h"
#include "engine/QuickWalk.h"
#include "engine/Messages.h"

namespace varnel {
namespace {

using test::Bytes;
using test::Hex;
using test::Smf;
using test::Track;

// Ch1 (index 0) with slope 0.5 around 60: 60 and 61 both give 60, 62 gives
// 61; the collisions repaired as asked.
SettingsFields HalfSlope(CollisionRepair collisions) {
  SettingsFields fields = SettingsFields::Defaults();
  fields.SlopeText(0) = "0.5";
  fields.repairs[0].collisions = collisions;
  return fields;
}

struct Converted {
  Bytes output;
  std::vector<std::string> log;
  PassOutcome outcome;
};

Converted Convert(const Bytes& file, const SettingsFields& fields) {
  const PreparedSettings settings(fields);
  PositionalMemory positional(file);
  MemorySource input(file);
  MemorySink output;
  test::RecordingLog log;
  const PassOutcome outcome = ConvertWithRepairs(settings, positional, input, output, log);
  return {output.Bytes(), log.lines, outcome};
}

std::vector<NoteEdit> Plan(const Bytes& file, const SettingsFields& fields, bool readRunningStatus = false) {
  PositionalMemory positional(file);
  return PlanRepairs(ReadSettings(fields), positional, readRunningStatus).edits;
}

// A (60) sounds when B (61) starts: both sound on output key 60.
const Bytes kCollision = Smf({Track(Hex(R"(
  00 90 3C 40               # t0   A on 60, status at 23
  10 90 3D 40               # t16  B on 61: a collision on 60, status at 27
  10 80 3C 00               # t32  A off, status at 31
  10 80 3D 00               # t48  B off, status at 35
  00 FF 2F 00
)"))});

TEST(CollisionPlanner, ShortenEndsTheSoundingNoteAndLeavesOutItsOwnEnd) {
  EXPECT_EQ(Plan(kCollision, HalfSlope(CollisionRepair::kShorten)),
            (std::vector<NoteEdit>{
                {.offset = 27, .kind = NoteEdit::Kind::kEndSoundingFirst, .channel = 0, .outputKey = 60, .noteOffs = 1},
                {.offset = 31, .kind = NoteEdit::Kind::kLeaveOutEnd, .channel = 0},
            }));
}

TEST(CollisionPlanner, MergeLeavesOutTheNoteOnAndTheNextEndOnItsKey) {
  EXPECT_EQ(Plan(kCollision, HalfSlope(CollisionRepair::kMerge)),
            (std::vector<NoteEdit>{
                {.offset = 27, .kind = NoteEdit::Kind::kLeaveOutStart, .channel = 0},
                {.offset = 31, .kind = NoteEdit::Kind::kLeaveOutEnd, .channel = 0},
            }));
}

TEST(CollisionPlanner, KeepsPlansNothingAndMutedChannelsHaveNoCollisions) {
  EXPECT_TRUE(Plan(kCollision, HalfSlope(CollisionRepair::kKeep)).empty());
  SettingsFields muted = HalfSlope(CollisionRepair::kShorten);
  muted.Mute(0) = true;
  EXPECT_TRUE(Plan(kCollision, muted).empty());
}

// Notes of one input key struck again while sounding are in the file already:
// no collision, and each ends in turn.
TEST(CollisionPlanner, AnInputOverlapIsLeftAlone) {
  const Bytes file = Smf({Track(Hex(R"(
    00 90 3C 40  10 90 3C 40  10 80 3C 00  10 80 3C 00  00 FF 2F 00
  )"))});
  EXPECT_TRUE(Plan(file, HalfSlope(CollisionRepair::kShorten)).empty());
  EXPECT_TRUE(Plan(file, HalfSlope(CollisionRepair::kMerge)).empty());
}

// Two notes of 60 sound when 61 starts: two note-offs end them, and both
// their ends are left out; 61's own end then ends 61.
TEST(CollisionPlanner, ShortenEndsEveryNoteSoundingOnTheKey) {
  const Bytes file = Smf({Track(Hex(R"(
    00 90 3C 40               # t0   60, status at 23
    00 90 3C 40               # t0   60 again (an input overlap), status at 27
    10 90 3D 40               # t16  61: both 60s end first, status at 31
    10 80 3C 00  00 80 3C 00  # t32  both 60s end: left out (35, 39)
    10 80 3D 00               # t48  61 ends, status at 43
    00 FF 2F 00
  )"))});
  EXPECT_EQ(Plan(file, HalfSlope(CollisionRepair::kShorten)),
            (std::vector<NoteEdit>{
                {.offset = 31, .kind = NoteEdit::Kind::kEndSoundingFirst, .channel = 0, .outputKey = 60, .noteOffs = 2},
                {.offset = 35, .kind = NoteEdit::Kind::kLeaveOutEnd, .channel = 0},
                {.offset = 39, .kind = NoteEdit::Kind::kLeaveOutEnd, .channel = 0},
            }));
}

struct PassCase {
  const char* name;
  Bytes input;
  bool readRunningStatus;
  CollisionRepair collisions;
  Bytes expected;
};

void PrintTo(const PassCase& c, std::ostream* out) { *out << c.name; }

class RepairedPass : public testing::TestWithParam<PassCase> {};

// The output to the byte: events left out with their delta times added to
// the next, note-offs put in, status bytes written out where the output's
// status in force differs, and the track's length field set anew.
TEST_P(RepairedPass, WritesTheRepairedFile) {
  const PassCase& c = GetParam();
  SettingsFields fields = HalfSlope(c.collisions);
  fields.readRunningStatus = c.readRunningStatus;
  const Converted converted = Convert(c.input, fields);
  EXPECT_TRUE(converted.outcome.Converted());
  EXPECT_EQ(converted.outcome.offset, c.input.size());
  EXPECT_EQ(converted.output, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Files, RepairedPass,
    testing::Values(
        PassCase{"Shorten", kCollision, false, CollisionRepair::kShorten, Smf({Track(Hex(R"(
          00 90 3C 40               # A on
          10 80 3C 40               # put in: A's note ends at B's time
          00 90 3C 40               # B on, now at delta 0 (61 gives 60)
          20 80 3C 00               # B off: A's end, left out, gave it its delta
          00 FF 2F 00
        )"))})},
        PassCase{"Merge", kCollision, false, CollisionRepair::kMerge, Smf({Track(Hex(R"(
          00 90 3C 40               # A on
          30 80 3C 00               # B off ends the key: B on and A off left out, their deltas here
          00 FF 2F 00
        )"))})},
        PassCase{"ShortenWithRunningStatus", Smf({Track(Hex(R"(
          00 90 3C 40               # A on
          10 3D 40                  # B on in running status: after the note-off put in, its status is written
          10 80 3C 00               # A off: left out
          10 3D 00                  # B off in running status: 80 is no longer in force, written out
          00 FF 2F 00
        )"))}), true, CollisionRepair::kShorten, Smf({Track(Hex(R"(
          00 90 3C 40
          10 80 3C 40
          00 90 3C 40
          20 80 3C 00
          00 FF 2F 00
        )"))})},
        PassCase{"RunningStatusTakenByTheQuickWalk", Smf({Track(Hex(R"(
          00 B0 07 64  00 07 64  00 07 64  00 07 64  00 07 64  # volume, taken as it is
          00 90 3C 40               # A on: 90 comes into force
          00 3E 40                  # C on in running status: 90 is in force in the output too
          00 3D 40                  # B on gives 60 too: the note-off put in before it
          10 80 3C 00               # A off: left out
          00 3E 00  00 3D 00        # C off, B off
          00 FF 2F 00
        )"))}), true, CollisionRepair::kShorten, Smf({Track(Hex(R"(
          00 B0 07 64  00 07 64  00 07 64  00 07 64  00 07 64
          00 90 3C 40
          00 3D 40                  # no status byte, as in the input
          00 80 3C 40  00 90 3C 40
          10 80 3D 00  00 3C 00
          00 FF 2F 00
        )"))})},
        PassCase{"MergeWithRunningStatusAfterEventsTakenWhole", Smf({Track(Hex(R"(
          00 90 3C 40  10 3D 40  10 80 3C 00  10 3D 00   # as in Merge, in running status
          00 FF 01 10  41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41
          00 90 3C 40               # A on again: 90 in force in the output once more
          83 80 80 00 3D 40         # B on: left out
          10 80 3C 00               # A off: left out, 80 in force in the input
          10 3D 00                  # B off in running status: 90 is in force in the output, 80 written out
          00 FF 2F 00
        )"))}), true, CollisionRepair::kMerge, Smf({Track(Hex(R"(
          00 90 3C 40  30 80 3C 00
          00 FF 01 10  41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41
          00 90 3C 40
          83 80 80 20 80 3C 00
          00 FF 2F 00
        )"))})},
        PassCase{"MergeAcrossTracks", Smf({Track(Hex(R"(
          00 90 3C 40  30 80 3C 00  00 FF 2F 00   # A: 60 from 0 to 48
        )")), Track(Hex(R"(
          10 90 3D 40  30 80 3D 00  00 FF 2F 00   # B: 61 from 16 to 64
        )"))}), false, CollisionRepair::kMerge, Smf({Track(Hex(R"(
          00 90 3C 40  30 FF 2F 00                # A's end, the next end on 60, left out
        )")), Track(Hex(R"(
          40 80 3C 00  00 FF 2F 00                # B's start left out: B's end at 64 ends the key
        )"))})}),
    [](const testing::TestParamInfo<PassCase>& info) { return info.param.name; });

// Events left out one after another, each of nearly the longest delta time:
// the next event's time does not fit in one quantity, and an empty text
// carries the excess.
TEST(RepairedPass, TimeBeyondOneQuantityIsCarriedByAnEmptyText) {
  const Bytes file = Smf({Track(Hex(R"(
    00 90 3C 40
    00 90 3D 40               # left out (merge)
    FF FF FF 7F 80 3C 00      # the next end on 60: left out
    FF FF FF 7F 80 3D 00      # ends the key, 3 x (2^28 - 1) ticks after the start
    00 FF 2F 00
  )"))});
  const Converted converted = Convert(file, HalfSlope(CollisionRepair::kMerge));
  EXPECT_TRUE(converted.outcome.Converted());
  EXPECT_EQ(converted.output, Smf({Track(Hex(R"(
    00 90 3C 40
    FF FF FF 7F FF 01 00      # an empty text carries 2^28 - 1 ticks
    FF FF FF 7F 80 3C 00      # and the end the rest
    00 FF 2F 00
  )"))}));
}

// Note-offs beyond what one edit holds come as several edits at one note
// event: the pass puts in the note-offs of all of them, before the event.
TEST(RepairedPass, EditsAtOneEventAddUpTheirNoteOffs) {
  const NoteEdit endTheKey{.offset = 27, .kind = NoteEdit::Kind::kEndSoundingFirst, .channel = 0, .outputKey = 60,
                           .noteOffs = 1};
  const NoteEdit edits[] = {endTheKey, {endTheKey.offset, endTheKey.kind, 0, 60, 2},
                            {.offset = 31, .kind = NoteEdit::Kind::kLeaveOutEnd, .channel = 0}};
  MemorySource input(kCollision);
  MemorySink output;
  test::RecordingLog log;
  const PassOutcome outcome = ConvertStream(NoteTable(ReadSettings(HalfSlope(CollisionRepair::kShorten))), edits,
                                            input, output, log, {});
  EXPECT_TRUE(outcome.Converted());
  EXPECT_EQ(output.Bytes(), Smf({Track(Hex(R"(
    00 90 3C 40
    10 80 3C 40  00 80 3C 40  00 80 3C 40   # three note-offs put in, the first with B's delta
    00 90 3C 40
    20 80 3C 00
    00 FF 2F 00
  )"))}));
}

// A file that stops part-way stops where the plain pass stops, with its
// reason, whatever was repaired before.
TEST(RepairedPass, StopsWhereThePlainPassStops) {
  Bytes file = kCollision;
  file.resize(file.size() - 6);  // the last track ends inside B's note-off
  const Converted repaired = Convert(file, HalfSlope(CollisionRepair::kShorten));
  const test::PassResult plain = test::RunPass(file, ReadSettings(HalfSlope(CollisionRepair::kKeep)));
  ASSERT_TRUE(plain.outcome.stop);
  EXPECT_EQ(repaired.outcome.stop, plain.outcome.stop);
  EXPECT_EQ(repaired.outcome.offset, plain.outcome.offset);
  ASSERT_GE(repaired.log.size(), plain.lines.size());
  EXPECT_EQ(std::vector<std::string>(repaired.log.begin(), repaired.log.begin() + plain.lines.size()), plain.lines);
}

// After the pass, a line for each channel whose repairs are not the
// defaults; none when every channel keeps them.
TEST(RepairedPass, TheLogSaysWhatWasRepaired) {
  SettingsFields fields = HalfSlope(CollisionRepair::kShorten);
  fields.repairs[9] = {.low = 36, .high = 48, .outOfRange = OutOfRange::kFold};
  const Converted converted = Convert(kCollision, fields);
  ASSERT_GE(converted.log.size(), 3u);
  EXPECT_EQ(converted.log[converted.log.size() - 3], text::kFinished);
  EXPECT_EQ(converted.log[converted.log.size() - 2], "ch 0修復＝折り返し 0 音、音域 0 オクターブ (0 音)、衝突の修復 1 件");
  EXPECT_EQ(converted.log.back(), "ch 9修復＝折り返し 0 音、音域 0 オクターブ (0 音)、衝突の修復 0 件");
}

// Folding and collisions on one channel: the one reading that plans the
// repairs counts the notes folded too (both 60 and 61 give 60, folded to 48).
TEST(RepairedPass, TheLogCountsNotesFoldedWhereCollisionsAreRepaired) {
  SettingsFields fields = HalfSlope(CollisionRepair::kShorten);
  fields.repairs[0].low = 36;
  fields.repairs[0].high = 48;
  fields.repairs[0].outOfRange = OutOfRange::kFold;
  const Converted converted = Convert(kCollision, fields);
  ASSERT_FALSE(converted.log.empty());
  EXPECT_EQ(converted.log.back(), "ch 0修復＝折り返し 2 音、音域 0 オクターブ (0 音)、衝突の修復 1 件");
}

// A bass line mirrored around 60 lands in the treble; keeping the register
// moves it back by whole octaves.
TEST(RepairedPass, KeepingTheRegisterMovesTheChannelBackByOctaves) {
  const Bytes bass = Smf({Track(Hex(R"(
    00 90 24 40  10 80 24 00  # 36 -> 84
    00 90 28 40  10 80 28 00  # 40 -> 80
    00 90 2B 40  10 80 2B 00  # 43 -> 77
    00 FF 2F 00
  )"))});
  SettingsFields fields = SettingsFields::Defaults();
  fields.SlopeText(0) = "-1";
  fields.repairs[0].keepRegister = true;
  const Converted converted = Convert(bass, fields);
  // Means 39.67 in, 80.33 out: k = -3, so 84 - 36 = 48, 44 and 41.
  EXPECT_EQ(converted.output[23 + 1], 48);
  EXPECT_EQ(converted.output[23 + 9], 44);
  EXPECT_EQ(converted.output[23 + 17], 41);
  EXPECT_EQ(converted.log.back(), "ch 0修復＝折り返し 0 音、音域 -3 オクターブ (3 音)、衝突の修復 0 件");
}

// The report counts what the repairs do: notes folded (and clamped only
// where still limited), the register's octaves, and the collisions repaired
// beside those the settings cause.
TEST(RepairsReport, CountsFoldedNotesTheRegisterAndRepairs) {
  const Bytes file = Smf({Track(Hex(R"(
    00 90 3C 40  10 90 3D 40  10 80 3C 00  10 80 3D 00   # Ch1: 60 then 61 on it
    00 91 10 40  10 81 10 00                              # Ch2: 16
    00 91 70 40  10 81 70 00                              # Ch2: 112
    00 FF 2F 00
  )"))});
  SettingsFields fields = HalfSlope(CollisionRepair::kShorten);
  fields.repairs[1] = {.low = 36, .high = 84, .outOfRange = OutOfRange::kFold};  // 16 -> 40, 112 -> 76
  fields.repairs[0].keepRegister = true;
  PositionalMemory source(file);
  const ConversionReport report = ReportConversion(ReadSettings(fields), source, false);
  EXPECT_TRUE(report.repairs);
  EXPECT_EQ(report.channels[0].collisions, 1u);
  EXPECT_EQ(report.channels[0].collisionsRepaired, 1u);
  EXPECT_EQ(report.channels[0].registerOctaves, 0);  // 60 and 60 for 60 and 61: the nearest octave is 0
  EXPECT_EQ(report.channels[1].folded, 2u);
  EXPECT_EQ(report.channels[1].clampedLow + report.channels[1].clampedHigh, 0u);
  EXPECT_EQ(report.channels[1].map[16], 40);
  EXPECT_EQ(report.channels[1].map[112], 76);

  // The same file with the defaults: nothing of it.
  PositionalMemory again(file);
  const ConversionReport plain = ReportConversion(ReadSettings(SettingsFields::Defaults()), again, false);
  EXPECT_FALSE(plain.repairs);
  EXPECT_EQ(plain.channels[1].folded, 0u);
  EXPECT_EQ(plain.channels[0].collisionsRepaired, 0u);
}


// Every channel with slope 0.5 around 61 (35 and 36 of the drums both go to
// 48, and so on), its collisions repaired as asked; running status read.
SettingsFields HalvedEverywhere(CollisionRepair collisions) {
  SettingsFields fields = SettingsFields::Defaults();
  for (int ch = 0; ch < kChannelCount; ++ch) {
    fields.SlopeText(ch) = "0.5";
    fields.BaseText(ch) = "61";
    fields.repairs[ch].collisions = collisions;
  }
  fields.readRunningStatus = true;
  return fields;
}

ConversionReport ReportOn(const Bytes& file, const SettingsFields& fields) {
  PositionalMemory source(file);
  return ReportConversion(ReadSettings(fields), source, fields.readRunningStatus);
}

// Notes that start on a key already sounding in the output, as a reading of
// the converted file itself finds them: with the default settings they are
// its input overlaps.
std::array<uint64_t, kChannelCount> NoteOnsOnSoundingKeys(const Bytes& output) {
  SettingsFields plain = SettingsFields::Defaults();
  plain.readRunningStatus = true;
  const ConversionReport report = ReportOn(output, plain);
  std::array<uint64_t, kChannelCount> counts{};
  for (int ch = 0; ch < kChannelCount; ++ch) counts[ch] = report.channels[ch].inputOverlaps;
  return counts;
}

struct LeftCase {
  CollisionRepair repair;
  uint64_t repaired;
  uint64_t collisionsAfter;
  uint64_t noteOnsOnSoundingKeys;  // in the converted file
};

// Ch1 with slope 0.5 around 60: 60 (A) and 61 (B) both go to 60. A, then
// B while A sounds (a collision), A ends, A again while B sounds (a second
// collision: the end took A's note), B ends, A ends. Worked out by hand:
//   keep: both collisions stay; the output strikes key 60 twice while it
//     sounds;
//   shorten: A ends before B, B before the second A: two repairs, nothing
//     left, no key struck while it sounds;
//   merge: B is left out, and A's first end with it, so A's second note
//     starts on A's first, which still sounds: one repair, and the second
//     A is no collision (both notes come from A), though the output strikes
//     the key again while it sounds.
TEST(RepairsReport, CollisionsAfterCountWhatTheRepairsLeave) {
  const Bytes file = Smf({Track(Hex(R"(
    00 90 3C 40  10 90 3D 40  10 80 3C 00  10 90 3C 40  10 80 3D 00  10 80 3C 00
    00 FF 2F 00
  )"))});
  for (const LeftCase& c : {LeftCase{CollisionRepair::kKeep, 0, 2, 2}, LeftCase{CollisionRepair::kShorten, 2, 0, 0},
                            LeftCase{CollisionRepair::kMerge, 1, 0, 1}}) {
    SCOPED_TRACE(int(c.repair));
    SettingsFields fields = HalfSlope(c.repair);
    fields.readRunningStatus = true;
    const ChannelReport channel = ReportOn(file, fields).channels[0];
    EXPECT_EQ(channel.collisions, 2u);
    EXPECT_EQ(channel.inputOverlaps, 0u);
    EXPECT_EQ(channel.collisionsRepaired, c.repaired);
    EXPECT_EQ(channel.collisionsAfter, c.collisionsAfter);
    const Converted converted = Convert(file, fields);
    ASSERT_TRUE(converted.outcome.Converted());
    EXPECT_EQ(NoteOnsOnSoundingKeys(converted.output)[0], c.noteOnsOnSoundingKeys);
  }
}

// The same held against real tunes, whose drums collide often under these
// settings, read back from the converted file: every collision left is a
// note-on on a key that sounds already in the output (the inputs have no
// overlaps of their own), and a shortened output has none at all.
TEST(RepairsReport, CollisionsLeftAreNoteOnsOnSoundingKeysOfTheOutput) {
  const std::filesystem::path tunes = std::filesystem::path(VARNEL_MIDI_SAMPLES) / "tunes/Avgvst";
  for (const char* name : {"RoadTrip.mid", "RawMix.mid", "Tokyo.mid"}) {
    ASSERT_TRUE(std::filesystem::exists(tunes / name)) << tunes / name;
    const Bytes file = test::ReadFile(tunes / name);
    for (const CollisionRepair repair : {CollisionRepair::kKeep, CollisionRepair::kShorten, CollisionRepair::kMerge}) {
      SCOPED_TRACE(std::string(name) + " repair " + std::to_string(int(repair)));
      const SettingsFields fields = HalvedEverywhere(repair);
      const ConversionReport report = ReportOn(file, fields);
      ASSERT_FALSE(report.stop);
      const Converted converted = Convert(file, fields);
      ASSERT_TRUE(converted.outcome.Converted());
      const std::array<uint64_t, kChannelCount> struck = NoteOnsOnSoundingKeys(converted.output);
      uint64_t collisions = 0;
      for (int ch = 0; ch < kChannelCount; ++ch) {
        const ChannelReport& channel = report.channels[ch];
        ASSERT_EQ(channel.inputOverlaps, 0u) << "Ch" << ch + 1;
        EXPECT_LE(channel.collisionsAfter, struck[ch]) << "Ch" << ch + 1;
        if (repair == CollisionRepair::kKeep) {
          EXPECT_EQ(channel.collisionsAfter, channel.collisions) << "Ch" << ch + 1;
        }
        if (repair == CollisionRepair::kShorten) {
          EXPECT_EQ(struck[ch], 0u) << "Ch" << ch + 1;
          EXPECT_EQ(channel.collisionsAfter, 0u) << "Ch" << ch + 1;
        }
        collisions += channel.collisions;
      }
      EXPECT_GT(collisions, 0u);
    }
  }
}

}  // namespace
}  // namespace varnel
