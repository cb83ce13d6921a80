// varnel-live as a user runs it, on a JACK server of the test's own (the
// dummy driver: no sound card needed): a probe sends scripted MIDI events
// with frame offsets into it and reads what comes out, byte for byte, in
// which cycle and at which frame. Each test starts its own server under a
// name of its own, so that tests run in parallel do not meet.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <iostream>
#include <regex>

#include "AllocationWatch.h"
#include "JackTestSupport.h"
#include "TestSupport.h"
#include "engine/SettingsFile.h"
#include "live/LiveMessages.h"

namespace varnel::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Ch1 mirrored around `base`; Ch3 asks to keep its register, which live
// play does not do (and says so once).
std::string SettingsFileText(const char* base) {
  SettingsFields fields = SettingsFields::Defaults();
  fields.SlopeText(0) = "-1";
  fields.BaseText(0) = base;
  fields.repairs[2].keepRegister = true;
  return SettingsText(fields);
}

void WriteText(const std::filesystem::path& path, const std::string& text) {
  WriteFile(path, Bytes(text.begin(), text.end()));
}

std::string Describe(const std::vector<ScriptedEvent>& events) {
  std::string text;
  for (const ScriptedEvent& event : events) {
    ReceivedEvent shown{0, event.frame, event.bytes};
    std::ostringstream line;
    PrintTo(shown, &line);
    text += "  " + line.str().substr(line.str().find("frame")) + "\n";
  }
  return text;
}

// The events expected in one cycle.
std::vector<ReceivedEvent> InCycle(jack_nframes_t cycle, const std::vector<ScriptedEvent>& events) {
  std::vector<ReceivedEvent> expected;
  for (const ScriptedEvent& event : events) expected.push_back({cycle, event.frame, event.bytes});
  return expected;
}

class LiveEndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Started()) << "the test's JACK server did not start (Debian: jackd2): " << server_.Problem();
    ASSERT_TRUE(probe_->Opened());
  }

  // Starts `program` between the probe's ports, with the settings file and
  // `extra` arguments; waits until it says it is connected.
  std::unique_ptr<ChildProcess> StartLive(const std::string& program, const std::vector<std::string>& environment = {},
                                          const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {program,         "--settings",   settingsFile_.string(), "--server",
                                     server_.Name(), "--connect-in", probe_->SendPort(),      "--connect-out",
                                     probe_->ReceivePort()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto live = std::make_unique<ChildProcess>(argv, errors_, environment);
    EXPECT_TRUE(WaitForText(errors_, "として接続しました", seconds(10))) << Errors();
    return live;
  }

  std::string Errors() const { return ReadText(errors_); }

  // The script: every kind of message passes or is mapped in the cycle it
  // came in, at its frame; the settings change (SIGHUP) while two keys are
  // held, whose note-offs and aftertouch still go where their note-ons went;
  // CC 123 ends Ch2's note; SIGTERM ends Ch1's note held under the new
  // settings, and the program exits 0.
  void PlayTheScript(ChildProcess& live) {
    const std::vector<ScriptedEvent> first = {
        {0, {0x90, 0x3C, 0x64}},   {0, {0xB0, 0x40, 0x7F}},   {17, {0x91, 0x45, 0x50}},
        {100, {0xA0, 0x3C, 0x30}}, {200, {0xE0, 0x00, 0x50}}, {255, {0x90, 0x43, 0x60}}};
    // Ch1 around D3 (62): 60 (3C) to 64 (40), 67 (43) to 57 (39).
    const std::vector<ScriptedEvent> firstOut = {
        {0, {0x90, 0x40, 0x64}},   {0, {0xB0, 0x40, 0x7F}},   {17, {0x91, 0x45, 0x50}},
        {100, {0xA0, 0x40, 0x30}}, {200, {0xE0, 0x00, 0x50}}, {255, {0x90, 0x39, 0x60}}};
    // After SIGHUP, Ch1 around C4 (72): 60 (3C) to 84 (54). The held keys
    // end where they started.
    const std::vector<ScriptedEvent> second = {
        {5, {0x80, 0x3C, 0x40}}, {6, {0x90, 0x3C, 0x64}}, {128, {0x90, 0x43, 0x00}}, {129, {0xA0, 0x3C, 0x20}}};
    const std::vector<ScriptedEvent> secondOut = {
        {5, {0x80, 0x40, 0x40}}, {6, {0x90, 0x54, 0x64}}, {128, {0x90, 0x39, 0x00}}, {129, {0xA0, 0x54, 0x20}}};
    const std::vector<ScriptedEvent> third = {{64, {0xB1, 0x7B, 0x00}}};
    const std::vector<ScriptedEvent> thirdOut = {{64, {0x81, 0x45, 0x40}}, {64, {0xB1, 0x7B, 0x00}}};
    const std::vector<ScriptedEvent> lastOut = {{0, {0x80, 0x54, 0x40}}};

    const std::optional<jack_nframes_t> firstCycle = probe_->Send(first);
    ASSERT_TRUE(firstCycle);
    std::vector<ReceivedEvent> expected = InCycle(*firstCycle, firstOut);
    EXPECT_EQ(probe_->WaitForReceived(expected.size(), seconds(2)), expected);

    WriteText(settingsFile_, SettingsFileText("72"));
    live.Signal(SIGHUP);
    ASSERT_TRUE(WaitForText(errors_, "設定を読み直して切り替えました", seconds(5))) << Errors();
    const std::optional<jack_nframes_t> secondCycle = probe_->Send(second);
    ASSERT_TRUE(secondCycle);
    for (const ReceivedEvent& event : InCycle(*secondCycle, secondOut)) expected.push_back(event);
    EXPECT_EQ(probe_->WaitForReceived(expected.size(), seconds(2)), expected);

    const std::optional<jack_nframes_t> thirdCycle = probe_->Send(third);
    ASSERT_TRUE(thirdCycle);
    for (const ReceivedEvent& event : InCycle(*thirdCycle, thirdOut)) expected.push_back(event);
    EXPECT_EQ(probe_->WaitForReceived(expected.size(), seconds(2)), expected);

    live.Signal(SIGTERM);
    EXPECT_EQ(live.WaitForExit(seconds(5)), 0) << Errors();
    const std::vector<ReceivedEvent> received = probe_->WaitForReceived(expected.size() + 1, seconds(2));
    ASSERT_EQ(received.size(), expected.size() + 1);
    // The last cycle, after every scripted one: its frame is the cycle's first.
    EXPECT_GT(received.back().cycle, *thirdCycle);
    EXPECT_EQ(received.back(), (ReceivedEvent{received.back().cycle, 0, lastOut[0].bytes}));

    std::cout << "in, cycle +0:\n" << Describe(first) << "out, the same cycle:\n" << Describe(firstOut)
              << "SIGHUP (Ch1 around 72)\nin:\n" << Describe(second) << "out, the same cycle:\n"
              << Describe(secondOut) << "in:\n" << Describe(third) << "out, the same cycle:\n" << Describe(thirdOut)
              << "SIGTERM\nout, a later cycle:\n" << Describe(lastOut);

    const std::string errors = Errors();
    EXPECT_EQ(CountOf(errors, text::kKeepRegisterNotLive), 1u) << errors;
    EXPECT_NE(errors.find("varnel-live: 終了しました"), std::string::npos) << errors;
  }

  TempDir folder_;
  const std::filesystem::path settingsFile_ = [this] {
    WriteText(folder_.Path("settings.json"), SettingsFileText("62"));
    return folder_.Path("settings.json");
  }();
  const std::filesystem::path errors_ = folder_.Path("errors.txt");
  JackServer server_{UniqueName("e2e")};
  std::unique_ptr<MidiProbe> probe_ = std::make_unique<MidiProbe>(server_.Name());
};

