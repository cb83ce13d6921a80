#include "bench/TrackConcatenation.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>

#include "bench/SmfGenerator.h"
#include "bench/SmfWriting.h"
#include "engine/MidiGrammar.h"

namespace varnel::bench {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kChunkHeadSize = 8;  // the name and the length
constexpr uint8_t kEndOfTrackType = 0x2F;
// The shortest text event: a one-byte delta, FF, the type, a length of 0.
constexpr size_t kShortestText = 4;

uint32_t BigEndianAt(std::span<const uint8_t> bytes, size_t at, int byteCount) {
  return smf::ReadBigEndian(byteCount, [&] { return bytes[at++]; });
}

// Where one event lies in its track chunk.
struct EventPlace {
  size_t begin = 0;     // its delta time
  size_t statusAt = 0;  // its status byte, or under running status its first data byte
  size_t end = 0;
  uint8_t status = 0;
  bool statusWritten = false;
  bool endOfTrack = false;
};

// Reads a track chunk's events by the converter's rules with running status
// read; calls `take` with each, in order. False when the converter could not
// read the chunk whole (see ReadSourceTracks).
template <typename Take>
bool ReadTrackEvents(std::span<const uint8_t> chunk, Take&& take) {
  struct PastTheEnd {};
  size_t pos = 0;
  const auto next = [&]() -> uint8_t {
    if (pos >= chunk.size()) throw PastTheEnd{};
    return chunk[pos++];
  };
  uint8_t inForce = smf::kNoStatusInForce;
  try {
    while (pos < chunk.size()) {
      EventPlace event{.begin = pos};
      if (!smf::ReadVarLen(next)) return false;
      event.statusAt = pos;
      const uint8_t byte = next();
      const std::optional<uint8_t> status = smf::EventStatus(byte, inForce, true);
      if (!status) return false;
      event.status = *status;
      event.statusWritten = smf::IsStatusByte(byte);
      if (!event.statusWritten) --pos;  // the first data byte
      const smf::EventKind kind = smf::KindOf(*status);
      switch (kind) {
        case smf::EventKind::kNote:
        case smf::EventKind::kChannel:
          pos += smf::ChannelDataBytes(*status);
          break;
        case smf::EventKind::kMeta:
        case smf::EventKind::kSysEx: {
          const std::optional<smf::BodyHead> head = smf::ReadBodyHead(kind, next);
          if (!head) return false;
          event.endOfTrack = kind == smf::EventKind::kMeta && head->metaType == kEndOfTrackType;
          pos += head->length;
          break;
        }
        case smf::EventKind::kData:  // smf::EventStatus gives none
        case smf::EventKind::kUnsupportedSystem: return false;
      }
      if (pos > chunk.size()) return false;
      event.end = pos;
      inForce = smf::StatusInForceAfter(*status, inForce);
      take(event);
    }
  } catch (const PastTheEnd&) {
    return false;
  }
  return true;
}

std::optional<SourceTrack> ReadSourceTrack(std::span<const uint8_t> chunk) {
  SourceTrack track;
  const auto append = [](Bytes& out, std::span<const uint8_t> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); };
  // The channel status in force in the encoding with the fewest status
  // bytes; none at the start of each source track, so that its first
  // channel event carries its status wherever the track is put.
  uint8_t inForce = smf::kNoStatusInForce;
  const bool whole = ReadTrackEvents(chunk, [&](const EventPlace& event) {
    if (event.endOfTrack) return;
    append(track.asWritten, chunk.subspan(event.begin, event.end - event.begin));
    const size_t dataAt = event.statusAt + (event.statusWritten ? 1 : 0);
    for (Bytes* out : {&track.everyStatus, &track.fewestStatus}) {
      append(*out, chunk.subspan(event.begin, event.statusAt - event.begin));
      if (out == &track.everyStatus || event.status != inForce) out->push_back(event.status);
      append(*out, chunk.subspan(dataAt, event.end - dataAt));
    }
    inForce = smf::StatusInForceAfter(event.status, inForce);
    ++track.events;
  });
  if (!whole || track.events == 0) return std::nullopt;
  return track;
}

Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The track chunks of a file that starts with a header chunk, chunk by
// chunk by their lengths, as far as the file holds them whole.
void ReadTracksOfFile(std::span<const uint8_t> file, std::vector<SourceTrack>& tracks) {
  if (file.size() < kHeaderChunkSize || BigEndianAt(file, 0, 4) != smf::kHeaderChunk) return;
  size_t pos = kChunkHeadSize + BigEndianAt(file, 4, 4);
  while (pos + kChunkHeadSize <= file.size()) {
    const uint32_t name = BigEndianAt(file, pos, 4);
    const size_t length = BigEndianAt(file, pos + 4, 4);
    const size_t begin = pos + kChunkHeadSize;
    if (length > file.size() - begin) return;
    if (name == smf::kTrackChunk) {
      if (std::optional<SourceTrack> track = ReadSourceTrack(file.subspan(begin, length))) {
        tracks.push_back(std::move(*track));
      }
    }
    pos = begin + length;
  }
}

