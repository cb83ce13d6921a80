#include "engine/ConversionReport.h"

#include "engine/NoteReader.h"

namespace varnel {
namespace {

class ReportVisitor : public NoteVisitor {
 public:
  ReportVisitor(const TChannelSettings& settings, ConversionReport& report) : classifier_(settings), report_(report) {}

  void Visit(std::span<const NoteEvent> events) override {
    for (const NoteEvent& event : events) Take(event);
  }

  // The counts, per channel, of notes: note-on events with velocity above 0.
  // - changed: the rule writes another note byte;
  // - clamped_low / clamped_high: the rule's result before the limit to
  //   0..127 was below 0 / above 127;
  // - muted: the mute sets the velocity to 0 (every note of a muted channel);
  // - collisions and input overlaps as NoteClassifier::Take defines them;
  // - the map: each input key that starts a note, with its output key.
  // All but the last two follow from how many notes each input key starts.
  void Finish() {
    for (int ch = 0; ch < kChannelCount; ++ch) {
      ChannelReport& channel = report_.channels[ch];
      for (int key = 0; key < kNoteByteCount; ++key) {
        const uint64_t notes = notesByKey_[ch][key];
        if (notes == 0) continue;
        const KeyRule& rule = classifier_.Rules().Of(ch, static_cast<uint8_t>(key));
        channel.notes += notes;
        channel.changed += rule.output != key ? notes : 0;
        channel.clampedLow += rule.clamp == Clamp::kLow ? notes : 0;
        channel.clampedHigh += rule.clamp == Clamp::kHigh ? notes : 0;
        channel.map[key] = rule.output;
      }
      channel.muted = classifier_.Rules().Muted(ch) ? channel.notes : 0;
    }
  }

 private:
  // Starts and ends come in no order a processor can guess: the counts are
  // added without a branch on which one an event is.
  void Take(const NoteEvent& event) {
    const NoteVerdict verdict = classifier_.Take(event);
    notesByKey_[event.channel][event.key] += verdict.startsNote;
    ChannelReport& channel = report_.channels[event.channel];
    channel.inputOverlaps += verdict.inputOverlap;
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
  std::array<std::array<uint64_t, kNoteByteCount>, kChannelCount> notesByKey_{};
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
  visitor.Finish();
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
