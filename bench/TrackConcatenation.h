// Large Standard MIDI Files made of real tracks: the track chunks of the
// MIDI files in a folder, as they are, concatenated into the tracks of one
// file. Unlike the generator's tracks, which each play one channel, real
// tracks change channel inside a track, carry running status across meta
// and system-exclusive events, and mix controllers, pitch bends and notes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <vector>

namespace varnel::bench {

// How the status bytes of the source tracks are written.
enum class TrackEncoding {
  kEveryStatus,  // a status byte on every event
  kAsWritten,    // as the file has them: running status where it left status bytes out
  // Every status byte that repeats the channel status in force left out,
  // kept across meta and system-exclusive events, as a program that always
  // writes running status does: real tracks' mix of channels and kinds
  // with the most running status they can have.
  kFewestStatus,
};

// One track chunk's events, end-of-track events left out, in each encoding.
struct SourceTrack {
  std::vector<uint8_t> asWritten;
  std::vector<uint8_t> everyStatus;
  std::vector<uint8_t> fewestStatus;
  size_t events = 0;

  const std::vector<uint8_t>& In(TrackEncoding encoding) const;
};

// The track chunks of every file in `folder` and its subfolders that starts
// with a header chunk, files in the order of their paths, tracks in the
// order of the file. A track is taken only when the converter reads it
// whole with running status read: every event whole inside the chunk, the
// chunk ending after its last event, no system message (F1 to FE but F7),
// no delta time or length longer than four bytes, no running status with
// no channel status in force. Tracks with no event but their end are left
// out.
std::vector<SourceTrack> ReadSourceTracks(const std::filesystem::path& folder);

inline constexpr int kConcatenatedTrackCount = 16;

// A format 1 file of `kConcatenatedTrackCount` tracks, exactly `size`
// bytes, handed to `write` piece by piece. Each track takes whole source
// tracks in their order, cycling through them, skipping one that does not
// fit in what is left of the track; a text event fills the rest, then the
// end of the track. The source tracks go in as `encoding` says. Throws std::invalid_argument when there are no
// source tracks or the size is too small.
void ConcatenateTracks(size_t size, std::span<const SourceTrack> sources, TrackEncoding encoding,
                       const std::function<void(std::span<const uint8_t>)>& write);

// What a file's track chunks hold, counted by the grammar the converter
// reads with (running status read).
struct EventCounts {
  size_t events = 0;
  size_t withoutStatus = 0;  // events that take the channel status in force
  size_t trackBytes = 0;     // the bytes of the track chunks' events
};
EventCounts CountEvents(std::span<const uint8_t> file);

}  // namespace varnel::bench
