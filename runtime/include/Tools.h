#pragma once
// Module, file and time helpers.
#include <cstdint>
#include <string>

namespace Tools {

// Full path of the loaded module named `module_name` ("libDrivehub.so");
// the executable when the name is empty or no such module is loaded.
std::wstring GetModuleFilePath(const std::wstring& module_name = L"");
// That path's folder, with its trailing "/".
std::wstring GetModuleDirectory(const std::wstring& module_name = L"");

bool ReadFileToString(const std::wstring& path, std::string& out);
bool ReadFileToString(const std::string& path, std::string& out);
// MD5 of a file's bytes as 32 lower-case hexadecimal characters.
bool GetFileMd5(const std::wstring& path, std::string& md5);

// A new GUID as "%08X-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X".
std::wstring CreateGuidStringW();

// A time value (seconds since 1970) as local "%Y/%m/%d %H:%M".
std::string FormatTime(int64_t seconds);

std::wstring FormatSizeW(uint64_t bytes);
std::string FormatSize(uint64_t bytes);

// Normalise the path ("//" and "\\" collapse, a trailing "/" goes) and test it.
std::wstring NormalizePathW(const std::wstring& path);
bool PathIsDirectoryW(const std::wstring& path);
bool PathExistsW(const std::wstring& path);

bool GetFileNameW(const std::wstring& path, std::wstring& name);

}  // namespace Tools
