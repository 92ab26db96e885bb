#pragma once
// What the open-link dialog does with a link, apart from its window: the
// strict reading of an inner link (a company link made by the share-link
// dialog, "<scheme>://<host>[:port][/prefix]/l/i/<code>"), the search for
// one in a longer copied text, and the check of a link with the file
// service (the link, then the item behind it and its folders).
//
// The texts come from outside (the clipboard, the user): only the code of
// a well-formed inner link ever reaches the file service, never the rest of
// the text.
//
// Threads: any; CheckInnerLink makes blocking requests on its caller's
// thread, so the dialog runs it off the window thread.
#include <optional>
#include <string>

#include "CairnInfo.h"

namespace openlink {

// The code of the inner link when `text`, blanks at either end aside, is
// exactly one inner-link address; nothing otherwise.
std::optional<std::string> InnerLinkCode(const std::string& text);

// The first inner-link address found inside `text` (a copied text may hold
// more than the address, e.g. a label before it and a local address after
// it); empty when there is none.
std::string FindInnerLink(const std::string& text);

// The web link inside the program's own copied text: the share-link
// dialog's "copy link" puts two labelled lines on the clipboard (the web
// link, then the client link), with the labels of either language, and a
// one-line edit keeps only the first of them when it is pasted. Such a text
// (either both lines or the first alone) gives its web link; any other text
// is given back as it is, so it is judged as before.
std::string LinkOfOwnText(const std::string& text);

// For the clipboard watch: the inner-link address inside `text` when there
// is one and the file service knows it for this user (only its code is
// sent); empty otherwise, without a request when the text holds no inner
// link. The address is what the dialog is handed.
std::string VerifiedInnerLink(const std::string& text, const std::string& token);

enum class Outcome {
  Opened,           // the item is known and its folders can be had
  NotWebLink,       // the text is no web address
  NotInnerLink,     // no inner link, or the file service does not know it for this user
  InfoFailed,       // the item's information could not be fetched (code)
  AncestorsFailed,  // the item's folders could not be fetched (code)
};

struct CheckResult {
  Outcome outcome = Outcome::NotWebLink;
  int code = 0;       // the error code of InfoFailed and AncestorsFailed
  CairnInfoPtr item;  // Opened: the item
};

// Checks `text` as the dialog's "open" button does, with the user's token.
CheckResult CheckInnerLink(const std::string& text, const std::string& token);

}  // namespace openlink
