#pragma once
// Connects the explorer window to the controller and owns the process-wide
// objects that live beside it: the thumbnail loader (its disk cache under
// Data/thumbnail_img of the program folder) that the icon views and the
// picture viewer ask for pictures.
#include "ExplorerViewDlg.h"
#include "MainDlgSeams.h"

class CThumbnailLoader;

// The process's one thumbnail loader; started with the explorer window (its
// cache folder is made then), stopped by StopExplorerObjects.
CThumbnailLoader& GetThumbnailLoader();
// Closes the explorer window if one is left and stops the loader's threads;
// the program calls it once its loop ended.
void StopExplorerObjects();

// The explorer's seams as the program uses them.
ExplorerSeams ProgramExplorerSeams();

// Sets the controller's explorer seams: make the explorer after a login (or
// rebuild it for the new account), show it again, hide and reset it on an
// account switch, hand it the clipboard's text.
void ConnectExplorer(CMainDlgSeams& seams);
