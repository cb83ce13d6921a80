#include "engine/ConvertStream.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/IoThread.h"
#include "engine/Messages.h"

namespace varnel {
namespace {

// Thrown inside the pass to end it with one of its messages.
struct Stop {
  const char* message;
};

constexpr uint32_t ChunkName(const char (&name)[5]) {
  return uint32_t(uint8_t(name[0])) << 24 | uint32_t(uint8_t(name[1])) << 16 | uint32_t(uint8_t(name[2])) << 8 |
         uint32_t(uint8_t(name[3]));
}
constexpr uint32_t kHeaderChunk = ChunkName("MThd");
constexpr uint32_t kTrackChunk = ChunkName("MTrk");

// The MIDI file standard allows four bytes in a variable-length quantity.
constexpr int kMaxVarLenBytes = 4;

constexpr size_t kBufferSize = size_t{1} << 17;

// Every byte passes through one of two blocks on its way from the input to
// the output. Bytes before `pos_` in the current block count as copied; they
// are written out when the walk moves on to the other block and when the
// pass ends, so what reaches the output after a stop is exactly what was
// copied before it.
//
// The blocks take turns: while the walk reads and rewrites one, a thread of
// its own writes the other's copied bytes and fills it with the next input,
// so that the copies into and out of the system's file cache overlap the
// walk instead of adding to it. An input that fits in one block is read
// without that thread.
class PassBuffer {
 public:
  PassBuffer(ByteSource& input, ByteSink& output) : input_(input), output_(output) {
    Block& first = blocks_[0];
    Fill(first);
    pos_ = kCarryRoom;
    end_ = kCarryRoom + first.filled;
    copiedFrom_ = pos_;
    offsetOfBuffer_ = -kCarryRoom;  // so that Offset() starts at 0 (unsigned arithmetic wraps)
    FillOtherInBackground();
  }

  // Takes the next byte and counts it as copied.
  uint8_t Take(const char* atEnd) {
    if (pos_ == end_ && !Refill(1)) throw Stop{atEnd};
    return Current()[pos_++];
  }

  // Makes the next `count` bytes (at most kCarryRoom) readable in place
  // without taking them.
  bool Ensure(size_t count) { return end_ - pos_ >= count || Refill(count); }
  uint8_t* Next() { return &Current()[pos_]; }
  void Advance(size_t count) { pos_ += count; }

  // The bytes taken in but not yet copied, to be read and rewritten in place.
  std::span<uint8_t> Buffered() { return {&Current()[pos_], end_ - pos_}; }

  // Copies `count` bytes through unchanged.
  void Copy(uint32_t count, const char* atEnd) {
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
    io_.Wait();
    WriteCopied(Current(), copiedFrom_, pos_);
    input_.Close();
    return output_.Close() && !writeFailed_;
  }

 private:
  // Room in front of a block's input for the bytes of the other block that
  // were taken in but not copied when the walk moved over.
  static constexpr size_t kCarryRoom = 16;

  struct Block {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kCarryRoom + kBufferSize);
    size_t filled = 0;  // input bytes after the carry room
  };

  std::vector<uint8_t>& Current() { return blocks_[current_].bytes; }
  Block& Other() { return blocks_[1 - current_]; }

  // Reads until the block is full or the input has ended.
  void Fill(Block& block) {
    block.filled = 0;
    while (!inputEnded_ && block.filled < kBufferSize) {
      const size_t got = input_.Read(&block.bytes[kCarryRoom + block.filled], kBufferSize - block.filled);
      inputEnded_ = got == 0;
      block.filled += got;
    }
  }

  void WriteCopied(const std::vector<uint8_t>& bytes, size_t from, size_t to) {
    if (!writeFailed_ && to > from) writeFailed_ = !output_.Write(&bytes[from], to - from);
  }

  void FillOtherInBackground() {
    if (inputEnded_) return;
    io_.Run([this, &other = Other()] { Fill(other); });
  }

