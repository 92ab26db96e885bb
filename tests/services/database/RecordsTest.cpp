// The table-data records: exact keys and JSON types written, lenient reading,
// the completed-row constructors.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "JsonPullReader.h"
#include "LedgerJson.h"
#include "OnceCall.h"
#include "TableData.h"
#include "win32/JsonText.h"

namespace {

// W and P are the two directions used throughout these tests. W gives compact text with no line
// end and with object keys in sorted order, so comparing two texts compares whole values. P
// answers null for unreadable text instead of throwing, so a typo in a literal below would show up
// as a null value, not as a parse error.
std::string W(const Json::Value& v) { return ledger_json::WriteCompact(v); }
Json::Value P(const std::string& text) { return ledger_json::ParseLenient(text); }

// Each text fixes the key set as well as the values. Sorting is by byte, so uppercase keys come
// before lowercase ones and "token" follows "XID". The starting values that are not zero or empty
// are STATUS 3 for complete, STATUS 1 for download folder, SPACE_TYPE -1 for both parse records
// and locker 1.
TEST(Records, NewRecordsWriteEveryKeyWithTheirDefaults) {
  struct Case {
    const char* record;
    std::function<Json::Value()> write;
    const char* json;
  };
  const Case cases[] = {
      {"upload", [] { return upload_file_table_data().toJson(); },
       R"({"CTIME":0,"ERROR_CODE":0,"FILE_SIZE":0,"FILE_TYPE":0,"ID":0,"MTIME":0,"NAME":"","PATH":"","P_XID":0,)"
       R"("REMOTE_PATH":"","SHA1":"","SPACE_TYPE":0,"STATUS":0,"TASK_ROOT_LOCAL_PATH":"","TRANSFER_SIZE":0,"VERSION":0,"XID":0})"},
      {"download", [] { return download_file_table_data().toJson(); },
       R"({"CTIME":0,"ERROR_CODE":0,"FILE_SIZE":0,"FILE_TYPE":0,"ID":0,"NAME":"","PATH":"","P_XID":0,"SHA1":"",)"
       R"("SPACE_TYPE":0,"STATUS":0,"TEMP_MERGE_FILE":"","TRANSFER_SIZE":0,"VERSION":0,"XID":0,"token":""})"},
      {"complete", [] { return complete_file_table_data().toJson(); },
       R"({"CTASK_TYPE":0,"CTIME":0,"ERROR_CODE":0,"FILE_SIZE":0,"FILE_TYPE":0,"ID":0,"MTIME":0,"NAME":"","PATH":"",)"
       R"("P_XID":0,"SHA1":"","SPACE_TYPE":0,"STATUS":3,"TRANSFER_SIZE":0,"VERSION":0,"XID":0})"},
      {"upload folder", [] { return upload_folder_table_data().toJson(); },
       R"({"CTIME":0,"FULL_PATH":"","ID":0,"NAME":"","P_XID":0,"ROOT_XID":0,"SPACE_TYPE":0,"XID":0})"},
      {"download folder", [] { return download_folder_table_data().toJson(); },
       R"({"CTIME":0,"ERROR_CODE":0,"LOCAL_PATH":"","NAME":"","PXID":0,"SPACE_TYPE":0,"STATUS":1,"TOKEN":"","XID":0})"},
      {"download folder parse", [] { return download_folder_parse_table_data().toJson(); },
       R"({"CTIME":0,"ERROR_CODE":0,"ID":0,"LOCAL_PATH":"","NAME":"","PXID":0,"ROOT_XID":0,"SPACE_TYPE":-1,"TOKEN":"","XID":0})"},
      {"upload folder parse", [] { return upload_folder_parse_table_data().toJson(); },
       R"({"id":0,"local_path":"","name":"","remote_path":"","root_path":"","root_xid":0,"space_type":-1})"},
      {"change message", [] { return file_change_message_table_data().toJson(); },
       R"({"CONTENT":"","FILE_TYPE":0,"ID":0,"NAME":"","OPERATOR":"","OP_TIME":0,"OP_TYPE":0,"P_XID":0,"SPACE_TYPE":0,"STATE":0,"XID":0})"},
      {"online edit", [] { return online_edit_file_table_data().toJson(); },
       R"({"locker":1,"path":"","sha1":"","status":0,"ver":0,"xid":0})"},
  };
  // The whole text is compared, so an added, missing or renamed key fails just as a changed
  // default does.
  for (const auto& c : cases) EXPECT_EQ(c.json, W(c.write())) << c.record;
}

// fromJson assigns every key the record carries, and a missing key reads as zero instead of
// keeping the member's starting value. A complete record starts with STATUS 3 and holds 0 after
// reading "{}". Code that relies on a default must not pass the record through a partial object.
TEST(Records, ReadingAnEmptyObjectGivesZeroesEvenWhereDefaultsDiffer) {
  complete_file_table_data complete;
  complete.fromJson(P("{}"));
  EXPECT_EQ(0, complete.STATUS);
  download_folder_table_data folder;
  folder.fromJson(P("{}"));
  EXPECT_EQ(0, folder.STATUS);
  online_edit_file_table_data edit;
  edit.fromJson(P("{}"));
  EXPECT_EQ(0, edit.locker);
  // The same record is read again, now with the keys present. The xid of -4 shows that this
  // record's ids are signed, unlike the ID of the transfer rows.
  edit.fromJson(P(R"({"locker":0,"xid":-4})"));
  EXPECT_EQ(0, edit.locker);
  EXPECT_EQ(-4, edit.xid);
  download_folder_parse_table_data parse;
  parse.STATUS = 7;  // not carried in JSON, so reading leaves it
  parse.fromJson(P("{}"));
  EXPECT_EQ(7, parse.STATUS);
  // SPACE_TYPE is carried in JSON, so its starting -1 is overwritten with 0, in contrast to STATUS
  // just above.
  EXPECT_EQ(0, parse.SPACE_TYPE);
}

// 18446744073709551615 is the largest unsigned 64-bit value. It fits neither a signed 64-bit
// integer nor, exactly, a double, so any detour through those types would change it.
TEST(Records, ExtremeNumbersRoundTrip) {
  upload_file_table_data up;
  up.ID = 18446744073709551615ull;
  up.VERSION = -1;
  // The text is checked before it is read back, because a writer and a reader with matching
  // mistakes could still round-trip.
  std::string text = W(up.toJson());
  EXPECT_NE(std::string::npos, text.find(R"("ID":18446744073709551615)"));
  EXPECT_NE(std::string::npos, text.find(R"("VERSION":-1)"));
  upload_file_table_data back;
  back.fromJson(P(text));
  EXPECT_EQ(18446744073709551615ull, back.ID);
  EXPECT_EQ(-1, back.VERSION);
}

// This record's keys are lowercase, so "ID":5 must not reach id and "NAME":"x" must not reach
// name.
TEST(Records, KeysAreCaseSensitive) {
  upload_folder_parse_table_data parse;
  parse.fromJson(P(R"({"ID":5,"NAME":"x","id":0})"));
  EXPECT_EQ(0u, parse.id);
  EXPECT_EQ("", parse.name);
  download_file_table_data down;
  // The download record's key is the lowercase "token", so "TOKEN" is passed over. It has an MTIME
  // member but no JSON key for it, so the 9 is dropped and the member stays 0.
  down.fromJson(P(R"({"TOKEN":"upper","token":"lower","MTIME":9})"));
  EXPECT_EQ("lower", down.token);
  EXPECT_EQ(0u, down.MTIME);
}

// A completed row takes its ID and times from the transfer, but sets its own STATUS of 3 and a
// CTASK_TYPE that tells downloads (1) from uploads (0). The two sources differ in how PATH and
// SHA1 are taken over.
TEST(Records, CompletedRowsFromFinishedTransfers) {
  download_file_table_data down;
  down.fromJson(P(R"({"ID":7,"PATH":"C:\\d","NAME":"a.txt","SHA1":"ff","CTIME":12,"TOKEN":"t","XID":3})"));
  complete_file_table_data c = complete_file_table_data::fromDownload(down);
  // For a download, PATH is the folder and NAME is joined to it with a forward slash, even after a
  // backslash path: C:\d and a.txt give C:\d/a.txt.
  EXPECT_EQ("C:\\d/a.txt", c.PATH);
  // The download's SHA1 was "ff", yet the completed row leaves it empty.
  EXPECT_EQ("", c.SHA1);
  EXPECT_EQ(1, c.CTASK_TYPE);
  EXPECT_EQ(3, c.STATUS);
  EXPECT_EQ(12u, c.CTIME);
  EXPECT_EQ(7u, c.ID);

  upload_file_table_data up;
  // An upload's PATH already ends in the file name, so it is taken as it is; joining NAME would
  // give /l/f/f. STATUS 5 and ERROR_CODE 9 are set here to show that neither reaches the completed
  // row.
  up.fromJson(P(R"({"ID":8,"PATH":"/l/f","NAME":"f","SHA1":"AB","MTIME":4,"STATUS":5,"ERROR_CODE":9})"));
  complete_file_table_data u = complete_file_table_data::fromUpload(up);
  EXPECT_EQ("/l/f", u.PATH);
  EXPECT_EQ("AB", u.SHA1);
  EXPECT_EQ(4u, u.MTIME);
  EXPECT_EQ(0, u.CTASK_TYPE);
  EXPECT_EQ(3, u.STATUS);
  EXPECT_EQ(0, u.ERROR_CODE);
}

// A text is not converted to a number, a negative number does not fit the unsigned ID, and a value
// that is neither object nor null has no members to read. Each case surfaces as a Json::Exception
// that a caller can catch.
TEST(Records, WrongTypesAreRejectedWithoutEndingTheProcess) {
  upload_file_table_data up;
  EXPECT_THROW(up.fromJson(P(R"({"FILE_SIZE":"big"})")), Json::Exception);
  EXPECT_THROW(up.fromJson(P(R"({"ID":-1})")), Json::Exception);
  EXPECT_THROW(up.fromJson(P("[1,2]")), Json::Exception);
  online_edit_file_table_data edit;
  EXPECT_THROW(edit.fromJson(P("7")), Json::Exception);
}

// WriteFast ends its text with one line end, which WriteCompact does not. The members are set as
// msg, then code, yet come out sorted.
TEST(Records, AnswerTextIsCompactSortedWithOneLineEnd) {
  Json::Value v;
  v["msg"] = "";
  v["code"] = 0;
  EXPECT_EQ("{\"code\":0,\"msg\":\"\"}\n", ledger_json::WriteFast(v));
  EXPECT_EQ("null\n", ledger_json::WriteFast(Json::Value()));
  EXPECT_TRUE(ledger_json::ParseLenient("not json").isNull());
  // Nesting deeper than the reader's limit is unreadable text too, not an exception.
  EXPECT_TRUE(ledger_json::ParseLenient(std::string(5000, '[') + std::string(5000, ']')).isNull());
}

// A transfer row written straight to text is, byte for byte, what the
// compact writer makes of its JSON value: keys in order, numbers at their
// extremes, and every kind of text the writer escapes (quotes, controls,
// non-ASCII, broken UTF-8, a NUL byte).
TEST(Records, RowsWrittenStraightToTextAreWhatTheCompactWriterWrites) {
  // The broken text holds bytes that never occur in UTF-8, a lead byte with nothing after it, a
  // cut three-byte sequence, an encoded surrogate and a cut four-byte sequence. The last text
  // needs its explicit length of 12, because without it the string would stop at the NUL.
  const std::string texts[] = {
      "",
      "plain /path/with spaces-and_marks.~!@#$%^&*()",
      "quote \" and backslash \\ and slash /",
      std::string("controls \b\f\n\r\t \x01\x1f \x7f"),
      "中文名 é ß 🙂",
      std::string("broken \xff\xfe \xc3 \xe4\xb8 \xed\xa0\x80 \xf0\x9f\x99"),
      std::string("nul \0 inside", 12),
  };
  for (const std::string& t : texts) {
    SCOPED_TRACE(t);
    upload_file_table_data up;
    up.ID = UINT64_MAX;
    up.CTIME = 1;
    // INT64_MIN and INT32_MIN have no positive counterpart in their own types, so a number writer
    // that simply negates the value would overflow here.
    up.VERSION = INT64_MIN;
    up.STATUS = INT32_MIN;
    up.ERROR_CODE = INT32_MAX;
    up.NAME = up.PATH = up.SHA1 = up.REMOTE_PATH = up.TASK_ROOT_LOCAL_PATH = t;
    download_file_table_data down;
    down.CTIME = UINT64_MAX;
    down.VERSION = -1;
    down.NAME = down.PATH = down.TEMP_MERGE_FILE = down.token = t;
    // fromDownload joins PATH and NAME, so this PATH holds the text twice with a slash between. It
    // also empties SHA1, which is why SHA1 is set afterwards.
    complete_file_table_data done = complete_file_table_data::fromDownload(down);
    done.SHA1 = t;
    std::string text;
    ledger_rows::Write(up, text);
    EXPECT_EQ(W(up.toJson()), text);
    // The buffer is emptied between rows so that each comparison sees the text of one row alone.
    text.clear();
    ledger_rows::Write(down, text);
    EXPECT_EQ(W(down.toJson()), text);
    text.clear();
    ledger_rows::Write(done, text);
    EXPECT_EQ(W(done.toJson()), text);
  }
}

// Rows read straight from text are the rows fromJson reads from the parsed
// value: the same fields, or the same failure, for every record.
TEST(Records, RowsReadFromTextAreTheRowsReadFromTheParsedValue) {
  // No expected results are listed, because fromJson on the parsed value decides them. The number
  // cases sit at or just past type limits: 2147483648 is one above the largest int32, and
  // 4294967297 is 2^32 + 1. With {"NAME":[1],"NAME":"later"} the last member counts, so a
  // streaming reader must not fail on the first one. Where several fields are wrong, both readers
  // must report the same one, although the stream meets them in text order.
  const std::string texts[] = {
      "{}",
      "null",
      "7",
      "[]",
      R"("row")",
      R"({"ID":18446744073709551615,"XID":-0,"VERSION":-9223372036854775808,"STATUS":2147483647,"P_XID":12})",
      R"({"NAME":"a\"b\\c\/\u00e9\ud83d\ude00\u0000z\b\f\n\r\t","PATH":5,"SHA1":true,"token":1.5e3,"TOKEN":-2})",
      R"({"STATUS":2147483648})",
      R"({"FILE_SIZE":-1})",
      R"({"FILE_SIZE":1e30})",
      R"({"FILE_SIZE":12.9,"VERSION":-3.7,"SPACE_TYPE":-2147483648})",
      R"({"NAME":[1],"NAME":"later"})",
      R"({"NAME":"first","NAME":{}})",
      R"({"ID":"12"})",
      R"({"FILE_SIZE":"big","NAME":[],"ID":-1})",
      R"({"CTIME":true,"STATUS":false,"ERROR_CODE":null,"NAME":null})",
      R"({"unknown":{"deep":[1,{"x":null}],"s":"\u0041"},"ID":3,"N\u0041ME":"escaped key"})",
      R"({"id":4,"xid":-5,"ver":3,"locker":4294967297,"name":"n","space_type":"7","root_xid":18446744073709551615})",
      R"({"xid":9223372036854775808})",
      R"({"locker":-4294967297,"status":1e9,"path":"p","sha1":"s"})",
      R"({"FULL_PATH":"/a","LOCAL_PATH":"/b","CONTENT":"c","OPERATOR":"o","OP_TIME":5,"PXID":6,"ROOT_XID":7})",
      " /* leading */ {\"NAME\":\"x\",} // trailing",
      // Rows as the writers write them, and rows just beside that form.
      R"({"CTIME":0,"ID":999999999999999999,"NAME":"n","PATH":"","STATUS":2147483647,"token":"t","xid":7,"ver":8})",
      R"({"ID":1000000000000000000,"VERSION":9999999999999999999})",
      R"({"ID":1,"ERROR_CODE":2147483648})",
      R"({"locker":4294967297,"status":2147483647,"path":"p"})",
      R"({"NAME":"a","NAME":"b","ID":1,"ID":2,"unknown":"u","other":7})",
      R"({"NAME":5,"ID":"7"})",
      R"({"ID":1 ,"NAME":"x"})",
      R"({"ID":-1,"NAME":"x"})",
      R"({"ID":1,"NAME":"a\u0041"})",
  };
  // The row argument serves only to name the record type. Every text goes to every record, so keys
  // that one record knows are unknown members to another, and both situations get compared.
  auto check = [&](auto row, const char* record) {
    using R = decltype(row);
    for (const std::string& text : texts) {
      SCOPED_TRACE(std::string(record) + " " + text);
      std::string parsedRow, parsedError;
      try {
        R r;
        r.fromJson(P(text));
        parsedRow = W(r.toJson());
      } catch (const Json::Exception& e) {
        parsedError = e.what();
      }
      std::string streamedRow, streamedError;
      try {
        R r;
        // Read and finish stay inside one try block, so a failure from either is recorded the same
        // way.
        ledger_json::PullReader in(text);
        ledger_rows::Read(in, r);
        in.finish();
        streamedRow = W(r.toJson());
      } catch (const Json::Exception& e) {
        streamedError = e.what();
      }
      // The messages are compared before the rows. Two empty messages mean that neither reader
      // threw. After a failure the rows are not compared, since no row text was produced.
      EXPECT_EQ(parsedError, streamedError);
      if (parsedError.empty()) {
        EXPECT_EQ(parsedRow, streamedRow);
      }
    }
  };
  check(upload_file_table_data(), "upload");
  check(download_file_table_data(), "download");
  check(complete_file_table_data(), "complete");
  check(upload_folder_table_data(), "upload folder");
  check(download_folder_table_data(), "download folder");
  check(download_folder_parse_table_data(), "download folder parse");
  check(upload_folder_parse_table_data(), "upload folder parse");
  check(file_change_message_table_data(), "change message");
  check(online_edit_file_table_data(), "online edit");
}

