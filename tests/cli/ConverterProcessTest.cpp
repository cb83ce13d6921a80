// varnel-convert run as a process, as a script would run it.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "TestSupport.h"
#include "engine/Messages.h"

namespace varnel {
namespace {

using test::Bytes;
using test::Hex;
using test::Lines;

// The tests patch this song by offset. The header chunk takes 14 bytes and the track header 8, so
// the 12 bytes of track data start at 0x16. The note-on has its key at 0x18 and its velocity at
// 0x19, and the note-off has its key at 0x1C. The key is 60 in both.
const Bytes& kSong = test::OneNoteSong();

// Negative harmony in C as --print-settings writes it: every channel but 10
// mirrored around 63.5.
const std::string printedNegativeHarmony = [] {
  std::string text = "{\n  \"varnel_settings\": 1,\n  \"running_status\": false,\n  \"channels\": [\n";
  for (int ch = 1; ch <= 16; ++ch) {
    // Channel 10 keeps slope 1, which leaves its keys where they are whatever the base. The last
    // entry takes no comma, as JSON allows none before the closing bracket.
    text += "    { \"channel\": " + std::to_string(ch) + (ch == 10 ? ", \"slope\": 1" : ", \"slope\": -1") +
            ", \"base\": 63.5 }" + (ch < 16 ? ",\n" : "\n");
  }
  return text + "  ]\n}\n";
}();

// One finished run: the exit status, or -1 if the process did not exit normally, and the full text
// of each stream.
struct ProcessResult {
  int status;
  std::string out;
  std::string err;
};

// A path quoted for the shell (the test's own temporary paths hold no quote).
std::string Q(const std::string& path) {
  // Within single quotes the shell expands nothing, so spaces and dollar signs in a path reach the
  // converter unchanged.
  std::string quoted = "'";
  quoted += path;
  quoted += '\'';
  return quoted;
}

// The result of a run on a terminal. Status -1 stands for a run that could not be started or typed
// into, with the reason in screen, and also for a process that did not exit normally.
struct TerminalRun {
  int status;
  std::string screen;  // what the terminal showed: both streams and the echo of what was typed
};

// Runs the converter on a terminal of its own, with `typed` typed into it.
TerminalRun ConvertOnTerminal(const std::vector<std::string>& arguments, const std::string& typed) {
  // The program's path goes first: it serves both as argv[0] and as the file that execv starts.
  std::vector<std::string> argv = {VARNEL_CONVERT};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> cArgs;
  // The pointers refer to the strings held in argv, so argv must not change between this loop and
  // execv.
  for (std::string& argument : argv) cArgs.push_back(argument.data());
  // execv finds the end of the argument list by this null pointer.
  cArgs.push_back(nullptr);
  int terminal = -1;
  // forkpty makes a new terminal and forks. The child gets it as standard input, output and error,
  // so the converter sees a real terminal, while the parent reads and writes the other end through
  // this descriptor.
  const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid == 0) {
    ::execv(cArgs[0], cArgs.data());
    // Reached only when execv fails. _exit ends the child without running the test program's exit
    // handlers or flushing its copied buffers, and 127 is the shell's usual status for a command
    // that cannot be found.
    _exit(127);
  }
  if (pid < 0) return {-1, "forkpty failed"};
  // The answer may be typed before the converter asks: the terminal keeps the line until it is
  // read.
  if (::write(terminal, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size())) return {-1, "not typed"};
  std::string screen;
  char buffer[4096];
  // Read until the child's side closes, which shows as 0 or, on Linux, as an error; both end the
  // loop. Reading has to come before waitpid, because a child that fills the terminal's buffer
  // would block and never exit.
  for (ssize_t n; (n = ::read(terminal, buffer, sizeof buffer)) > 0;) screen.append(buffer, static_cast<size_t>(n));
  ::close(terminal);
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  // WEXITSTATUS means something only after a normal exit, so death by a signal becomes -1, which
  // no test expects.
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, screen};
}

// Gives each test its own temporary folder with the one-note song as input. Convert goes through
// the shell and returns what the process left behind, so the tests judge exit status, streams and
// files rather than calling the converter's code. The output path is only a name here: a test that
// needs an existing output writes it first.
class ConverterProcess : public testing::Test {
 protected:
  void SetUp() override { test::WriteFile(input, kSong); }

  // Runs the converter with standard input from /dev/null (not a terminal).
  ProcessResult Convert(const std::string& arguments) {
    // The arguments go to the shell as they are, so callers quote each path with Q. The two
    // streams go to separate files, which lets a test check that a message came out on the right
    // one.
    const std::string command = Q(VARNEL_CONVERT) + " " + arguments + " < /dev/null > " +
                                Q(dir.Path("stdout").string()) + " 2> " + Q(dir.Path("stderr").string());
    // std::system returns a wait status, not an exit code, so it is decoded as waitpid's is. The
    // shell passes on the status of the converter, its last command.
    const int raw = std::system(command.c_str());
    // The captures are read into strings at once, because the next Convert in the same test writes
    // over both files.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, test::ReadText(dir.Path("stdout")),
            test::ReadText(dir.Path("stderr"))};
  }

  // Must stay declared before the paths below: members are initialized in order of declaration,
  // and both paths are built from dir.
  test::TempDir dir;
  std::string input = dir.Path("in.mid").string();
  std::string output = dir.Path("out.mid").string();
};

