#include "engine/Batch.h"

#include <malloc.h>

#include <exception>
#include <filesystem>
#include <map>
#include <new>
#include <set>
#include <stdexcept>

#include "engine/ByteStreams.h"
#include "engine/Messages.h"

namespace varnel {
namespace {

// A batch file's side of the conversion: the output is the planned one,
// offered once (declining to overwrite it asks for another name: there is
// none), and the log goes into the file's result as it comes, so that a
// file that throws keeps the lines logged before.
class BatchFileHost : public ConvertHost {
 public:
  BatchFileHost(const std::string& input, const std::string& output, const BatchSettings& settings,
                const BatchFileOptions& options, std::string& log)
      : input_(input), output_(output), settings_(settings), options_(options), log_(log) {}

  void LogClear() override {}
  void LogAppend(const std::string& line) override { log_.append(line).push_back('\n'); }
  std::optional<std::string> ChooseOutputFile() override {
    if (outputOffered_) return std::nullopt;
    outputOffered_ = true;
    return output_;
  }
  bool Confirm(const std::string&, const std::string&) override { return options_.mayOverwrite(output_); }
  std::string InputFileName() override { return input_; }
  // The conversion has its settings prepared: it does not ask.
  SettingsFields Settings() override { throw std::logic_error("a batch's file conversion has its settings prepared"); }

 private:
  const std::string& input_;
  const std::string& output_;
  const BatchSettings& settings_;
  const BatchFileOptions& options_;
  std::string& log_;
  bool outputOffered_ = false;
};

// The conversion, unless the plan refuses the output. An output that is an
// input is refused before one with another input's name, as the more
// serious of the two.
void ConvertPlanned(const std::string& input, const BatchOutput& output, const BatchSettings& settings,
                    const BatchFileOptions& options, BatchFileResult& result) {
  if (output.isAnInput) {
    result.stop = StopReason::kOutputIsInput;
    return;
  }
  if (output.sameNameAs) {
    result.sameOutputName = true;
    return;
  }
  BatchFileHost host(input, output.path, settings, options, result.log);
  const ConversionOutcome outcome = ConvertFile(host, settings.conversion);
  result.skipped = outcome.cancelled;
  result.stop = outcome.stop;
  if (outcome.stop && outcome.outputCreated) result.stoppedAt = outcome.offset;
}

// The file stops with `reason` where it stood when it threw; a report that
// was asked for says so in place of the counts.
void StopOnException(StopReason reason, const BatchFileOptions& options, BatchFileResult& result) noexcept {
  result.stop = reason;
  result.stoppedAt.reset();
  result.skipped = false;
  result.sameOutputName = false;
  result.report.reset();
  if (options.report || options.dryRun) result.report.emplace().stop = reason;
}

void LogException(const std::exception& error, BatchFileResult& result) noexcept {
  try {
    result.log.append(text::kUnexpectedErrorLog).append(error.what()).push_back('\n');
  } catch (const std::bad_alloc&) {
    // The stop says what happened; only its reason is missing from the log.
  }
}

}  // namespace

BatchSettings::BatchSettings(const SettingsFields& fields)
    : conversion(fields), reports(conversion.Settings()) {}

BatchFileResult ConvertBatchFile(const std::string& input, const BatchOutput& output, const BatchSettings& settings,
                                 const BatchFileOptions& options) {
  BatchFileResult result;
  try {
    if (!options.dryRun) ConvertPlanned(input, output, settings, options, result);
    // A dry run is its report: it reads the file whether or not the report is printed.
    if (options.dryRun || (options.report && (!result.skipped || options.reportSkipped))) {
      result.report = ReportConversionOfFile(settings.reports, input, settings.conversion.ReadRunningStatus());
      if (options.dryRun) result.stop = result.report->stop;
    }
  } catch (const std::bad_alloc&) {
    StopOnException(StopReason::kOutOfMemory, options, result);
  } catch (const std::exception& error) {
    LogException(error, result);
    StopOnException(StopReason::kUnexpectedError, options, result);
  } catch (...) {
    StopOnException(StopReason::kUnexpectedError, options, result);
  }
  return result;
}

std::vector<BatchOutput> PlanBatchOutputs(const std::vector<std::string>& inputs, const std::string& outDir) {
  std::set<FileIdentity> inputIdentities;
  for (const std::string& input : inputs) {
    if (const auto identity = IdentityOfPath(input)) inputIdentities.insert(*identity);
  }
  std::map<std::string, size_t> firstWithPath;
  std::vector<BatchOutput> outputs;
  outputs.reserve(inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    BatchOutput output{.path = (std::filesystem::path(outDir) / std::filesystem::path(inputs[i]).filename()).string()};
    const auto [first, isFirst] = firstWithPath.emplace(output.path, i);
    if (!isFirst) output.sameNameAs = first->second;
    const auto identity = IdentityOfPath(output.path);
    output.isAnInput = identity && inputIdentities.count(*identity) > 0;
    outputs.push_back(std::move(output));
  }
  return outputs;
}

void ReportTotals::Add(const ReportCounts& counts) {
  collisions_ += counts.collisions;
  clamped_ += counts.clamped;
  filesWithCollisions_ += counts.collisions > 0;
  filesWithClamped_ += counts.clamped > 0;
}

std::string ReportTotals::SummaryPart() const {
  const char* limitedTo = wholeRanges_ ? "0〜127 に制限 " : "音域に制限 ";
  return "、衝突 " + std::to_string(collisions_) + " 件 (" + std::to_string(filesWithCollisions_) + " ファイル)、" +
         limitedTo + std::to_string(clamped_) + " 件 (" + std::to_string(filesWithClamped_) + " ファイル)";
}

void KeepFreedMemoryForTheNextFile() {
  ::mallopt(M_MMAP_THRESHOLD, 4 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

}  // namespace varnel
