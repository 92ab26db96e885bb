#pragma once
// How a file window opens the sharing dialogs: the public root folder
// wizard in the shape of CFileViewControl's seam, and the member role flow
// of the share-members command for a folder on which the user is a manager
// or owner (run the dialog, which fetches the members, ask whether the
// change goes to the folders below too, send it and tell the outcome).
//
// Threads: the window thread. No request holds it up: the dialog's own are
// answered off it, and while the change is sent the thread keeps serving
// its windows (the owner takes no input meanwhile).
#include <functional>
#include <string>

#include <json/value.h>

#include "CairnInfo.h"
#include "FileViewControl.h"
#include "FileViewSession.h"
#include "kernel/Message.h"

class ShareFolderMemberRoleSetDlg;

// Runs the wizard modally over `owner` for the company space's root folder;
// true with the result after the user finished it. An open wizard (or
// member role dialog) is brought to the front instead and false returned.
bool RunPublicRootWizard(HWND owner, const CairnInfoPtr& companyRoot, const std::wstring& initialName,
                         ShareSettingResult& result);

struct MemberRoleFlowSeams {
  // (text, owner, caption, type) -> the button.
  std::function<int(const std::wstring&, HWND, const std::wstring&, int)> messageBox;
  // The two-button question (text, owner, caption, first, second) -> 6 for
  // the first button, 7 for the second, 2 when closed otherwise.
  std::function<int(const std::wstring&, HWND, const std::wstring&, const std::wstring&, const std::wstring&)> question;
  // Called with the dialog before it runs (tests drive it from here).
  std::function<void(ShareFolderMemberRoleSetDlg*)> beforeRun;
  FileViewSession session = CurrentFileViewSession();
};

// What the flow ended with.
enum class MemberRoleOutcome {
  AlreadyOpen,     // an open dialog was brought to the front
  FetchFailed,     // the members could not be fetched (the user was told)
  Cancelled,       // the dialog was closed, or the question was
  NothingChanged,  // confirmed without a change: nothing sent
  Sent,            // the change was accepted (the user was told)
  SendFailed,      // the service refused it (the user was told, unless it was cancelled)
};

// The member role flow for `folder` (a company folder of level 5 or 6). An
// open member list or member role dialog is brought to the front instead.
// `sent` (optional) receives the permissions that went to the service and
// `deep` whether they went to the folders below too.
MemberRoleOutcome RunMemberRoleFlow(HWND owner, const CairnInfo& folder, const MemberRoleFlowSeams& seams,
                                    Json::Value* sent = nullptr, bool* deep = nullptr);
