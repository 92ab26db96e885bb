// The request side without the transport: the item reader, the "invoke"
// dispatcher with its init handlers, the progress answer, the path rules.
#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "CairnInfo.h"
#include "EditPaths.h"
#include "FileGuard.h"
#include "HomeTest.h"
#include "RPCClient/RpcNotify.h"
#include "RPCService/RpcService.h"
#include "RPC_Caller.h"
#include "SessionState.h"
#include "StringHelper.h"
#include "context/ClientContext.h"
#include "context/GLobalData.h"
#include "session/UserContext.h"

namespace fs = std::filesystem;

namespace {

// The parse result is not checked, so a text that cannot be read shows up only in the later
// expectations on the returned value's members.
Json::Value Parse(const std::string& text) {
  Json::Value v;
  Json::Reader().parse(text, v);
  return v;
}

// The item crosses the RPC twice: the interface program writes it into an
// edit request, the service reads it and writes it into its notices, and the
// program reads those back. Every field the program sent comes back as it
// was, ids, versions and rights at their widest included.
TEST(ItemRecordTest, WhatTheProgramSendsComesBackInTheNoticesUnchanged) {
  struct Case {
    const char* what;
    CairnInfo item;
  };
  std::vector<Case> cases;
  {
    CairnInfo c;
    c.is_folder = 0;
    c.parent_xid = 5;
    // This is 2^64 - 1. A step that carried the id as a signed number or as a double, which is
    // exact only up to 2^53, would change it and fail the comparison below.
    c.xid = 18446744073709551615ull;
    c.name = L"季度报告.docx";
    c.op_version = 4294967295u;  // the whole unsigned 32 bits
    c.is_share = 1;
    c.file_version = 9;
    // Exactly 5 GiB, past the 4294967295 that 32 bits can hold, so a size cut to 32 bits would
    // come back as 1073741824.
    c.xsize = 5368709120ull;
    c.mtime = 1700000001;
    c.ctime = 1700000000;
    c.sha1 = "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709";
    c.subscribe = 1;
    c.role_mask = 0x111;
    c.role_level = 3;
    c.locked = 1;
    cases.push_back({"company file, widest numbers", c});
  }
  {
    // Fields left unset here keep what a new CairnInfo holds, and the loop below compares them
    // too.
    CairnInfo c;
    c.is_folder = 1;
    c.xid = 7;
    c.name = L"照片";
    c.role_mask = 0x11111111;
    c.role_level = 6;
    cases.push_back({"personal folder", c});
  }
  {
    CairnInfo c;
    c.xid = 8;
    c.name = L"a.txt";
    c.is_share = 1;
    c.op_version = 2147483648u;  // past the signed 32 bits
    c.role_mask = 2;             // a mask no level has: kept as sent
    c.role_level = -1;
    cases.push_back({"company file, unknown rights", c});
  }
  for (const Case& c : cases) {
    // The program's request: the item, the newest version, the two flags.
    Json::Value request(Json::objectValue);
    CairnInfo::ToJson(c.item, request);
    // This has to follow ToJson: the later write to a key replaces the earlier one. The first
    // case's 9 therefore goes out as -1, which is why the check on file_version below expects -1
    // and not the sent value.
    request["file_version"] = Json::Int64(-1);
    request["IsNeedUnlock"] = false;
    request["IsUseLocalFile"] = true;
    CFileGuard guard(request);
    // An ASSERT, because guard.item() is dereferenced below and means something only after a
    // successful parse.
    ASSERT_EQ(guard.ParseRequest(), Err_None) << c.what;
    // The notice's item object, read back as the program reads it.
    Json::Value notice(Json::objectValue);
    CairnInfo::ToJson(*guard.item(), notice);
    CairnInfo back;
    ASSERT_TRUE(ReadCairnInfo(Json::Value(notice), back)) << c.what;
    const CairnInfo& sent = c.item;
    EXPECT_EQ(back.is_folder, sent.is_folder) << c.what;
    EXPECT_EQ(back.parent_xid, sent.parent_xid) << c.what;
    EXPECT_EQ(back.xid, sent.xid) << c.what;
    EXPECT_EQ(back.name, sent.name) << c.what;
    EXPECT_EQ(back.op_version, sent.op_version) << c.what;
    EXPECT_EQ(back.is_share, sent.is_share) << c.what;
    EXPECT_EQ(back.file_version, -1) << c.what;  // as asked
    EXPECT_EQ(back.xsize, sent.xsize) << c.what;
    EXPECT_EQ(back.mtime, sent.mtime) << c.what;
    EXPECT_EQ(back.ctime, sent.ctime) << c.what;
    EXPECT_EQ(back.sha1, sent.sha1) << c.what;
    EXPECT_EQ(back.subscribe, sent.subscribe) << c.what;
    EXPECT_EQ(back.locked, sent.locked) << c.what;
    EXPECT_EQ(back.role_mask, sent.role_mask) << c.what;
    EXPECT_EQ(back.role_level, sent.role_level) << c.what;
  }
}

TEST(ItemRecordTest, AMemberOfTheWrongKindIsAParameterError) {
  // Each text breaks one member: a string or a negative number for the id, an object for the
  // version, an array for the name, a negative op_version. A negative number is not wrong
  // everywhere: the test above sends file_version as -1 and it is accepted.
  for (const char* bad :
       {R"({"xid":"12"})", R"({"xid":-1})", R"({"file_version":{}})", R"({"name":[1]})", R"({"op_version":-1})"}) {
    CairnInfo item;
    EXPECT_THROW(CairnInfo::FromJson(Parse(bad), item), Json::Exception) << bad;
    // The same text that makes FromJson throw must come out of ParseRequest as a code; an
    // exception escaping from it would fail this line as well.
    EXPECT_EQ(CFileGuard(Parse(bad)).ParseRequest(), Err_ParamError) << bad;
  }
}

// Once an answer can be read, going on needs a boolean false in data.cancel: a missing member, the
// number 0 or an error code all stop the edit. An empty or unreadable answer counts like no
// answer, and the edit goes on.
TEST(ProgressAnswerTest, OnlyAnExplicitFalseCancelGoesOn) {
  struct Case {
    const char* answer;
    bool goOn;
  } cases[] = {
      {R"({"code":0,"data":{"cancel":false}})", true},
      {R"({"code":0,"data":{"cancel":true}})", false},
      {R"({"code":0,"data":{}})", false},
      {R"({"code":0,"data":{"cancel":0}})", false},
      {R"({"code":-1,"msg":"x"})", false},
      {"", true},
      {"not json", true},
  };
  for (const auto& c : cases) EXPECT_EQ(notify::GoOnAfter(RpcResult::FromAnswer(c.answer)), c.goOn) << c.answer;
  // No answer at all: the edit goes on as before.
  for (RpcKind kind : {RpcKind::kAbsent, RpcKind::kRefused, RpcKind::kTimedOut})
    EXPECT_TRUE(notify::GoOnAfter(RpcResult::Failed(kind))) << RpcKindName(kind);
}

// gtest builds a new fixture object for each test, so each has its own CRpcService. What the
// handlers store is read back through GetInstance() and session_state, which are not members of
// this fixture.
class Invoke : public testsupport::HomeTest {
 protected:
  CRpcService service;
};

TEST_F(Invoke, UnknownNamesAndUnreadableTextsAreRefused) {
  Json::Value a = Parse(service._invoke(R"({"func":"unknown","data":{}})"));
  EXPECT_EQ(a["code"].asInt(), -1);
  EXPECT_EQ(a["msg"].asString(), "API not exist!");
  // Compared as raw text, so the spacing inside this answer is part of what is checked; the other
  // answers are parsed first.
  EXPECT_EQ(service._invoke("not json at all"), "{\"code\":-1 ,\"msg\":\"fail to parse input Json data !\"}");
  // Differs from the known "init_user_info" in letter case alone: function names are matched
  // case-sensitively.
  EXPECT_EQ(Parse(service._invoke(R"({"func":"Init_User_Info","data":{}})"))["msg"].asString(), "API not exist!");
}

TEST_F(Invoke, InitUserInfoKeepsTheFirstHostsAndTakesTheLatestToken) {
  auto call = [&](const std::string& host, const std::string& token) {
    Json::Value d;
    d["host_api"] = host;
    d["token"] = token;
    d["CrytoType"] = 1;
    // Derived from the token so that the two calls carry different keys, and so that the one
    // search for "SECRET" in the logs covers the token and the key together.
    d["HexKey"] = "hex-" + token;
    // The dot belongs to the member's name: operator[] takes the key literally and builds no
    // nested "Env" object.
    d["Env.client_key"] = "ck";
    d["Env.user_xid"] = 9;
    d["private_home_xid"] = 100;
    d["user_name"] = "user-NAME-in-request";
    Json::Value req;
    req["func"] = "init_user_info";
    req["data"] = d;
    return Parse(service._invoke(Json::FastWriter().write(req)));
  };
  EXPECT_EQ(call("//first/api", "tok-SECRET-1")["code"].asInt(), 0);
  // A second host that is not taken is no error: the call still answers 0, and its token and key
  // replace the first ones.
  EXPECT_EQ(call("//second/api", "tok-SECRET-2")["code"].asInt(), 0);
  EXPECT_EQ(GLobalData::GetInstance().GetApiHost(), "//first/api");
  TransferCredentials c = session_state::Current();
  EXPECT_EQ(c.token, "tok-SECRET-2");
  EXPECT_EQ(c.cryptoType, 1);
  EXPECT_EQ(c.keyInfo.keyText, "hex-tok-SECRET-2");
  EXPECT_EQ(c.keyInfo.USER, 9u);
  EXPECT_EQ(CUserContext::GetInstance().getUserInfo().cage_home, 100u);
  // The token and the key never reach the log; at the normal level not even
  // the request's other members do, only its name and size.
  std::string logs = AllLogs();
  EXPECT_EQ(logs.find("SECRET"), std::string::npos);
  EXPECT_EQ(logs.find("user-NAME-in-request"), std::string::npos);
  // Shows that the call was logged at all; without it, the two absence checks above would also
  // pass on an empty log.
  EXPECT_NE(logs.find("func=init_user_info"), std::string::npos);

  // A member of the wrong kind fails the call, names the member and stores
  // nothing; a number is no text.
  Json::Value bad = Parse(service._invoke(R"({"func":"init_user_info","data":{"xid":"seven","token":"t-3"}})"));
  EXPECT_EQ(bad["code"].asInt(), -1);
  EXPECT_EQ(bad["msg"].asString(), "\"xid\" is not an id");
  bad = Parse(service._invoke(R"({"func":"init_user_info","data":{"xid":3,"token":3}})"));
  EXPECT_EQ(bad["msg"].asString(), "\"token\" is not a text");
  // The token "t-3" was well formed and came with the bad xid. Finding the older token still here
  // shows that a refused request does not leave its usable members behind.
  EXPECT_EQ(session_state::Current().token, "tok-SECRET-2");
}

TEST_F(Invoke, InitClientContextStoresTheIdentity) {
  Json::Value a = Parse(service._invoke(
      R"({"func":"init_client_context","data":{"clientVersion":"1.2","deviceId":"dev","module_path":"/opt/云盘/"}})"));
  EXPECT_EQ(a["code"].asInt(), 0);
  // Also true when the answer has no "data" member, since reading a missing member gives null.
  EXPECT_TRUE(a["data"].isNull());
  EXPECT_EQ(ClientContext::GetInstance().deviceId(), "dev");
  EXPECT_EQ(ClientContext::GetInstance().modulePath(), Utf8ToWide("/opt/云盘/"));
  EXPECT_EQ(Parse(service._invoke(R"({"func":"init_client_context","data":{"deviceId":{}}})"))["code"].asInt(), -1);
}

TEST(EditPathsTest, OnlyOnePlainNameComponentIsAccepted) {
  struct Case {
    // A std::string and not a char pointer, because one name holds a zero byte. As a C string,
    // "a\0b" would end after "a" and be tested as a harmless name.
    std::string name;
    bool safe;
  } cases[] = {{"report.docx", true},
               {"报告 (1).xlsx", true},
               {".hidden", true},
               {"", false},
               {".", false},
               {"..", false},
               {"../x", false},
               {"a/b", false},
               {"a\\b", false},
               {"/etc/passwd", false},
               {std::string("a\0b", 3), false},
               {"tab\tname", false},
               {std::string(256, 'a'), false},
               {"\xff\xfe.txt", false}};
  // Refusal covers more than separators and dot names: control characters, bytes that are not
  // valid UTF-8 (0xff never occurs in it) and a name of 256 bytes, one more than common Linux file
  // systems allow, are refused too.
  for (const auto& c : cases) EXPECT_EQ(editpaths::IsSafeItemName(c.name), c.safe) << c.name;
}

TEST(EditPathsTest, ItemPathsStayInTheirItemFolder) {
  testsupport::TempHome home;
  std::string root = home.path() + "Data/edit/";
  fs::create_directories(root);
  // The id becomes the folder's name, and the test has not created folder 12 beforehand. Refusals
  // below are reported as an empty string: for id 0, and for a name that climbs out of the folder.
  EXPECT_EQ(editpaths::ItemPath(root, 12, "a.docx"), root + "12/a.docx");
  EXPECT_EQ(editpaths::ItemPath(root, 0, "a.docx"), "");
  EXPECT_EQ(editpaths::ItemPath(root, 12, "../13/a.docx"), "");
  // A folder replaced by a link cannot lead the copy elsewhere.
  fs::create_directories(home.path() + "elsewhere");
  fs::create_directory_symlink(home.path() + "elsewhere", root + "14");
  EXPECT_EQ(editpaths::ItemPath(root, 14, "a.docx"), "");
  // Folder 15 is a real directory, so the refusal below can come only from the file itself being a
  // link.
  fs::create_directories(root + "15");
  // The link's target is never created. A check that follows links would see no file here and
  // accept the path, so the link itself has to be noticed.
  fs::create_symlink(home.path() + "elsewhere/target", root + "15/a.docx");
  EXPECT_EQ(editpaths::ItemPath(root, 15, "a.docx"), "");
}

TEST(EditPathsTest, ExecutablesScriptsAndLaunchersAreNotOpened) {
  testsupport::TempHome home;
  // Writes a real file, since some verdicts depend on the contents. The temporary stream closes at
  // the end of its statement, so the bytes are on disk before the path is returned.
  auto file = [&](const std::string& name, const std::string& bytes) {
    std::string p = home.path() + name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  };
  struct Case {
    std::string name;
    // Some contents hold zero bytes and are built with an explicit length. The "\x7f" and "ELF"
    // literals are kept apart because E is a hex digit and would be read as part of the escape.
    std::string bytes;
    bool open;
  } cases[] = {{"report.docx", "PK\x03\x04", true},
               {"notes.txt", "plain", true},
               {"setup.EXE", "MZ", false},
               {"run.sh", "echo", false},
               {"start.desktop", "[Desktop Entry]", false},
               {"link.lnk", "x", false},
               {"script.js", "x", false},
               {"noext", "#!/bin/sh\n", false},
               {"binary.dat",
                "\x7f"
                "ELF",
                false},
               {"empty.txt", "", true},
               // Data as often as programs: judged by what they hold.
               {"firmware.bin", std::string("\x00\x01\x02\x03", 4), true},
               {"results.out", "12 passed\n", true},
               {"a.out",
                "\x7f"
                "ELF",
                false},
               {"tool.bin", "MZ\x90", false},
               {"helper.bin", std::string("PK\x03\x04", 4) + std::string(26, '\0') + "META-INF/MANIFEST.MF", false},
               {"slides.pptx", std::string("PK\x03\x04", 4) + std::string(26, '\0') + "[Content_Types].xml", true}};
  // The two longer PK samples imitate a ZIP file's start: 4 signature bytes and 26 zeros make up
  // the 30-byte local header, so the first entry's name begins at offset 30. A manifest entry
  // there gets helper.bin refused, while slides.pptx with its content types entry opens.
  // "setup.EXE" shows that an extension's case does not matter, and "noext" that a "#!" start is
  // enough without one.
  for (const auto& c : cases) {
    std::string why;
    EXPECT_EQ(editpaths::MayOpen(file(c.name, c.bytes), why), c.open) << c.name;
  }
}

}  // namespace
