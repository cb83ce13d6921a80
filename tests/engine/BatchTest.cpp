// Where a batch writes each input, and which outputs it must not write.
#include "engine/Batch.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "TestSupport.h"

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

}  // namespace
}  // namespace varnel
