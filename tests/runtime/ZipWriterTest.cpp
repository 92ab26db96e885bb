// The archive writer: entries from bytes and from files read back with
// minizip's reader, and the faults that leave the archive usable.
#include <gtest/gtest.h>

#include <filesystem>

#include "TempHome.h"
#include "ZipReader.h"
#include "ZipWriter.h"

namespace {

TEST(ZipWriter, EntriesFromBytesAndFilesReadBackWhole) {
  testsupport::TempHome home;
  // More than one piece, so that the piecewise writes join up.
  std::string big(3 * (1u << 20) + 17, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7919 % 251);
  testsupport::WriteAll(home.file("big.bin"), big);
  testsupport::WriteAll(home.file("empty.txt"), "");

  archive::ZipWriter zip(home.file("out.zip"));
  ASSERT_TRUE(zip.IsOpen());
  EXPECT_EQ(zip.AddBytes("a.txt", "hello"), 0);
  EXPECT_EQ(zip.AddBytes("none", ""), 0);
  EXPECT_EQ(zip.AddFile("big.bin", home.file("big.bin")), 0);
  EXPECT_EQ(zip.AddFile("empty.txt", home.file("empty.txt")), 0);
  // An unreadable source is refused and the archive goes on.
  EXPECT_EQ(zip.AddFile("gone", home.file("gone")), archive::ZipWriter::kUnreadable);
  EXPECT_EQ(zip.AddBytes("中文.log", std::string("\x00\xff", 2)), 0);
  EXPECT_TRUE(zip.Close());
  EXPECT_FALSE(zip.Close());
  EXPECT_NE(zip.AddBytes("late", "x"), 0);

  const auto entries = testsupport::ReadZip(home.file("out.zip"));
  const std::multimap<std::string, std::string> want = {
      {"a.txt", "hello"}, {"none", ""}, {"big.bin", big}, {"empty.txt", ""}, {"中文.log", std::string("\x00\xff", 2)}};
  EXPECT_EQ(entries, want);
}

TEST(ZipWriter, AnArchiveThatCannotBeCreatedTakesNothing) {
  testsupport::TempHome home;
  archive::ZipWriter zip(home.file("no/such/folder/out.zip"));
  EXPECT_FALSE(zip.IsOpen());
  EXPECT_NE(zip.AddBytes("a", "b"), 0);
  EXPECT_FALSE(zip.Close());
}

}  // namespace
