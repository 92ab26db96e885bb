// The table of message payloads in flight. See MessagePayload.h.
//
// A token is a number, not an address: a stale or foreign lParam finds
// nothing here instead of being read as an object. Payloads are destroyed
// outside the table's lock, since a payload's destructor may post messages or
// free other payloads.
#include "kernel/MessagePayload.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "kernel/MessageInternal.h"

namespace msgk {

namespace {

struct Entry {
  HWND hwnd;
  UINT msg;
  PayloadBox box;
};

struct PayloadTable {
  std::mutex mu;
  std::unordered_map<LPARAM, Entry> entries;
  LPARAM next = 0;
  // Lets the dispatch path skip the lock while nothing is in flight.
  std::atomic<size_t> size{0};
};

// Never destroyed, like the registry: detached threads may still end after
// static destruction and drop their queues.
PayloadTable& Table() {
  static PayloadTable* t = new PayloadTable;
  return *t;
}

void Destroy(const PayloadBox& box) {
  if (box.object != nullptr && box.destroy != nullptr) box.destroy(box.object);
}

}  // namespace

LPARAM EnlistPayload(HWND hwnd, UINT msg, PayloadBox box) {
  PayloadTable& t = Table();
  std::lock_guard<std::mutex> lk(t.mu);
  // Tokens count up from 1 and skip values still in use after a wrap.
  do {
    t.next = t.next == INTPTR_MAX ? 1 : t.next + 1;
  } while (t.entries.count(t.next) != 0);
  t.entries.emplace(t.next, Entry{hwnd, msg, box});
  t.size.store(t.entries.size());
  return t.next;
}

void* ClaimPayload(LPARAM token, const std::type_info& type) {
  PayloadBox box;
  {
    PayloadTable& t = Table();
    std::lock_guard<std::mutex> lk(t.mu);
    auto it = t.entries.find(token);
    if (it == t.entries.end()) return nullptr;
    box = it->second.box;
    t.entries.erase(it);
    t.size.store(t.entries.size());
  }
  if (*box.type == type) return box.object;
  Destroy(box);  // refused: nobody may read it as what it is not
  return nullptr;
}

void DropPayload(WPARAM, LPARAM token) {
  PayloadBox box;
  {
    PayloadTable& t = Table();
    std::lock_guard<std::mutex> lk(t.mu);
    auto it = t.entries.find(token);
    if (it == t.entries.end()) return;
    box = it->second.box;
    t.entries.erase(it);
    t.size.store(t.entries.size());
  }
  Destroy(box);
}

// Called by the kernel once a procedure has returned from a message (or the
// message found no window to run it): a payload of that very message still in
// the table was not taken and is freed now.
void SettlePayload(HWND hwnd, UINT msg, LPARAM token) {
  PayloadTable& t = Table();
  if (token == 0 || t.size.load() == 0) return;
  PayloadBox box;
  {
    std::lock_guard<std::mutex> lk(t.mu);
    auto it = t.entries.find(token);
    if (it == t.entries.end() || it->second.hwnd != hwnd || it->second.msg != msg) return;
    box = it->second.box;
    t.entries.erase(it);
    t.size.store(t.entries.size());
  }
  Destroy(box);
}

}  // namespace msgk
