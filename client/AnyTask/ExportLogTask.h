#pragma once
// Saves the program's logs and crash dumps as one ZIP archive the user picks.
//
// The save dialog and the language texts belong to the window layer, which
// installs them once with SetSaveDialog and SetTextLookup. Without a dialog the
// export counts as cancelled.
#include <functional>
#include <string>
#include <vector>

#include "TaskBase.h"

class CExportLogTask : public CTaskBase {
 public:
  // Shows the save-file dialog (owner the desktop, filter "*.*", asks before
  // overwriting) with `title` and the proposed file name; true with the
  // chosen path, false when the user cancelled.
  using SaveDialog =
      std::function<bool(const std::wstring& title, const std::wstring& proposedName, std::wstring& chosenPath)>;
  // The language text with this id ("STR_EXPORT_LOG_TITLE",
  // "STR_EXPORT_LOG_NAME_FMT"); empty when unknown.
  using TextLookup = std::function<std::wstring(const std::string& id)>;

  static void SetSaveDialog(SaveDialog dialog);
  static void SetTextLookup(TextLookup lookup);

  CExportLogTask() = default;

  // Begin line, target choice, export. 0 when the user cancelled, else 1.
  int Run() override;
  std::wstring GetTaskDesc() override;

  // The files the export takes, in archive order: <logFolder>*.log, then
  // *.log.1 … *.log.7, then <programFolder>*.dmp (no sub-folders, names
  // compared without case).
  static std::vector<std::wstring> CollectFiles(const std::wstring& logFolder, const std::wstring& programFolder);
  // Writes the archive; false when it could not be created. Files that
  // cannot be copied or added are skipped.
  static bool Export(const std::vector<std::wstring>& files, const std::wstring& target);

  const std::wstring& LogFolder() const { return m_logFolder; }
  const std::wstring& Target() const { return m_target; }

 private:
  bool ChooseTarget();

  std::wstring m_logFolder;
  std::wstring m_target;
};
