// The media host of the stand-in over plain HTTP: thumbnails that decode as
// pictures, the document preview page, and their error answers.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>

#include "FileServiceProcess.h"
#include "win32/JsonText.h"

using testsupport::FileServiceProcess;

namespace {

using J = Json::Value;

// What the tests compare about a decoded image: its size and the first three channel bytes of its
// top left pixel. They are plain copies, so they stay valid after the loader and its pixels are
// gone.
struct Picture {
  int width = 0, height = 0;
  guchar corner[3] = {0, 0, 0};
};

// Decodes bytes with gdk-pixbuf; nullopt when they are no picture.
std::optional<Picture> Decode(const std::string& bytes) {
  GdkPixbufLoader* l = gdk_pixbuf_loader_new();
  // Both calls have to succeed: write may accept the start of a damaged file, and only close tells
  // that the data ended too early. When write fails, the && skips close.
  bool ok = gdk_pixbuf_loader_write(l, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr) &&
            gdk_pixbuf_loader_close(l, nullptr);
  // The loader owns the pixbuf, so it is not released separately; what is needed from it must be
  // copied out before the unref below.
  GdkPixbuf* p = ok ? gdk_pixbuf_loader_get_pixbuf(l) : nullptr;
  std::optional<Picture> out;
  if (p) {
    Picture pic;
    pic.width = gdk_pixbuf_get_width(p);
    pic.height = gdk_pixbuf_get_height(p);
    const guchar* px = gdk_pixbuf_get_pixels(p);
    std::copy(px, px + 3, pic.corner);
    out = pic;
  }
  g_object_unref(l);
  return out;
}

// A PNG whose header announces width x height pixels, with almost no data.
std::string PngHeader(uint32_t width, uint32_t height) {
  // PNG stores its integers with the high byte first, so 60000 (0xEA60) goes out as 00 00 EA 60.
  auto be32 = [](std::string& o, uint32_t v) {
    for (int sh = 24; sh >= 0; sh -= 8) o += static_cast<char>((v >> sh) & 0xFF);
  };
  // Appends one PNG chunk: length, type, data, checksum. The length counts the data alone while
  // the CRC covers type and data together, which is why the two are joined first.
  auto chunk = [&](std::string& o, const std::string& type, const std::string& data) {
    be32(o, static_cast<uint32_t>(data.size()));
    std::string td = type + data;
    o += td;
    be32(o, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(td.data()), static_cast<uInt>(td.size()))));
  };
  std::string png("\x89PNG\r\n\x1a\n", 8), ihdr;
  be32(ihdr, width);
  be32(ihdr, height);
  // The explicit length keeps the zero bytes; without it the string would end after two bytes.
  // With width and height before them the header data comes to 13 bytes.
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  chunk(png, "IHDR", ihdr);
  chunk(png, "IDAT", std::string("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9));
  chunk(png, "IEND", "");
  return png;
}

class Media : public ::testing::Test {
 protected:
  // A failed ASSERT here makes gtest skip the test body, so the tests can rely on a valid token
  // and on nonzero ids for both files.
  void SetUp() override {
    ASSERT_TRUE(fs_.ok()) << fs_.error();
    token_ = fs_.Login("demo", "demo123");
    ASSERT_FALSE(token_.empty());
    J b;
    b["token"] = token_;
    home_ = fs_.Api("/v1/account/info", b)["data"]["cage_home"].asUInt64();
    // The type argument is 1 for a folder and 0 for a file. A missing "Photos" gives parent 0 to
    // the outer lookup, and the check below then catches a result of 0.
    picture_ = Find(Find(home_, "Photos", 1), "gradient.png", 0);
    readme_ = Find(home_, "readme.txt", 0);
    ASSERT_NE(picture_, 0u);
    ASSERT_NE(readme_, 0u);
  }
  // Looks up a child by name and type under parent. An answer without an xid yields 0, because
  // JsonCpp converts null to 0; callers use 0 as "not found".
  uint64_t Find(uint64_t parent, const std::string& name, int xtype) {
    J b;
    b["token"] = token_;
    b["xid"] = static_cast<Json::UInt64>(parent);
    b["name"] = name;
    b["xtype"] = xtype;
    return fs_.Api("/v1/cairn/level/match", b)["data"]["xid"].asUInt64();
  }
  // rest is inserted as it is, so it must be empty or start with "&". An empty token still sends
  // "token=", which is how the tests make a request without a login.
  std::string Query(const std::string& token, uint64_t xid, const std::string& rest = "") {
    return "?token=" + token + "&xid=" + std::to_string(xid) + rest + "&agent=test%2F1.0";
  }
  FileServiceProcess fs_;
  std::string token_;
  uint64_t home_ = 0, picture_ = 0, readme_ = 0;
};

// The expected sizes follow from one scale, the smallest of w/320, h/200 and 1. For 100 x 100 that
// is 0.3125, and 200 * 0.3125 = 62.5 is rounded to 63; for 400 x 50 it is 0.25, giving 80 x 50;
// for 1024 x 768 both ratios exceed 1, so the size stays.
TEST_F(Media, ThumbnailIsAJpegFittedIntoTheBoxWithoutEnlarging) {
  struct Case {
    std::string path;
    int w, h, want_w, want_h;
  } cases[] = {
      {"/image/view", 100, 100, 100, 63},       // 320 x 200 fitted by width
      {"/image/view", 400, 50, 80, 50},         // fitted by height
      {"/v1/image/view", 1024, 768, 320, 200},  // never enlarged
  };
  for (const auto& c : cases) {
    std::string body;
    ASSERT_EQ(
        fs_.Request("GET",
                    c.path + Query(token_, picture_,
                                   "&width=" + std::to_string(c.w) + "&height=" + std::to_string(c.h) + "&fileVer=0"),
                    "", &body),
        200)
        << c.path << " " << body;
    ASSERT_GE(body.size(), 3u);
    EXPECT_EQ(body.substr(0, 3), std::string("\xFF\xD8\xFF", 3)) << "a JPEG";
    auto pic = Decode(body);
    ASSERT_TRUE(pic) << c.w << "x" << c.h;
    EXPECT_EQ(pic->width, c.want_w);
    EXPECT_EQ(pic->height, c.want_h);
    // The transparent corner of the picture is laid on white, not black.
    EXPECT_GT(pic->corner[0], 200);
    // JPEG is lossy, so the white is checked with a threshold and not as exactly 255.
    EXPECT_GT(pic->corner[1], 200);
  }
  // The token may come as a header instead of in the query.
  std::string body;
  EXPECT_EQ(fs_.Request("GET", "/image/view?xid=" + std::to_string(picture_) + "&width=64&height=64", "", &body,
                        {"X-Auth-Token: " + token_}),
            200);
  EXPECT_TRUE(Decode(body));
}

// Each case expects a pair, the HTTP status and the code in the JSON body. Both are needed: 4001
// comes with 400, 413 and 415 alike, so the code alone would not tell these refusals apart.
TEST_F(Media, ThumbnailFailuresAreJsonWithAnErrorStatus) {
  // Alice has a valid session of her own, so her 404 below comes from the file's ownership and not
  // from a failed login.
  std::string alice = fs_.Login("alice", "alice123");
  ASSERT_FALSE(alice.empty());
  // A picture whose header asks for 60000 x 60000 pixels is refused before
  // they are allocated.
  std::string path = fs_.data_dir() + "/huge.png";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the import below names its path.
  std::ofstream(path, std::ios::binary) << PngHeader(60000, 60000);
  J imp;
  imp["action"] = "import";
  imp["parent"] = static_cast<Json::UInt64>(home_);
  imp["name"] = "huge.png";
  imp["local_path"] = path;
  // The import itself has to succeed, so that the 413 below is the answer of the thumbnail request
  // and not the effect of a missing file.
  ASSERT_EQ(fs_.Hook(imp)["code"].asInt(), 0);
  uint64_t huge = Find(home_, "huge.png", 0);
  struct Case {
    std::string query;
    int status, code;
  } cases[] = {
      {Query("", picture_, "&width=64&height=64"), 401, 2001},
      {Query("bogus", picture_, "&width=64&height=64"), 401, 2001},
      {Query(token_, readme_, "&width=64&height=64"), 415, 4001},  // not a picture
      {Query(alice, picture_, "&width=64&height=64"), 404, 4003},  // another user's file
      {Query(token_, picture_, "&width=64&height=64&fileVer=9"), 404, 4003},
      {Query(token_, home_, "&width=64&height=64"), 400, 4001},  // a folder
      {Query(token_, picture_, "&width=abc&height=64"), 400, 4001},
      {Query(token_, picture_, "&width=0&height=64"), 400, 4001},
      {Query(token_, picture_, "&width=64&height=99999"), 400, 4001},
      {"?token=" + token_ + "&xid=12x&width=64&height=64", 400, 4001},
      {Query(token_, huge, "&width=64&height=64"), 413, 4001},
  };
  for (const auto& c : cases) {
    std::string body;
    EXPECT_EQ(fs_.Request("GET", "/image/view" + c.query, "", &body), c.status) << c.query;
    J env;
    ASSERT_TRUE(jsontext::ParseLenient(body, env)) << c.query << ": " << body;
    EXPECT_EQ(env["code"].asInt(), c.code) << c.query;
    EXPECT_FALSE(Decode(body)) << c.query;
  }
  // A small picture of the same kind still works: the server lives on.
  std::string body;
  EXPECT_EQ(fs_.Request("GET", "/image/view" + Query(token_, picture_, "&width=8&height=8"), "", &body), 200);
}

TEST_F(Media, DocumentPageNamesTheDocumentAndShowsPlainTextEscaped) {
  std::string body;
  ASSERT_EQ(fs_.Request("GET", "/doc/view" + Query(token_, readme_, "&fileVer=1"), "", &body), 200);
  EXPECT_NE(body.find("<title>readme.txt</title>"), std::string::npos) << body;
  EXPECT_NE(body.find("Welcome to the demo space."), std::string::npos) << body;

  // Text with markup is shown as text, never as markup; so is the name.
  J imp;
  imp["action"] = "import";
  imp["parent"] = static_cast<Json::UInt64>(home_);
  imp["name"] = "<b>notes</b>.txt";
  imp["content"] = "a < b && \"c\"\n<script>alert(1)</script>\n";
  ASSERT_EQ(fs_.Hook(imp)["code"].asInt(), 0);
  // The lookup uses the raw name: the store keeps it unchanged, and escaping belongs to the page
  // alone.
  uint64_t notes = Find(home_, "<b>notes</b>.txt", 0);
  ASSERT_EQ(fs_.Request("GET", "/v1/doc/view" + Query(token_, notes), "", &body), 200);
  // The two absence checks would also pass on a page that left the text out, so the two after them
  // require the escaped forms to be there.
  EXPECT_EQ(body.find("<script>"), std::string::npos) << body;
  EXPECT_EQ(body.find("<b>notes"), std::string::npos) << body;
  EXPECT_NE(body.find("&lt;b&gt;notes&lt;/b&gt;.txt"), std::string::npos) << body;
  EXPECT_NE(body.find("a &lt; b &amp;&amp; &quot;c&quot;"), std::string::npos) << body;

  // A binary document is named, not dumped.
  ASSERT_EQ(fs_.Request("GET", "/doc/view" + Query(token_, picture_), "", &body), 200);
  EXPECT_NE(body.find("gradient.png"), std::string::npos);
  EXPECT_NE(body.find("cannot be shown as text"), std::string::npos);
  // A PNG file carries the letters "PNG" in its signature, so finding them would mean that raw
  // bytes reached the page. The file name does not match, as it is in lower case.
  EXPECT_EQ(body.find("PNG"), std::string::npos);

  // Failures are pages with an error status.
  EXPECT_EQ(fs_.Request("GET", "/doc/view" + Query("", readme_), "", &body), 401);
  // Unlike the thumbnail path, which answers failures in JSON, this one answers them in HTML.
  EXPECT_NE(body.find("<html>"), std::string::npos);
  EXPECT_EQ(fs_.Request("GET", "/doc/view" + Query(token_, 99999999), "", &body), 404);
}

}  // namespace