// What jsoncpp's lenient reader took the pull reader reads to the same
// value; what it could not read, and text after the value, is refused.
TEST(JsonPullReader, ReadsWhatTheLenientReaderReadAndRefusesTheRest) {
  // The number lists cross the integer limits: 18446744073709551616 is one past the largest
  // unsigned 64-bit value. The remaining cases keep leniencies that callers may depend on:
  // comments, one trailing comma, a raw tab in a string, a lone low surrogate, a byte order mark
  // and a repeated key.
  const std::string same[] = {
      R"([1,-2,3.5,-0,0,9223372036854775807,9223372036854775808,18446744073709551615,18446744073709551616])",
      R"([-9223372036854775808,-9223372036854775809,1e3,1E-3,2.5e+2,0.1,1e308,-1e308,4.9e-324])",
      R"({"a":{"b":[null,true,false,{}]},"a":2,"":"","k\u0000":"v"})",
      R"(["\u00e9\ud83d\ude00\udc00","tab	here","\/\"\\"])",
      " /* c */ [1,2,] // x\n",
      "\xEF\xBB\xBF{}",
      R"("just text")",
      "null",
      std::string(999, '[') + std::string(999, ']'),
  };
  for (const std::string& text : same) {
    SCOPED_TRACE(text.substr(0, 80));
    Json::Value parsed;
    // This guards the comparison, since an entry that the lenient reader cannot read does not
    // belong in this list.
    ASSERT_TRUE(jsontext::ParseLenient(text, parsed));
    EXPECT_EQ(W(parsed), W(ledger_json::ParseRequest(text)));
  }
  // Several entries are near neighbours of accepted ones. [1,2,] is read but [,] and [1,,2] are
  // not, 4.9e-324 is read but 1e-400 is not, a lone low surrogate is read but a lone high one is
  // not, and 999 nested arrays are read but 1001 are not.
  const std::string refused[] = {
      "",
      "  ",
      "not json",
      "[1,2",
      R"({"a":1)",
      R"({"a" 1})",
      "{a:1}",
      "[1 2]",
      "[1,,2]",
      "[,]",
      "01",
      "1.",
      ".5",
      "-",
      "1e",
      "+1",
      R"("abc)",
      R"("\x")",
      R"("\u12")",
      R"("\ud800")",
      R"("\ud800\u0041")",
      "tru",
      "nul",
      "[1]]",
      "{} x",
      "/x",
      "/* open",
      "'a'",
      "NaN",
      "Infinity",
      "1e400",
      "-1e400",
      "1e-400",
      "{\"a\":1}{}",
      std::string(1001, '[') + std::string(1001, ']'),
  };
  for (const std::string& text : refused) {
    SCOPED_TRACE(text.substr(0, 80));
    EXPECT_THROW(ledger_json::ParseRequest(text), ledger_json::SyntaxError);
  }
  // A row cut or mistyped inside is refused as the whole text is, where it is.
  for (const std::string text : {R"({"ID":01})", R"({"ID":1,"NAME":"x")", R"({"NAME":"x)", R"({"ID":12)"}) {
    SCOPED_TRACE(text);
    std::string whole, row;
    try {
      ledger_json::ParseRequest(text);
    } catch (const ledger_json::SyntaxError& e) {
      whole = e.what();
    }
    try {
      download_file_table_data r;
      ledger_json::PullReader in(text);
      ledger_rows::Read(in, r);
      in.finish();
    } catch (const ledger_json::SyntaxError& e) {
      row = e.what();
    }
    // Without this check, two readers that both accepted the text would compare equal as empty
    // messages.
    EXPECT_NE("", whole);
    EXPECT_EQ(whole, row);
  }
  try {
    ledger_json::ParseRequest(R"([{"NAME":"x"},{"NAME":)");
    // Reaching this line means nothing was thrown; without it the test would pass silently.
    ADD_FAILURE() << "a cut text was read";
  } catch (const ledger_json::SyntaxError& e) {
    // The offset counts from zero. The text is 22 characters long, so 22 is the position just past
    // its end.
    EXPECT_STREQ("the request is not JSON: a value expected, the text ended at offset 22", e.what());
  }
}

