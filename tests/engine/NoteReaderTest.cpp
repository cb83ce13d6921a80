// The reader of note events in time order: the order across tracks, and the
// same events and stopping point as the byte pass on the pass's quirks.
#include "engine/NoteReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "TestSupport.h"

namespace varnel {
namespace {

using test::Bytes;
using test::Concat;
using test::Hex;
using test::Smf;
using test::Track;
using test::TrackDeclaring;

class RecordingVisitor : public NoteVisitor {
 public:
  void Visit(std::span<const NoteEvent> batch) override { events.insert(events.end(), batch.begin(), batch.end()); }
  void Restart() override {
    events.clear();
    ++restarts;
  }
  std::vector<NoteEvent> events;
  int restarts = 0;
};

struct Reading {
  NoteReading reading;
  std::vector<NoteEvent> events;
  int restarts = 0;
};

// Buffers of 20 bytes: events are read straight from the buffer where 8
// bytes are buffered, and byte by byte across its end.
Reading Read(const Bytes& file, bool readRunningStatus = false, size_t trackBufferBytes = 20) {
  PositionalMemory source(file);
  RecordingVisitor visitor;
  const NoteReading reading = ReadNotesInTimeOrder(
      source, visitor, {.readRunningStatus = readRunningStatus, .trackBufferBytes = trackBufferBytes});
  return {reading, visitor.events, visitor.restarts};
}

// For a visitor that needs the time order only within each channel; batches
// of one note, so that a track's later notes come in later batches.
Reading ReadWithinChannels(const Bytes& file) {
  PositionalMemory source(file);
  RecordingVisitor visitor;
  const NoteReading reading =
      ReadNotesInTimeOrder(source, visitor, {.trackBufferBytes = 20, .timeOrderWithinChannelsOnly = true});
  return {reading, visitor.events, visitor.restarts};
}

// (track, tick, key) of each event, in the order delivered.
std::vector<std::tuple<int, uint64_t, int>> Order(const std::vector<NoteEvent>& events) {
  std::vector<std::tuple<int, uint64_t, int>> order;
  for (const NoteEvent& e : events) order.emplace_back(e.track, e.tick, e.key);
  return order;
}

TEST(NoteReader, MergesTracksByTickThenTrackThenPositionInTrack) {
  const Bytes file = Smf({Track(Hex(R"(  # track 0
    00 90 3C 40               # tick 0    note-on 60
    81 00 90 3D 40            # tick 128  note-on 61 (two-byte delta)
    00 FF 01 01 41            # tick 128  a text: its delta still counts
    00 90 3E 40               # tick 128  note-on 62
    00 FF 2F 00
  )")), Track(Hex(R"(  # track 1
    40 B0 07 64               # tick 64   a controller, no note
    40 90 40 40               # tick 128  note-on 64: after track 0's notes at 128
    05 80 40 00               # tick 133  note-off 64
    00 FF 2F 00
  )")), Track(Hex(R"(  # track 2
    00 91 30 40               # tick 0    note-on 48, channel index 1: after track 0's at 0
    7F 81 30 00               # tick 127  note-off 48
    00 FF 2F 00
  )"))});
  const Reading r = Read(file);
  EXPECT_TRUE(r.reading.pass.Converted());
  EXPECT_EQ(r.reading.pass.offset, file.size());
  EXPECT_EQ(Order(r.events), (std::vector<std::tuple<int, uint64_t, int>>{
                                 {0, 0, 60}, {2, 0, 48}, {2, 127, 48}, {0, 128, 61}, {0, 128, 62}, {1, 128, 64},
                                 {1, 133, 64}}));
  ASSERT_TRUE(r.reading.header);
  EXPECT_EQ(r.reading.header->format, 1);
  EXPECT_EQ(r.reading.header->trackCount, 3);
  EXPECT_EQ(r.reading.header->division, 96);
  // The first event: its status byte follows the header (14 bytes), the chunk head (8) and its delta.
  EXPECT_EQ(r.events[0].offset, 23u);
  EXPECT_TRUE(r.events[0].noteOn);
  EXPECT_EQ(r.events[0].velocity, 0x40);
  EXPECT_EQ(r.events[1].channel, 1);
  EXPECT_FALSE(r.events[2].noteOn);
}

// Every kind of channel message lies between the notes: the reader steps
// over each by its data bytes, in the buffer's fast path (buffers of 20 and
// 64 KB) and byte by byte (1), and finds each note where it is.
TEST(NoteReader, StepsOverEveryKindOfChannelMessage) {
  const Bytes file = Smf({Track(Hex(R"(
    00 90 3C 40               # note-on 60, status at 23
    01 A0 3C 10               # polyphonic pressure: two data bytes
    01 B0 07 64               # controller: two
    01 C0 05                  # program change: one
    01 D0 20                  # channel pressure: one
    01 E0 00 40               # pitch bend: two
    01 80 3C 00               # note-off 60, status at 45
    00 C1 06  00 D1 10        # two one-byte messages in a row
    00 91 3E 40               # note-on 62, status at 55
    00 FF 2F 00
  )"))});
  for (const size_t trackBufferBytes : {size_t{1}, size_t{20}, size_t{64} << 10}) {
    const Reading r = Read(file, false, trackBufferBytes);
    EXPECT_TRUE(r.reading.pass.Converted()) << trackBufferBytes;
    ASSERT_EQ(r.events.size(), 3u) << trackBufferBytes;
    EXPECT_EQ(Order(r.events), (std::vector<std::tuple<int, uint64_t, int>>{{0, 0, 60}, {0, 6, 60}, {0, 6, 62}}));
    EXPECT_EQ(r.events[1].offset, 45u);
    EXPECT_EQ(r.events[2].offset, 55u);
    EXPECT_EQ(r.events[2].channel, 1);
  }
}

TEST(NoteReader, TicksAddUpDeltaTimesOfFourBytes) {
  const Bytes file = Smf({Track(Hex(R"(
    FF FF FF 7F 90 3C 40      # tick 0x0FFFFFFF
    FF FF FF 7F 80 3C 40      # tick 2 * 0x0FFFFFFF
  )"))});
  const Reading r = Read(file);
  ASSERT_EQ(r.events.size(), 2u);
  EXPECT_EQ(r.events[0].tick, 0x0FFFFFFFu);
  EXPECT_EQ(r.events[1].tick, 2u * 0x0FFFFFFFu);
}

// The pass searches for chunks through a sliding four-byte window: bytes
// before "MThd", header bytes beyond the sixth and chunks of other names are
// searched through. The window starts from the length field just read.
TEST(NoteReader, FindsTracksTheWayThePassSearchesForThem) {
  const Bytes file = Hex(R"(
    52 49 46 46 00                   # bytes before the header
    4D 54 68 64 00 00 00 08          # MThd, length 8
    00 01 00 02 00 60  AA BB         # format 1, two tracks, division 96, two more header bytes
    58 46 49 48 00 00 00 02 CD EF    # a foreign chunk
    4D 54 72 6B 00 4D 54 72          # track 0, length 0x004D5472
  )");
  // Track 0 is too short for its length: the pass stops in it, having read its note.
  const Bytes track0Body = Hex("00 90 3C 40  00 FF 2F 00");
  const Reading r = Read(Concat({file, track0Body}));
  EXPECT_EQ(r.reading.pass.stop, StopReason::kTruncated);
  ASSERT_EQ(r.events.size(), 1u);
  EXPECT_EQ(r.events[0].offset, file.size() + 1);

  // Header length 0x004D5472: with the "k" after the division, the window
  // holds "MTrk" at once.
  const Bytes quirk = Hex(R"(
    4D 54 68 64 00 4D 54 72          # MThd, a length whose last three bytes are "MTr"
    00 00 00 01 00 60                # format 0, one track, division 96
    6B 00 00 00 08                   # "k" completes "MTrk"; length 8
    00 90 3C 40  00 FF 2F 00
  )");
  const Reading q = Read(quirk);
  EXPECT_TRUE(q.reading.pass.Converted());
  ASSERT_EQ(q.events.size(), 1u);
  EXPECT_EQ(q.events[0].offset, 20u);
}

// A track whose events pass its declared length stops the pass. The bytes
// after the declared end may look like a track chunk; the pass never reads
// one there, and neither does the reader.
TEST(NoteReader, ReadsNoTrackAfterTheOneThePassStoppedIn) {
  const Bytes file = Concat({test::Header(1, 2), TrackDeclaring(5, Hex(R"(  # track 0, length 5: ends inside the next event
    00 90 3C 40               # note-on 60: read
    00 F0 0D                  # system exclusive of 13 bytes, passing the length:
    4D 54 72 6B 00 00 00 04   #   bytes that look like a track
    00 90 3E 40               #   with a note-on 62
    F7                        #   end of the exclusive
  )"))});
  const Reading r = Read(file);
  EXPECT_EQ(r.reading.pass.stop, StopReason::kLengthMismatch);
  EXPECT_EQ(r.reading.pass.offset, file.size());
  EXPECT_EQ(Order(r.events), (std::vector<std::tuple<int, uint64_t, int>>{{0, 0, 60}}));
}

// An event that passes the declared length is read whole by the pass, which
// rewrites its note, and then stops: the reader hands it out as well.
TEST(NoteReader, TheNoteThatPassesTheLengthIsRead) {
  const Bytes file = Smf({TrackDeclaring(3, Hex(R"(
    00 90 3C 40               # four bytes
  )"))});
  const Reading r = Read(file);
  EXPECT_EQ(r.reading.pass.stop, StopReason::kLengthMismatch);
  EXPECT_EQ(r.events.size(), 1u);
}

// The pass stops before a note event that the file cuts short; the reader
// hands out only the events before it, whatever its buffers hold.
TEST(NoteReader, ANoteCutShortIsNotRead) {
  const Bytes file = Smf({TrackDeclaring(12, Hex(R"(
    00 90 3C 40               # note-on 60
    10 90 3D                  # the file ends before the velocity
  )"))});
  for (const size_t trackBufferBytes : {size_t{1}, size_t{3}, size_t{20}, size_t{64} << 10}) {
    const Reading r = Read(file, false, trackBufferBytes);
    EXPECT_EQ(r.reading.pass.stop, StopReason::kTruncated);
    EXPECT_EQ(Order(r.events), (std::vector<std::tuple<int, uint64_t, int>>{{0, 0, 60}})) << trackBufferBytes;
  }
}

TEST(NoteReader, RunningStatusOnlyWithTheOption) {
  const Bytes file = Smf({Track(Hex(R"(
    00 90 3C 40               # note-on 60, status at 23
    10 3E 40                  # running status: note-on 62, note byte at 27
    00 FF 01 01 41            # a text keeps the status in force
    10 3C 00                  # note-on 60 velocity 0
    00 FF 2F 00
  )"))});
  const Reading with = Read(file, true);
  EXPECT_TRUE(with.reading.pass.Converted());
  EXPECT_EQ(Order(with.events), (std::vector<std::tuple<int, uint64_t, int>>{{0, 0, 60}, {0, 16, 62}, {0, 32, 60}}));
  EXPECT_EQ(with.events[1].offset, 27u);
  EXPECT_FALSE(with.events[2].StartsNote());

  const Reading without = Read(file);
  EXPECT_EQ(without.reading.pass.stop, StopReason::kRunningStatus);
  EXPECT_EQ(without.reading.pass.offset, 28u);
  EXPECT_EQ(without.events.size(), 1u);
}

// Meta and system-exclusive bodies are stepped over by their lengths as
// variable-length quantities: 200 is 81 48, 130 is 81 02. (Read as one byte,
// 81 would land inside the payloads.)
TEST(NoteReader, StepsOverBodiesWithTwoByteLengths) {
  const Bytes file = Smf({Track(Concat({Hex("00 FF 01 81 48"), Bytes(200, ' '),  // a text, from 22 to 226
                                        Hex("00 F0 81 02"), Bytes(129, 0x11), Hex("F7"),  // to 360
                                        Hex("05 90 3C 40  00 FF 2F 00")}))});
  for (const size_t trackBufferBytes : {size_t{1}, size_t{20}, size_t{64} << 10}) {
    const Reading r = Read(file, false, trackBufferBytes);
    EXPECT_TRUE(r.reading.pass.Converted()) << trackBufferBytes;
    ASSERT_EQ(r.events.size(), 1u) << trackBufferBytes;
    EXPECT_EQ(r.events[0].offset, 362u);
    EXPECT_EQ(r.events[0].tick, 5u);
    EXPECT_EQ(r.events[0].key, 0x3C);
  }
}

// Events longer than a track's buffer are read across refills; many tracks
// share the buffers' room.
TEST(NoteReader, ManyTracksWithLongEvents) {
  constexpr int kTracks = 120;
  Bytes file = test::Header(1, kTracks);
  for (int t = 0; t < kTracks; ++t) {
    const Bytes body = Concat({Hex("00 FF 01 81 00"), Bytes(128, 'x'),  // a text of 128 bytes
                               {static_cast<uint8_t>(kTracks - t), 0x90, static_cast<uint8_t>(t % 128), 0x40},
                               Hex("00 FF 2F 00")});
    file = Concat({file, Track(body)});
  }
  for (const size_t trackBufferBytes : {size_t{1}, size_t{100}, size_t{64} << 10}) {
    const Reading r = Read(file, false, trackBufferBytes);
    EXPECT_TRUE(r.reading.pass.Converted());
    ASSERT_EQ(r.events.size(), static_cast<size_t>(kTracks));
    // The last track's note comes first: it has the smallest delta.
    for (int i = 0; i < kTracks; ++i) EXPECT_EQ(r.events[i].track, kTracks - 1 - i) << trackBufferBytes;
  }
}

// Three tracks, each on a channel of its own: they come two at a time,
// batch by batch in turn, then the third, and no merge is needed.
TEST(NoteReader, TracksOnChannelsOfTheirOwnComeTrackByTrack) {
  const Bytes file = Smf({Track(Hex(R"(  # track 0, channel index 0
    00 90 3C 40               # tick 0    note-on 60
    0A 80 3C 00               # tick 10   note-off 60
    0A 90 3E 40               # tick 20   note-on 62
    00 FF 2F 00
  )")), Track(Hex(R"(  # track 1, channel index 1
    05 91 40 40               # tick 5    note-on 64
    01 81 40 00               # tick 6    note-off 64
    00 FF 2F 00
  )")), Track(Hex(R"(  # track 2, channel index 2
    00 92 30 40               # tick 0    note-on 48
    01 82 30 00               # tick 1    note-off 48
    00 FF 2F 00
  )"))});
  const Reading r = ReadWithinChannels(file);
  EXPECT_TRUE(r.reading.pass.Converted());
  EXPECT_EQ(r.restarts, 0);
  EXPECT_EQ(Order(r.events), (std::vector<std::tuple<int, uint64_t, int>>{
                                 {0, 0, 60}, {1, 5, 64}, {0, 10, 60}, {1, 6, 64}, {0, 20, 62}, {2, 0, 48},
                                 {2, 1, 48}}));
}

// Track 1 shows channel index 0 of track 0 only in its second note: the
// events read so far are taken back and all come again in time order.
TEST(NoteReader, AChannelSharedLaterStartsTheReadingAgainInTimeOrder) {
  const Bytes file = Smf({Track(Hex(R"(  # track 0, channel index 0
    00 90 3C 40               # tick 0    note-on 60
    0A 80 3C 00               # tick 10   note-off 60
    0A 90 3E 40               # tick 20   note-on 62
    00 FF 2F 00
  )")), Track(Hex(R"(  # track 1
    05 91 40 40               # tick 5    note-on 64, channel index 1
    01 90 3D 40               # tick 6    note-on 61, channel index 0: shared
    00 FF 2F 00
  )")), Track(Hex(R"(  # track 2
    00 92 30 40               # tick 0    note-on 48, channel index 2
    00 FF 2F 00
  )"))});
  const Reading r = ReadWithinChannels(file);
  EXPECT_TRUE(r.reading.pass.Converted());
  EXPECT_EQ(r.restarts, 1);
  EXPECT_EQ(Order(r.events), (std::vector<std::tuple<int, uint64_t, int>>{
                                 {0, 0, 60}, {2, 0, 48}, {1, 5, 64}, {1, 6, 61}, {0, 10, 60}, {0, 20, 62}}));
  EXPECT_EQ(Order(r.events), Order(Read(file).events));
}

// Tracks whose first notes already share a channel are merged by tick from
// the start, with nothing to take back; so is a file that stops part-way,
// read again up to where the pass stops.
TEST(NoteReader, AChannelSharedFromTheStartMergesWithoutARestart) {
  const Bytes file = Smf({Track(Hex(R"(  # track 0
    00 90 3C 40               # tick 0    note-on 60
    0A 80 3C 00               # tick 10   note-off 60
    00 FF 2F 00
  )")), Track(Hex(R"(  # track 1
    05 90 3D 40               # tick 5    note-on 61, channel index 0 as well
    0A 80 3D 00               # tick 15   note-off 61
    00 FF 2F 00
  )")), Track(Hex(R"(  # track 2, no notes
    00 FF 2F 00
  )"))});
  const Reading r = ReadWithinChannels(file);
  EXPECT_EQ(r.restarts, 0);
  EXPECT_EQ(Order(r.events), Order(Read(file).events));
  EXPECT_EQ(Order(r.events), (std::vector<std::tuple<int, uint64_t, int>>{
                                 {0, 0, 60}, {1, 5, 61}, {0, 10, 60}, {1, 15, 61}}));

  Bytes cut = file;
  cut.resize(cut.size() - 18);  // track 1 stops inside its note-off; track 2 is gone
  const Reading stopped = ReadWithinChannels(cut);
  EXPECT_EQ(stopped.reading.pass.stop, StopReason::kTruncated);
  EXPECT_EQ(Order(stopped.events), Order(Read(cut).events));
  EXPECT_EQ(Order(stopped.events),
            (std::vector<std::tuple<int, uint64_t, int>>{{0, 0, 60}, {1, 5, 61}, {0, 10, 60}}));
}

}  // namespace
}  // namespace varnel
