/*
 * Changes items on the server: rename, move, copy, delete and the creation of folders. Each Excute
 * builds a JSON body, sends it through Run and stores the raw text in `answer` before looking at
 * the result, so the text of a refusal is there for the caller. isShare selects the API path and
 * never enters the body. The operations that read ids, versions or times from "data" put them into
 * members of the object, which stay as they were when the answer does not qualify. Those members
 * therefore mean something only together with the returned code.
 */
#include "operations/ItemOperations.h"

#include "JsonArgs.h"
#include "LogTools.h"
#include "StringHelper.h"
#include "context/GLobalData.h"
#include "http/RequestSupport.h"
#include "http/ServerApi.h"
#include "operations/OperationFrame.h"

using json_args::lenient::Int;
using json_args::lenient::Member;
using json_args::lenient::UInt64;

namespace {

// The cast names the Json::Value constructor to use; where uint64_t and Json::UInt64 are different
// types, the bare value would be ambiguous between the integer overloads.
Json::Value U(uint64_t v) { return static_cast<Json::UInt64>(v); }

bool DebugLog() { return GLobalData::GetInstance().EnableDebugLog(); }

// The body every item operation starts from: the token and the item id.
Json::Value ItemBody(const std::string& token, uint64_t xid) {
  Json::Value body(Json::objectValue);
  body["token"] = token;
  body["xid"] = U(xid);
  return body;
}

// The one way to op_frame::Send in this namespace. Time-out and version are written into each
// request, so the defaults here replace whatever op_frame::Request starts with. Move and copy pass
// their own time-out, and the creation of a root folder its own version.
op_frame::Answer Run(const char* path, Json::Value body, const std::string& token, int timeoutMs = 0,
                     const char* version = "2") {
  op_frame::Request r;
  r.path = path;
  r.body = std::move(body);
  r.token = token;
  r.timeoutMs = timeoutMs;
  r.version = version;
  return op_frame::Send(r);
}

}  // namespace

CReNameNetDiskItem::CReNameNetDiskItem(const std::string& newName, uint64_t xid, const std::string& token)
    : m_token(token), m_newName(newName), m_xid(xid) {}

ErrorNo CReNameNetDiskItem::Excute(bool isShare) {
  LogTools::LogPrintfW(L"CReNameNetDiskItem::Excuted开始调用:newname=%s,pid=%llu", Utf8ToWide(m_newName).c_str(),
                       static_cast<unsigned long long>(m_xid));
  Json::Value body = ItemBody(m_token, m_xid);
  body["name"] = m_newName;
  op_frame::Answer a = Run(isShare ? server_api::cairn_share_rename_api : server_api::cairn_personal_rename_api,
                           std::move(body), m_token);
  answer = a.text;
  // Read by the answer's own code: an answer that is empty or no JSON reads
  // as code 0 with op_version 0.
  if (Int(a.parsed, "code") == 0) m_opVer = UInt64(Member(a.parsed, "data"), "op_version");
  LogTools::LogPrintf("CReNameNetDiskItem::Excute返回json=【%s】，retVal=%d", op_frame::AnswerForLog(answer).c_str(),
                      static_cast<int>(a.result));
  return a.result;
}

ItemToFolderOp::ItemToFolderOp(const char* name, server_api::SpacePaths paths, uint64_t xid, uint64_t dstXid,
                               const std::string& token)
    : m_name(name), m_paths(paths), m_token(token), m_xid(xid), m_dstXid(dstXid) {}

ErrorNo ItemToFolderOp::Excute(bool isShare) {
  // The name becomes part of the format string, so it must not contain a percent sign; the
  // subclasses pass plain literals. The string is held in a variable because the log call uses its
  // c_str().
  const std::wstring startLine =
      Utf8ToWide(m_name) + L"::Excuted开始调用:Srcxid=%llu,DstParentxid=%llu,bIsShareSpace = %d";
  LogTools::LogPrintfW(startLine.c_str(), static_cast<unsigned long long>(m_xid),
                       static_cast<unsigned long long>(m_dstXid), isShare ? 1 : 0);
  Json::Value body = ItemBody(m_token, m_xid);
  body["dstXid"] = U(m_dstXid);
  // 180000 ms allows three minutes, where the other operations pass 0.
  op_frame::Answer a = Run(m_paths.For(isShare), std::move(body), m_token, 180000);
  answer = a.text;
  LogTools::LogPrintf("%s::Excute返回json=【%s】,RetVal=%d", m_name, op_frame::AnswerForLog(answer).c_str(),
                      static_cast<int>(a.result));
  return a.result;
}

// The braces fill SpacePaths by position, share path first and personal path second. Swapping them
// would still compile but send each move to the other space; the same holds for the copy below.
MoveNetDiskItem::MoveNetDiskItem(uint64_t xid, uint64_t dstXid, const std::string& token)
    : ItemToFolderOp("MoveNetDiskItem", {&server_api::cairn_move_in_share_api, &server_api::cairn_move_in_personal_api},
                     xid, dstXid, token) {}

