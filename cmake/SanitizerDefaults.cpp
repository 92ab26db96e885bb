// Linked into every program when the build has sanitizers on.

// Fontconfig keeps its caches for the whole process and never frees them;
// GLib and D-Bus (under GTK, in the folder chooser) keep their per-process
// state, the session bus connection among it, in the same way; WebKit's
// JavaScript engine keeps its heap's blocks and the code it compiled until
// the process ends. Not ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libglib-2.0.so\n"
         "leak:libdbus-1.so\n"
         "leak:libjavascriptcoregtk-4.1.so\n";
}

// ThreadSanitizer reports that are not races of ours, each kept as narrow as
// the report allows:
// - GLib, GIO, Pango, Fontconfig, HarfBuzz and gdk-pixbuf are not
//   instrumented: their reference counts, GMutex/GCond (futexes), Pango's
//   font-loading thread ("[pango] FcInit"), HarfBuzz's shared font caches
//   (its own atomics) and gdk-pixbuf's table of image loaders (filled once
//   under its lock by whichever thread loads an image first) synchronise in
//   code the sanitizer cannot see, so it pairs their malloc/free/memset/strcmp
//   calls across threads as races. A window thread and WebKit's thread both
//   draw text and load images through them.
// - WebKitGTK and its JavaScript engine, not instrumented either, hand their
//   buffers between their own threads (the IPC queues, the JavaScript heap)
//   under WTF's locks, which the sanitizer sees only as the malloc, memset
//   and sendmsg calls they make.
// - Cairo hands its patterns and other small objects between threads
//   through lock-free pools of its own (the window thread's paint and
//   WebKit's GTK thread both draw with it); the atomics that order them are
//   in the uninstrumented library, so the sanitizer sees only the memcpy
//   calls.
// - The C library frees the dynamic TLS of threads that have ended when it
//   trims its cache of their stacks, on whichever thread starts or ends one
//   then. For a detached thread (WebKit's) nothing but the library's own
//   lock orders that free after the thread's allocations, and the sanitizer
//   does not see that lock.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libglib-2.0.so\n"
         "race:libgio-2.0.so\n"
         "race:libpangoft2-1.0.so\n"
         "race:libfontconfig.so\n"
         "race:libharfbuzz.so\n"
         "race:libgdk_pixbuf-2.0.so\n"
         "race:libjavascriptcoregtk-4.1.so\n"
         "race:libwebkit2gtk-4.1.so\n"
         "race:libcairo.so\n"
         "race:_dl_deallocate_tls\n";
}
