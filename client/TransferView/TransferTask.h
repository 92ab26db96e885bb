#pragma once
// What the transfer list keeps per task: a plain record, the row of the task
// database as the transfer service delivered it plus what its line shows.
// Pages hold thousands of these; a line control exists only for the records
// in view and is filled from the record whenever it comes into view, so
// everything a line shows lives here, not in controls.
//
// The functions below change a record as the transfer service's notices and
// the user's commands require; they touch no control and read texts from the
// language's string table. Window thread only.
#include <json/value.h>

#include <cstdint>
#include <string>

#include "http/HttpOutcome.h"
#include "kernel/Message.h"

namespace tfview {

// Page types (the transfer service numbers its kinds differently: 0
// download, 1 upload, 2 completed).
enum PageType : int { PAGE_UPLOAD = 0, PAGE_DOWNLOAD = 1, PAGE_COMPLETE = 2 };

// Task statuses of the transfer service.
enum TaskStatus : int {
  TASK_WAITING = 0,
  TASK_RUNNING = 1,
  TASK_DONE = 3,
  TASK_PAUSED = 4,
  TASK_FAILED = 5,
  TASK_CANCELLED = 6,
};

// What the pause/resume button of a line offers.
enum ButtonState : int {
  BUTTON_RUNNING = 0,   // offers pause
  BUTTON_PAUSED = 1,    // offers start
  BUTTON_FINISHED = 2,  // hidden
};

constexpr uint32_t kStateTextColor = 0xFF5B636E;
constexpr uint32_t kErrorTextColor = 0xFFFA7600;
// The error code that means the login has expired.
constexpr int kLoginRequired = 2001;

struct TransferTask {
  // The task row ("ID", "XID", … of the task database).
  uint64_t id = 0;
  uint64_t xid = 0;
  uint64_t pxid = 0;
  int spaceType = 0;  // 0 personal, 1 company
  int fileType = 0;   // 1 folder
  std::string name;   // UTF-8
  std::string path;   // UTF-8, a local path as the transfer service has it
  int status = TASK_WAITING;
  uint64_t fileSize = 0;
  uint64_t transferSize = 0;
  int errorCode = 0;
  int ctaskType = -1;  // completed rows: 0 an upload finished, 1 a download
  int64_t version = 0;
  std::string sha1;
  uint64_t mtime = 0;
  uint64_t ctime = 0;

