// The clipboard's item stream (its layout, a round trip, and what a short or
// hostile stream does), the data object of one copy or cut, the process-wide
// copy-paste state, the batch chunking of a paste and the upload picker's
// name box; headless (the clipboard is the process's own).
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "CopyPasteState.h"
#include "FileViewControl.h"
#include "FormTestSupport.h"
#include "HomeTest.h"
#include "OpenFileDlg.h"
#include "ParamStream.h"
#include "StringHelper.h"
#include "Tools.h"
#include "kernel/Display.h"
#include "ui/UIList.h"
#include "ui/UIlib.h"

namespace {

CairnInfoPtr Item(uint64_t parent, uint64_t xid, const std::wstring& name, bool folder, const std::string& sha1 = "") {
  auto r = std::make_shared<CairnInfo>();
  r->is_folder = folder ? 1 : 0;
  r->parent_xid = parent;
  r->xid = xid;
  r->name = name;
  r->file_version = 7;
  r->xsize = 1234567890123ull;
  r->mtime = 1700000000;
  r->ctime = 1600000000;
  r->op_version = 42;
  r->sha1 = sha1;
  r->is_share = 1;
  r->SetRoleLevel(4);
  r->locked = 1;
  r->subscribe = 1;
  return r;
}

// Caps this process's address space at what it uses now plus `extra` bytes
// while it lives: an allocation sized by a hostile length fails at once.
class AddressSpaceCap {
 public:
  explicit AddressSpaceCap(size_t extra) {
    getrlimit(RLIMIT_AS, &m_old);
    std::ifstream status("/proc/self/status");
    std::string line;
    size_t kb = 0;
    while (std::getline(status, line))
      if (line.rfind("VmSize:", 0) == 0) kb = std::stoul(line.substr(7));
    rlimit capped = m_old;
    capped.rlim_cur = kb * 1024 + extra;
    m_set = kb != 0 && setrlimit(RLIMIT_AS, &capped) == 0;
  }
  ~AddressSpaceCap() {
    if (m_set) setrlimit(RLIMIT_AS, &m_old);
  }

