#pragma once
// The personal-message list of the message window: the list control, its
// rows ("messagelistitem.xml"), and the source that shows the message store
// through the list's virtual mode (controls only for the rows in view).
// Window thread only.
#include <json/value.h>

#include <functional>
#include <memory>

#include "MessageStore.h"
#include "ui/UIlib.h"

// Skin class "message_list": the list of messages.
class message_list_ui : public DuiLib::CListUI {};

// Skin class "TaskListItem": one message. Its buttons "openfile", "delete"
// and "download" carry the row as their tag, so a button's notification
// leads back to the row and its record.
class message_list_item_ui : public DuiLib::CListContainerElementUI {
 public:
  static constexpr int kMinHeight = 55;

  DuiLib::LPCTSTR GetClass() const override { return L"TaskListItemUI"; }
  void* GetInterface(const DuiLib::CDuiString& name) override;
  void DoInit() override;
  void DoEvent(DuiLib::TEventUI& event) override;

  // Shows a copy of the record: its text (also the tooltip), who caused it
  // and when; no download for "FILE_TYPE" 1 or "OP_TYPE" 105.
  void SetData(const Json::Value& record);
  const Json::Value& GetData() const;
  // The row of a button's tag; null for any other control.
  static message_list_item_ui* FromButton(DuiLib::CControlUI* button);

 private:
  std::shared_ptr<Json::Value> m_record;
  DuiLib::CControlUI* m_content = nullptr;
  DuiLib::CControlUI* m_operator = nullptr;
  DuiLib::CControlUI* m_time = nullptr;
  DuiLib::CControlUI* m_openFile = nullptr;
  DuiLib::CControlUI* m_delete = nullptr;
  DuiLib::CControlUI* m_download = nullptr;
};

// The store as the list's records, newest first; ids are the records' serials.
class CMessageListSource : public DuiLib::IListDataSourceUI {
 public:
  CMessageListSource(const CMessageRecordStore& store, std::function<DuiLib::CControlUI*()> makeRow)
      : m_store(store), m_makeRow(std::move(makeRow)) {}
  int GetRecordCount() const override { return static_cast<int>(m_store.NewestFirst().size()); }
  DuiLib::CControlUI* CreateRow() override { return m_makeRow(); }
  void BindRow(DuiLib::CControlUI* row, int index) override;
  uint64_t GetRecordId(int index) const override { return m_store.NewestFirst()[index]->serial; }
  int FindRecord(uint64_t id) const override { return m_store.IndexOf(id); }

 private:
  const CMessageRecordStore& m_store;
  std::function<DuiLib::CControlUI*()> m_makeRow;
};
