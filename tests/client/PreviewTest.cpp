// Previews against the stand-in's media host, headless: the thumbnail
// loader (cache names and addresses, one fetch then the cache, five at
// once, failures that are retried and never cached, login required,
// cancelled records), the picture viewer (strips of 1, 4 and 20 pictures,
// navigation, slot clicks, turns, download, a viewer closed while its
// pictures load, snapshots in both languages) and the document preview
// window on the recording web back-end (address, capture guard, close).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "AppTestSupport.h"
#include "CefWebCtrl.h"
#include "FilePreviewDlg.h"
#include "FormTestSupport.h"
#include "ImageUI.h"
#include "PictureViewDlg.h"
#include "PreviewTestSupport.h"
#include "RecordingServer.h"
#include "StringHelper.h"
#include "TestData.h"
#include "ThumbnailLoader.h"
#include "capveil/Capveil.h"
#include "kernel/FolderBrowser.h"
#include "ui/UIlib.h"
#include "web/WebRuntime.h"
#include "web/WebView.h"

using namespace std::chrono;
using formtest::Pump;
namespace fs = std::filesystem;

namespace {

// What the callbacks of a loader's requests told.
struct Answers {
  // Guards got: WaitFor reads Count from the test thread while a loader may be adding an answer
  // from a thread of its own.
  std::mutex lock;
  std::vector<std::pair<uint64_t, ErrorNo>> got;
  void Add(uint64_t xid, ErrorNo r) {
    std::lock_guard<std::mutex> g(lock);
    got.emplace_back(xid, r);
  }
  size_t Count() {
    std::lock_guard<std::mutex> g(lock);
    return got.size();
  }
  ErrorNo ResultOf(uint64_t xid) {
    std::lock_guard<std::mutex> g(lock);
    // The first match wins. When one picture is asked for twice through the same Answers, the
    // later result stays hidden behind the earlier one, which is why the retry checks read
    // got.back() instead.
    for (auto& [x, r] : got)
      if (x == xid) return r;
    return static_cast<ErrorNo>(-1);
  }
};

// Polls by sleeping and runs no window messages, so it suits work that other threads finish. A
// test that waits for a viewer to take in its pictures needs Pump instead, or the wait would run
// to its limit.
bool WaitFor(const std::function<bool()>& done, milliseconds limit = milliseconds(10000)) {
  auto end = steady_clock::now() + limit;
  while (steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(milliseconds(5));
  }
  // One last look after the deadline, so a condition that came true during the final sleep still
  // counts.
  return done();
}

class PreviewWorld : public apptest::AppHomeTest {
 protected:
  void SetUp() override {
    apptest::AppHomeTest::SetUp();
    ASSERT_TRUE(stand_in.ok()) << stand_in.error();
    ASSERT_TRUE(world.Login());
    cache = home.file("Data/thumbnail_img");
    scratch = home.file("scratch");
    fs::create_directories(cache);
    fs::create_directories(scratch);
  }
  // The callback holds a reference to answers, not a copy. The Answers object has to live until
  // the record is answered or cancelled, or until the loader is gone.
  ThumbnailImagePtr Want(const CairnInfoPtr& item, Answers& answers, int w = 256, int h = 192) {
    auto r = std::make_shared<ThumbnailImage>(item->xid, item->file_version, w, h);
    r->done = [&answers](uint64_t xid, int e) { answers.Add(xid, static_cast<ErrorNo>(e)); };
    return r;
  }
  // Each call gives a loader with an empty name map over the same cache folder, which is how the
  // tests play a new run of the program. The folder is set before Start, so the first request
  // already has a place to look.
  std::unique_ptr<CThumbnailLoader> MakeLoader(std::function<void()> onLogin = [] {}) {
    CThumbnailLoader::Options o;
    o.onLoginRequired = std::move(onLogin);
    auto loader = std::make_unique<CThumbnailLoader>(o);
    loader->SetFolder(Utf8ToWide(cache));
    EXPECT_TRUE(loader->Start());
    return loader;
  }
  int64_t Fetches() { return stand_in.Counter("/image/view"); }
  // Lists whatever lies in the folder, so a leftover partial file would show up as an extra name.
  // Directory order is unspecified, hence the sort.
  std::vector<std::string> CacheFiles() {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(cache)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  testsupport::FileServiceProcess stand_in;
  // Keeps a reference to stand_in, so it is declared after it and destroyed before it.
  previewtest::PictureWorld world{stand_in};
  std::string cache;
  std::string scratch;
};

// ------------------------------------------------------------ the loader

TEST(ThumbnailNames, CacheNamesAndTheAddressCarryNoSecretAndEncodeEveryValue) {
  EXPECT_EQ(CThumbnailLoader::CacheFileName(42, 7), L"42_7.jpg");
  // Version 0 leaves the suffix out altogether instead of giving 42_0.jpg.
  EXPECT_EQ(CThumbnailLoader::CacheFileName(42, 0), L"42.jpg");
  // The largest 64-bit number shows that the xid is written as unsigned; a signed conversion would
  // print -1.
  EXPECT_EQ(CThumbnailLoader::CacheFileName(18446744073709551615ull, 3), L"18446744073709551615_3.jpg");

  ThumbnailImage image(42, 7, 1024, 768);
  // The agent is chosen to break a careless query: a bare & would begin a new parameter, a bare #
  // would cut off the rest of the address, and the space has to become %20. The host comes with
  // its slashes but no scheme, which the flag supplies.
  const std::string a = CThumbnailLoader::MakeAddress("//media.example:8443", true, image, "Corvanta/1.0 (x; a&b=c#d)");
  EXPECT_EQ(a,
            "https://media.example:8443/image/view?xid=42&width=1024&height=768&fileVer=7&agent="
            "Corvanta%2F1.0%20%28x%3B%20a%26b%3Dc%23d%29");
  EXPECT_EQ(a.find("token"), std::string::npos);
  EXPECT_EQ(a.find('#'), std::string::npos);
  EXPECT_EQ(a.find(' '), std::string::npos);
}

TEST_F(PreviewWorld, APictureIsFetchedOnceThenServedFromTheCacheInThisRunAndTheNext) {
  auto pictures = world.Pictures(1, scratch);
  ASSERT_EQ(pictures.size(), 1u);
  Answers answers;
  {
    // This loader ends with the block and its name map goes with it, so the one made below can
    // know the picture only from the file on disk.
    auto loader = MakeLoader();
    auto first = Want(pictures[0], answers);
    loader->Request(world.token, 0, first);
    ASSERT_TRUE(WaitFor([&] { return answers.Count() == 1; }));
    EXPECT_EQ(answers.ResultOf(pictures[0]->xid), Err_None);
    const std::string path = first->LocalPath();
    EXPECT_EQ(path,
              cache + "/" + WideToUtf8(CThumbnailLoader::CacheFileName(pictures[0]->xid, pictures[0]->file_version)));
    EXPECT_TRUE(DuiLib::IsUsableImageFile(path));
    EXPECT_EQ(Fetches(), 1);

    // Answered before Request returns, from the name map, without a fetch.
    auto again = Want(pictures[0], answers);
    loader->Request(world.token, 0, again);
    EXPECT_EQ(answers.Count(), 2u);
    EXPECT_EQ(again->LocalPath(), path);
  }
  // A new run finds the file on disk.
  auto loader = MakeLoader();
  auto third = Want(pictures[0], answers);
  loader->Request(world.token, 0, third);
  // No wait is needed here: a usable file on disk is answered before Request returns, just like a
  // name the loader already knows.
  EXPECT_EQ(answers.Count(), 3u);
  EXPECT_EQ(Fetches(), 1);
  // Only the finished picture is in the folder: no partial files left.
  EXPECT_EQ(CacheFiles().size(), 1u);
  // The token never reached a log.
  EXPECT_EQ(AllLogs().find(world.token), std::string::npos);
}

TEST_F(PreviewWorld, AtMostFiveDownloadsRunAtOnce) {
  // Ten is twice the limit of five, so the downloads need exactly two full rounds.
  auto pictures = world.Pictures(10, scratch, 200, 150);
  ASSERT_EQ(pictures.size(), 10u);
  ASSERT_TRUE(stand_in.ResetHooks());
  constexpr int kDelayMs = 400;
  ASSERT_TRUE(stand_in.Delay("/image/view", kDelayMs, -1));
  Answers answers;
  auto loader = MakeLoader();
  const auto start = steady_clock::now();
  // The test keeps no pointer to these records. The shared pointer handed over has to keep them
  // alive until their callbacks have run.
  for (auto& p : pictures) loader->Request(world.token, 0, Want(p, answers));
  ASSERT_TRUE(WaitFor([&] { return answers.Count() == 10; }, milliseconds(20000)));
  const auto took = duration_cast<milliseconds>(steady_clock::now() - start).count();
  for (auto& p : pictures) EXPECT_EQ(answers.ResultOf(p->xid), Err_None);
  // Ten delayed answers five at a time need two rounds; one at a time they
  // would need ten.
  EXPECT_GE(took, 2 * kDelayMs - 50);
  EXPECT_LT(took, 10 * kDelayMs);
  const Json::Value counters = stand_in.Counters();
  // Ten requests over at most five connections also means that connections are used again rather
  // than opened for each picture.
  EXPECT_LE(counters["#connections"].asInt(), 5);
  EXPECT_EQ(Fetches(), 10);
}

// Whatever is not a 200 answer with a picture in it is a failure: nothing
// is cached, and the next request for the picture fetches it again.
TEST_F(PreviewWorld, FailedFetchesAreNotCachedAndTheNextRequestRetries) {
  auto pictures = world.Pictures(1, scratch);
  ASSERT_EQ(pictures.size(), 1u);
  struct Case {
    const char* what;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"a gateway error", 502, ""},
      {"an error page that is no JSON", 500, "<html><body>Internal error</body></html>"},
      {"a 200 answer that is no picture", 200, "<html>not a picture</html>"},
      {"a 200 answer with half a JPEG", 200, std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10)},
  };
  auto loader = MakeLoader();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(stand_in.ResetHooks());
    // The last argument limits the forced answer to one request, so the retry below meets the real
    // picture.
    ASSERT_TRUE(stand_in.ForceStatusBody("/image/view", c.status, c.body, 1));
    Answers answers;
    auto failed = Want(pictures[0], answers);
    loader->Request(world.token, 0, failed);
    ASSERT_TRUE(WaitFor([&] { return answers.Count() == 1; }));
    EXPECT_NE(answers.ResultOf(pictures[0]->xid), Err_None);
    // A failed record must not name a file, or its owner would try to show a picture that is not
    // there.
    EXPECT_TRUE(failed->LocalPath().empty());
    EXPECT_TRUE(CacheFiles().empty());

