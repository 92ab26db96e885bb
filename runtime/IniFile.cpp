/*
 * Keeps an INI file in memory as sections of key, value and comment, to be looked up, changed and
 * written back. Load drops the old content, then reads line by line, gathering comments in
 * `pending` until the next section or key takes them. SetValue changes memory alone; Save puts the
 * result on disk. The map owns its sections through raw pointers, which Release deletes.
 */
#include "IniFile.h"

#include "win32/ProgramHome.h"

#include <cstdlib>
#include <cstring>

namespace {
[[noreturn]] void OutOfMemory(const char* text) {
  std::fprintf(stderr, "%s\n", text);
  std::exit(-1);
}
}  // namespace

// "#" must stay a listed prefix at index 0: SetValue puts that one before new comments, and Load
// has to recognise it again.
CIniFile::CIniFile() : comment_prefixes_{"#", ";"} {}

CIniFile::~CIniFile() { Release(); }

void CIniFile::Release() {
  for (auto& [name, sec] : sections_) delete sec;
  sections_.clear();
  path_.clear();
}

// A line longer than the buffer is joined from several reads: 5000 bytes take three, of at most
// 2047 each. The newline stays on, so a blank line is not taken for the end of the file, and a
// last line without one still counts.
bool CIniFile::ReadLine(FILE* fp, std::string& line) {
  line.clear();
  std::string buf;
  try {
    buf.resize(2048);
  } catch (const std::bad_alloc&) {
    OutOfMemory("no enough memory!exit!");
  }
  while (true) {
    if (!std::fgets(buf.data(), static_cast<int>(buf.size()), fp)) break;
    line.append(buf.c_str());
    if (!line.empty() && line.back() == '\n') break;
  }
  return !line.empty();
}

// Splits at the first '=', so "a=b=c" gives the key "a" and the value "b=c". Spaces beside the '='
// stay in the key and value, and lookups compare keys exactly.
bool CIniFile::ParseKeyValue(const std::string& line, std::string& key, std::string& value) {
  auto eq = line.find('=');
  if (eq == std::string::npos) return false;
  key = line.substr(0, eq);
  value = line.substr(eq + 1);
  return true;
}

bool CIniFile::IsCommentLine(const std::string& line) const {
  for (const auto& p : comment_prefixes_)
    if (line.compare(0, p.size(), p) == 0) return true;
  return false;
}

void CIniFile::TrimRightChar(std::string& s, char c) {
  while (!s.empty() && s.back() == c) s.pop_back();
}

void CIniFile::Trim(std::string& s) {
  const char* ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) {
    s.clear();
    return;
  }
  auto e = s.find_last_not_of(ws);
  s = s.substr(b, e - b + 1);
}

// Returns 0, or -1 when the file cannot be opened, a '[' has no ']' or a section name repeats.
// After the last two, the sections read so far remain.
int CIniFile::Load(const std::string& path) {
  Release();
  path_ = path;
  FILE* fp = std::fopen(path.c_str(), "r");
  if (!fp) return -1;

  IniSection* current = new IniSection;
  // Keys ahead of the first header go into this section with the empty name.
  sections_[""] = current;
  std::string pending;
  std::string line;
  while (ReadLine(fp, line)) {
    TrimRightChar(line, '\n');
    TrimRightChar(line, '\r');
    Trim(line);
    if (!IsCommentLine(line)) {
      // Cuts a trailing comment off: "k=v ; note" leaves "k=v " for the second Trim and puts ";
      // note" in `pending`. A prefix inside a value cuts it just the same.
      for (const auto& prefix : comment_prefixes_) {
        auto pos = line.find(prefix);
        if (pos != std::string::npos) {
          pending += line.substr(pos);
          line.resize(pos);
        }
      }
      Trim(line);
    }
    // `pending` is kept here, so a comment still reaches its entry across blank lines.
    if (line.empty()) continue;

    if (line[0] == '[') {
      auto close = line.find(']');
      if (close == std::string::npos) {
        std::fclose(fp);
        std::fprintf(stderr, "没有找到匹配的]\n");
        return -1;
      }
      if (close == 1) {
        // An empty section name is reported and skipped; the lines after it
        // stay in the section before it.
        std::fprintf(stderr, "段为空\n");
        continue;
      }
      std::string name = line.substr(1, close - 1);
      if (sections_.count(name)) {
        std::fclose(fp);
        std::fprintf(stderr, "此段已存在:%s\n", name.c_str());
        return -1;
      }
      current = new IniSection{name, pending, {}};
      sections_[name] = current;
      pending.clear();
      continue;
    }
    if (IsCommentLine(line)) {
      pending = pending.empty() ? line : pending + "\n" + line;
      continue;
    }
    std::string key, value;
    if (!ParseKeyValue(line, key, value)) {
      std::fprintf(stderr, "解析参数失败[%s]\n", line.c_str());
    } else {
      current->items.push_back({key, value, pending});
    }
    // Cleared after a bad line too, or its comment would pass to the next entry.
    pending.clear();
  }
  std::fclose(fp);
  return 0;
}

// Comments go on the lines above their entry, so one that trailed a value in the loaded file moves
// up.
int CIniFile::Save(const std::string& path) {
  std::string text;
  for (const auto& [name, sec] : sections_) {
    if (!sec->comment.empty()) text += sec->comment + "\n";
    if (!name.empty()) text += "[" + name + "]\n";
    for (const auto& item : sec->items) {
      if (!item.comment.empty()) text += item.comment + "\n";
      text += item.key + "=" + item.value + "\n";
    }
  }
  // Replaced whole, never rewritten in place: other threads and processes
  // read the settings without the writers' lock, and a half-written file
  // would lose them (the server's address among them).
  return win32::ReplaceFileWhole(path, text);
}

// Returns 0 when found, else -1 with the outputs untouched; either output may be null. Load keeps
// repeated keys, and the first one wins here as in SetValue.
int CIniFile::GetValue(const std::string& section, const std::string& key, std::string* value,
                       std::string* comment) const {
  auto it = sections_.find(section);
  if (it == sections_.end()) return -1;
  for (const auto& item : it->second->items) {
    if (item.key == key) {
      if (value) *value = item.value;
      if (comment) *comment = item.comment;
      return 0;
    }
  }
  return -1;
}

// A missing key and a stored "0" both return 0; `err` tells them apart. It reports presence, not a
// valid number: "abc" also gives 0 with `err` 0.
int CIniFile::GetIntValue(const std::string& section, const std::string& key, int* err) const {
  std::string value;
  if (GetValue(section, key, &value) != 0) {
    if (err) *err = -1;
    return 0;
  }
  if (err) *err = 0;
  return std::atoi(value.c_str());
}

// Adds the section or key when absent. An empty `comment` erases the one the key had.
int CIniFile::SetValue(const std::string& section, const std::string& key, const std::string& value,
                       const std::string& comment) {
  std::string c = comment.empty() ? comment : comment_prefixes_[0] + comment;
  IniSection* sec = GetSection(section);
  if (!sec) {
    sec = new (std::nothrow) IniSection{section, "", {}};
    if (!sec) OutOfMemory("no enough memory!");
    sections_[section] = sec;
  }
  for (auto& item : sec->items) {
    if (item.key == key) {
      item.value = value;
      item.comment = c;
      return 0;
    }
  }
  sec->items.push_back({key, value, c});
  return 0;
}

// Uses find because indexing the map would insert a null section, which Save would then
// dereference.
CIniFile::IniSection* CIniFile::GetSection(const std::string& name) {
  auto it = sections_.find(name);
  return it == sections_.end() ? nullptr : it->second;
}
