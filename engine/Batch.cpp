#include "engine/Batch.h"

#include <malloc.h>

#include <filesystem>
#include <map>
#include <set>

#include "engine/ByteStreams.h"

namespace varnel {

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
