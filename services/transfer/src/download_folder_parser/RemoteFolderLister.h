#pragma once
// Lists one server folder completely: page after page of the v1 page list of
// its space, each item turned into a cairn. Runs on its owner's thread (the
// download folder parser's worker); one lister serves one listing at a time.
#include <memory>
#include <string>
#include <utility>

#include "cairn.h"
#include "http/ErrorNo.h"

class RemoteFolderLister {
 public:
  static constexpr int kDefaultPageMax = 250;

  // Appends every item of the folder to `out` (folders whose access level is
  // below 1 are left out). 0 when the folder was listed to its end, else the
  // code of the page that failed; the items of earlier pages stay in `out`.
  // A page answer longer than its items asked for take is refused as it
  // arrives, and a page of more items than asked is refused whole, each
  // with 13 (Err_Server_Unknown). An empty token lists with the session's
  // token.
  ErrorNo list(const std::string& token, const std::shared_ptr<folder>& target, CairnList& out);

  std::pair<ErrorNo, std::string> fetchPage(int pageIdx);
  // The number of items in the page's "data", dropped ones included (0 when
  // the text is no JSON or has no "data" array). A page of more items than
  // the page size appends none of them.
  int parsePage(const std::string& text, CairnList& out);

  void setPageMax(int n) { m_pageMax = n > 0 ? n : kDefaultPageMax; }
  int pageMax() const { return m_pageMax; }
  // Back to no folder, no token, the default page size.
  void reset();

 private:
  std::shared_ptr<folder> m_folder;
  std::string m_token;
  int m_pageMax = kDefaultPageMax;
};
