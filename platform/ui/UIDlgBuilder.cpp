/*
 * Turns skin XML into a tree of controls. Create picks a resource, Load parses the text or file
 * into m_doc, and Parse walks the elements recursively, making controls and handing fonts, styles
 * and defaults to the paint manager along the way. The document, callback and resource stay in the
 * builder, so the overload without a skin name can build again, but it returns null until a load
 * has succeeded. Includes run through nested builders that share the callback, manager and
 * resource.
 */
#include "ui/UIDlgBuilder.h"

#include <pugixml.hpp>

#include <cwctype>
#include <unordered_map>

#include "StringHelper.h"
#include "ui/UICommonControls.h"
#include "ui/UIContainer.h"
#include "ui/UIList.h"
#include "ui/UIManager.h"
#include "ui/UIResource.h"
#include "ui/UITreeView.h"

namespace DuiLib {

namespace {

constexpr int kMaxDepth = 64;  // deeper skins are refused, not recursed into

// Works on its own copy, so Parse still has the original spelling for the callback and the
// default-attribute lookup.
CDuiString Lower(CDuiString s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

CDuiString W(const char* utf8) { return Utf8ToWide(utf8); }

}  // namespace

CDialogBuilder::CDialogBuilder() = default;
CDialogBuilder::~CDialogBuilder() = default;

bool CDialogBuilder::IsLoaded() const { return m_doc && m_doc->document_element(); }

// The key is lower-cased and loses a trailing "ui", so "ButtonUI" becomes "buttonui" and then
// "button". The caller owns the new control; null means the name is not in the table, which Parse
// takes as a sign to look through the element.
CControlUI* CDialogBuilder::CreateBuiltinControl(const CDuiString& name) {
  using Factory = CControlUI* (*)();
  static const std::unordered_map<CDuiString, Factory> factories = {
      {L"control", [] { return static_cast<CControlUI*>(new CControlUI); }},
      {L"container", [] { return static_cast<CControlUI*>(new CContainerUI); }},
      {L"verticallayout", [] { return static_cast<CControlUI*>(new CVerticalLayoutUI); }},
      {L"horizontallayout", [] { return static_cast<CControlUI*>(new CHorizontalLayoutUI); }},
      {L"tilelayout", [] { return static_cast<CControlUI*>(new CTileLayoutUI); }},
      {L"tablayout", [] { return static_cast<CControlUI*>(new CTabLayoutUI); }},
      {L"label", [] { return static_cast<CControlUI*>(new CLabelUI); }},
      {L"text", [] { return static_cast<CControlUI*>(new CTextUI); }},
      {L"button", [] { return static_cast<CControlUI*>(new CButtonUI); }},
      {L"option", [] { return static_cast<CControlUI*>(new COptionUI); }},
      {L"checkbox", [] { return static_cast<CControlUI*>(new CCheckBoxUI); }},
      {L"progress", [] { return static_cast<CControlUI*>(new CProgressUI); }},
      {L"edit", [] { return static_cast<CControlUI*>(new CEditUI); }},
      {L"combo", [] { return static_cast<CControlUI*>(new CComboUI); }},
      {L"list", [] { return static_cast<CControlUI*>(new CListUI); }},
      {L"listheader", [] { return static_cast<CControlUI*>(new CListHeaderUI); }},
      {L"listheaderitem", [] { return static_cast<CControlUI*>(new CListHeaderItemUI); }},
      {L"listelement", [] { return static_cast<CControlUI*>(new CListLabelElementUI); }},
      {L"listlabelelement", [] { return static_cast<CControlUI*>(new CListLabelElementUI); }},
      {L"listtextelement", [] { return static_cast<CControlUI*>(new CListTextElementUI); }},
      {L"listcontainerelement", [] { return static_cast<CControlUI*>(new CListContainerElementUI); }},
      {L"treeview", [] { return static_cast<CControlUI*>(new CTreeViewUI); }},
      {L"treenode", [] { return static_cast<CControlUI*>(new CTreeNodeUI); }},
      {L"scrollbar", [] { return static_cast<CControlUI*>(new CScrollBarUI); }},
  };
  CDuiString key = Lower(name);
  // The size test keeps a name that is just "ui" from shrinking to an empty key.
  if (key.size() > 2 && key.compare(key.size() - 2, 2, L"ui") == 0) key.resize(key.size() - 2);
  auto it = factories.find(key);
  return it == factories.end() ? nullptr : it->second();
}

// On either failure m_doc is dropped again, so IsLoaded answers false and a later Create returns
// null instead of walking a half-parsed document.
bool CDialogBuilder::Load(const CDuiString& xml, CResourceUI* pResource) {
  m_doc = std::make_unique<pugi::xml_document>();
  m_sError.clear();
  pugi::xml_parse_result result;
  // The first character alone decides: "<Window>" is parsed as text, while text with a leading
  // space would be looked up as a file name.
  if (!xml.empty() && xml[0] == L'<') {
    std::string text = WideToUtf8(xml);
    // load_buffer copies its input, so the local string may go out of scope while the document
    // lives on.
    result = m_doc->load_buffer(text.data(), text.size());
  } else {
    std::string bytes;
    if (pResource == nullptr || !pResource->LoadFile(xml, bytes)) {
      m_sError = L"cannot read skin file " + xml;
      m_doc.reset();
      return false;
    }
    result = m_doc->load_buffer(bytes.data(), bytes.size());
  }
  if (!result) {
    // The offset counts units of the UTF-8 input, not wide characters, so it runs ahead of the
    // position in `xml` once non-ASCII text comes before the error.
    m_sError = L"skin XML error: " + W(result.description()) + L" at offset " +
               std::to_wstring(static_cast<long long>(result.offset));
    m_doc.reset();
    return false;
  }
  return true;
}

// The unnamed second argument is ignored. An explicit resource wins over the manager's, and the
// default one serves when there is no manager. The pointer is kept, not owned, so it must outlive
// later builds from this builder.
CControlUI* CDialogBuilder::Create(const CDuiString& xml, const CDuiString&, IDialogBuilderCallback* pCallback,
                                   CPaintManagerUI* pManager, CControlUI* pParent, CResourceUI* pResource) {
  if (pResource == nullptr) pResource = pManager != nullptr ? pManager->GetResource() : &CResourceUI::Default();
  m_pResource = pResource;
  if (!Load(xml, pResource)) return nullptr;
  return Create(pCallback, pManager, pParent);
}

CControlUI* CDialogBuilder::Create(IDialogBuilderCallback* pCallback, CPaintManagerUI* pManager,
                                   CControlUI* pParent) {
  if (!IsLoaded()) return nullptr;
  // Replaced on each build, even by null, whereas the resource chosen by an earlier call is kept.
  m_pCallback = pCallback;
  if (m_pResource == nullptr)
    m_pResource = pManager != nullptr ? pManager->GetResource() : &CResourceUI::Default();
  pugi::xml_node root = m_doc->document_element();
  // A Window element makes no control itself: its attributes go to the manager and its children
  // become the top-level controls.
  if (Lower(W(root.name())) == L"window") {
    if (pManager != nullptr) ApplyWindow(root, pManager);
    return Parse(root, pParent, pManager, 0);
  }
  // A skin whose top element is a control itself (row skins).
  pugi::xml_document& doc = *m_doc;
  // Parse builds the children of the node it is given, so passing the document makes the root
  // element itself a control.
  return Parse(doc, pParent, pManager, 0);
}

void CDialogBuilder::ApplyWindow(const pugi::xml_node& window, CPaintManagerUI* pManager) {
  for (pugi::xml_attribute a : window.attributes()) pManager->SetWindowAttribute(W(a.name()), W(a.value()));
}

// Builds the children of `parent` in document order and returns the first control it made, or
// null. With a pParent, finished controls are added to it and belong to the tree; without one, the
// caller receives the returned control.
CControlUI* CDialogBuilder::Parse(const pugi::xml_node& parent, CControlUI* pParent, CPaintManagerUI* pManager,
                                  int depth) {
  // The outermost call has depth 0, so a call at depth 64 still builds and one at 65 returns null.
  if (depth > kMaxDepth) {
    m_sError = L"skin nested too deeply";
    return nullptr;
  }
  CControlUI* pReturn = nullptr;
  for (pugi::xml_node node : parent.children()) {
    // Skips comments, text and other nodes that are not elements.
    if (node.type() != pugi::node_element) continue;
    CDuiString tag = W(node.name());
    CDuiString lowerTag = Lower(tag);
    if (lowerTag == L"font") {
      if (pManager == nullptr) continue;
      int id = node.attribute("id").as_int(-1);
      CDuiString face = W(node.attribute("name").value());
      int size = node.attribute("size").as_int(12);
      bool bold = node.attribute("bold").as_bool(false);
      bool underline = node.attribute("underline").as_bool(false);
      bool italic = node.attribute("italic").as_bool(false);
      // Registration and the default are independent: a Font without an id gets -1 and is not
      // registered, yet default="true" still makes it the default font.
      if (id >= 0) pManager->AddFont(id, face, size, bold, underline, italic);
      if (node.attribute("default").as_bool(false)) pManager->SetDefaultFont(face, size, bold, underline, italic);
      continue;
    }
    // Defaults are looked up while a control is being built, so this element has to stand before
    // the controls it is meant for.
    if (lowerTag == L"default") {
      if (pManager != nullptr)
        pManager->AddDefaultAttributeList(W(node.attribute("name").value()), W(node.attribute("value").value()));
      continue;
    }
    if (lowerTag == L"style") {
      if (pManager != nullptr)
        pManager->AddStyle(W(node.attribute("name").value()), W(node.attribute("value").value()));
      continue;
    }
    if (lowerTag == L"image") {
      if (pManager != nullptr) pManager->GetImageEx(W(node.attribute("name").value()));
      continue;
    }
    if (lowerTag == L"include") {
      CDuiString source = W(node.attribute("source").value());
      // A count of 0 or below is raised to 1, so an include is tried at least once.
      int count = std::max(1, node.attribute("count").as_int(1));
      auto* container = pParent != nullptr ? static_cast<IContainerUI*>(pParent->GetInterface(L"IContainer")) : nullptr;
      auto sub = std::make_unique<CDialogBuilder>();
      for (int i = 0; i < count; ++i) {
        // The first round loads and parses the source, later rounds rebuild from the kept
        // document: count="3" means one parse and three builds.
        CControlUI* p = i == 0 ? sub->Create(source, L"", m_pCallback, pManager, pParent, m_pResource)
                               : sub->Create(m_pCallback, pManager, pParent);
        if (p == nullptr) {
          // Copied up because the caller can ask just the outer builder for its message.
          m_sError = sub->GetLastErrorMessage();
          break;
        }
        // With a container parent the included control is already added.
        if (container == nullptr) {
          // Without a parent there is room for one result, so with count="3" the first copy can be
          // returned and the other two are deleted.
          if (pReturn == nullptr) pReturn = p;
          else delete p;
        }
      }
      m_includes.push_back(std::move(sub));
      continue;
    }

    CControlUI* pControl = nullptr;
    // The callback is asked first and sees the tag as written, so it can also replace a library
    // control.
    if (m_pCallback != nullptr) pControl = m_pCallback->CreateControl(tag.c_str());
    if (pControl == nullptr) pControl = CreateBuiltinControl(tag);
    if (pControl == nullptr) {
      // Unknown element: its children still become controls of the parent.
      CControlUI* inner = Parse(node, pParent, pManager, depth + 1);
      if (pReturn == nullptr) pReturn = inner;
      continue;
    }
    if (pManager != nullptr) pControl->SetManager(pManager, nullptr, false);
    // Children first, so attributes that refer to them (selectedid) work.
    if (node.first_child()) Parse(node, pControl, pManager, depth + 1);

    if (pManager != nullptr) {
      // A list stored under the tag name wins over one stored under the control's class name. It
      // is applied before the element's own attributes, which can therefore override it.
      CDuiString defaults = pManager->GetDefaultAttributeList(tag);
      if (defaults.empty()) defaults = pManager->GetDefaultAttributeList(pControl->GetClass());
      if (!defaults.empty()) pControl->ApplyAttributeList(defaults);
    }
    for (pugi::xml_attribute a : node.attributes()) pControl->SetAttribute(W(a.name()), W(a.value()));

    if (pParent != nullptr) {
      auto* container = static_cast<IContainerUI*>(pParent->GetInterface(L"IContainer"));
      // The control joins its parent after its children and attributes are done. If the parent is
      // no container or refuses it, nobody else owns it, so it is deleted here and never becomes
      // the return value.
      if (container == nullptr || !container->Add(pControl)) {
        delete pControl;
        continue;
      }
    }
    if (pReturn == nullptr) pReturn = pControl;
  }
  return pReturn;
}

}  // namespace DuiLib
