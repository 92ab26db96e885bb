#pragma once
// What the transfer window shows on a row's line, made by the window's own
// code (its reader of the service's reports and its line texts) from the
// language package the build makes.
#include <json/json.h>

#include <string>

#include "StringHelper.h"
#include "TransferTask.h"
#include "ui/UIResource.h"

namespace shuttledtest {

// The line for the end `end` of a row of `type` (the service's "type": 0
// download, 1 upload), in the language package `language` ("zh-cn",
// "english"): its state text, and with `tip` its tip.
inline std::wstring LineTextOf(const Json::Value& end, int type, const std::string& language, bool tip = false) {
  DuiLib::CResourceUI& res = DuiLib::CResourceUI::Default();
  if (!res.SetResourceZipFile(std::string(CORVANTA_BIN_DIR) + "/locales/" + language + ".zip", true) ||
      !DuiLib::CStringResourceUI::Load(res, L"strings.xml"))
    return L"(no language package " + Utf8ToWide(language) + L")";
  tfview::StatusRecord status;
  if (!tfview::ReadStatus(end, type, status)) return L"(the window cannot read the report)";
  tfview::TransferTask line;
  tfview::ApplyStatus(line, status);
  return tip ? line.stateTip : line.stateText;
}

}  // namespace shuttledtest
