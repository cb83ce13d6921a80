// The batch run called directly, with command lines the parser never makes.
#include "cli/Batch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "TestSupport.h"
#include "engine/Messages.h"

namespace varnel::cli {
namespace {

// What a stream written by the batch holds.
std::string Contents(std::FILE* stream) {
  std::fflush(stream);
  std::rewind(stream);
  std::string text;
  for (int c; (c = std::fgetc(stream)) != EOF;) text.push_back(static_cast<char>(c));
  return text;
}

using TempStream = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// A dry run reads every file whether or not a report is to be printed: the
// parser always asks for one, a caller may not.
TEST(Batch, ADryRunWithoutAReportFormatStillTellsWhichFilesStop) {
  test::TempDir dir;
  CommandLine line;
  line.dryRun = true;
  line.report = ReportFormat::kNone;
  const test::Bytes& song = test::OneNoteSong();
  line.inputs = {dir.Write("whole.mid", song), dir.Write("cut.mid", test::Bytes(song.begin(), song.end() - 3))};
  TempStream out(std::tmpfile(), &std::fclose);
  TempStream err(std::tmpfile(), &std::fclose);
  ASSERT_TRUE(out && err);
  EXPECT_EQ(RunBatch(line, out.get(), err.get()), 1);
  EXPECT_EQ(Contents(err.get()), line.inputs[1] + ": " + StopMessage(StopReason::kTruncated) + "\n");
  EXPECT_NE(Contents(out.get()).find(std::string("一括レポート: 最後まで読めた 1 件、停止 1 件 (") + StopMessage(StopReason::kTruncated) + ": 1)"),
            std::string::npos);
}

}  // namespace
}  // namespace varnel::cli