 private:
  rlimit m_old{};
  bool m_set = false;
};

std::string Int32(int32_t v) {
  CParamStream s;
  s.WriteInt32(v);
  return s.Bytes();
}

// The header: the format's name in UTF-16 with its zero unit, after its
// byte count.
constexpr size_t kHeader = 4 + 2 * (18 + 1);

// The stream of one file named "a": the header, the count, then the
// record's fields at their documented widths.
TEST(ItemStream, LayoutOfOneFile) {
  const std::string sha1 = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
  const std::string s = WriteItemStream({Item(5, 9, L"a", false, sha1)});
  const size_t record = 4 + 8 + 8 + (4 + 4) + 8 + 8 + 8 + 8 + 4 + (4 + sha1.size() + 1) + 4 + 4 + 4 + 4;
  ASSERT_EQ(s.size(), kHeader + 4u + record);
  EXPECT_EQ(s.substr(0, 6), Int32(38) + std::string("C\0", 2));
  EXPECT_EQ(s.substr(kHeader, 4), Int32(1));
  // The name "a": n = 4, 'a' and the zero unit in UTF-16LE.
  EXPECT_EQ(s.substr(kHeader + 4 + 20, 8), Int32(4) + std::string("a\0\0\0", 4));
  // A folder's empty digest: the count 1 and one zero byte.
  const std::string f = WriteItemStream({Item(5, 10, L"a", true)});
  const size_t at = kHeader + 4 + 4 + 8 + 8 + 8 + 8 + 8 + 8 + 8 + 4;
  EXPECT_EQ(f.substr(kHeader + 4, 4), Int32(1));
  EXPECT_EQ(f.substr(at, 5), Int32(1) + std::string(1, '\0'));
}

// What is written reads back the same, the digest without a trailing zero,
// names outside the basic plane included; bytes after the stream are ignored.
TEST(ItemStream, RoundTrip) {
  const std::vector<CairnInfoPtr> in = {Item(5, 9, L"报告 😀.docx", false, "0123456789abcdef0123456789abcdef01234567"),
                                        Item(6, 11, L"文件夹", true)};
  std::vector<CairnInfoPtr> out;
  ASSERT_EQ(ReadItemStream(WriteItemStream(in) + std::string(64, '\0'), out), CLIP_S_OK);
  ASSERT_EQ(out.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(out[i]->is_folder, in[i]->is_folder);
    EXPECT_EQ(out[i]->parent_xid, in[i]->parent_xid);
    EXPECT_EQ(out[i]->xid, in[i]->xid);
    EXPECT_EQ(out[i]->name, in[i]->name);
    EXPECT_EQ(out[i]->file_version, in[i]->file_version);
    EXPECT_EQ(out[i]->xsize, in[i]->xsize);
    EXPECT_EQ(out[i]->mtime, in[i]->mtime);
    EXPECT_EQ(out[i]->ctime, in[i]->ctime);
    EXPECT_EQ(out[i]->op_version, in[i]->op_version);
    EXPECT_EQ(out[i]->sha1, in[i]->sha1);
    EXPECT_EQ(out[i]->sha1.size(), in[i]->sha1.size());
    EXPECT_EQ(out[i]->is_share, 1);
    EXPECT_EQ(out[i]->role_level, 4);
    EXPECT_EQ(out[i]->locked, 1);
    EXPECT_EQ(out[i]->subscribe, 1);
  }
  // A count of 0 (or less) is no record and no error.
  CParamStream none;
  none.WriteWString(L"CF_PLOVANEFILEINFO");
  none.WriteInt32(-3);
  EXPECT_EQ(ReadItemStream(none.Bytes(), out), CLIP_S_OK);
  EXPECT_TRUE(out.empty());
}

// Streams from another process may be anything: a wrong header is refused
// quietly; a short stream, or one whose lengths or count claim more than is
// there, is an error, never a huge allocation or a read past the end.
TEST(ItemStream, HostileStreamsAreRefused) {
  const std::string good = WriteItemStream({Item(5, 9, L"a.txt", false, "abc"), Item(5, 10, L"b", true)});
  auto header = [](const std::wstring& text) {
    CParamStream s;
    s.WriteWString(text);
    return s.Bytes();
  };
  auto patched = [&](size_t at, int32_t v) {
    std::string s = good;
    std::memcpy(s.data() + at, Int32(v).data(), 4);
    return s;
  };
  const size_t nameLength = kHeader + 4 + 4 + 8 + 8;  // the first record's name length
  const size_t shaLength = nameLength + 4 + 12 + 8 + 8 + 8 + 8 + 4;
  struct Case {
    const char* what;
    std::string bytes;
    int32_t result;  // CLIP_E_FAIL: CParamStreamException
  };
  const std::vector<Case> cases = {
      {"empty", "", CLIP_E_FAIL},
      {"header length only", Int32(40), CLIP_E_FAIL},
      {"other letter case", header(L"cf_plovanefileinfo") + Int32(0), CLIP_E_UNEXPECTED},
      {"another header", header(L"HTML Format") + Int32(0), CLIP_E_UNEXPECTED},
      {"negative header length", Int32(-4) + good.substr(4), CLIP_E_FAIL},
      {"huge header length", Int32(0x7FFFFFFF) + good.substr(4), CLIP_E_FAIL},
      {"no count", good.substr(0, kHeader), CLIP_E_FAIL},
      {"count beyond the records", patched(kHeader, 0x7FFFFFFF), CLIP_E_FAIL},
      {"cut inside a record", good.substr(0, good.size() / 2), CLIP_E_FAIL},
      {"cut before the last flag", good.substr(0, good.size() - 2), CLIP_E_FAIL},
      {"huge name length", patched(nameLength, 0x7FFFFFF0), CLIP_E_FAIL},
      {"negative name length", patched(nameLength, -2), CLIP_E_FAIL},
      {"huge digest length", patched(shaLength, 0x7FFFFFF0), CLIP_E_FAIL},
      {"zero digest length", patched(shaLength, 0), CLIP_E_FAIL},
  };
  // Reading any of them needs no more than a little memory.
  const AddressSpaceCap cap(size_t(256) << 20);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<CairnInfoPtr> out{Item(1, 2, L"left over", false)};
    int32_t result = CLIP_S_OK;
    try {
      result = ReadItemStream(c.bytes, out);
    } catch (const CParamStreamException& e) {
      result = e.Code();
    }
    EXPECT_EQ(result, c.result);
    EXPECT_TRUE(out.empty());  // nothing half-read reaches the caller
  }
  // The plain reads take nothing when short.
  CParamStream s(std::string("abc"));
  char buf[4];
  EXPECT_EQ(s.Read(buf, 4), CLIP_E_FAIL);
  EXPECT_EQ(s.Remaining(), 3u);
  EXPECT_FALSE(s.CopyOut(buf, 4));
  EXPECT_TRUE(s.CopyOut(buf, 3));
  EXPECT_EQ(s.Remaining(), 3u);
}

