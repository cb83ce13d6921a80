/*
 * Walks the input from front to back, copying bytes to the output as it goes and putting the
 * result of RemapNote in place of the two data bytes of a note event. The header comes first, then
 * each announced track, event by event, until its length is used up. The helpers share one read
 * position, so their order of calls is the order of the file. A stop is thrown where it is noticed
 * and becomes the result's message, while the bytes and log lines gathered so far stay in the
 * result. A walker serves one run, since Run moves the result out.
 */
#include "fuzz/ReferencePass.h"

#include <array>

#include "engine/Messages.h"

namespace varnel::fuzz {
namespace {

// Thrown to leave the walk from any depth; Run catches it.
struct Stopped {
  const char* message;
};

class ReferenceWalker {
 public:
  ReferenceWalker(const TChannelSettings& settings, std::span<const uint8_t> input, bool readRunningStatus)
      : settings_(settings), input_(input), readRunningStatus_(readRunningStatus) {}

  ReferenceResult Run() {
    try {
      Walk();
    } catch (const Stopped& stop) {
      result_.message = stop.message;
    }
    return std::move(result_);
  }

 private:
  void Walk() {
    SearchFor("MThd", StopMessage(StopReason::kNotSmf));
    const uint32_t headerLength = Number(4, StopMessage(StopReason::kBrokenHeader), true);
    const uint32_t format = Number(2, StopMessage(StopReason::kBrokenHeader), false);
    const uint32_t tracks = Number(2, StopMessage(StopReason::kBrokenHeader), false);
    const uint32_t division = Number(2, StopMessage(StopReason::kBrokenHeader), false);
    Log("ヘッダーデータ長＝" + std::to_string(headerLength));
    Log("フォーマット＝" + std::to_string(format));
    Log("トラック数＝" + std::to_string(tracks));
    Log("ディビジョン＝" + std::to_string(division));
    // Bytes between tracks are copied by the search for the next name, while whatever follows the
    // last track is neither read nor copied.
    for (uint32_t track = 0; track < tracks; ++track) {
      SearchFor("MTrk", StopMessage(StopReason::kTruncated));
      const uint32_t length = Number(4, StopMessage(StopReason::kTruncated), true);
      Log("トラック " + std::to_string(track) + " データ長＝" + std::to_string(length));
      const size_t start = at_;
      runningStatus_ = 0;  // each track starts without one
      for (;;) {
        // An event is read before the length is compared, so a track of length 0 stops with a
        // length mismatch after its first complete event.
        Event();
        const size_t count = at_ - start;
        if (count == length) break;
        if (count > length) throw Stopped{StopMessage(StopReason::kLengthMismatch)};
      }
      Log(text::kTrackEnd);
    }
  }

  void Log(std::string line) { result_.log.push_back(std::move(line)); }

  uint8_t Read(const char* atEnd) {
    if (at_ == input_.size()) throw Stopped{atEnd};
    return input_[at_++];
  }

  uint8_t CopyByte(const char* atEnd) {
    const uint8_t byte = Read(atEnd);
    result_.output.push_back(byte);
    return byte;
  }

  void Remember(uint8_t byte) {
    for (size_t i = 0; i + 1 < window_.size(); ++i) window_[i] = window_[i + 1];
    window_.back() = byte;
  }

  // Empty places of the window hold -1, which no byte equals.
  void SearchFor(const char* name, const char* atEnd) {
    // The window is not cleared between searches, and the length after a name enters it while the
    // other header fields and the events do not. After a header length ending in the bytes "MTr",
    // a "k" right behind the division therefore completes "MTrk".
    for (;;) {
      Remember(CopyByte(atEnd));
      bool found = true;
      for (size_t i = 0; i < window_.size(); ++i) found = found && window_[i] == static_cast<uint8_t>(name[i]);
      if (found) return;
    }
  }

  // Big-endian: the bytes 00 00 01 02 give 258.
  uint32_t Number(int bytes, const char* atEnd, bool intoWindow) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) {
      const uint8_t byte = CopyByte(atEnd);
      if (intoWindow) Remember(byte);
      value = value * 256 + byte;
    }
    return value;
  }

  // Seven bits a byte, high bit set on all but the last: 81 48 gives 1 * 128 + 72 = 200. A fourth
  // byte that still asks for more is copied before the stop.
  uint32_t VariableLength() {
    uint32_t value = 0;
    for (int digits = 1;; ++digits) {
      const uint8_t byte = CopyByte(StopMessage(StopReason::kTruncated));
      value = value * 128 + (byte & 0x7F);
      if (byte < 0x80) return value;
      if (digits == 4) throw Stopped{StopMessage(StopReason::kVarLenTooLong)};
    }
  }

  void CopyBytes(uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) CopyByte(StopMessage(StopReason::kTruncated));
  }

  // A byte below 0x80 where the status belongs: with running status read,
  // the first data byte of an event with the last channel status of the
  // track; otherwise, or before any channel status, copied and a stop.
  uint8_t Status() {
    if (at_ == input_.size()) throw Stopped{StopMessage(StopReason::kTruncated)};
    // Only looked at here: under running status this byte stays unread, for NoteEvent or CopyBytes
    // to take as data.
    const uint8_t byte = input_[at_];
    if (byte < 0x80) {
      if (!readRunningStatus_ || runningStatus_ == 0) {
        CopyByte(StopMessage(StopReason::kTruncated));
        throw Stopped{StopMessage(StopReason::kRunningStatus)};
      }
      return runningStatus_;
    }
    CopyByte(StopMessage(StopReason::kTruncated));
    if (byte < 0xF0) runningStatus_ = byte;  // meta and system-exclusive events leave it
    return byte;
  }

  void Event() {
    VariableLength();
    const uint8_t status = Status();
    switch (status >> 4) {
      case 0x8:
      case 0x9:
        return NoteEvent(status & 0x0F);
      case 0xA:
      case 0xB:
      case 0xE:
        return CopyBytes(2);
      case 0xC:
      case 0xD:
        return CopyBytes(1);
      default:
        break;
    }
    if (status == 0xFF) CopyByte(StopMessage(StopReason::kTruncated));
    if (status == 0xFF || status == 0xF0 || status == 0xF7) return CopyBytes(VariableLength());
    // The status is logged in decimal, 0xF1 as "241".
    Log(std::to_string(status));
    throw Stopped{StopMessage(StopReason::kSystemMessage)};
  }

  void NoteEvent(int channel) {
    // Both bytes are read before either is written, so a note cut off after its key leaves neither
    // in the output.
    const uint8_t note = Read(StopMessage(StopReason::kTruncated));
    const uint8_t velocity = Read(StopMessage(StopReason::kTruncated));
    const NoteBytes mapped = RemapNote(settings_, channel, note, velocity);
    // Every byte consumed before this note gave one output byte, so this is also the note byte's
    // offset in the input.
    result_.noteOffsets.push_back(result_.output.size());
    result_.output.push_back(mapped.note);
    result_.output.push_back(mapped.velocity);
  }

  const TChannelSettings& settings_;
  std::span<const uint8_t> input_;
  const bool readRunningStatus_;
  uint8_t runningStatus_ = 0;
  size_t at_ = 0;
  std::array<int, 4> window_ = {-1, -1, -1, -1};
  ReferenceResult result_;
};

}  // namespace

ReferenceResult ReferencePass(const TChannelSettings& settings, std::span<const uint8_t> input,
                              bool readRunningStatus) {
  return ReferenceWalker(settings, input, readRunningStatus).Run();
}

}  // namespace varnel::fuzz
