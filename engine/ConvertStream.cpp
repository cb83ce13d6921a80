#include "engine/ConvertStream.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "engine/Messages.h"
#include "engine/MidiGrammar.h"
#include "engine/QuickWalk.h"

namespace varnel {
namespace {

// Thrown inside the pass to end it with one of its messages.
struct Stop {
  StopReason reason;
};

constexpr size_t kBufferSize = size_t{1} << 18;

// The single buffer every byte passes through on its way from the input to
// the output. Bytes before `pos_` count as copied; they are written out when
// the buffer is refilled and when the pass ends, so what reaches the output
// after a stop is exactly what was copied before it.
class PassBuffer {
 public:
  // Left uninitialised: only bytes read in are ever looked at, and clearing
  // 256 KB for every file is most of what a batch of small files costs.
  PassBuffer(ByteSource& input, ByteSink& output)
      : input_(input), output_(output), bytes_(std::make_unique_for_overwrite<uint8_t[]>(kBufferSize)) {}

  // Takes the next byte and counts it as copied.
  uint8_t Take(StopReason atEnd) {
    if (pos_ == end_ && !Refill(1)) throw Stop{atEnd};
    return bytes_[pos_++];
  }

  // Makes the next `count` bytes readable in place without taking them.
  bool Ensure(size_t count) { return end_ - pos_ >= count || Refill(count); }
  uint8_t* Next() { return &bytes_[pos_]; }
  void Advance(size_t count) { pos_ += count; }

  // The bytes taken in but not yet copied, to be read and rewritten in place.
  std::span<uint8_t> Buffered() { return {bytes_.get() + pos_, end_ - pos_}; }

  // Copies `count` bytes through unchanged.
  void Copy(uint32_t count, StopReason atEnd) {
    while (count > 0) {
      if (pos_ == end_ && !Refill(1)) throw Stop{atEnd};
      const size_t span = std::min<size_t>(count, end_ - pos_);
      pos_ += span;
      count -= static_cast<uint32_t>(span);
    }
  }

  // Bytes copied since the start of the input.
  uint64_t Offset() const { return offsetOfBuffer_ + pos_; }

  // Writes what was copied and closes both ends; false when the output did
  // not take every byte.
  bool Finish() {
    const bool written = WriteCopied();
    input_.Close();
    return output_.Close() && written;
  }

 private:
  bool WriteCopied() {
    if (writeFailed_) return false;
    writeFailed_ = pos_ > 0 && !output_.Write(bytes_.get(), pos_);
    return !writeFailed_;
  }

  // Writes out what was copied, keeps the bytes taken in but not yet copied
  // at the front, and reads until `count` bytes are readable.
  bool Refill(size_t count) {
    if (!WriteCopied()) throw Stop{StopReason::kWriteFailed};
    std::memmove(bytes_.get(), bytes_.get() + pos_, end_ - pos_);
    offsetOfBuffer_ += pos_;
    end_ -= pos_;
    pos_ = 0;
    while (end_ < count) {
      const size_t got = input_.Read(bytes_.get() + end_, kBufferSize - end_);
      if (got == 0) return false;
      end_ += got;
    }
    return true;
  }

  ByteSource& input_;
  ByteSink& output_;
  std::unique_ptr<uint8_t[]> bytes_;
  size_t pos_ = 0;
  size_t end_ = 0;
  uint64_t offsetOfBuffer_ = 0;
  bool writeFailed_ = false;
};

class FileWalk {
 public:
  FileWalk(PassBuffer& buffer, ConversionLog& log, const NoteTable& notes, PassOptions options)
      : buffer_(buffer),
        log_(log),
        notes_(notes),
        options_(options),
        quickWalk_(notes, options.readRunningStatus, options.stretchBytes) {}

  void Run() {
    FindChunk(smf::kHeaderChunk, StopReason::kNotSmf);
    const uint16_t trackCount = ReadHeader();
    for (int track = 0; track < trackCount; ++track) {
      ReadTrack(track);
      ++tracksFinished_;
    }
  }

  uint32_t TracksFinished() const { return tracksFinished_; }

 private:
  // Every byte passed over, whatever chunk it belongs to, is copied.
  void FindChunk(uint32_t name, StopReason atEnd) {
    smf::FindChunk(window_, name, [&] { return buffer_.Take(atEnd); });
  }

  // Returns the track count. The header length only goes to the log: any
  // further header bytes are copied by the search for the first track.
  uint16_t ReadHeader() {
    const smf::HeaderFields header = smf::ReadHeaderFields([this] { return buffer_.Take(StopReason::kBrokenHeader); });
    window_ = header.length;
    log_.LogAppend("ヘッダーデータ長＝" + std::to_string(header.length));
    log_.LogAppend("フォーマット＝" + std::to_string(header.format));
    log_.LogAppend("トラック数＝" + std::to_string(header.trackCount));
    log_.LogAppend("ディビジョン＝" + std::to_string(header.division));
    return header.trackCount;
  }