    auto retry = Want(pictures[0], answers);
    loader->Request(world.token, 0, retry);
    ASSERT_TRUE(WaitFor([&] { return answers.Count() == 2; }));
    // ResultOf would return the first, failed answer for this xid. Reading got without its lock
    // works here because Count has already seen both answers and no other request is open.
    EXPECT_EQ(answers.got.back().second, Err_None);
    // One failed fetch and one good one. The number holds for every case because ResetHooks starts
    // the count again at the top of the loop.
    EXPECT_EQ(Fetches(), 2);
    // The retry has put the picture into the cache. Left there, it would answer the next case from
    // disk and the forced reply would never be asked for.
    fs::remove_all(cache);
    fs::create_directories(cache);
    loader = MakeLoader();  // a new run: the name map starts empty
  }
  EXPECT_EQ(AllLogs().find(world.token), std::string::npos);
}

TEST_F(PreviewWorld, AnEmptyOrDamagedCacheFileCountsAsMissing) {
  auto pictures = world.Pictures(2, scratch);
  ASSERT_EQ(pictures.size(), 2u);
  const auto name0 = WideToUtf8(CThumbnailLoader::CacheFileName(pictures[0]->xid, pictures[0]->file_version));
  const auto name1 = WideToUtf8(CThumbnailLoader::CacheFileName(pictures[1]->xid, pictures[1]->file_version));
  testsupport::WriteAll(cache + "/" + name0, "");
  // The file begins like a JPEG but holds no picture, so a check that the file exists, has a size
  // or starts with the right bytes would wrongly accept it.
  testsupport::WriteAll(cache + "/" + name1, std::string("\xFF\xD8\xFF\xE0garbage", 11));
  Answers answers;
  auto loader = MakeLoader();
  loader->Request(world.token, 0, Want(pictures[0], answers));
  loader->Request(world.token, 0, Want(pictures[1], answers));
  ASSERT_TRUE(WaitFor([&] { return answers.Count() == 2; }));
  EXPECT_EQ(answers.ResultOf(pictures[0]->xid), Err_None);
  EXPECT_EQ(answers.ResultOf(pictures[1]->xid), Err_None);
  EXPECT_EQ(Fetches(), 2);
  // The fetched picture has replaced the damaged file under the same name.
  EXPECT_TRUE(DuiLib::IsUsableImageFile(cache + "/" + name1));
  // Damaged after this run saw it: the name map does not vouch for it.
  testsupport::WriteAll(cache + "/" + name1, "damaged later");
  loader->Request(world.token, 0, Want(pictures[1], answers));
  ASSERT_TRUE(WaitFor([&] { return answers.Count() == 3; }));
  EXPECT_EQ(answers.got.back().second, Err_None);
  EXPECT_EQ(Fetches(), 3);
}

