// JACK's library as the live client calls it: through a table of its
// functions. varnel-live links the library and fills the table with the
// linked functions; the desktop program opens the library by its file name
// when live play first starts, so that a start of the program that plays
// nothing live loads none of it (nor waits for the dynamic loader to).
#pragma once

#include <jack/jack.h>
#include <jack/midiport.h>

#include <string>

namespace varnel::live {

// Every JACK function the live client calls.
#define VARNEL_JACK_FUNCTIONS(X) \
  X(jack_set_error_function)     \
  X(jack_set_info_function)      \
  X(jack_client_open)            \
  X(jack_client_close)           \
  X(jack_get_client_name)        \
  X(jack_activate)               \
  X(jack_deactivate)             \
  X(jack_set_process_callback)   \
  X(jack_set_xrun_callback)      \
  X(jack_on_info_shutdown)       \
  X(jack_port_register)          \
  X(jack_port_name)              \
  X(jack_port_by_name)           \
  X(jack_port_is_mine)           \
  X(jack_port_connected_to)      \
  X(jack_port_get_buffer)        \
  X(jack_get_ports)              \
  X(jack_free)                   \
  X(jack_connect)                \
  X(jack_disconnect)             \
  X(jack_midi_get_event_count)   \
  X(jack_midi_event_get)         \
  X(jack_midi_clear_buffer)      \
  X(jack_midi_max_event_size)    \
  X(jack_midi_event_reserve)

// The functions, each named and typed as JACK declares it.
struct JackLibrary {
#define VARNEL_JACK_POINTER(name) decltype(&::name) name = nullptr;
  VARNEL_JACK_FUNCTIONS(VARNEL_JACK_POINTER)
#undef VARNEL_JACK_POINTER
};

// The file name of JACK's library that the program was built with (its
// SONAME, "libjack.so.0"), as the dynamic loader finds it: jackd2's, or
// PipeWire's under pw-jack, which puts its own first in the loader's path.
extern const char* const kJackLibrary;

// The linked library's functions (JackLinked.cpp, in the programs that link
// JACK's library), with JACK's messages silenced as below.
const JackLibrary& LinkedJackLibrary();

// Silences JACK's own messages (English, for developers): the program says
// what matters itself.
void SilenceJackMessages(const JackLibrary& library);

// Opens the library `file` (a file name the dynamic loader looks up, or a
// path) and finds every function above in it; JACK's own messages (English,
// for developers) are silenced, as the program says what matters itself. A
// library that opened stays open for the rest of the process and later
// calls return the same table.
// Nothing, and the dynamic loader's words in `problem`, when it cannot be
// opened or lacks a function; the next call tries again.
const JackLibrary* LoadJackLibrary(const std::string& file, std::string& problem);

}  // namespace varnel::live
