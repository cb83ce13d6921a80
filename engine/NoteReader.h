// The note events of a Standard MIDI File in time order across its tracks,
// read the way the byte pass reads them: the same events, and a file that
// stops part-way is read up to exactly where the pass stops.
//
// The order: absolute tick (the sum of the delta times in the event's track
// up to it), then track number, then position in the track. So events at
// one tick come track by track, as a file player sends them, and within a
// track in the order written (a note-off written before a note-on at the
// same tick ends its note first).
//
// Memory does not grow with the file: each track holds a small buffer and
// its reading position, and the tracks are merged by tick as they are read.
// A whole file is read once; one that stops part-way is read again, after
// the byte pass has shown where it stops (the visitor is told to restart).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <vector>

#include "engine/PositionalSource.h"
#include "engine/StopReason.h"

namespace varnel {

// One note-on (9n) or note-off (8n) event as it stands in the file.
struct NoteEvent {
  uint64_t tick = 0;    // absolute tick within its track
  uint64_t offset = 0;  // where the event's status byte is in the file; under running status, its note byte
  uint16_t track = 0;   // 0 for the first track chunk, as the conversion's log counts them
  uint8_t channel = 0;  // 0..15, the low nibble of the status
  uint8_t key = 0;      // the note byte
  uint8_t velocity = 0;
  bool noteOn = false;  // 9n; false for 8n

  // A note-on with velocity above 0 starts a note; a note-off, or a note-on
  // with velocity 0, ends one.
  bool StartsNote() const { return noteOn & (velocity > 0); }  // no branch: starts and ends come in any order
};

// Receives the note events. Several visitors can be fed from one reading:
// a report that counts, a piano roll that collects notes.
class NoteVisitor {
 public:
  virtual ~NoteVisitor() = default;
  // The next events in time order; called many times, with a few hundred
  // events at most each time.
  virtual void Visit(std::span<const NoteEvent> events) = 0;
  // Forget every event so far: the reading found that the file stops
  // part-way, or that two tracks share a channel where the visitor let them
  // come track by track, and starts again from the first event.
  virtual void Restart() = 0;
};

// Feeds one reading to several visitors, in the order given. The reading's
// order suits all of them only where each needs no more than it gives.
class NoteVisitors : public NoteVisitor {
 public:
  explicit NoteVisitors(std::initializer_list<NoteVisitor*> visitors) : visitors_(visitors) {}
  explicit NoteVisitors(std::vector<NoteVisitor*> visitors) : visitors_(std::move(visitors)) {}
  void Visit(std::span<const NoteEvent> events) override {
    for (NoteVisitor* visitor : visitors_) visitor->Visit(events);
  }
  void Restart() override {
    for (NoteVisitor* visitor : visitors_) visitor->Restart();
  }

 private:
  std::vector<NoteVisitor*> visitors_;
};

// The fields of the header chunk, as the conversion's log shows them.
struct FileHeader {
  uint16_t format = 0;
  uint16_t trackCount = 0;
  uint16_t division = 0;  // ticks per quarter note, or a time code when bit 15 is set
};

struct [[nodiscard]] NoteReading {
  // The byte pass's outcome on the same file: converted, or the reason it
  // stops and the number of bytes it took. Events are read up to there.
  PassOutcome pass;
  // Absent when the pass stops before the header is whole.
  std::optional<FileHeader> header;
};

struct NoteReadOptions {
  bool readRunningStatus = false;  // as the conversion's option of that name
  // The most bytes each track reads ahead; fewer when a file has so many
  // tracks that their buffers would take more than 4 MB together. Tests make
  // it small so that events cross the buffers' ends.
  size_t trackBufferBytes = size_t{64} << 10;
  // The visitor needs the time order only among the events of each channel
  // (what it makes of one channel's events depends on them alone). Where no
  // two tracks have note events on one channel, the tracks then come one
  // after another (two at a time, their batches in turn) with no merge. A
  // channel found in a second track ends that: the visitor restarts, and
  // the events come in time order across all tracks.
  bool timeOrderWithinChannelsOnly = false;
};

// Hands every note event that the byte pass reads whole to `visitor`, in
// time order. Nothing is written anywhere.
NoteReading ReadNotesInTimeOrder(PositionalSource& file, NoteVisitor& visitor, NoteReadOptions options = {});

}  // namespace varnel
