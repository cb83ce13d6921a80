#include "bench/SmfGenerator.h"

#include <algorithm>
#include <array>
#include <random>
#include <stdexcept>
#include <string>

#include "bench/SmfWriting.h"

namespace varnel::bench {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kTrackHeadSize = 8;  // "MTrk" and the length
constexpr size_t kEndOfTrackSize = 4;  // 00 FF 2F 00
constexpr uint32_t kLongestText = 400;
// No step of the random body is longer than this: an event with a four-byte
// delta, a status, a type and two length bytes before the longest payload
// (a ramp of pitch bends is shorter).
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

// Builds one track chunk's events for one channel, each with its status byte.
class TrackBuilder {
 public:
  TrackBuilder(int channel, Music music, Dice& dice)
      : channel_(static_cast<uint8_t>(channel)), music_(music), dice_(dice) {}

  // Events that fill exactly `length` bytes, ending with end of track.
  Bytes Build(size_t length) {
    const size_t bodyEnd = length - kEndOfTrackSize;
    Opening();
    while (bytes_.size() + kLongestBodyEvent + kShortestPadding <= bodyEnd) {
      music_ == Music::kEveryKind ? EveryKindEvent() : RealDensityEvent();
    }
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

  // Mostly notes, with the other channel messages and a few texts and
  // system-exclusive blocks mixed in.
  void EveryKindEvent() {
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
      SystemExclusive(TextLength());
    }
  }

  // Per 10,000 events, close to what a count of public game-music and
  // chamber-music files gives: 95 % notes, 4.5 % controllers, pitch bends
  // in short ramps, a few program changes and pressures, meta events and
  // system exclusive rarer still.
  void RealDensityEvent() {
    const uint32_t roll = dice_.Below(10000);
    if (roll < 2) {
      SystemExclusive(dice_.Between(6, 11));
    } else if (roll < 22) {
      RealDensityMeta();
    } else if (roll < 32) {
      Channel(0xC0, {dice_.DataByte()});  // program change
    } else if (roll < 42) {
      Channel(0xD0, {dice_.DataByte()});  // channel pressure
    } else if (roll < 62) {
      PitchBendRamp();
    } else if (roll < 512) {
      Controller();
    } else if (sounding_.empty() || (sounding_.size() < kMostSounding && dice_.Below(2) == 0)) {
      RealNoteOn();
    } else {
      RealNoteOff();
    }
  }

  // Most events share a time with the one before (chords, a note released
  // where the next starts), most others are under a beat apart, few need
  // more than two bytes.
  void RealDensityDelta() {
    const uint32_t roll = dice_.Below(1000);
    if (roll < 630) {
      AppendVarLen(bytes_, 0);
    } else if (roll < 940) {
      AppendVarLen(bytes_, dice_.Between(1, 0x7F));
    } else if (roll < 999) {
      AppendVarLen(bytes_, dice_.Between(0x80, 0x3FFF));
    } else {
      AppendVarLen(bytes_, dice_.Between(0x4000, 0x1FFFFF));
    }
  }

  void RealNoteOn() {
    const uint8_t note = static_cast<uint8_t>(dice_.Between(36, 96));
    sounding_.push_back(note);
    Channel(0x90, {note, static_cast<uint8_t>(dice_.Between(40, 120))});
  }

  // A sequencer writes every release in a track one way: as a note-on with
  // velocity 0 (which keeps running status going) or as a note-off. Half the
  // tracks take each way, so that with running status about 3.5 bytes per
  // event remain, as in public files (where some tracks interleave several
  // channels, which breaks running status as often).
  void RealNoteOff() {
    const size_t which = dice_.Below(static_cast<uint32_t>(sounding_.size()));
    const uint8_t note = sounding_[which];
    sounding_.erase(sounding_.begin() + static_cast<std::ptrdiff_t>(which));
    if (channel_ % 2 == 0) {
      Channel(0x90, {note, 0});
    } else {
      Channel(0x80, {note, 64});
    }
  }

  // Volume, expression and modulation moves, the sustain pedal, effects.
  void Controller() {
    static constexpr std::array<uint8_t, 7> kControllers = {1, 7, 11, 11, 64, 10, 91};
    const uint8_t controller = kControllers[dice_.Below(kControllers.size())];
    const uint8_t value = controller == 64 ? (dice_.Below(2) == 0 ? 0 : 127) : dice_.DataByte();
    Channel(0xB0, {controller, value});
  }

