/*
 * Stores registry keys and typed values in one JSON file. The full key paths are flat top-level
 * names, so the tree exists only through prefix comparison in IsBelow(). Lookups go through
 * Read(), which hands back a parsed copy to search after the lock is released; changes pass a
 * callback to Modify(), which runs it between load and save. No parsed copy is kept between calls,
 * so a lookup sees what other programs have saved. The damage reporter is the only state shared
 * inside the process and has its own mutex.
 */
#include "win32/Registry.h"

#include <fcntl.h>
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>

#include "win32/JsonText.h"
#include "win32/NamedLock.h"
#include "win32/ProgramHome.h"

namespace win32 {

namespace {

// Layout of the store: {"<key path>": {"<value name>": {"type":"sz"|"dword","value":…}}}.
// Every change reads, edits and rewrites the whole file under one named lock,
// so two programs never lose each other's values.

std::mutex& ReporterLock() {
  static std::mutex lock;
  return lock;
}

// Callers hold ReporterLock() while they use the returned reference.
RegistryDamageReporter& Reporter() {
  static RegistryDamageReporter reporter;
  return reporter;
}

// The reporter is copied under the mutex and called after its release, so it may itself install
// another reporter without deadlock. It still runs inside Load(), while the store's named lock is
// held.
void ReportDamage(const std::string& store, const std::string& moved_to) {
  RegistryDamageReporter reporter;
  {
    std::lock_guard<std::mutex> lk(ReporterLock());
    reporter = Reporter();
  }
  if (reporter) {
    reporter(store, moved_to);
  } else {
    std::fprintf(stderr, "registry store %s could not be read; kept as %s\n", store.c_str(),
                 moved_to.empty() ? "(not moved)" : moved_to.c_str());
  }
}

// A name beside the store that no earlier damaged copy holds.
std::string AsideName(const std::string& path) {
  std::string base = path + ".corrupt-" + std::to_string(static_cast<long long>(std::time(nullptr)));
  std::string name = base;
  struct stat st {};
  // rename() replaces an existing target, so a taken name must be skipped: a second damaged copy
  // within the same second ends in "-1", a third in "-2".
  for (int n = 1; ::stat(name.c_str(), &st) == 0; ++n) name = base + "-" + std::to_string(n);
  return name;
}

// The caller holds the store's named lock.
Json::Value Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Json::Value(Json::objectValue);
  std::ostringstream text;
  text << in.rdbuf();
  in.close();
  Json::Value root;
  // Well-formed JSON that is not an object, such as an array, also counts as damaged, because the
  // callers look up members by name.
  if (jsontext::ParseLenient(text.str(), root) && root.isObject()) return root;
  // A damaged store is kept aside rather than overwritten, so nothing is lost,
  // and the registry goes on with an empty one.
  std::string aside = AsideName(path);
  if (std::rename(path.c_str(), aside.c_str()) != 0) aside.clear();
  ReportDamage(path, aside);
  return Json::Value(Json::objectValue);
}

bool Save(const std::string& path, const Json::Value& root) {
  Json::StreamWriterBuilder w;
  w["indentation"] = " ";
  return ReplaceFileWhole(path, Json::writeString(w, root), 0600) == 0;
}

// `fn` edits the parsed root in place and returns false to leave the file unwritten; Modify() then
// returns false too. The guard lives until Save() has finished, so no other holder of the lock can
// get between load and save.
template <typename Fn>
bool Modify(const std::string& path, Fn fn) {
  NamedLock lock("registry_store");
  NamedLockGuard guard(lock);
  Json::Value root = Load(path);
  if (!fn(root)) return false;
  return Save(path, root);
}

// Even a lookup needs the lock, since Load() may move a damaged store aside.
Json::Value Read(const std::string& path) {
  NamedLock lock("registry_store");
  NamedLockGuard guard(lock);
  return Load(path);
}

// The separator test keeps siblings apart: for parent "Software\A" (10 characters), "Software\A\B"
// has '\' at index 10 and is below it, while "Software\ABC" has 'B' there and is not. A key is not
// below itself.
bool IsBelow(const std::string& key, const std::string& parent) {
  return key.size() > parent.size() + 1 && key.compare(0, parent.size(), parent) == 0 && key[parent.size()] == '\\';
}

}  // namespace

// An empty function brings back the line on standard error.
void SetRegistryDamageReporter(RegistryDamageReporter reporter) {
  std::lock_guard<std::mutex> lk(ReporterLock());
  Reporter() = std::move(reporter);
}

