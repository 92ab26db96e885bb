/*
 * Maps the task database's records to and from JSON by tables: each record has a list of keys and
 * member pointers, and generic code walks that list. A row is read either from a parsed value
 * (ReadFields) or straight from text (StreamFields), and both must convert and fail alike.
 * StreamFields tries a fast form first and falls back to a member-by-member pass. Rows are written
 * as a Json::Value or, for three records, directly as text with the keys in byte order. The order
 * of a list decides which failure is reported when several fields are bad.
 */
#include "TableData.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "JsonPullReader.h"

namespace {

// One JSON member of a record: its key and the field it maps. The field's
// type gives the JSON type written and the reading rule: unsigned 64-bit,
// signed 64-bit, int and text.
template <typename R>
struct Field {
  // Must be a literal or live as long: KeyIndex keeps a view of it, not a copy.
  const char* key;
  // The alternative chosen here selects the overloads of ToJson, FromJson and Clear through
  // std::visit. A new field type needs all of these, and Plain as well if it is a number.
  std::variant<uint64_t R::*, int64_t R::*, int32_t R::*, std::string R::*> member;
  // An int field read as a 64-bit number and cut to its low 32 bits, so a
  // number beyond the int range does not throw.
  bool readAs64 = false;
};

// A list at namespace scope that is initialised straight from braces keeps its elements for the
// whole run, and copies of the list share them. Pointers to its fields, as KeyIndex holds them,
// therefore stay valid.
template <typename R>
using Fields = std::initializer_list<Field<R>>;

// The casts name jsoncpp's own 64-bit types, so the constructor chosen does not depend on the
// built-in type behind uint64_t or int64_t.
Json::Value ToJson(uint64_t v) { return Json::Value(static_cast<Json::UInt64>(v)); }
Json::Value ToJson(int64_t v) { return Json::Value(static_cast<Json::Int64>(v)); }
Json::Value ToJson(int32_t v) { return Json::Value(v); }
Json::Value ToJson(const std::string& v) { return Json::Value(v); }

// These throw when jsoncpp cannot convert, as for a negative number in an unsigned field or text
// in a number field; null gives 0 or empty text. The last parameter matters to int fields alone
// and is there so that one call fits every field type.
void FromJson(const Json::Value& v, uint64_t& out, bool) { out = v.asUInt64(); }
void FromJson(const Json::Value& v, int64_t& out, bool) { out = v.asInt64(); }
void FromJson(const Json::Value& v, int32_t& out, bool readAs64) {
  // With readAs64, 4294967298 (0x100000002) becomes 2, where asInt would throw.
  out = readAs64 ? static_cast<int32_t>(v.asInt64()) : v.asInt();
}
void FromJson(const Json::Value& v, std::string& out, bool) { out = v.asString(); }

template <typename R>
void WriteFields(const R& r, Fields<R> fields, Json::Value& v) {
  // Sets the listed keys only, so members that v already holds under other names stay.
  for (const auto& f : fields) std::visit([&](auto member) { v[f.key] = ToJson(r.*member); }, f.member);
}

template <typename R>
Json::Value FieldsObject(const R& r, Fields<R> fields) {
  Json::Value v(Json::objectValue);
  WriteFields(r, fields, v);
  return v;
}

// Reads the fields in their listed order. A value that is neither an object
// nor null cannot hold the keys.
template <typename R>
void ReadFields(R& r, Fields<R> fields, const Json::Value& v) {
  if (!v.isNull() && !v.isObject()) throw Json::LogicError("a row must be a JSON object");
  // v is const, so looking up a missing key gives null and adds nothing; the field then becomes 0
  // or empty. The first conversion that fails throws, with the fields before it already
  // overwritten.
  for (const auto& f : fields) std::visit([&](auto member) { FromJson(v[f.key], r.*member, f.readAs64); }, f.member);
}

// ---- reading straight from text ----

using Kind = ledger_json::PullReader::Kind;

// The fields of a record by key, sorted as the writers sort the members, so
// the members of a written row are found one after the other from the last
// match on.
template <typename R>
class KeyIndex {
 public:
  // The list is passed by value but its elements are shared, so the addresses taken here point
  // into the record's table and not into a temporary.
  explicit KeyIndex(Fields<R> fields) {
    for (const auto& f : fields) m_keys.emplace_back(f.key, &f);
    std::sort(m_keys.begin(), m_keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  // Goes once round the sorted keys, starting at `hint`, the place after the last match; the hint
  // changes the speed and never the result. With 5 keys and hint 4, the places tried are 4, then 4
  // + 1 - 5 = 0, and so on. After a match on the last key the hint equals n, which wraps to 0. A
  // miss leaves it unchanged.
  const Field<R>* find(std::string_view key, size_t& hint) const {
    const size_t n = m_keys.size();
    for (size_t i = 0; i < n; ++i) {
      size_t at = hint + i < n ? hint + i : hint + i - n;
      if (Same(m_keys[at].first, key)) {
        hint = at + 1;
        return m_keys[at].second;
      }
    }
    return nullptr;
  }

 private:
  // Member names are short: compared in place, not by a call, as two
  // words that overlap in the middle (each inside both texts).
  static bool Same(std::string_view a, std::string_view b) {
    const size_t n = a.size();
    if (n != b.size()) return false;
    const char* p = a.data();
    const char* q = b.data();
    // TRANSFER_SIZE has 13 bytes, so the two words cover bytes 0 to 7 and 5 to 12. Beyond 16 bytes
    // they leave a gap: for the 20 of TASK_ROOT_LOCAL_PATH, memcmp compares bytes 8 to 11.
    if (n >= 8)
      return Word<uint64_t>(p) == Word<uint64_t>(q) && Word<uint64_t>(p + n - 8) == Word<uint64_t>(q + n - 8) &&
             (n <= 16 || std::memcmp(p + 8, q + 8, n - 16) == 0);
    if (n >= 4) return Word<uint32_t>(p) == Word<uint32_t>(q) && Word<uint32_t>(p + n - 4) == Word<uint32_t>(q + n - 4);
    for (size_t i = 0; i < n; ++i)
      if (p[i] != q[i]) return false;
    return true;
  }
  template <typename T>
  static T Word(const char* p) {
    T w;
    // Copied because the text may start at any address; reading through a cast pointer would break
    // the alignment and aliasing rules.
    std::memcpy(&w, p, sizeof w);
    return w;
  }
  std::vector<std::pair<std::string_view, const Field<R>*>> m_keys;
};

// Gives a field what a null member would give it, so a record used for several rows does not keep
// a value from the row before when a key is missing.
void Clear(uint64_t& v) { v = 0; }
void Clear(int64_t& v) { v = 0; }
void Clear(int32_t& v) { v = 0; }
void Clear(std::string& v) { v.clear(); }

// A number into an integer field where jsoncpp's conversion of it succeeds
// and is plain; false leaves the number to that conversion itself.
using Number = ledger_json::PullReader::Number;
// False is not yet a failure: ReadMember then lets FromJson decide. -5 for an unsigned field comes
// back false here and throws there.
bool Plain(const Number& n, uint64_t& out, bool) {
  if (n.type == Number::Type::Int && n.i >= 0)
    out = static_cast<uint64_t>(n.i);
  else if (n.type == Number::Type::UInt)
    out = n.u;
  else
    return false;
  return true;
}
bool Plain(const Number& n, int64_t& out, bool) {
  // A UInt lies above the Int64 range and a Real needs jsoncpp's rule, which cuts 2.5 to 2, so
  // both are left to FromJson.
  if (n.type != Number::Type::Int) return false;
  out = n.i;
  return true;
}
bool Plain(const Number& n, int32_t& out, bool readAs64) {
  if (n.type != Number::Type::Int) return false;
  // The range counts only without readAs64; with it the cast below keeps the low 32 bits, the same
  // result as FromJson.
  if (!readAs64 && (n.i < std::numeric_limits<int32_t>::min() || n.i > std::numeric_limits<int32_t>::max()))
    return false;
  out = static_cast<int32_t>(n.i);
  return true;
}

// One member's value into its field: text into a text field and an integer
// into a number field directly, any other value through the same jsoncpp
// conversion as a parsed tree, so every value converts (or fails) exactly as
// it did.
template <typename T>
void ReadMember(ledger_json::PullReader& in, T& out, bool readAs64) {
  const Kind kind = in.peek();
  if constexpr (std::is_same_v<T, std::string>) {
    if (kind == Kind::String) {
      // Into the room the field already has (a record read over again).
      out.assign(in.readString());
      return;
    }
  } else {
    if (kind == Kind::Number) {
      const Number n = in.readNumber();
      if (!Plain(n, out, readAs64)) FromJson(n.value(), out, readAs64);
      return;
    }
  }
  if (kind == Kind::Array || kind == Kind::Object) {
    // The contents play no part in the conversion, so they are checked and passed over, and an
    // empty value of the same kind stands in to get jsoncpp's own result or error.
    in.skipValue();
    FromJson(Json::Value(kind == Kind::Array ? Json::arrayValue : Json::objectValue), out, readAs64);
    return;
  }
  // What is left is null, true or false, a number for a text field, or text for a number field.
  // Some of these convert: 5 becomes the text "5", and true becomes 1 in a number field.
  FromJson(in.readScalar(), out, readAs64);
}

// Reads one row without building a tree. When it throws a Json::LogicError the row has been
// consumed to its end, so a caller may go on with the next one; a SyntaxError leaves the reader
// somewhere inside the row.
template <typename R>
void StreamFields(R& r, Fields<R> fields, const KeyIndex<R>& index, ledger_json::PullReader& in) {
  const Kind kind = in.peek();
  if (kind != Kind::Object && kind != Kind::Null) {
    // Passed over before the throw, so that the reader stands behind the value. Broken text inside
    // it is reported first, as a SyntaxError.
    in.skipValue();
    throw Json::LogicError("a row must be a JSON object");
  }
  // A key that is not there reads as null: 0 or empty text.
  for (const auto& f : fields) std::visit([&](auto member) { Clear(r.*member); }, f.member);
  if (kind == Kind::Null) {
    in.skipValue();
    return;
  }
  // A row as the writers write it, at once: texts into text fields and
  // integers into number fields that take them plainly. Anything else (a
  // value of another type, one a field converts, an escape, a blank) sends
  // the whole row the long way below, from its start and its fields cleared.
  size_t plainHint = 0;
  // Keeps its own hint, apart from the one of the long way, which starts again at the first key.
  auto field = [&](std::string_view key) { return index.find(key, plainHint); };
  // readPlainObject accepts no leading blanks; the peek above has already moved the reader to the
  // opening brace.
  const bool plain = in.readPlainObject(
      [&](std::string_view key, std::string_view text) {
        const Field<R>* f = field(key);
        // Unknown keys are accepted and dropped, as the long way does with skipValue.
        if (!f) return true;
        auto* member = std::get_if<std::string R::*>(&f->member);
        // Text for a number field: the long way produces jsoncpp's error for it, and a later
        // member of the same name may still replace it.
        if (!member) return false;
        (r.**member).assign(text);
        return true;
      },
      [&](std::string_view key, uint64_t value) {
        const Field<R>* f = field(key);
        if (!f) return true;
        // value < 10^18: every 64-bit field takes it as it is.
        if (auto* u = std::get_if<uint64_t R::*>(&f->member)) {
          r.** u = value;
        } else if (auto* i = std::get_if<int64_t R::*>(&f->member)) {
          r.** i = static_cast<int64_t>(value);
        } else if (auto* i32 = std::get_if<int32_t R::*>(&f->member)) {
          // 2147483648 is refused for a plain int field and then fails in the long way. With
          // readAs64 it is taken and cut to -2147483648.
          if (!f->readAs64 && value > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return false;
          r.** i32 = static_cast<int32_t>(static_cast<int64_t>(value));
        } else {
          // Only a text field is left, and there the long way turns the number into its text.
          return false;
        }
        return true;
      });
  if (plain) return;
  for (const auto& f : fields) std::visit([&](auto member) { Clear(r.*member); }, f.member);
  // A member of the wrong type fails the row unless a later member of the
  // same name replaces it; the failure reported is that of the first field
  // in reading order, as fromJson reports it.
  std::vector<std::pair<size_t, std::string>> failed;
  in.beginObject();
  std::string_view key;
  size_t hint = 0;
  while (in.nextMember(key)) {
    // Looked up before the value is read: the key may be a view of the reader's scratch buffer,
    // which a value with escapes overwrites.
    const Field<R>* f = index.find(key, hint);
    if (!f) {
      in.skipValue();
      continue;
    }
    // The field's place in reading order. It holds only because `index` was built from this same
    // list, so that f points into its elements.
    const size_t at = static_cast<size_t>(f - fields.begin());
    try {
      std::visit([&](auto member) { ReadMember(in, r.*member, f->readAs64); }, f->member);
      // A good value cancels an earlier failure of the same key: a number field given first as "x"
      // and then as 7 reads as 7.
      if (!failed.empty())
        failed.erase(std::remove_if(failed.begin(), failed.end(), [&](const auto& e) { return e.first == at; }),
                     failed.end());
    } catch (const Json::Exception& e) {
      auto it = std::find_if(failed.begin(), failed.end(), [&](const auto& x) { return x.first == at; });
      // The later value is the one that counts, so its message replaces the earlier one and each
      // field has at most one entry.
      if (it != failed.end())
        it->second = e.what();
      else
        failed.emplace_back(at, e.what());
    }
  }
  // Pairs compare by place first: with failures at places 4 and 2, the one at 2 is thrown,
  // whatever order the members came in.
  if (!failed.empty()) throw Json::LogicError(std::min_element(failed.begin(), failed.end())->second);
}

// The keys of every record, each list in the order its fields are read.
using Up = upload_file_table_data;
// The order of these entries matters for reading, where the first bad field is the one reported.
// Text output does not depend on it, as KeyOrder sorts the keys for itself.
const Fields<Up> kUploadFile = {{"ID", &Up::ID},
                                {"CTIME", &Up::CTIME},
                                {"P_XID", &Up::P_XID},
                                {"XID", &Up::XID},
                                {"VERSION", &Up::VERSION},
                                {"PATH", &Up::PATH},
                                {"FILE_TYPE", &Up::FILE_TYPE},
                                {"STATUS", &Up::STATUS},
                                {"FILE_SIZE", &Up::FILE_SIZE},
                                {"TRANSFER_SIZE", &Up::TRANSFER_SIZE},
                                {"ERROR_CODE", &Up::ERROR_CODE},
                                {"NAME", &Up::NAME},
                                {"SPACE_TYPE", &Up::SPACE_TYPE},
                                {"REMOTE_PATH", &Up::REMOTE_PATH},
                                {"TASK_ROOT_LOCAL_PATH", &Up::TASK_ROOT_LOCAL_PATH},
                                {"MTIME", &Up::MTIME},
                                {"SHA1", &Up::SHA1}};

using Down = download_file_table_data;  // its CTIME is the row's own (see the header)
// Keys are matched byte for byte, case included: `token` is lower case here, while the download
// folder lists have TOKEN.
const Fields<Down> kDownloadFile = {{"ID", &Down::ID},
                                    {"CTIME", &Down::CTIME},
                                    {"XID", &Down::XID},
                                    {"P_XID", &Down::P_XID},
                                    {"VERSION", &Down::VERSION},
                                    {"PATH", &Down::PATH},
                                    {"NAME", &Down::NAME},
                                    {"SPACE_TYPE", &Down::SPACE_TYPE},
                                    {"FILE_TYPE", &Down::FILE_TYPE},
                                    {"STATUS", &Down::STATUS},
                                    {"FILE_SIZE", &Down::FILE_SIZE},
                                    {"TRANSFER_SIZE", &Down::TRANSFER_SIZE},
                                    {"ERROR_CODE", &Down::ERROR_CODE},
                                    {"SHA1", &Down::SHA1},
                                    {"TEMP_MERGE_FILE", &Down::TEMP_MERGE_FILE},
                                    {"token", &Down::token}};

using Done = complete_file_table_data;
const Fields<Done> kCompleteFile = {{"ID", &Done::ID},
                                    {"MTIME", &Done::MTIME},
                                    {"CTIME", &Done::CTIME},
                                    {"XID", &Done::XID},
                                    {"P_XID", &Done::P_XID},
                                    {"VERSION", &Done::VERSION},
                                    {"SHA1", &Done::SHA1},
                                    {"PATH", &Done::PATH},
                                    {"NAME", &Done::NAME},
                                    {"SPACE_TYPE", &Done::SPACE_TYPE},
                                    {"FILE_TYPE", &Done::FILE_TYPE},
                                    {"STATUS", &Done::STATUS},
                                    {"FILE_SIZE", &Done::FILE_SIZE},
                                    {"TRANSFER_SIZE", &Done::TRANSFER_SIZE},
                                    {"ERROR_CODE", &Done::ERROR_CODE},
                                    {"CTASK_TYPE", &Done::CTASK_TYPE}};

using UpFolder = upload_folder_table_data;
const Fields<UpFolder> kUploadFolder = {{"ID", &UpFolder::ID},
                                        {"CTIME", &UpFolder::CTIME},
                                        {"XID", &UpFolder::XID},
                                        {"P_XID", &UpFolder::P_XID},
                                        {"ROOT_XID", &UpFolder::ROOT_XID},
                                        {"SPACE_TYPE", &UpFolder::SPACE_TYPE},
                                        {"FULL_PATH", &UpFolder::FULL_PATH},
                                        {"NAME", &UpFolder::NAME}};

using DownFolder = download_folder_table_data;
// The parent's key is PXID here and in the parse list below, without the underscore of the file
// lists and the upload folder list.
const Fields<DownFolder> kDownloadFolder = {{"XID", &DownFolder::XID},
                                            {"CTIME", &DownFolder::CTIME},
                                            {"PXID", &DownFolder::PXID},
                                            {"SPACE_TYPE", &DownFolder::SPACE_TYPE},
                                            {"NAME", &DownFolder::NAME},
                                            {"LOCAL_PATH", &DownFolder::LOCAL_PATH},
                                            {"TOKEN", &DownFolder::TOKEN},
                                            {"STATUS", &DownFolder::STATUS},
                                            {"ERROR_CODE", &DownFolder::ERROR_CODE}};

using DownParse = download_folder_parse_table_data;  // STATUS has no key
// A field without an entry is neither written, read nor cleared, so a record that is read over
// again keeps its old value there.
const Fields<DownParse> kDownloadFolderParse = {{"ID", &DownParse::ID},
                                                {"CTIME", &DownParse::CTIME},
                                                {"PXID", &DownParse::PXID},
                                                {"XID", &DownParse::XID},
                                                {"ROOT_XID", &DownParse::ROOT_XID},
                                                {"NAME", &DownParse::NAME},
                                                {"LOCAL_PATH", &DownParse::LOCAL_PATH},
                                                {"TOKEN", &DownParse::TOKEN},
                                                {"SPACE_TYPE", &DownParse::SPACE_TYPE},
                                                {"ERROR_CODE", &DownParse::ERROR_CODE}};

using UpParse = upload_folder_parse_table_data;
const Fields<UpParse> kUploadFolderParse = {{"id", &UpParse::id},
                                            {"root_xid", &UpParse::root_xid},
                                            {"space_type", &UpParse::space_type},
                                            {"name", &UpParse::name},
                                            {"local_path", &UpParse::local_path},
                                            {"remote_path", &UpParse::remote_path},
                                            {"root_path", &UpParse::root_path}};

using Change = file_change_message_table_data;
const Fields<Change> kFileChangeMessage = {{"ID", &Change::ID},
                                           {"P_XID", &Change::P_XID},
                                           {"XID", &Change::XID},
                                           {"SPACE_TYPE", &Change::SPACE_TYPE},
                                           {"NAME", &Change::NAME},
                                           {"OP_TIME", &Change::OP_TIME},
                                           {"FILE_TYPE", &Change::FILE_TYPE},
                                           {"OP_TYPE", &Change::OP_TYPE},
                                           {"CONTENT", &Change::CONTENT},
                                           {"STATE", &Change::STATE},
                                           {"OPERATOR", &Change::OPERATOR}};

using Edit = online_edit_file_table_data;
// `locker` is the one field with readAs64 set: a value of 4294967295 is stored as -1 instead of
// failing the row.
const Fields<Edit> kOnlineEditFile = {{"xid", &Edit::xid},
                                      {"ver", &Edit::ver},
                                      {"path", &Edit::path},
                                      {"status", &Edit::status},
                                      {"locker", &Edit::locker, true},
                                      {"sha1", &Edit::sha1}};

}  // namespace

// ---- the transfer rows ----

Json::Value FileData::toJson() const {
  Json::Value v(Json::objectValue);
  writeJson(v);
  return v;
}

bool FileData::fromSharedJson(const std::shared_ptr<Json::Value>& value) {
  // No pointer counts as JSON null, which ReadFields takes for a row without members: the listed
  // fields become 0 or empty and nothing is thrown.
  return fromJson(value ? *value : Json::Value());
}

void upload_file_table_data::writeJson(Json::Value& v) const { WriteFields(*this, kUploadFile, v); }
// The result is true whenever the call returns. A bad row is reported by a Json::Exception, so
// callers have to catch that and cannot rely on the result; the other fromJson functions that
// return bool work the same way.
bool upload_file_table_data::fromJson(const Json::Value& v) {
  ReadFields(*this, kUploadFile, v);
  return true;
}

void download_file_table_data::writeJson(Json::Value& v) const { WriteFields(*this, kDownloadFile, v); }
bool download_file_table_data::fromJson(const Json::Value& v) {
  ReadFields(*this, kDownloadFile, v);
  return true;
}

void complete_file_table_data::writeJson(Json::Value& v) const { WriteFields(*this, kCompleteFile, v); }
bool complete_file_table_data::fromJson(const Json::Value& v) {
  ReadFields(*this, kCompleteFile, v);
  return true;
}

// Makes the finished row of an upload. STATUS and ERROR_CODE are set and not copied, so the state
// the task ended in does not carry over; REMOTE_PATH and TASK_ROOT_LOCAL_PATH have no place in the
// new row and are dropped.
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
  c.STATUS = 3;
  c.ERROR_CODE = 0;
  // 0 marks a row made from an upload, 1 a row made from a download; it tells the two apart once
  // they share one record type.
  c.CTASK_TYPE = 0;
  return c;
}

// Differs from fromUpload in the path, the times and the digest, so a field added to one function
// needs its own decision in the other.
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
  // The download row's list has no MTIME, so there is nothing to copy.
  c.MTIME = 0;
  // A download row keeps the folder and the name apart, while the finished row holds the whole
  // path: "/data" and "a.txt" give "/data/a.txt". fromUpload copies PATH unchanged.
  c.PATH = down.PATH + "/" + down.NAME;
  // Left empty although the download row has a SHA1 of its own, so readers of finished rows must
  // expect an empty digest for downloads.
  c.SHA1.clear();
  c.STATUS = 3;
  c.ERROR_CODE = 0;
  c.CTASK_TYPE = 1;
  return c;
}

// ---- the folder, message and online-edit rows ----

void upload_folder_table_data::writeJson(Json::Value& v) const { WriteFields(*this, kUploadFolder, v); }
// Returns a new object, whereas writeJson adds the same keys to one the caller already has; the
// same holds for the records below.
Json::Value upload_folder_table_data::toJson() const { return FieldsObject(*this, kUploadFolder); }
void upload_folder_table_data::fromJson(const Json::Value& v) { ReadFields(*this, kUploadFolder, v); }

void download_folder_table_data::writeJson(Json::Value& v) const { WriteFields(*this, kDownloadFolder, v); }
Json::Value download_folder_table_data::toJson() const { return FieldsObject(*this, kDownloadFolder); }
void download_folder_table_data::fromJson(const Json::Value& v) { ReadFields(*this, kDownloadFolder, v); }

void download_folder_parse_table_data::writeJson(Json::Value& v) const { WriteFields(*this, kDownloadFolderParse, v); }
Json::Value download_folder_parse_table_data::toJson() const { return FieldsObject(*this, kDownloadFolderParse); }
void download_folder_parse_table_data::fromJson(const Json::Value& v) { ReadFields(*this, kDownloadFolderParse, v); }

Json::Value upload_folder_parse_table_data::toJson() const { return FieldsObject(*this, kUploadFolderParse); }
void upload_folder_parse_table_data::fromJson(const Json::Value& v) { ReadFields(*this, kUploadFolderParse, v); }

void file_change_message_table_data::writeJson(Json::Value& v) const { WriteFields(*this, kFileChangeMessage, v); }
Json::Value file_change_message_table_data::toJson() const { return FieldsObject(*this, kFileChangeMessage); }
bool file_change_message_table_data::fromJson(const Json::Value& v) {
  ReadFields(*this, kFileChangeMessage, v);
  return true;
}

void online_edit_file_table_data::writeJson(Json::Value& v) const { WriteFields(*this, kOnlineEditFile, v); }
Json::Value online_edit_file_table_data::toJson() const { return FieldsObject(*this, kOnlineEditFile); }
bool online_edit_file_table_data::fromJson(const Json::Value& v) {
  ReadFields(*this, kOnlineEditFile, v);
  return true;
}

// ---- rows read straight from text ----

namespace ledger_rows {

// Defines one Read overload per record. Its index is built on the first call, which the language
// guards against threads racing, and is constant afterwards. It can be shared by all calls because
// the search hints live in StreamFields and not in the index.
#define LEDGER_ROWS_READ(Record, fields)                \
  void Read(ledger_json::PullReader& in, Record& row) { \
    static const KeyIndex<Record> kIndex(fields);       \
    StreamFields(row, fields, kIndex, in);              \
  }

LEDGER_ROWS_READ(upload_file_table_data, kUploadFile)
LEDGER_ROWS_READ(download_file_table_data, kDownloadFile)
LEDGER_ROWS_READ(complete_file_table_data, kCompleteFile)
LEDGER_ROWS_READ(upload_folder_table_data, kUploadFolder)
LEDGER_ROWS_READ(download_folder_table_data, kDownloadFolder)
LEDGER_ROWS_READ(download_folder_parse_table_data, kDownloadFolderParse)
LEDGER_ROWS_READ(upload_folder_parse_table_data, kUploadFolderParse)
LEDGER_ROWS_READ(file_change_message_table_data, kFileChangeMessage)
LEDGER_ROWS_READ(online_edit_file_table_data, kOnlineEditFile)

#undef LEDGER_ROWS_READ

// A text as the compact writer quotes it: as it is when no byte needs an
// escape, else through jsoncpp's own quoting (a text with a NUL byte through
// the writer itself, as the short form stops at the NUL).
void AppendValue(std::string_view text, std::string& out) {
  bool plain = true;
  // Bytes from 0x80 up also leave the short way, so jsoncpp decides how text outside ASCII is
  // written.
  for (unsigned char c : text)
    if (c < 0x20 || c > 0x7F || c == '"' || c == '\\') {
      plain = false;
      break;
    }
  if (plain) {
    out += '"';
    out += text;
    out += '"';
  } else if (text.find('\0') == std::string_view::npos) {
    // The copy supplies the closing NUL that this function needs; a view into a longer text has
    // none.
    out += Json::valueToQuotedString(std::string(text).c_str());
  } else {
    Json::FastWriter writer;
    // FastWriter ends its output with a line feed by default, which would land in the middle of
    // the row.
    writer.omitEndingLineFeed();
    out += writer.write(Json::Value(text.data(), text.data() + text.size()));
  }
}

namespace {

template <typename T>
void AppendNumber(T value, std::string& out) {
  // The longest results, 18446744073709551615 and -9223372036854775808, take 20 characters, so
  // to_chars cannot run out of room and its error code is not looked at.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// The fields in the order the writer sorts the members (byte order of the
// keys), each with its key already quoted.
template <typename R>
std::vector<WrittenMember<R>> KeyOrder(Fields<R> fields) {
  std::vector<const Field<R>*> sorted;
  for (const auto& f : fields) sorted.push_back(&f);
  // Compared as string_view, because comparing the bare pointers would order addresses. In byte
  // order upper case comes before '_' and lower case: PATH stands before P_XID, and `token` is the
  // last member of a download row.
  std::sort(sorted.begin(), sorted.end(),
            [](const auto* a, const auto* b) { return std::string_view(a->key) < std::string_view(b->key); });
  std::vector<WrittenMember<R>> members;
  // Quotes and colon are put on once here, so writing a row only copies them. The key is not
  // escaped, so a table key must be printable ASCII without a quote or a backslash.
  for (const auto* f : sorted) members.push_back({"\"" + std::string(f->key) + "\":", f->member});
  return members;
}

// Writes one object without blanks or a line end. The integer overloads of AppendValue are defined
// further down, and argument lookup finds nothing for built-in types, so they need a declaration
// ahead of this template.
template <typename R>
void WriteMembers(const R& r, const std::vector<WrittenMember<R>>& members, std::string& out) {
  out += '{';
  bool first = true;
  for (const auto& m : members) {
    if (!first) out += ',';
    first = false;
    out += m.key;
    std::visit([&](auto member) { AppendValue(r.*member, out); }, m.field);
  }
  out += '}';
}

}  // namespace

// One exact overload for each number type keeps the call in WriteMembers unambiguous, and an
// unsigned value above the Int64 range is printed as it is.
void AppendValue(uint64_t v, std::string& out) { AppendNumber(v, out); }
void AppendValue(int64_t v, std::string& out) { AppendNumber(v, out); }
void AppendValue(int32_t v, std::string& out) { AppendNumber(v, out); }

// Makes the ordered member list, built on first use and then shared, and a Write that uses it.
// Write appends to `out` without clearing it, so a caller can join several rows and put its own
// separators between them.
#define LEDGER_ROWS_WRITE(Record, fields)                                      \
  template <>                                                                  \
  const std::vector<WrittenMember<Record>>& WrittenMembers<Record>() {         \
    static const std::vector<WrittenMember<Record>> kOrder = KeyOrder(fields); \
    return kOrder;                                                             \
  }                                                                            \
  void Write(const Record& row, std::string& out) { WriteMembers(row, WrittenMembers<Record>(), out); }

// A record gets its text form by a line here; the key list it already has serves both forms, so
// the two cannot drift apart in their keys.
LEDGER_ROWS_WRITE(upload_file_table_data, kUploadFile)
LEDGER_ROWS_WRITE(download_file_table_data, kDownloadFile)
LEDGER_ROWS_WRITE(complete_file_table_data, kCompleteFile)

#undef LEDGER_ROWS_WRITE

}  // namespace ledger_rows
