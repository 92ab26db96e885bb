// Error texts of every code, in both languages, and the account-type rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AccountType.h"
#include "ErrorText.h"
#include "LoginTestSupport.h"

// Follows a code through two steps, from number to string id and from id to displayed text, and
// repeats this for both languages. ErrorCodeStringId is compared with the table, then
// ErrorCodeToText is compared with the string stored under that same id. A second group of codes
// has no row in the table and must get the fallback text instead. The test uses no fixture, so it
// loads the string table itself and puts the default language back at the end.
TEST(ErrorText, EveryCodeHasItsStringInEveryLanguage) {
  // Expected id for each code; a new code with its own text needs a row here and a string in both
  // language files. Several codes may share an id: 4 and 5 both give the unknown failure, 8 and
  // 9105 the user cancel, 13 and 1001 the unknown server error. The ids are compared as whole
  // strings, so letter case and spaces count, as in the id of 800. Rows are checked independently,
  // so their order has no effect. The key is signed because -1 is a code too.
  const std::vector<std::pair<int, std::wstring>> table = {{0, L"ERR_CODE_SUCCESS"},
                                                           {1, L"Err_CODE_Http_No_return"},
                                                           {3, L"Err_CODE_Err_Curl_ReturnDataErr"},
                                                           {4, L"Err_CODE_UNKNOWN_FAILED"},
                                                           {5, L"Err_CODE_UNKNOWN_FAILED"},
                                                           {6, L"ERR_CODE_CURLE_COULDNT_CONNECT"},
                                                           {7, L"Err_CODE_CURLE_COULDNT_RESOLVE_HOST"},
                                                           {8, L"Err_CODE_Err_UserCancel"},
                                                           {9105, L"Err_CODE_Err_UserCancel"},
                                                           {9, L"Err_CODE_Err_ParamError"},
                                                           {10, L"Err_CODE_Local_FileSystem"},
                                                           {12, L"Err_CODE_File_Not_Exist"},
                                                           {13, L"Err_CODE_Server_Unknown"},
                                                           {1001, L"Err_CODE_Server_Unknown"},
                                                           {14, L"Err_CODE_Parse_ServerResultError"},
                                                           {15, L"Err_CODE_LOCAL_NO_ENOUGH_SPACE"},
                                                           {16, L"Err_CODE_Err_Memory_Not_Enough"},
                                                           {28, L"Err_CODE_CURLE_OPERATION_TIMEDOUT"},
                                                           {47, L"Err_CODE_REDIRECT_REFUSED"},
                                                           {48, L"Err_CODE_CERT_UNTRUSTED"},
                                                           {49, L"Err_CODE_PROXY_REFUSED"},
                                                           {50, L"Err_CODE_REDIRECT_UNFOLLOWABLE"},
                                                           {51, L"Err_CODE_CA_FILE_UNUSABLE"},
                                                           {400, L"ERR_CODE_400"},
                                                           {404, L"Err_CODE_Err_Curl_PageNotFound"},
                                                           {502, L"Err_CODE_Err_502"},
                                                           {800, L"Err_CODE_ SEEK_FILE"},
                                                           {801, L"Err_CODE_OPEN_FILE"},
                                                           {802, L"Err_CODE_READ_FILE"},
                                                           {803, L"Err_CODE_NULL_PTR"},
                                                           {804, L"Err_CODE_GENERATE_KEY"},
                                                           {805, L"Err_CODE_DECRY_KEY"},
                                                           {806, L"Err_CODE_NEW_MEMORY"},
                                                           {807, L"Err_CODE_NOT_FIND_CACHE"},
                                                           {808, L"Err_CODE_COMMIT_RETRY"},
                                                           {817, L"Err_CODE_DOWN_NO_DIGEST"},
                                                           {1003, L"Err_CODE_API_ARGUMENTS_LACK"},
                                                           {1004, L"Err_CODE_API_ARGUMENTS_INVALID"},
                                                           {1005, L"Err_CODE_API_PERMISSION_NOT_ALLOWED"},
                                                           {1006, L"Err_CODE_SUPER_USER_NOT_ALLOW_LOGIN"},
                                                           {1100, L"Err_CODE_COMMON_DATABASE_ERROR"},
                                                           {1106, L"Err_CODE_API_CONCURRENT_PROBLEM"},
                                                           {2001, L"Err_CODE_LOGIN_REQUIRED"},
                                                           {2003, L"Err_CODE_ACCOUNT_NOT_EXISTS"},
                                                           {2006, L"Err_CODE_ACCOUNT_PWD_NOT_MODIFY"},
                                                           {2007, L"Err_CODE_ACCOUNT_CONFIRM_PWD_FAIL"},
                                                           {2009, L"Err_CODE_ACCOUNT_LOCKED"},
                                                           {2010, L"Err_CODE_ACCOUNT_PASSWD_NOT_MATCH"},
                                                           {2014, L"STR_NET_ERR_LOGIN_2014"},
                                                           {3013, L"Err_CODE_ORG_STAFF_NOT_ALLOWED_SUCH_OPERATION"},
                                                           {3071, L"Err_CODE_ORG_IP_NOT_PERMISSON"},
                                                           {4001, L"Err_CODE_USER_SPACE_NOT_ENOUGH"},
                                                           {4002, L"Err_CODE_FILE_NAME_INVALID"},
                                                           {4003, L"Err_CODE_FILE_NOT_EXISTS"},
                                                           {4004, L"Err_CODE_FILE_NOT_ALLOWED_SUCH_OPERATE"},
                                                           {4005, L"Err_CODE_FILE_NOT_MODIFY"},
                                                           {4008, L"Err_CODE_FILE_NOT_EXISTS_OR_NOT_ALLOW_OP"},
                                                           {4010, L"Err_CODE_ALREADY_EXIST"},
                                                           {4030, L"Err_CODE_FILE_ANCESTOR_ABNORMAL"},
                                                           {4033, L"Err_CODE_FILE_COPY_FAILED"},
                                                           {4040, L"Err_CODE_FILE_DEPTH_EXCEED_MAX_DEPTH"},
                                                           {4043, L"Err_CODE_FILE_NAME_EXISTS"},
                                                           {4056, L"Err_CODE_CREATE_UNSUCCESSFULLY"},
                                                           {4057, L"Err_CODE_FILE_MAY_BE_CHANGE_BY_OTHERS"},
                                                           {4058, L"Err_CODE_FILE_LOCKED_BY_OTHER"},
                                                           {4068, L"STR_ERROR_DOWNDLOAD_COUNT_LIMIT"},
                                                           {8000, L"CREATE_QRCODE_FAIL"},
                                                           {9000, L"Err_DATA_BAD_INOPERABLE"},
                                                           {9106, L"Err_CODE_FILE_CONFLICT"},
                                                           {9107, L"Err_CODE_ParentNoExist"},
                                                           {9108, L"Err_CODE_DependTaskFailed"},
                                                           {9109, L"Err_CODE_FolderFileNameConflict"},
                                                           {9110, L"Err_CODE_FileIsTokenUp"},
                                                           {9111, L"Err_CODE_FileAccessDenied"},
                                                           {9112, L"Err_CODE_Err_filePathTooLen"},
                                                           {21012, L"Err_CODE_Err_NEED_INDIFY_CODE"},
                                                           {21013, L"Err_CODE_Err_ERROR_INDIFY_CDOE"},
                                                           {21014, L"Err_CODE_Err_INVALIDATE_INDIFY_CODE"},
                                                           {22101, L"Err_CODE_ACCOUNT_PWD_ERR"},
                                                           {22203, L"Err_CODE_Err_MFA_CHECK_FAILD_TOO_MUCH"},
                                                           {22211, L"Err_CODE_Err_NEED_MFA"},
                                                           {22212, L"Err_CODE_Err_MFA_CODE_WRONG"},
                                                           {22213, L"Err_CODE_Err_MFA_EXPIRED"},
                                                           {100, L"Err_CODE_API_TOO_FREQUENT"},
                                                           {810000, L"Err_CODE_Err_810000"},
                                                           {810001, L"Err_CODE_Err_810001"},
                                                           {810002, L"Err_CODE_Err_810002"},
                                                           {810003, L"Err_CODE_Err_810003"},
                                                           {-1, L"ERR_CODE_RPC_CALL_TIMEOUT"}};
  // The same rows run against each language, since the ids do not depend on it and the texts do.
  // Reloading inside the loop also shows that ErrorCodeToText follows the table loaded now: a text
  // kept from the zh-cn pass would differ from the english string wherever the two are worded
  // differently.
  for (const char* language : {"zh-cn", "english"}) {
    logintest::LoadStrings(language);
    for (const auto& [code, id] : table) {
      // Fatal, unlike the checks below, because the next line compares the returned pointer with a
      // std::wstring, and reading characters through a null pointer is undefined.
      ASSERT_NE(ErrorCodeStringId(code), nullptr) << code;
      // The table holds std::wstring, so this compares the characters and not the addresses of two
      // literals.
      EXPECT_EQ(ErrorCodeStringId(code), id) << code;
      const std::wstring text = ErrorCodeToText(code);
      EXPECT_FALSE(text.empty()) << language << " " << code;
      // Asked separately because the equality below looks the id up in the same table as the code
      // under test, so the two sides could agree even on an id that the language file lacks.
      EXPECT_TRUE(DuiLib::CStringResourceUI::HasString(id)) << language << " " << code;
      // Exact equality also means that a code with its own text is shown without additions,
      // whereas the fallback below has to carry the number.
      EXPECT_EQ(text, DuiLib::CStringResourceUI::GetString(id)) << code;
    }
    // A code without a text of its own: the general failure text with the
    // code, never an "undefined" one.
    for (int code : {12345, 2, 2002, 40001, 810004}) {
      // None of these has a row above. Three sit right beside known codes: 2 lies between 1 and 3,
      // 2002 between 2001 and 2003, and 810004 follows 810003. A mapping that treated such
      // neighbours as a range would give them a specific text and fail here.
      const std::wstring text = ErrorCodeToText(code);
      // Looks for the decimal digits anywhere in the text, which leaves each language free to
      // place them in its own sentence; 12345 must appear as "12345", without digit grouping.
      EXPECT_NE(text.find(std::to_wstring(code)), std::wstring::npos) << text;
      EXPECT_EQ(text.find(L"未定义"), std::wstring::npos) << WideToUtf8(text);
      // The first letter is left out so that both "Undefined" and "undefined" are caught. Both
      // words are searched for in both languages, so a text from the wrong table is caught as
      // well.
      EXPECT_EQ(text.find(L"ndefined"), std::wstring::npos) << WideToUtf8(text);
      // A percent sign in the result would be a format placeholder that was never replaced by the
      // code.
      EXPECT_EQ(text.find(L"%"), std::wstring::npos) << WideToUtf8(text);
    }
  }
  // The string table is static and shared by the whole test process, and the loop ends with
  // english loaded. Going back to the default, zh-cn, keeps later tests that read texts
  // independent of the order in which tests run.
  logintest::LoadStrings();
}

// Pins the three results of GetAccountLoginType: 1 for a mail shape, 2 for a phone shape and 0 for
// everything else. It works on the text alone, so neither strings nor a service are needed.
TEST(AccountType, WholeTextMatchesOfMailAndPhoneShapes) {
  const std::vector<std::pair<std::wstring, int>> cases = {
      {L"alice@corp.com", 1}, {L"a_b9@x1.cn", 1},
      {L"bob@host.net", 1},   {L"bob@hostXcom", 1},  // the pattern's dot is any character
      {L"bob@host.org", 0},   {L"bob@mail.corp.com", 0},
      {L"@host.com", 0},      {L"bob@host.com ", 0},
      {L"13800138000", 2},    {L"23800138000", 0},
      {L"1380013800", 0},     {L"138001380001", 0},
      {L"demo", 0},           {L"", 0},
  };
  // A failure does not stop the loop, so one run lists every mismatching account, named by the
  // message.
  for (const auto& [account, type] : cases) EXPECT_EQ(GetAccountLoginType(account), type) << WideToUtf8(account);
}