  // What its line shows.
  int buttonState = BUTTON_PAUSED;
  std::wstring stateText;  // "state_speed_info"
  std::wstring stateTip;
  uint32_t stateColor = kStateTextColor;
  std::wstring restText;  // "rest_time"
  int barValue = 0;       // "progress", 0..100
  // The last accepted click on the pause/resume button (none: -1).
  DWORD lastClick = static_cast<DWORD>(-1);
  // A failure on the network that the service tries again by itself: when
  // it does, on the NowMs() clock (0: no retry is due).
  uint64_t retryAtMs = 0;
  // The HTTP status behind the failure, when the service named one (a
  // refused request, a gateway's time-out); 0 otherwise.
  int httpStatus = 0;
  // What lies behind a local failure, when the service named it (LocalCause
  // of ErrorNo.h: a name the folder's file system refuses); 0 otherwise.
  int localCause = 0;
  // Why a proxy's refusal (49) with 407 stood, when the service said so:
  // the line says the user and password are wrong, or that the proxy wants
  // a Kerberos sign-in and no ticket is at hand.
  HttpOutcome::ProxyDoubt proxyDoubt = HttpOutcome::ProxyDoubt::Asks;
  // A page in place of an answer or a block (13, 9000) that came over a
  // connection verified for the server, when the service said so: the
  // server's own (maintenance), not a network that diverts the requests.
  bool serverPage = false;
};

// One "update_tf_item".
struct ProgressRecord {
  uint64_t taskid = 0;
  double total = 0;
  double now = 0;
  double speed = 0;
  int type = 0;
  int progressType = 0;  // 1: the file is being hashed before the transfer
};

// One "complete_tf_item", or one element of "complete_tf_items".
struct StatusRecord {
  uint64_t taskid = 0;
  int status = 0;
  int code = 0;
  int type = 0;
  int retryIn = 0;     // "retry_in": seconds until the service tries a network failure again
  int httpStatus = 0;  // "http_status": the HTTP status behind a failure 3 (the proxy's for a 49)
  int localCause = 0;  // "local_cause": what lies behind a local failure
  // "credentials_refused": a 49 whose proxy refused the user and password;
  // "ticket_missing": one that wants a Kerberos sign-in with no ticket at hand.
  HttpOutcome::ProxyDoubt proxyDoubt = HttpOutcome::ProxyDoubt::Asks;
  bool serverPage = false;  // "server_page": a page of the server's own where its answer was due
};

// Reads one row object of "insert_tf_items" through the task database's own
// record of the kind (service type 0 download, 1 upload, 2 completed). False
// (and `out` unusable) for a value the record cannot read or another type.
bool ReadTask(int serviceType, const Json::Value& row, TransferTask& out);
bool ReadProgress(const Json::Value& v, ProgressRecord& out);
bool ReadStatus(const Json::Value& v, int type, StatusRecord& out);

// "12.0 MB / 30.5 MB".
std::wstring FormatSizePair(uint64_t done, uint64_t total);
// "%02d:%02d:%02d" of hours, minutes and seconds; hours above 99 print
// with more digits.
std::wstring FormatRemaining(uint64_t seconds);
// The whole per cent of now in total, 0..100; -1 when total is not above 0
// or either is not a finite number (nothing is divided then).
int PercentOf(double now, double total);
// The seconds left at this speed; false when there is no answer (total or
// speed not above 0, or not finite). Bounded: a crawl gives a large number,
// never an overflow.
bool RemainingSeconds(double total, double now, double speed, uint64_t& seconds);

// The states of a line (each sets what the line shows).
// An upload or download line as it is bound to its page: running, or
// offering start when its task is paused or failed (so it can be started
// again from the line).
void BindAsTransfer(TransferTask& t);
// What a failed task's line says: a request the server refused and a
// gateway's time-out by their HTTP status, a proxy's refusal with its
// status (a user and password it refused as wrong ones), a name the
// folder's file system refuses and writes it refuses by that cause, a
// download folder that is gone with its path, a page of the server's own as
// the server not answering normally, any other failure by its code.
std::wstring FailureText(const TransferTask& t);
// The state text of a waiting, paused or failed task by its STATUS.
void ShowState(TransferTask& t);
// A progress notice. The record's FILE_SIZE counts, not the notice's total.
void ApplyProgress(TransferTask& t, ProgressRecord p);
// A paused (4) or failed (5) status; others change nothing. True when the
// failure says the login has expired.
bool ApplyStatus(TransferTask& t, const StatusRecord& s);
// A milliseconds clock of the window (steady).
uint64_t NowMs();
// A failure on the network waiting for the service's retry: the seconds
// left (or that it is retrying) as the state, the failure as its tip; a
// network that diverts the requests (a redirect elsewhere, a page in place
// of an answer or a block) says so in both, and a page of the server's own
// (over a connection verified for it) says the server is not answering
// normally.
void ShowRetry(TransferTask& t, uint64_t nowMs);
// The transfer service was given up by the supervisor: nothing runs until
// the next login, so the line says so and offers neither pause nor start.
void ShowServiceGivenUp(TransferTask& t);
// The user paused it (before the service answers).
void ShowPausedByUser(TransferTask& t);
// The user started it again (before the service answers).
void ShowStartedByUser(TransferTask& t);
// Back to waiting after a successful start of all.
void ResetToWaiting(TransferTask& t);
// A finished line of the completed page.
void ShowComplete(TransferTask& t);

// Debounce of the pause/resume button: true when a click at `now` counts.
// Of two clicks less than 500 ms apart the second is dropped, and a third is
// taken again.
bool AcceptClick(TransferTask& t, DWORD now);

// The text of a count format with one integer ("%d").
std::wstring FormatCount(const std::wstring& format, long long value);

}  // namespace tfview
