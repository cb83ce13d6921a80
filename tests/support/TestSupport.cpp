/*
 * Builds small Standard MIDI Files as byte vectors, parses such files back strictly, runs the
 * engine's pass in memory and manages files, user ids and locale for tests. The builders nest: hex
 * text becomes events, a track puts a length before them, and a header goes in front of the
 * tracks. Parsing goes the other way, with one reader over the whole file and a second one bounded
 * to each track chunk, and a failed read turns the whole result into nothing. The effective user
 * and the locale belong to the whole process: the user is given back by a destructor, while the
 * locale stays changed after the call.
 */
#include "TestSupport.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace varnel::test {

Bytes Hex(std::string_view annotated) {
  Bytes bytes;
  // The first digit of a pair waits here, and -1 means that none is waiting. "3C" stores 3, then
  // pushes 3 << 4 | 12 = 0x3C. Blanks and comments leave it alone, so a pair may be split across
  // them.
  int high = -1;
  bool inComment = false;
  for (const char c : annotated) {
    if (inComment) {
      inComment = c != '\n';
      continue;
    }
    if (c == '#') {
      inComment = true;
      continue;
    }
    if (c == ' ' || c == '\n' || c == '\t') continue;
    const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                      : (c >= 'A' && c <= 'F')                     ? c - 'A' + 10
                      : (c >= 'a' && c <= 'f')                     ? c - 'a' + 10
                                                                   : -1;
    // Anything else throws, a carriage return included, so a typing slip in a fixture cannot turn
    // into different bytes.
    if (digit < 0) throw std::invalid_argument(std::string("not a hex digit: ") + c);
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<uint8_t>(high << 4 | digit));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd number of hex digits");
  return bytes;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

const Bytes& HeaderOneTrack() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const Bytes header = Hex(R"(
    4D 54 68 64   # MThd
    00 00 00 06   # header length 6
    00 00         # format 0
    00 01         # one track
    00 60         # division 96
  )");
  return header;
}

Bytes Header(uint16_t format, uint16_t trackCount, uint16_t division) {
  // Fields are big-endian and each cast keeps the low eight bits: a division of 96 becomes 00 60.
  return Bytes{0x4D, 0x54, 0x68, 0x64, 0, 0, 0, 6,  // "MThd", six bytes
               static_cast<uint8_t>(format >> 8),     static_cast<uint8_t>(format),
               static_cast<uint8_t>(trackCount >> 8), static_cast<uint8_t>(trackCount),
               static_cast<uint8_t>(division >> 8),   static_cast<uint8_t>(division)};
}

Bytes TrackDeclaring(uint32_t declaredLength, const Bytes& events) {
  return Concat({{0x4D, 0x54, 0x72, 0x6B,  // "MTrk"
                  static_cast<uint8_t>(declaredLength >> 24), static_cast<uint8_t>(declaredLength >> 16),
                  static_cast<uint8_t>(declaredLength >> 8), static_cast<uint8_t>(declaredLength)},
                 events});
}

Bytes Track(const Bytes& events) { return TrackDeclaring(static_cast<uint32_t>(events.size()), events); }

Bytes Smf(std::initializer_list<Bytes> tracks) {
  // An empty list gives a format 1 header that declares zero tracks.
  Bytes file = Header(tracks.size() == 1 ? 0 : 1, static_cast<uint16_t>(tracks.size()));
  for (const Bytes& track : tracks) file = Concat({file, track});
  return file;
}

