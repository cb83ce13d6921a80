/*
 * Pins down ConvertStream, the pass that copies a Standard MIDI File from a source to a sink while
 * it remaps notes and silences muted channels. Inputs are built in memory from hex text and mostly
 * go through Convert, which runs one pass and hands back output bytes, log lines and outcome. Many
 * expected outputs are the input with single bytes patched, since remapping and muting change
 * values and not lengths. The tests cover what is changed, what is copied untouched, where and why
 * a pass stops, buffer boundaries, and the optional reading of running status.
 */
#include "engine/ConvertStream.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "TestSupport.h"
#include "engine/Messages.h"

namespace varnel {
namespace {

using test::Bytes;
using test::Concat;
using test::Hex;
using test::Smf;
using test::Track;
using test::TrackDeclaring;

const Bytes& kHeaderOneTrack = test::HeaderOneTrack();

// The worked example: one track with a note-on and a note-off of note 60.
const Bytes& kWorkedExample = test::OneNoteSong();

using test::FullSink;
using test::PassResult;

TChannelSettings DefaultSettings() { return ReadSettings(SettingsFields::Defaults()); }

// Tests vary step to move the points where buffers end; the output must not depend on it.
PassResult Convert(const Bytes& input, const TChannelSettings& settings = DefaultSettings(), size_t step = 0,
                   PassOptions options = {}) {
  return test::RunPass(input, settings, step, options);
}

// count must not exceed the size of bytes, because the iterator arithmetic is unchecked.
Bytes Prefix(const Bytes& bytes, size_t count) { return Bytes(bytes.begin(), bytes.begin() + count); }

// Slope -1 mirrors a note around the base: 62 - (60 - 62) = 64, which is 0x40. Muting, added in
// the second half to the same settings, sets the velocity to zero and leaves the event in place.
TEST(ConvertStream, WorkedExampleMirrorsChannel0AroundBase62) {
  TChannelSettings settings = DefaultSettings();
  settings.Slope[0] = -1;
  settings.Base[0] = 62;
  const PassResult result = Convert(kWorkedExample, settings);
  Bytes expected = kWorkedExample;
  expected[0x18] = 0x40;  // note-on's note 60 -> 64
  expected[0x1C] = 0x40;  // note-off's note 60 -> 64
  EXPECT_EQ(result.output, expected);
  EXPECT_EQ(result.outcome.stop, std::nullopt);
  EXPECT_EQ(result.lines, (std::vector<std::string>{"ヘッダーデータ長＝6", "フォーマット＝0", "トラック数＝1",
                                                    "ディビジョン＝96", "トラック 0 データ長＝12", "track END",
                                                    "終了"}));

  settings.Mute[0] = 1;
  expected[0x19] = 0x00;  // the note-on's velocity
  EXPECT_EQ(Convert(kWorkedExample, settings).output, expected);
}

TEST(ConvertStream, DefaultSettingsCopyAValidFileExactly) {
  const PassResult result = Convert(kWorkedExample);
  EXPECT_EQ(result.output, kWorkedExample);
  EXPECT_EQ(result.lines.back(), text::kFinished);
}

TEST(ConvertStream, OnlyNoteOnAndNoteOffAreTouched) {
  // The other channel messages carry 3C on channel 3 too, so one wrongly taken for a note would
  // show up as 50. The remarks after # are not data.
  const Bytes input = Smf({Track(Hex(R"(
    00 A3 3C 40  # polyphonic key pressure, ch3: untouched
    00 B3 3C 40  # control change
    00 C3 3C     # program change
    00 D3 3C     # channel pressure
    00 E3 3C 40  # pitch bend
    00 83 3C 40  # note-off ch3: remapped and muted
    00 FF 2F 00
  )"))});
  TChannelSettings settings = DefaultSettings();
  settings.Slope[3] = 0;
  settings.Base[3] = 50;
  settings.Mute[3] = 1;
  Bytes expected = input;
  // Counted from the end: the last six bytes are the note, its velocity and the four of the
  // end-of-track event.
  expected[input.size() - 6] = 50;
  expected[input.size() - 5] = 0;
  const PassResult result = Convert(input, settings);
  EXPECT_TRUE(result.outcome.Converted());
  EXPECT_EQ(result.output, expected);
}

// One damaged input and where the pass must give up on it. In most cases the first 22 bytes are
// the 14-byte header and the 8-byte track heading. A note-on cut after 00 90 3C then gives 24
// written bytes, because the note waits for its velocity, while a controller cut at the same place
// gives 25.
struct StopCase {
  const char* name;
  Bytes input;
  StopReason reason;
  size_t written;  // how many of the input's first bytes reach the output
};

// A track is measured by its declared length, not by its end-of-track event. In
// TrackShorterThanDeclared the events end at byte 26 but four more bytes are declared, so the M of
// the next chunk is read as a delta time and the T, 0x54, as a status byte. Its high bit is clear,
// so the pass stops with kRunningStatus after 28 bytes.
class ConvertStreamStops : public testing::TestWithParam<StopCase> {};

TEST_P(ConvertStreamStops, WithItsReasonAndTheBytesCopiedBeforeIt) {
  const StopCase& c = GetParam();
  for (const size_t step : {size_t{0}, size_t{1}, size_t{3}}) {
    const PassResult result = Convert(c.input, DefaultSettings(), step);
    EXPECT_EQ(result.outcome.stop, c.reason) << "step " << step;
    // The offset counts bytes written, so a note byte that was read but held back is not included.
    EXPECT_EQ(result.outcome.offset, c.written) << "step " << step;
    EXPECT_EQ(result.output, Prefix(c.input, c.written)) << "step " << step;
    // The log may be empty when no header was found, and back() on an empty vector is undefined.
    EXPECT_TRUE(result.lines.empty() || result.lines.back() != text::kFinished);
  }
}

// Each case's input ends or breaks at the point named.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, ConvertStreamStops,
    testing::Values(
        StopCase{"Empty", {}, StopReason::kNotSmf, 0},
        StopCase{"NoHeaderChunk", Hex("52 49 46 46  4D 54 68"), StopReason::kNotSmf, 7},
        StopCase{"HeaderCaseMatters", Hex("6D 54 68 64 00 00 00 06"), StopReason::kNotSmf, 8},
        StopCase{"HeaderCutShort", Hex("4D 54 68 64  00 00 00 06  00 00 00"), StopReason::kBrokenHeader, 11},
        StopCase{"NoTrackChunk", Concat({kHeaderOneTrack, Hex("4D 54 72")}), StopReason::kTruncated, 17},
        StopCase{"TrackLengthCutShort", Concat({kHeaderOneTrack, Hex("4D 54 72 6B 00 00")}), StopReason::kTruncated,
                 20},
        StopCase{"DeltaTimeCutShort", Smf({TrackDeclaring(4, Hex("81"))}),
                 StopReason::kTruncated, 23},
        // The note byte of a note-on without its velocity is read but never written.
        StopCase{"VelocityMissing", Smf({TrackDeclaring(4, Hex("00 90 3C"))}),
                 StopReason::kTruncated, 24},
        StopCase{"ControllerValueMissing", Smf({TrackDeclaring(4, Hex("00 B0 07"))}),
                 StopReason::kTruncated, 25},
        StopCase{"MetaPayloadCutShort",
                 Smf({TrackDeclaring(9, Hex("00 FF 01 05 41 42"))}),
                 StopReason::kTruncated, 28},
        // The data byte in status position is copied before the stop.
        StopCase{"RunningStatus",
                 Smf({TrackDeclaring(12, Hex("00 90 3C 40  00 3E 40  00 FF 2F 00"))}),
                 StopReason::kRunningStatus, 28},
        StopCase{"FourthDeltaByteStillContinues",
                 Smf({Track(Hex("81 82 83 84 00 90 3C 40"))}),
                 StopReason::kVarLenTooLong, 26},
        StopCase{"FourthLengthByteStillContinues",
                 Smf({Track(Hex("00 F0 81 82 83 84 00 00"))}),
                 StopReason::kVarLenTooLong, 28},
        // The event that passes the declared length is copied whole.
        StopCase{"EventPassesTheLength",
                 Smf({TrackDeclaring(3, Hex("00 90 3C 40  00 FF 2F 00"))}),
                 StopReason::kLengthMismatch, 26},
        StopCase{"ZeroLengthTrack", Smf({TrackDeclaring(0, Hex("00 FF 2F 00"))}),
                 StopReason::kLengthMismatch, 26},
        // Events that end before the declared length run on into the next chunk.
        StopCase{"TrackShorterThanDeclared",
                 Concat({Hex("4D 54 68 64 00 00 00 06 00 01 00 02 00 60"),
                         Hex("4D 54 72 6B 00 00 00 08  00 FF 2F 00  4D 54 72 6B 00 00 00 04 00 FF 2F 00")}),
                 StopReason::kRunningStatus, 28}),
    [](const testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

TEST(ConvertStream, SystemMessageLogsItsStatusByteFirst) {
  for (const uint8_t status : {0xF1, 0xF2, 0xF6, 0xF8, 0xFE}) {
    const Bytes input = Smf({Track(Concat({Hex("00 90 3C 40  00"), Bytes{status}}))});
    const PassResult result = Convert(input);
    EXPECT_EQ(result.outcome.stop, StopReason::kSystemMessage);
    EXPECT_EQ(result.lines.back(), std::to_string(status));
    EXPECT_EQ(result.output, input);
  }
}

TEST(ConvertStream, WriteFailureStopsWithSaveFailed) {
  // Room for nothing, for part of the header, and for all but the last byte. In the last case the
  // closing line must still be absent, so it has to wait for the final write to succeed.
  for (const size_t capacity : {size_t{0}, size_t{10}, kWorkedExample.size() - 1}) {
    test::RecordingLog log;
    MemorySource source(kWorkedExample);
    FullSink sink(capacity);
    const PassOutcome outcome = ConvertStream(DefaultSettings(), source, sink, log);
    EXPECT_EQ(outcome.stop, StopReason::kWriteFailed) << capacity;
    EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), text::kFinished), 0) << capacity;
    EXPECT_EQ(sink.written, Prefix(kWorkedExample, capacity));
  }
}

// The search for the header copies what it passes over, here 12 bytes. Copying ends with the last
// track the header announces, so the six trailing bytes do not reach the output.
TEST(ConvertStream, CopiesBytesBeforeTheHeaderAndDropsThoseAfterTheLastTrack) {
  const Bytes wrapper = Hex("52 49 46 46 10 00 00 00 52 4D 49 44");  // a RIFF wrapper's start
  const Bytes trailing = Hex("00 00 DE AD BE EF");
  const PassResult result = Convert(Concat({wrapper, kWorkedExample, trailing}));
  EXPECT_EQ(result.output, Concat({wrapper, kWorkedExample}));
  EXPECT_EQ(result.lines.back(), text::kFinished);
}

TEST(ConvertStream, HeaderLengthEightLogsEightAndCopiesTheExtraBytes) {
  // The worked example has 20 bytes after its header, which are its whole track: 8 of heading and
  // 12 of events.
  const Bytes input = Concat({Hex("4D 54 68 64  00 00 00 08  00 01 00 01 00 60  AA BB"),
                              Prefix(Bytes(kWorkedExample.begin() + 14, kWorkedExample.end()), 20)});
  const PassResult result = Convert(input);
  EXPECT_EQ(result.lines[0], "ヘッダーデータ長＝8");
  EXPECT_EQ(result.lines[1], "フォーマット＝1");
  EXPECT_EQ(result.output, input);
  EXPECT_EQ(result.outcome.stop, std::nullopt);
}

// Tracks are counted and numbered by their MTrk chunks, so the foreign chunk uses up neither the
// number 1 nor one of the two announced tracks.
TEST(ConvertStream, ForeignChunkBetweenTracksIsCopied) {
  const Bytes input = Hex(R"(
    4D 54 68 64 00 00 00 06 00 01 00 02 00 60
    4D 54 72 6B 00 00 00 04  00 FF 2F 00
    58 59 5A 57 00 00 00 03 01 02 03        # chunk "XYZW" of three bytes
    4D 54 72 6B 00 00 00 08  00 91 40 7F  00 FF 2F 00
  )");
  const PassResult result = Convert(input);
  EXPECT_EQ(result.output, input);
  EXPECT_EQ(result.lines, (std::vector<std::string>{"ヘッダーデータ長＝6", "フォーマット＝1", "トラック数＝2",
                                                    "ディビジョン＝96", "トラック 0 データ長＝4", "track END",
                                                    "トラック 1 データ長＝8", "track END", "終了"}));
}

TEST(ConvertStream, TimeCodeDivisionIsLoggedUnsigned) {
  Bytes input = kWorkedExample;
  // Bytes 12 and 13 hold the division. 0xE728 is 59176 unsigned; as a signed 16-bit value it would
  // be -6360.
  input[12] = 0xE7;
  input[13] = 0x28;
  EXPECT_EQ(Convert(input).lines[3], "ディビジョン＝59176");
}

TEST(ConvertStream, MetaEventWithTwoByteLengthIsCopiedWhole) {
  const Bytes text200(200, 'a');
  // The length 81 48 is two groups of seven bits: 1 * 128 + 72 = 200. With a wrong length the
  // parser would leave the text at the wrong place and miss the note after it.
  const Bytes track = Concat({Hex("00 FF 01 81 48"), text200, Hex("00 90 3C 40  00 FF 2F 00")});
  const Bytes input = Smf({Track(track)});
  TChannelSettings settings = DefaultSettings();
  settings.Slope[0] = 0;
  settings.Base[0] = 61;
  const PassResult result = Convert(input, settings);
  Bytes expected = input;
  expected[input.size() - 6] = 61;
  EXPECT_EQ(result.output, expected);
  EXPECT_EQ(result.lines.back(), text::kFinished);
}

// If the F7 payload were parsed as events, F8 in status position would stop the pass with
// kSystemMessage.
TEST(ConvertStream, EscapedSysExF7IsCopiedLikeF0) {
  const Bytes input = Smf({Track(Hex(R"(
    00 F0 03 7E 7F F7      # system exclusive, 3 bytes
    00 F7 02 F8 FA         # escaped real-time bytes: payload, not events
    00 FF 2F 00
  )"))});
  const PassResult result = Convert(input);
  EXPECT_EQ(result.output, input);
  EXPECT_EQ(result.outcome.stop, std::nullopt);
}

// With no tracks announced the pass does not look for one, so the valid track after the header is
// dropped and the run still finishes normally.
TEST(ConvertStream, ZeroTracksStopsReadingAfterTheHeader) {
  const Bytes header = Hex("4D 54 68 64 00 00 00 06 00 00 00 00 00 60");
  const PassResult result = Convert(Concat({header, Track(Hex("00 FF 2F 00"))}));
  EXPECT_EQ(result.output, header);
  EXPECT_EQ(result.lines, (std::vector<std::string>{"ヘッダーデータ長＝6", "フォーマット＝0", "トラック数＝0",
                                                    "ディビジョン＝96", "終了"}));
}

// The header length here is 0x004D5472, or 5067890. It is logged but not used to skip ahead, which
// would run off the end of this 23-byte input.
TEST(ConvertStream, TrackSearchStartsFromTheLastLengthFieldRead) {
  // The search window holds the header length field (00 'M' 'T' 'r') after
  // the header, so one more 'k' completes "MTrk".
  const Bytes input = Hex(R"(
    4D 54 68 64  00 4D 54 72  00 00 00 01 00 60
    6B  00 00 00 04  00 FF 2F 00
  )");
  const PassResult result = Convert(input);
  EXPECT_EQ(result.lines[0], "ヘッダーデータ長＝5067890");
  EXPECT_EQ(result.lines[4], "トラック 0 データ長＝4");
  EXPECT_EQ(result.output, input);
}

// A long track with note events at every alignment, so that some straddle
// the pass's internal buffer boundaries; the expected output is built beside
// the input.
TEST(ConvertStream, LongFileIsRemappedAcrossBufferBoundaries) {
  TChannelSettings settings = DefaultSettings();
  for (int ch = 0; ch < kChannelCount; ++ch) {
    settings.Slope[ch] = -1;
    settings.Base[ch] = 60 + ch % 3;
    settings.Mute[ch] = ch % 5 == 0;
  }
  Bytes events;
  Bytes expectedEvents;
  for (int i = 0; i < 150000; ++i) {
    const uint8_t channel = i % 16;
    // 7 has no factor in common with 128, so the notes run through all 128 values. Velocities stay
    // between 1 and 127, which keeps unmuted notes distinct from muted ones.
    const uint8_t note = static_cast<uint8_t>(i * 7 % 128);
    const uint8_t velocity = static_cast<uint8_t>(1 + i % 127);
    // Works out the mirror apart from the code under test. For i = 73 the channel is 9, the base
    // 60 and the note 127: 120 - 127 = -7, which is held at 0.
    const uint8_t mapped = static_cast<uint8_t>(std::clamp(2 * (60 + channel % 3) - note, 0, 127));
    // Fillers of 5, 4 and 0 bytes make three rounds 21 bytes long, an odd number, so the notes
    // drift against buffers whose size is a power of two.
    const Bytes filler = Hex(i % 3 == 0 ? "00 FF 01 01 41" : i % 3 == 1 ? "00 B0 07 64" : "");
    const Bytes note_event = {0x00, static_cast<uint8_t>(0x90 | channel), note, velocity};
    events.insert(events.end(), filler.begin(), filler.end());
    events.insert(events.end(), note_event.begin(), note_event.end());
    expectedEvents.insert(expectedEvents.end(), filler.begin(), filler.end());
    expectedEvents.insert(expectedEvents.end(),
                          {0x00, static_cast<uint8_t>(0x90 | channel), mapped,
                           static_cast<uint8_t>(channel % 5 == 0 ? 0 : velocity)});
  }
  const Bytes end = Hex("00 FF 2F 00");
  const Bytes input = Smf({Track(Concat({events, end}))});
  const Bytes expected = Smf({Track(Concat({expectedEvents, end}))});
  // Guards the purpose of the test, since a short input would cross few boundaries or none. The
  // 50,000 groups of 21 bytes come to 1,050,000, above the limit of 786,432.
  ASSERT_GT(input.size(), 3u << 18);  // several of the pass's 256 KB buffers
  for (const size_t step : {size_t{0}, size_t{4093}}) {
    const PassResult result = Convert(input, settings, step);
    EXPECT_EQ(result.outcome.stop, std::nullopt);
    EXPECT_TRUE(result.output == expected) << "step " << step;
  }
}


// Running status, read when asked for.

const PassOptions kReadRunningStatus{.readRunningStatus = true};

// Two tracks; the first mixes full and running-status events of every kind
// and keeps the status across a meta and a system-exclusive event.
const Bytes kRunningStatusSong = Smf({Track(Hex(R"(  # track 0
  00 92 3C 40                             # note-on ch2, full status        @22
  10 3E 41                                # running: note-on 62            @26
  00 FF 01 02 61 62                       # meta text keeps the status
  10 40 42                                # running: note-on 64            @35
  00 F0 02 7E F7                          # system exclusive keeps it too
  10 3C 00                                # running: note 60 velocity 0    @43
  00 B2 07 64   10 0A 40                  # controller, then running controller
  00 C2 05      10 06                     # program change, running: one data byte
  00 82 3E 00   00 40 00                  # note-off, running note-off     @58 @62
  00 FF 2F 00
)")), Track(Hex(R"(  # track 1
  00 93 30 7F                             # note-on ch3                    @79
  00 FF 2F 00
)"))});

// Channels 2 and 3 share the mirror but channel 2 alone is muted, so a mute applied to the wrong
// channel shows up.
TChannelSettings MirrorAndMute() {
  TChannelSettings settings = DefaultSettings();
  settings.Slope[2] = settings.Slope[3] = -1;
  settings.Base[2] = settings.Base[3] = 62;
  settings.Mute[2] = 1;
  return settings;
}

// The positions follow from the @ offsets in the song: a note lies two bytes after the start of a
// full event but one after that of a running event, so @22 gives 24 and @26 gives 27. The velocity
// is the byte after the note.
TEST(ConvertStreamRunningStatus, RemapsAndMutesEveryNoteEventInPlace) {
  const PassResult result = Convert(kRunningStatusSong, MirrorAndMute(), 0, kReadRunningStatus);
  ASSERT_EQ(result.outcome.stop, std::nullopt);
  Bytes expected = kRunningStatusSong;
  // note 60 -> 64, 62 -> 62, 64 -> 60; channel 2 muted, channel 3 not
  for (const auto& [at, note] : std::vector<std::pair<size_t, uint8_t>>{
           {24, 64}, {27, 62}, {36, 60}, {44, 64}, {60, 62}, {63, 60}, {79, 76}}) {
    expected[at] = note;
  }
  // These are channel 2's velocities. The controller values at 49 and 52 are on the same channel
  // but must stay as they are, and so must channel 3's velocity at 80.
  for (const size_t velocity : {25, 28, 37, 45, 61, 64}) expected[velocity] = 0;
  EXPECT_EQ(result.output, expected);
  // Running events stay short: writing out their status bytes would make the declared track length
  // wrong.
  EXPECT_EQ(result.output.size(), kRunningStatusSong.size());
  EXPECT_EQ(result.lines[5], "track END");
  EXPECT_EQ(result.lines.back(), text::kFinished);
}

// The full note-on ends after 26 bytes; the delta time 10 and the data byte 3E are then copied,
// which makes 28.
TEST(ConvertStreamRunningStatus, OffStopsAtTheFirstRunningStatusAsBefore) {
  const PassResult result = Convert(kRunningStatusSong, MirrorAndMute());
  EXPECT_EQ(result.outcome.stop, StopReason::kRunningStatus);
  ASSERT_EQ(result.output.size(), 28u);  // up to and including the data byte in status position
  EXPECT_EQ(result.output[27], 0x3E);
}

TEST(ConvertStreamRunningStatus, BufferBoundariesFallAnywhere) {
  const PassResult whole = Convert(kRunningStatusSong, MirrorAndMute(), 0, kReadRunningStatus);
  for (const size_t step : {size_t{1}, size_t{2}, size_t{5}}) {
    EXPECT_EQ(Convert(kRunningStatusSong, MirrorAndMute(), step, kReadRunningStatus).output, whole.output) << step;
  }
}

TEST(ConvertStreamRunningStatus, NoStatusInForceStillStops) {
  // At the start of a track, and at the start of the next track even though
  // the previous one ended with a channel message.
  const Bytes atStart = Smf({Track(Hex("00 3C 40 00"))});
  // The first track has no end-of-track event and ends by its length alone. Its status 90 must be
  // forgotten there, or the second track's 3C 40 would pass as a note-on.
  const Bytes nextTrack = Smf({Track(Hex("00 90 3C 40")), Track(Hex("00 3C 40 00"))});
  for (const Bytes& input : {atStart, nextTrack}) {
    const PassResult result = Convert(input, DefaultSettings(), 0, kReadRunningStatus);
    EXPECT_EQ(result.outcome.stop, StopReason::kRunningStatus);
    // Both inputs end in 00 3C 40 00, of which the first two bytes are copied before the stop.
    EXPECT_EQ(result.output, Prefix(input, input.size() - 2));
  }
}

// A note-on status is in force here, but 0xF8 has its high bit set and so counts as a status byte
// of its own, not as running data.
TEST(ConvertStreamRunningStatus, SystemMessagesStillStop) {
  const Bytes input = Smf({Track(Hex("00 90 3C 40  00 F8  00 3C"))});
  const PassResult result = Convert(input, DefaultSettings(), 0, kReadRunningStatus);
  EXPECT_EQ(result.outcome.stop, StopReason::kSystemMessage);
  EXPECT_EQ(result.lines.back(), "248");
}

}  // namespace
}  // namespace varnel
