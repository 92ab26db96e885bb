#pragma once
// The rows of the task database as the programs exchange them: one record per
// task table, each convertible to and from a JSON object whose keys name the
// columns. The same classes are compiled into the task database service, the
// transfer service and the interface program.
//
// Reading (fromJson) looks up every listed key; a missing key or null reads
// as 0 or empty text. A value of the wrong JSON type (text where a number is
// read, a negative number for an unsigned field, a value that is neither an
// object nor null) throws Json::LogicError; the record may then be partly read.
#include <json/json.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ledger_json {
class PullReader;
}

// Base of the three transfer-row records.
class FileData {
 public:
  // An object filled by writeJson.
  virtual Json::Value toJson() const;
  virtual void writeJson(Json::Value& value) const = 0;
  // fromJson of the value, or of null when there is none.
  virtual bool fromSharedJson(const std::shared_ptr<Json::Value>& value);
  virtual bool fromJson(const Json::Value& value) = 0;

  uint64_t ID = 0;
  uint64_t XID = 0;
  uint64_t CTIME = 0;
  uint64_t MTIME = 0;
  uint64_t P_XID = 0;
  int32_t SPACE_TYPE = 0;
  int32_t FILE_TYPE = 0;
  std::string NAME;
  std::string PATH;
  int32_t STATUS = 0;
  uint64_t FILE_SIZE = 0;
  uint64_t TRANSFER_SIZE = 0;
  int32_t ERROR_CODE = 0;
  int64_t VERSION = 0;
  std::string SHA1;

 protected:
  FileData() = default;
  FileData(const FileData&) = default;
  FileData& operator=(const FileData&) = default;
  // Moved, not copied, when a list of rows grows.
  FileData(FileData&&) noexcept = default;
  FileData& operator=(FileData&&) noexcept = default;
  // Records are held and destroyed by their own type.
  ~FileData() = default;
};

// Row of upload_file.
class upload_file_table_data : public FileData {
 public:
  upload_file_table_data() = default;
  void writeJson(Json::Value& value) const override;
  bool fromJson(const Json::Value& value) override;

  std::string REMOTE_PATH;
  std::string TASK_ROOT_LOCAL_PATH;
};

// Row of download_file. Its own CTIME hides the base's, which stays 0 with
// MTIME in a download row.
class download_file_table_data : public FileData {
 public:
  download_file_table_data() = default;
  void writeJson(Json::Value& value) const override;
  bool fromJson(const Json::Value& value) override;

  uint64_t CTIME = 0;
  std::string TEMP_MERGE_FILE;
  std::string token;
};

// Row of complete_file: a finished upload (CTASK_TYPE 0) or download (1).
class complete_file_table_data : public FileData {
 public:
  complete_file_table_data() { STATUS = 3; }
  void writeJson(Json::Value& value) const override;
  bool fromJson(const Json::Value& value) override;

  // The completed row of a finished upload or download.
  static complete_file_table_data fromUpload(const upload_file_table_data& up);
  static complete_file_table_data fromDownload(const download_file_table_data& down);

  int32_t CTASK_TYPE = 0;
};

// Row of upload_folder.
struct upload_folder_table_data {
  uint64_t ID = 0;
  uint64_t CTIME = 0;
  uint64_t XID = 0;
  uint64_t P_XID = 0;
  uint64_t ROOT_XID = 0;
  int32_t SPACE_TYPE = 0;
  std::string FULL_PATH;
  std::string NAME;

  void writeJson(Json::Value& value) const;
  Json::Value toJson() const;
  void fromJson(const Json::Value& value);
};

// Row of download_folder; XID identifies the folder.
struct download_folder_table_data {
  uint64_t XID = 0;
  uint64_t CTIME = 0;
  uint64_t PXID = 0;
  int32_t SPACE_TYPE = 0;
  std::string NAME;
  std::string LOCAL_PATH;
  std::string TOKEN;
  int32_t STATUS = 1;
  int32_t ERROR_CODE = 0;

  void writeJson(Json::Value& value) const;
  Json::Value toJson() const;
  void fromJson(const Json::Value& value);
};

// Row of download_folder_parse. STATUS lives in the table only.
struct download_folder_parse_table_data {
  uint64_t ID = 0;
  uint64_t CTIME = 0;
  uint64_t PXID = 0;
  uint64_t XID = 0;
  uint64_t ROOT_XID = 0;
  std::string NAME;
  std::string LOCAL_PATH;
  std::string TOKEN;
  int32_t STATUS = 0;
  int32_t SPACE_TYPE = -1;
  int32_t ERROR_CODE = 0;

