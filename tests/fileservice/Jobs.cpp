// Batch copy, move and delete as server jobs, and batch folder creation.
// A job does its work when it is started; its check path answers
// "in_progress" for a configurable number of polls (--job-polls, or the
// "job_polls" hook) and "completed" afterwards.
#include "Crypto.h"
#include "Internal.h"

namespace fileservice {

namespace {

using J = Json::Value;

}  // namespace

// Runs twice over, once with "share" and once with "cage" in the paths; the lambdas capture what
// they need by value because the loop locals are gone when a request arrives.
void Server::RegisterJobRoutes() {
  for (bool share : {true, false}) {
    const std::string sp = share ? "share" : "cage";
    struct Kind {
      std::string start, single;
    };
    const Kind kinds[] = {
        {"/v2/cairn/" + sp + "/file/batch/copy", "/v1/cairn/" + sp + "/file/copy"},
        {"/v2/cairn/" + sp + "/batch/move", "/v1/cairn/" + sp + "/move"},
        {"/v2/cairn/" + sp + "/batch/archive", "/v1/cairn/" + sp + "/archive"},
    };
    for (const Kind& k : kinds) {
      std::string single = k.single;
      // The whole batch runs inside this start request, through the single-item route, so the
      // checks of that route apply to each xid. A failing item does not stop the others; its code
      // and msg go into the results and the start still answers with a job id.
      Route(k.start, true, [this, single](Call& c) {
        const J& xids = c.body["xids"];
        if (!xids.isArray() || xids.empty()) return Fail(kBadParam, "xids missing");
        J results(Json::arrayValue);
        for (const auto& x : xids) {
          J body(Json::objectValue);
          body["token"] = c.user.token;
          body["xid"] = x;
          if (Has(c.body, "dstXid")) body["dstXid"] = c.body["dstXid"];
          Reply one = Invoke(single, c, body);
          J item(Json::objectValue);
          item["xid"] = x;
          item["code"] = one.code;
          item["msg"] = one.msg;
          results.append(item);
        }
        std::string id = "job-" + crypto::RandomHex(8);
        {
          // Taken only after the last Invoke, so polls of other jobs are not held up while a batch
          // runs.
          std::lock_guard<std::mutex> g(jobs_mu);
          Job& job = jobs[id];
          job.user = c.user.xid;
          job.polls_left = job_polls.load();
          job.result = results;
        }
        Reply r;
        r.data["job"] = id;
        return r;
      });
    }
    // The client polls batch copy and batch delete on the copy check path;
    // the archive check path answers the same way.
    for (const std::string& check :
         {"/v2/cairn/" + sp + "/file/batch/copy/check", "/v2/cairn/" + sp + "/batch/move/check",
          "/v2/cairn/" + sp + "/batch/archive/check"}) {
      // The lookup goes by id and owner, not by kind, so a job can be polled on any of these
      // paths. Another user's job gets the same answer as an unknown id.
      Route(check, true, [this](Call& c) {
        std::string id = Str(c.body, "jobId");
        std::lock_guard<std::mutex> g(jobs_mu);
        auto it = jobs.find(id);
        if (it == jobs.end() || it->second.user != c.user.xid) return Fail(kNotFound, "no such job");
        Reply r;
        // With polls_left at 2, two polls answer "in_progress" and the third "completed". The job
        // stays in the map, so later polls repeat the result.
        if (it->second.polls_left > 0) {
          --it->second.polls_left;
          r.data["status"] = "in_progress";
          return r;
        }
        r.data["status"] = "completed";
        // The result travels as a string of JSON text, not as a nested array.
        r.data["result"] = CompactJson(it->second.result);
        return r;
      });
    }

    Route("/v1/cairn/dir/" + sp + "/create/batch", true, [this, sp](Call& c) {
      const J& names = c.body["names"];
      if (!names.isArray()) return Fail(kBadParam, "names missing");
      Reply r;
      r.data = J(Json::arrayValue);
      for (const auto& n : names) {
        J body(Json::objectValue);
        body["token"] = c.user.token;
        body["xid"] = c.body["xid"];
        body["name"] = n.isString() ? n.asString() : "";
        Reply one = Invoke("/v1/cairn/dir/" + sp + "/create", c, body);
        // An existing folder is not an error here, but any other failure ends the batch with that
        // reply; folders created by earlier rounds are not undone.
        if (one.code != 0 && one.code != kFolderExists) return one;
        J e(Json::objectValue);
        for (const char* k : {"xid", "parent_xid", "op_version", "mtime", "ctime", "file_version", "name"})
          e[k] = one.data[k];
        // If "a" is new and "b" exists, the entries carry status 0 and 1.
        e["status"] = one.code == 0 ? 0 : 1;
        r.data.append(e);
      }
      return r;
    });
  }
}

}  // namespace fileservice