  // A bend away from the centre and back in a few steps.
  void PitchBendRamp() {
    const uint32_t steps = dice_.Between(3, 10);
    const int depth = static_cast<int>(dice_.Between(0, 0x3FFF)) - 0x2000;
    for (uint32_t step = 1; step <= steps; ++step) {
      const int value = 0x2000 + depth * static_cast<int>(steps - step) / static_cast<int>(steps);
      Channel(0xE0, {static_cast<uint8_t>(value & 0x7F), static_cast<uint8_t>(value >> 7)});
    }
  }

  // Tempo changes and markers in the first track, lyrics and texts in the
  // others.
  void RealDensityMeta() {
    if (channel_ == 0 && dice_.Below(2) == 0) {
      const uint32_t microsecondsPerBeat = dice_.Between(300000, 700000);
      Meta(0x51, {static_cast<uint8_t>(microsecondsPerBeat >> 16), static_cast<uint8_t>(microsecondsPerBeat >> 8),
                  static_cast<uint8_t>(microsecondsPerBeat)});
    } else {
      static constexpr std::array<uint8_t, 3> kTextTypes = {0x01, 0x05, 0x06};
      Meta(kTextTypes[dice_.Below(kTextTypes.size())], RandomText(dice_.Between(2, 24)));
    }
  }

  void Delta() { music_ == Music::kEveryKind ? EveryKindDelta() : RealDensityDelta(); }

  // Many events share a time; most others are under a beat apart at a fine
  // division, a few are bars or minutes apart.
  void EveryKindDelta() {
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
  void SystemExclusive(uint32_t length) {
    Bytes data = RandomText(length);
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
  Music music_;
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

size_t VarLenEnd(const Bytes& bytes, size_t pos) {
  while (bytes[pos] >= 0x80) ++pos;
  return pos + 1;
}

// Where the event whose status byte is at `pos` ends. Only the generator's
// own tracks come here, so every event is whole.
size_t EventEnd(const Bytes& track, size_t pos) {
  const uint8_t status = track[pos];
  if (status < 0xF0) return pos + 1 + ((status >> 4) == 0xC || (status >> 4) == 0xD ? 1 : 2);
  const size_t lengthAt = status == 0xFF ? pos + 2 : pos + 1;  // a meta event has its type first
  uint32_t length = 0;
  const size_t payloadAt = VarLenEnd(track, lengthAt);
  for (size_t at = lengthAt; at < payloadAt; ++at) length = length << 7 | (track[at] & 0x7F);
  return payloadAt + length;
}

// The same events with every channel status byte that repeats the status in
// force left out. Meta and system-exclusive events keep their status bytes
// and leave the status in force as it was.
Bytes WithRunningStatus(const Bytes& track) {
  Bytes out;
  out.reserve(track.size());
  uint8_t inForce = 0;
  for (size_t pos = 0; pos < track.size();) {
    const size_t statusAt = VarLenEnd(track, pos);
    const size_t end = EventEnd(track, statusAt);
    const uint8_t status = track[statusAt];
    out.insert(out.end(), track.begin() + static_cast<std::ptrdiff_t>(pos),
               track.begin() + static_cast<std::ptrdiff_t>(statusAt));
    if (status != inForce) out.push_back(status);
    if (status < 0xF0) inForce = status;
    out.insert(out.end(), track.begin() + static_cast<std::ptrdiff_t>(statusAt + 1),
               track.begin() + static_cast<std::ptrdiff_t>(end));
    pos = end;
  }
  return out;
}

}  // namespace

void GenerateSmf(size_t size, uint32_t seed, GeneratorOptions options,
                 const std::function<void(std::span<const uint8_t>)>& write) {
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
    Bytes events = TrackBuilder(track, options.music, dice).Build(length);
    if (options.runningStatus) events = WithRunningStatus(events);
    Bytes head = {'M', 'T', 'r', 'k'};
    AppendBigEndian(head, static_cast<uint32_t>(events.size()), 4);
    write(head);
    write(events);
  }
}

std::vector<uint8_t> GenerateSmf(size_t size, uint32_t seed, GeneratorOptions options) {
  std::vector<uint8_t> file;
  file.reserve(size);
  GenerateSmf(size, seed, options,
              [&file](std::span<const uint8_t> piece) { file.insert(file.end(), piece.begin(), piece.end()); });
  return file;
}

}  // namespace varnel::bench
