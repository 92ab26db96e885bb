#include "OpenLinkCheck.h"

#include <cctype>
#include <cstring>
#include <regex>

#include "LogTools.h"
#include "RpcEnvelope.h"
#include "operations/FolderInfo.h"
#include "operations/ShareLinks.h"

namespace openlink {

namespace {

// scheme, host (a name or IPv4 address), optional port, optional path
// prefix (the web site may live below the host's root), the inner-link
// marker and the code, optionally a closing slash.
const char* const kAddress =
    "https?://[A-Za-z0-9](?:[A-Za-z0-9.-]{0,252}[A-Za-z0-9])?(?::[0-9]{1,5})?(?:/[A-Za-z0-9._~%-]{1,128}){0,8}"
    "/l/i/([A-Za-z0-9_-]{1,128})/?";

std::string Trim(const std::string& s) {
  const char* blanks = " \t\r\n\v\f";
  const size_t b = s.find_first_not_of(blanks);
  if (b == std::string::npos) return std::string();
  return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

// The labels of the share-link dialog's copied lines in the languages the
// program ships (the string table's STR_WEB_LINK_ADDRESS and
// STR_LOCAL_LINK_ADDRESS): a link copied under one language may be opened
// under the other.
const char* const kWebLabels[] = {"网页链接：", "Web link:"};
const char* const kClientLabels[] = {"客户端链接：", "Client link:"};

// `line` without the first of `labels` it starts with and the blanks
// after it; nothing when it starts with none.
std::optional<std::string> AfterLabel(const std::string& line, const char* const (&labels)[2]) {
  for (const char* label : labels) {
    const size_t n = std::strlen(label);
    if (line.compare(0, n, label) == 0) return Trim(line.substr(n));
  }
  return std::nullopt;
}

}  // namespace

std::string LinkOfOwnText(const std::string& text) {
  const std::string t = Trim(text);
  const size_t lineEnd = t.find_first_of("\r\n");
  const std::optional<std::string> web = AfterLabel(t.substr(0, lineEnd), kWebLabels);
  if (!web || web->empty() || web->find_first_of(" \t") != std::string::npos) return text;
  if (lineEnd == std::string::npos) return *web;
  // The second line, and nothing after it, is the client link.
  const std::string rest = Trim(t.substr(lineEnd));
  if (rest.find_first_of("\r\n") != std::string::npos) return text;
  const std::optional<std::string> client = AfterLabel(rest, kClientLabels);
  if (!client || client->rfind("cfl://", 0) != 0) return text;
  return *web;
}

std::optional<std::string> InnerLinkCode(const std::string& text) {
  static const std::regex whole(std::string("^") + kAddress + "$", std::regex::ECMAScript);
  const std::string t = Trim(text);
  if (t.size() > 2048) return std::nullopt;
  std::smatch m;
  if (!std::regex_match(t, m, whole)) return std::nullopt;
  return m[1].str();
}

std::string FindInnerLink(const std::string& text) {
  // The address ends where the text does or at a character no address
  // holds here (a blank, a quote, an angle bracket, a non-ASCII letter).
  static const std::regex inside(std::string("(") + kAddress + ")(?=$|[^A-Za-z0-9_/-])", std::regex::ECMAScript);
  if (text.size() > 64 * 1024) return std::string();
  std::smatch m;
  if (!std::regex_search(text, m, inside)) return std::string();
  // Not the tail of a longer word ("xhttp://…" is none).
  const size_t at = static_cast<size_t>(m.position(1));
  if (at > 0 && std::isalnum(static_cast<unsigned char>(text[at - 1]))) return std::string();
  return m[1].str();
}

std::string VerifiedInnerLink(const std::string& text, const std::string& token) {
  const std::string link = FindInnerLink(text);
  if (link.empty()) return std::string();
  const std::optional<std::string> code = InnerLinkCode(link);
  CVerifyFileLink verify(token);
  if (!code || !verify.IsInnerLink("/l/i/" + *code) || verify.GetInnerXid() <= 0) return std::string();
  return link;
}

CheckResult CheckInnerLink(const std::string& text, const std::string& token) {
  CheckResult r;
  const std::string link = Trim(LinkOfOwnText(text));
  CVerifyFileLink verify(token);
  if (!verify.IsWebLink(link)) {
    r.outcome = Outcome::NotWebLink;
    return r;
  }
  const std::optional<std::string> code = InnerLinkCode(link);
  // Only the code goes to the file service.
  if (!code || !verify.IsInnerLink("/l/i/" + *code) || verify.GetInnerXid() <= 0) {
    r.outcome = Outcome::NotInnerLink;
    return r;
  }
  const uint64_t xid = static_cast<uint64_t>(verify.GetInnerXid());

  ErrorNo err = Err_Error;
  CFileInfoFetch info(xid, token);
  const std::string answer = info.GetInfo(err);
  if (err != Err_None) {
    r.outcome = Outcome::InfoFailed;
    r.code = static_cast<int>(err);
    return r;
  }
  // An answer without a readable item hands nothing over.
  Json::Value parsed;
  auto item = std::make_shared<CairnInfo>();
  const Json::Value* data =
      rpc_envelope::ReadStrict(answer, parsed) && parsed.isObject() ? parsed.find("data", "data" + 4) : nullptr;
  if (data == nullptr || !ReadCairnInfo(*data, *item) || item->xid == 0) {
    LOG_ERROR_LINE_AT("OpenLinkDlg: the item's information holds no item", "OpenLinkDlg", "OpenLink");
    r.outcome = Outcome::InfoFailed;
    r.code = static_cast<int>(Err_Parse_ServerResultError);
    return r;
  }

  err = Err_Error;
  CFileAncestorInfoFetch ancestors(item->xid, token);
  ancestors.GetInfo(err);
  if (err != Err_None) {
    r.outcome = Outcome::AncestorsFailed;
    r.code = static_cast<int>(err);
    return r;
  }
  r.outcome = Outcome::Opened;
  r.item = std::move(item);
  return r;
}

}  // namespace openlink