// A call made once: the head that Wrap writes is the compact writer's text,
// and Unwrap reads any head the lenient reader reads the same way, whether
// or not it has the plain form that is read without a JSON value.
TEST(OnceCall, HeadsAreWrittenAndReadAsTheJsonWritersAndReadersDo) {
  for (const auto& [func, id] :
       std::vector<std::pair<std::string, std::string>>{{"updateDownloadFileStatus", "0a1b2c3d4e5f6a7b-12"},
                                                        {"a\"quoted\\name", "id with blanks"},
                                                        {"tab\tname", "\xe4\xb8\xad"}}) {
    Json::Value head(Json::objectValue);
    head["func"] = func;
    head["id"] = id;
    // The remainder contains a line end of its own, so Unwrap has to split at the first one only.
    // Line ends inside func or id would be escaped in the head and cannot be mistaken for that
    // split.
    const std::string body = ledger_once::Wrap(func, id, "{\"id\":7}\nsecond line");
    EXPECT_EQ(body, ledger_json::WriteCompact(head) + "\n{\"id\":7}\nsecond line");
    std::string f, i, r;
    ASSERT_TRUE(ledger_once::Unwrap(body, f, i, r)) << body;
    EXPECT_EQ(f, func);
    EXPECT_EQ(i, id);
    EXPECT_EQ(r, "{\"id\":7}\nsecond line");
  }
  struct Case {
    std::string body;
    bool ok;
    std::string func, id;
  };
  // Only the head is JSON; the "R" after the line end is passed through untouched. Both func and
  // id must be present as strings, and func must not be empty.
  const Case cases[] = {
      {"{\"id\":\"7\",\"func\":\"f\"}\nR", true, "f", "7"},                      // members in another order
      {"{\"func\":\"f\",\"id\":\"7\",\"n\":5,\"x\":\"y\"}\nR", true, "f", "7"},  // more members
      {"{\"func\":\"f\",\"func\":\"g\",\"id\":\"7\"}\nR", true, "g", "7"},       // the last one counts
      {" { \"func\" : \"f\", \"id\" : \"7\" } \nR", true, "f", "7"},             // blanks
      {"{\"func\":\"f\\u0041\",\"id\":\"7\"}\nR", true, "fA", "7"},              // an escape
      {"{\"func\":\"f\",\"id\":7}\nR", false, "", ""},                           // a number for the id
      {"{\"func\":5,\"id\":\"7\"}\nR", false, "", ""},
      {"{\"func\":\"f\"}\nR", false, "", ""},              // no id
      {"{\"func\":\"\",\"id\":\"7\"}\nR", false, "", ""},  // an empty name
      {"{\"func\":\"f\",\"id\":\"7\"}", false, "", ""},    // no line end
      {"[\"func\",\"id\"]\nR", false, "", ""},
      {"not json\nR", false, "", ""},
  };
  for (const Case& c : cases) {
    std::string f, i, r;
    ASSERT_EQ(ledger_once::Unwrap(c.body, f, i, r), c.ok) << c.body;
    // For a refused body only the return value is checked, so callers should not rely on the
    // output strings after a false.
    if (!c.ok) continue;
    EXPECT_EQ(f, c.func) << c.body;
    EXPECT_EQ(i, c.id) << c.body;
    EXPECT_EQ(r, "R") << c.body;
  }
}

}  // namespace
