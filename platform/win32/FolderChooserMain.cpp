// corvanta-folder-chooser TITLE [START_FOLDER]: the desktop toolkit's folder
// chooser as a program of its own (see FolderBrowser.h). Prints the chosen
// folder and a line feed; prints nothing when the user cancels. Exit codes:
// 0 answered (chosen or cancelled), 2 bad arguments, 3 no display.
#include <gtk/gtk.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const char* title = argv[1];
  const char* start = argc > 2 ? argv[2] : "";
  int gtkArgc = 1;
  char** gtkArgv = argv;  // the toolkit sees only the program name
  if (!gtk_init_check(&gtkArgc, &gtkArgv)) return 3;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title, nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
                                                  GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_create_folders(chooser, TRUE);
  if (*start != '\0') gtk_file_chooser_set_current_folder(chooser, start);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (char* folder = gtk_file_chooser_get_filename(chooser)) {
      std::printf("%s\n", folder);
      g_free(folder);
    }
  }
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
  std::fflush(stdout);
  return 0;
}
