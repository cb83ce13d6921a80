// The sequencer without audio drivers: each test advances the synth by
// rendering audio itself, so two seconds of music take a moment.
#include "platform/sequencer/Sequencer.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string_view>

#include "platform/sequencer/SequencerMessages.h"
#include "SequencerTestSupport.h"
#include "TestSupport.h"

namespace varnel {
namespace {

using test::ArpeggioFile;
using test::kArpeggioLength;
using test::kAudible;
using test::kSilent;
using test::kTickSlack;
using test::RenderSeconds;
using test::TempDir;
using test::TicksIn;

// The tests drive one sequencer through opening, playing, seeking and closing, and compare its
// state, position, length and loudness after each step. With no audio driver, time passes only
// while RenderSeconds draws sound, so a command can be checked before any audio follows it. The
// SequencerTest fixture opens a short arpeggio first, and the parameterised suites build on it to
// repeat a check from several states or with several bad files. The failure tests pass through
// OpenFailure, which turns the DeviceError of an Open into a message and a fault to compare.
SequencerOptions Headless() { return SequencerOptions{.audio_drivers = {}}; }

class SequencerTest : public ::testing::Test {
 protected:
  // Every test of this fixture, and of the suites derived from it, begins with the arpeggio open,
  // stopped and at tick 0.
  void SetUp() override { sequencer_.Open(arpeggio_); }

