#include "engine/ConversionReport.h"

#include "engine/NoteReader.h"

namespace varnel {
namespace {

class ReportVisitor : public NoteVisitor {
 public:
  ReportVisitor(const TChannelSettings& settings, ConversionReport& report) : classifier_(settings), report_(report) {}

  void Visit(std::span<const NoteEvent> events) override {
    for (const NoteEvent& event : events) Count(event);
  }

 private:
  // The counts, per channel, of notes: note-on events with velocity above 0.
  // - changed: the rule writes another note byte;
  // - clamped_low / clamped_high: the rule's result before the limit to
  //   0..127 was below 0 / above 127;
  // - muted: the mute sets the velocity to 0 (every note of a muted channel);
  // - collisions and input overlaps as NoteClassifier::Take defines them;
  // - the map: each input key that starts a note, with its output key.
  void Count(const NoteEvent& event) {
    const NoteVerdict verdict = classifier_.Take(event);
    if (!verdict.startsNote) return;
    ChannelReport& channel = report_.channels[event.channel];
    ++channel.notes;
    channel.changed += verdict.rule.output != event.key;
    channel.clampedLow += verdict.rule.clamp == Clamp::kLow;
    channel.clampedHigh += verdict.rule.clamp == Clamp::kHigh;
    channel.muted += verdict.muted;
    channel.inputOverlaps += verdict.inputOverlap;
    channel.map[event.key] = verdict.rule.output;
    if (!verdict.collision) return;
    ++channel.collisions;
    if (channel.details.size() < ChannelReport::kMostDetails) channel.details.push_back(Detail(event, verdict));
  }

  CollisionDetail Detail(const NoteEvent& event, const NoteVerdict& verdict) const {
    CollisionDetail detail{event.track, event.tick, event.offset, {}, verdict.rule.output};
    const std::bitset<kNoteByteCount> keys = classifier_.InputKeysSoundingOn(event.channel, verdict.rule.output);
    for (int key = 0; key < kNoteByteCount; ++key) {
      if (keys.test(key)) detail.inputKeys.push_back(static_cast<uint8_t>(key));
    }
    return detail;
  }

  NoteClassifier classifier_;
  ConversionReport& report_;
};

}  // namespace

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
  ConversionReport report;
  ReportVisitor visitor(settings, report);
  const NoteReading reading = ReadNotesInTimeOrder(file, visitor, {.readRunningStatus = readRunningStatus});
  if (!reading.pass.Converted()) {
    report.stop = reading.pass.stop;
    report.stoppedAt = reading.pass.offset;
  }
  return report;
}

ConversionReport ReportConversionOfFile(const TChannelSettings& settings, const std::string& path,
                                        bool readRunningStatus) {
  std::optional<PositionalFile> file = PositionalFile::Open(path);
  if (!file) {
    ConversionReport report;
    report.stop = StopReason::kCannotOpenInput;
    return report;
  }
  return ReportConversion(settings, *file, readRunningStatus);
}

}  // namespace varnel
