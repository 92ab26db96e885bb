/*
 * Sorts an account text into address, phone number or plain name, with patterns compiled once on
 * first use.
 */
#include "AccountType.h"

#include <regex>

bool IsEmailAccount(const std::wstring& account) {
  static const std::wregex pattern(L"\\w+@[a-zA-Z0-9]+.(com|cn|net)");
  return std::regex_match(account, pattern);
}

bool IsPhoneAccount(const std::wstring& account) {
  static const std::wregex pattern(L"1[0-9]{10}");
  return std::regex_match(account, pattern);
}

int GetAccountLoginType(const std::wstring& account) {
  // No text passes both tests, as only an address holds an @.
  if (IsEmailAccount(account)) return kLoginTypeEmail;
  if (IsPhoneAccount(account)) return kLoginTypePhone;
  return kLoginTypeName;
}
