/*
 * Turns an XML skin into a tree of controls. Load parses the text and converts it into Node
 * objects under a document node, and Parse then walks those recursively, creating controls and
 * handing settings such as fonts and styles to the manager. Because the Node tree is kept, the
 * Create without a skin name can build again, but only after a load has succeeded. An include runs
 * through a builder of its own, with the same callback, manager, parent and resource. Controls go
 * into the parent when there is one; without a parent only the first is returned, and the caller
 * owns it.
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

constexpr int kMaxDepth = 64;         // deeper skins are refused, not recursed into
constexpr int kMaxIncludeDepth = 16;  // includes inside includes (a skin including itself)
// Counts across builders: each include starts a new builder whose Parse depth is 0 again, so
// kMaxDepth alone would not stop a skin that includes itself.
thread_local int t_includeDepth = 0;

CDuiString Lower(CDuiString s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

CDuiString W(const char* utf8) { return Utf8ToWide(utf8); }

}  // namespace

CDialogBuilder::CDialogBuilder() = default;
CDialogBuilder::~CDialogBuilder() = default;

bool CDialogBuilder::IsLoaded() const { return m_doc && !m_doc->children.empty(); }

const CDuiString* CDialogBuilder::Node::Attr(const wchar_t* name) const {
  for (auto& kv : attrs) {
    if (kv.first == name) return &kv.second;
  }
  return nullptr;
}

namespace {
// False when the document nests deeper than the builder would go: a
// hostile depth must not exhaust the stack here either.
bool Convert(const pugi::xml_node& from, CDialogBuilder::Node& to, int depth) {
  // The extra level matches Parse: under a window top element, Parse at depth 64 still creates the
  // elements that have depth 65 here.
  if (depth > kMaxDepth + 1) return false;
  to.tag = W(from.name());
  to.lowerTag = Lower(to.tag);
  for (pugi::xml_attribute a : from.attributes()) to.attrs.emplace_back(W(a.name()), W(a.value()));
  for (pugi::xml_node c : from.children()) {
    // Text and comments are dropped; only elements become nodes.
    if (c.type() != pugi::node_element) continue;
    to.children.emplace_back();
    // The reference to the last child stays valid during the recursion, which adds only to that
    // child's own list.
    if (!Convert(c, to.children.back(), depth + 1)) return false;
  }
  return true;
}
int AttrInt(const CDialogBuilder::Node& n, const wchar_t* name, int def) {
  const CDuiString* v = n.Attr(name);
  // A missing or empty attribute gives def, but text that is no number gives 0.
  return v != nullptr && !v->empty() ? static_cast<int>(ParseLong(*v)) : def;
}
bool AttrBool(const CDialogBuilder::Node& n, const wchar_t* name) {
  const CDuiString* v = n.Attr(name);
  return v != nullptr && ParseBool(*v);
}
CDuiString AttrStr(const CDialogBuilder::Node& n, const wchar_t* name) {
  const CDuiString* v = n.Attr(name);
  return v != nullptr ? *v : CDuiString();
}
}  // namespace

// Returns a new control that the caller owns, or null for an unknown name.
CControlUI* CDialogBuilder::CreateBuiltinControl(const CDuiString& name) {
  using Factory = CControlUI* (*)();
  // Keys must be lower case and without the "ui" ending, since the lookup below reduces the name
  // to that form.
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
  // "ButtonUI" is lowered to "buttonui" and cut to "button". The size test leaves a bare "ui"
  // alone.
  if (key.size() > 2 && key.compare(key.size() - 2, 2, L"ui") == 0) key.resize(key.size() - 2);
  auto it = factories.find(key);
  return it == factories.end() ? nullptr : it->second();
}

bool CDialogBuilder::Load(const CDuiString& xml, CResourceUI* pResource) {
  // The old document goes first and m_doc is set again only at the very end, so after any failure
  // IsLoaded is false and no earlier skin can be built by mistake.
  m_doc.reset();
  m_sError.clear();
  pugi::xml_document doc;
  pugi::xml_parse_result result;
  // Only the very first character decides: XML text with a space before the '<' is taken as a file
  // name.
  if (!xml.empty() && xml[0] == L'<') {
    std::string text = WideToUtf8(xml);
    result = doc.load_buffer(text.data(), text.size());
  } else {
    std::string bytes;
    if (pResource == nullptr || !pResource->LoadFile(xml, bytes)) {
      m_sError = L"cannot read skin file " + xml;
      return false;
    }
    result = doc.load_buffer(bytes.data(), bytes.size());
  }
  if (!result) {
    m_sError = L"skin XML error: " + W(result.description()) + L" at offset " +
               std::to_wstring(static_cast<long long>(result.offset));
    return false;
  }
  if (!doc.document_element()) {
    m_sError = L"skin has no element";
    return false;
  }
  auto converted = std::make_unique<Node>();
  // The top element is stored as a child of an empty document node, so that Parse, which builds
  // the children of what it gets, can also build the top element itself.
  converted->children.emplace_back();
  if (!Convert(doc.document_element(), converted->children.back(), 0)) {
    m_sError = L"skin nested too deeply";
    return false;
  }
  m_doc = std::move(converted);
  return true;
}

CControlUI* CDialogBuilder::Create(const CDuiString& xml, const CDuiString&, IDialogBuilderCallback* pCallback,
                                   CPaintManagerUI* pManager, CControlUI* pParent, CResourceUI* pResource) {
  // The resource passed in wins, then the manager's, then the default one. It is remembered for
  // includes and for later builds.
  if (pResource == nullptr) pResource = pManager != nullptr ? pManager->GetResource() : &CResourceUI::Default();
  m_pResource = pResource;
  if (!Load(xml, pResource)) return nullptr;
  return Create(pCallback, pManager, pParent);
}

CControlUI* CDialogBuilder::Create(IDialogBuilderCallback* pCallback, CPaintManagerUI* pManager, CControlUI* pParent) {
  if (!IsLoaded()) return nullptr;
  // Replaced on every build, so a callback from an earlier Create is not reused when none is
  // passed now.
  m_pCallback = pCallback;
  if (m_pResource == nullptr) m_pResource = pManager != nullptr ? pManager->GetResource() : &CResourceUI::Default();
  const Node& root = m_doc->children.front();
  // The window element makes no control: its attributes go to the manager and its children are
  // built in its place.
  if (root.lowerTag == L"window") {
    if (pManager != nullptr) {
      for (auto& kv : root.attrs) pManager->SetWindowAttribute(kv.first, kv.second);
    }
    return Parse(root, pParent, pManager, 0);
  }
  // A skin whose top element is a control itself (row skins).
  return Parse(*m_doc, pParent, pManager, 0);
}

// Builds the children of `parent`, not `parent` itself, and returns the first control obtained or
// null. With a container as pParent the controls are already added, so the result must not be
// deleted or added again.
CControlUI* CDialogBuilder::Parse(const Node& parent, CControlUI* pParent, CPaintManagerUI* pManager, int depth) {
  if (depth > kMaxDepth) {
    m_sError = L"skin nested too deeply";
    return nullptr;
  }
  CControlUI* pReturn = nullptr;
  for (const Node& node : parent.children) {
    const CDuiString& tag = node.tag;
    const CDuiString& lowerTag = node.lowerTag;
    if (lowerTag == L"font") {
      if (pManager == nullptr) continue;
      int id = AttrInt(node, L"id", -1);
      CDuiString face = AttrStr(node, L"name");
      int size = AttrInt(node, L"size", 12);
      bool bold = AttrBool(node, L"bold");
      bool underline = AttrBool(node, L"underline");
      bool italic = AttrBool(node, L"italic");
      // A font without an id is not registered under a number, yet it can still become the default
      // font below.
      if (id >= 0) pManager->AddFont(id, face, size, bold, underline, italic);
      if (AttrBool(node, L"default")) pManager->SetDefaultFont(face, size, bold, underline, italic);
      continue;
    }
    if (lowerTag == L"default") {
      if (pManager != nullptr) pManager->AddDefaultAttributeList(AttrStr(node, L"name"), AttrStr(node, L"value"));
      continue;
    }
    if (lowerTag == L"style") {
      if (pManager != nullptr) pManager->AddStyle(AttrStr(node, L"name"), AttrStr(node, L"value"));
      continue;
    }
    if (lowerTag == L"image") {
      if (pManager != nullptr) pManager->GetImageEx(AttrStr(node, L"name"));
      continue;
    }
    if (lowerTag == L"include") {
      CDuiString source = AttrStr(node, L"source");
      // A count of 0 or less still builds once.
      int count = std::max(1, AttrInt(node, L"count", 1));
      auto* container = pParent != nullptr ? static_cast<IContainerUI*>(pParent->GetInterface(L"IContainer")) : nullptr;
      if (t_includeDepth >= kMaxIncludeDepth) {
        m_sError = L"skin includes nested too deeply: " + source;
        continue;
      }
      // Lowers the counter however the block is left, so includes standing side by side do not add
      // up; only nested ones do.
      struct IncludeLevel {
        IncludeLevel() { ++t_includeDepth; }
        ~IncludeLevel() { --t_includeDepth; }
      } level;
      auto sub = std::make_unique<CDialogBuilder>();
      for (int i = 0; i < count; ++i) {
        // Only the first round loads the skin; with count="3" the other two build from the
        // document already parsed.
        CControlUI* p = i == 0 ? sub->Create(source, L"", m_pCallback, pManager, pParent, m_pResource)
                               : sub->Create(m_pCallback, pManager, pParent);
        // A round that yields no control ends the repeats, and the message of the inner builder is
        // passed up.
        if (p == nullptr) {
          m_sError = sub->GetLastErrorMessage();
          break;
        }
        // With a container parent the included control is already added.
        if (container == nullptr) {
          // With no parent the first control becomes the result and later repeats are deleted.
          if (pReturn == nullptr)
            pReturn = p;
          else
            delete p;
        }
      }
      // The inner builder and its document live on until this builder is destroyed.
      m_includes.push_back(std::move(sub));
      continue;
    }

    CControlUI* pControl = nullptr;
    // The callback is asked first and gets the tag as written in the skin, so it can replace a
    // library control. Tags handled above, such as font or include, do not reach it.
    if (m_pCallback != nullptr) pControl = m_pCallback->CreateControl(tag.c_str());
    if (pControl == nullptr) pControl = CreateBuiltinControl(tag);
    if (pControl == nullptr) {
      // Unknown element: its children still become controls of the parent.
      CControlUI* inner = Parse(node, pParent, pManager, depth + 1);
      // With a parent, inner has already been added to it, so deleting it here would leave the
      // parent with a dangling pointer.
      if (pReturn == nullptr)
        pReturn = inner;
      else if (pParent == nullptr)
        delete inner;  // only the first is handed back: nothing else would own it
      continue;
    }
    // The manager is set before children and attributes are handled; the parent is still null
    // because the control is added only further down.
    if (pManager != nullptr) pControl->SetManager(pManager, nullptr, false);
    // Children first, so attributes that refer to them (selectedid) work.
    if (!node.children.empty()) Parse(node, pControl, pManager, depth + 1);

    if (pManager != nullptr) {
      CDuiString defaults = pManager->GetDefaultAttributeList(tag);
      // Defaults stored under the tag win; those under the class name are used only when the tag
      // has none. The two are not merged.
      if (defaults.empty()) defaults = pManager->GetDefaultAttributeList(pControl->GetClass());
      if (!defaults.empty()) pControl->ApplyAttributeList(defaults);
    }
    // The node's own attributes come after the defaults, so they override them.
    for (auto& kv : node.attrs) pControl->SetAttribute(kv.first, kv.second);

    // A node inside a node is a child branch, not a control of the row.
    auto* parentNode = pParent != nullptr ? static_cast<CTreeNodeUI*>(pParent->GetInterface(L"TreeNode")) : nullptr;
    // GetInterface returns a void pointer, so each cast must name exactly the type that belongs to
    // the requested interface.
    auto* childNode = static_cast<CTreeNodeUI*>(pControl->GetInterface(L"TreeNode"));
    if (parentNode != nullptr && childNode != nullptr) {
      parentNode->AddChildNode(childNode);
      if (pReturn == nullptr) pReturn = pControl;
      continue;
    }
    if (pParent != nullptr) {
      auto* container = static_cast<IContainerUI*>(pParent->GetInterface(L"IContainer"));
      // A parent that is no container, or one that refuses the control, leaves it without an
      // owner, so it is deleted and cannot become the result.
      if (container == nullptr || !container->Add(pControl)) {
        delete pControl;
        continue;
      }
    } else if (pReturn != nullptr) {
      // Without a parent only the first control is handed back; a second one
      // would have no owner.
      delete pControl;
      continue;
    }
    // Later controls do not replace the first one; they are reached through the parent.
    if (pReturn == nullptr) pReturn = pControl;
  }
  return pReturn;
}

}  // namespace DuiLib
