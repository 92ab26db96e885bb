#pragma once
// The program's dialogs behind a file window's commands: item details,
// version history, the member list or the member role flow of a shared
// folder, the share-link dialog, the open-link dialog, the document preview,
// the picture viewer and the public-root wizard, and the process's thumbnail
// loader for the icon views. They live above the file window, so whoever
// makes the window (the explorer) hands them in through its seams.
#include "FileViewWnd.h"

// Fills the dialog seams of `seams` that are still empty: `dialog`,
// `previewable`, `pictures`, `thumbnails` and the control's
// `publicRootWizard`.
void AddProgramDialogs(FileViewWndSeams& seams);
