/*
 * Finds the program, runtime and configuration folders from environment variables with fallbacks,
 * and narrows access to those it creates or adopts. MakeDirs builds the missing parents that the
 * other folder routines start from. CheckRuntimeDir picks one folder and hands it to
 * MakeOwnFolder, which judges it through an open descriptor; RuntimeDir is the same call reduced
 * to its path. MakePrivateTree also sets a default ACL, whose presence marks a tree as already
 * walked. No result is cached, so a changed variable or folder shows at the next call.
 */
#include "win32/ProgramHome.h"

#include <dirent.h>
#include <fcntl.h>
#include <link.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace win32 {

namespace {

std::string WithSlash(std::string p) {
  if (!p.empty() && p.back() != '/') p += '/';
  return p;
}

// Collapses runs of "/" ("/a//b" becomes "/a/b"), creates the folder and returns it with a closing
// "/", or empty when it cannot be made.
std::string PrivateDir(std::string path) {
  std::string collapsed;
  for (char c : path)
    if (c != '/' || collapsed.empty() || collapsed.back() != '/') collapsed += c;
  path = std::move(collapsed);
  if (!MakeDirs(path, 0700)) return {};
  // An existing folder keeps its owner's choice, except that nobody else may
  // enter ours.
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && st.st_uid == getuid() && (st.st_mode & 077) != 0) {
    chmod(path.c_str(), 0700);
  }
  return WithSlash(path);
}

// The default ACL "user::rwx, group::---, other::---" in the kernel's
// extended attribute form (little-endian): a version word, then entries of
// tag, permissions and id. New entries below a folder that carries it get
// their mode from it instead of the umask.
constexpr char kDefaultAclName[] = "system.posix_acl_default";

// The result is 28 bytes: 4 for the version, then three entries of 2 + 2 + 4. HasPrivateDefaultAcl
// compares it byte for byte, so the order of the entries matters as much as their values.
std::string PrivateDefaultAcl() {
  std::string acl;
  auto put16 = [&](uint16_t v) { acl.append({static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}); };
  auto put32 = [&](uint32_t v) {
    put16(static_cast<uint16_t>(v & 0xFFFF));
    put16(static_cast<uint16_t>(v >> 16));
  };
  constexpr uint16_t kUserObj = 0x01, kGroupObj = 0x04, kOther = 0x20;
  constexpr uint32_t kNoId = 0xFFFFFFFFu;
  put32(2);  // version
  for (auto [tag, perm] : {std::pair<uint16_t, uint16_t>{kUserObj, 7}, {kGroupObj, 0}, {kOther, 0}}) {
    put16(tag);
    put16(perm);
    put32(kNoId);
  }
  return acl;
}

bool HasPrivateDefaultAcl(const std::string& dir) {
  const std::string want = PrivateDefaultAcl();
  // The 64 spare bytes let a longer ACL be read and seen to differ in length; one longer still
  // makes getxattr return -1, which also counts as no match.
  std::string got(want.size() + 64, '\0');
  ssize_t n = ::getxattr(dir.c_str(), kDefaultAclName, got.data(), got.size());
  return n == static_cast<ssize_t>(want.size()) && got.compare(0, want.size(), want) == 0;
}

// Folder 0700 with the private default ACL (where the file system has ACLs).
void MakeFolderPrivate(const std::string& dir) {
  ::chmod(dir.c_str(), 0700);
  const std::string acl = PrivateDefaultAcl();
  ::setxattr(dir.c_str(), kDefaultAclName, acl.data(), acl.size(), 0);
}

// Everything below `dir` this user owns: folders as MakeFolderPrivate, other
// entries without the rights of group and others. Symbolic links are not
// followed.
void MakeContentsPrivate(const std::string& dir, int depth) {
  // Bounds the recursion, and with it the number of folders held open at once; anything deeper is
  // left as it is.
  if (depth > 64) return;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string path = dir + "/" + name;
    struct stat st {};
    // lstat looks at the link itself, so a link is skipped before opendir or chmod could act on
    // its target.
    if (::lstat(path.c_str(), &st) != 0 || st.st_uid != ::getuid() || S_ISLNK(st.st_mode)) continue;
    if (S_ISDIR(st.st_mode)) {
      MakeFolderPrivate(path);
      MakeContentsPrivate(path, depth + 1);
    } else if ((st.st_mode & 077) != 0) {
      ::chmod(path.c_str(), st.st_mode & 07700);
    }
  }
  ::closedir(d);
}

std::string HomeDir() {
  const char* h = std::getenv("HOME");
  if (h && *h) return h;
  struct passwd* pw = getpwuid(getuid());
  return pw && pw->pw_dir ? pw->pw_dir : "/tmp";
}

}  // namespace

std::string ExecutablePath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

std::string ProgramHome() {
  const char* env = std::getenv("CORVANTA_HOME");
  if (env && *env) return WithSlash(env);
  std::string exe = ExecutablePath();
  auto pos = exe.rfind('/');
  if (pos == std::string::npos) return "./";
  return exe.substr(0, pos + 1);
}

std::string LoadedModulePath(const std::string& name) {
  if (name.empty()) return {};
  struct Search {
    const std::string* name;
    std::string found;
  } search{&name, {}};
  dl_iterate_phdr(
      [](struct dl_phdr_info* info, size_t, void* data) -> int {
        auto* s = static_cast<Search*>(data);
        // The main program is reported with an empty name, so it is passed over.
        if (!info->dlpi_name || !*info->dlpi_name) return 0;
        std::string path = info->dlpi_name;
        auto slash = path.rfind('/');
        std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
        if (base == *s->name) {
          s->found = path;
          // A nonzero result ends the iteration, so the first module with a matching file name
          // wins.
          return 1;
        }
        return 0;
      },
      &search);
  return search.found;
}

