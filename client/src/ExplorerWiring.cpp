#include "ExplorerWiring.h"

#include <filesystem>

#include "FileViewDialogs.h"
#include "LogTools.h"
#include "StringHelper.h"
#include "ThumbnailLoader.h"
#include "context/ClientContext.h"

namespace {

CThumbnailLoader& Loader() { return ProcessThumbnailLoader(); }

void StartThumbnailLoader() {
  CThumbnailLoader& loader = Loader();
  if (loader.GetFolder().empty()) {
    const std::wstring folder = ClientContext::GetInstance().modulePath() + L"Data/thumbnail_img/";
    std::error_code ec;
    std::filesystem::create_directories(WideToUtf8(folder), ec);
    std::filesystem::permissions(WideToUtf8(folder), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
    loader.SetFolder(folder);
    loader.Start();
  }
}

}  // namespace

CThumbnailLoader& GetThumbnailLoader() { return Loader(); }

void StopExplorerObjects() {
  // The explorer stays open (hidden) while the program runs; once the loop
  // has ended its window goes, and with it the views it hosts, so the form
  // and its controls are freed like those of any closed window.
  if (CExplorerViewDlg* open = FindExplorer()) ::DestroyWindow(open->GetHWND());
  Loader().Stop();
}

ExplorerSeams ProgramExplorerSeams() {
  ExplorerSeams seams;
  AddProgramDialogs(seams.fileView);
  return seams;
}

void ConnectExplorer(CMainDlgSeams& seams) {
  seams.explorerOpen = [] { return FindExplorer() != nullptr; };
  seams.showExplorer = [](bool) {
    if (CExplorerViewDlg* open = FindExplorer()) {
      // A later login: the same window, rebuilt for the new account.
      open->BringToFront();
      open->InitSpaceViews();
      return;
    }
    StartThumbnailLoader();
    auto* explorer = new CExplorerViewDlg(ProgramExplorerSeams());
    if (!explorer->CreateAndShow()) {
      delete explorer;
      LogTools::LogPrintf("CExplorerViewDlg: 主界面无法创建");
      return;
    }
  };
  seams.restoreExplorer = [] {
    CExplorerViewDlg* open = FindExplorer();
    if (open == nullptr) return;
    if (!::IsWindowVisible(open->GetHWND())) open->RestoreViews();
    open->BringToFront();
  };
  seams.resetExplorerForAccountSwitch = [] {
    if (CExplorerViewDlg* open = FindExplorer()) {
      open->HideAllViews();
      open->ResetForAccountSwitch();
    }
  };
  seams.keepExplorerReachable = [] {
    if (CExplorerViewDlg* open = FindExplorer()) open->KeepReachable();
  };
  seams.clipboardText = [](const std::wstring& text) {
    if (CExplorerViewDlg* open = FindExplorer()) open->ClicpBoardChanged(WideToUtf8(text));
  };
}
