#pragma once
// Shared folders and links. ShareDirMemberInfo reads the members of a shared
// folder with their roles (as a JSON value) and grants roles, on the folder
// alone or on it and every folder below; ShareMemberFetch reads the same
// list as indented JSON text. CPublishFileLink creates out links (for
// anyone, optionally with a password, a lifetime and a use limit) and inside
// links (for company members); CVerifyFileLink recognises such links in a
// text and asks the server for the item behind them. The member lists and
// role grants are the dialogs' own; they pass through unread. Each call is
// one JSON API request on the calling thread; objects are copyable.
#include <cstdint>
#include <string>

#include <json/value.h>

#include "http/ErrorNo.h"

class ShareDirMemberInfo {
 public:
  ShareDirMemberInfo() = default;
  // On success the member list becomes the answer's "data"; a failure keeps
  // the earlier list.
  ErrorNo GetDirShareMemberListInfo(const std::string& token, const uint64_t& xid);
  ErrorNo SetShareDirMembersRole(const std::string& token, uint64_t xid, const Json::Value& perm);
  ErrorNo SetDirShareMembersRoleDeep(const std::string& token, uint64_t xid, const Json::Value& perm);

  Json::Value m_memberList;
  std::string m_unused;
};

class ShareMemberFetch {
 public:
  ShareMemberFetch() = default;
  // The text is emptied first and, on success, holds the answer's "data"
  // as indented JSON text.
  ErrorNo GetDirShareRoleListInfo(uint64_t xid, const std::string& token);

  std::string m_roleListText;
};

class CPublishFileLink {
 public:
  CPublishFileLink() = default;
  // lifeDays is sent in seconds; a negative maxCount sends no limit. On
  // success `link` holds the new out link; a failure keeps the old one.
  ErrorNo MakeFileOutLink(const std::string& token, uint64_t xid, const std::string& password, uint64_t lifeDays,
                          int32_t maxCount);
  ErrorNo MakeFileInnerLink(const std::string& token, uint64_t xid);

  std::string link;
  std::string inside_link;
};

class CVerifyFileLink {
 public:
  explicit CVerifyFileLink(const std::string& token) : m_token(token) {}
  // The whole text is one web address (http, https, ftp or file).
  bool IsWebLink(const std::string& text);
  // The text holds "/l/i/" + code and the server knows the inside link; its
  // item id is then GetInnerXid(). No request without the marker.
  bool IsInnerLink(const std::string& text);
  // The text is a web address holding "/l/s/" + code and the server accepts
  // the out link with this password; its item id is then GetOutXid(). The
  // password goes to the out-link endpoint only.
  bool IsOutLink(const std::string& text, const std::string& password);
  int64_t GetInnerXid() const { return m_innerXid; }
  int64_t GetOutXid() const { return m_outXid; }

 private:
  std::string m_token;
  int64_t m_innerXid = 0;
  int64_t m_outXid = 0;
};
