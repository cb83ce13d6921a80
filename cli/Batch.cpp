#include "cli/Batch.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/ReportPrint.h"
#include "cli/ReportRun.h"
#include "cli/TerminalHost.h"
#include "engine/ByteStreams.h"
#include "engine/NumberText.h"

namespace varnel::cli {
namespace {

struct FileJob {
  std::string input;
  std::string output;
  std::optional<FileStop> refusal{};  // why the file is not converted at all
};

struct FileResult {
  std::string log;
  std::optional<FileStop> stop;  // nothing when the file was converted (or, in a dry run, read to the end)
  std::optional<ConversionReport> report;
};

// A batch file's host: its log is held back, to be printed under the file's
// heading with the rest of its lines, and nobody is asked anything (an
// existing output is overwritten only with --force).
class HeldLogHost : public TerminalHost {
 public:
  HeldLogHost(const FileJob& job, const CommandLine& line)
      : TerminalHost(job.input, job.output, line.fields, line.force, nullptr, nullptr, nullptr) {}

  void LogAppend(const std::string& line) override { log_.append(line).push_back('\n'); }
  std::string TakeLog() { return std::move(log_); }

 private:
  std::string log_;
};

// The settings were read once before any file, so no field is refused here.
FileResult ConvertOne(const FileJob& job, const CommandLine& line) {
  std::optional<ConversionReport> report;
  if (line.report != ReportFormat::kNone) report = ReportOf(line, job.input);
  if (line.dryRun) return {"", report->stop ? std::optional<FileStop>(*report->stop) : std::nullopt, report};
  if (job.refusal) return {"", job.refusal, report};
  HeldLogHost host(job, line);
  const std::optional<FileStop> stop = Convert(host);
  return {host.TakeLog(), stop, report};
}

// Each input's output path, and the files that must not be converted: two
// inputs with one output name, or an output that is one of the inputs. A dry
// run writes nothing: it has no outputs to plan.
std::vector<FileJob> PlanJobs(const CommandLine& line) {
  if (line.dryRun) {
    std::vector<FileJob> jobs;
    for (const std::string& input : line.inputs) jobs.push_back({input, ""});
    return jobs;
  }
  std::set<FileIdentity> inputIdentities;
  for (const std::string& input : line.inputs) {
    if (const auto identity = IdentityOfPath(input)) inputIdentities.insert(*identity);
  }
  std::map<std::string, int> outputUses;
  std::vector<FileJob> jobs;
  for (const std::string& input : line.inputs) {
    FileJob job{input, (std::filesystem::path(line.outDir) / std::filesystem::path(input).filename()).string()};
    if (++outputUses[job.output] > 1) job.refusal = Refusal::kSameOutputName;
    const auto outputIdentity = IdentityOfPath(job.output);
    if (outputIdentity && inputIdentities.count(*outputIdentity)) job.refusal = StopReason::kOutputIsInput;
    jobs.push_back(std::move(job));
  }
  return jobs;
}

// Results arrive in any order from the workers and are handed out in the
// order of the inputs.
class ResultQueue {
 public:
  explicit ResultQueue(size_t count) : results_(count) {}
  void Put(size_t index, FileResult result) {
    {
      std::lock_guard lock(mutex_);
      results_[index] = std::move(result);
    }
    ready_.notify_all();
  }
  FileResult Wait(size_t index) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return results_[index].has_value(); });
    return std::move(*results_[index]);
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<std::optional<FileResult>> results_;
};

// Prints each file's lines as its result comes in, in the order of the
// inputs, then the summary. With the report as JSON, standard output holds
// one JSON object per file and nothing else.
class Listing {
 public:
  Listing(const CommandLine& line, std::FILE* out, std::FILE* err, size_t total)
      : line_(line),
        out_(out),
        err_(err),
        total_(total),
        progress_(::isatty(::fileno(err)) != 0) {}

  void File(const FileJob& job, const FileResult& result) {
    ClearProgress();
    if (line_.report == ReportFormat::kJson) {
      std::fputs(FormatReport(line_.report, job.input, *result.report).c_str(), out_);
    } else {
      std::fprintf(out_, "== %s\n%s", job.input.c_str(), result.log.c_str());
      if (result.report) std::fputs(FormatReport(line_.report, job.input, *result.report).c_str(), out_);
    }
    std::fflush(out_);
    if (result.report) totals_.Add(*result.report);
    if (!result.stop) {
      ++doneWell_;
    } else {
      const char* text = FileStopText(*result.stop);
      ++stopCounts_[text];
      hintWanted_ = hintWanted_ || NeedsRunningStatusHint(*result.stop, line_.fields.readRunningStatus);
      std::fprintf(err_, "%s: %s\n", job.input.c_str(), text);
    }
    ++done_;
    if (progress_ && done_ < total_) std::fprintf(err_, "[%zu/%zu] %s", done_, total_, line_.dryRun ? "読み込み中" : "変換中");
    std::fflush(err_);
  }

  // Returns the exit status.
  int Summary() {
    ClearProgress();
    size_t stopped = 0;
    std::string counts;
    for (const auto& [message, count] : stopCounts_) {
      stopped += count;
      counts.append(counts.empty() ? " (" : ", ").append(message).append(": ").append(std::to_string(count));
    }
    if (!counts.empty()) counts += ")";
    const char* format = line_.dryRun ? "一括レポート: 最後まで読めた %zu 件、停止 %zu 件%s%s\n"
                                      : "一括変換: 変換 %zu 件、停止 %zu 件%s%s\n";
    const std::string totals = line_.report == ReportFormat::kNone ? "" : totals_.SummaryPart();
    std::fprintf(line_.report == ReportFormat::kJson ? err_ : out_, format, doneWell_, stopped, counts.c_str(),
                 totals.c_str());
    if (hintWanted_) std::fprintf(err_, "%s\n", kRunningStatusHint);
    return stopped == 0 ? 0 : 1;
  }

 private:
  void ClearProgress() {
    if (progress_) std::fputs("\r\033[K", err_);
  }

  const CommandLine& line_;
  std::FILE* out_;
  std::FILE* err_;
  size_t total_;
  bool progress_;
  size_t done_ = 0;
  size_t doneWell_ = 0;  // converted, or in a dry run read to the end
  // By the texts printed, which also orders them in the summary.
  std::map<std::string, size_t> stopCounts_;
  bool hintWanted_ = false;  // the hint is given once, after the summary
  ReportTotals totals_;
};

}  // namespace

int RunBatch(const CommandLine& line, std::FILE* out, std::FILE* err) {
  try {
    ReadSettings(line.fields);  // the same for every file: report a bad field once
  } catch (const ConversionError& error) {
    std::fprintf(err, "%s\n", error.what());
    return 2;
  }
  const std::vector<FileJob> jobs = PlanJobs(line);
  ResultQueue results(jobs.size());
  std::atomic<size_t> next{0};
  std::vector<std::jthread> workers;
  const size_t workerCount = std::min<size_t>(static_cast<size_t>(line.jobs), jobs.size());
  for (size_t w = 0; w < workerCount; ++w) {
    workers.emplace_back([&] {
      for (size_t i; (i = next++) < jobs.size();) results.Put(i, ConvertOne(jobs[i], line));
    });
  }
  Listing listing(line, out, err, jobs.size());
  for (size_t i = 0; i < jobs.size(); ++i) listing.File(jobs[i], results.Wait(i));
  return listing.Summary();
}

}  // namespace varnel::cli
