#pragma once
// The per-user registry branch of the programs: a store of keys holding named
// string and number values, in ConfigDir()/registry.json (file 0600).
// Keys are paths such as "Software\\Vornhold\\CorvantaApp"; their case is kept.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace win32 {

class Registry {
 public:
  // Uses `store_path` instead of ConfigDir()/registry.json (tests).
  explicit Registry(std::string store_path = "");

  bool SetString(const std::string& key, const std::string& name, const std::string& value);
  bool SetDword(const std::string& key, const std::string& name, uint32_t value);
  std::optional<std::string> GetString(const std::string& key, const std::string& name) const;
  std::optional<uint32_t> GetDword(const std::string& key, const std::string& name) const;
  bool DeleteValue(const std::string& key, const std::string& name);
  // Deletes the key and every key below it.
  bool DeleteKey(const std::string& key);
  std::vector<std::string> ValueNames(const std::string& key) const;
  std::vector<std::string> SubKeys(const std::string& key) const;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace win32
