// The quick walk cut into stretches against the same walk in one piece, on
// bytes where guessed stretch starts are often wrong: inside payloads, in
// multi-byte delta times, in noise; and with the stretches forced to start
// anywhere, in any status. Whatever the starts, the buffer, every offset
// where a walk stops and the status in force there must be the same.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "engine/ChannelSettings.h"
#include "engine/QuickWalk.h"

namespace varnel {
namespace {

using test::Bytes;

constexpr size_t kInOnePiece = std::numeric_limits<size_t>::max();

struct WalkTrace {
  Bytes bytes;
  std::vector<std::pair<size_t, uint8_t>> stops;  // offset and status in force

  bool operator==(const WalkTrace&) const = default;
};

// Walks the whole input as the pass would call the walk, except that where
// the walk takes nothing it skips a byte instead of reading an event
// carefully, so that the walk goes on through noise.
WalkTrace WalkThrough(const Bytes& input, const NoteTable& notes, bool readRunningStatus, uint8_t status,
                      size_t stretchBytes, QuickWalk::StretchPlanner forcedStarts = {}) {
  QuickWalk walk(notes, readRunningStatus, stretchBytes);
  if (forcedStarts) walk.ForceStretchStarts(std::move(forcedStarts));
  WalkTrace trace{input, {}};
  const std::span<uint8_t> all(trace.bytes);
  const size_t limit = all.size() - QuickWalk::kAhead;
  for (size_t pos = 0; pos < limit;) {
    const size_t walked = walk.Walk(all.subspan(pos), limit - pos, status);
    pos += walked;
    trace.stops.emplace_back(pos, status);
    if (walked == 0) ++pos;
  }
  return trace;
}

TChannelSettings EveryChannelMirrored() {
  TChannelSettings settings = ReadSettings(SettingsFields::Defaults());
  for (int ch = 0; ch < kChannelCount; ++ch) {
    settings.Slope[ch] = -1;
    settings.Base[ch] = 55 + ch;
    settings.Mute[ch] = ch % 4 == 3;
  }
  return settings;
}

class Dice {
 public:
  explicit Dice(uint32_t seed) : engine_(seed) {}
  uint32_t Below(uint32_t count) { return engine_() % count; }
  uint8_t Byte() { return static_cast<uint8_t>(Below(256)); }
  uint8_t DataByte() { return static_cast<uint8_t>(Below(128)); }

