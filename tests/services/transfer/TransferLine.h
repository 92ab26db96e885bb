#pragma once
// The transfer window's line for a row's end, as the window makes it from
// the service's report: its own reader and its own line texts.
#include <json/json.h>

#include <string>

#include "StringHelper.h"
#include "TransferTask.h"
#include "ui/UIResource.h"

namespace shuttledtest {

// The line of a row of `type` after its end `end`, in the language package
// `language`; its state text says why when the package or the report
// cannot be read.
inline tfview::TransferTask LineOf(const Json::Value& end, int type, const std::string& language) {
  tfview::TransferTask line;
  DuiLib::CResourceUI& res = DuiLib::CResourceUI::Default();
  if (!res.SetResourceZipFile(std::string(CORVANTA_BIN_DIR) + "/locales/" + language + ".zip", true) ||
      !DuiLib::CStringResourceUI::Load(res, L"strings.xml")) {
    line.stateText = L"(no language package " + Utf8ToWide(language) + L")";
    return line;
  }
  tfview::StatusRecord status;
  if (!tfview::ReadStatus(end, type, status)) {
    line.stateText = L"(the window cannot read the report)";
    return line;
  }
  tfview::ApplyStatus(line, status);
  return line;
}

}  // namespace shuttledtest