// One copy or cut: the formats it offers (no file list, which it could not
// give), the drop effect it answers, and what it leaves on the clipboard.
TEST(DropFileSource, OffersWhatItCanGive) {
  CDropFileSource source;
  source.SetRecords({Item(5, 9, L"a", false)});
  EXPECT_FALSE(source.QueryGetData(kFileListClipboardFormat));
  EXPECT_TRUE(source.QueryGetData(kItemClipboardFormat));
  std::string bytes;
  EXPECT_EQ(source.GetData(kFileListClipboardFormat, bytes), CLIP_DV_E_FORMATETC);

  for (bool cut : {true, false}) {
    SCOPED_TRACE(cut);
    ASSERT_EQ(source.CopyToClipboard(cut), CLIP_S_OK);
    ASSERT_EQ(source.GetData(kDropEffectClipboardFormat, bytes), CLIP_S_OK);
    EXPECT_EQ(bytes, Int32(cut ? 2 : 1));
    EXPECT_TRUE(ClipboardHasItems());
    int32_t effect = 0;
    ASSERT_EQ(ReadPreferredDropEffect(effect), CLIP_S_OK);
    EXPECT_EQ(effect, cut ? 2 : 1);
    std::vector<std::string> targets;
    ASSERT_TRUE(display::GetClipboardTargets(targets));
    EXPECT_EQ(targets, (std::vector<std::string>{kDropEffectClipboardFormat, kItemClipboardFormat}));
    std::string block;
    ASSERT_TRUE(display::GetClipboardData(kItemClipboardFormat, block));
    std::vector<CairnInfoPtr> records;
    ASSERT_EQ(ReadItemStream(block, records), CLIP_S_OK);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->xid, 9u);
  }
  display::ClearClipboard();
  EXPECT_FALSE(ClipboardHasItems());
  int32_t effect = 0;
  EXPECT_EQ(ReadPreferredDropEffect(effect), CLIP_DV_E_FORMATETC);
  // Text on the clipboard is not the program's items.
  display::SetClipboardText("a.txt");
  EXPECT_FALSE(ClipboardHasItems());
  display::ClearClipboard();
}

class CopyPasteStateTest : public ::testing::Test {
 protected:
  void SetUp() override { state.Reset(); }
  void TearDown() override { state.Reset(); }
  void Show(std::initializer_list<uint64_t> path) {
    state.UpdatePath(0);
    for (uint64_t x : path) state.UpdatePath(x);
  }
  CopyPasteState& state = CopyPasteState::Instance();
};

TEST_F(CopyPasteStateTest, ThePathFollowsTheFoldersShown) {
  struct Step {
    uint64_t xid;
    std::vector<uint64_t> path;
  };
  Show({1, 5, 9});
  for (const Step& s : std::vector<Step>{
           {5, {1, 5}}, {9, {1, 5, 9}}, {9, {1, 5, 9}}, {0, {}}, {1, {1}}, {5, {1, 5}}, {7, {1, 5, 7}}, {1, {1}}}) {
    state.UpdatePath(s.xid);
    EXPECT_EQ(state.Path(), s.path) << "after " << s.xid;
  }
}

