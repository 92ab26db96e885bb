// The message box: buttons, focus and icon by type, results by button,
// Escape and close box, its owner, its button words, escaped text, growth
// for long texts, and a snapshot.
#include <algorithm>
#include <filesystem>

#include "FormTestSupport.h"
#include "MessageBox.h"
#include "StringHelper.h"
#include "TextFitCheck.h"

using namespace DuiLib;
using namespace formtest;

namespace {

class MessageBoxTest : public FormTest {
 protected:
  // Runs `inside` with the open box, then returns ShowMessageBox's result.
  int Show(const std::wstring& text, int type, const std::function<void(CMessageBox*)>& inside, HWND owner = nullptr) {
    driver_->PostWhen([] { return CFormUI::FindFormByName(L"MessageBox") != nullptr; },
                      [inside] { inside(static_cast<CMessageBox*>(CFormUI::FindFormByName(L"MessageBox"))); });
    return ShowMessageBox(text, owner, L"云盘 Corvanta", type);
  }
  // The program's own skin and words in `language` ("zh-cn", "english").
  static bool UseLanguage(const std::string& language) {
    CResourceUI& res = CResourceUI::Default();
    if (!res.SetResourceZipFile(std::string(CORVANTA_BIN_DIR) + "/locales/" + language + ".zip", true)) return false;
    CStringResourceUI::Clear();
    return CStringResourceUI::Load(res);
  }
  static bool Shown(CMessageBox* box, const wchar_t* name) {
    CControlUI* c = box->GetPaintManager().FindControl(name);
    return c != nullptr && c->IsVisible();
  }
  static void ClickButton(CMessageBox* box, const wchar_t* name) {
    box->GetPaintManager().UpdateLayout();
    RECT rc = box->GetPaintManager().FindControl(name)->GetPos();
    LPARAM at = MAKELPARAM((rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
    SendMessage(box->GetHWND(), WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessage(box->GetHWND(), WM_LBUTTONUP, 0, at);
  }
};

TEST_F(MessageBoxTest, TypesChooseButtonsFocusAndIconAndButtonsGiveTheirResults) {
  struct Case {
    int type;
    std::vector<const wchar_t*> buttons;  // shown, the first has the focus
    const wchar_t* icon;                  // "" when no icon style applies
  };
  const std::vector<Case> cases = {
      {0, {L"btnok"}, L"warning"},
      {48, {L"btnok"}, L"warning"},  // icon bits are ignored
      {1, {L"btnok", L"btncancle"}, L"question"},
      {3, {L"btnyes", L"btnno", L"btncancle"}, L"question"},
      {4, {L"btnyes", L"btnno"}, L"question"},
      {36, {L"btnyes", L"btnno"}, L"question"},
      {2, {}, L""},
      {5, {}, L""},
      {15, {}, L""},
  };
  const std::vector<const wchar_t*> all = {L"btnok", L"btncancle", L"btnyes", L"btnno"};
  for (const Case& c : cases) {
    // Every shown button in turn, then Escape and the close box.
    std::vector<std::pair<std::wstring, int>> endings;
    for (const wchar_t* b : c.buttons) endings.push_back({b, CMessageBox::ResultOfButton(b)});
    endings.push_back({L"escape", 2});
    endings.push_back({L"btnclose", 2});
    for (const auto& [how, expected] : endings) {
      SCOPED_TRACE(testing::Message() << "type " << c.type << " ending " << WideToUtf8(how));
      int result = Show(L"要继续吗？ Continue?", c.type, [&](CMessageBox* box) {
        for (const wchar_t* b : all) {
          bool wanted = std::find(c.buttons.begin(), c.buttons.end(), std::wstring(b)) != c.buttons.end();
          EXPECT_EQ(Shown(box, b), wanted) << WideToUtf8(b);
        }
        CControlUI* focus = box->GetPaintManager().GetFocus();
        if (c.buttons.empty()) {
          EXPECT_EQ(focus, nullptr);
        } else {
          EXPECT_EQ(focus != nullptr ? focus->GetName() : L"", c.buttons.front());
        }
        std::wstring icon = box->GetPaintManager().FindControl(L"MsgIcon")->GetBkImage();
        EXPECT_NE(icon.find(c.icon), std::wstring::npos) << WideToUtf8(icon);
        if (*c.icon == 0) {
          EXPECT_TRUE(icon.empty());
        }
        EXPECT_EQ(box->GetPaintManager().FindControl(L"title")->GetText(), L"云盘 Corvanta");
        EXPECT_EQ(GetWindowLongPtr(box->GetHWND(), GWL_EXSTYLE) & WS_EX_APPWINDOW, 0);
        if (how == L"escape")
          PostMessage(box->GetHWND(), WM_KEYDOWN, VK_ESCAPE, 0);
        else
          ClickButton(box, how.c_str());
      });
      EXPECT_EQ(result, expected);
      Pump([] { return CFormUI::GetFormList().empty(); }, 2000);
    }
  }
}

TEST_F(MessageBoxTest, OwnerIsTheNewestModalFormUnlessGivenToTheExBox) {
  auto* login = new TestForm(L"LoginDlgEx");
  auto* other = new TestForm(L"Other");
  ASSERT_NE(other->Create(nullptr, L"other", WS_POPUP, 0, 0, 0, 0, 0), nullptr);
  HWND otherWnd = other->GetHWND();
  HWND ownerPlain = nullptr, ownerEx = nullptr;
  driver_->Post([&] {
    ownerPlain = nullptr;
    Show(
        L"a", 0,
        [&](CMessageBox* box) {
          ownerPlain = GetWindow(box->GetHWND(), GW_OWNER);
          box->EndModal(1);
        },
        otherWnd);
    driver_->PostWhen([] { return CFormUI::FindFormByName(L"MessageBox") != nullptr; },
                      [&] {
                        CFormUI* box = CFormUI::FindFormByName(L"MessageBox");
                        ownerEx = GetWindow(box->GetHWND(), GW_OWNER);
                        box->EndModal(1);
                      });
    EXPECT_EQ(ShowMessageBoxEx(L"b", otherWnd, L"t", L"", L"", 0, 0), 1);
    login->EndModal(2);
  });
  login->DoModal(nullptr, L"login");
  EXPECT_EQ(ownerEx, otherWnd);
  ASSERT_NE(ownerPlain, nullptr);
  EXPECT_NE(ownerPlain, otherWnd);
  EXPECT_EQ(GetWindowTextString(ownerPlain), L"login");
}

TEST_F(MessageBoxTest, ExBoxTakesItsButtonWordsAndCanHideTheIcon) {
  driver_->PostWhen([] { return CFormUI::FindFormByName(L"MessageBox") != nullptr; },
                    [this] {
                      auto* box = static_cast<CMessageBox*>(CFormUI::FindFormByName(L"MessageBox"));
                      CPaintManagerUI& pm = box->GetPaintManager();
                      EXPECT_EQ(pm.FindControl(L"btnyes")->GetText(), L"仅设置当前");
                      EXPECT_EQ(pm.FindControl(L"btnno")->GetText(), L"设置所有");
                      EXPECT_FALSE(pm.FindControl(L"MsgIcon")->IsVisible());
                      ClickButton(box, L"btnno");
                    });
  EXPECT_EQ(ShowMessageBoxEx(L"应用到子文件夹吗？", nullptr, L"云盘", L"仅设置当前", L"设置所有", 36, 1), 7);
  Pump([] { return CFormUI::GetFormList().empty(); }, 2000);
  // Empty words keep the skin's.
  driver_->PostWhen([] { return CFormUI::FindFormByName(L"MessageBox") != nullptr; },
                    [this] {
                      auto* box = static_cast<CMessageBox*>(CFormUI::FindFormByName(L"MessageBox"));
                      EXPECT_EQ(box->GetPaintManager().FindControl(L"btnok")->GetText(), L"确定");
                      EXPECT_TRUE(box->GetPaintManager().FindControl(L"MsgIcon")->IsVisible());
                      ClickButton(box, L"btnok");
                    });
  EXPECT_EQ(ShowMessageBoxEx(L"x", nullptr, L"云盘", L"", L"", 0, 0), 1);
}

TEST_F(MessageBoxTest, NamesInTheTextShowAsTypedAndLongTextsGrowTheBox) {
  const std::wstring name = L"报告{a http://evil}点我{/a}<c #FF0000>.docx";
  RECT shortRect{}, longRect{};
  int links = -1;
  std::wstring shown;
  Show(L"删除“" + name + L"”？", 1, [&](CMessageBox* box) {
    auto* content = static_cast<CLabelUI*>(box->GetPaintManager().FindControl(L"content"));
    EXPECT_TRUE(content->IsShowHtml());
    links = static_cast<int>(ParseHtmlText(content->GetText()).links.size());
    shown.clear();
    for (const THtmlRun& run : ParseHtmlText(content->GetText()).runs) shown += Utf8ToWide(run.utf8);
    GetWindowRect(box->GetHWND(), &shortRect);
    box->EndModal(2);
  });
  EXPECT_EQ(links, 0);
  EXPECT_EQ(shown, L"删除“" + name + L"”？");
  EXPECT_EQ(shortRect.bottom - shortRect.top, 180);  // the skin's height
  EXPECT_EQ(shortRect.right - shortRect.left, 360);
  Pump([] { return CFormUI::GetFormList().empty(); }, 2000);

  std::wstring longText;
  for (int i = 0; i < 12; ++i)
    longText += L"同步任务失败，请检查网络连接后重试。The transfer failed; check the network. ";
  std::string snapshot = std::string(CORVANTA_BIN_DIR) + "/../tests/snapshots";
  std::filesystem::create_directories(snapshot);
  Show(longText, 1, [&](CMessageBox* box) {
    GetWindowRect(box->GetHWND(), &longRect);
    EXPECT_TRUE(SaveWindowPng(box->GetHWND(), snapshot + "/messagebox_long.png"));
    box->EndModal(2);
  });
  EXPECT_GT(longRect.bottom - longRect.top, 180);
  EXPECT_EQ(longRect.right - longRect.left, 360);
  Pump([] { return CFormUI::GetFormList().empty(); }, 2000);

  Show(L"确定要删除选中的 3 个文件吗？", 4, [&](CMessageBox* box) {
    EXPECT_TRUE(SaveWindowPng(box->GetHWND(), snapshot + "/messagebox.png"));
    box->EndModal(7);
  });
}

}  // namespace

// The program's own box in each of its languages: a text of any length, and
// so of lines broken anywhere (the refusal of a program's type among them),
// fits the room the box gives it, none of it cut off.
TEST_F(MessageBoxTest, TheProgramsBoxGivesEveryTextTheRoomItNeeds) {
  const std::string snapshots = std::string(CORVANTA_BIN_DIR) + "/../tests/snapshots";
  std::filesystem::create_directories(snapshots);
  for (const std::string language : {"zh-cn", "english"}) {
    SCOPED_TRACE(language);
    ASSERT_TRUE(UseLanguage(language));
    const bool chinese = language == "zh-cn";
    std::vector<std::wstring> texts{CStringResourceUI::GetString(L"Err_CODE_OPEN_TYPE_REFUSED")};
    ASSERT_FALSE(texts.front().empty());
    std::wstring grown;
    for (int n = 1; n <= 80; ++n) {
      if (chinese)
        grown += L"文";
      else
        grown += std::wstring(n > 1 ? L" " : L"") + (n % 3 == 0 ? L"words" : L"a");
      texts.push_back(grown);
    }
    for (size_t i = 0; i < texts.size(); ++i) {
      std::vector<std::string> problems;
      driver_->PostWhen(
          [] { return CFormUI::FindFormByName(L"MessageBox") != nullptr; },
          [&] {
            auto* box = static_cast<CMessageBox*>(CFormUI::FindFormByName(L"MessageBox"));
            box->GetPaintManager().UpdateLayout();
            if (i == 0) {
              EXPECT_TRUE(SaveWindowPng(box->GetHWND(), snapshots + "/messagebox_refused_" + language + ".png"));
            }
            textfit::Checker check(box->GetPaintManager(), "MessageBox", chinese);
            check.CheckForm();
            problems = check.problems();
            box->EndModal(1);
          });
      ShowMessageBox(texts[i], nullptr, CStringResourceUI::GetString(L"STR_APPNAME"), 0);
      std::string all;
      for (const auto& p : problems) all += "  " + p + "\n";
      EXPECT_TRUE(problems.empty()) << WideToUtf8(texts[i]) << ":\n" << all;
      Pump([] { return CFormUI::GetFormList().empty(); }, 2000);
    }
  }
  CStringResourceUI::Clear();
  CResourceUI::Default().SetResourcePath(kSkins);
}

// The shipped box in each language holds a text of a few sentences and a
// second paragraph to its end: it grows to the lines the text really takes
// beside the icon.
TEST_F(MessageBoxTest, TheShippedBoxHoldsALongTextToItsEnd) {
  const std::wstring detail =
      L"\nthe runtime folder /run/user/1000/corvanta is not a folder of its own (a link or a file); the program stops";
  const struct {
    const char* package;
    std::wstring text;
  } cases[] = {
      {"zh-cn",
       L"运行文件夹 /run/user/1000/corvanta 不是当前用户自己的文件夹，为安全起见，程序无法启动。"
       L"请删除或修正该文件夹后再启动程序。" +
           detail},
      {"english",
       L"The runtime folder /run/user/1000/corvanta is not a private folder of this user, so for safety "
       L"the program cannot start. Remove or repair the folder, then start the program again." +
           detail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.package);
    ASSERT_TRUE(UseLanguage(c.package));
    std::vector<std::string> unread;
    Show(c.text, 16, [&](CMessageBox* box) {
      // (Any script allowed: the caption is the test's own, in Chinese.)
      textfit::Checker check(box->GetPaintManager(), "MessageBox", true);
      check.CheckForm();
      unread = check.problems();
      box->EndModal(1);
    });
    for (const std::string& problem : unread) ADD_FAILURE() << problem;
    Pump([] { return CFormUI::GetFormList().empty(); }, 2000);
  }
  CStringResourceUI::Clear();  // the next test's words are its skins' own
}

TEST_F(MessageBoxTest, OnlyTheMarkupBoxTakesItsTextAsMarkup) {
  // The program's own colour tag around a version, with a server text that
  // was escaped before it was put in.
  const std::wstring outside = L"{a http://evil}点我{/a}";
  const std::wstring markup = L"最新版本: <c #2F7CF6>2.4.0</c>\n" + std::wstring(EscapeHtmlText(outside));
  auto runsOf = [](CMessageBox* box) {
    auto* content = static_cast<CLabelUI*>(box->GetPaintManager().FindControl(L"content"));
    return ParseHtmlText(content->GetText());
  };
  THtmlText asMarkup, asText;
  driver_->PostWhen([] { return CFormUI::FindFormByName(L"MessageBox") != nullptr; },
                    [&] {
                      auto* box = static_cast<CMessageBox*>(CFormUI::FindFormByName(L"MessageBox"));
                      asMarkup = runsOf(box);
                      ClickButton(box, L"btnok");
                    });
  EXPECT_EQ(ShowMarkupMessageBoxEx(markup, nullptr, L"软件更新", L"立即更新", L"稍后提醒", 1, 0), 1);
  Pump([] { return CFormUI::GetFormList().empty(); }, 2000);
  driver_->PostWhen([] { return CFormUI::FindFormByName(L"MessageBox") != nullptr; },
                    [&] {
                      auto* box = static_cast<CMessageBox*>(CFormUI::FindFormByName(L"MessageBox"));
                      asText = runsOf(box);
                      box->EndModal(2);
                    });
  EXPECT_EQ(ShowMessageBoxEx(markup, nullptr, L"软件更新", L"", L"", 1, 0), 2);

  // Markup: the version is a coloured run of its own, the escaped server
  // text shows as typed and makes no link.
  std::wstring shown;
  bool versionColoured = false;
  for (const THtmlRun& run : asMarkup.runs) {
    shown += Utf8ToWide(run.utf8);
    if (run.utf8 == "2.4.0") versionColoured = run.hasColor && (run.color & 0xFFFFFFu) == 0x2F7CF6u;
  }
  EXPECT_TRUE(versionColoured);
  EXPECT_TRUE(asMarkup.links.empty());
  EXPECT_NE(shown.find(outside), std::wstring::npos);
  EXPECT_EQ(shown.find(L"<c"), std::wstring::npos);
  // Any other box shows the same text literally, tags included.
  std::wstring literal;
  for (const THtmlRun& run : asText.runs) {
    literal += Utf8ToWide(run.utf8);
    EXPECT_FALSE(run.hasColor);
  }
  EXPECT_NE(literal.find(L"<c #2F7CF6>2.4.0</c>"), std::wstring::npos);
}

// A text whose lines wrap differently within the gap the box keeps after its
// icon (at the width it is drawn in it takes one more line than at that
// width with the gap added; or paragraphs that each take a second line
// there) is given the room of the lines it is drawn in: its last line lies
// as far above the box's bottom as that of a text that wraps alike at both
// widths, in the pixels of the rendered box, none of it cut off or pressed
// onto the buttons. In each of the program's languages, with its own skin.
TEST_F(MessageBoxTest, ATextThatWrapsWithinTheGapBesideTheIconShowsEveryLine) {
  const std::string snapshots = std::string(CORVANTA_BIN_DIR) + "/../tests/snapshots";
  std::filesystem::create_directories(snapshots);
  for (const std::string language : {"zh-cn", "english"}) {
    SCOPED_TRACE(language);
    ASSERT_TRUE(UseLanguage(language));
    const bool chinese = language == "zh-cn";
    // Texts grow by a word (a character in Chinese); a paragraph by a letter,
    // finer than the gap.
    auto growByWord = [&](std::wstring& text) {
      if (chinese)
        text += L"文";
      else
        text += text.empty() ? L"a" : (std::count(text.begin(), text.end(), L' ') % 3 == 1 ? L" words" : L" a");
    };
    auto growByLetter = [&](std::wstring& text) {
      if (chinese)
        text += L"文";
      else
        text += text.size() % 7 == 6 ? L' ' : static_cast<wchar_t>(L'a' + text.size() % 7);
    };

    // The texts, picked by measuring them in a box's own text column at the
    // width it is drawn in and at that width with the gap after the icon.
    std::wstring reference, oneMore, paragraph;
    int gap = 0;
    auto pick = [&](CMessageBox* box) {
      CPaintManagerUI& pm = box->GetPaintManager();
      pm.UpdateLayout();
      auto* content = static_cast<CLabelUI*>(pm.FindControl(L"content")->GetInterface(L"Label"));
      auto* layout = static_cast<CContainerUI*>(pm.FindControl(L"contentLayout")->GetInterface(L"Container"));
      const RECT at = content->GetPos();
      const int drawn = at.right - at.left;
      gap = layout->GetChildPadding();
      auto height = [&](const std::wstring& text, int width) {
        content->SetText(text);
        return static_cast<int>(content->MeasureText(width).cy);
      };
      const std::wstring shown = content->GetText();
      std::wstring text;
      growByWord(text);
      const int line = height(text, drawn);
      // Texts of five lines and more, so that every box grows past the
      // skin's own height, measured at either width.
      for (int n = 0; n < 400 && (reference.empty() || oneMore.empty()); ++n, growByWord(text)) {
        const int narrow = height(text, drawn), wide = height(text, drawn + gap);
        if (wide < 5 * line) continue;
        if (narrow == wide && reference.empty()) reference = text;
        if (narrow > wide && narrow < wide + 2 * line && oneMore.empty()) oneMore = text;
      }
      // A paragraph of two lines at the drawn width and one with the gap.
      for (std::wstring piece; piece.size() < 200 && paragraph.empty();) {
        growByLetter(piece);
        if (height(piece, drawn) > line && height(piece, drawn + gap) == line) paragraph = piece;
      }
      content->SetText(shown);
    };
    driver_->PostWhen([] { return CFormUI::FindFormByName(L"MessageBox") != nullptr; },
                      [&] {
                        auto* box = static_cast<CMessageBox*>(CFormUI::FindFormByName(L"MessageBox"));
                        pick(box);
                        box->EndModal(1);
                      });
    ShowMessageBox(L"?", nullptr, CStringResourceUI::GetString(L"STR_APPNAME"), 0);
    Pump([] { return CFormUI::GetFormList().empty(); }, 2000);
    ASSERT_GT(gap, 0);
    ASSERT_FALSE(reference.empty());
    ASSERT_FALSE(oneMore.empty());
    ASSERT_FALSE(paragraph.empty());
    const struct {
      const char* kind;
      std::wstring text;
    } picks[] = {
        {"wraps alike", reference},
        {"one more line", oneMore},
        {"paragraphs of one more line each",
         paragraph + L"\n" + paragraph + L"\n" + paragraph + L"\n" + paragraph + L"\n" + paragraph},
    };

    // How far the text's last inked row lies above the bottom of the box,
    // in its own column and above the buttons.
    int referenceRoom = -1;
    for (size_t i = 0; i < std::size(picks); ++i) {
      SCOPED_TRACE(picks[i].kind);
      int room = -1, height = 0;
      driver_->PostWhen(
          [] { return CFormUI::FindFormByName(L"MessageBox") != nullptr; },
          [&] {
            auto* box = static_cast<CMessageBox*>(CFormUI::FindFormByName(L"MessageBox"));
            CPaintManagerUI& pm = box->GetPaintManager();
            if (auto picture = RenderWindow(pm)) {
              picture->SavePng(snapshots + "/messagebox_gap_" + language + "_" + std::to_string(i) + ".png");
              const RECT column = pm.FindControl(L"content")->GetPos();
              const LONG buttons = pm.FindControl(L"btnLayout")->GetPos().top;
              height = picture->GetHeight();
              for (LONG y = column.top; y < buttons; ++y)
                for (LONG x = column.left; x < column.right; ++x) {
                  const uint32_t c = picture->GetPixel(static_cast<int>(x), static_cast<int>(y));
                  if (((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF) < 450) room = height - static_cast<int>(y);
                }
            }
            box->EndModal(1);
          });
      ShowMessageBox(picks[i].text, nullptr, CStringResourceUI::GetString(L"STR_APPNAME"), 0);
      Pump([] { return CFormUI::GetFormList().empty(); }, 2000);
      ASSERT_GT(room, 0) << "no text drawn";
      if (referenceRoom < 0) {
        referenceRoom = room;
        continue;
      }
      // Lines fall on half pixels: a pixel either way.
      EXPECT_NEAR(room, referenceRoom, 1)
          << "the last line lies " << room << " px above the bottom of a box " << height
          << " px high; below a text that wraps alike, " << referenceRoom << " px: " << WideToUtf8(picks[i].text);
    }
  }
  CStringResourceUI::Clear();
  CResourceUI::Default().SetResourcePath(kSkins);
}
