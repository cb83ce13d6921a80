// A report of one conversion, worked out from the input file and the
// captured settings without writing anything: per channel, what the rule
// does to its notes, which of them it clamps, and where two input notes
// meet on one output key while both sound (see NoteClassifier.h for the
// definitions of sounding, collisions and input overlaps).
#pragma once

#include <algorithm>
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
  // Note-ons at which a repair of collisions made an edit: the notes sounding
  // on its output key ended just before it (shorten), or itself left out
  // (merge). Not the collisions' count: a merge can make later notes meet.
  uint64_t collisionsRepaired = 0;
  // The collisions left in the output, counted on the output as the repairs
  // leave it: `collisions` on a channel that keeps them.
  uint64_t collisionsAfter = 0;
  // Where the channel declares a scale: its notes whose input key is not in
  // the scale, and those whose output key is not in the target scale (the
  // scale itself unless the channel changes to another); 0 elsewhere.
  uint64_t outOfScaleBefore = 0;
  uint64_t outOfScaleAfter = 0;
  // The map actually used: for each input key that starts a note, its output key.
  std::array<std::optional<uint8_t>, kNoteByteCount> map{};
  // The first kMostDetails collisions, in time order.
  std::vector<CollisionDetail> details;

  uint64_t Clamped() const { return clampedLow + clampedHigh; }
};

// Which of the report's tables show a column: every one, or only where the
// settings ask for ranges or repairs, or only where some channel declares a
// scale. The JSON report has every column.
enum class ColumnShown : uint8_t { kAlways, kWithRepairs, kWithScales };

// What the settings ask the tables to show besides the plain columns.
struct ReportTables {
  bool repairs = false;  // a range or repairs other than the defaults
  bool scales = false;   // some channel declares a scale
};
inline ReportTables TablesOf(const TChannelSettings& settings) {
  return {.repairs = settings.AnyRepairs(), .scales = settings.AnyScale()};
}

// How a column's counts above 0 stand out: in the colour of what they
// count (the check window's colours, ui/CheckStyle), or not at all.
enum class ColumnTint : uint8_t { kNone, kClamp, kCollision, kFold, kRepair };

// The report's counts per channel, each named once: the heading that the
// text report, the check window and the batch window show, with its
// tooltip, and the key of the JSON report, in the order they all list them.
// The JSON report has every column; the tables have those of the repairs
// and of the scales only where the settings ask for them (ShowsColumn), so
// that without them they are what they always were.
struct ReportColumn {
  const char* heading;
  const char* jsonKey;
  int64_t (*value)(const ChannelReport& channel);
  const char* toolTip;
  // Where the settings give channels ranges of their own or repairs; none
  // where it is toolTip then too.
  const char* toolTipWithRepairs = nullptr;
  ColumnTint tint = ColumnTint::kNone;
  ColumnShown shown = ColumnShown::kAlways;
  // A file's sum over its channels means something (a batch shows it).
  bool sums = true;

