#pragma once
// The notices the online-edit service sends to the interface program: named
// calls of its "invoke" (envelope {"func","data"}), time-out 60 seconds,
// each on the sender's own thread. Only the progress notice reads its
// answer: {"code":0,"data":{"cancel":false}} lets the transfer go on.
//
// A notice that cannot be delivered (no client, no answer) is lost and
// nothing is retried; a progress notice then counts as "go on".
// Thread-safe: any number of threads may send at once.
#include <string>

#include "CairnInfo.h"

class RPC_Caller;
struct RpcResult;

namespace notify {

// The client of the interface program, bound once at start-up.
RPC_Caller& UiCaller();
void ConnectUi(int port);

// "serviceInitialized" {"ServiceName":"Draftwatch"}.
void NotifyServiceInitialized();
// "online_edit_show_pro": a transfer of the item starts.
void NotifyShowPro(const CairnInfo& item, bool upload);
// "online_edit_update_pro": one progress report; whether to go on.
bool NotifyPro(int type, double total, double now, const CairnInfo& item);
// "online_edit_end_pro": the item object with "code_status", "bIsUpload", "path".
void NotifyEndPro(bool upload, const std::string& path, const CairnInfo& item, int result);

// "online_edit_status_change". `onlyRemoveCache` adds "IsOnlyRemoveCache":
// true (only after a working copy was opened and registered).
void NotifyStatusChange(int code, bool isUpload, const std::string& path, bool needUnlock, bool onlyRemoveCache,
                        const CairnInfo& item);
// The status change after an upload back, whatever its result.
void NotifyUploadStatus(int code, const std::string& path, const CairnInfo& item);

// The decision of NotifyPro for what became of its call: a call that brought
// no answer, or no envelope, goes on.
bool GoOnAfter(const RpcResult& result);

}  // namespace notify
