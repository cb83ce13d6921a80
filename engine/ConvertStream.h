// The byte pass over a Standard MIDI File: every byte read is copied to the
// output, except the note and velocity bytes of note-off and note-on events,
// which are replaced by what the note rule gives. Memory stays the same
// whatever the size of the file.
#pragma once

#include "engine/ByteStreams.h"
#include "engine/ChannelSettings.h"
#include "engine/ConversionLog.h"
#include "engine/StopReason.h"

namespace varnel {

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

}  // namespace varnel
