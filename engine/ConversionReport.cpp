#include "engine/ConversionReport.h"

#include "engine/NoteReader.h"
#include "engine/Repairs.h"

namespace varnel {

ReportCounter::ReportCounter(const TChannelSettings& settings) : settings_(settings), classifier_(settings) {}

ReportCounter::ReportCounter(const TChannelSettings& settings, const KeyRules& rules)
    : settings_(settings), classifier_(rules) {}

// Keeps the first collisions of each channel with their places; Report
// works out the rest from the counts the classifier keeps.
void ReportCounter::Visit(std::span<const NoteEvent> events) {
  classifier_.TakeAll(events, ChannelReport::kMostDetails, [this](const NoteEvent& event, uint8_t outputKey) {
    details_[event.channel].push_back(Detail(event, outputKey));
  });
}

void ReportCounter::Restart() {
  classifier_ = NoteClassifier(classifier_.Rules());
  details_ = {};
}

CollisionDetail ReportCounter::Detail(const NoteEvent& event, uint8_t outputKey) const {
  CollisionDetail detail{event.track, event.tick, event.offset, {}, outputKey};
  const std::bitset<kNoteByteCount> keys = classifier_.InputKeysSoundingOn(event.channel, outputKey);
  for (int key = 0; key < kNoteByteCount; ++key) {
    if (keys.test(key)) detail.inputKeys.push_back(static_cast<uint8_t>(key));
  }
  return detail;
}

// The counts, per channel, of notes: note-on events with velocity above 0.
// - changed: the rule writes another note byte;
// - clamped_low / clamped_high: the rule's result before the limit to
//   0..127 was below 0 / above 127;
// - muted: the mute sets the velocity to 0 (every note of a muted channel);
// - collisions and input overlaps as NoteClassifier::Take defines them;
// - the map: each input key that starts a note, with its output key;
// - out of scale, where the channel declares a scale: the input key outside
//   it, and the output key outside the target scale.
// All but the collisions follow from counts per input key.
ConversionReport ReportCounter::Report(const NoteReading& reading) const {
  ConversionReport report;
  if (!reading.pass.Converted()) {
    report.stop = reading.pass.stop;
    report.stoppedAt = reading.pass.offset;
  }
  for (int ch = 0; ch < kChannelCount; ++ch) {
    ChannelReport& channel = report.channels[ch];
    for (int key = 0; key < kNoteByteCount; ++key) {
      const uint64_t notes = classifier_.NotesStarted(ch, static_cast<uint8_t>(key));
      if (notes == 0) continue;
      const KeyRule& rule = classifier_.Rules().Of(ch, static_cast<uint8_t>(key));
      channel.notes += notes;
      channel.changed += rule.output != key ? notes : 0;
      channel.clampedLow += rule.clamp == Clamp::kLow ? notes : 0;
      channel.clampedHigh += rule.clamp == Clamp::kHigh ? notes : 0;
      channel.folded += rule.folded ? notes : 0;
      channel.map[key] = rule.output;
      channel.inputOverlaps += classifier_.InputOverlaps(ch, static_cast<uint8_t>(key));
      if (const std::optional<Scale>& scale = settings_.Scales[ch]) {
        channel.outOfScaleBefore += scale->Contains(key) ? 0 : notes;
        channel.outOfScaleAfter += settings_.TargetScaleOf(ch)->Contains(rule.output) ? 0 : notes;
      }
    }
    channel.muted = classifier_.Rules().Muted(ch) ? channel.notes : 0;
    channel.collisions = classifier_.Collisions(ch);
    channel.collisionsAfter = channel.collisions;  // where nothing repairs them
    channel.details = details_[ch];
    channel.registerOctaves = settings_.RegisterOctaves[ch];
  }
  const ReportTables tables = TablesOf(settings_);
  report.repairs = tables.repairs;
  report.scales = tables.scales;
  return report;
}

uint64_t ConversionReport::Collisions() const {
  uint64_t total = 0;
  for (const ChannelReport& channel : channels) total += channel.collisions;
  return total;
}

uint64_t ConversionReport::Clamped() const {
  uint64_t total = 0;
  for (const ChannelReport& channel : channels) total += channel.Clamped();
  return total;
}

ConversionReport ReportConversion(const TChannelSettings& settings, PositionalSource& file, bool readRunningStatus) {
  return ReportConversion(ReportSettings(settings), file, readRunningStatus);
}

ReportSettings::ReportSettings(const TChannelSettings& settings) : settings(settings) {
  if (!KeepsAnyRegister(settings)) rules.emplace(settings);
}

ReportReading ReadForReport(const TChannelSettings& settings, const KeyRules& rules, PositionalSource& file,
                            bool readRunningStatus, const std::vector<NoteVisitor*>& others, bool keepEdits) {
  // Every visitor needs the time order only within each channel, so tracks
  // on channels of their own come one after another.
  const NoteReadOptions options{.readRunningStatus = readRunningStatus, .timeOrderWithinChannelsOnly = true};
  ReportCounter counter(settings, rules);
  std::optional<CollisionPlanner> planner;
  std::vector<NoteVisitor*> visitors{&counter};
  if (RepairsAnyCollisions(settings)) {
    visitors.push_back(&planner.emplace(settings, keepEdits));
    planner->CountCollisionsLeft();
  }
  visitors.insert(visitors.end(), others.begin(), others.end());
  // One visitor alone is fed directly, without the fan-out's call per batch.
  NoteVisitors all(visitors);
  NoteVisitor& fed = visitors.size() == 1 ? static_cast<NoteVisitor&>(counter) : all;
  const NoteReading reading = ReadNotesInTimeOrder(file, fed, options);
  ReportReading result{.report = counter.Report(reading), .header = reading.header};
  if (planner) {
    for (int ch = 0; ch < kChannelCount; ++ch) {
      ChannelReport& channel = result.report.channels[ch];
      channel.collisionsRepaired = planner->Repaired(ch);
      if (planner->Repairs(ch)) channel.collisionsAfter = planner->CollisionsLeft(ch);
    }
    if (keepEdits) result.edits = planner->TakeEdits();
  }
  return result;
}

ConversionReport ReportConversion(const ReportSettings& prepared, PositionalSource& file, bool readRunningStatus) {
  if (prepared.rules) return ReadForReport(prepared.settings, *prepared.rules, file, readRunningStatus).report;
  TChannelSettings resolved = prepared.settings;
  FindRegisters(resolved, file, readRunningStatus);
  return ReadForReport(resolved, KeyRules(resolved), file, readRunningStatus).report;
}

ConversionReport ReportConversionOfFile(const TChannelSettings& settings, const std::string& path,
                                        bool readRunningStatus) {
  return ReportConversionOfFile(ReportSettings(settings), path, readRunningStatus);
}

ConversionReport ReportConversionOfFile(const ReportSettings& prepared, const std::string& path,
                                        bool readRunningStatus) {
  std::optional<PositionalFile> file = PositionalFile::Open(path);
  if (!file) {
    ConversionReport report;
    report.stop = StopReason::kCannotOpenInput;
    return report;
  }
  return ReportConversion(prepared, *file, readRunningStatus);
}

}  // namespace varnel
