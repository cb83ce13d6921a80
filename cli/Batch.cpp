#include "cli/Batch.h"

#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cli/FileStop.h"
#include "cli/ReportPrint.h"
#include "cli/ReportRun.h"
#include "engine/Batch.h"
#include "engine/NumberText.h"

namespace varnel::cli {
namespace {

struct FileJob {
  std::string input;
  BatchOutput output;  // none in a dry run, which writes nothing
};

// What is printed of a file, made by the worker that converts it: small,
// since every file's waits for those before it to be printed.
struct FileResult {
  std::string log;
  std::optional<FileStop> stop;  // nothing when the file was converted (or, in a dry run, read to the end)
  std::string report;            // as printed, when a report is
  std::optional<ReportCounts> counts;  // for the summary, when a report is printed
};

// The batch's step for one file, with what the converter does its own way:
// nobody is asked anything (an existing output is overwritten only with
// --force, else the file is refused), and the report is read only to be
// printed, for every file given.
FileResult ConvertOne(const FileJob& job, const CommandLine& line, const BatchSettings& settings) {
  const BatchFileOptions options{.dryRun = line.dryRun,
                                 .report = line.report != ReportFormat::kNone,
                                 .reportSkipped = true,
                                 .mayOverwrite = [&line](const std::string&) { return line.force; }};
  BatchFileResult step = ConvertBatchFile(job.input, job.output, settings, options);
  FileResult result;
  result.log = std::move(step.log);
  if (step.stop) result.stop = *step.stop;
  if (step.skipped) result.stop = Refusal::kOutputExists;
  if (step.sameOutputName) result.stop = Refusal::kSameOutputName;
  if (line.report != ReportFormat::kNone) {
    result.report = FormatReport(line.report, job.input, *step.report);
    result.counts = ReportCounts::Of(*step.report);
  }
  return result;
}

// Each input's output path, and whether it must not be written: two inputs
// with one output name, or an output that is one of the inputs. A dry run
// writes nothing: it has no outputs to plan.
std::vector<FileJob> PlanJobs(const CommandLine& line) {
  std::vector<FileJob> jobs;
  if (line.dryRun) {
    for (const std::string& input : line.inputs) jobs.push_back({input, {}});
    return jobs;
  }
  const std::vector<BatchOutput> outputs = PlanBatchOutputs(line.inputs, line.outDir);
  for (size_t i = 0; i < line.inputs.size(); ++i) jobs.push_back({line.inputs[i], outputs[i]});
  return jobs;
}

// Prints each file's lines in the order of the inputs, then the summary.
// With the report as JSON, standard output holds one JSON object per file
// and nothing else.
class Listing {
 public:
  Listing(const CommandLine& line, std::FILE* out, std::FILE* err, size_t total, bool wholeRanges)
      : line_(line),
        out_(out),
        err_(err),
        total_(total),
        progress_(::isatty(::fileno(err)) != 0),
        totals_(wholeRanges) {}

  // The log goes out with the standard output's buffering; it is flushed
  // before anything is written to the standard error, so that where both go
  // to one place every line still comes in the order it was printed.
  void File(const FileJob& job, const FileResult& result) {
    ClearProgress();
    if (line_.report == ReportFormat::kJson) {
      Print(result.report);
    } else {
      Print("== ");
      Print(job.input);
      Print("\n");
      Print(result.log);
      Print(result.report);
    }
    if (result.counts) totals_.Add(*result.counts);
    if (!result.stop) {
      ++doneWell_;
    } else {
      ++stopCounts_[*result.stop];
      hintWanted_ = hintWanted_ || NeedsRunningStatusHint(*result.stop, line_.fields.readRunningStatus);
      std::fflush(out_);
      std::fprintf(err_, "%s: %s\n", job.input.c_str(), FileStopText(*result.stop));
    }
    ++done_;
    if (progress_ && done_ < total_) {
      std::fflush(out_);
      std::fprintf(err_, "[%zu/%zu] %s", done_, total_, line_.dryRun ? "読み込み中" : "変換中");
    }
    std::fflush(err_);
  }