// Where a copy may be pasted: same space, in the company space the same root,
// never into a copied folder or below it, and once only.
TEST_F(CopyPasteStateTest, PasteRules) {
  EXPECT_FALSE(state.CanPaste());  // nothing copied
  // Personal space (1): the root does not matter.
  state.SetCurrentSpace(1);
  Show({100, 5});
  state.RecordCopy({9});
  EXPECT_TRUE(state.CanPaste());
  state.SetCurrentRoot(77);
  EXPECT_TRUE(state.CanPaste());
  state.SetCurrentSpace(0);
  EXPECT_FALSE(state.CanPaste());  // switched to the company files
  state.SetCurrentSpace(1);
  EXPECT_TRUE(state.CanPaste());  // and back
  // Into the copied folder or below it.
  state.RecordCopy({5});
  EXPECT_TRUE(state.IsTargetInCopiedItems());
  EXPECT_FALSE(state.CanPaste());
  state.UpdatePath(9);
  EXPECT_FALSE(state.CanPaste());
  Show({100, 6});
  EXPECT_FALSE(state.IsTargetInCopiedItems());
  EXPECT_TRUE(state.CanPaste());
  state.Clear();
  EXPECT_FALSE(state.CanPaste());  // pasted once

  // Company space (0): under another root folder no paste.
  state.SetCurrentSpace(0);
  state.SetCurrentRoot(20);
  Show({200, 20, 21});
  state.RecordCopy({22});
  EXPECT_TRUE(state.CanPaste());
  state.SetCurrentRoot(30);
  Show({200, 30});
  EXPECT_FALSE(state.CanPaste());
  state.SetCurrentRoot(20);
  Show({200, 20});
  EXPECT_TRUE(state.CanPaste());
}

// Batches: 500 a chunk, 499 when exactly 501 remain (never a last chunk of one).
TEST(PasteChunks, Sizes) {
  const std::vector<std::pair<size_t, std::vector<size_t>>> cases = {
      {2, {2}},           {500, {500}},          {501, {499, 2}},      {502, {500, 2}},
      {1000, {500, 500}}, {1001, {500, 499, 2}}, {1002, {500, 500, 2}}};
  for (const auto& [n, sizes] : cases) EXPECT_EQ(CFileViewControl::PasteChunkSizes(n), sizes) << n;
}

TEST(OpenFileDlgNames, NameBoxTexts) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"", {}},
      {"a.txt", {"a.txt"}},
      {"my file.txt", {"my file.txt"}},
      {"\"a.txt\" \"b c.txt\"", {"a.txt", "b c.txt"}},
      {"\"a.txt\"\"b.txt\"", {"a.txt", "b.txt"}},
      {"\"a.txt\" \"", {"a.txt"}},
      {"\"unclosed", {"unclosed"}},
  };
  for (const auto& [text, names] : cases) EXPECT_EQ(COpenFileDlg::SplitNameBox(text), names) << text;
}

// Runs `step` once from this thread's message loop (inside a modal dialog's loop too).
class Driver {
 public:
  explicit Driver(std::function<void()> step) : m_step(std::move(step)) {
    m_hwnd = ::CreateWindowWithProc(&Driver::Proc, reinterpret_cast<LONG_PTR>(this), L"driver", 0, 0, 0, 0, 0, 0,
                                    nullptr, nullptr);
    ::PostMessage(m_hwnd, WM_USER + 1, 0, 0);
  }
  ~Driver() { ::DestroyWindow(m_hwnd); }

 private:
  static LRESULT Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<Driver*>(::GetWindowLongPtr(hwnd, GWLP_USERDATA));
    if (self != nullptr && message == WM_USER + 1) {
      self->m_step();
      return 0;
    }
    return ::DefWindowProc(hwnd, message, wParam, lParam);
  }
  HWND m_hwnd = nullptr;
  std::function<void()> m_step;
};

class OpenFileDlgTest : public testsupport::HomeTest {
 protected:
  void SetUp() override {
    DuiLib::CResourceUI& res = DuiLib::CResourceUI::Default();
    ASSERT_TRUE(res.SetResourceZipFile(std::string(CORVANTA_BIN_DIR) + "/locales/english.zip", true));
    ASSERT_TRUE(DuiLib::CStringResourceUI::Load(res, L"strings.xml"));
    folder = home.file("pick");
    std::filesystem::create_directories(folder + "/docs");
    std::filesystem::create_directories(folder + "/Music");
    for (const char* f : {"a.txt", "b c.txt", ".hidden"}) testsupport::WriteAll(folder + "/" + f, "x");
  }
  void TearDown() override { formtest::CloseAllForms(); }
  static int IndexOf(COpenFileDlg* dlg, const std::string& name) {
    for (size_t i = 0; i < dlg->Entries().size(); ++i)
      if (dlg->Entries()[i].name == name) return static_cast<int>(i);
    return -1;
  }
  std::string folder;
};

