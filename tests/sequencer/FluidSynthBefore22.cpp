// A stand-in for a FluidSynth older than 2.2, whose player has no tick
// callback: every function the sequencer takes from the library is here
// except fluid_player_set_tick_callback. The sequencer must refuse it when
// it opens the library, before calling any of these, so none is meant to
// run.
#include <cstdlib>

#define VARNEL_NOT_CALLED(name) \
  extern "C" void name() { std::abort(); }

VARNEL_NOT_CALLED(fluid_set_log_function)
VARNEL_NOT_CALLED(new_fluid_settings)
VARNEL_NOT_CALLED(delete_fluid_settings)
VARNEL_NOT_CALLED(fluid_settings_setnum)
VARNEL_NOT_CALLED(fluid_settings_setstr)
VARNEL_NOT_CALLED(new_fluid_synth)
VARNEL_NOT_CALLED(delete_fluid_synth)
VARNEL_NOT_CALLED(fluid_is_soundfont)
VARNEL_NOT_CALLED(fluid_synth_sfload)
VARNEL_NOT_CALLED(fluid_synth_write_float)
VARNEL_NOT_CALLED(new_fluid_player)
VARNEL_NOT_CALLED(delete_fluid_player)
VARNEL_NOT_CALLED(fluid_player_add_mem)
VARNEL_NOT_CALLED(fluid_player_set_playback_callback)
VARNEL_NOT_CALLED(fluid_player_play)
VARNEL_NOT_CALLED(fluid_player_stop)
VARNEL_NOT_CALLED(fluid_player_seek)
VARNEL_NOT_CALLED(fluid_player_get_status)
VARNEL_NOT_CALLED(fluid_player_get_total_ticks)
VARNEL_NOT_CALLED(new_fluid_audio_driver)
VARNEL_NOT_CALLED(delete_fluid_audio_driver)
VARNEL_NOT_CALLED(fluid_synth_noteon)
VARNEL_NOT_CALLED(fluid_synth_noteoff)
VARNEL_NOT_CALLED(fluid_synth_key_pressure)
VARNEL_NOT_CALLED(fluid_synth_cc)
VARNEL_NOT_CALLED(fluid_synth_program_change)
VARNEL_NOT_CALLED(fluid_synth_channel_pressure)
VARNEL_NOT_CALLED(fluid_synth_pitch_bend)