TEST_F(PreviewWorld, LoginRequiredAsksForTheAccountSwitchInsteadOfAnswering) {
  auto pictures = world.Pictures(1, scratch);
  ASSERT_EQ(pictures.size(), 1u);
  std::atomic<int> switches{0};
  Answers answers;
  auto loader = MakeLoader([&] { ++switches; });
  // The token expires on the server while the client goes on using it, so the loader learns of it
  // only from the answer to its fetch.
  ASSERT_TRUE(stand_in.ExpireToken(world.token));
  loader->Request(world.token, 0, Want(pictures[0], answers));
  ASSERT_TRUE(WaitFor([&] { return switches.load() == 1; }));
  // The switch may be reported before the request is taken off the list. Only when nothing is
  // pending does a count of zero answers show that no callback is still to come.
  ASSERT_TRUE(WaitFor([&] { return loader->PendingCount() == 0; }));
  EXPECT_EQ(answers.Count(), 0u);
  EXPECT_TRUE(CacheFiles().empty());
}

TEST_F(PreviewWorld, ACancelledRecordGetsNoCallbackAndNothingIsWritten) {
  auto pictures = world.Pictures(2, scratch);
  ASSERT_EQ(pictures.size(), 2u);
  // The 300 ms delay keeps the first download open well past the 50 ms sleep below, so the cancel
  // falls in the middle of it.
  ASSERT_TRUE(stand_in.Delay("/image/view", 300, -1));
  Answers answers;
  auto loader = MakeLoader();
  auto cancelled = Want(pictures[0], answers);
  loader->Request(world.token, 0, cancelled);
  std::this_thread::sleep_for(milliseconds(50));  // its download is under way
  cancelled->cancelled = true;
  loader->Request(world.token, 0, Want(pictures[1], answers));
  // Both conditions are needed: the second picture's answer alone would not show that the
  // cancelled download has ended, and a file it wrote later would escape the check of the folder.
  ASSERT_TRUE(WaitFor([&] { return answers.Count() == 1 && loader->PendingCount() == 0; }));
  EXPECT_EQ(answers.got[0].first, pictures[1]->xid);
  EXPECT_EQ(CacheFiles().size(), 1u);
}

TEST_F(PreviewWorld, ACacheFolderThatCannotBeWrittenGivesResultTen) {
  auto pictures = world.Pictures(1, scratch);
  ASSERT_EQ(pictures.size(), 1u);
  Answers answers;
  auto loader = MakeLoader();
  // The folder is changed on a running loader and is not created by it: the fetch can succeed, but
  // the file has nowhere to go.
  loader->SetFolder(Utf8ToWide(home.file("no/such/folder")));
  loader->Request(world.token, 0, Want(pictures[0], answers));
  ASSERT_TRUE(WaitFor([&] { return answers.Count() == 1; }));
  EXPECT_EQ(answers.ResultOf(pictures[0]->xid), Err_Local_FileSystem);
}