  // Moves the walk over to the other block, carrying the bytes taken in but
  // not copied, and hands the current one to the background to be written
  // and filled again; false when fewer than `count` bytes are left.
  bool Refill(size_t count) {
    io_.Wait();  // the other block's input, and whether the last write failed
    if (writeFailed_) throw Stop{text::kWriteFailed};
    Block& next = Other();
    if (next.filled == 0) return false;
    const size_t carried = end_ - pos_;  // fewer than `count`, so it fits the carry room
    std::copy(Current().data() + pos_, Current().data() + end_, next.bytes.data() + kCarryRoom - carried);
    const size_t copiedFrom = copiedFrom_;
    const size_t copiedTo = pos_;
    offsetOfBuffer_ += pos_ - (kCarryRoom - carried);
    pos_ = kCarryRoom - carried;
    end_ = kCarryRoom + next.filled;
    copiedFrom_ = pos_;
    Block& done = blocks_[current_];
    current_ = 1 - current_;
    io_.Run([this, &done, copiedFrom, copiedTo] {
      WriteCopied(done.bytes, copiedFrom, copiedTo);
      Fill(done);
    });
    return end_ - pos_ >= count || Refill(count);
  }

  ByteSource& input_;
  ByteSink& output_;
  std::array<Block, 2> blocks_;
  size_t current_ = 0;
  size_t pos_ = 0;
  size_t end_ = 0;
  size_t copiedFrom_ = 0;  // where the current block's bytes not yet written start
  uint64_t offsetOfBuffer_ = 0;
  bool inputEnded_ = false;  // set and read by one side at a time, like the blocks
  bool writeFailed_ = false;
  IoThread io_;  // last, so that it stops before the blocks go away
};

// The note rule tabulated for one conversion: it depends only on the channel
// and the note byte, and on the channel's mute for the velocity.
class NoteTable {
 public:
  explicit NoteTable(const TChannelSettings& settings) {
    for (int ch = 0; ch < kChannelCount; ++ch) {
      for (int note = 0; note < 256; ++note) {
        const NoteBytes mapped = RemapNote(settings, ch, static_cast<uint8_t>(note), 0xFF);
        rows_[ch][note] = mapped.note;
        velocityMasks_[ch] = mapped.velocity;
      }
    }
    // A 17th row leaves both bytes alone: every channel event can go through
    // the table, so that the quick walk needs no branch on the kind of event.
    for (int note = 0; note < 256; ++note) rows_[kUnchanged][note] = static_cast<uint8_t>(note);
    velocityMasks_[kUnchanged] = 0xFF;
    for (int status = 0; status < 256; ++status) {
      const bool noteEvent = status >= 0x80 && status < 0xA0;
      const int row = noteEvent ? status & 0x0F : kUnchanged;
      rowOf_[status] = rows_[row].data();
      velocityMaskOf_[status] = velocityMasks_[row];
    }
  }
  NoteTable(const NoteTable&) = delete;  // rowOf_ points into rows_
  NoteTable& operator=(const NoteTable&) = delete;

  void Apply(int channel, uint8_t* noteAndVelocity) const {
    noteAndVelocity[0] = rows_[channel][noteAndVelocity[0]];
    noteAndVelocity[1] &= velocityMasks_[channel];
  }

  // Rewrites a note event's note and velocity, and leaves the data of any
  // other channel event as it is. `lastData` is the offset of the last data
  // byte: 1, or 0 for the one-byte events C and D (whose only byte then goes
  // through the unchanged row twice).
  void ApplyToChannelEvent(uint8_t status, uint8_t* data, size_t lastData) const {
    const uint8_t first = data[0];
    const uint8_t last = data[lastData];
    data[0] = rowOf_[status][first];
    data[lastData] = last & velocityMaskOf_[status];
  }

