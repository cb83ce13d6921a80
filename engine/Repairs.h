// The repairs a channel's settings may ask for, worked out from a reading of
// the file before the byte pass: the register (whole octaves that bring the
// channel's results back to where its notes were), and the edits that take
// collisions out (notes ended early, or note events left out).
//
// Both follow the report's definitions (NoteClassifier.h): note events in
// time order (absolute tick, then track, then position in the track); a
// note-on with velocity above 0 starts a note, a note-off or a note-on with
// velocity 0 ends the earliest started note still sounding on its key; a
// collision is a note start on a channel that is not muted whose output key
// sounds already from a different input key. What each channel's repairs do
// depends on that channel's events alone.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/ChannelSettings.h"
#include "engine/NoteClassifier.h"
#include "engine/NoteReader.h"

namespace varnel {

// Counts each channel's note starts by input key (note bytes 0..255): what
// the register and the log's counts of folded notes are worked out from.
class NoteStartCounter : public NoteVisitor {
 public:
  void Visit(std::span<const NoteEvent> events) override;
  void Restart() override { starts_ = {}; }

  uint64_t Starts(int channel, uint8_t key) const { return starts_[channel][key]; }
  uint64_t Starts(int channel) const;

  // Each channel that keeps its register gets its octaves (k), from the
  // notes counted: the results before the register and range steps against
  // the input notes. Other channels get 0.
  void FindRegisters(TChannelSettings& settings) const;

 private:
  std::array<std::array<uint64_t, kNoteByteCount>, kChannelCount> starts_{};
};

// One change to the file at a note event, which NoteEvent::offset names.
struct NoteEdit {
  enum class Kind : uint8_t {
    kEndSoundingFirst,  // a colliding note-on: note-offs end the notes on its output key just before it
    kLeaveOutStart,     // a colliding note-on, left out
    kLeaveOutEnd,       // a note-off (or note-on with velocity 0), left out
  };
  uint64_t offset = 0;
  Kind kind = Kind::kLeaveOutEnd;
  uint8_t channel = 0;
  uint8_t outputKey = 0;  // kEndSoundingFirst: the key whose notes end
  // kEndSoundingFirst: how many note-offs, one per sounding note. More than
  // a uint32_t holds come as several edits at one offset, whose note-offs
  // add up: that keeps an edit to 16 bytes, and a file has millions.
  uint32_t noteOffs = 0;

  bool operator==(const NoteEdit&) const = default;
};
static_assert(sizeof(NoteEdit) == 16);

// Plans the edits of the channels that repair collisions, following what
// sounds in the output as repaired so far (a note that a repair ended is no
// longer sounding; a note left out never sounded):
//   - shorten: at a colliding note-on, note-offs end every note sounding on
//     its output key, one per note; the notes they end have their own
//     note-offs (paired with the earliest started note still sounding on
//     their input key) left out when they come;
//   - merge: the colliding note-on is left out, and so is the next note-off
//     on its output key, whatever its input key.
// Muted channels have no collisions and are left alone.
//
// Memory: per channel and key a few counts; the edits, one per repair or
// note-off left out.
class CollisionPlanner : public NoteVisitor {
 public:
  // Without `keepEdits` it only counts the repairs, as a report does.
  explicit CollisionPlanner(const TChannelSettings& settings, bool keepEdits = true);

  void Visit(std::span<const NoteEvent> events) override;
  void Restart() override;

  // Makes room at once for as many edits as a file of `bytes` can need, up
  // to a limit: the edits' vector then does not move as it grows. Room not
  // filled is address space only, which the system gives no memory until
  // it is written.
  void ExpectFileBytes(uint64_t bytes);

  // Also follows the output as the repairs leave it, through a classifier of
  // its own, for CollisionsLeft; before the first Visit. Costs a second
  // classification of the repaired channels' events, which only a report
  // asks for.
  void CountCollisionsLeft();