// The token goes with a thumbnail request to the media host only: a
// redirect to another origin reaches nobody and answers 47, and nothing is
// cached; one within the media host is followed, token and all, and the
// picture arrives. Redirects are followed to HTTPS only, so the media host
// here is an HTTPS stand-in, and the other host holds a certificate of its
// CA: trusted, so that only the redirect rule keeps the request from it.
TEST_F(PreviewWorld, ARedirectElsewhereGetsNeitherTheRequestNorTheToken) {
  testsupport::FileServiceOptions tls;
  tls.tls = true;
  testsupport::FileServiceProcess media(tls);
  ASSERT_TRUE(media.ok()) << media.error();
  previewtest::PictureWorld secure{media};
  ASSERT_TRUE(secure.Login());
  // Has to come after Login, which sets the media host and turns HTTPS off. In the other order the
  // loader would speak plain HTTP to a TLS server.
  GLobalData::GetInstance().SetUseHttps(true);
  GLobalData::GetInstance().SetCaFile(media.ca_file());
  // These settings belong to the whole process. A destructor puts them back even when an ASSERT
  // leaves the test early, so later tests do not inherit HTTPS or a CA file that is gone.
  struct Restore {
    ~Restore() {
      GLobalData::GetInstance().SetUseHttps(false);
      GLobalData::GetInstance().SetCaFile("");
    }
  } restore;
  auto pictures = secure.Pictures(1, scratch);
  ASSERT_EQ(pictures.size(), 1u);
  testsupport::RecordingServer other(fs::path(media.ca_file()).parent_path().string());
  ASSERT_TRUE(other.ok());
  auto loader = MakeLoader();
  Answers answers;
  ASSERT_TRUE(media.Redirect("/image/view", other.origin()));
  auto refused = Want(pictures[0], answers);
  loader->Request(secure.token, 0, refused);
  ASSERT_TRUE(WaitFor([&] { return answers.Count() == 1; }));
  // Lists what reached the other host, headers included, so that a failure shows at once whether
  // the token went along. With no requests the loop adds no failure.
  for (const auto& r : other.Requests()) {
    std::string seen;
    for (const auto& [name, value] : r.headers) seen += name + ": " + value + "\n";
    ADD_FAILURE() << "the other host got " << r.method << " " << r.target << "\n" << seen;
  }
  EXPECT_EQ(answers.ResultOf(pictures[0]->xid), Err_Redirect_Refused);
  EXPECT_TRUE(refused->LocalPath().empty());
  EXPECT_TRUE(CacheFiles().empty());

  // An empty origin keeps the redirect within the media host, the kind that has to be followed.
  ASSERT_TRUE(media.Redirect("/image/view", ""));
  auto followed = Want(pictures[0], answers);
  loader->Request(secure.token, 0, followed);
  ASSERT_TRUE(WaitFor([&] { return answers.Count() == 2; }));
  EXPECT_EQ(answers.got.back().second, Err_None);
  EXPECT_TRUE(DuiLib::IsUsableImageFile(followed->LocalPath()));
  // One request that was refused its redirect, one that was redirected within the host, and the
  // one that followed it: three in all.
  EXPECT_EQ(media.Counter("/image/view"), 3);
  EXPECT_TRUE(other.Requests().empty());
}

// ------------------------------------------------------------ the viewer

TEST(PictureStrip, WhichPicturesTheNineSlotsShow) {
  struct Case {
    int n, c;
    PictureStrip want;
  };
  // The four numbers are the first and last picture and the first and last slot. Up to nine
  // pictures are centred from slot (9 - n) / 2, rounded down: 4 pictures start at slot 2. Beyond
  // nine, the strip starts four before the current picture, held between 0 and n - 9: for 20
  // pictures, current 15 gives 11, current 2 gives 0 and current 19 gives 11.
  const Case cases[] = {
      {1, 0, {0, 0, 4, 4}},     {4, 1, {0, 3, 2, 5}},  {9, 8, {0, 8, 0, 8}},  {20, 15, {11, 19, 0, 8}},
      {20, 2, {0, 8, 0, 8}},    {20, 4, {0, 8, 0, 8}}, {20, 5, {1, 9, 0, 8}}, {20, 8, {4, 12, 0, 8}},
      {20, 19, {11, 19, 0, 8}}, {10, 6, {1, 9, 0, 8}},
  };
  for (const Case& c : cases) EXPECT_EQ(LayoutPictureStrip(c.n, c.c), c.want) << c.n << " pictures, current " << c.c;
}

class PictureViewTest : public PreviewWorld {
 protected:
  void SetUp() override {
    PreviewWorld::SetUp();
    setenv("CORVANTA_HEADLESS", "1", 1);
    LoadLanguage("zh-cn");
    loader = MakeLoader();
  }
  void TearDown() override {
    formtest::CloseAllForms();
    Pump(nullptr, 20);
    win32::SetFolderBrowser(nullptr);
    loader.reset();
    PreviewWorld::TearDown();
  }
  static void LoadLanguage(const std::string& name) {
    DuiLib::CResourceUI& res = DuiLib::CResourceUI::Default();
    ASSERT_TRUE(res.SetResourceZipFile(std::string(CORVANTA_BIN_DIR) + "/locales/" + name + ".zip", true));
    // Drops the strings of the language before, since a test may load a second one in the same
    // process.
    DuiLib::CStringResourceUI::Clear();
    ASSERT_TRUE(DuiLib::CStringResourceUI::Load(res, L"strings.xml"));
  }
  // Pictures and token are set before Create, so the window can ask for its strip as soon as it
  // exists. The viewer is not deleted here: it goes with its window, and the pointer is no longer
  // valid once that is destroyed.
  CPictureViewDlg* Open(const std::vector<CairnInfoPtr>& pictures, int current) {
    auto* dlg = new CPictureViewDlg(*loader);
    dlg->SetPictures(pictures, current);
    dlg->SetToken(world.token);
    dlg->Create(nullptr, L"", CFormUI::kModalStyle, 0, 0, 0, 1024, 720);
    EXPECT_NE(dlg->GetHWND(), nullptr);
    return dlg;
  }
  // Runs the window thread until every picture of the strip arrived.
  bool Loaded(CPictureViewDlg* dlg) {
    return Pump([&] { return dlg->PendingCount() == 0; }, 15000);
  }
  std::vector<int> EnabledSlots(CPictureViewDlg* dlg) {
    std::vector<int> on;
    for (int i = 0; i < CPictureViewDlg::kSlots; ++i)
      if (dlg->GetSlotControl(i)->IsEnabled()) on.push_back(i);
    return on;
  }
  // The current picture's slot is the one with a border of 2. Returns -1 when no slot has it.
  int BorderedSlot(CPictureViewDlg* dlg) {
    for (int i = 0; i < CPictureViewDlg::kSlots; ++i)
      if (dlg->GetSlotControl(i)->GetBorderSize() == 2) return i;
    return -1;
  }
  std::wstring Title(CPictureViewDlg* dlg) { return dlg->FindControl(L"pic_count")->GetText(); }
  bool Enabled(CPictureViewDlg* dlg, const wchar_t* name) { return dlg->FindControl(name)->IsEnabled(); }