// The size of the next text event that fills `count` bytes (0, or at least
// kShortestText), so that what is left can be filled as well: one-byte
// lengths make events of 4 to 131 bytes, two-byte lengths 133 to 16388.
size_t NextTextSize(size_t count) {
  constexpr size_t kLongestOneByteLength = kShortestText + 127;
  constexpr size_t kLongestTwoByteLength = 5 + 16383;
  if (count <= kLongestOneByteLength) return count;
  if (count == kLongestOneByteLength + 1) return kShortestText;
  if (count <= kLongestTwoByteLength) return count;
  if (count <= kLongestTwoByteLength + kLongestOneByteLength) return count - kLongestOneByteLength;
  return kLongestTwoByteLength;
}

// Text events of exactly `count` bytes (0, or at least kShortestText).
void Pad(Bytes& events, size_t count) {
  while (count > 0) {
    const size_t size = NextTextSize(count);
    const size_t textLength = size - (size <= kShortestText + 127 ? kShortestText : kShortestText + 1);
    events.insert(events.end(), {0x00, 0xFF, 0x01});
    AppendVarLen(events, static_cast<uint32_t>(textLength));
    events.insert(events.end(), textLength, 'x');
    count -= size;
  }
}

}  // namespace

const std::vector<uint8_t>& SourceTrack::In(TrackEncoding encoding) const {
  switch (encoding) {
    case TrackEncoding::kAsWritten: return asWritten;
    case TrackEncoding::kFewestStatus: return fewestStatus;
    case TrackEncoding::kEveryStatus: break;
  }
  return everyStatus;
}

std::vector<SourceTrack> ReadSourceTracks(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<SourceTrack> tracks;
  for (const auto& path : paths) ReadTracksOfFile(ReadFile(path), tracks);
  return tracks;
}

void ConcatenateTracks(size_t size, std::span<const SourceTrack> sources, TrackEncoding encoding,
                       const std::function<void(std::span<const uint8_t>)>& write) {
  if (sources.empty()) throw std::invalid_argument("no track to concatenate");
  if (size < kSmallestGeneratedFile) {
    throw std::invalid_argument("a file of tracks needs at least " + std::to_string(kSmallestGeneratedFile) +
                                " bytes");
  }
  Bytes header = {'M', 'T', 'h', 'd'};
  AppendBigEndian(header, 6, 4);
  AppendBigEndian(header, 1, 2);  // format 1
  AppendBigEndian(header, kConcatenatedTrackCount, 2);
  AppendBigEndian(header, 480, 2);  // ticks per quarter note
  write(header);

  const Bytes endOfTrack = {0x00, 0xFF, kEndOfTrackType, 0x00};
  const size_t trackBytes = size - kHeaderChunkSize - kConcatenatedTrackCount * kChunkHeadSize;
  size_t next = 0;  // the next source track to take, cycling
  for (int track = 0; track < kConcatenatedTrackCount; ++track) {
    const bool last = track == kConcatenatedTrackCount - 1;
    const size_t length = trackBytes / kConcatenatedTrackCount + (last ? trackBytes % kConcatenatedTrackCount : 0);
    const size_t body = length - endOfTrack.size();
    Bytes events;
    events.reserve(length);
    // Whole source tracks while one of them fits what is left, exactly or
    // with room for a text event after it.
    for (size_t misses = 0; misses < sources.size() && events.size() < body;) {
      const Bytes& source = sources[next].In(encoding);
      next = (next + 1) % sources.size();
      const size_t room = body - events.size();
      if (source.size() == room || source.size() + kShortestText <= room) {
        events.insert(events.end(), source.begin(), source.end());
        misses = 0;
      } else {
        ++misses;
      }
    }
    Pad(events, body - events.size());
    events.insert(events.end(), endOfTrack.begin(), endOfTrack.end());
    Bytes head = {'M', 'T', 'r', 'k'};
    AppendBigEndian(head, static_cast<uint32_t>(events.size()), 4);
    write(head);
    write(events);
  }
}

EventCounts CountEvents(std::span<const uint8_t> file) {
  EventCounts counts;
  if (file.size() < kHeaderChunkSize || BigEndianAt(file, 0, 4) != smf::kHeaderChunk) return counts;
  size_t pos = kChunkHeadSize + BigEndianAt(file, 4, 4);
  while (pos + kChunkHeadSize <= file.size()) {
    const uint32_t name = BigEndianAt(file, pos, 4);
    const size_t begin = pos + kChunkHeadSize;
    const size_t length = std::min<size_t>(BigEndianAt(file, pos + 4, 4), file.size() - begin);
    if (name == smf::kTrackChunk) {
      counts.trackBytes += length;
      static_cast<void>(ReadTrackEvents(file.subspan(begin, length), [&](const EventPlace& event) {
        ++counts.events;
        counts.withoutStatus += event.statusWritten ? 0 : 1;
      }));
    }
    pos = begin + length;
  }
  return counts;
}

}  // namespace varnel::bench
