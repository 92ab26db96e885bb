/*
 * Converts the task database's row structs to and from JSON objects, and builds completed rows
 * from upload and download rows. Writing starts in toJson, which makes an empty object and, where
 * the row has a writeJson, lets that fill it. Reading checks the value with RequireObject and then
 * assigns the fields through the typed Read helpers, so it replaces a row rather than merging into
 * it. The key texts tie the two directions together: they are case-sensitive, differ between rows,
 * and must stay the same in both.
 */
#include "TableData.h"

namespace {

// The cast picks one Json::Value constructor: uint64_t and Json::UInt64 may be different types of
// the same width, and a bare call could then be ambiguous. Staying unsigned lets
// 18446744073709551615 be written as it is, not as -1.
Json::Value U(uint64_t v) { return Json::Value(static_cast<Json::UInt64>(v)); }
Json::Value I(int64_t v) { return Json::Value(static_cast<Json::Int64>(v)); }

// The const lookup yields null for a missing key and adds nothing to v; null then converts to 0. A
// negative number or a text makes asUInt64 throw, so -1 does not wrap to a huge id.
uint64_t ReadU64(const Json::Value& v, const char* key) { return v[key].asUInt64(); }
int64_t ReadI64(const Json::Value& v, const char* key) { return v[key].asInt64(); }
// asInt throws outside the 32-bit range: 2147483647 is read, 2147483648 is refused rather than
// cut.
int32_t ReadI32(const Json::Value& v, const char* key) { return v[key].asInt(); }
// Null gives empty text, and a number or boolean becomes its text, so 5 reads as "5"; an array or
// object throws.
std::string ReadText(const Json::Value& v, const char* key) { return v[key].asString(); }

// A value that is neither an object nor null cannot hold the keys.
void RequireObject(const Json::Value& v) {
  // Null passes because a lookup in it yields null, so the row then reads as zeros and empty
  // texts. An array such as [] or a bare number throws before the first field is changed.
  if (!v.isNull() && !v.isObject()) throw Json::LogicError("a row must be a JSON object");
}

}  // namespace

// ---- upload_file_table_data ----

Json::Value upload_file_table_data::toJson() const {
  Json::Value v(Json::objectValue);
  writeJson(v);
  return v;
}

// Sets its own keys in the caller's value and leaves other members alone, so a caller can add more
// to the same object. A null value becomes an object at the first assignment.
void upload_file_table_data::writeJson(Json::Value& v) const {
  v["ID"] = U(ID);
  v["CTIME"] = U(CTIME);
  v["P_XID"] = U(P_XID);
  v["XID"] = U(XID);
  v["VERSION"] = I(VERSION);
  v["PATH"] = PATH;
  v["FILE_TYPE"] = FILE_TYPE;
  v["STATUS"] = STATUS;
  v["FILE_SIZE"] = U(FILE_SIZE);
  v["TRANSFER_SIZE"] = U(TRANSFER_SIZE);
  v["ERROR_CODE"] = ERROR_CODE;
  v["NAME"] = NAME;
  v["SPACE_TYPE"] = SPACE_TYPE;
  v["REMOTE_PATH"] = REMOTE_PATH;
  v["TASK_ROOT_LOCAL_PATH"] = TASK_ROOT_LOCAL_PATH;
  v["MTIME"] = U(MTIME);
  v["SHA1"] = SHA1;
}

bool upload_file_table_data::fromSharedJson(const std::shared_ptr<Json::Value>& value) {
  // A null pointer reads like a JSON null: the fields are reset and the result is true. The
  // conditional yields a temporary, so the shared tree is copied for the call.
  return fromJson(value ? *value : Json::Value());
}