  // One loader serves all viewers of a test, so a second viewer finds the pictures that the first
  // one fetched.
  std::unique_ptr<CThumbnailLoader> loader;
};

TEST_F(PictureViewTest, OnePictureSitsInTheMiddleSlotWithBothArrowsOff) {
  auto pictures = world.Pictures(1, scratch);
  ASSERT_EQ(pictures.size(), 1u);
  CPictureViewDlg* dlg = Open(pictures, 0);
  ASSERT_TRUE(Loaded(dlg));
  EXPECT_EQ(dlg->GetStrip(), (PictureStrip{0, 0, 4, 4}));
  // The braces make a list with the single entry 4, not four entries.
  EXPECT_EQ(EnabledSlots(dlg), std::vector<int>{4});
  EXPECT_TRUE(dlg->GetSlotControl(4)->HasImage());
  EXPECT_EQ(dlg->LoadedSlotCount(), 1u);
  EXPECT_EQ(BorderedSlot(dlg), 4);
  EXPECT_TRUE(dlg->GetLargePicture()->HasImage());
  EXPECT_FALSE(Enabled(dlg, L"btnLeft"));
  EXPECT_FALSE(Enabled(dlg, L"btnRight"));
  EXPECT_EQ(Title(dlg), L"photo_01.png (1/1)");
  // Arrows at the ends change nothing.
  dlg->ShowNext();
  dlg->ShowPrevious();
  EXPECT_EQ(dlg->GetCurrent(), 0);
}

TEST_F(PictureViewTest, FourPicturesAreCentredInSlotsTwoToFive) {
  auto pictures = world.Pictures(4, scratch);
  ASSERT_EQ(pictures.size(), 4u);
  CPictureViewDlg* dlg = Open(pictures, 1);
  ASSERT_TRUE(Loaded(dlg));
  EXPECT_EQ(dlg->GetStrip(), (PictureStrip{0, 3, 2, 5}));
  EXPECT_EQ(EnabledSlots(dlg), (std::vector<int>{2, 3, 4, 5}));
  EXPECT_EQ(dlg->LoadedSlotCount(), 4u);
  // The slot is the strip's first slot plus the distance from its first picture: 2 + (1 - 0) = 3.
  EXPECT_EQ(BorderedSlot(dlg), 3);
  EXPECT_TRUE(Enabled(dlg, L"btnLeft"));
  EXPECT_TRUE(Enabled(dlg, L"btnRight"));
  EXPECT_EQ(Title(dlg), L"photo_02.png (2/4)");
  // A click on the last slot shows the last picture; the right arrow goes off.
  ::SendMessage(dlg->GetHWND(), WM_UM_PICTURE_SLOT_CLICK, 5, 0);
  // Slot 5 holds picture 0 + (5 - 2) = 3, the last of the four.
  EXPECT_EQ(dlg->GetCurrent(), 3);
  EXPECT_FALSE(Enabled(dlg, L"btnRight"));
  ASSERT_TRUE(Loaded(dlg));
  EXPECT_EQ(BorderedSlot(dlg), 5);
  // Each picture is fetched once, however often the strip is laid out.
  EXPECT_EQ(Fetches(), 4);
}

