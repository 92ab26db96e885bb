#pragma once
// Walks a laid-out control tree and lists every text a user could not read
// in full: a text (or an edit's prompt) wider or taller than the room its
// control leaves it, a text control cut off by a container it lies in, a
// drop-down item wider than its drop box, and any "%[...]" placeholder that
// the string table did not resolve (in texts, tool tips and prompts, shown
// or not). For a language written without Chinese characters, a text with
// them came from somewhere else than its string table and is listed too
// (a language's name in its own script excepted: "简体中文" names the
// language in every package).
//
// Hidden parts of a form (other modes, other views) are checked too: each is
// shown on its own for the check and hidden again. A part that would share
// its room with an auto-sized neighbour gets the room to itself, as a form
// that swaps views does.
#include <cstdlib>
#include <string>
#include <vector>

#include "StringHelper.h"
#include "ui/UIlib.h"

namespace textfit {

inline std::string Describe(DuiLib::CControlUI* c) {
  std::wstring name = c->GetName();
  if (name.empty()) name = std::wstring(L"(") + c->GetClass() + L")";
  return WideToUtf8(name);
}

inline bool Shown(DuiLib::CControlUI* c) {
  for (DuiLib::CControlUI* p = c; p != nullptr; p = p->GetParent())
    if (!p->IsVisible()) return false;
  return true;
}

inline bool Inside(const RECT& inner, const RECT& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

class Checker {
 public:
  Checker(DuiLib::CPaintManagerUI& pm, std::string form, bool chineseLanguage = true)
      : pm_(pm), form_(std::move(form)), chinese_(chineseLanguage) {}

  // Checks the tree under the paint manager's root as it is laid out now,
  // then each hidden part in turn.
  void CheckForm() {
    DuiLib::CControlUI* root = pm_.GetRoot();
    if (root == nullptr) return;
    pm_.UpdateLayout();
    Walk(root, true);
    std::vector<DuiLib::CControlUI*> hidden;
    CollectHidden(root, hidden);
    for (DuiLib::CControlUI* part : hidden) CheckHiddenPart(part);
  }

  // A text beside a button or the logo in a row (a title beside its close
  // box, a hint beside its link) sits level with it: their middles at most
  // 2 px apart. A label only as tall as its text, or a wrapping text, sits
  // at the top of its row otherwise.
  void CheckTitlesLevel() {
    pm_.UpdateLayout();
    CheckRowsLevel(pm_.GetRoot());
  }

  const std::vector<std::string>& problems() const { return problems_; }

 private:
  void Report(DuiLib::CControlUI* c, const std::string& what) {
    const std::string line = form_ + ": " + Describe(c) + ": " + what;
    for (const auto& p : problems_)
      if (p == line) return;
    problems_.push_back(line);
  }

  void CheckPlaceholders(DuiLib::CControlUI* c) {
    std::vector<std::wstring> texts{c->GetText(), c->GetToolTip()};
    if (auto* edit = static_cast<DuiLib::CEditUI*>(c->GetInterface(L"Edit"))) texts.push_back(edit->GetPromptText());
    for (const std::wstring& t : texts)
      if (t.find(L"%[") != std::wstring::npos) Report(c, "unresolved placeholder in \"" + WideToUtf8(t) + "\"");
    if (chinese_) return;
    for (const std::wstring& t : texts)
      if (HasChinese(t) && t != L"简体中文" && t != L"繁體中文")
        Report(c, "\"" + WideToUtf8(t) + "\" is not in the language of the package");
  }

  // Where a label's text is drawn: its vertical middle.
  int TextMiddle(DuiLib::CLabelUI* label) {
    const RECT rc = label->GetPos();
    const RECT pad = label->GetTextPaddingInEffect();
    const int top = rc.top + pad.top, bottom = rc.bottom - pad.bottom;
    const std::wstring text = label->GetText().empty() ? std::wstring(L"Ag") : std::wstring(label->GetText());
    const int h = DuiLib::CRenderEngine::GetTextSize(&pm_, text, label->GetFont(), DuiLib::DT_SINGLELINE).cy;
    if ((label->GetTextStyle() & DuiLib::DT_VCENTER) != 0) return (top + bottom) / 2;
    if ((label->GetTextStyle() & DuiLib::DT_BOTTOM) != 0) return bottom - h / 2;
    return top + h / 2;
  }

  void CheckRowsLevel(DuiLib::CControlUI* c) {
    auto* box = c != nullptr ? static_cast<DuiLib::CContainerUI*>(c->GetInterface(L"Container")) : nullptr;
    if (box == nullptr || c->GetInterface(L"Combo") != nullptr) return;
    for (int i = 0; i < box->GetCount(); ++i) CheckRowsLevel(box->GetItemAt(i));
    if (c->GetInterface(L"HorizontalLayout") == nullptr || !Shown(c)) return;
    DuiLib::CControlUI* anchor = nullptr;
    for (int i = 0; i < box->GetCount() && anchor == nullptr; ++i) {
      DuiLib::CControlUI* item = box->GetItemAt(i);
      if (item->IsVisible() && (item->GetInterface(L"Button") != nullptr || item->GetName() == L"logo")) anchor = item;
    }
    if (anchor == nullptr) return;
    const RECT a = anchor->GetPos();
    const int anchorMiddle = (a.top + a.bottom) / 2;
    for (int i = 0; i < box->GetCount(); ++i) {
      DuiLib::CControlUI* item = box->GetItemAt(i);
      auto* label = static_cast<DuiLib::CLabelUI*>(item->GetInterface(L"Label"));
      if (label == nullptr || !item->IsVisible() || item->GetInterface(L"Button") != nullptr ||
          item->GetInterface(L"Edit") != nullptr)
        continue;
      const int middle = TextMiddle(label);
      if (std::abs(middle - anchorMiddle) > 2)
        Report(label, "the text's middle is " + std::to_string(middle - anchorMiddle) + " px from the middle of " +
                          Describe(anchor));
    }
  }

  static bool HasChinese(const std::wstring& t) {
    for (wchar_t ch : t)
      if ((ch >= 0x4E00 && ch <= 0x9FFF) || (ch >= 0x3000 && ch <= 0x303F) || (ch >= 0xFF00 && ch <= 0xFFEF))
        return true;
    return false;
  }

  void CheckFit(DuiLib::CControlUI* c) {
    auto* label = static_cast<DuiLib::CLabelUI*>(c->GetInterface(L"Label"));
    if (label == nullptr) return;
    const RECT rc = c->GetPos();
    const int width = rc.right - rc.left, height = rc.bottom - rc.top;
    std::wstring text = c->GetText();
    auto* edit = static_cast<DuiLib::CEditUI*>(c->GetInterface(L"Edit"));
    if (edit != nullptr) text = edit->GetPromptText();  // what the user types is the user's
    if (text.empty()) return;
    if (width <= 0 || height <= 0) {
      Report(c, "\"" + WideToUtf8(text) + "\" has no room at all");
      return;
    }
    SIZE need{};
    if (edit != nullptr) {
      const RECT pad = label->GetTextPaddingInEffect();
      need = DuiLib::CRenderEngine::GetTextSize(&pm_, text, label->GetFont(), DuiLib::DT_SINGLELINE);
      need.cx += pad.left + pad.right;
      need.cy += pad.top + pad.bottom;
    } else {
      const bool wraps =
          (label->GetTextStyle() & DuiLib::DT_WORDBREAK) != 0 && (label->GetTextStyle() & DuiLib::DT_SINGLELINE) == 0;
      need = label->MeasureText(wraps ? width : 9999);
    }
    if (need.cx > width)
      Report(c, "\"" + WideToUtf8(text) + "\" needs " + std::to_string(need.cx) + " px, has " + std::to_string(width));
    if (need.cy > height)
      Report(c, "\"" + WideToUtf8(text) + "\" needs " + std::to_string(need.cy) + " px of height, has " +
                    std::to_string(height));
    for (DuiLib::CControlUI* p = c->GetParent(); p != nullptr; p = p->GetParent()) {
      if (!Inside(rc, p->GetPos())) {
        Report(c, "\"" + WideToUtf8(text) + "\" is cut off by " + Describe(p));
        break;
      }
    }
  }

  void CheckCombo(DuiLib::CComboUI* combo) {
    const int room = static_cast<int>(combo->MeasureDropBox().cx) - 2;
    for (int i = 0; i < combo->GetCount(); ++i) {
      DuiLib::CControlUI* item = combo->GetItemAt(i);
      if (item->GetText().find(L"%[") != std::wstring::npos)
        Report(item, "unresolved placeholder in \"" + WideToUtf8(item->GetText()) + "\"");
      if (combo->GetItemWidth(item) > room)
        Report(item, "\"" + WideToUtf8(item->GetText()) + "\" is wider than its drop box");
    }
  }

  void Walk(DuiLib::CControlUI* c, bool checkFit) {
    CheckPlaceholders(c);
    const bool shown = checkFit && Shown(c);
    if (shown) CheckFit(c);
    if (auto* combo = static_cast<DuiLib::CComboUI*>(c->GetInterface(L"Combo"))) {
      if (shown) CheckCombo(combo);
      return;  // its items live in the drop box
    }
    // A list's header and row controls (a list in virtual mode counts
    // records, most of which have no control).
    if (auto* list = static_cast<DuiLib::CListUI*>(c->GetInterface(L"List"))) {
      if (list->GetHeader() != nullptr) Walk(list->GetHeader(), checkFit);
      if (!list->IsVirtual()) {
        Walk(list->GetList(), checkFit);
        return;
      }
      // The rows wholly in view: one partly scrolled out is cut by design.
      DuiLib::CContainerUI* body = list->GetList();
      for (int i = 0; i < body->GetCount(); ++i) {
        DuiLib::CControlUI* row = body->GetItemAt(i);
        if (row->IsVisible() && Inside(row->GetPos(), body->GetPos())) Walk(row, checkFit);
      }
      return;
    }
    if (auto* box = static_cast<DuiLib::CContainerUI*>(c->GetInterface(L"Container")))
      for (int i = 0; i < box->GetCount(); ++i)
        if (DuiLib::CControlUI* child = box->GetItemAt(i)) Walk(child, checkFit);
  }

  static void CollectHidden(DuiLib::CControlUI* c, std::vector<DuiLib::CControlUI*>& out) {
    if (!c->IsVisible() && c->GetParent() != nullptr) out.push_back(c);
    if (c->GetInterface(L"Combo") != nullptr) return;
    if (auto* list = static_cast<DuiLib::CListUI*>(c->GetInterface(L"List"))) {
      if (list->GetHeader() != nullptr) CollectHidden(list->GetHeader(), out);
      // Rows out of view are spare controls of a virtual list, not hidden parts.
      if (!list->IsVirtual())
        CollectHidden(list->GetList(), out);
      else
        for (int i = 0; i < list->GetList()->GetCount(); ++i)
          if (DuiLib::CControlUI* row = list->GetList()->GetItemAt(i); row->IsVisible()) CollectHidden(row, out);
      return;
    }
    if (auto* box = static_cast<DuiLib::CContainerUI*>(c->GetInterface(L"Container")))
      for (int i = 0; i < box->GetCount(); ++i)
        if (DuiLib::CControlUI* child = box->GetItemAt(i)) CollectHidden(child, out);
  }

  void CheckHiddenPart(DuiLib::CControlUI* part) {
    // The part and every hidden container above it are shown for the check,
    // outermost first: a control hidden only with its container shows with
    // it, and keeps its own flag (hiding it again afterwards would hide it
    // for good).
    std::vector<DuiLib::CControlUI*> chain;
    for (DuiLib::CControlUI* p = part; p != nullptr; p = p->GetParent()) chain.push_back(p);
    std::vector<DuiLib::CControlUI*> shown;
    std::vector<DuiLib::CControlUI*> yielded;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      DuiLib::CControlUI* p = *it;
      if (p->IsVisible()) continue;
      p->SetVisible(true);
      shown.push_back(p);
      // An auto-sized part takes the place of its auto-sized neighbours.
      DuiLib::CControlUI* parent = p->GetParent();
      auto* box = parent != nullptr ? static_cast<DuiLib::CContainerUI*>(parent->GetInterface(L"Container")) : nullptr;
      if (box == nullptr || p->GetFixedWidth() > 0 || p->GetFixedHeight() > 0) continue;
      for (int i = 0; i < box->GetCount(); ++i) {
        DuiLib::CControlUI* other = box->GetItemAt(i);
        if (other == nullptr || other == p || !other->IsVisible() || other->IsFloat()) continue;
        if (other->GetFixedWidth() > 0 || other->GetFixedHeight() > 0) continue;
        other->SetVisible(false);
        yielded.push_back(other);
      }
    }
    pm_.UpdateLayout();
    Walk(part, true);
    for (DuiLib::CControlUI* p : yielded) p->SetVisible(true);
    for (auto it = shown.rbegin(); it != shown.rend(); ++it) (*it)->SetVisible(false);
    pm_.UpdateLayout();
  }

  DuiLib::CPaintManagerUI& pm_;
  std::string form_;
  bool chinese_;
  std::vector<std::string> problems_;
};

}  // namespace textfit
