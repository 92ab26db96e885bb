#pragma once
// Operations that change more than one table in one transaction. Each takes
// the request text and fills the answer text (compact JSON, one line end).
#include <string>

#include "user_db.h"

// What every operation below holds: the database whose tables it changes.
class MultiTableOperator {
 public:
  explicit MultiTableOperator(user_db& db) : m_db(db) {}

 protected:
  user_db& m_db;
};

// "addUploadFolders": a JSON array of {"folder","folder_parse","file"}; the
// folder rows keep their keys, the parse rows and file rows get new ones.
// {"code":0,"msg":""}, or {"code":r,"msg":m} with nothing of the batch stored.
class AddUploadFoldersOperator : public MultiTableOperator {
 public:
  using MultiTableOperator::MultiTableOperator;
  void DoHandle(const std::string& request, std::string& answer);
};

// "itemUploadComplete": one upload_file row moved to complete_file under a
// new key. Answered after the transaction: {"code":0,"data":completed row},
// or {"code":r,"msg":m} with both tables unchanged.
class ItemUploadCompleteOperator : public MultiTableOperator {
 public:
  using MultiTableOperator::MultiTableOperator;
  void DoHandle(const std::string& request, std::string& answer);
};

// "itemsUploadComplete": a JSON array of finished upload_file rows, each
// moved to complete_file under a new key, all in one transaction (one commit
// for many small files instead of one each). {"code":0,"data":[completed
// rows, in request order]} ({"data":null} for an empty array), or
// {"code":r,"msg":m} with none of them moved.
class ItemsUploadCompleteOperator : public MultiTableOperator {
 public:
  using MultiTableOperator::MultiTableOperator;
  void DoHandle(const std::string& request, std::string& answer);
};

// "itemDownloadComplete": the same for a download_file row.
class ItemDownloadCompleteOperator : public MultiTableOperator {
 public:
  using MultiTableOperator::MultiTableOperator;
  void DoHandle(const std::string& request, std::string& answer);
};
