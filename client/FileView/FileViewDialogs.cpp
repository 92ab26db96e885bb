/*
 * Fills the empty places in a file window's seams with the program's own preview check, public
 * root wizard and dialog handler. A seam the caller has already set is kept. The handler picks a
 * dialog by its string name and logs a name it doesn't know.
 */
#include "FileViewDialogs.h"
#include "ShownName.h"

#include "FileDetailsViewDlg.h"
#include "FileHistoryViewDlg.h"
#include "FilePreviewDlg.h"
#include "FolderShareListViewDlg.h"
#include "LogTools.h"
#include "MakeShareLinkDlg.h"
#include "ShareDialogOpeners.h"

void AddProgramDialogs(FileViewWndSeams& seams) {
  if (!seams.previewable)
    seams.previewable = [](const std::wstring& name) {
      return CFilePerviewDlg::IsPictureFile(name) || CFilePerviewDlg::IsPreviewableFile(name);
    };
  if (!seams.control.publicRootWizard) seams.control.publicRootWizard = &RunPublicRootWizard;
  if (seams.dialog) return;
  // The lambda keeps this pointer and not the seams, so a channel set later goes unnoticed and the
  // object must outlive the handler. With null, the history dialog gets the default channel.
  CFileViewChannel* channel = seams.channel;
  seams.dialog = [channel](const std::string& dialog, const CairnInfoPtr& item, HWND window) {
    if (!item) return;
    if (dialog == "details") {
      ShowFileDetails(window, item, false);
    } else if (dialog == "details_sub_files") {
      ShowFileDetails(window, item, true);
    } else if (dialog == "history") {
      ShowFileHistory(item, true, channel ? *channel : DefaultFileViewChannel());
    } else if (dialog == "members") {
      ShowFolderMemberList(item);
    } else if (dialog == "member_roles") {
      RunMemberRoleFlow(window, *item, MemberRoleFlowSeams());
    } else if (dialog == "share_link") {
      OpenMakeShareLinkDlg(window, item, item->is_share != 1);
    } else if (dialog == "preview") {
      // Only a negative DoModal result deletes the dialog here; after any other result this
      // function no longer touches it.
      auto* preview = new CFilePerviewDlg();
      preview->SetItem(item);
      if (preview->DoModal(::GetActiveWindow(), ShownName(item->name).c_str()) < 0) delete preview;
    } else {
      LogTools::LogPrintf("AddProgramDialogs: unknown dialog %s", dialog.c_str());
    }
  };
}