bool MakeDirs(const std::string& path, unsigned mode) {
  if (path.empty()) return false;
  std::string cur;
  size_t i = 0;
  while (i <= path.size()) {
    size_t next = path.find('/', i);
    if (next == std::string::npos) next = path.size();
    // For "/a/b" the prefixes are "", "/a" and "/a/b"; the empty one is skipped.
    cur = path.substr(0, next);
    if (!cur.empty() && cur != "/") {
      // EEXIST is accepted for a file as well as a folder; the stat at the end tells the two apart
      // for the last component.
      if (mkdir(cur.c_str(), mode) != 0 && errno != EEXIST) return false;
    }
    i = next + 1;
  }
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakePrivateTree(const std::string& given) {
  std::string path = given;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (!MakeDirs(path, 0700)) return false;
  struct stat st {};
  // A link or another user's folder is left unchanged, yet the answer is true because MakeDirs has
  // found a folder there.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return true;
  // Once private, a tree stays so: its contents are walked only the first time.
  const bool was_private = (st.st_mode & 077) == 0 && HasPrivateDefaultAcl(path);
  if (was_private) return true;
  // Taken from the mode read before MakeFolderPrivate changes it. A folder that was 0755 is walked
  // in any case; one that was 0700 is walked only if the ACL could now be set.
  const bool was_closed = (st.st_mode & 077) == 0;
  MakeFolderPrivate(path);
  // Without ACLs a closed folder cannot get better: walk it only when it
  // was open before.
  if (!was_closed || HasPrivateDefaultAcl(path)) MakeContentsPrivate(path, 0);
  return true;
}

void SecureProgramFolders() {
  const std::string home = ProgramHome();
  MakePrivateTree(home + "LogWrenkit");
  MakePrivateTree(home + "Data");
}

bool MakePrivateFile(const std::string& path) {
  // O_CREAT without O_EXCL or O_TRUNC opens an existing file with its contents intact, and
  // O_NOFOLLOW makes a link at the last component fail.
  int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid();
  // The mask keeps the owner's bits and the special bits: 0644 becomes 0600, and 0755 becomes
  // 0700.
  if (ok && (st.st_mode & 077) != 0) ok = ::fchmod(fd, st.st_mode & 07700) == 0;
  ::close(fd);
  return ok;
}

std::string MakeOwnFolder(const std::string& path, unsigned owner) {
  const std::string named = "the runtime folder " + path;
  const auto slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0 && !MakeDirs(path.substr(0, slash), 0700))
    return named + " cannot be created: " + std::strerror(errno);
  // An existing entry is no error yet; the open and fstat below decide whether it can be used.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return named + " cannot be created: " + std::strerror(errno);
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == ELOOP || err == ENOTDIR) return named + " is not a folder of its own (a link or a file)";
    return named + " cannot be opened: " + std::strerror(err);
  }
  struct stat st {};
  std::string problem;
  if (::fstat(fd, &st) != 0) {
    problem = named + " cannot be read: " + std::strerror(errno);
  } else if (!S_ISDIR(st.st_mode)) {
    problem = named + " is not a folder";
  } else if (st.st_uid != static_cast<uid_t>(owner)) {
    // The comparison includes the setuid, setgid and sticky bits, so 01700 is reset to 0700 too.
    problem = named + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  } else if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
    problem = named + " cannot be made private: " + std::strerror(errno);
  }
  ::close(fd);
  return problem;
}

RuntimeFolder CheckRuntimeDir() {
  // Relative values are no folder of the session (the XDG rule: ignored).
  auto absolute = [](const char* name) -> std::string {
    // An unset, empty or relative value gives an empty string, which moves the choice on to the
    // next variable.
    const char* v = std::getenv(name);
    return v && v[0] == '/' ? std::string(v) : std::string();
  };
  std::string dir;
  if (const std::string xdg = absolute("XDG_RUNTIME_DIR"); !xdg.empty())
    dir = xdg + "/corvanta";
  else if (const std::string cache = absolute("XDG_CACHE_HOME"); !cache.empty())
    dir = cache + "/corvanta/run";
  else
    dir = HomeDir() + "/.cache/corvanta/run";
  std::string collapsed;
  for (char c : dir)
    if (c != '/' || collapsed.empty() || collapsed.back() != '/') collapsed += c;
  while (collapsed.size() > 1 && collapsed.back() == '/') collapsed.pop_back();
  RuntimeFolder out;
  out.folder = collapsed;
  // path stays empty when there is a problem, while folder still names the place for messages.
  out.problem = MakeOwnFolder(collapsed, ::getuid());
  if (out.problem.empty()) out.path = collapsed + "/";
  return out;
}

std::string RuntimeDir() { return CheckRuntimeDir().path; }

std::string ConfigDir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base = (xdg && *xdg) ? std::string(xdg) : HomeDir() + "/.config";
  return PrivateDir(base + "/corvanta");
}

int ReplaceFileWhole(const std::string& path, std::string_view bytes, unsigned mode) {
  // The temporary file lies in the same folder because rename replaces a file atomically only
  // within one file system.
  const std::string tmp = path + ".tmp." + std::to_string(::getpid());
  ::unlink(tmp.c_str());  // one left by a process that died with this id
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  size_t done = 0;
  int err = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so EIO stands in for it and the loop cannot spin.
      err = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // The file is created 0600 and gets its final mode only once the bytes are complete; fchmod,
  // unlike open, ignores the umask.
  if (!err && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) err = errno;
  // Syncing before the rename keeps a crash from leaving the new name on data that never reached
  // the disk.
  if (!err && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  if (!err && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err) ::unlink(tmp.c_str());
  return err;
}

}  // namespace win32