TEST_F(LiveEndToEnd, ScriptedSequenceComesOutMappedInTheSameCycles) {
  const auto live = StartLive(VARNEL_LIVE);
  PlayTheScript(*live);
}

#ifdef VARNEL_LIVE_WATCHED
// What the watched build counted (tests/live/AllocationWatch.cpp), as it
// printed it.
std::optional<varnel::test::RealtimeWatchCounts> ReadWatch(const std::string& errors) {
  std::smatch match;
  if (!std::regex_search(errors, match, std::regex(R"(realtime-watch: cycles=(\d+) allocations=(\d+) frees=(\d+))"))) {
    return std::nullopt;
  }
  return varnel::test::RealtimeWatchCounts{std::stoull(match[1]), std::stoull(match[2]), std::stoull(match[3])};
}

// The same script, in the build that counts allocations on the real-time
// thread while the process callback runs: not one.
TEST_F(LiveEndToEnd, NotOneAllocationOnTheRealTimeThread) {
  const auto live = StartLive(VARNEL_LIVE_WATCHED);
  PlayTheScript(*live);
  const std::optional<varnel::test::RealtimeWatchCounts> counts = ReadWatch(Errors());
  ASSERT_TRUE(counts) << Errors();
  // At least the script's three cycles and the last one.
  EXPECT_GE(counts->cycles, 4u);
  EXPECT_EQ(counts->allocations, 0u);
  EXPECT_EQ(counts->frees, 0u);
}

// The count sees an allocation made inside the callback.
TEST_F(LiveEndToEnd, TheAllocationWatchSeesAnAllocationInTheCallback) {
  const auto live = StartLive(VARNEL_LIVE_WATCHED, {"VARNEL_WATCH_ALLOCATE_IN_CYCLE=1"});
  EXPECT_TRUE(probe_->Send({{0, {0x90, 0x3C, 0x64}}}));
  live->Signal(SIGTERM);
  EXPECT_EQ(live->WaitForExit(seconds(5)), 0);
  const std::optional<varnel::test::RealtimeWatchCounts> counts = ReadWatch(Errors());
  ASSERT_TRUE(counts) << Errors();
  EXPECT_GT(counts->cycles, 0u);
  EXPECT_GE(counts->allocations, counts->cycles);
  EXPECT_GE(counts->frees, counts->cycles);
}
#endif

// A server that goes away is said, the program keeps running and connects
// again when a server of that name is back.
TEST_F(LiveEndToEnd, LostServerIsSaidAndTheProgramConnectsAgain) {
  const auto live = StartLive(VARNEL_LIVE);
  server_.Stop();
  // The probe's clients went with the server: closed before a new one starts.
  probe_.reset();
  EXPECT_TRUE(WaitForText(errors_, text::kJackServerLost, seconds(5))) << Errors();
  EXPECT_TRUE(live->Running());
  const JackServer again(server_.Name());
  ASSERT_TRUE(again.Started()) << again.Problem();
  EXPECT_TRUE(WaitForText(errors_, "に再び接続しました", seconds(5))) << Errors();
  live->Signal(SIGINT);
  EXPECT_EQ(live->WaitForExit(seconds(5)), 0) << Errors();
}

}  // namespace
}  // namespace varnel::test
