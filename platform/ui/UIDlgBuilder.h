#pragma once
// CDialogBuilder: builds a control tree from an XML skin.
#include <memory>

#include "ui/UIControl.h"

namespace pugi {
class xml_document;
class xml_node;
}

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
  CControlUI* Create(const CDuiString& xml, const CDuiString& type = L"",
                     IDialogBuilderCallback* pCallback = nullptr, CPaintManagerUI* pManager = nullptr,
                     CControlUI* pParent = nullptr, CResourceUI* pResource = nullptr);
  // Builds from the document loaded before.
  CControlUI* Create(IDialogBuilderCallback* pCallback = nullptr, CPaintManagerUI* pManager = nullptr,
                     CControlUI* pParent = nullptr);
  bool IsLoaded() const;
  // The last parse or load error ("" when none).
  CDuiString GetLastErrorMessage() const { return m_sError; }

  // Creates a library control by class or tag name ("Button", "ButtonUI"…), case-insensitive.
  static CControlUI* CreateBuiltinControl(const CDuiString& name);

 private:
  bool Load(const CDuiString& xml, CResourceUI* pResource);
  CControlUI* Parse(const pugi::xml_node& parent, CControlUI* pParent, CPaintManagerUI* pManager,
                    int depth);
  void ApplyWindow(const pugi::xml_node& window, CPaintManagerUI* pManager);

  std::unique_ptr<pugi::xml_document> m_doc;
  IDialogBuilderCallback* m_pCallback = nullptr;
  CResourceUI* m_pResource = nullptr;
  CDuiString m_sError;
  std::vector<std::unique_ptr<CDialogBuilder>> m_includes;
};

}  // namespace DuiLib