 private:
  static constexpr int kUnchanged = kChannelCount;
  std::array<std::array<uint8_t, 256>, kChannelCount + 1> rows_{};
  std::array<uint8_t, kChannelCount + 1> velocityMasks_{};
  std::array<const uint8_t*, 256> rowOf_{};
  std::array<uint8_t, 256> velocityMaskOf_{};
};

// Data bytes that follow a channel message's status byte, by its high nibble.
constexpr std::array<uint8_t, 16> kChannelDataBytes = {0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 2, 1, 1, 2, 0};

// The same by the whole status byte, 0 for every byte that does not start a
// channel message: one look-up both tells a channel event and gives its size.
constexpr std::array<uint8_t, 256> kChannelDataBytesOf = [] {
  std::array<uint8_t, 256> table{};
  for (int status = 0x80; status < 0xF0; ++status) table[status] = kChannelDataBytes[status >> 4];
  return table;
}();

// The quick walk reads an event's first bytes at once; it needs this many
// bytes buffered ahead of an event: a delta time of four bytes, the status,
// the meta type and a length of four bytes, rounded up.
constexpr size_t kQuickWalkAhead = 16;

// The first eight bytes at `bytes`, the first one in the lowest bits.
uint64_t LoadLowFirst(const uint8_t* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

// A variable-length quantity at `pos`, which it moves past it; nothing when
// the quantity is longer than the file standard allows.
std::optional<uint32_t> ReadLength(std::span<const uint8_t> bytes, size_t& pos) {
  uint32_t value = 0;
  for (int i = 0; i < kMaxVarLenBytes; ++i) {
    const uint8_t byte = bytes[pos++];
    value = value << 7 | (byte & 0x7F);
    if (byte < 0x80) return value;
  }
  return std::nullopt;
}

// Part of the buffered bytes walked event by event: from `start`, the walk
// has reached `pos`, and takes no event that starts at or after `end`.
struct Stretch {
  size_t start;
  size_t pos;
  size_t end;
};

// Takes the event at `stretch.pos` the way the careful event reader does,
// but from a word of its first bytes and without an end check per byte;
// false when the stretch has reached its end or meets an event it does not
// take whole: running status, a system message, a variable-length quantity
// that is too long, or a meta or system-exclusive event that runs past the
// buffered bytes. The careful reader then takes that event.
// With kReadRunningStatus, an event may also share the status of the one
// before it, `statusInForce` (kept as the careful reader keeps it). Inlined into the rounds of the stretches, whose walks only
// overlap when their steps sit side by side in one loop.
template <bool kReadRunningStatus>
[[gnu::always_inline]] inline bool TakeEvent(std::span<uint8_t> bytes, Stretch& stretch, const NoteTable& notes,
                                             [[maybe_unused]] uint8_t& statusInForce) {
  if (stretch.pos >= stretch.end) return false;
  const uint64_t head = LoadLowFirst(&bytes[stretch.pos]);
  // The delta time ends at the first of its bytes with bit 7 clear.
  const uint32_t deltaEnds = ~static_cast<uint32_t>(head) & 0x80808080u;
  if (deltaEnds == 0) return false;
  const unsigned deltaEndBit = std::countr_zero(deltaEnds);  // 7, 15, 23 or 31
  uint8_t status = static_cast<uint8_t>(head >> (deltaEndBit + 1));
  size_t data = stretch.pos + (deltaEndBit + 9) / 8;
  if constexpr (kReadRunningStatus) {
    if (status < 0x80) {
      // A data byte where the status belongs: the first data byte of an
      // event with the status in force.
      if (statusInForce == 0) return false;
      status = statusInForce;
      --data;
    } else if (status < 0xF0) {
      statusInForce = status;  // meta and system-exclusive events keep it
    }
  }
  if (const size_t dataBytes = kChannelDataBytesOf[status]) [[likely]] {
    notes.ApplyToChannelEvent(status, &bytes[data], dataBytes - 1);
    stretch.pos = data + dataBytes;
    return true;
  }
  if (status != 0xFF && status != 0xF0 && status != 0xF7) return false;
  // Meta event (with its type byte first) or system-exclusive data.
  size_t payload = status == 0xFF ? data + 1 : data;
  const std::optional<uint32_t> length = ReadLength(bytes, payload);
  if (!length || *length > bytes.size() - payload) return false;
  stretch.pos = payload + *length;
  return true;
}

// Walks the buffered events, several stretches at once.
//
// Reading an event needs the end of the one before it, so a single walk
// keeps the processor waiting on that chain. Stretches that start at guessed
// event starts have no chain between them, and the processor overlaps their
// walks. A guess is proven when the stretch before it arrives exactly there.
// When one is not (a guess inside a text, say), the bytes after the last
// proven start are put back from a copy and walked again as one stretch.
class QuickWalk {
 public:
  // Walks from the first of `bytes`, starting no event at or after `limit`
  // (at most the size less kQuickWalkAhead); returns where it stopped.
  size_t Walk(std::span<uint8_t> bytes, size_t limit, const NoteTable& notes) {
    std::array<Stretch, kStretches> stretches;
    const size_t count = Split(bytes, limit, stretches);
    if (count > 1) copy_.assign(bytes.begin(), bytes.end());
    while (TakeEventEach(bytes, stretches, notes, std::make_index_sequence<kStretches>())) {
    }
    for (size_t i = 1; i < count; ++i) {
      if (stretches[i - 1].pos != stretches[i].start) return WalkAgainFrom(stretches[i - 1].start, bytes, limit, notes);
    }
    return stretches[count - 1].pos;
  }

  // The same for a track whose events may share the status before them: in
  // one stretch, as a guessed start could not know the status in force.
  // `statusInForce` is the careful reader's, taken in and handed back.
  size_t WalkReadingRunningStatus(std::span<uint8_t> bytes, size_t limit, const NoteTable& notes,
                                  uint8_t& statusInForce) {
    Stretch stretch{0, 0, limit};
    while (TakeEvent<true>(bytes, stretch, notes, statusInForce)) {
    }
    return stretch.pos;
  }

 private:
  static constexpr size_t kStretches = 4;
  // Shorter walks are not worth splitting.
  static constexpr size_t kShortestSplit = 4096;
  // How far a guess is looked for from where a stretch would ideally start.
  static constexpr size_t kGuessWindow = 256;

  // Every stretch takes one event per round, so that their walks overlap;
  // false when none took one. (Spelt out per stretch so that the compiler
  // keeps each stretch's place in a register.)
  template <size_t... kEach>
  static bool TakeEventEach(std::span<uint8_t> bytes, std::array<Stretch, kStretches>& stretches,
                            const NoteTable& notes, std::index_sequence<kEach...>) {
    uint8_t unused = 0;
    return (TakeEvent<false>(bytes, stretches[kEach], notes, unused) | ...);
  }

  // Returns how many stretches `limit` was split into; the first starts at 0.
  // The ones not needed are left empty.
  static size_t Split(std::span<const uint8_t> bytes, size_t limit, std::array<Stretch, kStretches>& stretches) {
    stretches.fill({limit, limit, limit});
    size_t count = 0;
    stretches[count++] = {0, 0, limit};
    if (limit < kShortestSplit) return count;
    for (size_t i = 1; i < kStretches; ++i) {
      const size_t ideal = limit / kStretches * i;
      const std::optional<size_t> start = GuessEventStart(bytes, ideal, std::min(ideal + kGuessWindow, limit));
      if (!start) continue;
      stretches[count - 1].end = *start;
      stretches[count++] = {*start, *start, limit};
    }
    return count;
  }

  // A place in [from, to) that is an event start in a well-formed track: a
  // delta time of one byte after a data byte, then a status with two data
  // bytes. (A status with one data byte could as well be the first byte of
  // a longer delta time, and is passed over.) Needs three bytes after `to`.
  static std::optional<size_t> GuessEventStart(std::span<const uint8_t> bytes, size_t from, size_t to) {
    for (size_t at = std::max<size_t>(from, 1); at < to; ++at) {
      const bool dataThenDelta = bytes[at - 1] < 0x80 && bytes[at] < 0x80;
      const uint8_t status = bytes[at + 1];
      if (dataThenDelta && kChannelDataBytesOf[status] == 2 && bytes[at + 2] < 0x80 && bytes[at + 3] < 0x80) {
        return at;
      }
    }
    return std::nullopt;
  }

  // After a wrong guess: `start` is proven, and what came after it is put
  // back as it was read.
  size_t WalkAgainFrom(size_t start, std::span<uint8_t> bytes, size_t limit, const NoteTable& notes) {
    std::copy(copy_.begin() + static_cast<std::ptrdiff_t>(start), copy_.begin() + static_cast<std::ptrdiff_t>(bytes.size()),
              bytes.begin() + static_cast<std::ptrdiff_t>(start));
    Stretch stretch{start, start, limit};
    uint8_t unused = 0;
    while (TakeEvent<false>(bytes, stretch, notes, unused)) {
    }
    return stretch.pos;
  }

  std::vector<uint8_t> copy_;  // the bytes as they were before the walk
};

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