// Files and folders chosen together: the list's selected files go to the
// name box, the selected folders come back beside them; OK with nothing
// chosen keeps the dialog open.
TEST_F(OpenFileDlgTest, FilesAndFoldersChosenTogether) {
  COpenFileDlg::Result result;
  auto* dlg = new COpenFileDlg(L"Upload", folder, &result);
  std::vector<std::string> names;
  bool okWithNothing = true;
  std::wstring nameBox;
  Driver drive([&] {
    for (const auto& e : dlg->Entries()) names.push_back(e.name);
    okWithNothing = dlg->OnOk();
    dlg->List()->SelectItem(IndexOf(dlg, "docs"));
    dlg->List()->SelectMultiItem(IndexOf(dlg, "a.txt"));
    dlg->List()->SelectMultiItem(IndexOf(dlg, "b c.txt"));
    formtest::Pump(nullptr, 50);
    nameBox = dlg->NameBox()->GetText();
    dlg->OnOk();
  });
  EXPECT_EQ(dlg->DoModal(nullptr, L"Upload"), 1);
  // Folders first, dot entries hidden.
  EXPECT_EQ(names, (std::vector<std::string>{"docs", "Music", "a.txt", "b c.txt"}));
  EXPECT_FALSE(okWithNothing);
  EXPECT_EQ(nameBox, L"\"a.txt\" \"b c.txt\"");
  ASSERT_TRUE(result.ok);
  EXPECT_EQ(result.folder, folder);
  EXPECT_EQ(result.names, (std::vector<std::string>{"a.txt", "b c.txt", "docs"}));
}

// The upload button's entry: a typed name, a typed list and a selected
// folder become paths split into files and folders; missing names are left
// out; cancel gives nothing.
TEST_F(OpenFileDlgTest, PickSplitsThePathsAndCancelGivesNothing) {
  ::setenv("HOME", folder.c_str(), 1);
  std::vector<std::string> folders, files;
  {
    Driver drive([&] {
      auto* dlg = static_cast<COpenFileDlg*>(CFormUI::FindFormByName(L"OpenFileDlg"));
      ASSERT_NE(dlg, nullptr);
      dlg->ShowFolder(folder);
      dlg->List()->SelectItem(IndexOf(dlg, "Music"));
      formtest::Pump(nullptr, 30);
      dlg->NameBox()->SetText(L"\"a.txt\" \"missing.txt\"");
      dlg->OnOk();
    });
    EXPECT_TRUE(COpenFileDlg::Pick(nullptr, folders, files));
  }
  EXPECT_EQ(folders, (std::vector<std::string>{folder + "/Music"}));
  EXPECT_EQ(files, (std::vector<std::string>{folder + "/a.txt"}));
  {
    Driver drive([&] {
      auto* dlg = static_cast<COpenFileDlg*>(CFormUI::FindFormByName(L"OpenFileDlg"));
      ASSERT_NE(dlg, nullptr);
      dlg->ShowFolder(folder);
      dlg->NameBox()->SetText(L"b c.txt");
      dlg->Close();
    });
    EXPECT_FALSE(COpenFileDlg::Pick(nullptr, folders, files));
  }
  EXPECT_TRUE(folders.empty());
  EXPECT_TRUE(files.empty());
}

