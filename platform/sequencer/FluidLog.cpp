#include "platform/sequencer/FluidLog.h"

#include <fluidsynth.h>

#include <deque>
#include <mutex>

namespace varnel::fluid_log {
namespace {

// The audio thread may log too, so the lines are guarded; only the latest few
// are kept, since nobody may ask for them for hours.
constexpr size_t kKeptLines = 8;

std::mutex& LinesMutex() {
  static std::mutex mutex;
  return mutex;
}

std::deque<std::string>& Lines() {
  static std::deque<std::string> lines;
  return lines;
}

void KeepError(int /*level*/, const char* message, void* /*data*/) {
  std::lock_guard lock(LinesMutex());
  Lines().emplace_back(message);
  if (Lines().size() > kKeptLines) Lines().pop_front();
}

}  // namespace

void Install(decltype(&fluid_set_log_function) setLogFunction) {
  setLogFunction(FLUID_PANIC, KeepError, nullptr);
  setLogFunction(FLUID_ERR, KeepError, nullptr);
  // No function: FluidSynth drops these levels.
  setLogFunction(FLUID_WARN, nullptr, nullptr);
  setLogFunction(FLUID_INFO, nullptr, nullptr);
  setLogFunction(FLUID_DBG, nullptr, nullptr);
}

std::string TakeErrors() {
  std::lock_guard lock(LinesMutex());
  std::string joined;
  for (const std::string& line : Lines()) {
    if (!joined.empty()) joined += '\n';
    joined += line;
  }
  Lines().clear();
  return joined;
}

}  // namespace varnel::fluid_log
