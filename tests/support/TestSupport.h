// What the test programs share: bytes from annotated hex, the small MIDI
// files they convert, the byte pass run in memory, files and folders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ByteStreams.h"
#include "engine/ConversionLog.h"
#include "engine/ConvertStream.h"

namespace varnel::test {

using Bytes = std::vector<uint8_t>;

// Bytes from annotated hex: pairs of hex digits; blanks are ignored and "#"
// starts a comment that runs to the end of the line.
Bytes Hex(std::string_view annotated);

Bytes Concat(std::initializer_list<Bytes> parts);

// The header chunk of a format 0 file with one track, division 96.
const Bytes& HeaderOneTrack();

// Standard MIDI Files put together from their events, with the chunk
// lengths worked out, so that a test types only what it is about:
//   Smf({Track(Hex("00 90 3C 40  60 80 3C 00  00 FF 2F 00"))})
// A header chunk of six bytes.
Bytes Header(uint16_t format, uint16_t trackCount, uint16_t division = 96);
// A track chunk holding `events`.
Bytes Track(const Bytes& events);
// A track chunk whose length field says `declaredLength`, whatever follows:
// for a file whose events and declared length disagree, or that ends early.
Bytes TrackDeclaring(uint32_t declaredLength, const Bytes& events);
// The header (format 0 for one track, else 1; division 96) and the tracks.
Bytes Smf(std::initializer_list<Bytes> tracks);

// One track of format 0 with a note-on and a note-off of note 60 (3C) on
// channel index 0: the note bytes sit at offsets 0x18 and 0x1C, the note-on's
// velocity at 0x19. Functions rather than globals, so that other files'
// globals can be made from them.
const Bytes& OneNoteSong();

// A Standard MIDI File as this test support reads it, apart from the
// engine's readers: the header's fields and each track's events, channel
// events with running status spelled out.
struct SmfEvent {
  uint32_t delta = 0;
  uint8_t status = 0;      // 0xFF for a meta event, 0xF0 or 0xF7 for system exclusive
  uint8_t metaType = 0;    // meta events only
  Bytes data;              // a channel event's data bytes, or a meta or exclusive event's contents
  bool operator==(const SmfEvent&) const = default;
};
struct SmfFile {
  uint16_t format = 0;
  uint16_t division = 0;
  std::vector<std::vector<SmfEvent>> tracks;
};

// The file in `bytes`, or nothing unless they make one whole file: a header
// of six bytes, as many track chunks as it says and nothing after them, each
// holding whole events up to an end of track that closes it exactly.
std::optional<SmfFile> ReadSmf(const Bytes& bytes);

// Every line a conversion logged, in order.
class RecordingLog : public ConversionLog {
 public:
  void LogAppend(const std::string& line) override { lines.push_back(line); }

  std::vector<std::string> lines;
};

// Hands out the input `step` bytes at a time (all of it for 0), to put the
// pass's buffer boundaries somewhere else.
class ChunkSource : public ByteSource {
 public:
  ChunkSource(const Bytes& bytes, size_t step) : bytes_(bytes), step_(step == 0 ? bytes.size() : step) {}
  size_t Read(uint8_t* buffer, size_t capacity) override;

 private:
  const Bytes& bytes_;
  size_t step_;
  size_t pos_ = 0;
};

// Takes `capacity` bytes, then refuses to write, as a full disk does.
class FullSink : public ByteSink {
 public:
  explicit FullSink(size_t capacity) : capacity_(capacity) {}
  bool Write(const uint8_t* bytes, size_t count) override;
  Bytes written;

 private:
  size_t capacity_;
};

struct PassResult {
  Bytes output;
  std::vector<std::string> lines;
  PassOutcome outcome;
};

// One byte pass over `input` in memory, handed out `step` bytes at a time.
PassResult RunPass(const Bytes& input, const TChannelSettings& settings, size_t step = 0, PassOptions options = {});

// A folder of its own for one test, removed afterwards with whatever a test
// locked inside it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::filesystem::path Path(const std::string& name) const { return path_ / name; }
  const std::filesystem::path& Root() const { return path_; }
  // Writes `bytes` to the file `name` in the folder; returns its path.
  std::string Write(const std::string& name, const Bytes& bytes) const;

 private:
  std::filesystem::path path_;
};

void WriteFile(const std::filesystem::path& path, const Bytes& bytes);
Bytes ReadFile(const std::filesystem::path& path);
std::string ReadText(const std::filesystem::path& path);

// The lines of `text` that a newline ends; an unfinished last line is left
// out, so that output missing its final newline shows.
std::vector<std::string> Lines(const std::string& text);

// While it lives, the process meets file permissions as a user whom they
// stop: itself when it is not root, else "nobody", through the effective
// user and group, given back at the end (permission bits do not stop root).
// Held() is false where root has no such user.
class AsUnprivilegedUser {
 public:
  AsUnprivilegedUser();
  ~AsUnprivilegedUser();
  AsUnprivilegedUser(const AsUnprivilegedUser&) = delete;
  AsUnprivilegedUser& operator=(const AsUnprivilegedUser&) = delete;
  bool Held() const { return held_; }

 private:
  bool held_ = false;
  bool switched_ = false;
};

// Switches the process to a locale whose decimal mark is a comma, built into
// a private folder; returns false when no such locale can be had here.
bool UseCommaDecimalLocale(const std::filesystem::path& folder);

}  // namespace varnel::test

namespace varnel {

// GoogleTest prints a stop reason by its message.
void PrintTo(StopReason reason, std::ostream* out);

}  // namespace varnel