  // Whether `channel` repairs its collisions (a muted channel has none).
  bool Repairs(int channel) const { return repairs_[channel] != CollisionRepair::kKeep; }
  // Note-ons repaired, per channel.
  uint64_t Repaired(int channel) const { return repaired_[channel]; }
  // The collisions in the output of a channel that repairs them, as the
  // classifier counts them on the events the output has: those left out
  // are not there, the note-offs put in are (CountCollisionsLeft).
  uint64_t CollisionsLeft(int channel) const { return left_ ? left_->Collisions(channel) : 0; }
  // The edits in the order of their offsets in the file.
  std::vector<NoteEdit> TakeEdits();

 private:
  // The notes sounding on one input key, earliest first, as runs of notes
  // that a repair has ended or not. A repair ends every note of a key at
  // once, so a key holds two runs at most: ended ones, then live ones.
  struct InputKey {
    uint64_t ended = 0;
    uint64_t live = 0;
  };
  // What sounds on one output key in the output: notes of one input key
  // (a second one would have been a collision, and repaired).
  struct OutputKey {
    uint64_t sounding = 0;
    uint8_t inputKey = 0;
    uint64_t skips = 0;  // merge: note-offs still to leave out
  };

  // What the planner did at the event last taken, for the classifier of
  // the output (left_).
  struct LastEdit {
    bool made = false;
    NoteEdit::Kind kind = NoteEdit::Kind::kLeaveOutEnd;
    uint64_t noteOffs = 0;
  };

  void VisitFollowingOutput(std::span<const NoteEvent> events);
  void FollowOutput(const NoteEvent& event);
  // Inlined into both visits: called from two places, the compiler would
  // otherwise make them calls, and the plain visit of every note event would
  // pay for them (bench/repair-speed.sh).
  [[gnu::always_inline]] inline void Shorten(const NoteEvent& event, uint8_t outputKey);
  [[gnu::always_inline]] inline void Merge(const NoteEvent& event, uint8_t outputKey);
  void Edit(const NoteEvent& event, NoteEdit::Kind kind, uint8_t outputKey = 0, uint64_t noteOffs = 0);

  KeyRules rules_;
  std::array<CollisionRepair, kChannelCount> repairs_{};  // kKeep also for muted channels
  std::array<std::array<InputKey, kNoteByteCount>, kChannelCount> inputKeys_{};
  std::array<std::array<OutputKey, kKeyCount>, kChannelCount> outputKeys_{};
  std::array<uint64_t, kChannelCount> repaired_{};
  const bool keepEdits_;
  std::vector<NoteEdit> edits_;
  std::optional<NoteClassifier> left_;
  LastEdit last_;
};

// Some channel keeps its register; some channel repairs its collisions.
bool KeepsAnyRegister(const TChannelSettings& settings);
bool RepairsAnyCollisions(const TChannelSettings& settings);

// Gives each channel that keeps its register its octaves, from a reading of
// `file` (none where no channel keeps its register).
void FindRegisters(TChannelSettings& settings, PositionalSource& file, bool readRunningStatus);

// What a conversion's repairs come to, worked out by reading its input
// before the pass (up to where the pass stops, for a file that stops).
struct RepairPlan {
  // The settings with each channel's register found.
  TChannelSettings settings;
  // For the pass, in the order of their offsets.
  std::vector<NoteEdit> edits;
  // Per channel: notes folded into the range, notes moved by the register
  // (every note of a channel whose octaves are not 0), collisions repaired.
  std::array<uint64_t, kChannelCount> folded{};
  std::array<uint64_t, kChannelCount> movedByRegister{};
  std::array<uint64_t, kChannelCount> repaired{};
};

// Reads `file` once, or twice where a channel keeps its register and
// another (or the same) repairs collisions: the register changes the keys
// that collide.
RepairPlan PlanRepairs(const TChannelSettings& settings, PositionalSource& file, bool readRunningStatus);

// The log lines that follow a conversion with repairs: one for each channel
// whose range or repairs are not the defaults.
void LogRepairs(const RepairPlan& plan, ConversionLog& log);

}  // namespace varnel
