#pragma once
// A small INI reader and writer that keeps comments. Text is handled as bytes.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

class CIniFile {
 public:
  struct IniItem {
    std::string key;
    std::string value;
    std::string comment;
  };
  struct IniSection {
    std::string name;
    std::string comment;
    std::vector<IniItem> items;
  };

  CIniFile();
  ~CIniFile();
  CIniFile(const CIniFile&) = delete;
  CIniFile& operator=(const CIniFile&) = delete;

  int Load(const std::string& path);
  // Writes the whole file at once (a reader sees the old one or the new
  // one); 0, or the errno of the step that failed.
  int Save(const std::string& path);
  int GetValue(const std::string& section, const std::string& key, std::string* value,
               std::string* comment = nullptr) const;
  int GetIntValue(const std::string& section, const std::string& key, int* err) const;
  int SetValue(const std::string& section, const std::string& key, const std::string& value,
               const std::string& comment = "");
  IniSection* GetSection(const std::string& name);
  void Release();
  const std::string& path() const { return path_; }

  static bool ReadLine(FILE* fp, std::string& line);
  static bool ParseKeyValue(const std::string& line, std::string& key, std::string& value);
  bool IsCommentLine(const std::string& line) const;
  static void TrimRightChar(std::string& s, char c);
  static void Trim(std::string& s);

 private:
  std::vector<std::string> comment_prefixes_;
  std::map<std::string, IniSection*> sections_;
  std::string path_;
};