const Bytes& OneNoteSong() {
  static const Bytes song = Concat({HeaderOneTrack(), Hex(R"(
    4D 54 72 6B   # MTrk
    00 00 00 0C   # length 12
    00 90 3C 40   # note-on ch0, note 60, velocity 64
    60 80 3C 00   # note-off ch0, note 60
    00 FF 2F 00   # end of track
  )")});
  return song;
}

namespace {

// Reads a file front to back; every read fails once the bytes run out.
class SmfReading {
 public:
  // Holds a reference, so the bytes must outlive the reader. Reads are checked against `end`
  // alone, so the caller must pass begin <= end <= bytes.size().
  SmfReading(const Bytes& bytes, size_t begin, size_t end) : bytes_(bytes), pos_(begin), end_(end) {}

  bool AtEnd() const { return pos_ == end_; }
  std::optional<uint8_t> Byte() {
    if (pos_ >= end_) return std::nullopt;
    return bytes_[pos_++];
  }
  std::optional<uint32_t> Fixed(int count) {
    // Most significant byte first: 00 00 00 0C gives 12. A read that fails midway has already
    // moved the position, so callers give up instead of retrying.
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
      const std::optional<uint8_t> byte = Byte();
      if (!byte) return std::nullopt;
      value = value << 8 | *byte;
    }
    return value;
  }
  // A variable-length quantity of at most four bytes.
  std::optional<uint32_t> VarLen() {
    // Each byte adds seven bits, and a clear top bit marks the last one: 81 00 gives 1, then 1 <<
    // 7 | 0 = 128. A fourth byte with its top bit still set is refused, so the largest value is
    // 0x0FFFFFFF.
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const std::optional<uint8_t> byte = Byte();
      if (!byte) return std::nullopt;
      value = value << 7 | (*byte & 0x7F);
      if ((*byte & 0x80) == 0) return value;
    }
    return std::nullopt;
  }
  std::optional<Bytes> Take(size_t count) {
    // Compares with what remains instead of adding to the position, so a huge count cannot
    // overflow. The position never passes the end, so the subtraction cannot wrap.
    if (end_ - pos_ < count) return std::nullopt;
    Bytes taken(bytes_.begin() + static_cast<ptrdiff_t>(pos_), bytes_.begin() + static_cast<ptrdiff_t>(pos_ + count));
    pos_ += count;
    return taken;
  }
  size_t Position() const { return pos_; }

 private:
  const Bytes& bytes_;
  size_t pos_;
  size_t end_;
};

// The events of a track chunk's contents, up to its end of track, which
// must be the last of them.
std::optional<std::vector<SmfEvent>> ReadTrackEvents(SmfReading& track) {
  std::vector<SmfEvent> events;
  // Zero means that no channel status has been seen yet, so a track cannot open with a bare data
  // byte.
  uint8_t runningStatus = 0;
  while (!track.AtEnd()) {
    SmfEvent event;
    const std::optional<uint32_t> delta = track.VarLen();
    const std::optional<uint8_t> first = track.Byte();
    if (!delta || !first) return std::nullopt;
    event.delta = *delta;
    uint8_t status = *first;
    std::optional<uint8_t> firstData;
    // A byte below 0x80 in the status place is already the first data byte. After 00 90 3C 40, the
    // bytes 60 3C 00 read as delta 96, status 0x90 and data 3C 00.
    if (status < 0x80) {
      if (runningStatus == 0) return std::nullopt;
      firstData = status;
      status = runningStatus;
    }
    event.status = status;
    if (status == 0xFF) {
      const std::optional<uint8_t> type = track.Byte();
      const std::optional<uint32_t> length = track.VarLen();
      if (!type || !length) return std::nullopt;
      std::optional<Bytes> data = track.Take(*length);
      if (!data) return std::nullopt;
      event.metaType = *type;
      event.data = std::move(*data);
    } else if (status == 0xF0 || status == 0xF7) {
      const std::optional<uint32_t> length = track.VarLen();
      std::optional<Bytes> data = length ? track.Take(*length) : std::nullopt;
      if (!data) return std::nullopt;
      event.data = std::move(*data);
      // System exclusive cancels running status, so the next event has to bring its own status
      // byte.
      runningStatus = 0;
    } else if (status < 0xF0) {
      runningStatus = status;
      // Program change (0xCn) and channel pressure (0xDn) carry one data byte, the other channel
      // messages two. A byte taken above through running status counts towards this.
      const size_t count = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
      if (firstData) event.data.push_back(*firstData);
      while (event.data.size() < count) {
        const std::optional<uint8_t> byte = track.Byte();
        if (!byte || *byte >= 0x80) return std::nullopt;
        event.data.push_back(*byte);
      }
    } else {
      return std::nullopt;  // a system message that a file does not hold
    }
    const bool endOfTrack = status == 0xFF && event.metaType == 0x2F;
    events.push_back(std::move(event));
    if (endOfTrack) return track.AtEnd() ? std::optional(std::move(events)) : std::nullopt;
  }
  return std::nullopt;  // no end of track
}

}  // namespace

