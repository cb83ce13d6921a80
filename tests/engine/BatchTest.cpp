// Where a batch writes each input, which outputs it must not write, and the
// step that converts one file wherever a batch runs.
#include "engine/Batch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <new>
#include <stdexcept>

#include "TestSupport.h"
#include "engine/Messages.h"

namespace varnel {
namespace {

TEST(PlanBatchOutputs, EachInputGoesIntoTheFolderUnderItsOwnName) {
  test::TempDir dir;
  const std::vector<BatchOutput> outputs =
      PlanBatchOutputs({dir.Write("a.mid", test::OneNoteSong()), "elsewhere/b.MID"}, "out");
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(outputs[0].path, "out/a.mid");
  EXPECT_EQ(outputs[1].path, "out/b.MID");
  for (const BatchOutput& output : outputs) {
    EXPECT_FALSE(output.sameNameAs);
    EXPECT_FALSE(output.isAnInput);
  }
}

// The second and third inputs named song.mid would overwrite the first's output.
TEST(PlanBatchOutputs, ALaterInputWithTheSameNameNamesTheFirst) {
  const std::vector<BatchOutput> outputs =
      PlanBatchOutputs({"one/song.mid", "other.mid", "two/song.mid", "three/song.mid"}, "out");
  EXPECT_FALSE(outputs[0].sameNameAs);
  EXPECT_FALSE(outputs[1].sameNameAs);
  EXPECT_EQ(outputs[2].sameNameAs, size_t{0});
  EXPECT_EQ(outputs[3].sameNameAs, size_t{0});
}

// By any path: the folder itself, through "..", or a link to the folder.
TEST(PlanBatchOutputs, AnOutputThatIsAnInputIsFoundByAnyPath) {
  test::TempDir dir;
  std::filesystem::create_directories(dir.Path("songs/sub"));
  std::filesystem::create_directories(dir.Path("elsewhere"));
  const std::string song = dir.Write("songs/song.mid", test::OneNoteSong());
  const std::string other = dir.Write("other.mid", test::OneNoteSong());
  std::filesystem::create_directory_symlink(dir.Path("songs"), dir.Path("link"));
  for (const std::filesystem::path& folder : {dir.Path("songs"), dir.Path("songs/sub/.."), dir.Path("link")}) {
    const std::vector<BatchOutput> outputs = PlanBatchOutputs({song, other}, folder.string());
    EXPECT_TRUE(outputs[0].isAnInput) << folder;
    EXPECT_FALSE(outputs[1].isAnInput) << folder;
  }
  // Another input's file in the output folder is refused just the same.
  EXPECT_TRUE(PlanBatchOutputs({other, dir.Write("elsewhere/song.mid", test::OneNoteSong()), song},
                               dir.Path("songs").string())[1]
                  .isAnInput);
}

// One file of a batch, in a folder of its own: the inputs under songs/, the
// outputs under out/.
class BatchFileTest : public testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(dir.Path("out")); }

  std::string Song(const std::string& name, const test::Bytes& bytes = test::OneNoteSong()) {
    std::filesystem::create_directories(dir.Path("songs"));
    return dir.Write("songs/" + name, bytes);
  }
  BatchOutput Output(const std::string& name) const { return {.path = dir.Path("out/" + name).string()}; }
  std::vector<std::string> LogLines(const BatchFileResult& result) const { return test::Lines(result.log); }

  test::TempDir dir;
  BatchFileOptions options{.mayOverwrite = [](const std::string&) -> bool {
    throw std::logic_error("asked about an output that does not exist");
  }};
};

// Ch1 mirrored around E3: the song's note 60 becomes 64 (0x40).
SettingsFields MirroredAroundE3() {
  SettingsFields fields = SettingsFields::Defaults();
  fields.SlopeText(0) = "-1";
  fields.BaseText(0) = "62";
  return fields;
}

test::Bytes SongMirroredAroundE3() {
  test::Bytes song = test::OneNoteSong();
  song[0x18] = song[0x1C] = 0x40;
  return song;
}

TEST_F(BatchFileTest, ConvertsIntoThePlannedOutputThenReadsTheReport) {
  const BatchSettings settings(MirroredAroundE3());
  const BatchOutput output = Output("song.mid");

  const BatchFileResult result = ConvertBatchFile(Song("song.mid"), output, settings, options);

  EXPECT_TRUE(result.Converted());
  EXPECT_EQ(test::ReadFile(output.path), SongMirroredAroundE3());
  const std::vector<std::string> lines = LogLines(result);
  ASSERT_EQ(lines.size(), 24u);
  EXPECT_EQ(lines[0], "ch 0設定＝-1.00,62.00,0");
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 16, lines.end()),
            (std::vector<std::string>{output.path, "ヘッダーデータ長＝6", "フォーマット＝0", "トラック数＝1",
                                      "ディビジョン＝96", "トラック 0 データ長＝12", "track END", "終了"}));
  ASSERT_TRUE(result.report.has_value());
  EXPECT_FALSE(result.report->stop);
  EXPECT_EQ(result.report->channels[0].notes, 1u);
  EXPECT_EQ(result.report->channels[0].changed, 1u);
}