  void writeJson(Json::Value& value) const;
  Json::Value toJson() const;
  void fromJson(const Json::Value& value);
};

// Row of upload_folder_parse; every key is lower case.
struct upload_folder_parse_table_data {
  uint64_t id = 0;
  uint64_t root_xid = 0;
  int32_t space_type = -1;
  std::string name;
  std::string local_path;
  std::string remote_path;
  std::string root_path;

  Json::Value toJson() const;
  void fromJson(const Json::Value& value);
};

// Row of file_change_message.
struct file_change_message_table_data {
  uint64_t ID = 0;
  uint64_t P_XID = 0;
  uint64_t XID = 0;
  int32_t SPACE_TYPE = 0;
  std::string NAME;
  uint64_t OP_TIME = 0;
  int32_t FILE_TYPE = 0;
  int32_t OP_TYPE = 0;
  std::string CONTENT;
  int32_t STATE = 0;
  std::string OPERATOR;

  void writeJson(Json::Value& value) const;
  Json::Value toJson() const;
  bool fromJson(const Json::Value& value);
};

// Row of online_edit_file; every key is lower case, every number signed.
struct online_edit_file_table_data {
  int64_t xid = 0;
  int64_t ver = 0;
  std::string path;
  int32_t status = 0;
  int32_t locker = 1;
  std::string sha1;

  void writeJson(Json::Value& value) const;
  Json::Value toJson() const;
  bool fromJson(const Json::Value& value);
};

// A row read straight from request text: the next value of `in` read into
// `row` as fromJson reads the same value once parsed (null: every listed
// field 0 or empty; a value that is neither an object nor null, or a member
// of the wrong type, throws Json::LogicError; of two members with one name
// the last counts), without building the value. Text that is not JSON throws
// ledger_json::SyntaxError.
namespace ledger_rows {
void Read(ledger_json::PullReader& in, upload_file_table_data& row);
void Read(ledger_json::PullReader& in, download_file_table_data& row);
void Read(ledger_json::PullReader& in, complete_file_table_data& row);
void Read(ledger_json::PullReader& in, upload_folder_table_data& row);
void Read(ledger_json::PullReader& in, download_folder_table_data& row);
void Read(ledger_json::PullReader& in, download_folder_parse_table_data& row);
void Read(ledger_json::PullReader& in, upload_folder_parse_table_data& row);
void Read(ledger_json::PullReader& in, file_change_message_table_data& row);
void Read(ledger_json::PullReader& in, online_edit_file_table_data& row);

// Appends the row as compact JSON text, byte for byte what the compact
// writer makes of toJson() (members sorted by key, texts escaped as it
// escapes them), without building the JSON value first: an answer of many
// rows is written straight from its records.
void Write(const upload_file_table_data& row, std::string& out);
void Write(const download_file_table_data& row, std::string& out);
void Write(const complete_file_table_data& row, std::string& out);

// A field of a record, by its type.
template <typename Record>
using Member = std::variant<uint64_t Record::*, int64_t Record::*, int32_t Record::*, std::string Record::*>;

// The members Write writes for a record, in its order: each key as it is
// written (quoted, with the colon after it) and the field it holds. A writer
// that takes the values from elsewhere (a statement's columns) writes the
// same text by following them.
template <typename Record>
struct WrittenMember {
  std::string key;
  Member<Record> field;
};
template <typename Record>
const std::vector<WrittenMember<Record>>& WrittenMembers();
template <>
const std::vector<WrittenMember<upload_file_table_data>>& WrittenMembers<upload_file_table_data>();
template <>
const std::vector<WrittenMember<download_file_table_data>>& WrittenMembers<download_file_table_data>();
template <>
const std::vector<WrittenMember<complete_file_table_data>>& WrittenMembers<complete_file_table_data>();

// The values as Write writes them: numbers in decimal, texts quoted and
// escaped as the compact writer escapes them.
void AppendValue(uint64_t value, std::string& out);
void AppendValue(int64_t value, std::string& out);
void AppendValue(int32_t value, std::string& out);
void AppendValue(std::string_view text, std::string& out);
}  // namespace ledger_rows
