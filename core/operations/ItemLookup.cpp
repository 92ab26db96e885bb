/*
 * Looks up items by name through the JSON API and reports downloads to it. CFindItem leaves the
 * choice of the item to the server and copies the answer into a record, while CSearchFile goes
 * through the returned elements itself and takes the first that fits. Each Excute builds its
 * request from the values given to the constructor, so an object can be run again with the same
 * question. The returned code is that of op_frame::Send; whether an item was found shows only in
 * the outputs.
 */
#include "operations/ItemLookup.h"

#include "JsonArgs.h"
#include "LogTools.h"
#include "context/GLobalData.h"
#include "http/RequestSupport.h"
#include "http/ServerApi.h"
#include "operations/OperationFrame.h"

using json_args::lenient::Int;
using json_args::lenient::Int64;
using json_args::lenient::Member;
using json_args::lenient::Text;
using json_args::lenient::UInt64;
using request_support::Parse;

namespace {

// Overwrites every field of the record, so when parse calls it for several elements, the last one
// wins completely and nothing of an earlier one remains.
void FillItem(CFindItem::ItemInfo_st& info, const Json::Value& e) {
  info.parent_xid = UInt64(e, "parent_xid");
  info.xid = UInt64(e, "xid");
  info.name = Text(e, "name");
  info.sha1 = Text(e, "sha1");
  info.xsize = UInt64(e, "xsize");
  info.file_version = Int64(e, "file_version");
  info.op_version = UInt64(e, "op_version");
  info.ctime = UInt64(e, "ctime");
  info.mtime = UInt64(e, "mtime");
  info.is_share = Int(e, "is_share");
  info.xtype = Int(e, "xtype");
}

bool SameNameIgnoringAsciiCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  // Folds A to Z only; bytes of multi-byte UTF-8 characters must match exactly. "Docs" equals
  // "DOCS", but "É" differs from "é". Folding never changes the length, so the size test above is
  // exact and also keeps b[i] in range.
  auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

}  // namespace

void CFindItem::ItemInfo_st::parse(const std::string& answer) {
  if (answer.empty()) return;
  Json::Value root;
  if (!Parse(answer, root)) return;
  if (Int(root, "code") != 0) return;
  const Json::Value& data = Member(root, "data");
  if (data.isObject()) {
    FillItem(*this, data);
  } else if (data.isArray()) {
    for (const Json::Value& e : data) {
      // With [folder 7, file 9] the folder is skipped and the record describes 9, whichever order
      // the two come in. A lone folder is still taken, since the size is then 1; two folders leave
      // the record unchanged.
      if (Int(e, "xtype") == 1 && data.size() == 2) continue;
      FillItem(*this, e);
    }
  }
}

CFindItem::CFindItem(const std::string& token, uint64_t folderXid, const std::string& name, int32_t xtype, bool isShare)
    : m_token(token), m_folderXid(folderXid), m_name(name), m_xtype(xtype), m_isShare(isShare) {}

ErrorNo CFindItem::Excute(ItemInfo_st& info) {
  op_frame::Request r;
  r.path = server_api::file_match_api;
  r.body["token"] = m_token;
  r.body["xid"] = static_cast<Json::UInt64>(m_folderXid);
  r.body["name"] = m_name;
  r.body["xtype"] = m_xtype;
  r.body["isShare"] = m_isShare;
  r.token = m_token;
  bool debug = GLobalData::GetInstance().EnableDebugLog();
  if (debug) LogTools::LogPrintf("CFindItem::Excute调用,url=【%s】", request_support::ApiUrl(r.path).c_str());
  op_frame::Answer a = op_frame::Send(r);
  if (a.result == Err_None || !a.text.empty()) {
    if (debug) LogTools::LogPrintf("/level/match接口返回json=%s", op_frame::AnswerForLog(a.text).c_str());
    // Text that is no JSON reads as code 0 here too, but parse then fails to read it and leaves
    // `info` alone.
    if (Int(a.parsed, "code") == 0) info.parse(a.text);
  } else {
    // Reached only by a failure without any text. It is logged even when debug logging is off,
    // unlike the two traces above.
    LogTools::LogPrintf("CFindItem::Excute出错,错误代码：%d", static_cast<int>(a.result));
  }
  return a.result;
}

CSearchFile::CSearchFile(const std::string& token, uint64_t folderXid, const std::string& name)
    : m_token(token), m_name(name), m_folderXid(folderXid) {}

ErrorNo CSearchFile::Excute(uint64_t& xid, uint64_t& fileVersion, int32_t xtype) {
  xid = 0;
  fileVersion = 0;
  op_frame::Request r;
  r.path = server_api::searc_file_in_folder;
  r.body["name"] = m_name;
  r.body["xid"] = static_cast<Json::UInt64>(m_folderXid);
  r.body["token"] = m_token;
  r.token = m_token;
  LogTools::LogPrintf("CSearchFile::Excute调用,url=【%s】", request_support::ApiUrl(r.path).c_str());
  op_frame::Answer a = op_frame::Send(r);
  // Only a failure without text ends here; one with text is logged with its answer first and
  // returned further down.
  if (a.result != Err_None && a.text.empty()) {
    LogTools::LogPrintf("CSearchFile::Excute出错,错误代码：%d", static_cast<int>(a.result));
    return a.result;
  }
  LogTools::LogPrintf("CSearchFile::Excute返回json=%s", op_frame::AnswerForLog(a.text).c_str());
  // A refused question is no "not found": the caller would create a
  // duplicate of a folder that exists.
  if (a.result != Err_None) return a.result;
  const Json::Value& data = Member(a.parsed, "data");
  if (data.isArray()) {
    for (const Json::Value& e : data) {
      // Set before the match test, so it follows every element visited. An empty list or a failed
      // request leaves the value of an earlier call in place.
      m_mtime = UInt64(e, "mtime");
      // The type is compared as well, so a file "docs" is not taken for the folder "Docs". Looking
      // for "Docs" with xtype 1 in [docs of type 2, DOCS of type 1] passes over the first and
      // returns the id of the second.
      if (Int(e, "xtype") == xtype && SameNameIgnoringAsciiCase(Text(e, "name"), m_name)) {
        xid = UInt64(e, "xid");
        fileVersion = UInt64(e, "file_version");
        break;
      }
    }
  }
  return Err_None;
}

CDownLoadLogger::CDownLoadLogger(uint64_t xid, const std::string& token, int64_t fileVersion)
    : m_token(token), m_xid(xid), m_fileVersion(fileVersion) {}

ErrorNo CDownLoadLogger::Excute() {
  LogTools::LogPrintfW(L"CServerLogger::Excuted开始调用:xid=%llu", static_cast<unsigned long long>(m_xid));
  op_frame::Request r;
  r.path = server_api::cairn_logger_download;
  r.body["token"] = m_token;
  r.body["xid"] = static_cast<Json::UInt64>(m_xid);
  // -1 means no version, so the key is left out; any other value is sent, 0 included.
  if (m_fileVersion != -1) r.body["fileVer"] = static_cast<Json::Int64>(m_fileVersion);
  r.token = m_token;
  op_frame::Answer a = op_frame::Send(r);
  answer = a.text;
  LogTools::LogPrintf("CServerLogger::Excute返回json=【%s】,RetVal=%d", op_frame::AnswerForLog(answer).c_str(),
                      static_cast<int>(a.result));
  return a.result;
}
