// Listening to a song two ways, the original file and its conversion, to
// compare them. Each version plays on a sequencer of its own, and one sounds
// at a time. A conversion changes only note bytes, so a tick of one file is
// the same moment in the other: switching versions while playing goes on at
// the same tick, and the listener hears the same bar both ways.
//
// Like the sequencer, it has no Qt and all calls come from one thread.
#pragma once

#include <string>

#include "platform/sequencer/Sequencer.h"

namespace varnel {

enum class SongVersion { kOriginal, kConverted };

class ABPlayer {
 public:
  explicit ABPlayer(const SequencerOptions& options = {});

  // Closes what was open, then opens both files stopped at their start. On a
  // DeviceError both stay closed. The chosen version stays as it was.
  void Open(const std::string& original, const std::string& converted);
  void Close();
  bool IsOpen() const;

  // The version that plays. Choosing the other one while playing stops the
  // one and starts the other at the tick the first had reached.
  void Choose(SongVersion version);
  SongVersion Chosen() const { return chosen_; }

  // The commands throw DeviceError while closed.
  // Plays the chosen version from the position; from the start when it had
  // played to its end.
  void Play();
  // Stops and goes back to the start.
  void Stop();
  // Moves the position of the chosen version; playing goes on from there.
  void Seek(int tick);

  // The chosen version's; false and 0 while closed.
  bool IsPlaying() const;
  int Position() const;
  int Length() const;

  // Each version's device, for tests that render its sound themselves.
  Sequencer& Device(SongVersion version) { return version == SongVersion::kOriginal ? original_ : converted_; }

 private:
  Sequencer& ChosenDevice() { return Device(chosen_); }
  const Sequencer& ChosenDevice() const;

  Sequencer original_;
  Sequencer converted_;
  SongVersion chosen_ = SongVersion::kOriginal;
};

}  // namespace varnel
