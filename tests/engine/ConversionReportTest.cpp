// The conversion report on small files written out byte by byte, each with
// the one thing it shows.
#include "engine/ConversionReport.h"
#include "engine/ScaleTransforms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <random>
#include <vector>

#include "TestSupport.h"

namespace varnel {
namespace {

using test::Bytes;
using test::Concat;
using test::Hex;
using test::Smf;
using test::Track;
using test::TrackDeclaring;

// In a file of one track its first event is at 22: after the header (14
// bytes) and the track's chunk head (8).

TChannelSettings Defaults() { return ReadSettings(SettingsFields::Defaults()); }

// Channel index 0 (settings row Ch1) with its own slope and base 60.
TChannelSettings Line(double slope, int channel = 0) {
  TChannelSettings settings = Defaults();
  settings.Slope[channel] = slope;
  settings.Base[channel] = 60;
  return settings;
}

ConversionReport Report(const Bytes& file, const TChannelSettings& settings, bool readRunningStatus = false) {
  PositionalMemory source(file);
  return ReportConversion(settings, source, readRunningStatus);
}

// The counts of one channel, in the order the converter's JSON lists them.
struct Counts {
  uint64_t notes, changed, clampedLow, clampedHigh, muted, collisions, inputOverlaps;
  bool operator==(const Counts&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Counts& c) {
  return out << "{notes " << c.notes << ", changed " << c.changed << ", low " << c.clampedLow << ", high "
             << c.clampedHigh << ", muted " << c.muted << ", collisions " << c.collisions << ", overlaps "
             << c.inputOverlaps << "}";
}
Counts CountsOf(const ChannelReport& c) {
  return {c.notes, c.changed, c.clampedLow, c.clampedHigh, c.muted, c.collisions, c.inputOverlaps};
}

// Slope 0.5 around 60 on channel index 0: 60 stays 60, 61 gives 60.5, which
// truncates to 60. Two notes that overlap meet on key 60.
const Bytes kOverlappingPair = Smf({Track(Hex(R"(
  00 90 3C 40               # tick 0   note-on 60 (status at 23)
  10 90 3D 40               # tick 16  note-on 61 (status at 27): 60 already sounds from 60
  10 80 3C 00               # tick 32  note-off 60
  10 80 3D 00               # tick 48  note-off 61
  00 FF 2F 00
)"))});

// The same two notes one after the other.
const Bytes kSuccessivePair = Smf({Track(Hex(R"(
  00 90 3C 40               # tick 0   note-on 60
  10 80 3C 00               # tick 16  note-off 60
  10 90 3D 40               # tick 32  note-on 61
  10 80 3D 00               # tick 48  note-off 61
  00 FF 2F 00
)"))});

TEST(ConversionReport, OverlappingNotesThatMergeCollide) {
  const ConversionReport report = Report(kOverlappingPair, Line(0.5));
  EXPECT_FALSE(report.stop);
  EXPECT_FALSE(report.stoppedAt);
  const ChannelReport& ch = report.channels[0];
  EXPECT_EQ(CountsOf(ch), (Counts{2, 1, 0, 0, 0, 1, 0}));
  EXPECT_EQ(ch.map[60], 60);
  EXPECT_EQ(ch.map[61], 60);
  EXPECT_FALSE(ch.map[62]);
  ASSERT_EQ(ch.details.size(), 1u);
  EXPECT_EQ(ch.details[0].track, 0);
  EXPECT_EQ(ch.details[0].tick, 16u);
  EXPECT_EQ(ch.details[0].offset, 27u);
  EXPECT_EQ(ch.details[0].inputKeys, (std::vector<uint8_t>{60, 61}));
  EXPECT_EQ(ch.details[0].outputKey, 60);
  EXPECT_EQ(report.Collisions(), 1u);
  for (int other = 1; other < kChannelCount; ++other) EXPECT_EQ(report.channels[other].notes, 0u);
}

TEST(ConversionReport, TheSameNotesOneAfterTheOtherDoNotCollide) {
  const ConversionReport report = Report(kSuccessivePair, Line(0.5));
  EXPECT_EQ(CountsOf(report.channels[0]), (Counts{2, 1, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(report.channels[0].details.empty());
}

// Slope 2 around 60: key k goes to 2k - 60.
TEST(ConversionReport, NotesPastTheLimitsAreClamped) {
  const Bytes file = Smf({Track(Hex(R"(
    00 90 64 40               # note-on 100: 140, clamped to 127
    00 90 6E 40               # note-on 110: 160, clamped to 127, where 100 sounds: a collision
    10 80 64 00  00 80 6E 00  # both end
    00 90 14 40               # note-on 20: -20, clamped to 0
    10 80 14 00
    00 90 3C 40               # note-on 60: stays 60
    10 80 3C 00
    00 FF 2F 00
  )"))});
  const ConversionReport report = Report(file, Line(2));
  const ChannelReport& ch = report.channels[0];
  EXPECT_EQ(CountsOf(ch), (Counts{4, 3, 1, 2, 0, 1, 0}));
  EXPECT_EQ(ch.map[100], 127);
  EXPECT_EQ(ch.map[110], 127);
  EXPECT_EQ(ch.map[20], 0);
  EXPECT_EQ(ch.map[60], 60);
  ASSERT_EQ(ch.details.size(), 1u);
  EXPECT_EQ(ch.details[0].inputKeys, (std::vector<uint8_t>{100, 110}));
  EXPECT_EQ(report.Clamped(), 3u);
}

// Channel indexes 0 and 1 both flatten onto 60; only index 0 is muted. Its
// notes are silent in the output, so they cannot collide.
TEST(ConversionReport, AMutedChannelCountsMutedNotesAndNoCollisions) {
  const Bytes file = Smf({Track(Hex(R"(
    00 90 3C 40  00 90 40 40  # channel index 0: note-on 60 and 64 together
    00 91 3C 40  00 91 40 40  # channel index 1: the same
    10 80 3C 00  00 80 40 00
    00 81 3C 00  00 81 40 00
    00 FF 2F 00
  )"))});
  TChannelSettings settings = Line(0, 0);
  settings.Slope[1] = 0;
  settings.Base[1] = 60;
  settings.Mute[0] = 1;
  const ConversionReport report = Report(file, settings);
  EXPECT_EQ(CountsOf(report.channels[0]), (Counts{2, 1, 0, 0, 2, 0, 0}));
  EXPECT_EQ(CountsOf(report.channels[1]), (Counts{2, 1, 0, 0, 0, 1, 0}));
}

// Two note-ons on one key before either ends: the input has the overlap
// already; on one output key from one input key it is no collision.
TEST(ConversionReport, AnOverlapInTheInputIsNoCollision) {
  const Bytes file = Smf({Track(Hex(R"(
    00 90 3C 40               # note-on 60
    10 90 3C 50               # note-on 60 again: an input overlap
    10 90 3D 40               # note-on 61: 60 on the output, where 60 sounds: a collision
    10 90 3C 00               # velocity 0: ends the first 60
    10 80 3C 00               # ends the second
    10 80 3D 00
    00 90 3D 40               # note-on 61 alone on 60 now
    10 80 3D 00
    00 FF 2F 00
  )"))});
  const ConversionReport report = Report(file, Line(0.5));
  EXPECT_EQ(CountsOf(report.channels[0]), (Counts{4, 2, 0, 0, 0, 1, 1}));
  EXPECT_EQ(CountsOf(Report(file, Defaults()).channels[0]), (Counts{4, 0, 0, 0, 0, 0, 1}));
}

// On the output side an end goes to the earliest started note of the output
// key, whatever its input key: after 60 (from 60) and 60 (from 61) start and
// 61's note-off ends the first, only the note from 61 sounds; a new 61 then
// does not collide.
TEST(ConversionReport, AnEndGoesToTheEarliestNoteOnTheOutputKey) {
  const Bytes file = Smf({Track(Hex(R"(
    00 90 3C 40               # note-on 60
    00 90 3D 40               # note-on 61: a collision
    00 80 3D 00               # note-off 61: on output key 60 it ends the note from 60
    00 90 3D 40               # note-on 61: only 61 sounds on 60, no collision
    00 90 3C 40               # note-on 60: 61 sounds on 60, a collision
    00 FF 2F 00
  )"))});
  const ConversionReport report = Report(file, Line(0.5));
  EXPECT_EQ(CountsOf(report.channels[0]), (Counts{4, 2, 0, 0, 0, 2, 1}));
}

// Track 0 holds 60 from tick 0 to 100, track 1 holds 61 from tick 50 on.
// Read track by track they never meet; merged by tick they do.
TEST(ConversionReport, TracksOnOneChannelMeetWhenMergedByTick) {
  const Bytes file = Smf({Track(Hex(R"(  # track 0
    00 90 3C 40               # tick 0    note-on 60
    64 80 3C 00               # tick 100  note-off 60
    00 FF 2F 00
  )")), Track(Hex(R"(  # track 1, events from 42
    32 90 3D 40               # tick 50   note-on 61 (status at 43): meets 60
    64 80 3D 00               # tick 150  note-off 61
    00 FF 2F 00
  )"))});
  const ConversionReport report = Report(file, Line(0.5));
  const ChannelReport& ch = report.channels[0];
  EXPECT_EQ(ch.collisions, 1u);
  ASSERT_EQ(ch.details.size(), 1u);
  EXPECT_EQ(ch.details[0].track, 1);
  EXPECT_EQ(ch.details[0].tick, 50u);
  EXPECT_EQ(ch.details[0].offset, 43u);
}

// Track 1 plays channel index 1 for more notes than a first batch holds,
// then a note on channel index 0 that meets track 0's: found only after
// both tracks have been read on, and counted as in time order all the same.
TEST(ConversionReport, ATrackThatLaterSharesAChannelStillMeetsItsNotesByTick) {
  constexpr int kNotes = 3000;
  Bytes track0;  // note-on 60 at ticks 1, 3, 5...; note-off at 2, 4, 6...
  for (int i = 0; i < kNotes; ++i) track0.insert(track0.end(), {0x01, 0x90, 0x3C, 0x40, 0x01, 0x80, 0x3C, 0x00});
  Bytes track1;  // at tick 0, notes on channel index 1; at tick 3 note-on 61 on index 0, never ended
  for (int i = 0; i < kNotes; ++i) track1.insert(track1.end(), {0x00, 0x91, 0x40, 0x40, 0x00, 0x81, 0x40, 0x00});
  track1.insert(track1.end(), {0x03, 0x90, 0x3D, 0x40});
  for (Bytes* body : {&track0, &track1}) body->insert(body->end(), {0x00, 0xFF, 0x2F, 0x00});
  const Bytes file = Smf({Track(track0), Track(track1)});
  const ConversionReport report = Report(file, Line(0.5));
  // 61 starts at tick 3 after track 0's 60 (the lower track first); the
  // end at 4 takes the earliest note on output key 60, the 60, so the 60 at
  // 5 meets 61 too; the end at 6 takes 61.
  const ChannelReport& ch = report.channels[0];
  EXPECT_EQ(ch.collisions, 2u);
  ASSERT_EQ(ch.details.size(), 2u);
  EXPECT_EQ(ch.details[0].track, 1);
  EXPECT_EQ(ch.details[0].tick, 3u);
  EXPECT_EQ(ch.details[1].track, 0);
  EXPECT_EQ(ch.details[1].tick, 5u);
  EXPECT_EQ(report.channels[0].notes, static_cast<uint64_t>(kNotes + 1));
  EXPECT_EQ(report.channels[1].notes, static_cast<uint64_t>(kNotes));
}

// At one tick the lower track number comes first: track 0's note-off at
// tick 100 ends 60 before track 1's note-on at tick 100.
TEST(ConversionReport, AtOneTickTheLowerTrackComesFirst) {
  const Bytes file = Smf({Track(Hex(R"(  # track 0
    00 90 3C 40               # tick 0    note-on 60
    64 80 3C 00               # tick 100  note-off 60
    00 FF 2F 00
  )")), Track(Hex(R"(  # track 1
    64 90 3D 40               # tick 100  note-on 61
    64 80 3D 00               # tick 200  note-off 61
    00 FF 2F 00
  )"))});
  EXPECT_EQ(Report(file, Line(0.5)).channels[0].collisions, 0u);
}

const Bytes kRunningStatus = Smf({Track(Hex(R"(
  00 90 3C 40               # note-on 60
  10 3D 40                  # running status: note-on 61 (note byte at 27), a collision
  00 FF 01 01 41            # a text keeps the status in force
  10 3C 00                  # note-on 60 velocity 0
  00 FF 2F 00
)"))});

TEST(ConversionReport, RunningStatusWithTheOption) {
  const ConversionReport report = Report(kRunningStatus, Line(0.5), true);
  EXPECT_FALSE(report.stop);
  EXPECT_EQ(CountsOf(report.channels[0]), (Counts{2, 1, 0, 0, 0, 1, 0}));
  ASSERT_EQ(report.channels[0].details.size(), 1u);
  EXPECT_EQ(report.channels[0].details[0].offset, 27u);
}

struct StopCase {
  const char* name;
  Bytes file;
  bool readRunningStatus;
  StopReason reason;
  uint64_t notesBefore;  // notes started before the stop
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

class ConversionReportStops : public testing::TestWithParam<StopCase> {};

// The report stops where the byte pass stops, with its reason and offset,
// and counts the notes read before.
TEST_P(ConversionReportStops, WhereThePassStops) {
  const StopCase& c = GetParam();
  const ConversionReport report = Report(c.file, Line(0.5), c.readRunningStatus);
  const test::PassResult pass = test::RunPass(c.file, Line(0.5), 0, {.readRunningStatus = c.readRunningStatus});
  EXPECT_EQ(pass.outcome.stop, c.reason);
  EXPECT_EQ(report.stop, c.reason);
  EXPECT_EQ(report.stoppedAt, pass.outcome.offset);
  EXPECT_EQ(report.stoppedAt, pass.output.size());
  EXPECT_EQ(report.channels[0].notes, c.notesBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, ConversionReportStops,
    testing::Values(
        StopCase{"RunningStatusWithoutTheOption", kRunningStatus, false, StopReason::kRunningStatus, 1},
        StopCase{"SystemMessageInTheSecondTrack", Smf({Track(Hex(R"(  # track 0
          00 90 3C 40  30 80 3C 00  00 FF 2F 00
        )")), TrackDeclaring(12, Hex(R"(  # track 1
          10 90 3D 40               # note-on 61 at tick 16
          00 F1 00                  # a time code quarter frame: the pass stops on it
          00 FF 2F 00
        )"))}), false, StopReason::kSystemMessage, 2},
        StopCase{"VelocityMissing", Smf({TrackDeclaring(12, Hex(R"(
          00 90 3C 40
          10 90 3D                  # the file ends before the velocity
        )"))}), false, StopReason::kTruncated, 1},
        StopCase{"SecondTrackMissing", Concat({test::Header(1, 2), Track(Hex("00 90 3C 40  00 FF 2F 00"))}), false,
                 StopReason::kTruncated, 1},
        // A file that ends inside an event that the track's declared length
        // covers: the pass takes what is there and stops, even where the
        // missing bytes are exactly the last ones the track declares.
        StopCase{"ProgramChangeCutShort", Smf({TrackDeclaring(3, Hex("00 C0"))}), false, StopReason::kTruncated, 0},
        StopCase{"ControllerCutShort", Smf({TrackDeclaring(8, Hex("00 90 3C 40  00 B0 07"))}), false,
                 StopReason::kTruncated, 1},
        StopCase{"TextCutShort", Smf({TrackDeclaring(13, Hex("00 90 3C 40  00 FF 01 05 41 42"))}), false,
                 StopReason::kTruncated, 1},
        StopCase{"SystemExclusiveCutShort", Smf({TrackDeclaring(10, Hex("00 90 3C 40  00 F0 03 7E 7F"))}), false,
                 StopReason::kTruncated, 1},
        StopCase{"RunningStatusControllerCutShort", Smf({TrackDeclaring(11, Hex("00 90 3C 40  00 B0 07 64  00 0A"))}),
                 true, StopReason::kTruncated, 1},
        StopCase{"DeltaTimeTooLong", Smf({Track(Hex(R"(
          00 90 3C 40
          81 82 83 84 00 90 3D 40   # a fifth delta byte
        )"))}), false, StopReason::kVarLenTooLong, 1},
        StopCase{"NotAMidiFile", Hex("52 49 46 46 00 00 00 04 57 41 56 45"), false, StopReason::kNotSmf, 0},
        StopCase{"HeaderCutShort", Hex("4D 54 68 64 00 00 00 06 00 01"), false, StopReason::kBrokenHeader, 0}),
    [](const testing::TestParamInfo<StopCase>& info) { return info.param.name; });

TEST(ConversionReport, AFileThatCannotBeOpenedStopsWithoutAnOffset) {
  test::TempDir folder;
  const ConversionReport report = ReportConversionOfFile(Defaults(), folder.Path("missing.mid").string(), false);
  EXPECT_EQ(report.stop, StopReason::kCannotOpenInput);
  EXPECT_FALSE(report.stoppedAt);

  const ConversionReport fromFile =
      ReportConversionOfFile(Line(0.5), folder.Write("pair.mid", kOverlappingPair), false);
  EXPECT_EQ(fromFile.channels[0].collisions, 1u);
}

// Channel index 0 declares C major and changes to C natural minor; index 1
// declares D dorian and changes nothing; index 2 declares no scale.
TEST(ConversionReport, CountsTheNotesOutsideTheScaleBeforeAndAfter) {
  const Bytes file = Smf({Track(Hex(R"(
    00 90 3C 40  10 80 3C 00  # C3: in C major; to C minor it stays C, in the minor
    00 90 40 40  10 80 40 00  # E3: in C major; goes to E flat, in the minor
    00 90 42 40  10 80 42 00  # F#3: outside C major; goes to F#, outside the minor
    00 90 3D 40  10 80 3D 00  # C#3: outside C major; stays halfway C-D, C#, outside the minor
    00 91 40 40  10 81 40 00  # E3 on index 1: in D dorian, and stays
    00 91 3F 40  10 81 3F 00  # D#3 on index 1: outside D dorian
    00 92 3D 40  10 82 3D 00  # C#3 on index 2: no scale, not counted
    00 FF 2F 00
  )"))});
  SettingsFields fields = SettingsFields::Defaults();
  const Scale major = Scale::Named(0, ScaleMode::kMajor);
  const ScaleTransform change = ScaleChange{Scale::Named(0, ScaleMode::kNaturalMinor)};
  ApplyTransform(fields, 0, major,
                 WriteAsSettings(std::get<ScaleMapping>(ScaleMapping::Make(major, change)), major, change), change);
  fields.scales[1] = Scale::Named(2, ScaleMode::kDorian);
  const ConversionReport report = Report(file, ReadSettings(fields));
  EXPECT_TRUE(report.scales);
  EXPECT_EQ(report.channels[0].outOfScaleBefore, 2u);
  EXPECT_EQ(report.channels[0].outOfScaleAfter, 2u);
  EXPECT_EQ(report.channels[0].map[64], 63);
  EXPECT_EQ(report.channels[1].outOfScaleBefore, 1u);
  EXPECT_EQ(report.channels[1].outOfScaleAfter, 1u);
  EXPECT_EQ(report.channels[2].outOfScaleBefore, 0u);
  EXPECT_EQ(report.channels[2].outOfScaleAfter, 0u);
  // Without a scale anywhere, the tables show no scale columns.
  EXPECT_FALSE(Report(file, Line(0.5)).scales);
}

TEST(ConversionReport, KeepsTheFirstTwentyCollisionsOfAChannel) {
  Bytes body;
  for (int i = 0; i < 30; ++i) {
    body.insert(body.end(), {0x01, 0x90, 0x3C, 0x40, 0x00, 0x90, 0x3D, 0x40});  // 60, then 61 on it
    body.insert(body.end(), {0x01, 0x80, 0x3C, 0x00, 0x00, 0x80, 0x3D, 0x00});
  }
  body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
  const ChannelReport ch = Report(Smf({Track(body)}), Line(0.5)).channels[0];
  EXPECT_EQ(ch.collisions, 30u);
  ASSERT_EQ(ch.details.size(), ChannelReport::kMostDetails);
  EXPECT_EQ(ch.details.back().tick, 2u * 19 + 1);
}

// Notes that never end, from two input keys in turn on one output key: the
// groups they take stay within their bound, and every note after the first
// still collides.
TEST(NoteClassifier, KeepsItsGroupsWithinTheirBound) {
  TChannelSettings settings = Line(0.5);
  settings.Slope[1] = 0.5;
  settings.Base[1] = 60;
  NoteClassifier classifier(settings);
  const uint32_t starts = NoteClassifier::kMostGroups + 1000;
  uint64_t collisions = 0;
  for (uint32_t i = 0; i < starts; ++i) {
    const NoteEvent event{i, 0, 0, 0, static_cast<uint8_t>(60 + i % 2), 64, true};
    collisions += classifier.Take(event).collision;
  }
  EXPECT_EQ(classifier.GroupsHeld(), NoteClassifier::kMostGroups);
  EXPECT_EQ(collisions, starts - 1);

  // The bound is each channel's: another channel still follows its notes
  // exactly, through the pool. 60 61 60 61... (two notes more than a ring
  // holds, each a group of its own), then as many ends as the ring holds:
  // the last 60 and 61 still sound.
  constexpr uint32_t kStarts = NoteClassifier::kRingNotes + 2;
  uint32_t tick = starts;
  for (uint32_t i = 0; i < kStarts; ++i) {
    (void)classifier.Take(NoteEvent{tick++, 0, 0, 1, static_cast<uint8_t>(60 + i % 2), 64, true});
  }
  for (uint32_t i = 0; i < NoteClassifier::kRingNotes; ++i) {
    (void)classifier.Take(NoteEvent{tick++, 0, 0, 1, 60, 0, false});
  }
  EXPECT_EQ(classifier.InputKeysSoundingOn(1, 60), std::bitset<kNoteByteCount>().set(60).set(61));
  EXPECT_EQ(classifier.GroupsHeld(), NoteClassifier::kMostGroups + kStarts);
}

// The classifier against the definitions followed literally: a list of the
// sounding notes' input keys per output key. Slope 0 puts all of a few input
// keys on one output key, so that a key holds one note, several, more than
// its ring takes (and goes to the pool), and none again, many times over.
TEST(NoteClassifier, FollowsEachOutputKeyAsAListOfSoundingNotesWould) {
  TChannelSettings settings = Line(0);
  settings.Slope[1] = 0;
  settings.Base[1] = 60;
  NoteClassifier classifier(settings);
  std::array<std::vector<uint8_t>, 2> sounding;  // input keys, earliest first, of output key 60 per channel
  std::mt19937 dice(12);
  uint64_t collisions = 0;
  uint64_t pooled = 0;  // events while a key held more notes than its ring takes
  for (uint32_t i = 0; i < 200000; ++i) {
    const auto channel = static_cast<uint8_t>(dice() % 2);
    std::vector<uint8_t>& keys = sounding[channel];
    // Starts a little likelier than ends while few notes sound, so that keys fill up and empty again.
    const bool start = dice() % 16 < (keys.size() < 12 ? 9u : 6u);
    const auto key = static_cast<uint8_t>(58 + dice() % (channel == 0 ? 3 : 5));
    const NoteEvent event{i, 0, 0, channel, key, static_cast<uint8_t>(start ? 64 : 0), true};
    const bool expectedCollision =
        start && std::any_of(keys.begin(), keys.end(), [&](uint8_t sounds) { return sounds != key; });
    if (start) {
      keys.push_back(key);
    } else if (!keys.empty()) {
      keys.erase(keys.begin());
    }
    const NoteVerdict verdict = classifier.Take(event);
    ASSERT_EQ(verdict.rule.output, 60);
    ASSERT_EQ(verdict.collision, expectedCollision) << "event " << i;
    std::bitset<kNoteByteCount> expectedKeys;
    for (uint8_t sounds : keys) expectedKeys.set(sounds);
    ASSERT_EQ(classifier.InputKeysSoundingOn(channel, 60), expectedKeys) << "event " << i;
    collisions += verdict.collision;
    pooled += keys.size() > NoteClassifier::kRingNotes;
  }
  // The sequence reaches what it is for.
  EXPECT_GT(collisions, 10000u);
  EXPECT_GT(pooled, 10000u);
  EXPECT_GT(classifier.GroupsHeld(), 0u);
}

// TakeAll, which the report uses, against Take one event at a time, in
// batches of all sizes, across the stretches it works in. Every collision is
// handed over, or only the first ones of each channel.
void ExpectBatchesAgreeWithOneEventAtATime(const TChannelSettings& settings) {
  std::mt19937 dice(7);
  std::vector<NoteEvent> events;
  for (uint32_t i = 0; i < 40000; ++i) {
    const auto channel = static_cast<uint8_t>(dice() % 3);
    const bool on = dice() % 2 == 0;
    const auto key = static_cast<uint8_t>(dice() % 128);
    events.push_back({i, i, 0, channel, key, static_cast<uint8_t>(dice() % 3 * 40), on});
  }
  NoteClassifier one(settings);
  std::vector<uint32_t> collisions;  // the ticks of the colliding events
  std::array<std::vector<uint32_t>, 3> firstCollisions;  // of each channel, at most kFirst
  constexpr uint64_t kFirst = 25;
  for (const NoteEvent& event : events) {
    const NoteVerdict verdict = one.Take(event);
    if (!verdict.rule.merged || verdict.muted) {
      ASSERT_FALSE(verdict.collision);
    }
    if (!verdict.collision) continue;
    collisions.push_back(static_cast<uint32_t>(event.tick));
    if (firstCollisions[event.channel].size() < kFirst) {
      firstCollisions[event.channel].push_back(static_cast<uint32_t>(event.tick));
    }
  }
  for (const uint64_t first : {UINT64_MAX, kFirst}) {
    NoteClassifier batched(settings);
    std::vector<uint32_t> handed;
    std::array<std::vector<uint32_t>, 3> handedByChannel;
    for (size_t begin = 0; begin < events.size();) {
      const size_t size = std::min<size_t>(1 + dice() % 600, events.size() - begin);
      const auto onCollision = [&](const NoteEvent& event, uint8_t outputKey) {
        ASSERT_EQ(outputKey, one.Rules().Of(event.channel, event.key).output);
        handed.push_back(static_cast<uint32_t>(event.tick));
        handedByChannel[event.channel].push_back(static_cast<uint32_t>(event.tick));
      };
      batched.TakeAll(std::span(events).subspan(begin, size), first, onCollision);
      begin += size;
    }
    if (first == UINT64_MAX) {
      EXPECT_EQ(handed, collisions);
    } else {
      EXPECT_EQ(handedByChannel, firstCollisions);
    }
    for (int channel = 0; channel < 3; ++channel) {
      ASSERT_EQ(batched.Collisions(channel), one.Collisions(channel));
      for (int key = 0; key < kKeyCount; ++key) {
        const auto k = static_cast<uint8_t>(key);
        ASSERT_EQ(batched.NotesStarted(channel, k), one.NotesStarted(channel, k));
        ASSERT_EQ(batched.InputOverlaps(channel, k), one.InputOverlaps(channel, k));
        ASSERT_EQ(batched.InputKeysSoundingOn(channel, k), one.InputKeysSoundingOn(channel, k));
      }
    }
  }
  EXPECT_GT(collisions.size(), 1000u);
  EXPECT_EQ(firstCollisions[0].size(), kFirst);
  EXPECT_EQ(firstCollisions[1].size(), kFirst);
}

// A channel where only the clamped keys merge, one where all do, and a
// muted one.
TEST(NoteClassifier, TakingABatchAgreesWithTakingOneEventAtATime) {
  TChannelSettings settings = Line(-2);
  settings.Slope[1] = 0.5;
  settings.Base[1] = 60;
  settings.Slope[2] = 0;
  settings.Mute[2] = 1;
  ExpectBatchesAgreeWithOneEventAtATime(settings);
}

// Every key of every channel merging with another, as with every channel
// halving its intervals: both sides of each event are taken at once.
TEST(NoteClassifier, TakingABatchWhereEveryKeyMergesAgreesWithTakingOneEventAtATime) {
  TChannelSettings settings = Defaults();
  for (int channel = 0; channel < kChannelCount; ++channel) {
    settings.Slope[channel] = channel == 2 ? 0 : 0.5;
    settings.Base[channel] = 60;
  }
  ASSERT_TRUE(KeyRules(settings).EveryKeyFollowed());
  ExpectBatchesAgreeWithOneEventAtATime(settings);
}

// The rule's value before the limit gives RemapNote's note once limited,
// also for absurd settings; a key is merged when another reaches its output.
TEST(KeyRules, AgreeWithRemapNote) {
  TChannelSettings settings = Defaults();
  const double slopes[] = {1,  -1, 0, 0.5, 2, -3.7, 1e12, -1e300, 1e-300, 0.3333333333333333,
                           7,  -0.125, 3, 1.5, -2, 100};
  const double bases[] = {60, 62, 0, 127, -5, 200, 1e15, -1e300, 64.5, 38.7, 60, 72, 0.25, 127.99, -3, 60};
  for (int ch = 0; ch < kChannelCount; ++ch) {
    settings.Slope[ch] = slopes[ch];
    settings.Base[ch] = bases[ch];
    settings.ShiftOn[ch] = ch % 3 == 0;
  }
  settings.PitchShift = {1, -1, 12, -12, 200, -200, 5, 0, 2147483647, -2147483647, 3, 7};
  const KeyRules rules(settings);
  for (int ch = 0; ch < kChannelCount; ++ch) {
    for (int key = 0; key < kNoteByteCount; ++key) {
      const int64_t beforeLimit = NoteBeforeLimit(settings, ch, static_cast<uint8_t>(key));
      const KeyRule& rule = rules.Of(ch, static_cast<uint8_t>(key));
      EXPECT_EQ(rule.output, RemapNote(settings, ch, static_cast<uint8_t>(key), 64).note) << ch << " " << key;
      EXPECT_EQ(rule.clamp, beforeLimit < 0 ? Clamp::kLow : beforeLimit > 127 ? Clamp::kHigh : Clamp::kNone);
      int sameOutput = 0;
      for (int other = 0; other < kNoteByteCount; ++other) {
        sameOutput += other != key && rules.Of(ch, static_cast<uint8_t>(other)).output == rule.output;
      }
      EXPECT_EQ(rule.merged, sameOutput > 0) << ch << " " << key;
    }
  }
}

}  // namespace
}  // namespace varnel
