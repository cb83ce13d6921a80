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

size_t ChunkSource::Read(uint8_t* buffer, size_t capacity) {
  const size_t n = std::min({capacity, step_, bytes_.size() - pos_});
  std::copy_n(bytes_.begin() + static_cast<ptrdiff_t>(pos_), n, buffer);
  pos_ += n;
  return n;
}

bool FullSink::Write(const uint8_t* bytes, size_t count) {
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
  std::string pattern = (std::filesystem::temp_directory_path() / "varnel-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  namespace fs = std::filesystem;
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
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

AsUnprivilegedUser::AsUnprivilegedUser() {
  if (::geteuid() != 0) {
    held_ = true;
    return;
  }
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr || nobody->pw_uid == 0) return;
  // The group first, while the process may still change it.
  if (::setegid(nobody->pw_gid) != 0) return;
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
  if (std::system(command.c_str()) != 0) return false;
  ::setenv("LOCPATH", folder.c_str(), 1);
  if (std::setlocale(LC_ALL, name.c_str()) == nullptr) return false;
  return std::localeconv()->decimal_point[0] == ',';
}

}  // namespace varnel::test

namespace varnel {

void PrintTo(StopReason reason, std::ostream* out) { *out << StopMessage(reason); }

}  // namespace varnel
