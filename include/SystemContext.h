#pragma once
// The facts of the current login that the interface program hands to the
// task database service through SystemContext.dat in the program home: a
// Boost binary archive of the eight fields below, in this order. The file
// holds the token, so it is created 0600.
#include <boost/serialization/string.hpp>
#include <cstdint>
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
    ar & push_strategy;
    ar & topic_prefix;
    ar & device_id;
    ar & account;
    ar & domain_id;
    ar & message_url;
    ar & token;
    ar & user_id;
  }

  // Replaces the file at `path` as a whole (mode 0600). False with the
  // system's error text when it cannot be written.
  static bool SaveToFile(const std::string& path, const SystemContext& ctx, std::string& error);
  // The record in `path`; an empty record and an error text when the file
  // cannot be opened or is not an archive of this record.
  static SystemContext LoadFromFile(const std::string& path, std::string& error);
};

// The program home's SystemContext.dat.
std::string SystemContextPath();
bool SaveSystemContext(const SystemContext& ctx, std::string& error);
// True when the file was read (the error text stayed empty).
bool LoadSystemContext(SystemContext& ctx, std::string& error);
