// The byte pass over a Standard MIDI File: every byte read is copied to the
// output, except the note and velocity bytes of note-off and note-on events,
// which are replaced by what the note rule gives. Memory stays the same
// whatever the size of the file.
#pragma once

#include <span>

#include "engine/ByteStreams.h"
#include "engine/ChannelSettings.h"
#include "engine/ConversionLog.h"
#include "engine/Repairs.h"
#include "engine/StopReason.h"

namespace varnel {

class NoteTable;  // engine/QuickWalk.h

struct PassOptions {
  // Read running status: a data byte where a status byte belongs continues
  // with the channel message status in force in the track (kept across meta
  // and system-exclusive events). Bytes stay exactly where they are.
  bool readRunningStatus = false;
  // The fast path cuts long runs of buffered events into stretches of at
  // least this many bytes, walked at once. It changes no output byte; tests
  // make it small to reach the stretches with small files.
  size_t stretchBytes = 4096;
};

// Logs the header fields and each track's length and end, then "終了" when
// the pass reaches the end; or stops at the first thing it cannot follow and
// returns why, showing nothing: the caller puts the reason into words.
// Closes the input and the output on every outcome; after a stop the output
// keeps the bytes copied before it.
PassOutcome ConvertStream(const TChannelSettings& settings, ByteSource& input, ByteSink& output, ConversionLog& log,
                          PassOptions options = {});

// The same with the note rule already tabulated from the settings, for
// conversions that share their settings (the files of a batch): building
// the table costs more than the pass over a small file.
PassOutcome ConvertStream(const NoteTable& notes, ByteSource& input, ByteSink& output, ConversionLog& log,
                          PassOptions options = {});

// The pass with the edits that repair collisions (Repairs.h; in the order of
// their offsets) made as it goes: note events left out, note-offs put in
// before a note-on, the delta time of an event left out added to the next
// event of its track, a status byte written out where the output's status
// in force is not the event's, and each track's length field set to its
// new length, which the output is asked to patch (ByteSink::PatchAt). Every
// other byte is copied; the log and where the pass stops are the plain
// pass's.
PassOutcome ConvertStream(const NoteTable& notes, std::span<const NoteEdit> edits, ByteSource& input,
                          ByteSink& output, ConversionLog& log, PassOptions options = {});

}  // namespace varnel
