/*
 * Playing commands and queries go to the sequencer that chosen_ names, while Open and Close act on
 * both. If either file fails, Open closes both, so IsOpen need ask only the chosen one.
 */
#include "platform/sequencer/ABPlayer.h"

namespace varnel {

ABPlayer::ABPlayer(const SequencerOptions& options) : original_(options), converted_(options) {}

void ABPlayer::Open(const std::string& original, const std::string& converted) {
  Close();
  try {
    original_.Open(original);
    converted_.Open(converted);
  } catch (const DeviceError&) {
    Close();
    throw;
  }
}

void ABPlayer::Close() {
  original_.Close();
  converted_.Close();
}

bool ABPlayer::IsOpen() const { return ChosenDevice().State() != SequencerState::Closed; }

void ABPlayer::Choose(SongVersion version) {
  if (version == chosen_) return;
  if (!IsOpen()) {
    chosen_ = version;
    return;
  }
  Sequencer& from = ChosenDevice();
  // State and tick are read before Stop ends the playing. Switching at tick 960 while playing
  // seeks the other device to 960 and starts it; otherwise it only takes over the position.
  const bool playing = from.State() == SequencerState::Playing;
  const int tick = from.Position();
  from.Stop();
  chosen_ = version;
  Sequencer& to = ChosenDevice();
  to.Seek(tick);
  if (playing) to.Play();
}

void ABPlayer::Play() {
  Sequencer& device = ChosenDevice();
  if (device.State() == SequencerState::Playing) return;
  // Without this, playing from the end would have nothing left to sound.
  if (device.Position() >= device.Length()) device.Rewind();
  device.Play();
}

void ABPlayer::Stop() {
  Sequencer& device = ChosenDevice();
  device.Stop();
  device.Rewind();
}

void ABPlayer::Seek(int tick) { ChosenDevice().Seek(tick); }

bool ABPlayer::IsPlaying() const { return ChosenDevice().State() == SequencerState::Playing; }
int ABPlayer::Position() const { return ChosenDevice().Position(); }
int ABPlayer::Length() const { return ChosenDevice().Length(); }

const Sequencer& ABPlayer::ChosenDevice() const {
  return chosen_ == SongVersion::kOriginal ? original_ : converted_;
}

}  // namespace varnel
