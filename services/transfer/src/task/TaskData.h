#pragma once
// The transfer manager's in-memory record of one task, shared between the
// manager's list and the task object: the task-database row plus what the
// engines need besides it.
#include <atomic>
#include <memory>
#include <string>

#include "TableData.h"
#include "http/HttpOutcome.h"
#include "http/NetworkWatch.h"

// "<module path>Data/cache/", made (with its parents) when asked for.
std::wstring TransferCacheFolder();

struct download_task_data {
  explicit download_task_data(std::shared_ptr<download_file_table_data> r);

  std::shared_ptr<download_file_table_data> row;
  // PATH, "/", NAME.
  std::wstring localFilePath;
  std::wstring cacheFolder;
  // Handed to the pool and its end not yet handled: such a task is never
  // queued a second time, whatever its status says meanwhile.
  std::atomic<bool> inPool{false};
  // The HTTP status behind the last run's failure 3 or 49 (the engine's
  // FailedStatus), 0 otherwise: a refused request is not tried again.
  std::atomic<int> failedStatus{0};
  // Why the proxy's 407 stood when the last run failed 49 (the engine's
  // FailedPath): the user and password it refused, or a Kerberos sign-in
  // with no ticket at hand, are said as such, not as a proxy asking for
  // credentials.
  std::atomic<HttpOutcome::ProxyDoubt> proxyDoubt{HttpOutcome::ProxyDoubt::Asks};
  // What lies behind the last run's local failure when its code alone does
  // not say it (the engine's FailedCause: LocalCause of ErrorNo.h), 0
  // otherwise.
  std::atomic<int> failedCause{0};
  // The last run failed (9000) on a block whose bytes did not match its own
  // digest (the engine's BadBlockAnswer): an answer spoiled on the way, which
  // is tried again a few times.
  std::atomic<bool> badBlock{false};
  // The kinds of answer the server has given this row's runs so far, and
  // whether the last run failed on a diversion that passes (RunMet).
  std::atomic<unsigned> served{0};
  std::atomic<bool> diverted{false};
  // The last run failed on a page where an answer or a block was due that
  // came over a connection verified for the server (RunMetServerPage): the
  // server's own page (maintenance), said as the server's, not the
  // network's.
  std::atomic<bool> serverPage{false};
  // The wait the server asked of the last run (seconds; a 429 or 503 with
  // its Retry-After, HttpOutcome::Met::waitAsked), 0 when none: its retry
  // comes no sooner.
  std::atomic<int> waitAsked{0};
  // net_watch::Changes() when the last run began: a run that ends after
  // the count moved may have had its connections ended by the change.
  std::atomic<uint64_t> changesAtStart{0};

  std::wstring getLocalFilePath() const { return localFilePath; }
};

struct upload_task_data {
  explicit upload_task_data(std::shared_ptr<upload_file_table_data> r);

  std::shared_ptr<upload_file_table_data> row;
  std::wstring cacheFolder;
  std::atomic<bool> inPool{false};
  std::atomic<int> failedStatus{0};                                                // as download_task_data's
  std::atomic<HttpOutcome::ProxyDoubt> proxyDoubt{HttpOutcome::ProxyDoubt::Asks};  // as download_task_data's
  std::atomic<int> failedCause{0};                                                 // always 0: uploads name no cause
  std::atomic<unsigned> served{0};                                                 // as download_task_data's
  std::atomic<bool> diverted{false};
  std::atomic<bool> serverPage{false};      // as download_task_data's
  std::atomic<int> waitAsked{0};            // as download_task_data's
  std::atomic<uint64_t> changesAtStart{0};  // as download_task_data's
};

// After a run that ended with `result` and met `met`: true when it failed on
// a diversion (a redirect elsewhere, 47; a page in place of the answer, 13,
// or of a block, 9000) of a kind of request the server had answered
// (HttpOutcome::Met::Passing): the row, or any row of this program, or the
// login that opened the session (the server's own JSON answer) before a row
// could start. A network in between that sends everything elsewhere for a
// while (a captive portal) does so also to the rows that start meanwhile, to
// wait out like an outage. The row's `served` kinds take this run's.
bool RunMet(std::atomic<unsigned>& served, const HttpOutcome::Met& met, int result);
// After a run that ended with `result` and met `met`: true when it failed on
// a page in place of an answer or a block (13, 9000) and such a page came
// over a connection verified for the server (HttpOutcome::Met::serverPages).
bool RunMetServerPage(const HttpOutcome::Met& met, int result);

// What the run log adds to the line of a failure `result` for its HTTP
// status: nothing for 0; a refusal (HttpOutcome::IsRefusal, the proxy's of
// a 49 apart) and a gateway's time-out (504) say what they are, and so does
// a certificate not trusted (48), which has no status.
std::string StatusWords(int result, int httpStatus);

// Why a download's target cannot be used, or empty when it can: NAME must be
// one safe entry of a folder (item_names::WhyNotLocalFileName) and PATH an
// absolute folder, so the file lands directly in that folder.
std::string CheckLocalTarget(const download_file_table_data& row);

// The code an upload row ends with for its name before anything is read or
// sent, or 0: a local name that is not UTF-8, which the row cannot hold as it
// is (the folder walk gives such a row this code, Err_Local_Name_Not_Utf8,
// and a name shown with U+FFFD), and a name holding "\", which the server
// refuses and which would split a folder upload's REMOTE_PATH.
int UploadNameRefusal(const upload_file_table_data& row);