 private:
  std::mt19937 engine_;
};

void AppendDelta(Bytes& out, Dice& dice) {
  const uint32_t extra = dice.Below(8) < 5 ? 0 : dice.Below(4);  // one to four bytes
  for (uint32_t i = 0; i < extra; ++i) out.push_back(static_cast<uint8_t>(0x80 | dice.Below(128)));
  out.push_back(dice.DataByte());
}

// Events of every kind, running status among them, payloads that look like
// note events, and now and then a few bytes of noise.
Bytes MixedEvents(uint32_t seed, size_t size) {
  Dice dice(seed);
  Bytes out;
  while (out.size() < size) {
    const uint32_t roll = dice.Below(100);
    AppendDelta(out, dice);
    if (roll < 55) {
      out.insert(out.end(), {static_cast<uint8_t>(0x80 | dice.Below(0x70)), dice.DataByte(), dice.DataByte()});
      if ((out[out.size() - 3] & 0xE0) == 0xC0) out.pop_back();
    } else if (roll < 80) {
      out.insert(out.end(), {dice.DataByte(), dice.DataByte()});  // running status
    } else if (roll < 90) {
      const uint32_t length = dice.Below(3) == 0 ? 128 + dice.Below(300) : dice.Below(40);
      out.insert(out.end(), {0xFF, dice.DataByte()});
      if (length >= 128) out.push_back(static_cast<uint8_t>(0x80 | length >> 7));
      out.push_back(static_cast<uint8_t>(length & 0x7F));
      for (uint32_t i = 0; i < length; ++i) out.push_back(i % 4 == 1 ? static_cast<uint8_t>(0x90 | i % 16) : dice.DataByte());
    } else if (roll < 95) {
      const uint32_t length = dice.Below(60);
      out.insert(out.end(), {static_cast<uint8_t>(dice.Below(2) ? 0xF0 : 0xF7), static_cast<uint8_t>(length)});
      for (uint32_t i = 0; i < length; ++i) out.push_back(dice.Byte());
    } else {
      for (uint32_t i = dice.Below(6); i > 0; --i) out.push_back(dice.Byte());
    }
  }
  return out;
}

// Bytes below 128 with a status byte now and then: every guess falls into
// some parse, few of them the one the walk from the start follows.
Bytes MostlyData(uint32_t seed, size_t size) {
  Dice dice(seed);
  Bytes out(size);
  for (uint8_t& byte : out) byte = dice.Below(5) == 0 ? dice.Byte() : dice.DataByte();
  return out;
}

Bytes Noise(uint32_t seed, size_t size) {
  Dice dice(seed);
  Bytes out(size);
  for (uint8_t& byte : out) byte = dice.Byte();
  return out;
}

TEST(StretchWalk, KeepsExactlyWhatTheWalkInOnePieceDoes) {
  const NoteTable notes(EveryChannelMirrored());
  const std::vector<std::pair<const char*, Bytes>> inputs = {
      {"mixed events", MixedEvents(1, 300000)},
      {"mixed events, other seed", MixedEvents(2, 70000)},
      {"mostly data bytes", MostlyData(3, 100000)},
      {"noise", Noise(4, 50000)},
  };
  for (const auto& [name, input] : inputs) {
    for (const bool readRunningStatus : {false, true}) {
      for (const uint8_t status : {uint8_t{0}, uint8_t{0x93}}) {
        const WalkTrace whole = WalkThrough(input, notes, readRunningStatus, status, kInOnePiece);
        for (const size_t stretchBytes : {size_t{1}, size_t{9}, size_t{64}, size_t{700}, size_t{20000}}) {
          EXPECT_TRUE(WalkThrough(input, notes, readRunningStatus, status, stretchBytes) == whole)
              << name << ", running status " << readRunningStatus << ", status " << int{status} << ", stretches of "
              << stretchBytes;
        }
      }
    }
  }
}

// Sanity for the comparison above: the walk in one piece does rewrite notes
// and goes through the mixed events in long runs.
TEST(StretchWalk, TheWalkInOnePieceRewritesAndRunsLong) {
  const NoteTable notes(EveryChannelMirrored());
  const Bytes input = MixedEvents(1, 300000);
  const WalkTrace whole = WalkThrough(input, notes, true, 0, kInOnePiece);
  EXPECT_NE(whole.bytes, input);
  EXPECT_LT(whole.stops.size(), input.size() / 50);
}

// Stretches from random starts with random statuses: most starts fall
// inside events or payloads, and most statuses are not the one in force.
TEST(StretchWalk, ForcedStartsAnywhereKeepWhatTheWalkInOnePieceDoes) {
  const NoteTable notes(EveryChannelMirrored());
  const Bytes input = MixedEvents(5, 40000);
  for (const bool readRunningStatus : {false, true}) {
    const WalkTrace whole = WalkThrough(input, notes, readRunningStatus, 0, kInOnePiece);
    for (uint32_t seed = 0; seed < 40; ++seed) {
      const auto randomStarts = [seed](auto, size_t from, size_t limit) {
        Dice dice(seed * 7919 + static_cast<uint32_t>(from));
        std::vector<StretchStart> starts;
        for (size_t at = from + 1 + dice.Below(600); at < limit; at += 1 + dice.Below(600)) {
          starts.push_back({at, static_cast<uint8_t>(dice.Below(3) == 0 ? 0 : 0x90 | dice.Below(3))});
        }
        return starts;
      };
      const WalkTrace forced = WalkThrough(input, notes, readRunningStatus, 0, 1, randomStarts);
      EXPECT_TRUE(forced == whole) << "running status " << readRunningStatus << ", seed " << seed;
    }
  }
}

// Short tracks of events, each walked once with the stretches forced to
// start at every offset, in several statuses, against the walk in one piece.
struct Fixture {
  const char* name;
  Bytes events;
};

// The walk before a stretch that starts inside the text arrives after the
// text: the stretch has rewritten look-alike note bytes of the payload,
// which must go back from the start of the text, not from where the walk
// arrived.
const Fixture kTextOfNoteLookalikes{"text of note look-alikes", test::Hex(R"(
  00 90 3C 40                                          # 0: note-on ch0
  00 FF 01 10                                          # 4: text, 16 bytes that read as note-ons:
     00 91 40 40  00 91 41 40  00 91 42 40  00 91 43 40  # 8
  00 90 3C 00                                          # 24: note-off as note-on
  00 80 3E 40                                          # 28: note-off ch0
)")};

// Running status across a change of status: a stretch from 4 in status 90
// ends in status 92, which the walk must carry on with.
const Fixture kStatusChangesInsideAStretch{"status changes inside a stretch", test::Hex(R"(
  00 90 3C 40     # 0: note-on ch0
  00 3E 40        # 4: running status, note-on ch0
  00 92 3C 40     # 7: note-on ch2: 92 is in force from here
  00 3E 40        # 11: running status, note-on ch2
  00 40 40        # 14
  00 41 40        # 17
  00 42 00        # 20
)")};

struct WalkedOnce {
  Bytes bytes;
  size_t stop;
  uint8_t status;

  bool operator==(const WalkedOnce&) const = default;
};

WalkedOnce WalkOnce(const Bytes& events, bool readRunningStatus, const std::vector<StretchStart>& forced) {
  static const NoteTable notes(EveryChannelMirrored());
  WalkedOnce walked{events, 0, 0};
  walked.bytes.resize(events.size() + QuickWalk::kAhead);  // zero bytes after the limit
  QuickWalk walk(notes, readRunningStatus, forced.empty() ? kInOnePiece : 1);
  walk.ForceStretchStarts([&forced](auto, size_t, size_t) { return forced; });
  walked.stop = walk.Walk(walked.bytes, events.size(), walked.status);
  return walked;
}

std::string Describe(const std::vector<StretchStart>& starts) {
  std::ostringstream text;
  for (const StretchStart& start : starts) text << ' ' << start.pos << '/' << std::hex << int{start.status} << std::dec;
  return text.str();
}

TEST(StretchWalk, OneStretchForcedToStartAtEveryOffset) {
  for (const Fixture& fixture : {kTextOfNoteLookalikes, kStatusChangesInsideAStretch}) {
    for (const bool readRunningStatus : {false, true}) {
      const WalkedOnce whole = WalkOnce(fixture.events, readRunningStatus, {});
      for (size_t at = 1; at < fixture.events.size(); ++at) {
        for (const uint8_t status : {0x00, 0x90, 0x91, 0x92, 0xC0}) {
          const std::vector<StretchStart> forced = {{at, status}};
          EXPECT_TRUE(WalkOnce(fixture.events, readRunningStatus, forced) == whole)
              << fixture.name << ", running status " << readRunningStatus << ", stretch at" << Describe(forced);
        }
      }
    }
  }
}

// Every stretch starts where an event starts, so that each is kept exactly
// when it assumed the status in force there: in 90 up to the event at 7,
// in 92 from there on.
TEST(StretchWalk, StretchesAtEventStartsAreKeptOnlyInTheStatusInForce) {
  const Bytes& events = kStatusChangesInsideAStretch.events;
  const WalkedOnce whole = WalkOnce(events, true, {});
  EXPECT_EQ(whole.stop, events.size());
  EXPECT_EQ(whole.status, 0x92);
  const std::vector<std::vector<StretchStart>> cases = {
      {{4, 0x90}, {11, 0x92}, {17, 0x92}},  // all kept
      {{4, 0x90}, {11, 0x90}, {17, 0x92}},  // the second assumed the status before the change
      {{4, 0x92}, {11, 0x92}, {17, 0x92}},  // the first assumed the status after it
      {{7, 0x90}, {14, 0x92}, {20, 0x91}},
      {{4, 0x00}, {14, 0x92}, {17, 0x92}},
  };
  for (const std::vector<StretchStart>& forced : cases) {
    EXPECT_TRUE(WalkOnce(events, true, forced) == whole) << "stretches at" << Describe(forced);
  }
}

}  // namespace
}  // namespace varnel
