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

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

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

// Keeps the dialog over the asking window and centred on it.
void StayOver(GtkWidget* dialog, unsigned long xid) {
  GdkDisplay* display = gdk_display_get_default();
  if (xid == 0 || display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
  GdkWindow* owner = gdk_x11_window_foreign_new_for_display(display, static_cast<Window>(xid));
  if (owner == nullptr) return;  // gone meanwhile
  gtk_widget_realize(dialog);
  GdkWindow* own = gtk_widget_get_window(dialog);
  if (own != nullptr) gdk_window_set_transient_for(own, owner);
  int ox = 0, oy = 0;
  gdk_window_get_origin(owner, &ox, &oy);
  const int ow = gdk_window_get_width(owner), oh = gdk_window_get_height(owner);
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(dialog), &w, &h);
  gtk_window_move(GTK_WINDOW(dialog), ox + (ow - w) / 2 > 0 ? ox + (ow - w) / 2 : 0,
                  oy + (oh - h) / 2 > 0 ? oy + (oh - h) / 2 : 0);
  g_object_unref(owner);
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