// Returns true whenever it returns; bad input shows as an exception from RequireObject or a Read
// helper. Fields are assigned in order, so a throw at STATUS leaves ID to FILE_TYPE replaced and
// the rest as they were. A caller that needs all or nothing has to read into a fresh row.
bool upload_file_table_data::fromJson(const Json::Value& v) {
  RequireObject(v);
  ID = ReadU64(v, "ID");
  CTIME = ReadU64(v, "CTIME");
  P_XID = ReadU64(v, "P_XID");
  XID = ReadU64(v, "XID");
  VERSION = ReadI64(v, "VERSION");
  PATH = ReadText(v, "PATH");
  FILE_TYPE = ReadI32(v, "FILE_TYPE");
  STATUS = ReadI32(v, "STATUS");
  FILE_SIZE = ReadU64(v, "FILE_SIZE");
  TRANSFER_SIZE = ReadU64(v, "TRANSFER_SIZE");
  ERROR_CODE = ReadI32(v, "ERROR_CODE");
  NAME = ReadText(v, "NAME");
  SPACE_TYPE = ReadI32(v, "SPACE_TYPE");
  REMOTE_PATH = ReadText(v, "REMOTE_PATH");
  TASK_ROOT_LOCAL_PATH = ReadText(v, "TASK_ROOT_LOCAL_PATH");
  MTIME = ReadU64(v, "MTIME");
  SHA1 = ReadText(v, "SHA1");
  return true;
}

// ---- download_file_table_data ----

Json::Value download_file_table_data::toJson() const {
  Json::Value v(Json::objectValue);
  writeJson(v);
  return v;
}

// The order of these lines has no effect on the written text, since jsoncpp keeps an object's
// members sorted by name.
void download_file_table_data::writeJson(Json::Value& v) const {
  v["ID"] = U(ID);
  v["CTIME"] = U(CTIME);
  v["XID"] = U(XID);
  v["P_XID"] = U(P_XID);
  v["VERSION"] = I(VERSION);
  v["PATH"] = PATH;
  v["NAME"] = NAME;
  v["SPACE_TYPE"] = SPACE_TYPE;
  v["FILE_TYPE"] = FILE_TYPE;
  v["STATUS"] = STATUS;
  v["FILE_SIZE"] = U(FILE_SIZE);
  v["TRANSFER_SIZE"] = U(TRANSFER_SIZE);
  v["ERROR_CODE"] = ERROR_CODE;
  v["SHA1"] = SHA1;
  v["TEMP_MERGE_FILE"] = TEMP_MERGE_FILE;
  v["token"] = token;
}

bool download_file_table_data::fromSharedJson(const std::shared_ptr<Json::Value>& value) {
  return fromJson(value ? *value : Json::Value());
}

// A partial object is not an update: {"ID":7,"STATUS":2} sets those two and turns the sizes, the
// path and the other fields read here to 0 or empty text.
bool download_file_table_data::fromJson(const Json::Value& v) {
  RequireObject(v);
  ID = ReadU64(v, "ID");
  CTIME = ReadU64(v, "CTIME");
  XID = ReadU64(v, "XID");
  P_XID = ReadU64(v, "P_XID");
  VERSION = ReadI64(v, "VERSION");
  PATH = ReadText(v, "PATH");
  NAME = ReadText(v, "NAME");
  SPACE_TYPE = ReadI32(v, "SPACE_TYPE");
  FILE_TYPE = ReadI32(v, "FILE_TYPE");
  STATUS = ReadI32(v, "STATUS");
  FILE_SIZE = ReadU64(v, "FILE_SIZE");
  TRANSFER_SIZE = ReadU64(v, "TRANSFER_SIZE");
  ERROR_CODE = ReadI32(v, "ERROR_CODE");
  SHA1 = ReadText(v, "SHA1");
  TEMP_MERGE_FILE = ReadText(v, "TEMP_MERGE_FILE");
  // This key is lower-case, unlike the row's others; a member named TOKEN would be ignored and
  // token read as empty.
  token = ReadText(v, "token");
  return true;
}

// ---- complete_file_table_data ----

Json::Value complete_file_table_data::toJson() const {
  Json::Value v(Json::objectValue);
  writeJson(v);
  return v;
}

