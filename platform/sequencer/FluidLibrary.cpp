#include "platform/sequencer/FluidLibrary.h"

#include <dlfcn.h>

#include <map>
#include <memory>
#include <mutex>

#include "platform/sequencer/FluidLog.h"
#include "platform/sequencer/Sequencer.h"
#include "platform/sequencer/SequencerMessages.h"

namespace varnel {

const char* const kFluidSynthLibrary = VARNEL_FLUIDSYNTH_LIBRARY;

namespace fluid {
namespace {

// "text: file", then the dynamic loader's own words.
[[noreturn]] void ThrowUnusable(const std::string& file, const char* loaderSays) {
  std::string message = std::string(text::kSynthLibraryUnusable) + ": " + file;
  if (loaderSays != nullptr) message.append("\n(").append(loaderSays).append(")");
  throw DeviceError(DeviceFault::kSynthLibraryUnusable, message);
}

// Every function of the table from the library `handle`.
Library FindFunctions(void* handle, const std::string& file) {
  Library library;
#define VARNEL_FLUID_FIND(name)                                                                \
  dlerror();                                                                                   \
  library.name = reinterpret_cast<decltype(library.name)>(dlsym(handle, #name));               \
  if (library.name == nullptr) ThrowUnusable(file, dlerror());
  VARNEL_FLUID_FUNCTIONS(VARNEL_FLUID_FIND)
#undef VARNEL_FLUID_FIND
  return library;
}

}  // namespace

const Library& Load(const std::string& file) {
  // By file name, as asked; the sequencer's calls all come from one thread,
  // the guard is for tests that make sequencers elsewhere.
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<const Library>> loaded;
  std::lock_guard lock(mutex);
  if (const auto found = loaded.find(file); found != loaded.end()) return *found->second;

  // Local: FluidSynth's symbols are for the sequencer alone, reached by the table.
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) ThrowUnusable(file, dlerror());
  std::unique_ptr<const Library> library;
  try {
    library = std::make_unique<const Library>(FindFunctions(handle, file));
  } catch (...) {
    dlclose(handle);  // no function of it was called: it goes as it came
    throw;
  }
  fluid_log::Install(library->fluid_set_log_function);
  return *loaded.emplace(file, std::move(library)).first->second;
}

}  // namespace fluid
}  // namespace varnel
