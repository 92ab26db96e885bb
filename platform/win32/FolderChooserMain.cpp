// corvanta-folder-chooser TITLE [START_FOLDER]
// corvanta-folder-chooser --save TITLE START_FOLDER PROPOSED_NAME
// The desktop toolkit's folder chooser, or its save dialog (which asks
// before replacing a file), as a program of its own so that the programs
// that ask never load the toolkit (see FolderBrowser.h). Prints the chosen
// path and a line feed; prints nothing when the user cancels. Exit codes:
// 0 answered (chosen or cancelled), 2 bad arguments, 3 no display.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  const bool save = argc > 1 && std::strcmp(argv[1], "--save") == 0;
  if (save ? argc < 5 : argc < 2) return 2;
  const char* title = save ? argv[2] : argv[1];
  const char* start = save ? argv[3] : (argc > 2 ? argv[2] : "");
  int gtkArgc = 1;
  char** gtkArgv = argv;  // the toolkit sees only the program name
  if (!gtk_init_check(&gtkArgc, &gtkArgv)) return 3;
  GtkWidget* dialog =
      save ? gtk_file_chooser_dialog_new(title, nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel", GTK_RESPONSE_CANCEL,
                                         "_Save", GTK_RESPONSE_ACCEPT, nullptr)
           : gtk_file_chooser_dialog_new(title, nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
                                         GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_create_folders(chooser, TRUE);
  if (*start != '\0') gtk_file_chooser_set_current_folder(chooser, start);
  if (save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser, argv[4]);
  }
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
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
