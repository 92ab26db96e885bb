#pragma once
// What the file service holds for an item now (/v1/cairn/info), read before
// an upload back so that it goes to the same item and never over a version
// that a colleague uploaded since the working copy was downloaded.
#include <cstdint>
#include <string>

#include "CairnInfo.h"
#include "http/ErrorNo.h"

// 0 and `out` filled from the answer's "data"; the request's ErrorNo
// (the server's code passed through) otherwise; 13 for an answer whose
// "data" is no item object.
ErrorNo FetchServerItem(uint64_t xid, const std::string& token, CairnInfo& out);

// Digest texts compared without letter case; an empty text equals nothing.
bool SameSha1(const std::string& a, const std::string& b);
