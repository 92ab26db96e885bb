/*
 * Stores the session context as a Boost binary archive. Saving serialises it in memory and
 * replaces the file in one step; loading checks size and signature before it deserialises. Both
 * report failure through the error text, which they clear first, so an empty text means success.
 * The last functions fix the path to a file under the program home.
 */
#include "SystemContext.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "win32/ProgramHome.h"

bool SystemContext::SaveToFile(const std::string& path, const SystemContext& ctx, std::string& error) {
  error.clear();
  std::string bytes;
  try {
    std::ostringstream os(std::ios::binary);
    {
      // The archive must be destroyed before the stream's bytes are taken, because it may still
      // write until then.
      boost::archive::binary_oarchive ar(os);
      ar << ctx;
    }
    bytes = os.str();
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  // Written beside the target and renamed over it, so the reader never sees
  // half a file; private because it holds the token.
  if (const int err = win32::ReplaceFileWhole(path, bytes, 0600)) {
    error = std::strerror(err);
    return false;
  }
  return true;
}

SystemContext SystemContext::LoadFromFile(const std::string& path, std::string& error) {
  error.clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = std::strerror(errno);
    if (error.empty()) error = "cannot open " + path;
    return SystemContext();
  }
  std::string bytes;
  char buf[8192];
  // A short last block makes read fail but leaves a count, so the count decides whether it is
  // appended.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    bytes.append(buf, static_cast<size_t>(in.gcount()));
    if (bytes.size() > kMaxFileBytes) break;
  }
  // The archive's own header starts with its signature; checking it first
  // keeps the library from reading a damaged length as the signature's.
  static const char kSignature[] = "serialization::archive";
  const size_t sig_len = sizeof kSignature - 1;
  // The signature follows its length, stored in eight little-endian bytes: byte 0 is 22, bytes 1
  // to 7 are zero and the text fills bytes 8 to 29. A file of 30 bytes or fewer is refused.
  bool looks_right = bytes.size() <= kMaxFileBytes && bytes.size() > 8 + sig_len &&
                     bytes[0] == static_cast<char>(sig_len) && bytes.compare(1, 7, std::string(7, '\0')) == 0 &&
                     bytes.compare(8, sig_len, kSignature) == 0;
  if (!looks_right) {
    error = "damaged SystemContext.dat: not an archive of the session context";
    return SystemContext();
  }
  SystemContext ctx;
  try {
    std::istringstream is(bytes, std::ios::binary);
    boost::archive::binary_iarchive ar(is);
    ar >> ctx;
  } catch (const std::exception& e) {
    error = std::string("damaged SystemContext.dat: ") + e.what();
    // Returns a fresh context, since ctx may be partly filled by now.
    return SystemContext();
  }
  return ctx;
}

std::string SystemContextPath() { return win32::ProgramHome() + "SystemContext.dat"; }

bool SaveSystemContext(const SystemContext& ctx, std::string& error) {
  return SystemContext::SaveToFile(SystemContextPath(), ctx, error);
}

bool LoadSystemContext(SystemContext& ctx, std::string& error) {
  // On failure ctx becomes a default context; its earlier values are lost.
  ctx = SystemContext::LoadFromFile(SystemContextPath(), error);
  return error.empty();
}
