// The byte pass on tracks long enough for its fast path: many blocks of
// input, each walked in stretches that start at guessed event starts. Every
// expected output is built beside its input, event by event, with the note
// rule itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "TestSupport.h"
#include "engine/ConvertStream.h"
#include "engine/Messages.h"

namespace varnel {
namespace {

using test::Bytes;
using test::Concat;
using test::Hex;

using test::ChunkSource;
using test::FullSink;
using test::PassResult;

// Every channel mirrored around its own base, some muted, some shifted.
TChannelSettings EveryChannelTouched() {
  TChannelSettings settings = ReadSettings(SettingsFields::Defaults());
  for (int ch = 0; ch < kChannelCount; ++ch) {
    settings.Slope[ch] = -1;
    settings.Base[ch] = 58 + ch % 5;
    settings.Mute[ch] = ch % 4 == 1;
    settings.ShiftOn[ch] = ch % 3 == 0;
  }
  settings.PitchShift = {1, 0, -1, 0, 2, 0, 0, -2, 0, 1, 0, 0};
  return settings;
}

// The same without a muted channel: the walk then writes only note bytes,
// on a path of its own.
TChannelSettings EveryChannelTouchedNoneMuted() {
  TChannelSettings settings = EveryChannelTouched();
  for (int ch = 0; ch < kChannelCount; ++ch) settings.Mute[ch] = 0;
  return settings;
}

// One track chunk and, beside it, what the conversion makes of it.
class TrackPair {
 public:
  explicit TrackPair(const TChannelSettings& settings) : settings_(settings) {}

  // Bytes that the conversion copies as they are.
  void Unchanged(const Bytes& bytes) {
    input_.insert(input_.end(), bytes.begin(), bytes.end());
    expected_.insert(expected_.end(), bytes.begin(), bytes.end());
  }

  // A note event: the delta time and `status` (left out for running status,
  // then `channel` says whose it is), then the note and velocity bytes.
  void Note(const Bytes& deltaAndStatus, int channel, uint8_t note, uint8_t velocity) {
    Unchanged(deltaAndStatus);
    const NoteBytes mapped = RemapNote(settings_, channel, note, velocity);
    input_.insert(input_.end(), {note, velocity});
    expected_.insert(expected_.end(), {mapped.note, mapped.velocity});
  }

  size_t Size() const { return input_.size(); }
  Bytes InputFile() const { return File(input_); }
  Bytes ExpectedFile() const { return File(expected_); }

 private:
  static Bytes File(const Bytes& events) {
    return Concat({test::Header(0, 1, 480), test::Track(Concat({events, Hex("00 FF 2F 00")}))});
  }

