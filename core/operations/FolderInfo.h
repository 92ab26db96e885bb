#pragma once
// Facts about folders and items for the dialogs: the subfolders of a folder
// (DirListFetch), an item's details and the folders above it (handed back
// as the server's answer text), and a file's version history with remarks.
// Each call is one JSON API request on the calling thread with the default
// time-out; objects are copyable and used by one thread at a time.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <json/value.h>

#include "http/ErrorNo.h"

// One listed folder, each field named after its key in the answer.
struct DIR_ITEM {
  uint64_t xid = 0;
  uint64_t user_xid = 0;
  uint64_t parent_xid = 0;
  int32_t is_share = 0;
  std::string name;  // UTF-8 as received
  int32_t type = 0;
  uint64_t size = 0;
  int64_t file_version = 0;
  uint64_t op_version = 0;
  int32_t status = 0;
  uint64_t ctime = 0;
  uint64_t mtime = 0;
};

class DirListFetch {
 public:
  DirListFetch() = default;
  // Asked while the request runs; true stops it with 8 (Err_UserCancel).
  void setCancelHandle(std::function<bool()> cancel) { m_cancel = std::move(cancel); }
  // The subfolders of `pid` with the session's token, in the server's order;
  // folders the user holds role 0 on are left out. The list is emptied first.
  ErrorNo GetDirList(uint64_t pid, bool isShare);
  const std::vector<DIR_ITEM>& GetResult() const { return m_list; }
  // The whole parsed answer of the last call (null when it was no JSON).
  Json::Value GetResultJson() const { return m_answer; }

 protected:
  ErrorNo ParseDirList(Json::Value& data, bool& more);

 private:
  std::string m_text;
  Json::Value m_answer;
  std::vector<DIR_ITEM> m_list;
  std::function<bool()> m_cancel;
};

// An item's record text as one request for it answers.
class ItemTextFetch {
 public:
  // The answer text (empty after a transport failure); `result` tells
  // whether the request succeeded.
  const std::string& GetInfo(ErrorNo& result);

 protected:
  ItemTextFetch(const char* api, bool fullHeaders, uint64_t xid, const std::string& token)
      : m_api(api), m_fullHeaders(fullHeaders), m_xid(xid), m_token(token) {}

 private:
  const char* m_api;
  bool m_fullHeaders;
  uint64_t m_xid = 0;
  std::string m_token;
  std::string m_answer;
};

// The item's details.
class CFileInfoFetch : public ItemTextFetch {
 public:
  CFileInfoFetch(uint64_t xid, const std::string& token);
};

// The folders above the item.
class CFileAncestorInfoFetch : public ItemTextFetch {
 public:
  CFileAncestorInfoFetch(uint64_t xid, const std::string& token);
};

struct FileHistoryItemInfo {
  uint64_t file_version = 0;
  int64_t ctime = 0;
  uint64_t size = 0;
  std::string who;
  std::string remark;

  bool isEqual(const FileHistoryItemInfo& other) const;
  bool operator==(const FileHistoryItemInfo& other) const { return isEqual(other); }
  bool operator!=(const FileHistoryItemInfo& other) const { return !isEqual(other); }
};

class CFileHistoryInfoFetch {
 public:
  CFileHistoryInfoFetch() = default;
  // 0 with the versions in the server's order (an empty history gives an
  // empty list); 3 when the answer's "data" is no list. A failed call keeps
  // the list of the call before.
  ErrorNo GetFileHistoryListInfo(const std::string& token, const std::string& key, const uint64_t& xid);
  ErrorNo SetRemarkToFileHistory(const std::string& token, const uint64_t& xid, int64_t version,
                                 const std::string& remark);

  std::vector<FileHistoryItemInfo> m_historyList;

 private:
  bool DecodeFileHistoryList(const Json::Value& data, std::vector<FileHistoryItemInfo>& list);
};
