// How long a program takes from its start until its main window is on the
// screen, as the X server sees it: this program starts the other one, and
// the X server tells it when a window of that process is mapped and when
// something is first drawn into it.
//
//   startup_watch PROGRAM [ARGUMENT]...
//
// Prints one line: "mapped MS drawn MS cpu MS", milliseconds from just
// before the program is started. "mapped" is the MapNotify of the first
// top-level, not override-redirect window whose _NET_WM_PID is the started
// process; "drawn" is the first DAMAGE extension report on that window after
// it was mapped (the first picture the program puts into it: the server
// paints no background into Qt's windows). Both are events the X server
// sends to this process when it carries out the program's requests, so the
// program can neither hurry nor hide them; what the program does after the
// window is drawn is not counted. "cpu" is the processor time the program's
// threads had used when the map was seen (their schedstat), which other
// work on the machine changes less than the elapsed time. The program is
// then ended with SIGTERM.
//
// Needs a display without a window manager (a bare Xvfb), which would
// otherwise take the map request over. Exits with 1 when the program ends
// or takes longer than 30 seconds before its window is drawn.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

extern char** environ;

namespace {

constexpr int kGiveUpMs = 30'000;

double NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t Atom(xcb_connection_t* x, const char* name) {
  const Reply<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr),
      &std::free);
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The process that says it owns the window (Qt sets _NET_WM_PID on every
// window it creates); nothing for a window that does not say.
std::optional<pid_t> WindowPid(xcb_connection_t* x, xcb_window_t window, xcb_atom_t netWmPid) {
  const Reply<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(x, xcb_get_property(x, 0, window, netWmPid, XCB_ATOM_CARDINAL, 0, 1), nullptr),
      &std::free);
  if (!reply || xcb_get_property_value_length(reply.get()) != 4) return std::nullopt;
  return static_cast<pid_t>(*static_cast<const uint32_t*>(xcb_get_property_value(reply.get())));
}

// The processor time that the threads of `pid` have used so far, in ms.
double ProcessorMs(pid_t pid) {
  double ns = 0;
  std::error_code unknown;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", unknown)) {
    std::ifstream schedstat(task.path() / "schedstat");
    double onCpu = 0;
    if (schedstat >> onCpu) ns += onCpu;
  }
  return ns / 1e6;
}

struct Times {
  double mapped = -1;
  double drawn = -1;
  double processor = -1;  // used by the program when it was mapped
};

class Watch {
 public:
  explicit Watch(xcb_connection_t* x) : x_(x) {}

  // Follows the root's children from now on: their creation and mapping,
  // and the damage done to each.
  bool Start() {
    const xcb_query_extension_reply_t* damage = xcb_get_extension_data(x_, &xcb_damage_id);
    if (damage == nullptr || !damage->present) {
      std::fprintf(stderr, "startup_watch: the X server has no DAMAGE extension\n");
      return false;
    }
    damageEvent_ = damage->first_event + XCB_DAMAGE_NOTIFY;
    free(xcb_damage_query_version_reply(x_, xcb_damage_query_version(x_, 1, 1), nullptr));
    netWmPid_ = Atom(x_, "_NET_WM_PID");
    root_ = xcb_setup_roots_iterator(xcb_get_setup(x_)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    const Reply<xcb_generic_error_t> error(
        xcb_request_check(x_, xcb_change_window_attributes_checked(x_, root_, XCB_CW_EVENT_MASK, &mask)), &std::free);
    if (error) {
      std::fprintf(stderr, "startup_watch: cannot follow the root window's children\n");
      return false;
    }
    return true;
  }

  // Takes the events until the window of `child` is drawn, the child ends
  // or the time is up.
  std::optional<Times> Follow(pid_t child, double start) {
    Times times;
    const int fd = xcb_get_file_descriptor(x_);
    while (NowMs() - start < kGiveUpMs) {
      while (xcb_generic_event_t* raw = xcb_poll_for_event(x_)) {
        const Reply<xcb_generic_event_t> event(raw, &std::free);
        Take(*event, child, start, times);
        if (times.drawn >= 0) return times;
      }
      if (xcb_connection_has_error(x_)) return std::nullopt;
      if (waitpid(child, nullptr, WNOHANG) == child) {
        std::fprintf(stderr, "startup_watch: the program ended before its window was drawn\n");
        return std::nullopt;
      }
      pollfd wait{fd, POLLIN, 0};
      poll(&wait, 1, 50);  // wakes at once on an event; the timeout only looks at the child
    }
    std::fprintf(stderr, "startup_watch: no window drawn within %d ms\n", kGiveUpMs);
    return std::nullopt;
  }

 private:
  void Take(const xcb_generic_event_t& event, pid_t child, double start, Times& times) {
    const uint8_t type = event.response_type & 0x7f;
    if (type == XCB_CREATE_NOTIFY) {
      const auto& created = reinterpret_cast<const xcb_create_notify_event_t&>(event);
      // Damage is followed from the window's creation, before anything can be drawn in it.
      if (created.parent == root_ && !created.override_redirect) {
        xcb_damage_create(x_, xcb_generate_id(x_), created.window, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
        xcb_flush(x_);
      }
    } else if (type == XCB_MAP_NOTIFY && times.mapped < 0) {
      const double at = NowMs() - start;
      const auto& mapped = reinterpret_cast<const xcb_map_notify_event_t&>(event);
      if (!mapped.override_redirect && WindowPid(x_, mapped.window, netWmPid_) == child) {
        times.mapped = at;
        times.processor = ProcessorMs(child);
        window_ = mapped.window;
      }
    } else if (type == damageEvent_ && times.mapped >= 0) {
      const auto& damaged = reinterpret_cast<const xcb_damage_notify_event_t&>(event);
      if (damaged.drawable == window_) times.drawn = NowMs() - start;
    }
  }

  xcb_connection_t* x_;
  xcb_window_t root_ = XCB_NONE;
  xcb_window_t window_ = XCB_NONE;
  xcb_atom_t netWmPid_ = XCB_ATOM_NONE;
  uint8_t damageEvent_ = 0;
};

void End(pid_t child) {
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: startup_watch PROGRAM [ARGUMENT]...\n");
    return 2;
  }
  xcb_connection_t* x = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(x)) {
    std::fprintf(stderr, "startup_watch: cannot open the display\n");
    return 2;
  }
  Watch watch(x);
  if (!watch.Start()) return 2;

  const double start = NowMs();
  pid_t child = 0;
  if (const int error = posix_spawnp(&child, argv[1], nullptr, nullptr, argv + 1, environ); error != 0) {
    std::fprintf(stderr, "startup_watch: cannot start %s: %s\n", argv[1], std::strerror(error));
    return 2;
  }
  const std::optional<Times> times = watch.Follow(child, start);
  End(child);
  xcb_disconnect(x);
  if (!times) return 1;
  std::printf("mapped %.1f drawn %.1f cpu %.1f\n", times->mapped, times->drawn, times->processor);
  return 0;
}
