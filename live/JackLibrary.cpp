#include "live/JackLibrary.h"

#include <dlfcn.h>

#include <map>
#include <memory>
#include <mutex>

namespace varnel::live {

const char* const kJackLibrary = VARNEL_JACK_LIBRARY;

namespace {

void Quiet(const char*) {}

}  // namespace

void SilenceJackMessages(const JackLibrary& library) {
  library.jack_set_error_function(Quiet);
  library.jack_set_info_function(Quiet);
}

namespace {

// Every function of the table from the library `handle`; nothing, and which
// is missing in `problem`, when one is not there.
std::unique_ptr<JackLibrary> FindFunctions(void* handle, std::string& problem) {
  auto library = std::make_unique<JackLibrary>();
#define VARNEL_JACK_FIND(name)                                                       \
  dlerror();                                                                         \
  library->name = reinterpret_cast<decltype(library->name)>(dlsym(handle, #name));   \
  if (library->name == nullptr) {                                                    \
    const char* said = dlerror();                                                    \
    problem = said != nullptr ? said : #name;                                        \
    return nullptr;                                                                  \
  }
  VARNEL_JACK_FUNCTIONS(VARNEL_JACK_FIND)
#undef VARNEL_JACK_FIND
  return library;
}

}  // namespace

const JackLibrary* LoadJackLibrary(const std::string& file, std::string& problem) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<const JackLibrary>> loaded;
  const std::lock_guard lock(mutex);
  if (const auto found = loaded.find(file); found != loaded.end()) return found->second.get();

  // Local: JACK's symbols are for the live client alone, reached by the table.
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* said = dlerror();
    problem = said != nullptr ? said : file;
    return nullptr;
  }
  std::unique_ptr<const JackLibrary> library = FindFunctions(handle, problem);
  if (library == nullptr) {
    dlclose(handle);  // no function of it was called: it goes as it came
    return nullptr;
  }
  SilenceJackMessages(*library);
  return loaded.emplace(file, std::move(library)).first->second.get();
}

}  // namespace varnel::live
