#pragma once
// The login type that the server's login request carries, from the account
// text the user typed: 1 e-mail address, 2 mobile number, 0 any other name.
// Both tests match the whole text.
#include <string>

constexpr int kLoginTypeName = 0;
constexpr int kLoginTypeEmail = 1;
constexpr int kLoginTypePhone = 2;

// "\w+@[a-zA-Z0-9]+.(com|cn|net)", the dot matching any character.
bool IsEmailAccount(const std::wstring& account);
// "1[0-9]{10}".
bool IsPhoneAccount(const std::wstring& account);
int GetAccountLoginType(const std::wstring& account);
