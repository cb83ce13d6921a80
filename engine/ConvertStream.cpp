#include "engine/ConvertStream.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>

#include "engine/Messages.h"
#include "engine/PassBuffer.h"
#include "engine/QuickWalk.h"

namespace varnel {
namespace {

using pass::kChannelDataBytes;
using pass::kMaxVarLenBytes;
using pass::kQuickWalkAhead;
using pass::NoteTable;
using pass::PassBuffer;
using pass::QuickWalk;
using pass::Stop;

constexpr uint32_t ChunkName(const char (&name)[5]) {
  return uint32_t(uint8_t(name[0])) << 24 | uint32_t(uint8_t(name[1])) << 16 | uint32_t(uint8_t(name[2])) << 8 |
         uint32_t(uint8_t(name[3]));
}
constexpr uint32_t kHeaderChunk = ChunkName("MThd");
constexpr uint32_t kTrackChunk = ChunkName("MTrk");

class FileWalk {
 public:
  FileWalk(PassBuffer& buffer, ConversionLog& log, const NoteTable& notes, PassOptions options)
      : buffer_(buffer), log_(log), notes_(notes), options_(options) {}

  void Run() {
    FindChunk(kHeaderChunk, text::kNotSmf);
    const uint16_t trackCount = ReadHeader();
    for (int track = 0; track < trackCount; ++track) ReadTrack(track);
  }

 private:
  // Slides bytes through a four-byte window until it holds `name`. Every
  // byte passed over, whatever chunk it belongs to, is copied.
  void FindChunk(uint32_t name, const char* atEnd) {
    do {
      window_ = window_ << 8 | buffer_.Take(atEnd);
    } while (window_ != name);
  }

  uint32_t ReadBigEndian(int byteCount, const char* atEnd) {
    uint32_t value = 0;
    for (int i = 0; i < byteCount; ++i) value = value << 8 | buffer_.Take(atEnd);
    return value;
  }

  // Returns the track count. The header length only goes to the log: any
  // further header bytes are copied by the search for the first track.
  uint16_t ReadHeader() {
    window_ = ReadBigEndian(4, text::kBrokenHeader);
    const uint32_t format = ReadBigEndian(2, text::kBrokenHeader);
    const uint32_t trackCount = ReadBigEndian(2, text::kBrokenHeader);
    const uint32_t division = ReadBigEndian(2, text::kBrokenHeader);
    log_.LogAppend("ヘッダーデータ長＝" + std::to_string(window_));
    log_.LogAppend("フォーマット＝" + std::to_string(format));
    log_.LogAppend("トラック数＝" + std::to_string(trackCount));
    log_.LogAppend("ディビジョン＝" + std::to_string(division));
    return static_cast<uint16_t>(trackCount);
  }

  // A track ends when, and only when, the bytes read since its length field
  // reach the declared length after an event.
  void ReadTrack(int track) {
    FindChunk(kTrackChunk, text::kTruncated);
    window_ = ReadBigEndian(4, text::kTruncated);
    const uint32_t declaredLength = window_;
    log_.LogAppend("トラック " + std::to_string(track) + " データ長＝" + std::to_string(declaredLength));
    const uint64_t end = buffer_.Offset() + declaredLength;
    statusInForce_ = 0;
    for (;;) {
      if (!WalkQuickly(end)) ReadEvent();
      const uint64_t offset = buffer_.Offset();
      if (offset == end) break;
      if (offset > end) throw Stop{text::kLengthMismatch};
    }
    log_.LogAppend(text::kTrackEnd);
  }

  // Takes as many whole events as the buffer holds, up to the track's end;
  // false when it took none.
  bool WalkQuickly(uint64_t trackEnd) {
    const std::span<uint8_t> bytes = buffer_.Buffered();
    if (bytes.size() <= kQuickWalkAhead) return false;
    const uint64_t toTrackEnd = trackEnd - std::min(trackEnd, buffer_.Offset());
    const size_t limit = static_cast<size_t>(std::min<uint64_t>(bytes.size() - kQuickWalkAhead, toTrackEnd));
    const size_t walked = options_.readRunningStatus ? quickWalk_.WalkReadingRunningStatus(bytes, limit, notes_, statusInForce_)
                                                     : quickWalk_.Walk(bytes, limit, notes_);
    buffer_.Advance(walked);
    return walked > 0;
  }

  void ReadEvent() {
    ReadVarLen();  // delta time: only its length matters
    const uint8_t status = ReadStatus();
    const int kind = status >> 4;
    if (kind == 0x8 || kind == 0x9) {
      RemapNoteBytes(status & 0x0F);
    } else if (kind != 0xF) {
      buffer_.Copy(kChannelDataBytes[kind], text::kTruncated);
    } else {
      ReadSystemEvent(status);
    }
  }

  // Returns the event's status. A running-status data byte is left in place
  // for the data that follows; without the option it is copied and stops
  // the pass.
  uint8_t ReadStatus() {
    if (!buffer_.Ensure(1)) throw Stop{text::kTruncated};
    const uint8_t byte = *buffer_.Next();
    if (byte < 0x80) {
      if (!options_.readRunningStatus || statusInForce_ == 0) {
        buffer_.Advance(1);
        throw Stop{text::kRunningStatus};
      }
      return statusInForce_;
    }
    buffer_.Advance(1);
    if (byte < 0xF0) statusInForce_ = byte;  // meta and system-exclusive events keep it
    return byte;
  }

  // Note and velocity are read together and written only once both are
  // there: a note-on cut off after its note byte leaves that byte unwritten.
  void RemapNoteBytes(int channel) {
    if (!buffer_.Ensure(2)) throw Stop{text::kTruncated};
    notes_.Apply(channel, buffer_.Next());
    buffer_.Advance(2);
  }

  void ReadSystemEvent(uint8_t status) {
    switch (status) {
      case 0xFF:
        buffer_.Take(text::kTruncated);  // meta event type
        [[fallthrough]];
      case 0xF0:
      case 0xF7:
        buffer_.Copy(ReadVarLen(), text::kTruncated);
        return;
      default:
        log_.LogAppend(std::to_string(status));
        throw Stop{text::kSystemMessage};
    }
  }

  uint32_t ReadVarLen() {
    uint32_t value = 0;
    for (int i = 0; i < kMaxVarLenBytes; ++i) {
      const uint8_t byte = buffer_.Take(text::kTruncated);
      value = value << 7 | (byte & 0x7F);
      if (byte < 0x80) return value;
    }
    throw Stop{text::kVarLenTooLong};
  }

  PassBuffer& buffer_;
  ConversionLog& log_;
  const NoteTable& notes_;
  const PassOptions options_;
  uint8_t statusInForce_ = 0;  // channel message status for running status; 0 for none
  QuickWalk quickWalk_;
  uint32_t window_ = 0;  // the last four bytes searched, or the last length field read
};

}  // namespace

void ConvertStream(const TChannelSettings& settings, ByteSource& input, ByteSink& output, ConversionLog& log,
                   PassOptions options) {
  const NoteTable notes(settings);
  PassBuffer buffer(input, output);
  const char* stop = nullptr;
  try {
    FileWalk(buffer, log, notes, options).Run();
  } catch (const Stop& reason) {
    stop = reason.message;
  }
  // A write that fails while the last bytes go out is a failed conversion,
  // even when every event was read.
  if (!buffer.Finish()) stop = text::kWriteFailed;
  if (stop) {
    log.Message(stop);
  } else {
    log.LogAppend(text::kFinished);
  }
}

}  // namespace varnel
