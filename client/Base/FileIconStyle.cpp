/*
 * Turns a file name into the string that selects its list icon. FileExtensionOf cuts the extension
 * from the shown form of the name, FileIconFamily looks it up in kFamilies, and GetFileIconStyle
 * joins a size prefix and the family's text, both read from the string table. The two tables are
 * constant and nothing is cached, so each call works from its arguments and the string table
 * alone.
 */
#include "FileIconStyle.h"

#include <cwctype>
#include <initializer_list>

#include "ShownName.h"
#include "ui/UIResource.h"

namespace {

struct Family {
  const wchar_t* id;
  // Write extensions in lower case with their dot: the lookup lowers only its argument, so an
  // entry such as L".PDF" would never match.
  std::initializer_list<const wchar_t*> extensions;
};

// Tested in order: an extension belongs to the first family listing it.
const Family kFamilies[] = {
    {L"ICON_TEXT",
     {L".txt", L".chm", L".csv", L".php", L".cpp", L".h", L".cs", L".css", L".js", L".py", L".pyc", L".jsp", L".java",
      L".c", L".theme", L".log"}},
    {L"ICON_WORD", {L".doc", L".docx", L".rtf", L".docm", L".dotm", L".dotx", L".dot", L".qwd"}},
    {L"ICON_EXCEL", {L".xls", L".xlsx", L".xlsm", L".xltx", L".xltm", L".xlsb", L".xlam", L".xlt", L".qst", L".qs"}},
    {L"ICON_PPT", {L".ppt", L".pptx", L".pptm", L".ppsx", L".ppsm", L".potx", L".potm", L".ppam", L".pps"}},
    {L"ICON_QPR", {L".qpr"}},
    {L"ICON_ZIP", {L".zip", L".7z", L".gz", L".rar"}},
    {L"ICON_IMAGE", {L".bmp", L".jpg", L".jpeg", L".png", L".gif", L".ai", L".psd"}},
    {L"ICON_VIDEO",
     {L".wmv", L".rm", L".rmvb", L".avi", L".mpg", L".mpe", L".mpeg", L".mp4", L".3gp", L".3gpp", L".m4v", L".mkv",
      L".mov", L".dat", L".asf", L".asx", L".vob", L".flv"}},
    {L"ICON_MUSIC",
     {L".wav", L".mp3", L".wma", L".mid", L".midi", L".amr", L".amb", L".acc", L".ogg", L".flac", L".ape"}},
    {L"ICON_PDF", {L".pdf"}},
    {L"ICON_HTML", {L".xml", L".html", L".htm"}},
    {L"ICON_EXE", {L".exe"}},
    {L"ICON_IPA", {L".ipa"}},
    {L"ICON_APK", {L".apk"}},
};

// Indexed by FileIconSize, so the order has to follow the enum: 2 gives L"ICON_SMALL_NEW".
const wchar_t* const kPrefixes[] = {L"ICON_SMALL", L"ICON_LARGER", L"ICON_SMALL_NEW", L"ICON_LARGER_NEW"};

}  // namespace

const wchar_t* FileIconFamily(const std::wstring& extension) {
  std::wstring lower = extension;
  for (auto& ch : lower) ch = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(ch)));
  for (const Family& f : kFamilies)
    for (const wchar_t* e : f.extensions)
      if (lower == e) return f.id;
  // An empty extension matches no entry and ends here too.
  return L"ICON_OTHER";
}

void GetFileIconStyle(int sizeClass, std::wstring& name, const std::wstring& extension) {
  name.clear();
  if (sizeClass < 0 || sizeClass >= static_cast<int>(std::size(kPrefixes))) return;
  name = DuiLib::CStringResourceUI::GetString(kPrefixes[sizeClass]);
  // Without a prefix the family's text alone would name no size, so the name stays empty.
  if (name.empty()) return;
  name += DuiLib::CStringResourceUI::GetString(FileIconFamily(extension));
}

std::wstring FileExtensionOf(const std::wstring& fileName) {
  // The extension the user sees: a character that reorders text cannot
  // make another one look like it.
  const std::wstring shown = ShownName(fileName);
  const auto dot = shown.rfind(L'.');
  // The dot is kept: "a.tar.gz" gives ".gz", and "name." gives just ".".
  return dot == std::wstring::npos ? std::wstring() : shown.substr(dot);
}
