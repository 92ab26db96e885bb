#pragma once
// A read-only preview of a server file: fetched into
// <home>Data/preview/<xid>/<name> (or a copy left there by an earlier preview
// reused when its SHA-1 equals the item's), given the read-only attribute and
// opened with the desktop's program for its type. Nothing is watched or
// uploaded; the interface program sees show, progress and end notices.
#include <json/value.h>

#include <string>

#include "CairnInfo.h"
#include "http/ErrorNo.h"

// The task of one "online_edit_preview_download_file" request.
void RunPreview(const Json::Value& data);

// Fetches (or reuses) the preview copy at `path`; 0 on success.
ErrorNo PreviewDownLoadFile(const CairnInfo& item, const std::string& path);
