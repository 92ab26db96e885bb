// corvanta-folder-chooser [OPTIONS] TITLE [START_FOLDER]
// corvanta-folder-chooser [OPTIONS] --save TITLE START_FOLDER PROPOSED_NAME
// The desktop toolkit's folder chooser, or its save dialog (which asks
// before replacing a file), as a program of its own so that the programs
// that ask never load the toolkit (see FolderBrowser.h). Prints the chosen
// path and a line feed; prints nothing when the user cancels. Exit codes:
// 0 answered (chosen or cancelled), 2 bad arguments, 3 no display.
//
// Options (before the others):
//   --lang LANG          the language of the asking program (a locale name
//                        such as zh_CN or en_US): the dialog's own texts
//                        follow it, whatever the environment says.
//   --transient-for XID  the X window of the asking window: the dialog stays
//                        over it and comes up centred on it.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <locale.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The dialog's size: it fits a small screen. On a screen whose work area
// (in the toolkit's units: a scaled desktop has fewer) is not much larger,
// no more than this share of it each way, so that it never covers the
// screen (nor is taken for a window that wants to be maximised).
constexpr int kWidth = 760, kHeight = 520;
constexpr double kMostOfWorkArea = 0.75;

bool IsFolder(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder the dialog opens in: the asked one, else its nearest folder
// that exists, else the home folder. Never "Recent", where nothing can be
// chosen.
std::string StartFolder(std::string asked) {
  while (!asked.empty() && !IsFolder(asked)) {
    const size_t slash = asked.find_last_of('/', asked.size() > 1 ? asked.size() - 2 : 0);
    if (slash == std::string::npos || asked.front() != '/') {
      asked.clear();
      break;
    }
    asked.resize(slash == 0 ? 1 : slash);
  }
  if (!asked.empty()) return asked;
  const char* home = g_get_home_dir();
  return home != nullptr ? home : "/";
}

// The dialog's texts in `lang`. The toolkit reads its translations through
// gettext, which takes LANGUAGE only when the locale is not plain "C".
void UseLanguage(const char* lang) {
  if (lang != nullptr && *lang != '\0') ::setenv("LANGUAGE", lang, 1);
  const char* set = ::setlocale(LC_ALL, "");
  const char* messages = ::setlocale(LC_MESSAGES, nullptr);
  if (set == nullptr || messages == nullptr || std::strcmp(messages, "C") == 0 || std::strcmp(messages, "POSIX") == 0)
    ::setlocale(LC_ALL, "C.UTF-8");
}

// The rectangle the dialog centres on: the asking window's, else the screen's.
GdkRectangle g_centreOn{0, 0, 0, 0};

// Keeps the dialog over the asking window and centred on it.
void StayOver(GtkWidget* dialog, unsigned long xid) {
  GdkDisplay* display = gdk_display_get_default();
  if (xid == 0 || display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
  GdkWindow* owner = gdk_x11_window_foreign_new_for_display(display, static_cast<Window>(xid));
  if (owner == nullptr) return;  // gone meanwhile
  gtk_widget_realize(dialog);
  GdkWindow* own = gtk_widget_get_window(dialog);
  if (own != nullptr) gdk_window_set_transient_for(own, owner);
  gdk_window_get_origin(owner, &g_centreOn.x, &g_centreOn.y);
  g_centreOn.width = gdk_window_get_width(owner);
  g_centreOn.height = gdk_window_get_height(owner);
  g_object_unref(owner);
}

// The work area of the monitor the dialog comes up on (the asking window's,
// else the primary one), in the toolkit's units; empty when unknown.
GdkRectangle WorkArea(GtkWidget* widget) {
  GdkRectangle work{0, 0, 0, 0};
  GdkDisplay* display = gtk_widget_get_display(widget);
  if (display == nullptr) return work;
  GdkMonitor* monitor = nullptr;
  if (g_centreOn.width > 0 && g_centreOn.height > 0)
    monitor = gdk_display_get_monitor_at_point(display, g_centreOn.x + g_centreOn.width / 2,
                                               g_centreOn.y + g_centreOn.height / 2);
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor != nullptr) gdk_monitor_get_workarea(monitor, &work);
  return work;
}

// Once shown (the dialog then takes the size it remembers): its own size,
// no more than its share of the work area, centred on the asking window or
// the work area, and within the work area.
void OnMap(GtkWidget* widget, gpointer) {
  GtkWindow* window = GTK_WINDOW(widget);
  const GdkRectangle work = WorkArea(widget);
  int width = kWidth, height = kHeight;
  if (work.width > 0 && work.height > 0) {
    width = std::min(width, static_cast<int>(work.width * kMostOfWorkArea));
    height = std::min(height, static_cast<int>(work.height * kMostOfWorkArea));
  }
  gtk_window_resize(window, width, height);
  GdkRectangle area = g_centreOn;
  if (area.width <= 0 || area.height <= 0) area = work;
  int x = area.x + (area.width - width) / 2, y = area.y + (area.height - height) / 2;
  if (work.width > 0 && work.height > 0) {
    x = std::max(work.x, std::min(x, work.x + work.width - width));
    y = std::max(work.y, std::min(y, work.y + work.height - height));
  }
  gtk_window_move(window, std::max(x, 0), std::max(y, 0));
}

}  // namespace