  const char* ToolTip(bool repairs) const {
    return repairs && toolTipWithRepairs != nullptr ? toolTipWithRepairs : toolTip;
  }
};
inline constexpr std::array<ReportColumn, 13> kReportColumns = {{
    {.heading = "ノート",
     .jsonKey = "notes",
     .value = [](const ChannelReport& c) { return int64_t(c.notes); },
     .toolTip = "音の数: ベロシティが 0 より大きいノートオン"},
    {.heading = "変更",
     .jsonKey = "changed",
     .value = [](const ChannelReport& c) { return int64_t(c.changed); },
     .toolTip = "ノート番号が別の鍵に書き換えられる音の数"},
    {.heading = "下限で制限",
     .jsonKey = "clamped_low",
     .value = [](const ChannelReport& c) { return int64_t(c.clampedLow); },
     .toolTip = "変換の結果が 0 より下になり、0 に制限された音の数",
     .toolTipWithRepairs = "変換の結果が音域 (既定 0〜127) より下になり、音域の下端に制限された音の数",
     .tint = ColumnTint::kClamp},
    {.heading = "上限で制限",
     .jsonKey = "clamped_high",
     .value = [](const ChannelReport& c) { return int64_t(c.clampedHigh); },
     .toolTip = "変換の結果が 127 より上になり、127 に制限された音の数",
     .toolTipWithRepairs = "変換の結果が音域 (既定 0〜127) より上になり、音域の上端に制限された音の数",
     .tint = ColumnTint::kClamp},
    {.heading = "ミュート",
     .jsonKey = "muted",
     .value = [](const ChannelReport& c) { return int64_t(c.muted); },
     .toolTip = "ミュートでベロシティが 0 になる音の数"},
    {.heading = "衝突",
     .jsonKey = "collisions",
     .value = [](const ChannelReport& c) { return int64_t(c.collisions); },
     .toolTip = "出力の鍵が別の入力の鍵の音でまだ鳴っているときに始まる音の数 (プレーヤーによって音が切れたり残ったり"
                "します)",
     .toolTipWithRepairs = "出力の鍵が別の入力の鍵の音でまだ鳴っているときに始まる音の数 (修復の前の数。プレーヤーによって"
                           "音が切れたり残ったりします)",
     .tint = ColumnTint::kCollision},
    {.heading = "入力の重なり",
     .jsonKey = "input_overlaps",
     .value = [](const ChannelReport& c) { return int64_t(c.inputOverlaps); },
     .toolTip = "入力の鍵がすでに鳴っているときに始まる音の数 (元のファイルにある重なりで、変換によるものではありません)"},
    {.heading = "折り返し",
     .jsonKey = "folded",
     .value = [](const ChannelReport& c) { return int64_t(c.folded); },
     .toolTip = "音域の外に出て、オクターブを動かして音域に戻した音の数",
     .tint = ColumnTint::kFold,
     .shown = ColumnShown::kWithRepairs},
    {.heading = "オクターブ",
     .jsonKey = "register_octaves",
     .value = [](const ChannelReport& c) { return c.registerOctaves; },
     .toolTip = "「音域を保つ」でチャンネル全体を動かしたオクターブ数",
     .shown = ColumnShown::kWithRepairs,
     .sums = false},
    {.heading = "修復",
     .jsonKey = "collisions_repaired",
     .value = [](const ChannelReport& c) { return int64_t(c.collisionsRepaired); },
     .toolTip = "衝突の修復で手を加えたノートオンの数: 鳴っている前の音を切ってから始めた音 (前の音を切る)、または"
                "省いた音 (まとめる)。衝突の数から引いても残りの衝突にはなりません",
     .tint = ColumnTint::kRepair,
     .shown = ColumnShown::kWithRepairs},
    {.heading = "修復後の衝突",
     .jsonKey = "collisions_after",
     .value = [](const ChannelReport& c) { return int64_t(c.collisionsAfter); },
     .toolTip = "修復の後も出力に残る衝突の数 (衝突をそのままにするチャンネルでは衝突と同じ)",
     .tint = ColumnTint::kCollision,
     .shown = ColumnShown::kWithRepairs},
    {.heading = "音階外（前）",
     .jsonKey = "out_of_scale_before",
     .value = [](const ChannelReport& c) { return int64_t(c.outOfScaleBefore); },
     .toolTip = "入力の音のうち、チャンネルの音階にない音の数 (音階を決めたチャンネルだけ)",
     .shown = ColumnShown::kWithScales},
    {.heading = "音階外（後）",
     .jsonKey = "out_of_scale_after",
     .value = [](const ChannelReport& c) { return int64_t(c.outOfScaleAfter); },
     .toolTip = "出力の音のうち、行き先の音階 (調を変えないときは同じ音階) にない音の数 (音階を決めたチャンネルだけ)",
     .shown = ColumnShown::kWithScales},
}};
// Every column has its heading, its JSON key and its tooltip: one left out
// of a designated initializer, or a row the array's size leaves empty, stops
// the build here. (Its value is not checked here: GCC does not take a
// function's address as a constant under the sanitizers. The check and
// batch windows' tests call every column's value.)
static_assert(std::ranges::all_of(kReportColumns, [](const ReportColumn& column) {
  return column.heading != nullptr && column.jsonKey != nullptr && column.toolTip != nullptr;
}));

// Whether a table of the report (the text report, the check window, the
// batch window) shows `column` for settings that ask for `tables`.
constexpr bool ShowsColumn(const ReportColumn& column, ReportTables tables) {
  switch (column.shown) {
    case ColumnShown::kAlways: return true;
    case ColumnShown::kWithRepairs: return tables.repairs;
    case ColumnShown::kWithScales: return tables.scales;
  }
  return true;
}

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
  // Some channel declares a scale.
  bool scales = false;

  ReportTables Tables() const { return {repairs, scales}; }
  // Whether the table shows `column`.
  bool Shows(const ReportColumn& column) const { return ShowsColumn(column, Tables()); }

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