void complete_file_table_data::writeJson(Json::Value& v) const {
  v["ID"] = U(ID);
  v["MTIME"] = U(MTIME);
  v["CTIME"] = U(CTIME);
  v["XID"] = U(XID);
  v["P_XID"] = U(P_XID);
  v["VERSION"] = I(VERSION);
  v["SHA1"] = SHA1;
  v["PATH"] = PATH;
  v["NAME"] = NAME;
  v["SPACE_TYPE"] = SPACE_TYPE;
  v["FILE_TYPE"] = FILE_TYPE;
  v["STATUS"] = STATUS;
  v["FILE_SIZE"] = U(FILE_SIZE);
  v["TRANSFER_SIZE"] = U(TRANSFER_SIZE);
  v["ERROR_CODE"] = ERROR_CODE;
  v["CTASK_TYPE"] = CTASK_TYPE;
}

bool complete_file_table_data::fromSharedJson(const std::shared_ptr<Json::Value>& value) {
  return fromJson(value ? *value : Json::Value());
}

bool complete_file_table_data::fromJson(const Json::Value& v) {
  RequireObject(v);
  ID = ReadU64(v, "ID");
  MTIME = ReadU64(v, "MTIME");
  CTIME = ReadU64(v, "CTIME");
  XID = ReadU64(v, "XID");
  P_XID = ReadU64(v, "P_XID");
  VERSION = ReadI64(v, "VERSION");
  SHA1 = ReadText(v, "SHA1");
  PATH = ReadText(v, "PATH");
  NAME = ReadText(v, "NAME");
  SPACE_TYPE = ReadI32(v, "SPACE_TYPE");
  FILE_TYPE = ReadI32(v, "FILE_TYPE");
  STATUS = ReadI32(v, "STATUS");
  FILE_SIZE = ReadU64(v, "FILE_SIZE");
  TRANSFER_SIZE = ReadU64(v, "TRANSFER_SIZE");
  ERROR_CODE = ReadI32(v, "ERROR_CODE");
  // Tells where a completed row came from: fromUpload sets 0 and fromDownload 1. An object without
  // this key reads as 0, the same as an upload.
  CTASK_TYPE = ReadI32(v, "CTASK_TYPE");
  return true;
}

// Copies the fields both rows share; the upload's REMOTE_PATH and TASK_ROOT_LOCAL_PATH have no key
// in a completed row and are dropped.
complete_file_table_data complete_file_table_data::fromUpload(const upload_file_table_data& up) {
  complete_file_table_data c;
  c.ID = up.ID;
  c.XID = up.XID;
  c.P_XID = up.P_XID;
  c.CTIME = up.CTIME;
  c.MTIME = up.MTIME;
  c.SPACE_TYPE = up.SPACE_TYPE;
  c.FILE_TYPE = up.FILE_TYPE;
  c.NAME = up.NAME;
  c.PATH = up.PATH;
  c.FILE_SIZE = up.FILE_SIZE;
  c.TRANSFER_SIZE = up.TRANSFER_SIZE;
  c.VERSION = up.VERSION;
  c.SHA1 = up.SHA1;
  // The outcome is set here and not copied: an upload row with ERROR_CODE 5 still gives STATUS 3
  // and ERROR_CODE 0.
  c.STATUS = 3;
  c.ERROR_CODE = 0;
  c.CTASK_TYPE = 0;
  return c;
}

complete_file_table_data complete_file_table_data::fromDownload(const download_file_table_data& down) {
  complete_file_table_data c;
  c.ID = down.ID;
  c.XID = down.XID;
  c.P_XID = down.P_XID;
  c.SPACE_TYPE = down.SPACE_TYPE;
  c.FILE_TYPE = down.FILE_TYPE;
  c.NAME = down.NAME;
  c.FILE_SIZE = down.FILE_SIZE;
  c.TRANSFER_SIZE = down.TRANSFER_SIZE;
  c.VERSION = down.VERSION;
  c.CTIME = down.CTIME;  // the download row's own creation time
  // A download row has no MTIME among its keys, so there is no value to carry over.
  c.MTIME = 0;
  // A download's PATH is taken as the folder, while an upload's PATH is copied whole: "/d" and
  // "a.txt" give "/d/a.txt". The slash is added whatever PATH ends with.
  c.PATH = down.PATH + "/" + down.NAME;
  // The download row's own SHA1 is not carried over, so a completed download has an empty digest.
  c.SHA1.clear();
  c.STATUS = 3;
  c.ERROR_CODE = 0;
  c.CTASK_TYPE = 1;
  return c;
}