TEST_F(ConverterProcess, ConvertsTheWorkedExample) {
  const ProcessResult run = Convert("--slope 1=-1 --base 1=62 " + Q(input) + " " + Q(output));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::vector<std::string> lines = Lines(run.out);
  // 16 channel lines, the output's name, then 7 lines on the file's structure make 24.
  ASSERT_EQ(lines.size(), 24u) << run.out;
  // The log counts channels from 0 while the options count from 1, so --slope 1 shows up as ch 0.
  EXPECT_EQ(lines[0], "ch 0設定＝-1.00,62.00,0");
  EXPECT_EQ(lines[16], output);
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 17, lines.end()),
            (std::vector<std::string>{"ヘッダーデータ長＝6", "フォーマット＝0", "トラック数＝1", "ディビジョン＝96",
                                      "トラック 0 データ長＝12", "track END", "終了"}));
  Bytes expected = kSong;
  // Mirroring 60 around 62 gives 2 * 62 - 60 = 64, or 0x40. Note-on and note-off have to move
  // together, or the note would not be ended.
  expected[0x18] = expected[0x1C] = 0x40;
  EXPECT_EQ(test::ReadFile(output), expected);
  EXPECT_EQ(test::ReadFile(input), kSong);
}

// A scale transform is ordinary settings: a real tune converted with the
// generated ones is byte for byte the tune converted with the same line and
// table typed by hand (C major mirrored around E3: slope -1, base 64, and
// the table worked out in the help), and its log is the same too.
TEST_F(ConverterProcess, AScaleTransformConvertsAsItsSettingsTypedByHand) {
  const std::string tune = VARNEL_MIDI_SAMPLES "/tunes/Avgvst/BWV1007Prelude.mid";
  const std::string generated = dir.Path("generated.mid").string();
  const std::string typed = dir.Path("typed.mid").string();
  const ProcessResult fromScale =
      Convert("--scale 1=C:major --diatonic-invert 1=E3 " + Q(tune) + " " + Q(generated));
  ASSERT_EQ(fromScale.status, 0) << fromScale.err;
  std::string table;
  const char* names[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
  // One shift for each pitch class from C. The mirror alone can leave the scale: D, 62, goes to 2
  // * 64 - 62 = 66, F sharp, and -1 brings it to 65, F. A, 69, lands on 59, a B, which is in C
  // major already and needs no shift.
  const int shifts[] = {-1, -1, -1, -1, 0, -1, -1, -1, -1, 0, 0, 0};
  // Each turn adds an option such as --channel-shift 1:C#=-1. It needs no quotes, since the shell
  // takes # for a comment only at the start of a word.
  for (int pc = 0; pc < 12; ++pc) table += std::string(" --channel-shift 1:") + names[pc] + "=" + std::to_string(shifts[pc]);
  const ProcessResult byHand = Convert("--slope 1=-1 --base 1=64 --shift-on 1" + table + " " + Q(tune) + " " + Q(typed));
  ASSERT_EQ(byHand.status, 0) << byHand.err;
  EXPECT_EQ(test::ReadFile(generated), test::ReadFile(typed));
  // Without this check, two runs that both left the tune as it was would pass the comparison
  // above.
  EXPECT_NE(test::ReadFile(generated), test::ReadFile(tune));
  // The log differs only in the output's name.
  std::vector<std::string> generatedLog = Lines(fromScale.out);
  std::vector<std::string> typedLog = Lines(byHand.out);
  ASSERT_EQ(generatedLog.size(), typedLog.size());
  // Index 16 follows the 16 channel lines. With the channel's own shifts on, their line stands
  // there and the output's name comes after it.
  EXPECT_EQ(generatedLog[16], "ch 0独自シフト＝C:-1,C#:-1,D:-1,D#:-1,E:0,F:-1,F#:-1,G:-1,G#:-1,A:0,A#:0,B:0");
  // Drops the lines equal to the output's path. The sizes were compared before, so the rest can be
  // matched line by line.
  std::erase(generatedLog, generated);
  std::erase(typedLog, typed);
  EXPECT_EQ(generatedLog, typedLog);
}

TEST_F(ConverterProcess, ExistingOutputIsKeptWithoutForceAndWithoutATerminal) {
  test::WriteFile(output, Hex("AA BB"));
  // Convert gives the process no terminal to ask on, so an existing output has to end the run with
  // a message that names the option.
  const ProcessResult run = Convert(Q(input) + " " + Q(output));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("--force"), std::string::npos) << run.err;
  EXPECT_EQ(test::ReadFile(output), Hex("AA BB"));
  EXPECT_EQ(Lines(run.out).size(), 16u);  // the settings lines only

  const ProcessResult forced = Convert("--force " + Q(input) + " " + Q(output));
  EXPECT_EQ(forced.status, 0) << forced.err;
  // With no settings given the conversion changes nothing, so the forced output equals the input
  // song.
  EXPECT_EQ(test::ReadFile(output), kSong);
}

// The overwrite question on a terminal, answered by typing: No ends the
// conversion, as the command line has no other name to offer; Yes converts.
TEST_F(ConverterProcess, OverwriteQuestionOnATerminal) {
  for (const auto& [typed, status] : {std::pair{"n\n", 1}, std::pair{"y\n", 0}}) {
    // Written afresh in each round, so that the question comes up both times and a kept file can
    // be told from a converted one.
    test::WriteFile(output, Hex("AA BB"));
    const TerminalRun run = ConvertOnTerminal({input, output}, typed);
    EXPECT_EQ(run.status, status) << run.screen;
    // The screen is searched rather than compared as a whole, because it also holds the echo of
    // the typed answer and a terminal normally turns each newline into a carriage return and
    // newline.
    EXPECT_NE(run.screen.find(std::string(text::kOverwriteQuestion) + " [y/N] "), std::string::npos) << run.screen;
    if (status == 1) {
      EXPECT_NE(run.screen.find("上書きしないので変換をやめました"), std::string::npos) << run.screen;
      EXPECT_EQ(run.screen.find(output), std::string::npos) << "no output line: " << run.screen;
      EXPECT_EQ(test::ReadFile(output), Hex("AA BB"));
    } else {
      EXPECT_NE(run.screen.find(text::kFinished), std::string::npos) << run.screen;
      EXPECT_EQ(test::ReadFile(output), kSong);
    }
  }
}