// Sizes in the picker read as everywhere else in the program (the file
// list, the transfer list, the set menu's space): the program's one size
// text, so a 1-byte file reads the same in each.
TEST_F(OpenFileDlgTest, SizesReadAsEverywhereElse) {
  const struct {
    const char* name;
    uint64_t bytes;
    const wchar_t* text;
  } cases[] = {{"empty", 0, L"0KB"},         {"one", 1, L"0.00KB"},      {"under-kb", 1023, L"1.00KB"},
               {"kb-half", 1536, L"1.50KB"}, {"mb", 1048576, L"1.00MB"}, {"gb", 5ull << 30, L"5.00GB"}};
  const std::string sizes = folder + "/sizes";
  std::filesystem::create_directories(sizes);
  // Sparse: a size costs no disk.
  for (const auto& c : cases) {
    testsupport::WriteAll(sizes + "/" + c.name, "");
    std::filesystem::resize_file(sizes + "/" + c.name, c.bytes);
  }
  COpenFileDlg::Result result;
  auto* dlg = new COpenFileDlg(L"Upload", sizes, &result);
  std::map<std::string, std::wstring> shown;
  Driver drive([&] {
    for (int i = 0; i < dlg->List()->GetCount(); ++i) {
      auto* row = static_cast<DuiLib::CListTextElementUI*>(dlg->List()->GetItemAt(i));
      shown[dlg->Entries()[static_cast<size_t>(i)].name] = row->GetText(1);
    }
    dlg->Close();
  });
  dlg->DoModal(nullptr, L"Upload");
  for (const auto& c : cases) {
    EXPECT_EQ(Tools::FormatSizeW(c.bytes), c.text) << c.bytes;
    EXPECT_EQ(shown[c.name], c.text) << c.bytes;
  }
}

// Paths typed into the path box and taken with Return: "~" is the home
// folder, a relative path starts at the folder shown, a file opens its
// folder with the file chosen, anything else leaves the folder shown.
TEST_F(OpenFileDlgTest, PathsTypedIntoThePathBox) {
  const std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", folder.c_str(), 1);
  COpenFileDlg::Result result;
  auto* dlg = new COpenFileDlg(L"Upload", "/", &result);
  struct Case {
    std::string typed;
    std::string shown;
    std::wstring name;
  };
  const std::vector<Case> cases = {{"~/docs", folder + "/docs", L""},
                                   {"~", folder, L""},
                                   {"  Music ", folder + "/Music", L""},
                                   {"../b c.txt", folder, L"b c.txt"},
                                   {"/no/such/place", folder, L"b c.txt"}};  // all as it was
  std::vector<std::pair<std::string, std::wstring>> seen;
  Driver drive([&] {
    auto* path = dlg->FindControl<DuiLib::CEditUI>(L"folder_path");
    for (const Case& c : cases) {
      path->SetText(Utf8ToWide(c.typed));
      dlg->GetPaintManager().SendNotify(path, DUI_MSGTYPE_RETURN);
      seen.emplace_back(dlg->CurrentFolder(), std::wstring(dlg->NameBox()->GetText()));
    }
    dlg->Close();
  });
  dlg->DoModal(nullptr, L"Upload");
  ::setenv("HOME", oldHome.c_str(), 1);
  ASSERT_EQ(seen.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(seen[i].first, cases[i].shown) << cases[i].typed;
    EXPECT_EQ(seen[i].second, cases[i].name) << cases[i].typed;
  }
}

// The picker in both languages, for a look.
TEST_F(OpenFileDlgTest, Snapshots) {
  const std::string out = std::string(CORVANTA_BIN_DIR) + "/../openfiledlg-snapshots";
  std::filesystem::create_directories(out);
  for (const char* language : {"zh-cn", "english"}) {
    DuiLib::CResourceUI& res = DuiLib::CResourceUI::Default();
    ASSERT_TRUE(res.SetResourceZipFile(std::string(CORVANTA_BIN_DIR) + "/locales/" + language + ".zip", true));
    ASSERT_TRUE(DuiLib::CStringResourceUI::Load(res, L"strings.xml"));
    COpenFileDlg::Result result;
    auto* dlg = new COpenFileDlg(DuiLib::CStringResourceUI::GetString(L"STR_OPEN_FILE_DLG_TITLE"), folder, &result);
    Driver drive([&] {
      dlg->List()->SelectItem(IndexOf(dlg, "docs"));
      dlg->List()->SelectMultiItem(IndexOf(dlg, "a.txt"));
      formtest::Pump(nullptr, 50);
      dlg->GetPaintManager().UpdateLayout();
      EXPECT_TRUE(DuiLib::SaveWindowPng(dlg->GetHWND(), out + "/openfiledlg-" + language + ".png"));
      dlg->Close();
    });
    dlg->DoModal(nullptr, L"");
  }
}

}  // namespace
