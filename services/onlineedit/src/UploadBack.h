#pragma once
// Uploads a changed working copy back as a new version of its item.
//
// Before anything is sent, the file service is asked for the item: the
// upload goes to the item's current folder and name (so a rename on the
// server does not make a second file), and when the item's version moved on
// since the copy was downloaded (a colleague saved a newer version) nothing
// is uploaded and the edit ends as a conflict (9106): the colleague's version
// stays the current one and the user's edit stays in the working copy. When
// the server's version already holds the copy's contents (an upload back the
// server stored before this service could record it), that version becomes
// the base and nothing is sent.
//
// Notices: show, progress (whose answer can cancel), end. On success the
// record takes the version the server's commit stored, the SHA-1 and size. Runs on the caller's thread.
#include <string>

#include "CairnInfo.h"
#include "http/ErrorNo.h"

ErrorNo UploadBack(const std::string& path, const CairnInfoPtr& item);
