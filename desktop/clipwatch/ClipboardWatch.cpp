/*
 * Follows clipboard ownership over a private X connection and reports to a window by message.
 * Start sets up the connection, an unmapped window and a stop pipe, then launches the thread; from
 * then on Loop alone uses the connection until the destructor has joined it. An owner change leads
 * to a conversion request, whose answer arrives as a later event and replaces the stored text
 * before the message is posted. The mutex guards that text, which callers read from other threads.
 */
#include "clipwatch/ClipboardWatch.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>

namespace clipwatch {

std::unique_ptr<ClipboardWatch> ClipboardWatch::Start(HWND owner, UINT message, const std::string& display) {
  const char* name = display.empty() ? std::getenv("DISPLAY") : display.c_str();
  if (!name || !*name) return nullptr;
  Display* dpy = XOpenDisplay(name);
  if (!dpy) return nullptr;
  int event = 0, error = 0;
  if (!XFixesQueryExtension(dpy, &event, &error)) {
    XCloseDisplay(dpy);
    return nullptr;
  }
  std::unique_ptr<ClipboardWatch> w(new ClipboardWatch());
  if (pipe2(w->m_stop, O_CLOEXEC) != 0) {
    XCloseDisplay(dpy);
    return nullptr;
  }
  // Stored only once the pipe exists: on the failure above, the destructor finds a null display
  // and does not close the connection a second time.
  w->m_display = dpy;
  w->m_xfixesEvent = event;
  w->m_owner = owner;
  w->m_message = message;
  w->m_window = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
  XFixesSelectSelectionInput(dpy, w->m_window, XInternAtom(dpy, "CLIPBOARD", False), XFixesSetSelectionOwnerNotifyMask);
  XFlush(dpy);
  w->m_thread = std::thread([p = w.get()] { p->Loop(); });
  return w;
}

ClipboardWatch::~ClipboardWatch() {
  if (m_stop[1] >= 0) {
    const char c = 0;
    (void)!write(m_stop[1], &c, 1);
  }
  // The byte written above ends the poll in Loop; the join must come before the display and pipe
  // are closed, as Loop still uses both.
  if (m_thread.joinable()) m_thread.join();
  auto* dpy = static_cast<Display*>(m_display);
  if (dpy) {
    XDestroyWindow(dpy, m_window);
    XCloseDisplay(dpy);
  }
  for (int fd : m_stop)
    if (fd >= 0) close(fd);
}

std::string ClipboardWatch::Text() const {
  std::lock_guard<std::mutex> lk(m_lock);
  return m_text;
}

void ClipboardWatch::Loop() {
  auto* dpy = static_cast<Display*>(m_display);
  const Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False);
  const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  const Atom property = XInternAtom(dpy, "CORVANTA_CLIPBOARD", False);
  const Atom incr = XInternAtom(dpy, "INCR", False);
  bool converting = false;
  for (;;) {
    // Xlib may already have read events into its own queue, where poll cannot see them, so the
    // queue is emptied before waiting.
    while (XPending(dpy) > 0) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type == m_xfixesEvent + XFixesSelectionNotify) {
        auto* sn = reinterpret_cast<XFixesSelectionNotifyEvent*>(&ev);
        if (sn->owner == None) {
          // Nobody holds the clipboard any more: it has no text.
          {
            std::lock_guard<std::mutex> lk(m_lock);
            m_text.clear();
          }
          PostMessage(m_owner, m_message, 0, 0);
          continue;
        }
        // Ask the new owner for its text; the answer comes as SelectionNotify.
        XConvertSelection(dpy, clipboard, utf8, property, m_window, sn->selection_timestamp);
        XFlush(dpy);
        converting = true;
      } else if (ev.type == SelectionNotify && converting) {
        converting = false;
        std::string text;
        if (ev.xselection.property != None) {
          Atom type = None;
          int format = 0;
          unsigned long count = 0, after = 0;
          unsigned char* data = nullptr;
          // The length counts 32-bit units: 1048576 / 4 = 262144 units, or 1 MiB. A longer text
          // leaves a non-zero remainder in after and is dropped.
          if (XGetWindowProperty(dpy, m_window, property, 0, kMaxText / 4, True, AnyPropertyType, &type, &format,
                                 &count, &after, &data) == Success &&
              data) {
            // Only a whole text of bytes is taken: an incremental transfer
            // or a cut-off one is not a text to act on.
            if (type != incr && format == 8 && after == 0) text.assign(reinterpret_cast<char*>(data), count);
            XFree(data);
          }
          XDeleteProperty(dpy, m_window, property);
        }
        {
          std::lock_guard<std::mutex> lk(m_lock);
          // A refused or unusable answer stores an empty text, so the previous one does not
          // linger.
          m_text = text;
        }
        PostMessage(m_owner, m_message, 0, 0);
      }
    }
    pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {m_stop[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    if (fds[0].revents & (POLLERR | POLLHUP)) return;
  }
}

}  // namespace clipwatch
