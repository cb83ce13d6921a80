// A report of one conversion, worked out from the input file and the
// captured settings without writing anything: per channel, what the rule
// does to its notes, which of them it clamps, and where two input notes
// meet on one output key while both sound (see NoteClassifier.h for the
// definitions of sounding, collisions and input overlaps).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/ChannelSettings.h"
#include "engine/NoteClassifier.h"
#include "engine/NoteReader.h"
#include "engine/PositionalSource.h"
#include "engine/Repairs.h"
#include "engine/StopReason.h"

namespace varnel {

// Where one collision happens.
struct CollisionDetail {
  uint16_t track = 0;   // 0 for the first track chunk
  uint64_t tick = 0;    // absolute tick of the note-on
  uint64_t offset = 0;  // byte offset of the note-on in the file (see NoteEvent::offset)
  std::vector<uint8_t> inputKeys;  // the input keys sounding on the output key, this note's included, ascending
  uint8_t outputKey = 0;
};

struct ChannelReport {
  static constexpr size_t kMostDetails = 20;  // collisions kept with their place, per channel

  // Counts of notes: note-on events with velocity above 0.
  uint64_t notes = 0;
  uint64_t changed = 0;       // their note byte is rewritten to another key
  uint64_t clampedLow = 0;    // the rule's result was below the channel's range (0..127 by default): limited to its low end
  uint64_t clampedHigh = 0;   // ... above the range: limited to its high end
  uint64_t muted = 0;         // their velocity is set to 0
  uint64_t collisions = 0;    // as the settings cause them, before any repair
  uint64_t inputOverlaps = 0;
  uint64_t folded = 0;        // moved by whole octaves into the channel's range
  int64_t registerOctaves = 0;      // the octaves the register moves the channel by
  uint64_t collisionsRepaired = 0;  // note-ons that a repair of collisions shortened the notes before, or left out
  // The map actually used: for each input key that starts a note, its output key.
  std::array<std::optional<uint8_t>, kNoteByteCount> map{};
  // The first kMostDetails collisions, in time order.
  std::vector<CollisionDetail> details;

  uint64_t Clamped() const { return clampedLow + clampedHigh; }
};

// The report's counts per channel, each named once: the heading that the
// text report and the check window show, and the key of the JSON report,
// in the order both list them. The JSON report has every column; the table
// has those of the repairs only where the settings ask for any, so that
// without them it is what it always was.
struct ReportColumn {
  const char* heading;
  const char* jsonKey;
  int64_t (*value)(const ChannelReport& channel);
  bool repairs = false;
};
inline constexpr std::array<ReportColumn, 10> kReportColumns = {{
    {"ノート", "notes", [](const ChannelReport& c) { return int64_t(c.notes); }},
    {"変更", "changed", [](const ChannelReport& c) { return int64_t(c.changed); }},
    {"下限で制限", "clamped_low", [](const ChannelReport& c) { return int64_t(c.clampedLow); }},
    {"上限で制限", "clamped_high", [](const ChannelReport& c) { return int64_t(c.clampedHigh); }},
    {"ミュート", "muted", [](const ChannelReport& c) { return int64_t(c.muted); }},
    {"衝突", "collisions", [](const ChannelReport& c) { return int64_t(c.collisions); }},
    {"入力の重なり", "input_overlaps", [](const ChannelReport& c) { return int64_t(c.inputOverlaps); }},
    {"折り返し", "folded", [](const ChannelReport& c) { return int64_t(c.folded); }, true},
    {"オクターブ", "register_octaves", [](const ChannelReport& c) { return c.registerOctaves; }, true},
    {"修復", "collisions_repaired", [](const ChannelReport& c) { return int64_t(c.collisionsRepaired); }, true},
}};

struct ConversionReport {
  // Why the conversion would stop, and after how many bytes of the input;
  // the counts cover the notes read up to there. No offset when the file
  // cannot be opened.
  std::optional<StopReason> stop;
  std::optional<uint64_t> stoppedAt;
  // By channel index 0..15 (settings row Ch1 is index 0).
  std::array<ChannelReport, kChannelCount> channels;
  // The settings ask for a range or repairs other than the defaults.
  bool repairs = false;

  // Whether the table shows `column`.
  bool Shows(const ReportColumn& column) const { return repairs || !column.repairs; }

  uint64_t Collisions() const;
  uint64_t Clamped() const;
};

// Counts what the settings do to each channel's notes as a reading hands
// them over; it needs the time order only within each channel. One reading
// can feed it and other visitors at once (NoteVisitors). The settings'
// registers are found already (FindRegisters); the repairs of collisions
// are counted apart (CollisionPlanner).
class ReportCounter : public NoteVisitor {
 public:
  explicit ReportCounter(const TChannelSettings& settings);
  // With the settings' rules worked out already (KeyRules(settings)).
  ReportCounter(const TChannelSettings& settings, const KeyRules& rules);

  void Visit(std::span<const NoteEvent> events) override;
  void Restart() override;

  // The report of the events visited, stopping where `reading` stopped.
  ConversionReport Report(const NoteReading& reading) const;

 private:
  CollisionDetail Detail(const NoteEvent& event, uint8_t outputKey) const;

  const TChannelSettings& settings_;
  NoteClassifier classifier_;
  // Kept as the events come; the rest follows from the classifier's counts.
  std::array<std::vector<CollisionDetail>, kChannelCount> details_;
};

// What one reading of a file gives a report, with each channel's register
// found already (FindRegisters).
struct ReportReading {
  ConversionReport report;  // with the collisions repaired, where the settings repair them
  std::optional<FileHeader> header{};  // none where the file stops before its header is whole
  std::vector<NoteEdit> edits{};  // the repairs' edits, when asked for
};

// Reads `file` once for the report of `settings` (whose rules are `rules`),
// feeding `others` from the same reading (a piano roll, say); keeps the
// repairs' edits when `keepEdits`.
ReportReading ReadForReport(const TChannelSettings& settings, const KeyRules& rules, PositionalSource& file,
                            bool readRunningStatus, const std::vector<NoteVisitor*>& others = {},
                            bool keepEdits = false);

// The report on `file` converted with `settings`; reads the way a conversion
// with `readRunningStatus` reads.
ConversionReport ReportConversion(const TChannelSettings& settings, PositionalSource& file, bool readRunningStatus);

// The same for the file at `path`; it stops with kCannotOpenInput when the
// file cannot be opened, as a conversion does.
ConversionReport ReportConversionOfFile(const TChannelSettings& settings, const std::string& path,
                                        bool readRunningStatus);

// Settings made ready once for the reports of many files (a batch): working
// out each key's rule takes longer than reading a small file. The rules are
// worked out once unless a channel keeps its register, whose octaves follow
// from each file's notes.
struct ReportSettings {
  explicit ReportSettings(const TChannelSettings& settings);

  TChannelSettings settings;
  std::optional<KeyRules> rules;  // none where they depend on the file
};

// The same two with settings made ready.
ConversionReport ReportConversion(const ReportSettings& prepared, PositionalSource& file, bool readRunningStatus);
ConversionReport ReportConversionOfFile(const ReportSettings& prepared, const std::string& path,
                                        bool readRunningStatus);

}  // namespace varnel
