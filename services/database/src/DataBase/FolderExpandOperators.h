#pragma once
// One step of a folder walk stored as a whole: the children found in a
// folder (their folder-parse rows and their task rows) are inserted and the
// folder's own parse row is deleted in one transaction, so a walk that is
// cut short and resumed never lists a folder again whose children are
// already stored, and never loses children of a folder marked as walked.
#include <json/json.h>

#include <string>

#include "user_db.h"

namespace folder_expand {

// "expandUploadFolderParse": {"id": parse row id, "folders": [upload_folder_parse
// rows], "files": [upload_file rows]}. The new rows get new keys. Answer
// {"code":0,"data":[stored parse rows]|null}, or {"code":r,"msg":m} with
// nothing changed.
Json::Value ExpandUploadFolderParse(user_db& db, const std::string& request);

// "expandDownloadFolderParse": {"ID": parse row id, "folders":
// [download_folder_parse rows], "files": [download_file rows]}; as above.
Json::Value ExpandDownloadFolderParse(user_db& db, const std::string& request);

// "failDownloadFolderParse": {"ID", "ROOT_XID", "code"}: the parse row and
// its requested folder keep the error code and status 5 (failed); both rows
// stay, so the folder is not taken as complete.
Json::Value FailDownloadFolderParse(user_db& db, const std::string& request);

}  // namespace folder_expand
