#include "engine/ConvertStream.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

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
// after a stop is exactly what was copied before it. A pass that edits the
// file writes bytes of its own between them, and passes over bytes that it
// does not copy.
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

  // Up to `most` bytes from the reading position, read in where the input
  // has them, without taking them: fewer only at the end of the input.
  std::span<const uint8_t> Head(size_t most) {
    Ensure(most);
    return {Next(), std::min(most, end_ - pos_)};
  }

  // Writes out what was copied so far.
  void FlushCopied() {
    if (!WriteCopied()) throw Stop{StopReason::kWriteFailed};
  }
  // Passes over the next `count` bytes, which Head has read in, without
  // copying them.
  void Drop(size_t count) {
    FlushCopied();
    pos_ += count;
    copiedFrom_ = pos_;
  }
  // Writes bytes of the pass's own where the output has got to.
  void Put(std::span<const uint8_t> bytes) {
    FlushCopied();
    writeFailed_ = !output_.Write(bytes.data(), bytes.size());
    if (writeFailed_) throw Stop{StopReason::kWriteFailed};
  }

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
    writeFailed_ = pos_ > copiedFrom_ && !output_.Write(bytes_.get() + copiedFrom_, pos_ - copiedFrom_);
    copiedFrom_ = pos_;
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
    copiedFrom_ = 0;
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
  size_t copiedFrom_ = 0;  // bytes before it are written out, or passed over
  uint64_t offsetOfBuffer_ = 0;
  bool writeFailed_ = false;
};

// What a pass that edits the file (Repairs.h) keeps between events: the
// edits still to come, the delta time of events left out, not yet given to
// the next event, and the channel status in force in the output, which the
// edits can set apart from the input's.
struct Editing {
  std::span<const NoteEdit> edits;
  GatheringSink* output = nullptr;  // counts the bytes written, and patches the length fields
  size_t next = 0;
  uint64_t carry = 0;
  uint8_t outputStatus = smf::kNoStatusInForce;
  uint64_t lengthAt = 0;  // where the track's length field is in the output
  std::vector<uint8_t> written{};  // the bytes an edited event writes, kept to be used again
};

// What the edits at one note event come to: edits at one offset are of one
// kind, and their note-offs add up.
struct EditAt {
  NoteEdit::Kind kind = NoteEdit::Kind::kLeaveOutEnd;
  uint8_t channel = 0;
  uint8_t outputKey = 0;
  uint64_t noteOffs = 0;
};

// The note-offs an edit inserts keep the velocity most files give them.
constexpr uint8_t kInsertedNoteOffVelocity = 0x40;

// Delta time, status and two data bytes: the head of every event an edit
// changes, and what the carried time of events left out is written into.
constexpr size_t kEventHead = smf::kLongestChannelEvent;

// Where the output gets more delta time than one quantity holds (events left
// out one after another, each of nearly the longest delta time), empty text
// events carry the excess.
constexpr std::array<uint8_t, 3> kEmptyText = {0xFF, 0x01, 0x00};

void AppendVarLen(std::vector<uint8_t>& out, uint32_t value) {
  std::array<uint8_t, smf::kMaxVarLenBytes> bytes;
  out.insert(out.end(), bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(smf::WriteVarLen(value, bytes.data())));
}