  // A track ends when, and only when, the bytes read since its length field
  // reach the declared length after an event.
  void ReadTrack(int track) {
    FindChunk(smf::kTrackChunk, StopReason::kTruncated);
    window_ = smf::ReadBigEndian(smf::kChunkLengthBytes, [this] { return buffer_.Take(StopReason::kTruncated); });
    const uint32_t declaredLength = window_;
    log_.LogAppend("トラック " + std::to_string(track) + " データ長＝" + std::to_string(declaredLength));
    const uint64_t end = buffer_.Offset() + declaredLength;
    statusInForce_ = 0;
    for (;;) {
      if (!WalkQuickly(end)) ReadEvent();
      const uint64_t offset = buffer_.Offset();
      if (offset == end) break;
      if (offset > end) throw Stop{StopReason::kLengthMismatch};
    }
    log_.LogAppend(text::kTrackEnd);
  }

  // Takes as many whole events as the buffer holds, up to the track's end;
  // false when it took none.
  bool WalkQuickly(uint64_t trackEnd) {
    const std::span<uint8_t> bytes = buffer_.Buffered();
    if (bytes.size() <= QuickWalk::kAhead) return false;
    const uint64_t toTrackEnd = trackEnd - std::min(trackEnd, buffer_.Offset());
    const size_t limit = static_cast<size_t>(std::min<uint64_t>(bytes.size() - QuickWalk::kAhead, toTrackEnd));
    const size_t walked = quickWalk_.Walk(bytes, limit, statusInForce_);
    buffer_.Advance(walked);
    return walked > 0;
  }

  void ReadEvent() {
    ReadVarLen();  // delta time: only its length matters
    const uint8_t status = ReadStatus();
    switch (smf::KindOf(status)) {
      case smf::EventKind::kNote: return RemapNoteBytes(status & 0x0F);
      case smf::EventKind::kChannel: return buffer_.Copy(smf::ChannelDataBytes(status), StopReason::kTruncated);
      case smf::EventKind::kMeta:
        buffer_.Take(StopReason::kTruncated);  // meta event type
        [[fallthrough]];
      case smf::EventKind::kSysEx: return buffer_.Copy(ReadVarLen(), StopReason::kTruncated);
      case smf::EventKind::kUnsupportedSystem:
        log_.LogAppend(std::to_string(status));
        throw Stop{StopReason::kSystemMessage};
    }
  }

  // Returns the event's status. A running-status data byte is left in place
  // for the data that follows; one that cannot be read that way is copied
  // and stops the pass.
  uint8_t ReadStatus() {
    if (!buffer_.Ensure(1)) throw Stop{StopReason::kTruncated};
    const uint8_t byte = *buffer_.Next();
    const std::optional<uint8_t> status = smf::EventStatus(byte, statusInForce_, options_.readRunningStatus);
    if (byte >= 0x80 || !status) buffer_.Advance(1);
    if (!status) throw Stop{StopReason::kRunningStatus};
    statusInForce_ = smf::StatusInForceAfter(*status, statusInForce_);
    return *status;
  }

  // Note and velocity are read together and written only once both are
  // there: a note-on cut off after its note byte leaves that byte unwritten.
  void RemapNoteBytes(int channel) {
    if (!buffer_.Ensure(2)) throw Stop{StopReason::kTruncated};
    notes_.Apply(channel, buffer_.Next());
    buffer_.Advance(2);
  }

  uint32_t ReadVarLen() {
    const std::optional<uint32_t> value = smf::ReadVarLen([this] { return buffer_.Take(StopReason::kTruncated); });
    if (!value) throw Stop{StopReason::kVarLenTooLong};
    return *value;
  }

  PassBuffer& buffer_;
  ConversionLog& log_;
  const NoteTable& notes_;
  const PassOptions options_;
  QuickWalk quickWalk_;
  uint8_t statusInForce_ = 0;  // channel message status for running status; 0 for none
  uint32_t window_ = 0;  // the last four bytes searched, or the last length field read
  uint32_t tracksFinished_ = 0;
};

}  // namespace

PassOutcome ConvertStream(const TChannelSettings& settings, ByteSource& input, ByteSink& output, ConversionLog& log,
                          PassOptions options) {
  return ConvertStream(NoteTable(settings), input, output, log, options);
}

PassOutcome ConvertStream(const NoteTable& notes, ByteSource& input, ByteSink& output, ConversionLog& log,
                          PassOptions options) {
  PassBuffer buffer(input, output);
  PassOutcome outcome;
  FileWalk walk(buffer, log, notes, options);
  try {
    walk.Run();
  } catch (const Stop& stop) {
    outcome.stop = stop.reason;
  }
  outcome.offset = buffer.Offset();
  outcome.tracksFinished = walk.TracksFinished();
  // A write that fails while the last bytes go out is a failed conversion,
  // even when every event was read.
  if (!buffer.Finish()) outcome.stop = StopReason::kWriteFailed;
  if (outcome.Converted()) log.LogAppend(text::kFinished);
  return outcome;
}

}  // namespace varnel
