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

void Install() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    fluid_set_log_function(FLUID_PANIC, KeepError, nullptr);
    fluid_set_log_function(FLUID_ERR, KeepError, nullptr);
    // No function: FluidSynth drops these levels.
    fluid_set_log_function(FLUID_WARN, nullptr, nullptr);
    fluid_set_log_function(FLUID_INFO, nullptr, nullptr);
    fluid_set_log_function(FLUID_DBG, nullptr, nullptr);
  });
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
