#pragma once
// CDialogBuilder: builds a control tree from an XML skin.
#include <memory>
#include <vector>

#include "ui/UIControl.h"

namespace DuiLib {

class CResourceUI;

class IDialogBuilderCallback {
 public:
  virtual ~IDialogBuilderCallback() = default;
  // Creates a control for a tag the library does not know (or wants
  // replaced); null lets the library build it.
  virtual CControlUI* CreateControl(LPCTSTR pstrClass) = 0;
};

class CDialogBuilder {
 public:
  CDialogBuilder();
  ~CDialogBuilder();

  // Loads `xml` (a skin file name, or the XML text itself when it starts with
  // '<') from the resource, then builds it. The parsed document is kept, so a
  // second Create builds again without parsing.
  CControlUI* Create(const CDuiString& xml, const CDuiString& type = L"", IDialogBuilderCallback* pCallback = nullptr,
                     CPaintManagerUI* pManager = nullptr, CControlUI* pParent = nullptr,
                     CResourceUI* pResource = nullptr);
  // Builds from the document loaded before.
  CControlUI* Create(IDialogBuilderCallback* pCallback = nullptr, CPaintManagerUI* pManager = nullptr,
                     CControlUI* pParent = nullptr);
  bool IsLoaded() const;
  // The last parse or load error ("" when none).
  CDuiString GetLastErrorMessage() const { return m_sError; }

  // Creates a library control by class or tag name ("Button", "ButtonUI"…), case-insensitive.
  static CControlUI* CreateBuiltinControl(const CDuiString& name);

  // The skin converted once into wide strings, so building it again is cheap.
  struct Node {
    CDuiString tag;
    CDuiString lowerTag;
    std::vector<std::pair<CDuiString, CDuiString>> attrs;
    std::vector<Node> children;
    const CDuiString* Attr(const wchar_t* name) const;
  };

 private:
  bool Load(const CDuiString& xml, CResourceUI* pResource);
  CControlUI* Parse(const Node& parent, CControlUI* pParent, CPaintManagerUI* pManager, int depth);

  std::unique_ptr<Node> m_doc;  // a document node holding the top element
  IDialogBuilderCallback* m_pCallback = nullptr;
  CResourceUI* m_pResource = nullptr;
  CDuiString m_sError;
  std::vector<std::unique_ptr<CDialogBuilder>> m_includes;
};

}  // namespace DuiLib
