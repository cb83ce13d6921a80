#include "bench/SmfGenerator.h"

#include <algorithm>
#include <array>
#include <random>
#include <stdexcept>
#include <string>

namespace varnel::bench {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kHeaderChunkSize = 14;
constexpr size_t kTrackHeadSize = 8;  // "MTrk" and the length
constexpr size_t kEndOfTrackSize = 4;  // 00 FF 2F 00
constexpr uint32_t kLongestText = 400;
// No event of the random body is longer than this: a four-byte delta, a
// status, a type and two length bytes before the longest payload.
constexpr size_t kLongestBodyEvent = 8 + kLongestText;
// The padding text event needs a two-byte length, so at least 128 bytes of
// text after a delta, FF, the type and two length bytes.
constexpr size_t kShortestPadding = 5 + 128;

// std::mt19937's sequence is fixed by the C++ standard (the standard
// distributions are not), so the same seed gives the same file everywhere.
class Dice {
 public:
  explicit Dice(uint32_t seed) : engine_(seed) {}
  uint32_t Below(uint32_t count) { return engine_() % count; }
  uint32_t Between(uint32_t low, uint32_t high) { return low + Below(high - low + 1); }
  uint8_t DataByte() { return static_cast<uint8_t>(Below(128)); }

 private:
  std::mt19937 engine_;
};

void AppendBigEndian(Bytes& out, uint32_t value, int byteCount) {
  for (int shift = 8 * (byteCount - 1); shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// Seven bits per byte, most significant first, bit 7 set on all but the last.
void AppendVarLen(Bytes& out, uint32_t value) {
  std::array<uint8_t, 5> groups{};
  int count = 0;
  do {
    groups[count++] = value & 0x7F;
    value >>= 7;
  } while (value > 0);
  while (count > 1) out.push_back(groups[--count] | 0x80);
  out.push_back(groups[0]);
}

// Builds one track chunk's events for one channel.
class TrackBuilder {
 public:
  TrackBuilder(int channel, Dice& dice) : channel_(static_cast<uint8_t>(channel)), dice_(dice) {}

  // Events that fill exactly `length` bytes, ending with end of track.
  Bytes Build(size_t length) {
    const size_t bodyEnd = length - kEndOfTrackSize;
    Opening();
    while (bytes_.size() + kLongestBodyEvent + kShortestPadding <= bodyEnd) RandomEvent();
    Padding(bodyEnd - bytes_.size());
    bytes_.insert(bytes_.end(), {0x00, 0xFF, 0x2F, 0x00});
    return std::move(bytes_);
  }

 private:
  // What a sequencer writes at the start of a track: its name, for the first
  // track the tempo and the time signature, then the channel's sound.
  void Opening() {
    const std::string name = "Generated track " + std::to_string(channel_);
    Meta(0x03, Bytes(name.begin(), name.end()));
    if (channel_ == 0) {
      Meta(0x51, {0x07, 0xA1, 0x20});  // 120 beats per minute
      Meta(0x58, {0x04, 0x02, 0x18, 0x08});  // 4/4
    }
    Channel(0xC0, {static_cast<uint8_t>(channel_ * 8)});
    Channel(0xB0, {7, 100});  // volume
    Channel(0xB0, {10, 64});  // pan
  }

  // Mostly notes, as in real recordings, with the other channel messages and
  // a few texts and system-exclusive blocks mixed in.
  void RandomEvent() {
    const uint32_t roll = dice_.Below(1000);
    if (roll < 400) {
      NoteOn();
    } else if (roll < 800) {
      NoteOff();
    } else if (roll < 900) {
      static constexpr std::array<uint8_t, 6> kControllers = {1, 7, 10, 11, 64, 91};
      Channel(0xB0, {kControllers[dice_.Below(kControllers.size())], dice_.DataByte()});
    } else if (roll < 960) {
      Channel(0xE0, {dice_.DataByte(), dice_.DataByte()});  // pitch bend
    } else if (roll < 980) {
      Channel(0xD0, {dice_.DataByte()});  // channel pressure
    } else if (roll < 990) {
      Channel(0xA0, {dice_.DataByte(), dice_.DataByte()});  // key pressure
    } else if (roll < 995) {
      Channel(0xC0, {dice_.DataByte()});  // program change
    } else if (roll < 999) {
      static constexpr std::array<uint8_t, 4> kTextTypes = {0x01, 0x05, 0x06, 0x7F};
      Meta(kTextTypes[dice_.Below(kTextTypes.size())], RandomText(TextLength()));
    } else {
      SystemExclusive();
    }
  }

  // Many events share a time; most others are under a beat apart at a fine
  // division, a few are bars or minutes apart.
  void Delta() {
    const uint32_t roll = dice_.Below(1000);
    if (roll < 450) {
      AppendVarLen(bytes_, 0);
    } else if (roll < 750) {
      AppendVarLen(bytes_, dice_.Between(1, 0x7F));
    } else if (roll < 980) {
      AppendVarLen(bytes_, dice_.Between(0x80, 0x3FFF));
    } else if (roll < 999) {
      AppendVarLen(bytes_, dice_.Between(0x4000, 0x1FFFFF));
    } else {
      AppendVarLen(bytes_, dice_.Between(0x200000, 0x0FFFFFFF));
    }
  }

  void Channel(uint8_t kind, std::initializer_list<uint8_t> data) {
    Delta();
    bytes_.push_back(kind | channel_);
    bytes_.insert(bytes_.end(), data);
  }

  void Meta(uint8_t type, const Bytes& data) {
    Delta();
    bytes_.push_back(0xFF);
    bytes_.push_back(type);
    AppendVarLen(bytes_, static_cast<uint32_t>(data.size()));
    bytes_.insert(bytes_.end(), data.begin(), data.end());
  }

  // A data block that ends with F7, as the MIDI file standard writes one.
  void SystemExclusive() {
    Bytes data = RandomText(TextLength());
    data.back() = 0xF7;
    Delta();
    bytes_.push_back(0xF0);
    AppendVarLen(bytes_, static_cast<uint32_t>(data.size()));
    bytes_.insert(bytes_.end(), data.begin(), data.end());
  }

  void NoteOn() {
    if (sounding_.size() >= kMostSounding) return NoteOff();
    const uint8_t note = dice_.DataByte();
    sounding_.push_back(note);
    Channel(0x90, {note, static_cast<uint8_t>(dice_.Between(1, 127))});
  }

  // Releases a sounding note, half the time as a note-on with velocity 0.
  void NoteOff() {
    if (sounding_.empty()) return NoteOn();
    const size_t which = dice_.Below(static_cast<uint32_t>(sounding_.size()));
    const uint8_t note = sounding_[which];
    sounding_.erase(sounding_.begin() + static_cast<std::ptrdiff_t>(which));
    if (dice_.Below(2) == 0) {
      Channel(0x80, {note, 64});
    } else {
      Channel(0x90, {note, 0});
    }
  }

  // Most texts fit a one-byte length, some need two.
  uint32_t TextLength() { return dice_.Below(5) == 0 ? dice_.Between(128, kLongestText) : dice_.Between(1, 127); }

  Bytes RandomText(uint32_t length) {
    Bytes text(length);
    for (uint8_t& byte : text) byte = static_cast<uint8_t>(dice_.Between(0x20, 0x7E));
    return text;
  }

  // One text event of exactly `size` bytes: a one-byte delta, FF 01, a
  // two-byte length and the text.
  void Padding(size_t size) {
    const size_t textLength = size - 5;
    bytes_.insert(bytes_.end(), {0x00, 0xFF, 0x01});
    AppendVarLen(bytes_, static_cast<uint32_t>(textLength));
    bytes_.insert(bytes_.end(), textLength, 'x');
  }

  static constexpr size_t kMostSounding = 8;
  uint8_t channel_;
  Dice& dice_;
  Bytes bytes_;
  std::vector<uint8_t> sounding_;
};

Bytes HeaderChunk() {
  Bytes header = {'M', 'T', 'h', 'd'};
  AppendBigEndian(header, 6, 4);
  AppendBigEndian(header, 1, 2);  // format 1
  AppendBigEndian(header, kGeneratedTrackCount, 2);
  AppendBigEndian(header, 480, 2);  // ticks per quarter note
  return header;
}

}  // namespace

void GenerateSmf(size_t size, uint32_t seed, const std::function<void(std::span<const uint8_t>)>& write) {
  if (size < kSmallestGeneratedFile) {
    throw std::invalid_argument("a generated file needs at least " + std::to_string(kSmallestGeneratedFile) +
                                " bytes");
  }
  Dice dice(seed);
  write(HeaderChunk());
  const size_t trackBytes = size - kHeaderChunkSize - kGeneratedTrackCount * kTrackHeadSize;
  for (int track = 0; track < kGeneratedTrackCount; ++track) {
    const bool last = track == kGeneratedTrackCount - 1;
    const size_t length = trackBytes / kGeneratedTrackCount + (last ? trackBytes % kGeneratedTrackCount : 0);
    Bytes head = {'M', 'T', 'r', 'k'};
    AppendBigEndian(head, static_cast<uint32_t>(length), 4);
    write(head);
    write(TrackBuilder(track, dice).Build(length));
  }
}

std::vector<uint8_t> GenerateSmf(size_t size, uint32_t seed) {
  std::vector<uint8_t> file;
  file.reserve(size);
  GenerateSmf(size, seed, [&file](std::span<const uint8_t> piece) { file.insert(file.end(), piece.begin(), piece.end()); });
  return file;
}

}  // namespace varnel::bench