// ---- upload_folder_table_data ----

void upload_folder_table_data::writeJson(Json::Value& v) const {
  v["ID"] = U(ID);
  v["CTIME"] = U(CTIME);
  v["XID"] = U(XID);
  v["P_XID"] = U(P_XID);
  v["ROOT_XID"] = U(ROOT_XID);
  v["SPACE_TYPE"] = SPACE_TYPE;
  v["FULL_PATH"] = FULL_PATH;
  v["NAME"] = NAME;
}

Json::Value upload_folder_table_data::toJson() const {
  Json::Value v(Json::objectValue);
  writeJson(v);
  return v;
}

// Gives no result, unlike the file rows' versions, so a caller learns of bad input only from the
// exception.
void upload_folder_table_data::fromJson(const Json::Value& v) {
  RequireObject(v);
  ID = ReadU64(v, "ID");
  CTIME = ReadU64(v, "CTIME");
  XID = ReadU64(v, "XID");
  P_XID = ReadU64(v, "P_XID");
  ROOT_XID = ReadU64(v, "ROOT_XID");
  SPACE_TYPE = ReadI32(v, "SPACE_TYPE");
  FULL_PATH = ReadText(v, "FULL_PATH");
  NAME = ReadText(v, "NAME");
}

// ---- download_folder_table_data ----

void download_folder_table_data::writeJson(Json::Value& v) const {
  v["XID"] = U(XID);
  v["CTIME"] = U(CTIME);
  // The key is PXID here but P_XID in the file rows and in upload_folder_table_data; an object
  // that uses the other spelling reads as 0 without an error.
  v["PXID"] = U(PXID);
  v["SPACE_TYPE"] = SPACE_TYPE;
  v["NAME"] = NAME;
  v["LOCAL_PATH"] = LOCAL_PATH;
  v["TOKEN"] = TOKEN;
  v["STATUS"] = STATUS;
  v["ERROR_CODE"] = ERROR_CODE;
}

Json::Value download_folder_table_data::toJson() const {
  Json::Value v(Json::objectValue);
  writeJson(v);
  return v;
}

void download_folder_table_data::fromJson(const Json::Value& v) {
  RequireObject(v);
  XID = ReadU64(v, "XID");
  CTIME = ReadU64(v, "CTIME");
  PXID = ReadU64(v, "PXID");
  SPACE_TYPE = ReadI32(v, "SPACE_TYPE");
  NAME = ReadText(v, "NAME");
  LOCAL_PATH = ReadText(v, "LOCAL_PATH");
  TOKEN = ReadText(v, "TOKEN");
  STATUS = ReadI32(v, "STATUS");
  ERROR_CODE = ReadI32(v, "ERROR_CODE");
}

// ---- download_folder_parse_table_data ----

void download_folder_parse_table_data::writeJson(Json::Value& v) const {
  v["ID"] = U(ID);
  v["CTIME"] = U(CTIME);
  v["PXID"] = U(PXID);
  v["XID"] = U(XID);
  v["ROOT_XID"] = U(ROOT_XID);
  v["NAME"] = NAME;
  v["LOCAL_PATH"] = LOCAL_PATH;
  v["TOKEN"] = TOKEN;
  v["SPACE_TYPE"] = SPACE_TYPE;
  v["ERROR_CODE"] = ERROR_CODE;
}

Json::Value download_folder_parse_table_data::toJson() const {
  Json::Value v(Json::objectValue);
  writeJson(v);
  return v;
}

// This row has ID and ROOT_XID but no STATUS, unlike download_folder_table_data. An object of the
// other kind is not refused, as its missing keys just read as 0.
void download_folder_parse_table_data::fromJson(const Json::Value& v) {
  RequireObject(v);
  ID = ReadU64(v, "ID");
  CTIME = ReadU64(v, "CTIME");
  PXID = ReadU64(v, "PXID");
  XID = ReadU64(v, "XID");
  ROOT_XID = ReadU64(v, "ROOT_XID");
  NAME = ReadText(v, "NAME");
  LOCAL_PATH = ReadText(v, "LOCAL_PATH");
  TOKEN = ReadText(v, "TOKEN");
  SPACE_TYPE = ReadI32(v, "SPACE_TYPE");
  ERROR_CODE = ReadI32(v, "ERROR_CODE");
}