// What the plan refuses is never opened; an existing output is left or
// overwritten as the caller answers, and a skipped file's report is read
// only where the caller wants every file's.
TEST_F(BatchFileTest, RefusedAndExistingOutputs) {
  const BatchSettings settings(MirroredAroundE3());
  const std::string song = Song("song.mid");
  const test::Bytes old = test::Hex("01 02 03");
  test::WriteFile(Output("song.mid").path, old);

  BatchOutput isAnInput{.path = song, .isAnInput = true};
  isAnInput.sameNameAs = 0;  // refused as an input all the same
  const BatchFileResult input = ConvertBatchFile(song, isAnInput, settings, options);
  EXPECT_EQ(input.stop, StopReason::kOutputIsInput);
  EXPECT_FALSE(input.sameOutputName);
  EXPECT_EQ(test::ReadFile(song), test::OneNoteSong());

  BatchOutput sameName = Output("song.mid");
  sameName.sameNameAs = 0;
  const BatchFileResult named = ConvertBatchFile(song, sameName, settings, options);
  EXPECT_TRUE(named.sameOutputName);
  EXPECT_FALSE(named.Converted());
  EXPECT_EQ(test::ReadFile(sameName.path), old);
  for (const BatchFileResult* refused : {&input, &named}) {
    EXPECT_EQ(refused->log, "");
    ASSERT_TRUE(refused->report.has_value());  // the report is the input's, written or not
    EXPECT_EQ(refused->report->channels[0].changed, 1u);
  }

  std::vector<std::string> asked;
  options.mayOverwrite = [&asked](const std::string& output) {
    asked.push_back(output);
    return false;
  };
  const BatchFileResult skipped = ConvertBatchFile(song, Output("song.mid"), settings, options);
  EXPECT_TRUE(skipped.skipped);
  EXPECT_FALSE(skipped.report.has_value());
  EXPECT_EQ(LogLines(skipped).size(), 16u);  // the settings alone: no output was taken
  EXPECT_EQ(test::ReadFile(Output("song.mid").path), old);
  options.reportSkipped = true;
  EXPECT_TRUE(ConvertBatchFile(song, Output("song.mid"), settings, options).report.has_value());

  options.mayOverwrite = [&asked](const std::string& output) {
    asked.push_back(output);
    return true;
  };
  EXPECT_TRUE(ConvertBatchFile(song, Output("song.mid"), settings, options).Converted());
  EXPECT_EQ(test::ReadFile(Output("song.mid").path), SongMirroredAroundE3());
  EXPECT_EQ(asked, std::vector<std::string>(3, Output("song.mid").path));
}

// Whatever a file's conversion throws stops that file alone, with the reason
// in its result and its report, and the exception's words in its log where
// it has any. The question about its output throws here, before the output
// is opened: the file there stays as it was. The next file converts with
// the same settings.
TEST_F(BatchFileTest, AFileWhoseConversionThrowsStopsAndTheNextConverts) {
  struct Case {
    const char* name;
    std::function<void()> fail;
    StopReason reason;
    std::vector<std::string> lastLines;
  };
  const std::vector<Case> cases = {
      {"bad_alloc", [] { throw std::bad_alloc(); }, StopReason::kOutOfMemory, {}},
      {"runtime_error", [] { throw std::runtime_error("the disk went away"); }, StopReason::kUnexpectedError,
       {std::string(text::kUnexpectedErrorLog) + "the disk went away"}},
      {"not an exception", [] { throw 42; }, StopReason::kUnexpectedError, {}},
  };
  const BatchSettings settings(MirroredAroundE3());
  const std::string song = Song("song.mid");
  const std::string next = Song("next.mid");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::Bytes old = test::Hex("01 02 03");
    test::WriteFile(Output("song.mid").path, old);
    std::filesystem::remove(Output("next.mid").path);
    options.mayOverwrite = [&c](const std::string&) -> bool {
      c.fail();
      return true;
    };

    const BatchFileResult thrown = ConvertBatchFile(song, Output("song.mid"), settings, options);
    const BatchFileResult converted = ConvertBatchFile(next, Output("next.mid"), settings, options);

    EXPECT_EQ(thrown.stop, c.reason);
    EXPECT_FALSE(thrown.stoppedAt);
    EXPECT_FALSE(thrown.Converted());
    const std::vector<std::string> lines = LogLines(thrown);
    ASSERT_EQ(lines.size(), 16 + c.lastLines.size());  // the settings, then what was thrown
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 16, lines.end()), c.lastLines);
    ASSERT_TRUE(thrown.report.has_value());
    EXPECT_EQ(thrown.report->stop, c.reason);
    EXPECT_EQ(thrown.report->channels[0].notes, 0u);
    EXPECT_EQ(test::ReadFile(Output("song.mid").path), old);
    EXPECT_TRUE(converted.Converted());
    EXPECT_EQ(test::ReadFile(Output("next.mid").path), SongMirroredAroundE3());
  }
}

}  // namespace
}  // namespace varnel
