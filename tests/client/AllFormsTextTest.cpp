// Every window skin of the interface program (client/skin/common/*.xml, so a
// new form is covered by being there), built from the shipped language
// packages in simplified Chinese and in English, laid out headless at its
// own size: no text may be wider or taller than its control, cut off by its
// container, or left as an unresolved "%[...]" placeholder, and a title sits
// level with the close box or logo of its row. The pictures go
// to build/skin-check/<language>/ for a look.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "DuiMenu.h"
#include "FileListItemUI.h"
#include "FileListViewUI.h"
#include "FormUI.h"
#include "ImageUI.h"
#include "MessageListUI.h"
#include "NavFolderLinkUI.h"
#include "NoticeUI.h"
#include "StringHelper.h"
#include "TextExUI.h"
#include "TextFitCheck.h"
#include "TileItemUI.h"
#include "TrayIcon.h"
#include "UserItem.h"
#include "ui/UIlib.h"

using namespace DuiLib;

namespace {

// The classes the program's builder callbacks make (menus, account rows,
// image controls, the message centre's lists, rows and labels). The builder
// makes the children of any other class a later skin brings controls of its
// parent, so their texts are still checked.
class AnyClass : public IDialogBuilderCallback {
 public:
  CControlUI* CreateControl(LPCTSTR pstrClass) override {
    if (CControlUI* c = menu_.CreateControl(pstrClass)) return c;
    const std::wstring cls = pstrClass;
    if (cls == L"UserItem") return new CUserItem();
    if (cls == L"ImageUI") return new CImageUI();
    // (views of their own, without a window's callbacks: only their texts count here)
    if (CControlUI* c = CreateFileViewControl(pstrClass, FileViewHooks())) return c;
    // A view's line and tile on their own (the view makes them for its items).
    if (cls == L"FileListItem") return new CFileListItemUI(nullptr);
    if (cls == L"TileItem") return new TileItemUI(nullptr);
    // The message centre's lists, rows, notice view and wrapping label.
    if (cls == L"TaskListItem") return new message_list_item_ui();
    if (cls == L"message_list") return new message_list_ui();
    if (cls == L"NoticeListItem") return new CNoticeItemUI();
    if (cls == L"notice_list") return new notice_list_ui();
    if (cls == L"TextEx") return new CTextExUI();
    if (cls == L"notice_view") return new CNoticeViewUI(std::string());
    return nullptr;
  }

 private:
  CorvantaMenu menu_{L"check"};
};

// One skin built without a window, at the size the skin asks for (a skin
// without a window size, such as a menu or a row, at the size of its root
// or of its first sized part).
class SkinView {
 public:
  SkinView(CResourceUI* res, const std::wstring& skin) {
    pm.Init(nullptr, res);
    CDialogBuilder builder;
    CControlUI* root = builder.Create(skin, L"", &callback_, &pm);
    if (root == nullptr) {
      error = WideToUtf8(builder.GetLastErrorMessage());
      return;
    }
    pm.AttachDialog(root);
    pm.SetClientSize(Size());
  }
  bool ok() const { return error.empty(); }
  CPaintManagerUI pm;
  std::string error;

 private:
  SIZE Size() {
    SIZE sz = pm.GetInitSize();
    if (sz.cx > 0 && sz.cy > 0) return sz;
    CControlUI* root = pm.GetRoot();
    sz = {root->GetFixedWidth(), root->GetFixedHeight()};
    // A menu file: the size of its first list.
    auto* box = static_cast<CContainerUI*>(root->GetInterface(L"Container"));
    if (sz.cx <= 0 && sz.cy <= 0 && box != nullptr && box->GetCount() > 0)
      sz = {box->GetItemAt(0)->GetFixedWidth(), box->GetItemAt(0)->GetFixedHeight()};
    if (sz.cx <= 0) sz.cx = 400;
    if (sz.cy <= 0) sz.cy = 40;
    return sz;
  }
  AnyClass callback_;
};

std::vector<std::string> SkinFiles() {
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(std::string(CORVANTA_SOURCE_DIR) + "/client/skin/common"))
    if (e.path().extension() == ".xml") files.push_back(e.path().filename().string());
  std::sort(files.begin(), files.end());
  return files;
}

class AllForms : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override { setenv("CORVANTA_HEADLESS", "1", 1); }
};

