// The services and the core library run without a display: none of them may
// load the window message kernel, or the X11, Cairo, Pango or GTK libraries
// the windows are drawn with. Checked on the built programs: the libraries
// the loader resolves (ldd), and the window entry points defined in the
// program itself or in any library of ours it loads (nm).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace {

using testsupport::BinPath;
using testsupport::ChildProcess;

std::vector<std::string> OutputLines(const std::vector<std::string>& argv) {
  ChildProcess child(argv);
  std::vector<std::string> lines;
  if (!child.running()) {
    ADD_FAILURE() << "cannot start " << argv[0];
    return lines;
  }
  std::string line;
  while (child.ReadLine(line, std::chrono::seconds(60))) lines.push_back(line);
  EXPECT_EQ(child.Wait(std::chrono::seconds(60)), 0) << argv[0] << " " << argv.back();
  return lines;
}

// ldd's lines "libX.so.1 => /path/libX.so.1 (0x...)": the resolved paths.
struct Loaded {
  std::string name;
  std::string path;
};

std::vector<Loaded> LoadedLibraries(const std::string& program) {
  std::vector<Loaded> out;
  for (const std::string& line : OutputLines({"/usr/bin/ldd", program})) {
    size_t arrow = line.find(" => ");
    if (arrow == std::string::npos) continue;
    size_t start = line.find_first_not_of(" \t");
    std::string name = line.substr(start, arrow - start);
    std::string path = line.substr(arrow + 4);
    path = path.substr(0, path.find(' '));
    out.push_back({name, path});
  }
  return out;
}

bool IsWindowLibrary(const std::string& name) {
  for (const char* prefix : {"libCorvantaKernel", "libX11", "libxcb", "libXfixes", "libcairo", "libpango", "libgtk",
                             "libgdk", "libwebkit2gtk", "libjavascriptcoregtk"})
    if (name.rfind(prefix, 0) == 0) return true;
  return false;
}

// Window entry points the file at `path` defines as global code (nm -C
// lines "addr T name").
std::vector<std::string> KernelSymbols(const std::string& path) {
  std::vector<std::string> found;
  for (const std::string& line : OutputLines({"/usr/bin/nm", "-C", "--defined-only", path})) {
    size_t kind = line.find(' ');
    if (kind == std::string::npos || kind + 3 > line.size() || line[kind + 1] != 'T') continue;
    const std::string symbol = line.substr(kind + 3);
    for (const char* entry : {"CreateWindowEx(", "SetTimer(", "win32::BrowseForFolder("})
      if (symbol.rfind(entry, 0) == 0) found.push_back(symbol);
  }
  return found;
}

bool InBin(const std::string& path) { return path.rfind(CORVANTA_BIN_DIR, 0) == 0; }

TEST(ServiceLinks, NoServiceNorTheCoreLibraryLoadsAWindowLibrary) {
  for (const char* program : {"Keeperd", "Ledgerd", "Shuttled", "Draftwatch", "Bulletind", "Crashpost",
                              "libDrivehub.so", "libCorvantaRuntime.so"}) {
    SCOPED_TRACE(program);
    const std::string path = BinPath(program);
    std::vector<Loaded> libs = LoadedLibraries(path);
    ASSERT_FALSE(libs.empty());
    std::vector<std::string> own{path};
    for (const Loaded& lib : libs) {
      EXPECT_FALSE(IsWindowLibrary(lib.name)) << lib.name;
      if (InBin(lib.path)) own.push_back(lib.path);
    }
    for (const std::string& file : own) EXPECT_EQ(KernelSymbols(file), std::vector<std::string>{}) << file;
  }
}

// The same look finds the kernel where it belongs, so the check above can fail.
TEST(ServiceLinks, TheInterfaceProgramLoadsTheKernel) {
  bool kernel = false;
  for (const Loaded& lib : LoadedLibraries(BinPath("CorvantaApp")))
    if (lib.name.rfind("libCorvantaKernel", 0) == 0) {
      kernel = true;
      EXPECT_EQ(KernelSymbols(lib.path).size(), 3u);
    }
  EXPECT_TRUE(kernel);
}

}  // namespace