TEST_F(PictureViewTest, TwentyPicturesTheStripFollowsTheArrowsKeysAndClicks) {
  auto pictures = world.Pictures(20, scratch, 320, 240);
  ASSERT_EQ(pictures.size(), 20u);
  {
    CPictureViewDlg* dlg = Open(pictures, 15);
    EXPECT_EQ(dlg->GetStrip(), (PictureStrip{11, 19, 0, 8}));
    EXPECT_EQ(EnabledSlots(dlg).size(), 9u);
    ASSERT_TRUE(Loaded(dlg));
    EXPECT_EQ(BorderedSlot(dlg), 4);
    ::DestroyWindow(dlg->GetHWND());
  }
  CPictureViewDlg* dlg = Open(pictures, 2);
  EXPECT_EQ(dlg->GetStrip(), (PictureStrip{0, 8, 0, 8}));
  ASSERT_TRUE(Loaded(dlg));
  EXPECT_EQ(dlg->LoadedSlotCount(), 9u);
  EXPECT_FALSE(dlg->GetSlotControl(0)->GetBorderSize() == 2);

  // Right arrow up to picture 7: the strip stays at 0 to 8.
  for (int i = 0; i < 5; ++i) ::SendMessage(dlg->GetHWND(), WM_KEYDOWN, VK_RIGHT, 0);
  EXPECT_EQ(dlg->GetCurrent(), 7);
  EXPECT_EQ(dlg->GetStrip().first, 0);
  // Reaching the strip's last slot moves it: picture 8 in the middle.
  ::SendMessage(dlg->GetHWND(), WM_KEYDOWN, VK_RIGHT, 0);
  EXPECT_EQ(dlg->GetCurrent(), 8);
  EXPECT_EQ(dlg->GetStrip(), (PictureStrip{4, 12, 0, 8}));
  ASSERT_TRUE(Loaded(dlg));
  EXPECT_EQ(BorderedSlot(dlg), 4);
  EXPECT_EQ(Title(dlg), L"photo_09.png (9/20)");
  // The slot right of the current one is the right arrow.
  ::SendMessage(dlg->GetHWND(), WM_UM_PICTURE_SLOT_CLICK, 5, 0);
  // Slot 5 shows picture 4 + 5 = 9. It is not at an end of the strip, so the strip stays where it
  // is and just the border moves.
  EXPECT_EQ(dlg->GetCurrent(), 9);
  EXPECT_EQ(dlg->GetStrip().first, 4);
  EXPECT_EQ(BorderedSlot(dlg), 5);
  // On to the end: the strip ends at 11 to 19 and the right arrow goes off.
  for (int i = 0; i < 15; ++i) dlg->ShowNext();
  EXPECT_EQ(dlg->GetCurrent(), 19);
  EXPECT_EQ(dlg->GetStrip(), (PictureStrip{11, 19, 0, 8}));
  EXPECT_FALSE(Enabled(dlg, L"btnRight"));
  EXPECT_TRUE(Enabled(dlg, L"btnLeft"));
  ASSERT_TRUE(Loaded(dlg));
  EXPECT_EQ(BorderedSlot(dlg), 8);
  EXPECT_TRUE(dlg->GetLargePicture()->HasImage());
  // A click on the strip's first slot relays it around that picture.
  ::SendMessage(dlg->GetHWND(), WM_UM_PICTURE_SLOT_CLICK, 0, 0);
  EXPECT_EQ(dlg->GetCurrent(), 11);
  // The first slot is an end of the strip too, so picture 11 moves to the middle: 11 - 4 = 7.
  EXPECT_EQ(dlg->GetStrip(), (PictureStrip{7, 15, 0, 8}));
  // Left arrow back to the first picture.
  for (int i = 0; i < 11; ++i) ::SendMessage(dlg->GetHWND(), WM_KEYDOWN, VK_LEFT, 0);
  EXPECT_EQ(dlg->GetCurrent(), 0);
  EXPECT_EQ(dlg->GetStrip().first, 0);
  EXPECT_FALSE(Enabled(dlg, L"btnLeft"));
  ASSERT_TRUE(Loaded(dlg));
  EXPECT_EQ(BorderedSlot(dlg), 0);
  // The first viewer fetched pictures 11 to 19, the second 0 to 8, and the move to 4 to 12 added 9
  // and 10: 9 + 9 + 2 = 20. Every later strip was served without a fetch.
  EXPECT_EQ(Fetches(), 20);
}

TEST_F(PictureViewTest, QuarterTurnsBothWaysAndTheLargePictureFollows) {
  auto pictures = world.Pictures(2, scratch);
  ASSERT_EQ(pictures.size(), 2u);
  CPictureViewDlg* dlg = Open(pictures, 0);
  ASSERT_TRUE(Loaded(dlg));
  // Picture 0 is the current one, so its slot is the first one in use: (9 - 2) / 2 = 3.
  const int slot = dlg->GetStrip().offset;
  // Left turns count downwards and right turns upwards, and a full turn comes back to 0 rather
  // than to -360 or 360.
  for (int want : {-90, -180, -270, 0}) {
    dlg->RotateLeft();
    EXPECT_EQ(dlg->GetSlotAngle(slot), want);
    EXPECT_EQ(dlg->GetLargePicture()->GetRotation(), want);
  }
  // The fifth turn leaves the picture at 90, which the check after coming back relies on.
  for (int want : {90, 180, 270, 0, 90}) {
    dlg->RotateRight();
    EXPECT_EQ(dlg->GetSlotAngle(slot), want);
  }
  // The turn belongs to the slot: the next picture shows upright, and coming
  // back shows the turned one again.
  dlg->ShowNext();
  EXPECT_EQ(dlg->GetLargePicture()->GetRotation(), 0);
  dlg->ShowPrevious();
  EXPECT_EQ(dlg->GetLargePicture()->GetRotation(), 90);
}

TEST_F(PictureViewTest, DownloadGoesToTheChosenFolderAndCancellingDownloadsNothing) {
  auto pictures = world.Pictures(3, scratch);
  ASSERT_EQ(pictures.size(), 3u);
  CPictureViewDlg* dlg = Open(pictures, 1);
  std::vector<std::pair<uint64_t, std::string>> downloads;
  dlg->SetDownloader([&](const CairnInfoPtr& p, const std::string& folder) { downloads.emplace_back(p->xid, folder); });
  std::string title;
  // Returning false plays the user who cancels the folder chooser.
  win32::SetFolderBrowser([&](const win32::BrowseFolderRequest& r, std::string&) {
    title = r.title;
    return false;
  });
  dlg->OnDownload();
  EXPECT_TRUE(downloads.empty());
  EXPECT_EQ(title, "选择下载位置");

  const std::string target = home.file("downloads");
  std::string start;
  win32::SetFolderBrowser([&](const win32::BrowseFolderRequest& r, std::string& chosen) {
    start = r.startFolder;
    chosen = target;
    return true;
  });
  dlg->OnDownload();
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_EQ(downloads[0], std::make_pair(pictures[1]->xid, target));
  // The next chooser starts where the last download went.
  dlg->OnDownload();
  EXPECT_EQ(start, target);
}

