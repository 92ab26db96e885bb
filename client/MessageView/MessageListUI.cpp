/*
 * Shows message records as list rows and links each row's buttons back to it. The list asks
 * CMessageListSource to bind a row to an index, and BindRow passes that record to the row's
 * SetData. A button carries its row's address as its tag, which FromButton turns back into the
 * row.
 */
#include "MessageListUI.h"
#include "ShownName.h"

#include "JsonArgs.h"
#include "StringHelper.h"
#include "Tools.h"

using namespace DuiLib;

namespace {

const wchar_t* const kButtons[] = {L"openfile", L"delete", L"download"};

std::wstring TextOf(const Json::Value& record, const char* key) {
  return Utf8ToWide(json_args::lenient::Text(record, key));
}

}  // namespace

void* message_list_item_ui::GetInterface(const CDuiString& name) {
  // Returns this exact type as a void pointer, so a caller such as BindRow must cast it to
  // message_list_item_ui and nothing else.
  if (name == L"TaskListItem") return this;
  return CListContainerElementUI::GetInterface(name);
}

void message_list_item_ui::DoInit() {
  if (m_pManager == nullptr) return;
  m_content = m_pManager->FindSubControlByName(this, L"message_content");
  m_operator = m_pManager->FindSubControlByName(this, L"operator_name");
  m_time = m_pManager->FindSubControlByName(this, L"operator_time");
  m_openFile = m_pManager->FindSubControlByName(this, L"openfile");
  m_delete = m_pManager->FindSubControlByName(this, L"delete");
  m_download = m_pManager->FindSubControlByName(this, L"download");
  for (CControlUI* b : {m_openFile, m_delete, m_download})
    if (b != nullptr) b->SetTag(reinterpret_cast<uintptr_t>(this));
  if (m_record) SetData(*m_record);
}

void message_list_item_ui::DoEvent(TEventUI& event) {
  // A right press counts only while fewer than two rows are selected; with more, the base class
  // handles it and this method leaves the selection alone.
  const bool press = event.Type == UIEVENT_BUTTONDOWN || (event.Type == UIEVENT_RBUTTONDOWN && GetOwner() != nullptr &&
                                                          GetOwner()->GetSelectItemCount() < 2);
  if (!press || !IsEnabled()) {
    CListContainerElementUI::DoEvent(event);
    return;
  }
  if (m_pManager != nullptr) m_pManager->SendNotify(this, DUI_MSGTYPE_ITEMCLICK);
  IListOwnerUI* owner = GetOwner();
  if (owner == nullptr) return;
  // Ctrl on a selected row takes it out of the selection. The click notification has already been
  // sent, so its handler sees the selection as it was before.
  if ((event.wKeyState & MK_CONTROL) != 0 && IsSelected())
    owner->UnSelectItem(GetIndex());
  else
    owner->SelectItem(GetIndex(), true);
}

void message_list_item_ui::SetData(const Json::Value& record) {
  m_record = std::make_shared<Json::Value>(record);
  const std::wstring content = ShownName(TextOf(record, "CONTENT"));
  if (m_content != nullptr) {
    m_content->SetText(content);
    m_content->SetToolTip(content);
  }
  if (m_operator != nullptr) m_operator->SetText(TextOf(record, "OPERATOR"));
  if (m_time != nullptr) {
    const uint64_t time = json_args::lenient::UInt64(record, "OP_TIME");
    m_time->SetText(Utf8ToWide(Tools::FormatTime(static_cast<int64_t>(time))));
  }
  if (m_download != nullptr)
    m_download->SetVisible(json_args::lenient::Int(record, "FILE_TYPE") != 1 &&
                           json_args::lenient::Int(record, "OP_TYPE") != 105);
  NeedParentUpdate();
}

// Without a record this refers to the shared null value, so the reference is valid either way.
const Json::Value& message_list_item_ui::GetData() const { return m_record ? *m_record : Json::Value::nullSingleton(); }

message_list_item_ui* message_list_item_ui::FromButton(CControlUI* button) {
  if (button == nullptr || button->GetTag() == 0) return nullptr;
  // The name is checked before the cast because another control may use its tag for something
  // else.
  bool isRowButton = false;
  for (const wchar_t* name : kButtons) isRowButton = isRowButton || button->GetName() == name;
  return isRowButton ? reinterpret_cast<message_list_item_ui*>(button->GetTag()) : nullptr;
}

// The index counts from the newest record and must be below GetRecordCount().
void CMessageListSource::BindRow(CControlUI* row, int index) {
  auto* item = static_cast<message_list_item_ui*>(row->GetInterface(L"TaskListItem"));
  if (item != nullptr) item->SetData(m_store.NewestFirst()[index]->record);
}
