// The quick walk cut into stretches against the same walk in one piece, on
// bytes where guessed stretch starts are often wrong: inside payloads, in
// multi-byte delta times, in noise. Whatever the guesses, the buffer, every
// offset where a walk stops and the status in force there must be the same.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <span>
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
                      size_t stretchBytes) {
  QuickWalk walk(notes, readRunningStatus, stretchBytes);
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

}  // namespace
}  // namespace varnel
