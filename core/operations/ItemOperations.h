#pragma once
// Single-item operations on the file service: rename, move, copy, delete,
// create a folder and create a public root folder. Each object is built with
// the operation's arguments and the session token; Excute sends one JSON API
// request on the calling thread and returns its ErrorNo (transport and HTTP
// failures, 13 for an answer that is no JSON, else the server's "code").
// `answer` keeps the raw answer text of the last call, whatever the result
// (empty after a transport failure): the operations daemon hands it on.
// isShare picks the company space (true) or the personal space (false).
// Objects are copyable and used by one thread at a time.
#include <cstdint>
#include <optional>
#include <string>

#include <json/value.h>

#include "http/ErrorNo.h"
#include "http/ServerApi.h"

class CReNameNetDiskItem {
 public:
  CReNameNetDiskItem(const std::string& newName, uint64_t xid, const std::string& token);
  ErrorNo Excute(bool isShare);
  // None before the first call; after a call whose answer's "code" reads as
  // 0 (an empty answer included) the answer's "data"."op_version", any
  // unsigned 64-bit value (0 when it has none).
  std::optional<uint64_t> GetOpVer() const { return m_opVer; }

  std::string answer;

 private:
  std::string m_token;
  std::string m_newName;  // UTF-8
  uint64_t m_xid = 0;
  std::optional<uint64_t> m_opVer;
};

// Move and copy of one item into the folder dstXid: the same request, each
// to its own paths.
class ItemToFolderOp {
 public:
  ErrorNo Excute(bool isShare);

  std::string answer;

 protected:
  // `name`: the class name in the log lines.
  ItemToFolderOp(const char* name, server_api::SpacePaths paths, uint64_t xid, uint64_t dstXid,
                 const std::string& token);

 private:
  const char* m_name;
  server_api::SpacePaths m_paths;
  std::string m_token;
  uint64_t m_xid = 0;
  uint64_t m_dstXid = 0;
};

class MoveNetDiskItem : public ItemToFolderOp {
 public:
  MoveNetDiskItem(uint64_t xid, uint64_t dstXid, const std::string& token);
};

class CopyNetDiskItem : public ItemToFolderOp {
 public:
  CopyNetDiskItem(uint64_t xid, uint64_t dstXid, const std::string& token);
};

class CDeleteNetDiskItem {
 public:
  // No opVer: none is sent; a value goes out as "opVer", so the server
  // refuses the delete when the item changed since.
  CDeleteNetDiskItem(uint64_t xid, const std::string& token, std::optional<uint64_t> opVer);
  ErrorNo Excute(bool isShare);

  std::string answer;

 private:
  std::string m_token;
  uint64_t m_xid = 0;
  std::optional<uint64_t> m_opVer;
};

class CreateFolderItem {
 public:
  CreateFolderItem(const std::wstring& name, uint64_t parentXid, const std::string& token);
  // 0: xid and mtime of the new folder. 4043 (the name exists as a folder):
  // xid and mtime of the existing folder, and 4043 is returned. 11 (a file
  // has that name): xid of that file, mtime unchanged. Otherwise both stay.
  ErrorNo Excute(bool isShare);
  uint64_t GetParentId() const { return m_parentXid; }

  uint64_t xid = 0;
  uint64_t mtime = 0;
  std::string answer;

 private:
  std::wstring m_name;
  std::string m_token;
  uint64_t m_parentXid = 0;
};

class CreatePulbicRootItem {
 public:
  // `perm` is sent as given (the wizard builds it).
  CreatePulbicRootItem(const std::wstring& name, const std::wstring& desc, const Json::Value& perm,
                       const std::string& token);
  // Always in the company space. The public members are written only by a
  // call that returns 0.
  ErrorNo Excute();

  uint64_t ctime = 0;
  uint64_t op_version = 0;
  uint64_t xid = 0;
  uint64_t mtime = 0;
  uint64_t parent_xid = 0;
  std::string answer;

 private:
  std::wstring m_name;
  std::wstring m_desc;
  Json::Value m_perm;
  std::string m_token;
};