class FileWalk {
 public:
  FileWalk(PassBuffer& buffer, ConversionLog& log, const NoteTable& notes, PassOptions options,
           std::optional<Editing> editing = std::nullopt)
      : buffer_(buffer),
        log_(log),
        notes_(notes),
        options_(options),
        quickWalk_(notes, options.readRunningStatus, options.stretchBytes),
        editing_(editing) {}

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
    if (editing_) StartEditedTrack();
    window_ = smf::ReadBigEndian(smf::kChunkLengthBytes, [this] { return buffer_.Take(StopReason::kTruncated); });
    const uint32_t declaredLength = window_;
    log_.LogAppend("トラック " + std::to_string(track) + " データ長＝" + std::to_string(declaredLength));
    const uint64_t end = buffer_.Offset() + declaredLength;
    statusInForce_ = smf::kNoStatusInForce;
    for (;;) {
      if (!editing_) {
        if (!WalkQuickly(end)) ReadEvent();
      } else if (WalkQuickly(EditedWalkEnd(end))) {
        // The output took those events as they are: its status in force
        // is the input's.
        editing_->outputStatus = statusInForce_;
      } else {
        ReadEditedEvent();
      }
      const uint64_t offset = buffer_.Offset();
      if (offset == end) break;
      if (offset > end) throw Stop{StopReason::kLengthMismatch};
    }
    log_.LogAppend(text::kTrackEnd);
    if (editing_) FinishEditedTrack(declaredLength);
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
    ReadEventData(ReadStatus());
  }

  // The event after its status byte, or after its delta time under running
  // status.
  void ReadEventData(uint8_t status) {
    const smf::EventKind kind = smf::KindOf(status);
    switch (kind) {
      case smf::EventKind::kNote: return RemapNoteBytes(smf::ChannelOf(status));
      case smf::EventKind::kChannel: return buffer_.Copy(smf::ChannelDataBytes(status), StopReason::kTruncated);
      case smf::EventKind::kMeta:
      case smf::EventKind::kSysEx: {
        const std::optional<smf::BodyHead> head =
            smf::ReadBodyHead(kind, [this] { return buffer_.Take(StopReason::kTruncated); });
        if (!head) throw Stop{StopReason::kVarLenTooLong};
        return buffer_.Copy(head->length, StopReason::kTruncated);
      }
      case smf::EventKind::kData: throw Stop{StopReason::kRunningStatus};  // ReadStatus stops on these first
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
    if (smf::IsStatusByte(byte) || !status) buffer_.Advance(1);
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

  // Editing: where the track's length field goes in the output, to be set
  // when the track's new length is known.
  void StartEditedTrack() {
    buffer_.FlushCopied();
    editing_->lengthAt = editing_->output->Written();
    editing_->carry = 0;
    editing_->outputStatus = smf::kNoStatusInForce;
  }

  void FinishEditedTrack(uint32_t declaredLength) {
    buffer_.FlushCopied();
    const uint64_t length = editing_->output->Written() - editing_->lengthAt - smf::kChunkLengthBytes;
    if (length == declaredLength) return;
    if (length > UINT32_MAX) throw Stop{StopReason::kWriteFailed};  // no length field holds it
    const std::array<uint8_t, 4> field = {uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8),
                                          uint8_t(length)};
    if (!editing_->output->PatchAt(editing_->lengthAt, field.data(), field.size())) {
      throw Stop{StopReason::kWriteFailed};
    }
  }

  // The events before this offset are taken by the quick walk: none that an
  // edit changes (a note event's delta time starts at most four bytes before
  // the offset that names it), and only while the output is in step with
  // the input (no delta time carried, the same status in force).
  uint64_t EditedWalkEnd(uint64_t trackEnd) {
    Editing& editing = *editing_;
    if (editing.carry != 0) return 0;
    if (options_.readRunningStatus && editing.outputStatus != statusInForce_) return 0;
    if (editing.next == editing.edits.size()) return trackEnd;
    const uint64_t edited = editing.edits[editing.next].offset;
    return std::min(trackEnd, edited - std::min<uint64_t>(edited, smf::kMaxVarLenBytes));
  }

  // One event as ReadEvent takes it, with the edit at it made, the delta
  // time of events left out before it added to its own, and its status
  // byte written where the output's status in force is not its status. An
  // event whose head the input does not hold whole, or that the pass stops
  // on, is left to ReadEvent, which stops where the pass stops.
  void ReadEditedEvent() {
    Editing& editing = *editing_;
    const uint64_t start = buffer_.Offset();
    const std::span<const uint8_t> head = buffer_.Head(kEventHead);
    size_t at = 0;
    bool whole = true;
    const std::optional<uint32_t> delta = smf::ReadVarLen([&]() -> uint8_t {
      if (at < head.size()) return head[at++];
      whole = false;
      return 0;
    });
    if (!whole || !delta || at == head.size()) return ReadEvent();
    const size_t deltaLength = at;
    const uint8_t byteAtStatus = head[deltaLength];
    const std::optional<uint8_t> status = smf::EventStatus(byteAtStatus, statusInForce_, options_.readRunningStatus);
    if (!status || smf::KindOf(*status) == smf::EventKind::kUnsupportedSystem) return ReadEvent();
    const bool hasStatusByte = smf::IsStatusByte(byteAtStatus);
    const size_t headLength = deltaLength + hasStatusByte;
    const bool noteEvent = smf::KindOf(*status) == smf::EventKind::kNote;
    if (noteEvent && head.size() < headLength + 2) return ReadEvent();

    const std::optional<EditAt> edit = noteEvent ? TakeEditAt(start + deltaLength) : std::nullopt;
    if (edit && edit->kind != NoteEdit::Kind::kEndSoundingFirst) {
      // Left out, its delta time goes to the next event of the track.
      editing.carry += *delta;
      statusInForce_ = smf::StatusInForceAfter(*status, statusInForce_);
      buffer_.Drop(headLength + 2);
      return;
    }
    std::vector<uint8_t>& written = editing.written;
    written.clear();
    uint64_t ticks = *delta + editing.carry;
    editing.carry = 0;
    for (; ticks > smf::kMaxVarLenValue; ticks -= smf::kMaxVarLenValue) {
      AppendVarLen(written, smf::kMaxVarLenValue);
      written.insert(written.end(), kEmptyText.begin(), kEmptyText.end());
    }
    if (edit) {
      // The notes sounding on the key end just before it, at its time.
      const uint8_t noteOff = smf::NoteOffStatus(edit->channel);
      for (uint64_t n = 0; n < edit->noteOffs; ++n) {
        AppendVarLen(written, n == 0 ? static_cast<uint32_t>(ticks) : 0);
        written.insert(written.end(), {noteOff, edit->outputKey, kInsertedNoteOffVelocity});
      }
      if (edit->noteOffs > 0) {
        ticks = 0;
        editing.outputStatus = noteOff;
      }
    }
    const bool channelMessage = smf::IsChannelMessage(*status);
    const bool writeStatus = hasStatusByte || (channelMessage && editing.outputStatus != *status);
    if (!written.empty() || ticks != *delta || writeStatus != hasStatusByte) {
      AppendVarLen(written, static_cast<uint32_t>(ticks));
      if (writeStatus) written.push_back(*status);
      buffer_.Drop(headLength);
      buffer_.Put(written);
    } else {
      buffer_.Advance(headLength);
    }
    if (channelMessage) editing.outputStatus = *status;
    statusInForce_ = smf::StatusInForceAfter(*status, statusInForce_);
    // The rest of the event as ReadEvent takes it (a system message was left to ReadEvent above).
    ReadEventData(*status);
  }

  // The edits at the note event named by `offset`, if there are any; edits
  // before it (there should be none) are passed over.
  std::optional<EditAt> TakeEditAt(uint64_t offset) {
    Editing& editing = *editing_;
    const std::span<const NoteEdit> edits = editing.edits;
    while (editing.next < edits.size() && edits[editing.next].offset < offset) ++editing.next;
    if (editing.next == edits.size() || edits[editing.next].offset != offset) return std::nullopt;
    const NoteEdit& first = edits[editing.next];
    EditAt edit{.kind = first.kind, .channel = first.channel, .outputKey = first.outputKey};
    for (; editing.next < edits.size() && edits[editing.next].offset == offset; ++editing.next) {
      edit.noteOffs += edits[editing.next].noteOffs;
    }
    return edit;
  }

  PassBuffer& buffer_;
  ConversionLog& log_;
  const NoteTable& notes_;
  const PassOptions options_;
  QuickWalk quickWalk_;
  uint8_t statusInForce_ = smf::kNoStatusInForce;  // channel message status for running status
  uint32_t window_ = 0;  // the last four bytes searched, or the last length field read
  uint32_t tracksFinished_ = 0;
  std::optional<Editing> editing_;
};

PassOutcome RunWalk(PassBuffer& buffer, FileWalk& walk, ConversionLog& log) {
  PassOutcome outcome;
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

}  // namespace

PassOutcome ConvertStream(const TChannelSettings& settings, ByteSource& input, ByteSink& output, ConversionLog& log,
                          PassOptions options) {
  return ConvertStream(NoteTable(settings), input, output, log, options);
}

PassOutcome ConvertStream(const NoteTable& notes, ByteSource& input, ByteSink& output, ConversionLog& log,
                          PassOptions options) {
  PassBuffer buffer(input, output);
  FileWalk walk(buffer, log, notes, options);
  return RunWalk(buffer, walk, log);
}

PassOutcome ConvertStream(const NoteTable& notes, std::span<const NoteEdit> edits, ByteSource& input,
                          ByteSink& output, ConversionLog& log, PassOptions options) {
  GatheringSink gathered(output);
  PassBuffer buffer(input, gathered);
  FileWalk walk(buffer, log, notes, options, Editing{.edits = edits, .output = &gathered});
  return RunWalk(buffer, walk, log);
}

}  // namespace varnel