TEST_F(PictureViewTest, EscapeClosesAndAnswersStillOnTheirWayNeverReachTheClosedViewer) {
  auto pictures = world.Pictures(9, scratch, 320, 240);
  ASSERT_EQ(pictures.size(), 9u);
  ASSERT_TRUE(stand_in.Delay("/image/view", 300, -1));
  formtest::Driver driver;
  auto* dlg = new CPictureViewDlg(*loader);
  dlg->SetPictures(pictures, 4);
  dlg->SetToken(world.token);
  // Escape while the nine downloads are still running.
  driver.Post([&] { ::SendMessage(dlg->GetHWND(), WM_KEYDOWN, VK_ESCAPE, 0); });
  EXPECT_EQ(dlg->DoModal(nullptr, L""), 2);
  // The viewer goes with its window; its downloads end after it.
  Pump([] { return CFormUI::FindFormByName(L"PictureViewDlg") == nullptr; }, 2000);
  EXPECT_EQ(CFormUI::FindFormByName(L"PictureViewDlg"), nullptr);
  ASSERT_TRUE(WaitFor([&] { return loader->PendingCount() == 0; }, milliseconds(15000)));
  // Runs messages that arrive late, so that an answer aimed at the closed viewer would do its harm
  // here, inside the test.
  Pump(nullptr, 100);
  // Cancelled before they were written: nothing reached the cache.
  EXPECT_TRUE(CacheFiles().empty());
}

TEST_F(PictureViewTest, SnapshotsWithRealPicturesInBothLanguages) {
  auto pictures = world.Pictures(20, scratch);
  ASSERT_EQ(pictures.size(), 20u);
  const std::string out = std::string(CORVANTA_BIN_DIR) + "/../preview-snapshots";
  fs::create_directories(out);
  struct Shot {
    std::string language;
    int count, current;
  };
  // Language and count both go into the file name, so the three shots do not overwrite one
  // another.
  for (const Shot& shot : {Shot{"zh-cn", 20, 6}, Shot{"english", 20, 6}, Shot{"english", 4, 0}}) {
    LoadLanguage(shot.language);
    CPictureViewDlg* dlg = Open({pictures.begin(), pictures.begin() + shot.count}, shot.current);
    ::MoveWindow(dlg->GetHWND(), 0, 0, 1024, 720, FALSE);
    dlg->GetPaintManager().SetClientSize(SIZE{1024, 720});
    ASSERT_TRUE(Loaded(dlg));
    if (shot.count == 20) dlg->RotateRight();
    // Brings the layout up to date after the size change and the turn, before the window is drawn
    // into the file.
    dlg->GetPaintManager().UpdateLayout();
    EXPECT_TRUE(DuiLib::SaveWindowPng(
        dlg->GetPaintManager(), out + "/PictureView-" + shot.language + "-" + std::to_string(shot.count) + ".png"));
    ::DestroyWindow(dlg->GetHWND());
    Pump(nullptr, 20);
  }
}

// ------------------------------------------------------ the document preview

TEST(FilePreviewNames, PictureAndDocumentExtensionsAndTheirAddresses) {
  struct Case {
    const wchar_t* name;
    bool picture, previewable;
  };
  // Only the last extension counts, in either case: archive.tar.gz is judged by gz. A name without
  // a dot or with nothing after it is neither kind, and no name here is both.
  const Case cases[] = {
      {L"report.PDF", false, true}, {L"archive.tar.gz", false, false}, {L"README", false, false},
      {L"photo.JPEG", true, false}, {L"scan.psd", true, false},        {L"notes.txt", false, true},
      {L"deck.pptx", false, true},  {L"song.mp3", false, true},        {L"trailing.", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CFilePerviewDlg::IsPictureFile(c.name), c.picture) << WideToUtf8(c.name);
    EXPECT_EQ(CFilePerviewDlg::IsPreviewableFile(c.name), c.previewable) << WideToUtf8(c.name);
  }
  CairnInfo item;
  item.xid = 42;
  item.file_version = -3;
  item.name = L"photo.JPEG";
  // Unlike a thumbnail's address, this one carries the token, so its +, /, = and & have to be
  // encoded. The file version is signed and is written as it stands. A host without a scheme gets
  // one from the flag.
  EXPECT_EQ(CFilePerviewDlg::MakePreviewAddress(item, "t+k/=&x", "//m:81", false, "ua 1"),
            "http://m:81/image/view?token=t%2Bk%2F%3D%26x&xid=42&width=1024&height=768&fileVer=-3&agent=ua%201");
  item.name = L"report.PDF";
  // A host that already has a scheme keeps it and gets no second one.
  EXPECT_EQ(CFilePerviewDlg::MakePreviewAddress(item, "tok", "https://m", true, "ua"),
            "https://m/v1/doc/view?token=tok&xid=42&fileVer=-3&agent=ua");
  item.name = L"archive.tar.gz";
  // A file that is neither picture nor document has no address, and the empty string says so.
  EXPECT_EQ(CFilePerviewDlg::MakePreviewAddress(item, "tok", "//m", true, "ua"), "");
}

class FilePreviewTest : public PictureViewTest {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(web::InitializeRuntime(web::Backend::Recording)); }
  static void TearDownTestSuite() { web::ShutdownRuntime(); }
  // The base class closes the windows first, so that what they record while closing is cleared as
  // well.
  void TearDown() override {
    PictureViewTest::TearDown();
    web::recording::Clear();
  }
  CairnInfoPtr Document() {
    auto item = std::make_shared<CairnInfo>();
    Json::Value hook;
    hook["action"] = "import";
    hook["parent"] = Json::UInt64(world.home);
    hook["name"] = "plan.txt";
    hook["content"] = "The plan: preview only.\n";
    const Json::Value r = stand_in.Hook(hook);
    item->xid = r["data"]["xid"].asUInt64();
    item->file_version = r["data"]["file_version"].asInt64();
    item->name = L"plan.txt";
    return item;
  }
};