  // The order of these members matters: the folder must exist before the file is written into it,
  // and since members are destroyed in reverse, the sequencer goes before the folder does.
  TempDir scratch_;
  std::string arpeggio_ = scratch_.Write("arpeggio.mid", ArpeggioFile());
  Sequencer sequencer_{Headless()};
};

TEST_F(SequencerTest, OpensStoppedAtTheStartWithTheFilesLength) {
  EXPECT_EQ(sequencer_.State(), SequencerState::Stopped);
  EXPECT_EQ(sequencer_.Position(), 0);
  EXPECT_EQ(sequencer_.Length(), kArpeggioLength);
}

TEST_F(SequencerTest, OpenedStoppedMakesNoSound) {
  EXPECT_LT(RenderSeconds(sequencer_, 0.5), kSilent);
  // Half a second was rendered while stopped, so a position still at 0 shows that drawing audio
  // alone does not move the song.
  EXPECT_EQ(sequencer_.Position(), 0);
}

TEST_F(SequencerTest, PlayAdvancesThePositionAndSounds) {
  sequencer_.Play();
  EXPECT_EQ(sequencer_.State(), SequencerState::Playing);

  EXPECT_GT(RenderSeconds(sequencer_, 0.5), kAudible);
  // Positions reached by rendering are compared with some slack, because FluidSynth counts ticks
  // from whole milliseconds of audio. Positions that are set or held are compared exactly.
  EXPECT_NEAR(sequencer_.Position(), TicksIn(0.5), kTickSlack);
}

TEST_F(SequencerTest, PauseHoldsThePositionAndSilencesTheNotes) {
  sequencer_.Play();
  RenderSeconds(sequencer_, 0.6);
  sequencer_.Pause();
  EXPECT_EQ(sequencer_.State(), SequencerState::Paused);
  // This is read after Pause, so it is the exact tick that must survive the rendering below and
  // from which playing must go on.
  const int held = sequencer_.Position();
  EXPECT_NEAR(held, TicksIn(0.6), kTickSlack);

  // This rendering's loudness is ignored, as the released note may still be heard in it; only the
  // quarter second after it has to be silent.
  RenderSeconds(sequencer_, 1.5);  // the held note rings out
  EXPECT_LT(RenderSeconds(sequencer_, 0.25), kSilent);
  EXPECT_EQ(sequencer_.Position(), held);

  sequencer_.Play();
  RenderSeconds(sequencer_, 0.25);
  EXPECT_NEAR(sequencer_.Position(), held + TicksIn(0.25), kTickSlack);
}

// Stop alone keeps the position here, and only Rewind returns to 0. The A/B player differs: its
// Stop goes back to the start.
TEST_F(SequencerTest, StopHoldsThePositionAndRewindGoesBackToTheStart) {
  sequencer_.Play();
  RenderSeconds(sequencer_, 1.0);
  sequencer_.Stop();
  EXPECT_EQ(sequencer_.State(), SequencerState::Stopped);
  EXPECT_NEAR(sequencer_.Position(), TicksIn(1.0), kTickSlack);

  sequencer_.Rewind();
  EXPECT_EQ(sequencer_.Position(), 0);
  EXPECT_EQ(sequencer_.State(), SequencerState::Stopped);

  sequencer_.Play();
  EXPECT_GT(RenderSeconds(sequencer_, 0.25), kAudible);
  EXPECT_NEAR(sequencer_.Position(), TicksIn(0.25), kTickSlack);
}

// A way to bring the freshly opened sequencer into some state, and the state it must report after
// the seek. Seeking changes the position only, so a paused device stays paused and a playing one
// goes on playing.
struct SeekCase {
  const char* name;
  std::function<void(Sequencer&)> bring_to_state;
  SequencerState state;
};

void PrintTo(const SeekCase& c, std::ostream* os) { *os << c.name; }

class SeekTest : public SequencerTest, public ::testing::WithParamInterface<SeekCase> {};

TEST_P(SeekTest, MovesThePositionAndPlayingGoesOnFromThere) {
  GetParam().bring_to_state(sequencer_);
  constexpr int kTarget = 300;

  sequencer_.Seek(kTarget);
  // Nothing has been rendered since the seek, so the new position must be reported at once, even
  // if FluidSynth has yet to move there.
  EXPECT_EQ(sequencer_.Position(), kTarget);
  EXPECT_EQ(sequencer_.State(), GetParam().state);

  // In the "Playing" case this is a second Play on a device that already plays; it must neither
  // restart the song nor lose the seek.
  sequencer_.Play();
  RenderSeconds(sequencer_, 0.25);
  EXPECT_NEAR(sequencer_.Position(), kTarget + TicksIn(0.25), kTickSlack);
}

INSTANTIATE_TEST_SUITE_P(
    EveryState, SeekTest,
    ::testing::Values(SeekCase{"Stopped", [](Sequencer&) {}, SequencerState::Stopped},
                      SeekCase{"Paused",
                               [](Sequencer& s) {
                                 s.Play();
                                 RenderSeconds(s, 0.5);
                                 s.Pause();
                               },
                               SequencerState::Paused},
                      SeekCase{"Playing",
                               [](Sequencer& s) {
                                 s.Play();
                                 RenderSeconds(s, 0.5);
                               },
                               SequencerState::Playing},
                      SeekCase{"PlayedToTheEnd",
                               [](Sequencer& s) {
                                 s.Play();
                                 // The song lasts 2 s, so 2.1 s runs past its end and the device
                                 // has stopped by itself. The seek to 300 must then make the song
                                 // playable again from there.
                                 RenderSeconds(s, 2.1);
                               },
                               SequencerState::Stopped}),
    [](const ::testing::TestParamInfo<SeekCase>& info) { return info.param.name; });

// A position outside the file is clamped to its nearest end rather than refused: -50 becomes 0,
// and 1000 ticks past the end becomes the length. The length itself is a valid position.
TEST_F(SequencerTest, SeekStaysWithinTheFile) {
  const struct {
    int asked;
    int position;
  } cases[] = {{-50, 0}, {0, 0}, {kArpeggioLength, kArpeggioLength}, {kArpeggioLength + 1000, kArpeggioLength}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    sequencer_.Seek(c.asked);
    EXPECT_EQ(sequencer_.Position(), c.position);
  }
}

// A dragged scroll bar sends seeks faster than FluidSynth takes them.
TEST_F(SequencerTest, TheLastOfQuickSeeksWhilePlayingWins) {
  sequencer_.Play();
  RenderSeconds(sequencer_, 0.1);
  // No audio is rendered between the two seeks, so the second arrives before playback can have
  // acted on the first.
  sequencer_.Seek(100);
  sequencer_.Seek(250);
  EXPECT_EQ(sequencer_.Position(), 250);

  RenderSeconds(sequencer_, 0.25);
  // Had the first seek won, the position would be near 100 plus a quarter second of ticks instead
  // of 250 plus the same.
  EXPECT_NEAR(sequencer_.Position(), 250 + TicksIn(0.25), kTickSlack);
  EXPECT_EQ(sequencer_.State(), SequencerState::Playing);
}

// FluidSynth goes on "playing" for a while after the last event, while the
// notes ring out; later it finishes the file its own way. The device must be
// stopped at the end either way.
struct AfterTheEndCase {
  const char* name;
  // Seconds of audio rendered after Play: 2.1 is just past the end of the 2 s song, and 6.0 leaves
  // FluidSynth time to finish the file.
  double seconds_played;
};

void PrintTo(const AfterTheEndCase& c, std::ostream* os) { *os << c.name; }

class AfterTheEndTest : public SequencerTest, public ::testing::WithParamInterface<AfterTheEndCase> {
 protected:
  // The base SetUp has to run first, since Play on a device that is not open throws a DeviceError.
  // Each test then starts with the song already played out, without any call to Stop.
  void SetUp() override {
    SequencerTest::SetUp();
    sequencer_.Play();
    RenderSeconds(sequencer_, GetParam().seconds_played);
  }
};

TEST_P(AfterTheEndTest, ThePositionIsTheLengthAndTheDeviceStops) {
  EXPECT_EQ(sequencer_.Position(), kArpeggioLength);
  EXPECT_EQ(sequencer_.State(), SequencerState::Stopped);

  // Pause must not turn a device that stopped at the end into a paused one, nor move it from
  // there.
  sequencer_.Pause();  // nothing is playing
  EXPECT_EQ(sequencer_.State(), SequencerState::Stopped);
  EXPECT_EQ(sequencer_.Position(), kArpeggioLength);
}

// At the end, Play does not start over by itself; the caller has to Rewind or Seek first. The A/B
// player, by contrast, does start again when played after the end.
TEST_P(AfterTheEndTest, PlayFindsNothingLeftToPlay) {
  sequencer_.Play();
  RenderSeconds(sequencer_, 0.5);
  EXPECT_EQ(sequencer_.Position(), kArpeggioLength);
  EXPECT_EQ(sequencer_.State(), SequencerState::Stopped);

  // Stop keeps the position at the end, so the Play after it again finds nothing to play.
  sequencer_.Stop();
  sequencer_.Play();
  RenderSeconds(sequencer_, 0.5);
  EXPECT_EQ(sequencer_.Position(), kArpeggioLength);
  EXPECT_EQ(sequencer_.State(), SequencerState::Stopped);

  sequencer_.Rewind();  // and nothing was left playing in FluidSynth either
  // Rendering after the rewind would move the position off 0 if one of the earlier Play calls had
  // left the player running.
  RenderSeconds(sequencer_, 0.5);
  EXPECT_EQ(sequencer_.Position(), 0);
  EXPECT_EQ(sequencer_.State(), SequencerState::Stopped);
}

TEST_P(AfterTheEndTest, RewindStaysStoppedAndPlayStartsOver) {
  sequencer_.Rewind();
  // Audio is rendered between Rewind and Play to show that going back to the start does not set
  // the song going on its own.
  RenderSeconds(sequencer_, 0.5);
  EXPECT_EQ(sequencer_.Position(), 0);
  EXPECT_EQ(sequencer_.State(), SequencerState::Stopped);

  sequencer_.Play();
  EXPECT_GT(RenderSeconds(sequencer_, 0.5), kAudible);
  EXPECT_NEAR(sequencer_.Position(), TicksIn(0.5), kTickSlack);
}

INSTANTIATE_TEST_SUITE_P(Played, AfterTheEndTest,
                         ::testing::Values(AfterTheEndCase{"WhileTheNotesRingOut", 2.1},
                                           AfterTheEndCase{"AfterFluidSynthFinished", 6.0}),
                         [](const ::testing::TestParamInfo<AfterTheEndCase>& info) { return info.param.name; });

// The new file is opened while the old one plays, without a Stop or Close before it. State,
// position and length must all belong to the new file: its only nonzero delta time is 0x30, so its
// length is 48 ticks.
TEST_F(SequencerTest, OpenReplacesTheOpenFile) {
  sequencer_.Play();
  RenderSeconds(sequencer_, 0.5);
  const std::string single_note = scratch_.Write("single-note.mid", test::SingleTrackFile({
                                                                        0x00, 0x90, 0x45, 0x64,  // t=0   note on A4
                                                                        0x30, 0x80, 0x45, 0x00,  // t=48  note off A4
                                                                        0x00, 0xFF, 0x2F, 0x00,  // t=48  end of track
                                                                    }));
  sequencer_.Open(single_note);
  EXPECT_EQ(sequencer_.State(), SequencerState::Stopped);
  EXPECT_EQ(sequencer_.Position(), 0);
  EXPECT_EQ(sequencer_.Length(), 48);
}

// On a closed device the queries still answer, with Closed and zeros, while each command in the
// table throws the same "not open" error.
TEST_F(SequencerTest, CloseReleasesTheDeviceAndCommandsThenFail) {
  sequencer_.Play();
  RenderSeconds(sequencer_, 0.3);
  sequencer_.Close();
  EXPECT_EQ(sequencer_.State(), SequencerState::Closed);
  EXPECT_EQ(sequencer_.Position(), 0);
  EXPECT_EQ(sequencer_.Length(), 0);

  const std::pair<const char*, std::function<void()>> commands[] = {
      {"Play", [&] { sequencer_.Play(); }},
      {"Pause", [&] { sequencer_.Pause(); }},
      {"Stop", [&] { sequencer_.Stop(); }},
      {"Rewind", [&] { sequencer_.Rewind(); }},
      {"Seek", [&] { sequencer_.Seek(10); }},
      {"Render", [&] { RenderSeconds(sequencer_, 0.01); }},
  };
  for (const auto& [name, command] : commands) {
    SCOPED_TRACE(name);
    try {
      command();
      // This records a failure without leaving the loop, so the remaining commands are still
      // tried. It is reached only if the command did not throw.
      ADD_FAILURE() << "no DeviceError";
    } catch (const DeviceError& error) {
      EXPECT_STREQ(error.what(), text::kDeviceNotOpen);
      EXPECT_EQ(error.Fault(), DeviceFault::kNotOpen);
    }
  }

  sequencer_.Close();  // closing a closed device does nothing
  // Close is not final: the same object can open a file again and play it.
  sequencer_.Open(arpeggio_);
  sequencer_.Play();
  EXPECT_GT(RenderSeconds(sequencer_, 0.3), kAudible);
}

// --- Failures ---------------------------------------------------------------

struct OpenFailed {
  std::string message;
  // Empty when Open did not throw, so that comparing it with an expected fault fails as well.
  std::optional<DeviceFault> fault;
};

// Opens `path` expecting a DeviceError; returns its text and its fault.
OpenFailed OpenFailure(Sequencer& sequencer, const std::string& path) {
  try {
    sequencer.Open(path);
  } catch (const DeviceError& error) {
    return {error.what(), error.Fault()};
  }
  // Returning an empty result lets the caller finish its other checks after the failure is
  // recorded.
  ADD_FAILURE() << "no DeviceError for " << path;
  return {};
}

struct BadFileCase {
  const char* name;
  // The path to open, made in the test's scratch folder.
  std::function<std::string(const TempDir&)> path;
  // The fixed text the message must start with; the test adds a colon and the path to it.
  const char* text;
  DeviceFault fault;
  const char* fluidsynth_says;  // part of FluidSynth's reason, or empty
};

void PrintTo(const BadFileCase& c, std::ostream* os) { *os << c.name; }

// The lambda keeps its own copy of the bytes, because the vector passed in is usually a temporary
// that is gone by the time the test writes the file. Writing has to wait until then, as the
// scratch folder belongs to the running test.
std::function<std::string(const TempDir&)> Written(const std::vector<uint8_t>& bytes) {
  return [bytes](const TempDir& scratch) { return scratch.Write("bad.mid", bytes); };
}

class BadFileTest : public SequencerTest, public ::testing::WithParamInterface<BadFileCase> {};

// The fixture has already opened a good file, so this also shows that a failed Open does not fall
// back to the earlier one: the device ends up closed.
TEST_P(BadFileTest, OpenRaisesTheDeviceErrorAndLeavesTheDeviceClosed) {
  const BadFileCase& c = GetParam();
  const std::string path = c.path(scratch_);

  ::testing::internal::CaptureStderr();
  const auto [message, fault] = OpenFailure(sequencer_, path);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "FluidSynth's log belongs in the error";
  EXPECT_EQ(fault, c.fault);
  EXPECT_TRUE(IsFaultOfTheFile(c.fault));

  // Only the beginning is compared, since FluidSynth's own reason may follow the path in the same
  // message.
  const std::string headline = std::string(c.text) + ": " + path;
  EXPECT_EQ(message.substr(0, headline.size()), headline);
  EXPECT_NE(message.find(c.fluidsynth_says), std::string::npos) << message;
  EXPECT_EQ(sequencer_.State(), SequencerState::Closed);
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadFileTest,
    ::testing::Values(
        BadFileCase{"Missing", [](const TempDir& s) { return (s.Root() / "none.mid").string(); },
                    text::kMidiFileUnreadable, DeviceFault::kMidiFileUnreadable, ""},
        BadFileCase{"Folder", [](const TempDir& s) { return s.Root().string(); }, text::kMidiFileUnreadable, DeviceFault::kMidiFileUnreadable, ""},
        BadFileCase{"Empty", Written({}), text::kMidiFileUnplayable, DeviceFault::kMidiFileUnplayable, ""},
        BadFileCase{"NotMidi", Written([] {
                      // A string_view made from a literal leaves out the terminating zero, so the
                      // file holds nothing but the words.
                      const std::string_view words = "Not a MIDI file, only words in a text file.\n";
                      return std::vector<uint8_t>(words.begin(), words.end());
                    }()),
                    text::kMidiFileUnplayable, DeviceFault::kMidiFileUnplayable, "MThd"},
        BadFileCase{"TrackCutShort", Written([] {
                      std::vector<uint8_t> file = ArpeggioFile();
                      // The track header is left as it was and still announces the full length, so
                      // the reader runs into the end of the file.
                      file.resize(file.size() - 10);  // the last events are missing
                      return file;
                    }()),
                    text::kMidiFileUnplayable, DeviceFault::kMidiFileUnplayable, "end of file"},
        BadFileCase{"UnknownStatusByte",
                    Written(test::SingleTrackFile({
                        0x00, 0xF4,              // t=0  undefined system common message
                        0x00, 0xFF, 0x2F, 0x00,  // t=0  end of track
                    })),
                    text::kMidiFileUnplayable, DeviceFault::kMidiFileUnplayable, "Unrecognized MIDI event"}),
    [](const ::testing::TestParamInfo<BadFileCase>& info) { return info.param.name; });

// The MIDI file is good in both cases, so the sound font alone makes Open fail, and the message
// must name the sound font's path instead of the song's.
TEST(SequencerSoundFontTest, AMissingOrBrokenSoundFontRaisesTheDeviceErrorNamingIt) {
  TempDir scratch;
  const std::string arpeggio = scratch.Write("arpeggio.mid", ArpeggioFile());
  const struct {
    std::string soundfont;
    const char* text;
    DeviceFault fault;
  } cases[] = {
      {(scratch.Root() / "missing.sf2").string(), text::kSoundFontMissing, DeviceFault::kSoundFontMissing},
      {scratch.Write("broken.sf2", {'R', 'I', 'F', 'F', 0x00}), text::kSoundFontUnreadable,
       DeviceFault::kSoundFontUnreadable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.soundfont);
    SequencerOptions options = Headless();
    options.soundfont = c.soundfont;
    // Making the sequencer stands outside the error check: a bad sound font must show up in Open,
    // not in the constructor.
    Sequencer sequencer(options);
    ::testing::internal::CaptureStderr();
    const auto [message, fault] = OpenFailure(sequencer, arpeggio);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(fault, c.fault);
    // Another file would fail alike: not the file's fault.
    EXPECT_FALSE(IsFaultOfTheFile(c.fault));
    const std::string headline = std::string(c.text) + ": " + c.soundfont;
    EXPECT_EQ(message.substr(0, headline.size()), headline);
    EXPECT_EQ(sequencer.State(), SequencerState::Closed);
  }
}

// FluidSynth's library is opened by the first Open, not when the sequencer
// is made; one that is missing or lacks a function fails that Open with a
// message naming it and what the dynamic loader said, and the next Open
// tries again.
TEST(SequencerLibraryTest, AnUnusableLibraryFailsOpenNamingItAndTheProgramGoesOn) {
  TempDir scratch;
  const std::string arpeggio = scratch.Write("arpeggio.mid", ArpeggioFile());
  const struct {
    std::string library;
    const char* loaderSays;
  } cases[] = {
      {"libvarnel-test-no-such-synth.so.0", "cannot open shared object file"},
      {VARNEL_FLUIDSYNTH_BEFORE_2_2, "undefined symbol: fluid_player_set_tick_callback"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.library);
    SequencerOptions options = Headless();
    options.synth_library = c.library;
    Sequencer sequencer(options);
    EXPECT_EQ(sequencer.State(), SequencerState::Closed);

    // The same sequencer is opened twice. Both attempts must give the full error, so a failed load
    // may not leave it in a state where the next Open fails differently or appears to work.
    for (int attempt = 0; attempt < 2; ++attempt) {
      ::testing::internal::CaptureStderr();
      const auto [message, fault] = OpenFailure(sequencer, arpeggio);
      EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
      EXPECT_EQ(fault, DeviceFault::kSynthLibraryUnusable);
      EXPECT_FALSE(IsFaultOfTheFile(DeviceFault::kSynthLibraryUnusable));
      const std::string headline = std::string(text::kSynthLibraryUnusable) + ": " + c.library;
      // The first line of the message holds the headline alone, and the loader's reason is looked
      // for in the whole text. Without a line break, find gives npos and the whole message is
      // compared.
      EXPECT_EQ(message.substr(0, message.find('\n')), headline);
      EXPECT_NE(message.find(c.loaderSays), std::string::npos) << message;
      EXPECT_EQ(sequencer.State(), SequencerState::Closed);
    }
    // A library refused is not kept.
    EXPECT_EQ(dlopen(c.library.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
  }

  // After the refused libraries, a sequencer with the default library must still open and sound in
  // the same process.
  Sequencer usable(Headless());
  usable.Open(arpeggio);
  usable.Play();
  EXPECT_GT(RenderSeconds(usable, 0.5), kAudible);
}

TEST(SequencerAudioOutputTest, NoSoundServerRaisesTheDeviceError) {
  TempDir scratch;
  const std::string arpeggio = scratch.Write("arpeggio.mid", ArpeggioFile());
  // The variable points PulseAudio's client at a socket that does not exist in the scratch folder,
  // so a sound server running on the machine is not used. It has to be set before Open.
  test::ScopedEnv no_server("PULSE_SERVER", "unix:" + (scratch.Root() / "no-server").string());

  // Unlike the other tests, this one names a driver, so Open needs a real audio output and must
  // fail as a whole when there is none. The names of the drivers tried follow the headline.
  Sequencer sequencer(SequencerOptions{.audio_drivers = {"pulseaudio"}});
  const auto [message, fault] = OpenFailure(sequencer, arpeggio);
  EXPECT_EQ(message.substr(0, message.find('\n')), std::string(text::kNoAudioOutput) + ": pulseaudio");
  EXPECT_EQ(fault, DeviceFault::kNoAudioOutput);
  EXPECT_EQ(sequencer.State(), SequencerState::Closed);
}

}  // namespace
}  // namespace varnel
