/*
 * Fills the empty slots of a file view's seams with the program's own dialogs, picture viewer and
 * thumbnail loader, and leaves slots that are already set as they are. The view asks for a dialog
 * by name, and one function picks the form to open for the given item.
 */
#include "FileViewDialogs.h"
#include "ShownName.h"

#include "FileDetailsViewDlg.h"
#include "FileHistoryViewDlg.h"
#include "FilePreviewDlg.h"
#include "FolderShareListViewDlg.h"
#include "LogTools.h"
#include "MakeShareLinkDlg.h"
#include "OpenLinkDlg.h"
#include "PictureViewDlg.h"
#include "ShareDialogOpeners.h"
#include "ThumbnailLoader.h"

namespace {

// The picture viewer over `pictures` from `index`: modal over the active
// window; one already open is brought to the front instead.
void ShowPictures(const std::vector<CairnInfoPtr>& pictures, int index) {
  // With 3 pictures the index may be 0 to 2; -1, 3 or an empty list opens nothing.
  if (pictures.empty() || index < 0 || index >= static_cast<int>(pictures.size())) return;
  // The open viewer keeps its own pictures; the new list and index are dropped.
  if (CFormUI* open = CFormUI::FindFormByName(L"PictureViewDlg")) {
    open->BringToFront();
    return;
  }
  auto* viewer = new CPictureViewDlg(ProcessThumbnailLoader());
  viewer->SetPictures(pictures, index);
  // Only a negative result leaves the form to be deleted here; otherwise it must not be touched
  // after the call.
  if (viewer->DoModal(::GetActiveWindow(), L"") < 0) delete viewer;
}

}  // namespace

void AddProgramDialogs(FileViewWndSeams& seams) {
  if (!seams.previewable)
    seams.previewable = [](const std::wstring& name) {
      return CFilePerviewDlg::IsPictureFile(name) || CFilePerviewDlg::IsPreviewableFile(name);
    };
  if (!seams.control.publicRootWizard) seams.control.publicRootWizard = &RunPublicRootWizard;
  // The window passed in is ignored; ShowPictures uses the active window as owner.
  if (!seams.pictures)
    seams.pictures = [](const std::vector<CairnInfoPtr>& pictures, int index, HWND) { ShowPictures(pictures, index); };
  if (!seams.thumbnails)
    seams.thumbnails = [](const ThumbnailImagePtr& image) { ProcessThumbnailLoader().Request(image); };
  // Leaves the function, so a default for a further slot belongs above this line.
  if (seams.dialog) return;
  // Captured as it is now: a channel set in the seams later is not seen, and this one must outlive
  // the function. Null selects the default channel for the history.
  CFileViewChannel* channel = seams.channel;
  seams.dialog = [channel](const std::string& dialog, const CairnInfoPtr& item, HWND window) {
    // Handled before the null check because it needs no item; the dialogs below do.
    if (dialog == "open_link") {
      // The user pastes the link into it.
      RunOpenLinkDlg(window, "");
      return;
    }
    if (!item) return;
    if (dialog == "details") {
      ShowFileDetails(window, item, false);
    } else if (dialog == "details_sub_files") {
      ShowFileDetails(window, item, true);
    } else if (dialog == "history" || dialog == "history_row") {
      ShowFileHistory(item, dialog == "history", window, channel ? *channel : DefaultFileViewChannel());
    } else if (dialog == "members") {
      ShowFolderMemberList(item);
    } else if (dialog == "member_roles") {
      RunMemberRoleFlow(window, *item, MemberRoleFlowSeams());
    } else if (dialog == "share_link") {
      // The last argument is true for an item not yet shared: is_share 0 gives true, 1 gives
      // false.
      OpenMakeShareLinkDlg(window, item, item->is_share != 1);
    } else if (dialog == "preview") {
      auto* preview = new CFilePerviewDlg();
      preview->SetItem(item);
      if (preview->DoModal(::GetActiveWindow(), ShownName(item->name).c_str()) < 0) delete preview;
    } else {
      LogTools::LogPrintf("AddProgramDialogs: unknown dialog %s", dialog.c_str());
    }
  };
}