TEST_F(FilePreviewTest, ThePreviewShowsTheDocumentPageAndCloseEndsWithTwo) {
  CairnInfoPtr doc = Document();
  int hooks = 0, unhooks = 0;
  formtest::Driver driver;
  // Stands in for the capture blocker: a value other than 0 asks for blocking, 0 ends it, and the
  // answer 1 means it worked.
  auto* dlg = new CFilePerviewDlg([&](int enable, int) {
    (enable ? hooks : unhooks)++;
    return 1;
  });
  dlg->SetItem(doc);
  dlg->SetToken(world.token);
  std::string address;
  // Enter and Escape do not end a preview.
  steady_clock::time_point keys;
  driver.PostWhen([&] { return !web::recording::Views().empty(); },
                  [&] {
                    ::PostMessage(dlg->GetHWND(), WM_KEYDOWN, VK_ESCAPE, 0);
                    ::PostMessage(dlg->GetHWND(), WM_KEYDOWN, VK_RETURN, 0);
                    keys = steady_clock::now();
                  });
  // The keys get 150 ms to take effect. If either of them ended the preview, IsModal and the close
  // button below would show it.
  driver.PostWhen([&] { return steady_clock::now() - keys > milliseconds(150); },
                  [&] {
                    EXPECT_TRUE(dlg->HoldsCaptureGuard());
                    EXPECT_EQ(dlg->FindControl(L"TitleName")->GetText(), L"plan.txt");
                    // Copied while the window is open, since the dialog cannot be asked after
                    // DoModal has returned and the window is gone.
                    address = dlg->GetAddress();
                    EXPECT_TRUE(dlg->IsModal());
                    dlg->FindControl(L"btnclose")->Activate();
                  });
  EXPECT_EQ(dlg->DoModal(nullptr, L""), 2);
  ASSERT_EQ(web::recording::Views().size(), 1u);
  const auto view = web::recording::Views()[0];
  ASSERT_FALSE(view.navigations.empty());
  EXPECT_EQ(view.navigations[0], address);
  EXPECT_NE(address.find("/doc/view?token=" + PercentEncode(world.token, "-._~") + "&xid=" + std::to_string(doc->xid)),
            std::string::npos);
  // The page the address names is the stand-in's page of that document.
  std::string body;
  EXPECT_EQ(stand_in.Request("GET", address.substr(stand_in.base_url().size()), "", &body), 200);
  EXPECT_NE(body.find("plan.txt"), std::string::npos);
  Pump([&] { return web::recording::Views()[0].closed; }, 2000);
  EXPECT_TRUE(web::recording::Views()[0].closed);
  Pump([] { return CFormUI::FindFormByName(L"CFilePerviewDlg") == nullptr; }, 2000);
  EXPECT_EQ(hooks, 1);
  // Each start of blocking has to be matched by one end, or the screen would stay blocked after
  // the preview is closed.
  EXPECT_EQ(unhooks, 1);
  EXPECT_FALSE(capveil::IsCaptureBlocked());
  // The log has the address with the token masked.
  const std::string logs = AllLogs();
  EXPECT_EQ(logs.find(world.token), std::string::npos);
  EXPECT_NE(logs.find("/doc/view?token=***"), std::string::npos);
}

// Without the capture guard the file is never fetched: the box tells the
// user and the run ends with 1.
TEST_F(FilePreviewTest, WithoutTheCaptureGuardTheBoxShowsAndNothingIsFetched) {
  CairnInfoPtr doc = Document();
  struct Case {
    const char* what;
    bool blockerRefuses;
    bool keyTaken;
  };
  for (const Case& c : {Case{"the blocker refuses", true, false}, Case{"PrintScreen is taken", false, true}}) {
    SCOPED_TRACE(c.what);
    // Forgets the views of the case before, so the navigations checked below belong to this one.
    web::recording::Clear();
    formtest::Driver driver;
    formtest::Driver holder;
    if (c.keyTaken) {
      // A hot key can have one owner. With this window holding PrintScreen, the preview cannot
      // register it and its guard fails.
      ASSERT_TRUE(capveil::RegisterHotKey(holder.GetHWND(), 7, 0, capveil::kVkSnapshot));
    }
    int hooks = 0, unhooks = 0;
    auto* dlg = new CFilePerviewDlg([&](int enable, int) {
      (enable ? hooks : unhooks)++;
      return c.blockerRefuses ? 0 : 1;
    });
    dlg->SetItem(doc);
    dlg->SetToken(world.token);
    std::wstring boxText;
    // Answers the message box from the driver, because DoModal below waits until somebody closes
    // it.
    driver.PostWhen([] { return CFormUI::FindFormByName(L"MessageBox") != nullptr; },
                    [&] {
                      auto* box = CFormUI::FindFormByName(L"MessageBox");
                      boxText = box->FindControl(L"content") ? box->FindControl(L"content")->GetText() : L"";
                      box->EndModal(1);
                    });
    EXPECT_EQ(dlg->DoModal(nullptr, L""), 1);
    EXPECT_NE(boxText.find(L"文件受保护"), std::wstring::npos) << WideToUtf8(boxText);
    // A view may exist, but none may have been sent to the document.
    for (const auto& v : web::recording::Views())
      for (const auto& n : v.navigations) EXPECT_EQ(n.find("/doc/view"), std::string::npos) << n;
    Pump([] { return CFormUI::FindFormByName(L"CFilePerviewDlg") == nullptr; }, 2000);
    // The key is tried before the blocker: when it is taken, the blocker is not asked at all,
    // otherwise once.
    EXPECT_EQ(hooks, c.keyTaken ? 0 : 1);
    // Even a refused start is followed by one end, so the two counts agree in both cases.
    EXPECT_EQ(unhooks, hooks);
    if (c.keyTaken) {
      // Gives the key back; a holder that kept it would make later previews fail too.
      EXPECT_TRUE(capveil::UnregisterHotKey(holder.GetHWND(), 7));
    }
  }
  EXPECT_EQ(stand_in.Counter("/doc/view"), 0);
}

}  // namespace