// ---- upload_folder_parse_table_data ----

Json::Value upload_folder_parse_table_data::toJson() const {
  // Fills the object directly instead of through a writeJson. The keys are lower-case, so {"ID":7}
  // given to fromJson leaves id at 0.
  Json::Value v(Json::objectValue);
  v["id"] = U(id);
  v["root_xid"] = U(root_xid);
  v["space_type"] = space_type;
  v["name"] = name;
  v["local_path"] = local_path;
  v["remote_path"] = remote_path;
  v["root_path"] = root_path;
  return v;
}

void upload_folder_parse_table_data::fromJson(const Json::Value& v) {
  RequireObject(v);
  id = ReadU64(v, "id");
  root_xid = ReadU64(v, "root_xid");
  space_type = ReadI32(v, "space_type");
  name = ReadText(v, "name");
  local_path = ReadText(v, "local_path");
  remote_path = ReadText(v, "remote_path");
  root_path = ReadText(v, "root_path");
}

// ---- file_change_message_table_data ----

void file_change_message_table_data::writeJson(Json::Value& v) const {
  v["ID"] = U(ID);
  v["P_XID"] = U(P_XID);
  v["XID"] = U(XID);
  v["SPACE_TYPE"] = SPACE_TYPE;
  v["NAME"] = NAME;
  v["OP_TIME"] = U(OP_TIME);
  v["FILE_TYPE"] = FILE_TYPE;
  v["OP_TYPE"] = OP_TYPE;
  v["CONTENT"] = CONTENT;
  v["STATE"] = STATE;
  v["OPERATOR"] = OPERATOR;
}

Json::Value file_change_message_table_data::toJson() const {
  Json::Value v(Json::objectValue);
  writeJson(v);
  return v;
}

bool file_change_message_table_data::fromJson(const Json::Value& v) {
  RequireObject(v);
  ID = ReadU64(v, "ID");
  P_XID = ReadU64(v, "P_XID");
  XID = ReadU64(v, "XID");
  SPACE_TYPE = ReadI32(v, "SPACE_TYPE");
  NAME = ReadText(v, "NAME");
  OP_TIME = ReadU64(v, "OP_TIME");
  FILE_TYPE = ReadI32(v, "FILE_TYPE");
  OP_TYPE = ReadI32(v, "OP_TYPE");
  // CONTENT must arrive as text: JSON carried in it has to be an escaped string, as an object in
  // its place makes ReadText throw.
  CONTENT = ReadText(v, "CONTENT");
  STATE = ReadI32(v, "STATE");
  OPERATOR = ReadText(v, "OPERATOR");
  return true;
}

// ---- online_edit_file_table_data ----

void online_edit_file_table_data::writeJson(Json::Value& v) const {
  // xid is signed in this row, while the other rows write theirs unsigned; reading a number above
  // 9223372036854775807 throws.
  v["xid"] = I(xid);
  v["ver"] = I(ver);
  v["path"] = path;
  v["status"] = status;
  v["locker"] = locker;
  v["sha1"] = sha1;
}

Json::Value online_edit_file_table_data::toJson() const {
  Json::Value v(Json::objectValue);
  writeJson(v);
  return v;
}

bool online_edit_file_table_data::fromJson(const Json::Value& v) {
  RequireObject(v);
  xid = ReadI64(v, "xid");
  ver = ReadI64(v, "ver");
  path = ReadText(v, "path");
  status = ReadI32(v, "status");
  // Read as 64 bits and then narrowed, unlike status: 4294967295 becomes -1 where ReadI32 would
  // throw. A value that fits 32 bits is unchanged.
  locker = static_cast<int32_t>(ReadI64(v, "locker"));
  sha1 = ReadText(v, "sha1");
  return true;
}
