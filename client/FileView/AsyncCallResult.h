#pragma once
// The answer of one request of the file-view control, posted to the owner
// window with WM_UM_FILEVIEW_PAGE or WM_UM_ASYNC_CALL_DONE as the message's
// payload (kernel/MessagePayload.h): its handler takes it with
// TakeAsyncCallResult. A record posted to a window that is gone (or closed
// since the request started) is freed by the message kernel.
#include <json/value.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CairnInfo.h"
#include "RPC_Caller.h"
#include "kernel/MessagePayload.h"

struct AsyncCallResult {
  Json::Value data;  // the answer's "data" (see the request for changes)
  int code = -1;     // the answer's "code"; -1 when no answer came or it was no envelope
  // The answer's "http_status": the HTTP status behind a failure 3 (a
  // request the file service, or a gateway in front of it, refused), 0 when
  // none came (ErrorCodeToText(code, httpStatus) words it).
  int httpStatus = 0;
  // The answer's "server_page": a failure 13 on a page of the server's own
  // (a maintenance page), said as the server not answering normally.
  bool serverPage = false;
  // What became of the call, beside the code: a -1 of a service that is not
  // there (kAbsent) reads apart from one that did not answer in time
  // (kTimedOut) or answered no envelope (kMalformed). kAnswered for a
  // record whose code was set without a call of its own.
  RpcKind kind = RpcKind::kAnswered;
  std::string function;  // the RPC name that was sent
  // The items the request was about, where the window needs them: the item
  // of a subscribe, unsubscribe, lock, unlock or delete; the item of a
  // rename with its new name; the chunk of a batch
  // delete; the items a transfer or edit request refused or failed.
  std::vector<CairnInfoPtr> items;
  // The last answer of a batch copy or move: the batch's overall code (the
  // last failure of its chunks, 0 when none failed).
  bool hasBatchCode = false;
  int batchCode = 0;
  // Let go of when the window takes the record (or the record is freed
  // unread): a listing learns so that the window has its page.
  std::shared_ptr<void> ticket;

  // Fills code and data from an answer text: an object with an integral
  // "code"; anything else (empty, not JSON, no code) leaves code -1, data null.
  void Parse(const std::string& answer);
  // The same from what became of a call, its kind kept: no answer leaves
  // code -1, data null.
  void Parse(const RpcResult& result);
  // The call brought no envelope: it found no service, was refused, timed
  // out or was answered with something else.
  bool CallFailed() const { return kind != RpcKind::kAnswered && kind != RpcKind::kServiceCode; }
};

// Posts `record` to `owner`; the kernel frees it when the post fails or the
// window is gone before it is delivered.
void PostAsyncCallResult(const WindowAnswer& owner, UINT message, std::unique_ptr<AsyncCallResult> record);
// The handler's side: the record of a WM_UM_FILEVIEW_PAGE or
// WM_UM_ASYNC_CALL_DONE lParam (nullptr for 0), its ticket let go of.
std::unique_ptr<AsyncCallResult> TakeAsyncCallResult(LPARAM lParam);

// The same for WM_UM_SUB_FILES: a heap vector of records.
void PostSubFiles(const WindowAnswer& owner, std::unique_ptr<std::vector<CairnInfoPtr>> records);
std::unique_ptr<std::vector<CairnInfoPtr>> TakeSubFiles(LPARAM lParam);

// The pool's answer to the creation of a public root (WM_UM_PUBLIC_ROOT_MADE),
// with what the window does next with the new root.
struct PublicRootRecord {
  int code = -1;      // the server's answer (0: made)
  CairnInfoPtr root;  // the new root when made
  std::function<void(const CairnInfoPtr&)> then;
};
void PostPublicRoot(const WindowAnswer& owner, std::unique_ptr<PublicRootRecord> record);
std::unique_ptr<PublicRootRecord> TakePublicRoot(LPARAM lParam);

// The hits of a search page's data: the data itself when it is an array, its
// "records" when it is an object holding them; an empty array otherwise.
const Json::Value& SearchRecords(const Json::Value& data);