CopyNetDiskItem::CopyNetDiskItem(uint64_t xid, uint64_t dstXid, const std::string& token)
    : ItemToFolderOp("CopyNetDiskItem", {&server_api::share_file_copy_api, &server_api::private_file_copy_api}, xid,
                     dstXid, token) {}

CDeleteNetDiskItem::CDeleteNetDiskItem(uint64_t xid, const std::string& token, std::optional<uint64_t> opVer)
    : m_token(token), m_xid(xid), m_opVer(opVer) {}

ErrorNo CDeleteNetDiskItem::Excute(bool isShare) {
  LogTools::LogPrintfW(L"CDeleteNetDiskItem::Excuted开始调用:xid=%llu,bIsShareSpace = %d",
                       static_cast<unsigned long long>(m_xid), isShare ? 1 : 0);
  Json::Value body = ItemBody(m_token, m_xid);
  // Tests whether a version was given, not its value: a version 0 is sent, and without one the key
  // is absent.
  if (m_opVer) body["opVer"] = U(*m_opVer);
  op_frame::Answer a =
      Run(isShare ? server_api::cairn_share_recycle_delete_api : server_api::cairn_personal_recycle_delete_api,
          std::move(body), m_token);
  answer = a.text;
  LogTools::LogPrintf("CDeleteNetDiskItem::Excute返回json=【%s】,RetVal=%d", op_frame::AnswerForLog(answer).c_str(),
                      static_cast<int>(a.result));
  return a.result;
}

CreateFolderItem::CreateFolderItem(const std::wstring& name, uint64_t parentXid, const std::string& token)
    : m_name(name), m_token(token), m_parentXid(parentXid) {}

ErrorNo CreateFolderItem::Excute(bool isShare) {
  bool debug = DebugLog();
  if (debug)
    LogTools::LogPrintfW(L"CreatePrivateFolder::Excuted开始调用:name=%s,pid=%llu", m_name.c_str(),
                         static_cast<unsigned long long>(m_parentXid));
  Json::Value body = ItemBody(m_token, m_parentXid);
  // The "xid" already in the body is the parent folder's; the new folder has only a name until the
  // answer brings its id.
  body["name"] = WideToUtf8(m_name);
  op_frame::Answer a = Run(isShare ? server_api::folder_create_in_share_api : server_api::folder_create_in_person_api,
                           std::move(body), m_token);
  answer = a.text;
  const Json::Value& data = Member(a.parsed, "data");
  // A taken name still returns its error although xid and mtime are filled. If the server answers
  // 4043 with xid 12, the member becomes 12 and the call returns 4043, so a caller content with
  // the existing folder can go on with 12.
  if (a.result == Err_None || a.result == Err_File_Name_Exists) {
    // 4043 describes the folder that already has the name.
    xid = UInt64(data, "xid");
    // Not set in the branch for 11, where xid is the id of a file and mtime keeps its former
    // value. The returned code is what tells the two kinds of id apart.
    mtime = UInt64(data, "mtime");
  } else if (a.result == 11) {
    // A file holds the name; its id lets the caller report the conflict.
    xid = UInt64(data, "fileId");
  }
  if (debug)
    LogTools::LogPrintf("CreatePrivateFolder::Excute返回json=【%s】,RetVal=%d", op_frame::AnswerForLog(answer).c_str(),
                        static_cast<int>(a.result));
  return a.result;
}

CreatePulbicRootItem::CreatePulbicRootItem(const std::wstring& name, const std::wstring& desc, const Json::Value& perm,
                                           const std::string& token)
    : m_name(name), m_desc(desc), m_perm(perm), m_token(token) {}

ErrorNo CreatePulbicRootItem::Excute() {
  if (DebugLog()) LogTools::LogPrintfW(L"CreatePulbicRootItem::Excuted开始调用:name=%s", m_name.c_str());
  // Built without ItemBody because there is no item id to send: the caller names no parent, and
  // parent_xid comes back in the answer.
  Json::Value body(Json::objectValue);
  body["token"] = m_token;
  body["name"] = WideToUtf8(m_name);
  body["desc"] = WideToUtf8(m_desc);
  body["perm"] = m_perm;
  // The 0 repeats Run's default time-out only to reach the version argument behind it.
  op_frame::Answer a = Run(server_api::folder_create_in_share_root_api, std::move(body), m_token, 0, "4");
  answer = a.text;
  // Only full success fills the members. Unlike CreateFolderItem, a name that exists already
  // yields no id here.
  if (a.result == Err_None) {
    const Json::Value& data = Member(a.parsed, "data");
    ctime = UInt64(data, "ctime");
    op_version = UInt64(data, "op_version");
    xid = UInt64(data, "xid");
    mtime = UInt64(data, "mtime");
    parent_xid = UInt64(data, "parent_xid");
  }
  return a.result;
}
