/*
 * Fills the table of JACK functions with the addresses of the linked symbols.
 */
#include "live/JackLibrary.h"

namespace varnel::live {

const JackLibrary& LinkedJackLibrary() {
  // Runs once, at the first call, even when threads race.
  static const JackLibrary linked = [] {
    JackLibrary library;
#define VARNEL_JACK_LINKED(name) library.name = &::name;
    VARNEL_JACK_FUNCTIONS(VARNEL_JACK_LINKED)
#undef VARNEL_JACK_LINKED
    SilenceJackMessages(library);
    return library;
  }();
  return linked;
}

}  // namespace varnel::live
