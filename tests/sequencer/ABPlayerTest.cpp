// The A/B player without audio drivers: the tests render each version's
// sound themselves. The converted version is the arpeggio muted, so that
// what sounds tells which version plays.
#include "platform/sequencer/ABPlayer.h"

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "SequencerTestSupport.h"

namespace varnel {
namespace {

using test::ArpeggioFile;
using test::kArpeggioLength;
using test::kAudible;
using test::kSilent;
using test::kTicksPerSecond;

// The check window follows the position with a timer of this period; a
// switch must not move the position by more than one of them.
constexpr int kTimerTicks = kTicksPerSecond * 200 / 1000;
// FluidSynth counts ticks from whole milliseconds of rendered audio.
using test::kTickSlack;

std::vector<uint8_t> MutedArpeggioFile() {
  std::vector<uint8_t> file = ArpeggioFile();
  // Velocity bytes of the three note-ons (header 22 bytes, then the events).
  for (size_t offset : {22 + 6, 22 + 14, 22 + 22}) {
    EXPECT_EQ(file[offset - 2] & 0xF0, 0x90);
    file[offset] = 0x00;
  }
  return file;
}

class ABPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override { player_.Open(original_, converted_); }

  // Renders the version that was chosen, as its audio driver would.
  float Render(double seconds) { return test::RenderSeconds(player_.Device(player_.Chosen()), seconds); }

  test::TempDir scratch_;
  std::string original_ = scratch_.Write("song.mid", ArpeggioFile());
  std::string converted_ = scratch_.Write("converted.mid", MutedArpeggioFile());
  ABPlayer player_{SequencerOptions{.audio_drivers = {}}};
};

TEST_F(ABPlayerTest, OpensBothVersionsStoppedAtTheStartWithTheOriginalChosen) {
  EXPECT_TRUE(player_.IsOpen());
  EXPECT_EQ(player_.Chosen(), SongVersion::kOriginal);
  EXPECT_FALSE(player_.IsPlaying());
  EXPECT_EQ(player_.Position(), 0);
  EXPECT_EQ(player_.Length(), kArpeggioLength);
  EXPECT_EQ(player_.Device(SongVersion::kConverted).State(), SequencerState::Stopped);
}

TEST_F(ABPlayerTest, SwitchingWhilePlayingGoesOnAtTheSameTickInTheOtherVersion) {
  player_.Play();
  EXPECT_GT(Render(0.6), kAudible);
  const int reached = player_.Position();
  ASSERT_NEAR(reached, kTicksPerSecond * 6 / 10, kTickSlack);

  player_.Choose(SongVersion::kConverted);
  EXPECT_EQ(player_.Chosen(), SongVersion::kConverted);
  EXPECT_TRUE(player_.IsPlaying());
  EXPECT_NEAR(player_.Position(), reached, kTimerTicks);
  EXPECT_EQ(player_.Device(SongVersion::kOriginal).State(), SequencerState::Stopped);
  // The muted version sounds nothing and moves on from there.
  EXPECT_LT(Render(0.25), kSilent);
  EXPECT_NEAR(player_.Position(), reached + kTicksPerSecond / 4, kTickSlack);

  const int reachedInConverted = player_.Position();
  player_.Choose(SongVersion::kOriginal);
  EXPECT_NEAR(player_.Position(), reachedInConverted, kTimerTicks);
  EXPECT_TRUE(player_.IsPlaying());
  EXPECT_GT(Render(0.25), kAudible);
  EXPECT_EQ(player_.Device(SongVersion::kConverted).State(), SequencerState::Stopped);
}

TEST_F(ABPlayerTest, SwitchingWhileStoppedKeepsThePositionAndDoesNotPlay) {
  player_.Seek(150);
  player_.Choose(SongVersion::kConverted);
  EXPECT_FALSE(player_.IsPlaying());
  EXPECT_EQ(player_.Position(), 150);
  player_.Play();
  Render(0.1);
  EXPECT_NEAR(player_.Position(), 150 + kTicksPerSecond / 10, kTickSlack);
}

TEST_F(ABPlayerTest, StopGoesBackToTheStartAndPlayAfterTheEndStartsAgain) {
  player_.Play();
  Render(0.5);
  player_.Stop();
  EXPECT_FALSE(player_.IsPlaying());
  EXPECT_EQ(player_.Position(), 0);

  player_.Play();
  Render(2.5);  // past the end of the 2 s song
  EXPECT_FALSE(player_.IsPlaying());
  EXPECT_EQ(player_.Position(), kArpeggioLength);
  player_.Play();
  EXPECT_TRUE(player_.IsPlaying());
  EXPECT_GT(Render(0.3), kAudible);
  EXPECT_NEAR(player_.Position(), kTicksPerSecond * 3 / 10, kTickSlack);
}

TEST_F(ABPlayerTest, AVersionThatCannotPlayLeavesBothClosedWithTheFaultOfTheFile) {
  const std::string unplayable = scratch_.Write("cut.mid", {'M', 'T', 'h', 'd', 0x00});
  try {
    player_.Open(original_, unplayable);
    ADD_FAILURE() << "no DeviceError";
  } catch (const DeviceError& error) {
    EXPECT_EQ(error.Fault(), DeviceFault::kMidiFileUnplayable);
  }
  EXPECT_FALSE(player_.IsOpen());
  EXPECT_EQ(player_.Device(SongVersion::kOriginal).State(), SequencerState::Closed);
  EXPECT_THROW(player_.Play(), DeviceError);
}

TEST_F(ABPlayerTest, TheChoiceOutlivesClosingAndOpeningAgain) {
  player_.Close();
  EXPECT_FALSE(player_.IsOpen());
  player_.Choose(SongVersion::kConverted);
  player_.Open(original_, converted_);
  EXPECT_EQ(player_.Chosen(), SongVersion::kConverted);
  player_.Play();
  EXPECT_LT(Render(0.3), kSilent);
}

}  // namespace
}  // namespace varnel