std::optional<SmfFile> ReadSmf(const Bytes& bytes) {
  SmfReading file(bytes, 0, bytes.size());
  const std::optional<Bytes> headerId = file.Take(4);
  const std::optional<uint32_t> headerLength = file.Fixed(4);
  // An empty optional compares unequal to 6, so a header cut short is refused here too.
  if (!headerId || *headerId != Bytes{'M', 'T', 'h', 'd'} || headerLength != 6u) return std::nullopt;
  SmfFile smf;
  const std::optional<uint32_t> format = file.Fixed(2);
  const std::optional<uint32_t> trackCount = file.Fixed(2);
  const std::optional<uint32_t> division = file.Fixed(2);
  if (!format || !trackCount || !division) return std::nullopt;
  smf.format = static_cast<uint16_t>(*format);
  smf.division = static_cast<uint16_t>(*division);
  for (uint32_t t = 0; t < *trackCount; ++t) {
    const std::optional<Bytes> id = file.Take(4);
    const std::optional<uint32_t> length = file.Fixed(4);
    // The length is checked before the track reader is made, because that reader does not compare
    // its end with the vector's size.
    if (!id || *id != Bytes{'M', 'T', 'r', 'k'} || !length || bytes.size() - file.Position() < *length) {
      return std::nullopt;
    }
    // Bounded to this chunk, so an event that overruns it fails instead of reading into the next
    // one.
    SmfReading track(bytes, file.Position(), file.Position() + *length);
    std::optional<std::vector<SmfEvent>> events = ReadTrackEvents(track);
    // The track reader has its own position, so the file reader must still step over the chunk;
    // the copy it returns is dropped.
    if (!events || !file.Take(*length)) return std::nullopt;
    smf.tracks.push_back(std::move(*events));
  }
  if (!file.AtEnd()) return std::nullopt;
  return smf;
}

size_t ChunkSource::Read(uint8_t* buffer, size_t capacity) {
  // With ample capacity, 26 bytes at step 10 come out as 10, 10, 6 and then 0.
  const size_t n = std::min({capacity, step_, bytes_.size() - pos_});
  std::copy_n(bytes_.begin() + static_cast<ptrdiff_t>(pos_), n, buffer);
  pos_ += n;
  return n;
}

bool FullSink::Write(const uint8_t* bytes, size_t count) {
  // Keeps the part that fits before refusing: with capacity 10, a second write of 8 bytes stores 2
  // and returns false.
  const size_t n = std::min(count, capacity_ - written.size());
  written.insert(written.end(), bytes, bytes + n);
  return n == count;
}

PassResult RunPass(const Bytes& input, const TChannelSettings& settings, size_t step, PassOptions options) {
  RecordingLog log;
  ChunkSource source(input, step);
  MemorySink sink;
  const PassOutcome outcome = ConvertStream(settings, source, sink, log, options);
  return {sink.Bytes(), log.lines, outcome};
}

TempDir::TempDir() {
  // mkdtemp overwrites the X's in place, so the string must be writable and the path is taken from
  // it afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "varnel-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  namespace fs = std::filesystem;
  // Errors land here and are dropped, because an exception leaving a destructor would end the
  // program.
  std::error_code ignored;
  // Each folder is opened up before the walk goes into it.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  for (fs::recursive_directory_iterator it(path_, ignored), end; it != end; it.increment(ignored)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
}

std::string TempDir::Write(const std::string& name, const Bytes& bytes) const {
  WriteFile(Path(name), bytes);
  return Path(name).string();
}

void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A failed open also ends up here, since writing to an unopened stream leaves it in a failed
  // state.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadText(const std::filesystem::path& path) {
  const Bytes bytes = ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // "a\nb" gives just "a", "\n" gives one empty line, and empty text gives none.
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

AsUnprivilegedUser::AsUnprivilegedUser() {
  // `switched_` stays false here, so the destructor changes nothing.
  if (::geteuid() != 0) {
    held_ = true;
    return;
  }
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr || nobody->pw_uid == 0) return;
  // The group first, while the process may still change it.
  if (::setegid(nobody->pw_gid) != 0) return;
  // If the user cannot be changed, the group is put back, so that a false Held() means the ids are
  // as they were.
  if (::seteuid(nobody->pw_uid) != 0) {
    if (::setegid(0) != 0) std::abort();
    return;
  }
  held_ = switched_ = true;
}

AsUnprivilegedUser::~AsUnprivilegedUser() {
  // A test that cannot become root again must not go on as someone else.
  if (switched_ && (::seteuid(0) != 0 || ::setegid(0) != 0)) std::abort();
}

bool UseCommaDecimalLocale(const std::filesystem::path& folder) {
  const std::string name = "de_DE.UTF-8";
  const std::string command = "localedef -i de_DE -f UTF-8 '" + (folder / name).string() + "' >/dev/null 2>&1";
  // A failing command, such as a missing localedef, gives a nonzero status and leaves the
  // process's locale untouched.
  if (std::system(command.c_str()) != 0) return false;
  ::setenv("LOCPATH", folder.c_str(), 1);
  if (std::setlocale(LC_ALL, name.c_str()) == nullptr) return false;
  // Confirms the comma in the active locale instead of trusting the name.
  return std::localeconv()->decimal_point[0] == ',';
}

}  // namespace varnel::test

namespace varnel {

// Lives in the namespace of StopReason because GoogleTest finds PrintTo by argument-dependent
// lookup.
void PrintTo(StopReason reason, std::ostream* out) { *out << StopMessage(reason); }

}  // namespace varnel
