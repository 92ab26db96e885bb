/*
 * Checks that a SystemContext record survives saving and loading, that a missing or damaged file
 * gives an error and an emptied record, and that the make-system-context program writes a file the
 * loader accepts. Sample supplies a filled record and ExpectSame compares two records field by
 * field. The file lies in the fixture's home folder, where both the save function and the tool put
 * it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "ChildProcess.h"
#include "HomeTest.h"
#include "SystemContext.h"

namespace {

// Each field is filled, so one lost on the way shows up. The account is not ASCII, and the user id
// needs all 64 bits, so cutting it to 32 would leave 0x12.
SystemContext Sample() {
  SystemContext c;
  c.push_strategy = "mqtt";
  c.topic_prefix = "corp/";
  c.device_id = "dev-1";
  c.account = "张三";
  c.domain_id = "demo";
  c.message_url = "https://files.example/api/v1/msg/poplist";
  c.token = "tok-secret";
  c.user_id = 0xFFFFFFFF00000012ull;
  return c;
}

// Fields are listed by hand: one added to the record goes unchecked until it is added here too.
void ExpectSame(const SystemContext& a, const SystemContext& b) {
  EXPECT_EQ(a.push_strategy, b.push_strategy);
  EXPECT_EQ(a.topic_prefix, b.topic_prefix);
  EXPECT_EQ(a.device_id, b.device_id);
  EXPECT_EQ(a.account, b.account);
  EXPECT_EQ(a.domain_id, b.domain_id);
  EXPECT_EQ(a.message_url, b.message_url);
  EXPECT_EQ(a.token, b.token);
  EXPECT_EQ(a.user_id, b.user_id);
}

class SystemContextFile : public testsupport::HomeTest {};

}  // namespace

TEST_F(SystemContextFile, RoundTripsAndSecondSaveReplacesFirst) {
  // The second record is the shorter one, so text left over from the first save would show in the
  // cleared fields.
  SystemContext before_login = Sample();
  before_login.account.clear();
  before_login.domain_id.clear();
  before_login.token.clear();
  std::string err;
  ASSERT_TRUE(SaveSystemContext(Sample(), err)) << err;
  ASSERT_TRUE(SaveSystemContext(before_login, err)) << err;

  SystemContext back;
  ASSERT_TRUE(LoadSystemContext(back, err)) << err;
  EXPECT_TRUE(err.empty());
  ExpectSame(back, before_login);
  EXPECT_TRUE(back.account.empty() && back.domain_id.empty() && back.token.empty());

  struct stat st {};
  ASSERT_EQ(::stat(SystemContextPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // it holds the token
}

TEST_F(SystemContextFile, MissingOrDamagedFileGivesEmptyRecordAndError) {
  std::string err;
  // Starting from a filled record proves that a failed load empties it rather than leaving it
  // untouched.
  SystemContext back = Sample();
  EXPECT_FALSE(LoadSystemContext(back, err));
  EXPECT_FALSE(err.empty());
  EXPECT_TRUE(back.token.empty());

  // A truncated archive, one of another layout, and one whose text length
  // was damaged into something huge.
  ASSERT_TRUE(SaveSystemContext(Sample(), err));
  std::string whole = testsupport::ReadAll(SystemContextPath());
  std::string huge = whole;
  size_t at = huge.find("dev-1");
  ASSERT_NE(at, std::string::npos);
  // The eight bytes before the text hold its length. Filled with 0x7f they give
  // 0x7f7f7f7f7f7f7f7f, which the loader must refuse without trying to read that much.
  huge.replace(at - 8, 8, std::string(8, '\x7f'));
  for (const std::string& bytes : {whole.substr(0, whole.size() / 2), std::string("not an archive"), huge}) {
    testsupport::WriteAll(SystemContextPath(), bytes);
    back = Sample();
    EXPECT_FALSE(LoadSystemContext(back, err));
    EXPECT_FALSE(err.empty());
    EXPECT_TRUE(back.account.empty());
  }
}

TEST_F(SystemContextFile, UnwritableFolderReportsError) {
  std::string err;
  EXPECT_FALSE(SystemContext::SaveToFile(home.file("no/such/dir/SystemContext.dat"), Sample(), err));
  EXPECT_FALSE(err.empty());
}

TEST_F(SystemContextFile, ToolWritesWhatTheReaderReads) {
  SystemContext want = Sample();
  testsupport::ChildProcess tool({testsupport::BinPath("make-system-context"), home.file("SystemContext.dat"),
                                  "push_strategy=" + want.push_strategy, "topic_prefix=" + want.topic_prefix,
                                  "device_id=" + want.device_id, "account=" + want.account,
                                  "domain_id=" + want.domain_id, "message_url=" + want.message_url,
                                  "token=" + want.token, "user_id=" + std::to_string(want.user_id)});
  // The tool is a separate process, so its file can be read only after it has ended.
  ASSERT_EQ(tool.Wait(std::chrono::seconds(10)), 0);
  std::string err;
  SystemContext back;
  ASSERT_TRUE(LoadSystemContext(back, err)) << err;
  ExpectSame(back, want);

  // The record has no field called colour, and the tool answers an unknown key with exit code 2.
  testsupport::ChildProcess bad({testsupport::BinPath("make-system-context"), home.file("x.dat"), "colour=red"});
  EXPECT_EQ(bad.Wait(std::chrono::seconds(10)), 2);
}
