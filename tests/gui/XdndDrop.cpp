// Drops files on an X11 window the way a file manager does: as the source
// of a drag under the XDND protocol (freedesktop.org, version 5), offering
// them as text/uri-list. The window's program sees an ordinary drop: a drag
// entering at the point, moving, then dropped, and it fetches the data
// through the X selection XdndSelection. xdotool cannot drag from a file
// manager; this is the drag a file manager would make.
//
//   xdnd-drop WINDOW X Y FILE...
//
// WINDOW is the window's X id (as xdotool prints it), X and Y a point on
// the screen inside it. Exits with 0 when the window accepted the drop and
// said it had finished, 1 when it refused the drag or the drop, 2 for a
// wrong command line or no display, 3 when the window did not answer in
// time.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

constexpr long kVersion = 5;
constexpr int kAnswerMs = 10000;

struct Atoms {
  explicit Atoms(Display* display)
      : aware(XInternAtom(display, "XdndAware", False)),
        enter(XInternAtom(display, "XdndEnter", False)),
        position(XInternAtom(display, "XdndPosition", False)),
        status(XInternAtom(display, "XdndStatus", False)),
        leave(XInternAtom(display, "XdndLeave", False)),
        drop(XInternAtom(display, "XdndDrop", False)),
        finished(XInternAtom(display, "XdndFinished", False)),
        selection(XInternAtom(display, "XdndSelection", False)),
        copy(XInternAtom(display, "XdndActionCopy", False)),
        uriList(XInternAtom(display, "text/uri-list", False)),
        timestamp(XInternAtom(display, "VARNEL_XDND_TIME", False)) {}
  Atom aware, enter, position, status, leave, drop, finished, selection, copy, uriList, timestamp;
};

// "file:///path\r\n" for each file, as text/uri-list has it (RFC 2483).
std::string UriList(int count, char** files) {
  std::string list;
  for (int i = 0; i < count; ++i) {
    list += "file://";
    for (const unsigned char c : std::filesystem::absolute(files[i]).string()) {
      const bool plain = std::isalnum(c) || std::string_view("/-_.~").find(static_cast<char>(c)) != std::string_view::npos;
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      list += plain ? std::string(1, static_cast<char>(c)) : std::string(escaped);
    }
    list += "\r\n";
  }
  return list;
}

void Send(Display* display, Window target, Atom type, long l0, long l1, long l2, long l3, long l4) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.display = display;
  event.xclient.window = target;
  event.xclient.message_type = type;
  event.xclient.format = 32;
  event.xclient.data.l[0] = l0;
  event.xclient.data.l[1] = l1;
  event.xclient.data.l[2] = l2;
  event.xclient.data.l[3] = l3;
  event.xclient.data.l[4] = l4;
  XSendEvent(display, target, False, NoEventMask, &event);
  XFlush(display);
}

// The next event, or false when none comes in time.
bool NextEvent(Display* display, XEvent& event) {
  while (XPending(display) == 0) {
    pollfd connection{ConnectionNumber(display), POLLIN, 0};
    if (poll(&connection, 1, kAnswerMs) <= 0) return false;
  }
  XNextEvent(display, &event);
  return true;
}

// Hands the files to the program that asks for the selection's data.
void Answer(Display* display, const XSelectionRequestEvent& request, const Atoms& atoms, const std::string& uris) {
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.requestor = request.requestor;
  reply.xselection.selection = request.selection;
  reply.xselection.target = request.target;
  reply.xselection.time = request.time;
  reply.xselection.property = None;
  if (request.target == atoms.uriList) {
    XChangeProperty(display, request.requestor, request.property, atoms.uriList, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(uris.data()), static_cast<int>(uris.size()));
    reply.xselection.property = request.property;
  }
  XSendEvent(display, request.requestor, False, NoEventMask, &reply);
  XFlush(display);
}

// The server's time now: from the change of a property of our own window.
Time ServerTime(Display* display, Window window, Atom property) {
  XChangeProperty(display, window, property, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XEvent event{};
  do {
    XWindowEvent(display, window, PropertyChangeMask, &event);
  } while (event.type != PropertyNotify);
  return event.xproperty.time;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: xdnd-drop WINDOW X Y FILE...\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "xdnd-drop: no X display\n");
    return 2;
  }
  const Atoms atoms(display);
  const auto target = static_cast<Window>(std::strtoul(argv[1], nullptr, 0));
  const long point = (std::atol(argv[2]) << 16) | (std::atol(argv[3]) & 0xFFFF);
  const std::string uris = UriList(argc - 4, argv + 4);

  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* aware = nullptr;
  if (XGetWindowProperty(display, target, atoms.aware, 0, 1, False, XA_ATOM, &type, &format, &count, &after, &aware) !=
          Success ||
      count == 0) {
    std::fprintf(stderr, "xdnd-drop: window %s takes no drops (no XdndAware)\n", argv[1]);
    return 1;
  }
  const long version = std::min<long>(kVersion, static_cast<long>(*reinterpret_cast<Atom*>(aware)));
  XFree(aware);

  const Window source = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(display, source, PropertyChangeMask);
  const Time time = ServerTime(display, source, atoms.timestamp);
  XSetSelectionOwner(display, atoms.selection, source, time);

  Send(display, target, atoms.enter, static_cast<long>(source), version << 24, static_cast<long>(atoms.uriList), None,
       None);
  Send(display, target, atoms.position, static_cast<long>(source), 0, point, static_cast<long>(time),
       static_cast<long>(atoms.copy));
  bool dropped = false;
  for (XEvent event; NextEvent(display, event);) {
    if (event.type == SelectionRequest) {
      Answer(display, event.xselectionrequest, atoms, uris);
    } else if (event.type == ClientMessage && event.xclient.message_type == atoms.status && !dropped) {
      if ((event.xclient.data.l[1] & 1) == 0) {
        Send(display, target, atoms.leave, static_cast<long>(source), 0, 0, 0, 0);
        std::fprintf(stderr, "xdnd-drop: the window refused the drag\n");
        return 1;
      }
      Send(display, target, atoms.drop, static_cast<long>(source), 0, static_cast<long>(time), 0, 0);
      dropped = true;
    } else if (event.type == ClientMessage && event.xclient.message_type == atoms.finished) {
      const bool accepted = version < 5 || (event.xclient.data.l[1] & 1) != 0;
      if (!accepted) std::fprintf(stderr, "xdnd-drop: the window refused the drop\n");
      XCloseDisplay(display);
      return accepted ? 0 : 1;
    }
  }
  std::fprintf(stderr, "xdnd-drop: no answer from the window within %d ms\n", kAnswerMs);
  return 3;
}
