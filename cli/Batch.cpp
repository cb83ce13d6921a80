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

#include "cli/ReportPrint.h"
#include "cli/ReportRun.h"
#include "cli/TerminalHost.h"
#include "engine/Batch.h"
#include "engine/NumberText.h"

namespace varnel::cli {
namespace {

struct FileJob {
  std::string input;
  std::string output;
  std::optional<FileStop> refusal{};  // why the file is not converted at all
};

// What is printed of a file, made by the worker that converts it: small,
// since every file's waits for those before it to be printed.
struct FileResult {
  std::string log;
  std::optional<FileStop> stop;  // nothing when the file was converted (or, in a dry run, read to the end)
  std::string report;            // as printed, when a report is
  std::optional<ReportCounts> counts;  // for the summary, when a report is printed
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

// The settings read once before any file, for the conversions and for the
// reports: no field is refused here, and each key's rule is worked out once
// unless a channel keeps its register.
struct BatchSettings {
  explicit BatchSettings(const SettingsFields& fields) : conversion(fields), reports(conversion.Settings()) {}

  PreparedSettings conversion;
  ReportSettings reports;
};

FileResult ConvertOne(const FileJob& job, const CommandLine& line, const BatchSettings& settings) {
  FileResult result;
  // A dry run is its report: it reads the file whether or not the report is printed.
  if (line.report != ReportFormat::kNone || line.dryRun) {
    const ConversionReport report =
        ReportConversionOfFile(settings.reports, job.input, settings.conversion.ReadRunningStatus());
    if (line.dryRun && report.stop) result.stop = *report.stop;
    if (line.report != ReportFormat::kNone) {
      result.report = FormatReport(line.report, job.input, report);
      result.counts = ReportCounts::Of(report);
    }
  }
  if (line.dryRun) return result;
  if (job.refusal) {
    result.stop = job.refusal;
    return result;
  }
  HeldLogHost host(job, line);
  result.stop = Convert(host, settings.conversion);
  result.log = host.TakeLog();
  return result;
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
  const std::vector<BatchOutput> outputs = PlanBatchOutputs(line.inputs, line.outDir);
  std::vector<FileJob> jobs;
  for (size_t i = 0; i < line.inputs.size(); ++i) {
    FileJob job{line.inputs[i], outputs[i].path};
    if (outputs[i].sameNameAs) job.refusal = Refusal::kSameOutputName;
    if (outputs[i].isAnInput) job.refusal = StopReason::kOutputIsInput;
    jobs.push_back(std::move(job));
  }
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