Registry::Registry(std::string store_path) : path_(std::move(store_path)) {
  if (path_.empty()) path_ = ConfigDir() + "registry.json";
}

bool Registry::SetString(const std::string& key, const std::string& name, const std::string& value) {
  return Modify(path_, [&](Json::Value& root) {
    // The non-const [] adds a missing key or value, so CreateKey() is not needed first. Writing
    // over a dword changes its type, after which GetDword() finds nothing.
    Json::Value& v = root[key][name];
    v["type"] = "sz";
    v["value"] = value;
    return true;
  });
}

bool Registry::SetDword(const std::string& key, const std::string& name, uint32_t value) {
  return Modify(path_, [&](Json::Value& root) {
    Json::Value& v = root[key][name];
    v["type"] = "dword";
    v["value"] = Json::UInt(value);
    return true;
  });
}

namespace {

// The "value" of the stored value `name` of `key` when it is of `type`;
// null when any of them is missing.
Json::Value TypedValue(const Json::Value& root, const std::string& key, const std::string& name, const char* type) {
  const Json::Value* k = root.find(key.data(), key.data() + key.size());
  // jsoncpp's find() accepts only an object or null, so each level is checked before the search
  // goes into it.
  if (!k || !k->isObject()) return Json::Value();
  const Json::Value* v = k->find(name.data(), name.data() + name.size());
  if (!v || !v->isObject() || (*v)["type"].asString() != type) return Json::Value();
  return (*v)["value"];
}

}  // namespace

std::optional<std::string> Registry::GetString(const std::string& key, const std::string& name) const {
  const Json::Value v = TypedValue(Read(path_), key, name, "sz");
  if (!v.isString()) return std::nullopt;
  return v.asString();
}

std::optional<uint32_t> Registry::GetDword(const std::string& key, const std::string& name) const {
  const Json::Value v = TypedValue(Read(path_), key, name, "dword");
  // A stored number outside 0 to 4294967295, or one with a fraction, gives nullopt here; asUInt()
  // would throw on it.
  if (!v.isUInt()) return std::nullopt;
  return v.asUInt();
}

bool Registry::DeleteValue(const std::string& key, const std::string& name) {
  bool found = false;
  Modify(path_, [&](Json::Value& root) {
    // isMember() comes before [], which would add the missing key.
    if (!root.isMember(key) || !root[key].isObject() || !root[key].isMember(name)) return false;
    // The key stays even when its last value goes, so KeyExists() still finds it.
    root[key].removeMember(name);
    found = true;
    return true;
  });
  return found;
}

bool Registry::CreateKey(const std::string& key) {
  if (key.empty()) return false;
  // A key that exists only through a key below it already counts, and gets no entry of its own.
  if (KeyExists(key)) return true;
  return Modify(path_, [&](Json::Value& root) {
    // Tested again because the lock was free since KeyExists(): another program may have made the
    // key and filled it, and a plain assignment would wipe its values.
    if (!root.isMember(key) || !root[key].isObject()) root[key] = Json::Value(Json::objectValue);
    return true;
  });
}

bool Registry::KeyExists(const std::string& key) const {
  Json::Value root = Read(path_);
  for (const auto& name : root.getMemberNames())
    if (name == key || IsBelow(name, key)) return true;
  return false;
}

bool Registry::DeleteKey(const std::string& key) {
  bool found = false;
  Modify(path_, [&](Json::Value& root) {
    // getMemberNames() returns a separate list, so removing members inside the loop does not
    // disturb it.
    for (const auto& name : root.getMemberNames()) {
      if (name == key || IsBelow(name, key)) {
        root.removeMember(name);
        found = true;
      }
    }
    return found;
  });
  return found;
}

std::vector<std::string> Registry::ValueNames(const std::string& key) const {
  Json::Value root = Read(path_);
  if (!root.isMember(key) || !root[key].isObject()) return {};
  return root[key].getMemberNames();
}

// Gives direct children only, each once: for "Software", the names "Software\A\B" and
// "Software\A\C" both reduce to "A", which is listed even without an entry of its own.
std::vector<std::string> Registry::SubKeys(const std::string& key) const {
  Json::Value root = Read(path_);
  std::vector<std::string> out;
  for (const auto& name : root.getMemberNames()) {
    if (!IsBelow(name, key)) continue;
    std::string rest = name.substr(key.size() + 1);
    std::string child = rest.substr(0, rest.find('\\'));
    if (std::find(out.begin(), out.end(), child) == out.end()) out.push_back(child);
  }
  return out;
}

}  // namespace win32
