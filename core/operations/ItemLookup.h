#pragma once
// Finding items by name in one folder, and the download report.
// CFindItem asks for the item of a name and type and decodes it;
// CSearchFile asks for the items of a name and picks the one of a type,
// comparing names without regard to the case of ASCII letters (a folder
// upload uses it to find the folders that exist already); CDownLoadLogger
// tells the server's collector that a file or folder is being downloaded.
// Each call is one JSON API request on the calling thread; objects are
// copyable.
#include <cstdint>
#include <string>

#include "http/ErrorNo.h"

class CFindItem {
 public:
  struct ItemInfo_st {
    uint64_t parent_xid = 0;
    uint64_t xid = 0;
    std::string name;
    std::string sha1;
    uint64_t xsize = 0;
    int64_t file_version = -1;
    uint64_t op_version = 0;
    uint64_t ctime = 0;
    uint64_t mtime = 0;
    int32_t is_share = 0;
    int64_t xtype = 0;

    // Fills the record from a match answer with code 0: from "data" when it
    // is an object; when it is an array, from its last element, except that
    // an array of exactly two elements skips its folder (xtype 1) elements.
    // Anything else leaves the record as it is.
    void parse(const std::string& answer);
  };

  CFindItem(const std::string& token, uint64_t folderXid, const std::string& name, int32_t xtype, bool isShare);
  // The record is filled only from an answer with code 0.
  ErrorNo Excute(ItemInfo_st& info);

 private:
  std::string m_token;
  uint64_t m_folderXid = 0;
  std::string m_name;
  int32_t m_xtype = 0;
  bool m_isShare = false;
};

class CSearchFile {
 public:
  CSearchFile(const std::string& token, uint64_t folderXid, const std::string& name);
  // Both outputs are set to 0 first. 0 with an id other than 0: found; 0 with
  // id 0: the server has no such item. A server refusal returns its code
  // (so a folder upload never takes a refused question for "not there").
  ErrorNo Excute(uint64_t& xid, uint64_t& fileVersion, int32_t xtype);
  // The "mtime" of the last element looked at (the found one, when found).
  uint64_t GetMTime() const { return m_mtime; }

 private:
  std::string m_token;
  std::string m_name;
  uint64_t m_folderXid = 0;
  uint64_t m_mtime = 0;
};

class CDownLoadLogger {
 public:
  // fileVersion -1 (a folder) sends no "fileVer".
  CDownLoadLogger(uint64_t xid, const std::string& token, int64_t fileVersion);
  ErrorNo Excute();

  std::string answer;

 private:
  std::string m_token;
  uint64_t m_xid = 0;
  int64_t m_fileVersion = -1;
};
