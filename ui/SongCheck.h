// What the check window shows of one file under the captured settings: the
// conversion report (counts per channel, the map used, where the file
// stops), and per channel the notes of the piano roll, paired from the same
// note reader and judged by the same classifier as the report, so that a
// note the report counts as a collision is the note the roll colours.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/ChannelSettings.h"
#include "engine/ConversionReport.h"
#include "engine/NoteReader.h"
#include "ui/NoteMapView.h"
#include "ui/PianoRollView.h"

namespace varnel::check {

struct SongCheck {
  ConversionReport report;
  // Absent when the file stops before its header is whole.
  std::optional<FileHeader> header;
  // The tick of the last note event read.
  uint64_t length = 0;
  // By channel index 0..15.
  std::array<std::shared_ptr<const RollNotes>, kChannelCount> notes;
  std::array<std::vector<KeyMapping>, kChannelCount> maps;
};

// Reads the file at `path` as a conversion with these settings would; a
// file that stops is read up to the stop, and one that cannot be opened
// gives a report that says so and nothing else.
SongCheck CheckSong(const TChannelSettings& settings, const std::string& path, bool readRunningStatus);

}  // namespace varnel::check
