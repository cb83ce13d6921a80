// The end of live play when one cycle cannot hold every note-off: the live
// client's process callback driven by the test, cycle by cycle, through a
// table of stand-ins for JACK's functions whose output holds few events.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "engine/ChannelSettings.h"
#include "engine/LiveMap.h"
#include "live/JackLibrary.h"
#include "live/JackLive.h"

namespace varnel::live {
namespace {

using Message = std::vector<uint8_t>;

// One server with one client: what the callback reads in a cycle, and what it
// writes, into an output with room for `outputRoom` events.
struct FakeServer {
  JackProcessCallback process = nullptr;
  void* client = nullptr;
  std::vector<Message> input;
  std::vector<Message> output;
  size_t outputRoom = 0;
  std::array<uint8_t, 3> written{};
};
FakeServer server;

// Distinct addresses for the handles the client only passes back.
char clientHandle;
char inputPort;
char outputPort;

jack_client_t* OpenClient(const char*, jack_options_t, jack_status_t*, ...) {
  return reinterpret_cast<jack_client_t*>(&clientHandle);
}

// The table lives as long as the program: the client keeps a reference.
const JackLibrary& FakeJack() {
  static JackLibrary jack;
  jack.jack_client_open = OpenClient;
  jack.jack_client_close = [](jack_client_t*) { return 0; };
  jack.jack_port_register = [](jack_client_t*, const char* name, const char*, unsigned long, unsigned long) {
    return reinterpret_cast<jack_port_t*>(std::strcmp(name, "midi_in") == 0 ? &inputPort : &outputPort);
  };
  jack.jack_set_process_callback = [](jack_client_t*, JackProcessCallback process, void* client) {
    server.process = process;
    server.client = client;
    return 0;
  };
  jack.jack_set_xrun_callback = [](jack_client_t*, JackXRunCallback, void*) { return 0; };
  jack.jack_on_info_shutdown = [](jack_client_t*, JackInfoShutdownCallback, void*) {};
  jack.jack_activate = [](jack_client_t*) { return 0; };
  jack.jack_deactivate = [](jack_client_t*) { return 0; };
  jack.jack_port_get_buffer = [](jack_port_t* port, jack_nframes_t) -> void* { return port; };
  jack.jack_midi_clear_buffer = [](void*) {};
  jack.jack_midi_get_event_count = [](void* port) {
    return port == &inputPort ? static_cast<uint32_t>(server.input.size()) : 0u;
  };
  jack.jack_midi_event_get = [](jack_midi_event_t* event, void*, uint32_t index) {
    Message& message = server.input[index];
    *event = {.time = index, .size = message.size(), .buffer = message.data()};
    return 0;
  };
  jack.jack_midi_max_event_size = [](void*) -> size_t { return server.output.size() < server.outputRoom ? 3 : 0; };
  jack.jack_midi_event_reserve = [](void*, jack_nframes_t, size_t size) -> jack_midi_data_t* {
    if (server.output.size() >= server.outputRoom) return nullptr;
    server.output.emplace_back(size);
    return server.output.back().data();
  };
  return jack;
}

// One cycle with these input messages; what it wrote.
std::vector<Message> Cycle(std::vector<Message> input) {
  server.input = std::move(input);
  server.output.clear();
  server.process(256, server.client);
  return server.output;
}

// Every note-on that went out has a note-off after it on its channel and key.
void ExpectEveryNoteEnded(const std::vector<Message>& sent) {
  std::map<std::pair<int, int>, int> sounding;
  for (const Message& message : sent) {
    const int kind = message[0] & 0xF0;
    if (kind != 0x80 && kind != 0x90) continue;
    const bool on = kind == 0x90 && message[2] > 0;
    int& count = sounding[{message[0] & 0x0F, message[1]}];
    count = on ? count + 1 : 0;
  }
  for (const auto& [key, count] : sounding) EXPECT_EQ(count, 0) << "channel " << key.first << " key " << key.second;
}

// Stopping while 40 notes sound, with room for 16 events a cycle: the end
// takes three cycles. A note-on that comes in the second one, on a key the
// end has passed already, must not go out to sound for ever.
TEST(JackLiveEnding, ANoteStartedWhileTheEndTakesSeveralCyclesDoesNotHang) {
  server = FakeServer{};
  server.outputRoom = 64;
  OpenProblem problem{};
  std::unique_ptr<JackLive> live =
      JackLive::Open("", std::make_unique<const LiveRules>(ReadSettings(SettingsFields::Defaults())), problem, FakeJack());
  ASSERT_NE(live, nullptr);

  std::vector<Message> sent;
  std::vector<Message> notes;
  for (uint8_t key = 60; key < 100; ++key) notes.push_back({0x90, key, 100});
  for (const Message& message : Cycle(notes)) sent.push_back(message);
  ASSERT_EQ(sent.size(), 40u);

  server.outputRoom = 16;
  std::thread stopper([&] { EXPECT_TRUE(live->Stop(std::chrono::seconds(5))); });
  // The first ending cycle: its own input is mapped, then the end begins.
  while (sent.size() == 40) {
    for (const Message& message : Cycle({})) sent.push_back(message);
  }
  // Later ones: key 61 has been ended already.
  for (int cycle = 0; cycle < 10; ++cycle) {
    for (const Message& message : Cycle({{0x90, 61, 90}})) sent.push_back(message);
  }
  stopper.join();
  ExpectEveryNoteEnded(sent);
}

}  // namespace
}  // namespace varnel::live