TEST_P(AllForms, EveryTextOfEverySkinFitsAndIsResolved) {
  const std::string language = GetParam();
  CResourceUI res;
  ASSERT_TRUE(res.SetResourceZipFile(std::string(CORVANTA_BIN_DIR) + "/locales/" + language + ".zip", true));
  CStringResourceUI::Clear();
  ASSERT_TRUE(CStringResourceUI::Load(res));
  const std::string pictures = std::string(CORVANTA_BIN_DIR) + "/../skin-check/" + language;
  std::filesystem::create_directories(pictures);

  const std::vector<std::string> skins = SkinFiles();
  ASSERT_GE(skins.size(), 9u);
  std::vector<std::string> problems;
  for (const std::string& skin : skins) {
    SkinView view(&res, Utf8ToWide(skin));
    if (!view.ok()) {
      problems.push_back(skin + ": cannot be built: " + view.error);
      continue;
    }
    view.pm.UpdateLayout();
    SaveWindowPng(view.pm, pictures + "/" + skin.substr(0, skin.size() - 4) + ".png");
    textfit::Checker check(view.pm, skin, language == "zh-cn");
    check.CheckForm();
    check.CheckTitlesLevel();
    problems.insert(problems.end(), check.problems().begin(), check.problems().end());
  }
  std::string all;
  for (const auto& p : problems) all += "  " + p + "\n";
  EXPECT_TRUE(problems.empty()) << language << ":\n" << all;
}

// A desktop panel draws the tray menu itself from the program's list: the
// same texts as the program's own menu, in the same language.
TEST_P(AllForms, TheTrayMenuAPanelDrawsReadsLikeTheProgramsOwn) {
  const std::string language = GetParam();
  CResourceUI res;
  ASSERT_TRUE(res.SetResourceZipFile(std::string(CORVANTA_BIN_DIR) + "/locales/" + language + ".zip", true));
  CStringResourceUI::Clear();
  ASSERT_TRUE(CStringResourceUI::Load(res));
  SkinView view(&res, L"tray_menu.xml");
  ASSERT_TRUE(view.ok()) << view.error;
  std::vector<std::wstring> own, panel;
  std::function<void(CControlUI*)> collect = [&](CControlUI* c) {
    if (c->GetName() == L"menu_label") own.push_back(c->GetText());
    if (auto* box = static_cast<CContainerUI*>(c->GetInterface(L"Container")))
      for (int i = 0; i < box->GetCount(); ++i) collect(box->GetItemAt(i));
  };
  collect(view.pm.GetRoot());
  for (const auto& item : CTrayIcon::HostMenu())
    if (!item.label.empty()) panel.push_back(item.label);
  EXPECT_EQ(panel, own);
  EXPECT_EQ(own.size(), 10u);
}

// What a skin shows in words comes from the language's string table, so a
// Chinese form has no English word in it and the other way round. Left as
// they stand: symbols, the language list (each language named in its own
// script), an example address, and the web view's hidden test button.
TEST(SkinTexts, EveryWordASkinShowsComesFromTheStringTables) {
  const std::set<std::string> same_in_every_language{"简体中文", "繁體中文", "English", "files.example.com",
                                                     "FunForCpp"};
  const std::regex attribute(R"re(\b(text|tooltip|prompttext)="([^"]*)")re");
  const std::regex reference(R"(%\[[A-Za-z0-9_]+\])");
  std::vector<std::string> problems;
  for (const std::string& skin : SkinFiles()) {
    std::ifstream in(std::string(CORVANTA_SOURCE_DIR) + "/client/skin/common/" + skin);
    std::stringstream xml;
    xml << in.rdbuf();
    const std::string text = xml.str();
    for (std::sregex_iterator it(text.begin(), text.end(), attribute), end; it != end; ++it) {
      const std::string value = (*it)[2];
      if (same_in_every_language.count(value) != 0) continue;
      std::string rest = std::regex_replace(value, reference, "");
      for (const std::string symbol : {"×", "•", "›"})
        for (size_t at; (at = rest.find(symbol)) != std::string::npos;) rest.erase(at, symbol.size());
      // Any letter left, ASCII or not (every byte of a multi-byte character is >= 0x80).
      if (std::any_of(rest.begin(), rest.end(),
                      [](char ch) { return std::isalpha(static_cast<unsigned char>(ch)) || (ch & 0x80) != 0; }))
        problems.push_back(skin + ": " + std::string((*it)[1]) + "=\"" + value + "\"");
    }
  }
  std::string all;
  for (const auto& p : problems) all += "  " + p + "\n";
  EXPECT_TRUE(problems.empty()) << all;
}

INSTANTIATE_TEST_SUITE_P(Languages, AllForms, ::testing::Values("zh-cn", "english"),
                         [](const ::testing::TestParamInfo<std::string>& p) {
                           return p.param == "zh-cn" ? std::string("SimplifiedChinese") : std::string("English");
                         });

}  // namespace