  // Returns the exit status.
  int Summary() {
    ClearProgress();
    std::fflush(out_);  // every file's log out before the summary, as file by file
    size_t stopped = 0;
    std::string counts;
    for (const auto& [message, count] : CountsByText()) {
      stopped += count;
      counts.append(counts.empty() ? " (" : ", ").append(message).append(": ").append(std::to_string(count));
    }
    if (!counts.empty()) counts += ")";
    const char* format = line_.dryRun ? "一括レポート: 最後まで読めた %zu 件、停止 %zu 件%s%s\n"
                                      : "一括変換: 変換 %zu 件、停止 %zu 件%s%s\n";
    const std::string totals = line_.report == ReportFormat::kNone ? "" : totals_.SummaryPart();
    std::fprintf(line_.report == ReportFormat::kJson ? err_ : out_, format, doneWell_, stopped, counts.c_str(),
                 totals.c_str());
    std::fflush(out_);  // the summary before the hint where both streams go to one place
    if (hintWanted_) std::fprintf(err_, "%s\n", kRunningStatusHint);
    return stopped == 0 ? 0 : 1;
  }

 private:
  // The summary lists the reasons by their texts, in the order of the texts.
  std::map<std::string, size_t> CountsByText() const {
    std::map<std::string, size_t> byText;
    for (const auto& [stop, count] : stopCounts_) byText[FileStopText(stop)] += count;
    return byText;
  }

  void ClearProgress() {
    if (progress_) std::fputs("\r\033[K", err_);
  }

  void Print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), out_); }

  const CommandLine& line_;
  std::FILE* out_;
  std::FILE* err_;
  size_t total_;
  bool progress_;
  size_t done_ = 0;
  size_t doneWell_ = 0;  // converted, or in a dry run read to the end
  std::map<FileStop, size_t> stopCounts_;  // by reason
  bool hintWanted_ = false;  // the hint is given once, after the summary
  ReportTotals totals_;
};

// Takes each file's result as a worker finishes it and hands the results to
// the listing in the order of the inputs. The worker that finishes the next
// file to report reports it and every finished file after it, so that no
// thread waits to print and none is woken for every file.
class InOrder {
 public:
  InOrder(Listing& listing, const std::vector<FileJob>& jobs)
      : listing_(listing), jobs_(jobs), results_(jobs.size()) {}

  void Done(size_t index, FileResult result) {
    std::lock_guard lock(mutex_);
    results_[index] = std::move(result);
    for (; next_ < results_.size() && results_[next_]; ++next_) {
      listing_.File(jobs_[next_], *results_[next_]);
      results_[next_].reset();
    }
  }

 private:
  Listing& listing_;
  const std::vector<FileJob>& jobs_;
  std::mutex mutex_;
  std::vector<std::optional<FileResult>> results_;
  size_t next_ = 0;  // the next file to report
};

}  // namespace

int RunBatch(const CommandLine& line, std::FILE* out, std::FILE* err) {
  std::optional<BatchSettings> settings;
  try {
    settings.emplace(line.fields);  // the same for every file: read once, and a bad field reported once
  } catch (const ConversionError& error) {
    std::fprintf(err, "%s\n", error.what());
    return 2;
  }
  KeepFreedMemoryForTheNextFile();
  const std::vector<FileJob> jobs = PlanJobs(line);
  Listing listing(line, out, err, jobs.size(), settings->conversion.Settings().EveryRangeWhole());
  InOrder inOrder(listing, jobs);
  std::atomic<size_t> next{0};
  const auto work = [&] {
    for (size_t i; (i = next++) < jobs.size();) inOrder.Done(i, ConvertOne(jobs[i], line, *settings));
  };
  {
    // This thread is one of the workers.
    const size_t workerCount = std::min<size_t>(static_cast<size_t>(line.jobs), jobs.size());
    std::vector<std::jthread> others;
    for (size_t w = 1; w < workerCount; ++w) others.emplace_back(work);
    work();
  }
  return listing.Summary();
}

}  // namespace varnel::cli
