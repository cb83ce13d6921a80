// The live monitor without audio drivers: the test renders its sound, and
// hears a note start with its note-on and end by each way a note ends.
#include "platform/sequencer/MonitorSynth.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "SequencerTestSupport.h"

namespace varnel {
namespace {

using test::kAudible;
using test::kSilent;
using test::RenderSeconds;

TEST(MonitorSynth, IsSilentUntilANoteOnAndSoundsWhileItIsHeld) {
  MonitorSynth monitor(SequencerOptions{.audio_drivers = {}});
  EXPECT_LT(RenderSeconds(monitor, 0.25), kSilent);
  const std::vector<uint8_t> noteOn = {0x92, 60, 100};
  monitor.Play(noteOn);
  EXPECT_GT(RenderSeconds(monitor, 0.25), kAudible);
  EXPECT_GT(RenderSeconds(monitor, 0.25), kAudible);
}

struct NoteEnd {
  const char* name;
  std::vector<uint8_t> message;
};

void PrintTo(const NoteEnd& end, std::ostream* out) { *out << end.name; }

class MonitorSynthEnds : public testing::TestWithParam<NoteEnd> {};

TEST_P(MonitorSynthEnds, TheNote) {
  MonitorSynth monitor(SequencerOptions{.audio_drivers = {}});
  const std::vector<uint8_t> program = {0xC2, 0};  // a piano, whose notes ring out within a second once released
  const std::vector<uint8_t> noteOn = {0x92, 60, 100};
  monitor.Play(program);
  monitor.Play(noteOn);
  ASSERT_GT(RenderSeconds(monitor, 0.2), kAudible);  // it sounded, to be ended
  monitor.Play(GetParam().message);
  RenderSeconds(monitor, 1.5);  // the release
  EXPECT_LT(RenderSeconds(monitor, 0.25), kSilent);
}

INSTANTIATE_TEST_SUITE_P(Ways, MonitorSynthEnds,
                         testing::Values(NoteEnd{"NoteOff", {0x82, 60, 0x40}}, NoteEnd{"NoteOnVelocity0", {0x92, 60, 0}},
                                         NoteEnd{"AllNotesOff", {0xB2, 123, 0}}),
                         [](const testing::TestParamInfo<NoteEnd>& info) { return info.param.name; });

TEST(MonitorSynth, LeavesOtherChannelsAndSystemMessagesAlone) {
  MonitorSynth monitor(SequencerOptions{.audio_drivers = {}});
  const std::vector<uint8_t> noteOn = {0x90, 64, 100};
  const std::vector<uint8_t> otherChannelsNoteOff = {0x81, 64, 0x40};
  const std::vector<uint8_t> clock = {0xF8};
  const std::vector<uint8_t> cut = {0x90};
  monitor.Play(noteOn);
  monitor.Play(otherChannelsNoteOff);
  monitor.Play(clock);
  monitor.Play(cut);
  RenderSeconds(monitor, 1.0);
  EXPECT_GT(RenderSeconds(monitor, 0.25), kAudible);
}

}  // namespace
}  // namespace varnel
