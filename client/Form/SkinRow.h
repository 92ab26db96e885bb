#pragma once
// The rows of the lists that show records through the virtual mode: a row is
// built from its skin file, or made bare when the skin gives no row of its
// kind (a missing or broken skin file leaves the list usable). Window thread
// only.
#include "ui/UIlib.h"

// `Row` is made from `owner` (the list, also the builder's callback for the
// row's own controls) and found in the built control as `interfaceName`; the
// row's parts are looked up (InitControls) either way.
template <class Row, class Owner>
Row* BuildSkinRow(const wchar_t* xml, const wchar_t* interfaceName, Owner* owner) {
  DuiLib::CDialogBuilder builder;
  DuiLib::CControlUI* built = builder.Create(xml, L"", owner, owner->GetManager());
  auto* row = built != nullptr ? static_cast<Row*>(built->GetInterface(interfaceName)) : nullptr;
  if (row == nullptr) {
    delete built;
    row = new Row(owner);
  }
  row->InitControls();
  return row;
}