  const TChannelSettings& settings_;
  Bytes input_;
  Bytes expected_;
};

// Long payloads made of bytes that look like note events: a stretch that
// starts inside one reads them as notes, and only the stretch before it can
// show that it started in the wrong place.
Bytes NoteLookalikes(size_t count, uint8_t seed) {
  Bytes payload;
  for (size_t i = 0; i < count; ++i) {
    payload.insert(payload.end(), {0x00, static_cast<uint8_t>(0x90 | (i + seed) % 16),
                                   static_cast<uint8_t>((i * 5 + seed) % 128), 0x40});
  }
  return payload;
}

Bytes VarLen(uint32_t value) {
  Bytes bytes{static_cast<uint8_t>(value & 0x7F)};
  while (value >>= 7) bytes.insert(bytes.begin(), static_cast<uint8_t>(0x80 | (value & 0x7F)));
  return bytes;
}

// Real note events between system-exclusive and text payloads of note
// look-alikes, with one- and two-byte delta times and the other channel
// messages; over a megabyte, so many blocks and many guesses.
TrackPair NotesBetweenLookalikes(const TChannelSettings& settings) {
  TrackPair track(settings);
  for (uint32_t i = 0; track.Size() < (1u << 20) + 12345; ++i) {
    const uint8_t channel = i % 16;
    const uint8_t note = static_cast<uint8_t>(i * 7 % 128);
    if (i % 23 == 0) {
      const Bytes payload = NoteLookalikes(200 + i % 1500, static_cast<uint8_t>(i));
      const Bytes head = i % 2 ? Hex("00 F0") : Hex("00 FF 01");
      track.Unchanged(Concat({head, VarLen(static_cast<uint32_t>(payload.size())), payload}));
    }
    track.Note({0x00, static_cast<uint8_t>(0x90 | channel)}, channel, note, static_cast<uint8_t>(1 + i % 127));
    track.Unchanged({0x00, static_cast<uint8_t>(0xB0 | channel), 0x07, 0x64});
    track.Note({0x83, 0x60, static_cast<uint8_t>(0x80 | channel)}, channel, note, 0x40);
    track.Unchanged({0x81, 0x00, static_cast<uint8_t>(0xC0 | channel), 0x05});
  }
  return track;
}

TEST(QuickWalk, GuessedStartsInsidePayloadsLeaveThemUnchanged) {
  for (const TChannelSettings& settings : {EveryChannelTouched(), EveryChannelTouchedNoneMuted()}) {
    const TrackPair track = NotesBetweenLookalikes(settings);
    const Bytes input = track.InputFile();
    for (const size_t step : {size_t{0}, size_t{65521}, size_t{4093}}) {
      for (const size_t stretch : {PassOptions{}.stretchBytes, size_t{40}}) {
        const PassResult result = test::RunPass(input, settings, step, PassOptions{.stretchBytes = stretch});
        EXPECT_EQ(result.outcome.stop, std::nullopt) << "step " << step << " stretch " << stretch;
        EXPECT_TRUE(result.output == track.ExpectedFile()) << "step " << step << " stretch " << stretch;
        EXPECT_EQ(result.lines.back(), text::kFinished) << "step " << step << " stretch " << stretch;
      }
    }
  }
}

class QuickWalkRunningStatus : public testing::TestWithParam<TChannelSettings> {};

// Events that leave their status out often, or seldom among events that
// write it out: the walk reads the two kinds of file each its own way.
TrackPair RunningStatusTrack(const TChannelSettings& settings, bool seldom) {
  TrackPair track(settings);
  for (uint32_t i = 0; track.Size() < (1u << 19) + 777; ++i) {
    const uint8_t channel = i % 16;
    const auto status = [&](uint8_t kind) { return static_cast<uint8_t>(kind | channel); };
    const uint8_t note = static_cast<uint8_t>(i * 11 % 128);
    if (seldom) {
      track.Note({0x00, status(0x90)}, channel, note, 0x50);
      track.Unchanged({0x00, status(0xB0), 0x0A, 0x40});
      track.Note({0x81, 0x10, status(0x80)}, channel, note, 0x40);
      if (i % 16 == 0) track.Note({0x00}, channel, note, 0x00);  // running, once in a while
      continue;
    }
    track.Note({0x00, status(0x90)}, channel, note, 0x50);
    track.Note({0x10}, channel, static_cast<uint8_t>(note ^ 5), 0x51);  // running note-on
    track.Unchanged(Hex("00 FF 01 03 61 62 63"));                       // a text keeps the status
    track.Note({0x81, 0x10}, channel, note, 0x00);                      // running, two-byte delta
    track.Unchanged({0x00, status(0xB0), 0x0A, 0x40, 0x05, 0x0B, 0x41});  // controllers, one running
    track.Note({0x00, status(0x80)}, channel, static_cast<uint8_t>(note ^ 5), 0x40);
    track.Note({0x00}, channel, note, 0x40);  // running note-off
  }
  return track;
}

TEST_P(QuickWalkRunningStatus, IsFollowedAcrossBlocks) {
  const TChannelSettings settings = GetParam();
  for (const bool seldom : {false, true}) {
    const TrackPair track = RunningStatusTrack(settings, seldom);
    const Bytes input = track.InputFile();
    for (const size_t step : {size_t{0}, size_t{4093}}) {
      for (const size_t stretch : {PassOptions{}.stretchBytes, size_t{40}}) {
        const PassResult result =
            test::RunPass(input, settings, step, PassOptions{.readRunningStatus = true, .stretchBytes = stretch});
        const auto where = testing::Message() << "seldom " << seldom << " step " << step << " stretch " << stretch;
        EXPECT_EQ(result.outcome.stop, std::nullopt) << where;
        EXPECT_TRUE(result.output == track.ExpectedFile()) << where;
      }
    }
    // Without the option the first running-status event stops the pass.
    EXPECT_EQ(test::RunPass(input, settings, 0).outcome.stop, StopReason::kRunningStatus);
  }
}

INSTANTIATE_TEST_SUITE_P(SomeMuted, QuickWalkRunningStatus, testing::Values(EveryChannelTouched()));
INSTANTIATE_TEST_SUITE_P(NoneMuted, QuickWalkRunningStatus, testing::Values(EveryChannelTouchedNoneMuted()));

// Where the input is cut into blocks is the pass's own business, but blocks
// are a power of two long: with the events shifted by 0 to 3 bytes, every
// byte of a four-byte note event falls last in a block somewhere, the note
// byte too, which the velocity then has to join from the next block.
TEST(QuickWalk, NoteEventsStraddleBlockEndsAtEveryAlignment) {
  const TChannelSettings settings = EveryChannelTouched();
  for (uint8_t shift = 0; shift < 4; ++shift) {
    TrackPair track(settings);
    track.Unchanged(Concat({Hex("00 FF 01"), VarLen(shift + 1u), Bytes(shift + 1u, 'a')}));
    for (uint32_t i = 0; track.Size() < (1u << 19); ++i) {
      const uint8_t channel = i % 16;
      track.Note({0x00, static_cast<uint8_t>(0x90 | channel)}, channel, static_cast<uint8_t>(i % 128), 0x7F);
    }
    const PassResult result = test::RunPass(track.InputFile(), settings, 0);
    EXPECT_EQ(result.outcome.stop, std::nullopt) << "shift " << int{shift};
    EXPECT_TRUE(result.output == track.ExpectedFile()) << "shift " << int{shift};
  }
}

// A disk that fills up part-way through a long file: whatever block the
// failing write belongs to, the output holds exactly the bytes it took.
TEST(QuickWalk, WriteFailureInALaterBlockKeepsWhatWasWritten) {
  const TChannelSettings settings = EveryChannelTouched();
  const TrackPair track = NotesBetweenLookalikes(settings);
  const Bytes input = track.InputFile();
  const Bytes expected = track.ExpectedFile();
  for (const size_t capacity : {size_t{200000}, size_t{700001}, input.size() - 1}) {
    test::RecordingLog log;
    ChunkSource source(input, 0);
    FullSink sink(capacity);
    const PassOutcome outcome = ConvertStream(settings, source, sink, log);
    EXPECT_EQ(outcome.stop, StopReason::kWriteFailed) << capacity;
    EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), text::kFinished), 0) << capacity;
    EXPECT_TRUE(sink.written == Bytes(expected.begin(), expected.begin() + static_cast<ptrdiff_t>(capacity)))
        << capacity;
  }
}

}  // namespace
}  // namespace varnel
