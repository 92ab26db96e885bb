#pragma once
// The per-user registry branch of the programs: a store of keys holding named
// string and number values, in ConfigDir()/registry.json (file 0600).
// Keys are paths such as "Software\\Vornhold\\CorvantaApp"; their case is kept.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace win32 {

// Told when a store file could not be read: it was moved aside to `moved_to`
// (empty when even that failed) and the registry went on with an empty store.
// The runtime's log set-up installs one that writes a log line; without one,
// a line goes to standard error.
using RegistryDamageReporter = std::function<void(const std::string& store, const std::string& moved_to)>;
void SetRegistryDamageReporter(RegistryDamageReporter reporter);

class Registry {
 public:
  // Uses `store_path` instead of ConfigDir()/registry.json (tests).
  explicit Registry(std::string store_path = "");

  bool SetString(const std::string& key, const std::string& name, const std::string& value);
  bool SetDword(const std::string& key, const std::string& name, uint32_t value);
  std::optional<std::string> GetString(const std::string& key, const std::string& name) const;
  std::optional<uint32_t> GetDword(const std::string& key, const std::string& name) const;
  bool DeleteValue(const std::string& key, const std::string& name);
  // Makes the key (without values) when it does not exist; true when it
  // exists afterwards.
  bool CreateKey(const std::string& key);
  // True when the key itself or any key below it exists.
  bool KeyExists(const std::string& key) const;
  // Deletes the key and every key below it.
  bool DeleteKey(const std::string& key);
  std::vector<std::string> ValueNames(const std::string& key) const;
  std::vector<std::string> SubKeys(const std::string& key) const;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace win32
