#pragma once
// The facts of the current login that the interface program hands to the
// task database service through SystemContext.dat in the program home: a
// Boost binary archive of the eight fields below, in this order. The file
// holds the token, so it is created 0600.
#include <boost/serialization/string.hpp>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

struct SystemContext {
  std::string push_strategy;  // 1
  std::string topic_prefix;   // 2 push topic prefix
  std::string device_id;      // 3
  std::string account;        // 4 login name; empty before login
  std::string domain_id;      // 5 company domain identifier; empty before login
  std::string message_url;    // 6 full address of the message pop-list request
  std::string token;          // 7 session token; empty before login
  uint64_t user_id = 0;       // 8 the account's "xid"

  template <class Archive>
  void serialize(Archive& ar, const unsigned int /*version*/) {
    Text(ar, push_strategy);
    Text(ar, topic_prefix);
    Text(ar, device_id);
    Text(ar, account);
    Text(ar, domain_id);
    Text(ar, message_url);
    Text(ar, token);
    ar& user_id;
  }

  // No valid file is larger; a damaged length never makes a larger string.
  static constexpr std::size_t kMaxFileBytes = 1024 * 1024;

  // Replaces the file at `path` as a whole (mode 0600). False with the
  // system's error text when it cannot be written.
  static bool SaveToFile(const std::string& path, const SystemContext& ctx, std::string& error);
  // The record in `path`; an empty record and an error text when the file
  // cannot be opened or is not an archive of this record.
  static SystemContext LoadFromFile(const std::string& path, std::string& error);

 private:
  // Texts are stored the library's way (length, then bytes). Loading checks
  // the length before making room for it.
  template <class Archive>
  static void Text(Archive& ar, std::string& s) {
    if constexpr (Archive::is_loading::value) {
      std::size_t len = 0;
      ar& len;
      if (len > kMaxFileBytes) throw std::length_error("text longer than the file");
      s.resize(len);
      if (len) ar.load_binary(s.data(), len);
    } else {
      ar& s;
    }
  }
};

// The program home's SystemContext.dat.
std::string SystemContextPath();
bool SaveSystemContext(const SystemContext& ctx, std::string& error);
// True when the file was read (the error text stayed empty).
bool LoadSystemContext(SystemContext& ctx, std::string& error);