TEST_F(ConverterProcess, StopMessageGoesToStandardErrorWithStatus1) {
  // 20 bytes hold the 14-byte header chunk and 6 of the track header's 8 bytes. The log therefore
  // gets as far as the division, its last header line, and shows nothing of the track.
  test::WriteFile(input, Bytes(kSong.begin(), kSong.begin() + 20));
  const ProcessResult run = Convert(Q(input) + " " + Q(output));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, std::string(StopMessage(StopReason::kTruncated)) + "\n");
  EXPECT_EQ(Lines(run.out).back(), "ディビジョン＝96");
}

TEST_F(ConverterProcess, RunningStatusNeedsTheOptionAndSaysSo) {
  // The second event has no status byte, so its key is at 0x1B, one byte earlier than in the
  // one-note song.
  const Bytes song = test::Smf({test::Track(Hex(R"(
    00 90 3C 40  60 3C 00     # the note-off as note-on velocity 0, in running status
    00 FF 2F 00
  )"))});
  test::WriteFile(input, song);
  const ProcessResult off = Convert(Q(input) + " " + Q(output));
  EXPECT_EQ(off.status, 1);
  const std::vector<std::string> errors = Lines(off.err);
  // Two lines: the reason for the stop, then the hint that names the option.
  ASSERT_EQ(errors.size(), 2u) << off.err;
  EXPECT_EQ(errors[0], StopMessage(StopReason::kRunningStatus));
  EXPECT_NE(errors[1].find("--running-status"), std::string::npos);

  // --force is given because the stopped run may have left an output under this name, and without
  // a terminal that would be refused.
  const ProcessResult on = Convert("--running-status --force --slope 1=-1 --base 1=62 " + Q(input) + " " + Q(output));
  EXPECT_EQ(on.status, 0) << on.err;
  // The running status line comes right after the 16 channel lines, which moves the output's name
  // to index 17.
  EXPECT_EQ(Lines(on.out)[16], text::kRunningStatusOn);
  Bytes expected = song;
  expected[0x18] = expected[0x1B] = 64;  // both notes mirrored around 62
  EXPECT_EQ(test::ReadFile(output), expected);
}

TEST_F(ConverterProcess, LogThatCannotBeWrittenIsNoSuccess) {
  // On Linux, writes to /dev/full fail as if the disk were full. The test is skipped where there
  // is no such device.
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full is not writable here";
  // Built by hand because Convert would send standard output to a file of its own.
  const std::string command =
      Q(VARNEL_CONVERT) + " " + Q(input) + " " + Q(output) + " > /dev/full 2> " + Q(dir.Path("stderr").string());
  const int raw = std::system(command.c_str());
  // The conversion itself has nothing wrong with it, so status 1 comes from the log that could not
  // be written.
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << raw;
  EXPECT_NE(test::ReadText(dir.Path("stderr")).find("標準出力"), std::string::npos);
}

TEST_F(ConverterProcess, MissingInputIsReported) {
  const ProcessResult run = Convert(Q(dir.Path("none.mid").string()) + " " + Q(output));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, std::string(StopMessage(StopReason::kCannotOpenInput)) + "\n");
}

TEST_F(ConverterProcess, FieldThatIsNotANumberExitsWith2AndWritesNothing) {
  const ProcessResult run = Convert("--base 3=sixty " + Q(input) + " " + Q(output));
  // Status 2 marks bad settings or usage, while a file that stops gives 1. The empty log and the
  // missing output show that the run ended before the file was begun.
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("Ch3 の 基準"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_FALSE(std::filesystem::exists(output));
}

TEST_F(ConverterProcess, UsageErrorsAndHelp) {
  // Channel 99 is out of range. Neither a nor b exists, yet the status is 2 and not the 1 of a
  // missing input, so the options are checked first.
  EXPECT_EQ(Convert("--slope 99=1 a b").status, 2);
  const ProcessResult help = Convert("--help");
  EXPECT_EQ(help.status, 0);
  for (const char* option : {"--slope", "--settings FILE", "--print-settings", "1,3,5-8", "all"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  const ProcessResult version = Convert("--version");
  EXPECT_EQ(version.status, 0);
  // Compared whole, so the version has to be the only thing on standard output.
  EXPECT_EQ(version.out, "varnel-convert " VARNEL_VERSION "\n");
}

// A preset made with --print-settings converts a real tune to the same
// bytes, and logs the same lines, as the options it was made from.
TEST_F(ConverterProcess, PrintedSettingsConvertAsTheOptionsTheyCameFrom) {
  const std::string tune = VARNEL_MIDI_SAMPLES "/tunes/Avgvst/ComplexityInHerEyes.mid";
  // Chosen to be hard to write and read back: later options change single channels of an earlier
  // range, 0.1 has no exact binary form, -0 has a sign to lose, and 13 is a shift of more than an
  // octave.
  const std::string options =
      "--running-status --slope 1-9,11-16=-1 --base all=63.5 --slope 2=0.1 --base 3=-0 --shift-on 2,4-5 "
      "--shift E=-1 --shift B=13 --mute 16";
  const std::string preset = dir.Path("preset.json").string();
  const ProcessResult printed = Convert(options + " --print-settings");
  ASSERT_EQ(printed.status, 0) << printed.err;
  EXPECT_EQ(printed.err, "");
  test::WriteFile(preset, Bytes(printed.out.begin(), printed.out.end()));

  const ProcessResult direct = Convert(options + " " + Q(tune) + " " + Q(output));
  ASSERT_EQ(direct.status, 0) << direct.err;
  const std::string fromPreset = dir.Path("from-preset.mid").string();
  const ProcessResult viaPreset = Convert("--settings " + Q(preset) + " " + Q(tune) + " " + Q(fromPreset));
  ASSERT_EQ(viaPreset.status, 0) << viaPreset.err;
  EXPECT_EQ(viaPreset.err, "");

  const Bytes converted = test::ReadFile(output);
  // Makes sure the options changed the tune, so that the equality below says something.
  EXPECT_NE(converted, test::ReadFile(tune));
  EXPECT_EQ(test::ReadFile(fromPreset), converted);
  // The same log but for the output's name.
  std::vector<std::string> directLog = Lines(direct.out);
  std::vector<std::string> presetLog = Lines(viaPreset.out);
  ASSERT_EQ(directLog.size(), presetLog.size());
  EXPECT_EQ(presetLog[2], "ch 2設定＝-1.00,-0.00,0");
  // The output's name is at 17 and not 16 because the running status line comes before it. It is
  // blanked in both logs, as the two runs write to different files.
  directLog[17] = presetLog[17] = "";
  EXPECT_EQ(presetLog, directLog);
  // And printed again, the same file.
  EXPECT_EQ(Convert("--settings " + Q(preset) + " --print-settings").out, printed.out);
}

TEST_F(ConverterProcess, OptionsChangeSingleValuesOfTheSettingsFile) {
  const std::string preset = dir.Path("neg.json").string();
  test::WriteFile(preset, Bytes(printedNegativeHarmony.begin(), printedNegativeHarmony.end()));
  // The preset sets no mute, so the option adds it while slope and base still come from the file.
  const ProcessResult run = Convert("--settings " + Q(preset) + " --mute 1 " + Q(input) + " " + Q(output));
  ASSERT_EQ(run.status, 0) << run.err;
  // The three values are slope, base and mute: the first two from the file, the 1 from the option.
  EXPECT_EQ(Lines(run.out)[0], "ch 0設定＝-1.00,63.50,1");
  // 60 mirrored around 63.5 is 67, its velocity 0.
  Bytes expected = kSong;
  expected[0x18] = expected[0x1C] = 67;
  expected[0x19] = 0;
  EXPECT_EQ(test::ReadFile(output), expected);
}

TEST_F(ConverterProcess, ASettingsFileWithUnknownKeysLoadsAndSaysWhatItSkipped) {
  const std::string preset = dir.Path("newer.json").string();
  // The key swing is unknown, and there is no base, so the channel keeps the default of 60.
  const std::string text = R"({"varnel_settings": 1, "channels": [{"channel": 1, "slope": -1, "swing": 0.6}]})";
  test::WriteFile(preset, Bytes(text.begin(), text.end()));
  const ProcessResult run = Convert("--settings " + Q(preset) + " " + Q(input) + " " + Q(output));
  EXPECT_EQ(run.status, 0) << run.err;
  // A skipped key is worth a message on standard error, but the status stays 0 and the conversion
  // goes on.
  EXPECT_EQ(run.err, "varnel-convert: 設定ファイル " + preset +
                         " の知らないキー チャンネル 1 の \"swing\" を読み飛ばしました\n");
  EXPECT_EQ(test::ReadFile(output)[0x18], 60);  // mirrored around 60
}

TEST_F(ConverterProcess, ARefusedSettingsFileExitsWith2AndWritesNothing) {
  const std::string preset = dir.Path("bad.json").string();
  const std::string text = R"({"varnel_settings": 1, "channels": [{"channel": 17, "slope": -1}]})";
  test::WriteFile(preset, Bytes(text.begin(), text.end()));
  const ProcessResult run = Convert("--settings " + Q(preset) + " " + Q(input) + " " + Q(output));
  EXPECT_EQ(run.status, 2);
  // The message counts the items from 1 and quotes the value refused, so the user can find the
  // entry in the file.
  EXPECT_EQ(run.err, "varnel-convert: 設定ファイル " + preset +
                         " を読めません: \"channels\" の 1 番目の項目の \"channel\" の値 17 は 1〜16 のチャンネル番号ではありません\n");
  EXPECT_EQ(run.out, "");
  EXPECT_FALSE(std::filesystem::exists(output));

  const ProcessResult printed = Convert("--settings " + Q(dir.Path("none.json").string()) + " --print-settings");
  EXPECT_EQ(printed.status, 2);
  EXPECT_NE(printed.err.find("フォルダーかファイルがありません"), std::string::npos) << printed.err;
  // Nothing may reach standard output here, since a user would normally redirect it into a new
  // preset.
  EXPECT_EQ(printed.out, "");
}

TEST_F(ConverterProcess, PrintingAFieldThatIsNotANumberGivesTheConversionsMessage) {
  const ProcessResult run = Convert("--slope 2=x --print-settings");
  EXPECT_EQ(run.status, 2);
  // The whole text is compared: a bad value is reported by channel and field when the settings are
  // printed, not only when a file is converted.
  EXPECT_EQ(run.err, "設定の Ch2 の 傾き: 'x' は数値ではありません\n");
  EXPECT_EQ(run.out, "");
}

}  // namespace
}  // namespace varnel

namespace varnel {
namespace {

// Adds seven inputs to the fixture, songs 0 to 5 whole and song 6 cut short, so that a batch over
// all of them has 6 conversions and 1 stop and ends with status 1. The folders songs and out are
// made here, and the tests name the output folder themselves.
class BatchProcess : public ConverterProcess {
 protected:
  void SetUp() override {
    ConverterProcess::SetUp();
    std::filesystem::create_directory(dir.Path("songs"));
    std::filesystem::create_directory(dir.Path("out"));
    for (int i = 0; i < 6; ++i) test::WriteFile(Song(i), kSong);
    // 30 bytes end just after the note-off, so both note events are read and only the end-of-track
    // event is missing. Tests that count notes rely on this.
    test::WriteFile(Song(6), Bytes(kSong.begin(), kSong.begin() + 30));  // cut short
  }
  std::string Song(int i) const { return dir.Path("songs/song" + std::to_string(i) + ".mid").string(); }
  // The list starts with a space so that it can be added straight after the options.
  std::string AllSongs() const {
    std::string all;
    for (int i = 0; i < 7; ++i) all.append(" ").append(Q(Song(i)));
    return all;
  }
};

TEST_F(BatchProcess, ConvertsEveryFileAndGoesOnAfterOneStops) {
  const ProcessResult run = Convert("--mute 1 --out-dir " + Q(dir.Path("out").string()) + AllSongs());
  // One stopped file is enough for status 1, even though the other six were converted.
  EXPECT_EQ(run.status, 1);
  Bytes muted = kSong;
  muted[0x19] = 0;
  for (int i = 0; i < 6; ++i) EXPECT_EQ(test::ReadFile(dir.Path("out/song" + std::to_string(i) + ".mid")), muted);
  // The file that stopped keeps the part written before the stop, here as long as its 30 bytes of
  // input.
  EXPECT_EQ(test::ReadFile(dir.Path("out/song6.mid")).size(), 30u);
  // In a batch the message starts with the file's name; with a single input it stands alone.
  EXPECT_EQ(run.err, Song(6) + ": " + StopMessage(StopReason::kTruncated) + "\n");
  const std::vector<std::string> lines = Lines(run.out);
  EXPECT_EQ(lines.front(), "== " + Song(0));
  EXPECT_EQ(lines.back(), std::string("一括変換: 変換 6 件、停止 1 件 (") + StopMessage(StopReason::kTruncated) + ": 1)");
  // The closing line is logged for a file that was read to its end, so song 6 has none.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "終了"), 6);
}

TEST_F(BatchProcess, TwoJobsGiveTheSameOutputAsOne) {
  const ProcessResult one = Convert("--slope 1=-1 -j 1 --out-dir " + Q(dir.Path("out").string()) + AllSongs());
  // Read from the folder out; the second run writes to out2, so the two results do not meet.
  const Bytes first = test::ReadFile(dir.Path("out/song3.mid"));
  std::filesystem::create_directory(dir.Path("out2"));
  const ProcessResult two = Convert("--slope 1=-1 -j 2 --out-dir " + Q(dir.Path("out2").string()) + AllSongs());
  EXPECT_EQ(test::ReadFile(dir.Path("out2/song3.mid")), first);
  // The logs differ only in the output folder's name.
  std::string expected = one.out;
  // The replacement /out2/ does not contain /out/, so each turn leaves one match fewer and the
  // loop ends.
  for (size_t at; (at = expected.find("/out/")) != std::string::npos;) expected.replace(at, 5, "/out2/");
  // The logs have to come out in the order of the inputs, whichever worker finishes first.
  EXPECT_EQ(two.out, expected);
  EXPECT_EQ(two.status, one.status);
}

TEST_F(BatchProcess, RefusesToWriteOverItsInputs) {
  const std::string songs = dir.Path("songs").string();
  // With the output folder the same as the inputs' folder, each output name is an existing file,
  // so both stop without --force.
  const ProcessResult kept = Convert("--out-dir " + Q(songs) + " " + Q(Song(0)) + " " + Q(Song(1)));
  EXPECT_EQ(kept.status, 1);
  EXPECT_NE(kept.out.find("停止 2 件"), std::string::npos) << kept.out;
  const ProcessResult forced = Convert("--force --out-dir " + Q(songs) + " " + Q(Song(0)));
  EXPECT_EQ(forced.status, 1);
  // --force allows writing over an existing file, but not over the file being read.
  EXPECT_EQ(forced.err, Song(0) + ": " + StopMessage(StopReason::kOutputIsInput) + "\n");
  EXPECT_EQ(test::ReadFile(Song(0)), kSong);
}

TEST_F(BatchProcess, RefusesTwoInputsWithOneOutputName) {
  std::filesystem::create_directory(dir.Path("other"));
  const std::string twin = dir.Path("other/song0.mid").string();
  // Cut to 20 bytes so that the two inputs differ: had the twin been written to out/song0.mid, the
  // comparison with the whole song would fail.
  test::WriteFile(twin, Bytes(kSong.begin(), kSong.begin() + 20));
  const ProcessResult run = Convert("--out-dir " + Q(dir.Path("out").string()) + " " + Q(Song(0)) + " " + Q(twin));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(test::ReadFile(dir.Path("out/song0.mid")), kSong);
  EXPECT_NE(run.err.find(twin + ": "), std::string::npos) << run.err;
}

// The hint comes once, after the summary, and only when running status
// stopped a file while it was not read.
TEST_F(BatchProcess, RunningStatusHintComesOnceAfterTheSummary) {
  const Bytes runningStatus = test::Smf({test::Track(Hex(R"(
    00 90 3C 40  60 3C 00     # the note-off as note-on velocity 0, in running status
    00 FF 2F 00
  )"))});
  // Running status repeats the status of an earlier event. This track has none to repeat, so it
  // stops even with the option on.
  const Bytes runningStatusFirst = test::Smf({test::Track(Hex(R"(
    00 3C 40                  # the track's first event without a status
    00 FF 2F 00
  )"))});
  const std::string a = dir.Path("songs/a.mid").string();
  const std::string b = dir.Path("songs/b.mid").string();
  const std::string first = dir.Path("songs/first.mid").string();
  test::WriteFile(a, runningStatus);
  test::WriteFile(b, runningStatus);
  test::WriteFile(first, runningStatusFirst);
  const std::string hint = "ヒント: --running-status を付けるとランニングステータスを使うファイルも変換できます\n";

  const ProcessResult off = Convert("--out-dir " + Q(dir.Path("out").string()) + " " + Q(a) + " " + Q(b));
  EXPECT_EQ(off.status, 1);
  // Compared whole: one message for each file, in order, and a single hint after both.
  EXPECT_EQ(off.err, a + ": " + StopMessage(StopReason::kRunningStatus) + "\n" + b + ": " + StopMessage(StopReason::kRunningStatus) + "\n" + hint);
  EXPECT_EQ(Lines(off.out).back(), std::string("一括変換: 変換 0 件、停止 2 件 (") + StopMessage(StopReason::kRunningStatus) + ": 2)");

  // Both streams into one file, as `2>&1 | less` shows them: the summary, then the hint.
  const std::string both = dir.Path("both").string();
  // The order of the redirections matters: 2>&1 has to come after the file, or standard error
  // would still go where standard output went before.
  const std::string command = Q(VARNEL_CONVERT) + " --dry-run " + Q(a) + " " + Q(b) + " > " + Q(both) + " 2>&1";
  ASSERT_EQ(WEXITSTATUS(std::system(command.c_str())), 1);
  const std::vector<std::string> lines = Lines(test::ReadText(both));
  ASSERT_GE(lines.size(), 2u);
  // rfind with position 0 can match at the start only, so this is a test for a prefix.
  EXPECT_EQ(lines[lines.size() - 2].rfind("一括レポート: ", 0), 0u) << lines[lines.size() - 2];
  EXPECT_EQ(lines.back() + "\n", hint);

  // The first run may have left an output for a.mid, so --force keeps that from being the reason
  // for a stop.
  const ProcessResult on =
      Convert("--running-status --force --out-dir " + Q(dir.Path("out").string()) + " " + Q(a) + " " + Q(first));
  EXPECT_EQ(on.status, 1);
  // The option is on already, so the hint would be no help, and the exact comparison shows that it
  // is absent.
  EXPECT_EQ(on.err, first + ": " + StopMessage(StopReason::kRunningStatus) + "\n");
}

// Where both streams go to one file, each stop comes right after the log of
// the file it stopped, however the workers finish: the log is flushed
// before anything goes to standard error.
TEST_F(BatchProcess, OneStreamKeepsEachStopAfterItsFilesLog) {
  const std::string both = dir.Path("both").string();
  // The file that stops is third of five, so with three workers there are others before and after
  // it that may finish first.
  const std::string songs = " " + Q(Song(0)) + " " + Q(Song(1)) + " " + Q(Song(6)) + " " + Q(Song(2)) + " " + Q(Song(3));
  const std::string command =
      Q(VARNEL_CONVERT) + " -j 3 --out-dir " + Q(dir.Path("out").string()) + songs + " < /dev/null > " + Q(both) + " 2>&1";
  ASSERT_EQ(WEXITSTATUS(std::system(command.c_str())), 1);
  const std::vector<std::string> lines = Lines(test::ReadText(both));
  const auto nextHeading = std::find(lines.begin(), lines.end(), "== " + Song(2));
  // Must hold before the iterator is used: the next check looks at the line just before this
  // heading.
  ASSERT_NE(nextHeading, lines.end());
  EXPECT_EQ(*(nextHeading - 1), Song(6) + ": " + StopMessage(StopReason::kTruncated));
  // Songs 0 and 1 are finished before the heading of song 2, and the stopped song adds no closing
  // line.
  EXPECT_EQ(std::count(lines.begin(), nextHeading, "終了"), 2);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), Song(6) + ": " + StopMessage(StopReason::kTruncated)), 1);
}

TEST_F(BatchProcess, BadSettingStopsBeforeAnyFile) {
  const ProcessResult run = Convert("--slope 2=x --out-dir " + Q(dir.Path("out").string()) + AllSongs());
  EXPECT_EQ(run.status, 2);
  // Settings are checked once for the batch, so not even the first song leaves an output.
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path("out")));
}

}  // namespace
}  // namespace varnel

namespace varnel {
namespace {

// Channel index 0: note-on 60, then 61 while 60 sounds, then 100 alone.
// Slope 0.5 puts 60 and 61 on key 60 (a collision); slope 2 puts 100 above
// 127 (a clamped note).
const Bytes kTwoMeet = test::Smf({test::Track(Hex(R"(
  00 90 3C 40               # tick 0   note-on 60 (status at 23)
  10 90 3D 40               # tick 16  note-on 61 (status at 27)
  10 80 3C 00  10 80 3D 00  # both end
  00 90 64 40  10 80 64 00  # 100
  00 FF 2F 00
)"))});

// Uses the two-note collision song as input in place of the one-note song. SetUp does not call the
// base version, as that would only write the same file with other contents.
class ReportProcess : public ConverterProcess {
 protected:
  void SetUp() override { test::WriteFile(input, kTwoMeet); }
  // Only a path: the tests that need a file that stops write it themselves.
  std::string cut = dir.Path("cut.mid").string();
};

TEST_F(ReportProcess, TheReportFollowsTheLogAndChangesNothingElse) {
  const ProcessResult plain = Convert("--slope 1=0.5 " + Q(input) + " " + Q(output));
  const Bytes converted = test::ReadFile(output);
  // The plain run already wrote this output, so --force is needed to write it again.
  const ProcessResult reported = Convert("--report --force --slope 1=0.5 " + Q(input) + " " + Q(output));
  EXPECT_EQ(reported.status, plain.status);
  EXPECT_EQ(reported.err, plain.err);
  EXPECT_EQ(test::ReadFile(output), converted);
  // The report has to come after an unchanged log. This is an ASSERT because the next line cuts
  // off that many characters and would throw if the text were shorter.
  ASSERT_EQ(reported.out.substr(0, plain.out.size()), plain.out);
  const std::vector<std::string> report = Lines(reported.out.substr(plain.out.size()));
  ASSERT_EQ(report.size(), 5u) << reported.out;
  EXPECT_EQ(report[0], "レポート");
  EXPECT_EQ(report[2], "Ch1        3     2           0           0         0     1             0");
  // With slope 0.5 and the default base 60, key 61 becomes 60.5 and ends on 60, where the first
  // note still sounds. The collision is placed at the second note-on: tick 16 and its status byte
  // at offset 27.
  EXPECT_EQ(report[4], "Ch1  トラック 0  tick 16  位置 27: 入力 60 61 → 出力 60");
}

TEST_F(ReportProcess, JsonIsAloneOnStandardOutput) {
  const ProcessResult run = Convert("--report-format=json --slope 1=2 " + Q(input) + " " + Q(output));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(std::filesystem::exists(output));
  // The usual log must be absent, or a program reading standard output could not parse it.
  ASSERT_EQ(Lines(run.out).size(), 1u) << run.out;
  const auto json = nlohmann::json::parse(run.out);
  EXPECT_EQ(json["file"], input);
  EXPECT_TRUE(json["stopped"].is_null());
  const auto& ch1 = json["channels"][0];
  EXPECT_EQ(ch1["notes"], 3);
  // Key 100 becomes 60 + 2 * 40 = 140, which is limited to 127.
  EXPECT_EQ(ch1["clamped_high"], 1);
  // The keys are strings because JSON objects allow no others. nlohmann::json turns a list of
  // pairs that each start with a string into an object.
  EXPECT_EQ(ch1["map"], (nlohmann::json{{"60", 60}, {"61", 62}, {"100", 127}}));

  // A file that stops: its message on standard error, as without the report.
  test::WriteFile(cut, Bytes(kTwoMeet.begin(), kTwoMeet.begin() + 29));
  const ProcessResult stopped = Convert("--report-format=json --force " + Q(cut) + " " + Q(output));
  EXPECT_EQ(stopped.status, 1);
  EXPECT_EQ(stopped.err, std::string(StopMessage(StopReason::kTruncated)) + "\n");
  // Even for a file that stops, standard output holds a complete JSON object, with the reason both
  // as the message and as a short fixed word.
  const auto stoppedJson = nlohmann::json::parse(stopped.out);
  EXPECT_EQ(stoppedJson["stopped"], StopMessage(StopReason::kTruncated));
  EXPECT_EQ(stoppedJson["stop_reason"], "truncated");
  EXPECT_EQ(stoppedJson["stopped_at"], 28);
  EXPECT_EQ(stoppedJson["channels"][0]["notes"], 1);
}

// Names, sizes and modification times of everything under `folder`.
std::map<std::string, std::pair<uintmax_t, std::filesystem::file_time_type>> Snapshot(
    const std::filesystem::path& folder) {
  std::map<std::string, std::pair<uintmax_t, std::filesystem::file_time_type>> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    // A folder gets size 0, as file_size has no portable meaning for one. A file that is added,
    // removed or rewritten then changes the map.
    files[entry.path().string()] = {entry.is_regular_file() ? entry.file_size() : 0, entry.last_write_time()};
  }
  return files;
}

// A dry run writes nothing, not even where it runs; the folder is read-only
// as well (which root, as in CI, may pass over: the snapshot holds anyway).
TEST_F(ReportProcess, DryRunWritesNothing) {
  const std::filesystem::path folder = dir.Path("read-only");
  std::filesystem::create_directory(folder);
  const std::string song = (folder / "song.mid").string();
  const std::string broken = (folder / "broken.mid").string();
  test::WriteFile(song, kTwoMeet);
  test::WriteFile(broken, Bytes(kTwoMeet.begin(), kTwoMeet.begin() + 29));
  // Set after both songs are written. The owner can still enter and list the folder, but not
  // create files in it.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  const auto before = Snapshot(folder);
  // The converter runs inside the folder, so a file written under a relative name would show up in
  // the snapshot.
  const std::string inFolder = "cd " + Q(folder.string()) + " && " + Q(VARNEL_CONVERT);
  struct Case {
    std::string arguments;
    int status;
  };
  // The same song twice is fine here, as a dry run has no output names that could clash. For the
  // same reason --out-dir is refused as a usage error, status 2.
  for (const Case& c : {Case{"--dry-run --slope 1=0.5 song.mid", 0}, Case{"--dry-run broken.mid", 1},
                        Case{"--dry-run --report-format=json song.mid broken.mid", 1},
                        Case{"--dry-run -j 2 song.mid song.mid", 0}, Case{"--dry-run --slope 1=x song.mid", 2},
                        Case{"--dry-run --out-dir . song.mid", 2}}) {
    const std::string command = inFolder + " " + c.arguments + " > /dev/null 2>&1 < /dev/null";
    const int raw = std::system(command.c_str());
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, c.status) << c.arguments;
  }
  EXPECT_EQ(Snapshot(folder), before);
}

TEST_F(ReportProcess, DryRunPrintsTheReportAndTellsWhereTheFileStops) {
  const ProcessResult run = Convert("--dry-run --slope 1=0.5 " + Q(input));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  // The report is the first thing printed: without a conversion there is no log before it.
  EXPECT_EQ(Lines(run.out).front(), "レポート");
  EXPECT_NE(run.out.find("入力 60 61 → 出力 60"), std::string::npos) << run.out;

  test::WriteFile(cut, Bytes(kTwoMeet.begin(), kTwoMeet.begin() + 29));
  const ProcessResult stopped = Convert("--dry-run " + Q(cut));
  EXPECT_EQ(stopped.status, 1);
  EXPECT_EQ(stopped.err, std::string(StopMessage(StopReason::kTruncated)) + "\n");
  EXPECT_EQ(Lines(stopped.out)[1],
            std::string("読み込みは 28 バイトで止まりました: ") + StopMessage(StopReason::kTruncated) + " (そこまでのノートを数えています)");
}

}  // namespace
}  // namespace varnel

namespace varnel {
namespace {

// Adds the option for the output folder to the seven songs of the batch fixture. It starts with a
// space, like the list of songs, so that the parts can be joined in one command.
class BatchReportProcess : public BatchProcess {
 protected:
  std::string OutDir() const { return " --out-dir " + Q(dir.Path("out").string()); }
};

// One JSON object per line, in the order given; the summary, with the
// collisions and clamped notes, on standard error.
TEST_F(BatchReportProcess, JsonLines) {
  // Slope 0 sends every key to the base, 200, which is above 127, so each note is limited.
  const ProcessResult run = Convert("--report-format=json --slope 1=0 --base 1=200" + OutDir() + AllSongs());
  EXPECT_EQ(run.status, 1);
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 7u) << run.out;
  for (int i = 0; i < 7; ++i) EXPECT_EQ(nlohmann::json::parse(lines[i])["file"], Song(i));
  EXPECT_EQ(nlohmann::json::parse(lines[6])["stopped"], StopMessage(StopReason::kTruncated));
  // The summary goes to standard error because standard output is kept for the JSON lines. It
  // counts 7 limited notes in 7 files: the cut song's note is read before the stop and counts too.
  EXPECT_EQ(run.err, Song(6) + ": " + StopMessage(StopReason::kTruncated) + "\n" + "一括変換: 変換 6 件、停止 1 件 (" + StopMessage(StopReason::kTruncated) +
                         ": 1)、衝突 0 件 (0 ファイル)、0〜127 に制限 7 件 (7 ファイル)\n");
}

TEST_F(BatchReportProcess, TextReportsUnderEachHeadingAndTotalsInTheSummary) {
  // This song is the source of the one collision in the summary. Its key 100 becomes 80 with slope
  // 0.5, so nothing is limited.
  test::WriteFile(Song(0), kTwoMeet);
  const ProcessResult run = Convert("--report --slope 1=0.5" + OutDir() + AllSongs());
  const std::vector<std::string> lines = Lines(run.out);
  // The stopped song has a report as well, though no closing line, hence 7 here and 6 below.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "レポート"), 7);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "終了"), 6);
  EXPECT_EQ(lines.back(), std::string("一括変換: 変換 6 件、停止 1 件 (") + StopMessage(StopReason::kTruncated) +
                              ": 1)、衝突 1 件 (1 ファイル)、0〜127 に制限 0 件 (0 ファイル)");
}

TEST_F(BatchReportProcess, DryRunTakesTheInputsAlone) {
  // No output folder is given, so all seven names count as inputs; in a plain conversion the last
  // of two names would be the output.
  const ProcessResult run = Convert("--dry-run -j 2" + AllSongs());
  EXPECT_EQ(run.status, 1);
  // The fixture made this folder, so it has to be still there and empty.
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path("out")));
  const std::vector<std::string> lines = Lines(run.out);
  EXPECT_EQ(lines.front(), "== " + Song(0));
  // The summary speaks of files read to the end, not converted, and still gives the collision and
  // limit totals without --report.
  EXPECT_EQ(lines.back(), std::string("一括レポート: 最後まで読めた 6 件、停止 1 件 (") + StopMessage(StopReason::kTruncated) +
                              ": 1)、衝突 0 件 (0 ファイル)、0〜127 に制限 0 件 (0 ファイル)");
  EXPECT_EQ(run.err, Song(6) + ": " + StopMessage(StopReason::kTruncated) + "\n");
}

}  // namespace
}  // namespace varnel
