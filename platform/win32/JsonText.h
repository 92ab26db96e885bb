#pragma once
// The two ways every module of ours reads JSON text, and the one way it
// writes compact text. One place, so that a fix (such as the one for text
// nested deeper than the reader allows, on which jsoncpp throws instead of
// failing) reaches every reader and writer at once. It sits at the bottom of
// the runtime library so that the registry store below the runtime's own
// modules reads with it too.
//
// Nothing here throws; a text that does not parse leaves `out` untouched.
#include <string>
#include <string_view>

#include <json/value.h>

namespace jsontext {

// Comments allowed, any root (an object, an array or a plain value), text
// after the root ignored: for answers whose shape the caller checks itself.
bool ParseLenient(std::string_view text, Json::Value& out);

// No comments, the root an object or an array, nothing after the root, no
// duplicate member names, no trailing commas: for texts that must be exact.
bool ParseStrict(std::string_view text, Json::Value& out);

// The compact text of `value`: no blanks, members sorted by key, no line end.
// Empty when it cannot be written.
std::string WriteCompact(const Json::Value& value);

}  // namespace jsontext
