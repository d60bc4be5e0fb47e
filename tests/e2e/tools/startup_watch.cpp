// Watches the X display's startup notification messages, as a launcher with a busy cursor does,
// and the requests to minimize a window, as a window manager gets them.
//
//   bwc-test-startup-watch     print "ready", then each complete startup message, one a line
//                              (e.g. "remove: ID=launch-1"), and "iconify: <window id>" for each
//                              request to minimize a window (WM_CHANGE_STATE to IconicState)
//
// A message arrives on the root window in ClientMessage pieces of 20 bytes: the first of type
// _NET_STARTUP_INFO_BEGIN, the rest _NET_STARTUP_INFO, up to a terminating zero byte.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <map>
#include <string>

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "bwc-test-startup-watch: cannot open the display\n");
    return 1;
  }
  Window root = DefaultRootWindow(display);
  Atom begin = XInternAtom(display, "_NET_STARTUP_INFO_BEGIN", False);
  Atom more = XInternAtom(display, "_NET_STARTUP_INFO", False);
  Atom change_state = XInternAtom(display, "WM_CHANGE_STATE", False);
  // The masks the messages are sent with: startup messages PropertyChange, a request to minimize
  // SubstructureRedirect|SubstructureNotify (the first of which only the window manager may take).
  XSelectInput(display, root, PropertyChangeMask | SubstructureNotifyMask);
  XSync(display, False);
  std::printf("ready\n");
  std::fflush(stdout);

  std::map<Window, std::string> pending;  // by the sending window
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != ClientMessage) continue;
    if (event.xclient.message_type == change_state && event.xclient.format == 32) {
      if (event.xclient.data.l[0] == IconicState) {
        std::printf("iconify: %lu\n", event.xclient.window);
        std::fflush(stdout);
      }
      continue;
    }
    if (event.xclient.format != 8) continue;
    const XClientMessageEvent& piece = event.xclient;
    if (piece.message_type == begin)
      pending[piece.window].clear();
    else if (piece.message_type != more || !pending.count(piece.window))
      continue;
    std::string& text = pending[piece.window];
    bool complete = false;
    for (int i = 0; i < 20 && !complete; ++i) {
      if (piece.data.b[i] == '\0')
        complete = true;
      else
        text += piece.data.b[i];
    }
    if (complete) {
      std::printf("%s\n", text.c_str());
      std::fflush(stdout);
      pending.erase(piece.window);
    }
  }
}