int main(int argc, char** argv) {
  const char* lang = nullptr;
  unsigned long transientFor = 0;
  int at = 1;
  for (; at + 1 < argc; at += 2) {
    if (std::strcmp(argv[at], "--lang") == 0) {
      lang = argv[at + 1];
    } else if (std::strcmp(argv[at], "--transient-for") == 0) {
      char* end = nullptr;
      transientFor = std::strtoul(argv[at + 1], &end, 10);
      if (end == argv[at + 1] || *end != '\0') return 2;
    } else {
      break;
    }
  }
  const int left = argc - at;
  char** args = argv + at;
  const bool save = left > 0 && std::strcmp(args[0], "--save") == 0;
  if (save ? left < 4 : left < 1) return 2;
  const char* title = save ? args[1] : args[0];
  const std::string start = StartFolder(save ? args[2] : (left > 1 ? args[1] : ""));

  UseLanguage(lang);
  gtk_disable_setlocale();  // the locale is set above
  // Without a session bus the toolkit's settings store cannot be written;
  // it would say so on the terminal at every step. Its settings then live
  // in memory for the dialog's life.
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (bus == nullptr || *bus == '\0') ::setenv("GSETTINGS_BACKEND", "memory", 0);
  int gtkArgc = 1;
  char** gtkArgv = argv;  // the toolkit sees only the program name
  if (!gtk_init_check(&gtkArgc, &gtkArgv)) return 3;
  // The buttons' texts come from the toolkit's own translations, so they
  // speak the dialog's language.
  const char* cancel = g_dgettext("gtk30", "_Cancel");
  const char* accept = g_dgettext("gtk30", save ? "_Save" : "_Select");
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      title, nullptr, save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, cancel,
      GTK_RESPONSE_CANCEL, accept, GTK_RESPONSE_ACCEPT, nullptr);
  // Return in the location entry (a path typed by hand) chooses.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_create_folders(chooser, TRUE);
  gtk_file_chooser_set_current_folder(chooser, start.c_str());
  if (save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser, args[3]);
  }
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  // A size that fits a small screen (made to fit the work area once shown).
  gtk_window_set_default_size(GTK_WINDOW(dialog), kWidth, kHeight);
  g_signal_connect(dialog, "map", G_CALLBACK(OnMap), nullptr);
  StayOver(dialog, transientFor);
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (char* path = gtk_file_chooser_get_filename(chooser)) {
      std::printf("%s\n", path);
      g_free(path);
    }
  }
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
  std::fflush(stdout);
  return 0;
}
