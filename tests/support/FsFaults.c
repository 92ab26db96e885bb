/* File systems the test machine does not have, imitated at the C library's
 * door: the calls below answer as FUSE drivers of exFAT, FAT and cloud or
 * network folders do, for paths under one folder only, and pass through
 * unchanged everywhere else. See FsFaults.h for how a test turns them on. */
/* This file defines the C library's own names: no fortified inline versions
 * of them, and each name is the one it says. */
#undef _FORTIFY_SOURCE
#undef _FILE_OFFSET_BITS
#define _GNU_SOURCE
#include "FsFaults.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

struct fs_faults {
  struct fs_faults* older; /* the settings this replaced, kept reachable */
  char under[1024]; /* the folder the faults apply in; empty: none */
  int renameat2;    /* errno of a rename with flags (RENAME_NOREPLACE) */
  int link;         /* errno of link() */
  int pwrite;       /* errno of a positioned write */
  int no_blocks;    /* statvfs reports 0 blocks, 0 free */
  char refuse[32];  /* characters a created name must not hold: EINVAL */
  int rdwr;         /* errno of opening an existing file for reading and writing */
  int busy;         /* errno of renaming a file this process holds open */
  int held;         /* errno of a plain rename onto a file this process holds open */
  int grow;         /* errno of an ftruncate that makes a file longer */
  int seek;         /* errno of a positioned write anywhere but at the file's end */
  char excl_taken[64]; /* once: what takes the name of a file created exclusively */
  atomic_int excl_done; /* excl_taken has acted */
  int kill_at_placeholder; /* SIGKILL at a plain rename onto an empty file */
  int close;        /* errno of closing a file there */
  char close_names[64]; /* only files whose name ends so; empty: every file */
  unsigned namemax; /* the longest name there, in bytes (statvfs says so); 0: the real one */
  char record[1024]; /* the file the calls made there are appended to; empty: none */
  char save_into[256]; /* once: the name another program saves into ... */
  char save_at[64];    /* ... when a file whose name ends so is closed ... */
  char save[64];       /* ... writing this */
  atomic_int save_done; /* save_into has acted */
};

/* Replaced whole, never changed in place: a call in flight keeps reading the
 * settings it started with. Old settings are therefore never freed (a test
 * sets a few); each new one holds the one it replaced, so none is lost. */
static _Atomic(struct fs_faults*) current;
/* Plain renames onto a path under the folder that failed. */
static atomic_int renames_refused;

static int errno_named(const char* text) {
  static const struct {
    const char* name;
    int value;
  } names[] = {{"EINVAL", EINVAL}, {"EPERM", EPERM},   {"EIO", EIO},       {"EACCES", EACCES},
               {"EROFS", EROFS},   {"ENOSPC", ENOSPC}, {"ENOSYS", ENOSYS}, {"EOPNOTSUPP", EOPNOTSUPP},
               {"EMLINK", EMLINK}, {"EDQUOT", EDQUOT}, {"EEXIST", EEXIST}, {"ENAMETOOLONG", ENAMETOOLONG},
               {"ENOTSUP", ENOTSUP}, {"EBUSY", EBUSY},   {"ESPIPE", ESPIPE}};
  for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i)
    if (strcmp(names[i].name, text) == 0) return names[i].value;
  return atoi(text);
}

void corvanta_fs_faults_set(const char* spec) {
  struct fs_faults* f = calloc(1, sizeof *f);
  if (f == NULL) return;
  char copy[2048];
  snprintf(copy, sizeof copy, "%s", spec != NULL ? spec : "");
  char* save = NULL;
  for (char* item = strtok_r(copy, ";", &save); item != NULL; item = strtok_r(NULL, ";", &save)) {
    char* eq = strchr(item, '=');
    if (eq == NULL) continue;
    *eq = '\0';
    const char* value = eq + 1;
    if (strcmp(item, "under") == 0)
      snprintf(f->under, sizeof f->under, "%s", value);
    else if (strcmp(item, "renameat2") == 0)
      f->renameat2 = errno_named(value);
    else if (strcmp(item, "link") == 0)
      f->link = errno_named(value);
    else if (strcmp(item, "pwrite") == 0)
      f->pwrite = errno_named(value);
    else if (strcmp(item, "statvfs") == 0)
      f->no_blocks = strcmp(value, "noblocks") == 0;
    else if (strcmp(item, "refuse") == 0)
      snprintf(f->refuse, sizeof f->refuse, "%s", value);
    else if (strcmp(item, "rdwr") == 0)
      f->rdwr = errno_named(value);
    else if (strcmp(item, "busy") == 0)
      f->busy = errno_named(value);
    else if (strcmp(item, "held") == 0)
      f->held = errno_named(value);
    else if (strcmp(item, "grow") == 0)
      f->grow = errno_named(value);
    else if (strcmp(item, "seek") == 0)
      f->seek = errno_named(value);
    else if (strcmp(item, "excl_taken") == 0)
      snprintf(f->excl_taken, sizeof f->excl_taken, "%s", value);
    else if (strcmp(item, "kill") == 0)
      f->kill_at_placeholder = strcmp(value, "placeholder") == 0;
    else if (strcmp(item, "close") == 0)
      f->close = errno_named(value);
    else if (strcmp(item, "close_names") == 0)
      snprintf(f->close_names, sizeof f->close_names, "%s", value);
    else if (strcmp(item, "namemax") == 0)
      f->namemax = (unsigned)atoi(value);
    else if (strcmp(item, "record") == 0)
      snprintf(f->record, sizeof f->record, "%s", value);
    else if (strcmp(item, "save_into") == 0)
      snprintf(f->save_into, sizeof f->save_into, "%s", value);
    else if (strcmp(item, "save_at") == 0)
      snprintf(f->save_at, sizeof f->save_at, "%s", value);
    else if (strcmp(item, "save") == 0)
      snprintf(f->save, sizeof f->save, "%s", value);
  }
  f->older = atomic_exchange(&current, f);
}

/* A program started with the library preloaded takes its settings from the
 * environment. */
__attribute__((constructor)) static void from_environment(void) {
  const char* spec = getenv("CORVANTA_FS_FAULTS");
  if (spec != NULL && *spec != '\0') corvanta_fs_faults_set(spec);
}

int corvanta_fs_faults_renames_refused(void) { return atomic_load(&renames_refused); }

static const struct fs_faults* faults(void) {
  const struct fs_faults* f = atomic_load(&current);
  return f != NULL && f->under[0] != '\0' ? f : NULL;
}

static int is_under(const struct fs_faults* f, const char* path) {
  if (path == NULL) return 0;
  const size_t n = strlen(f->under);
  return strncmp(path, f->under, n) == 0 && (path[n] == '\0' || path[n] == '/');
}

/* Whether descriptor `fd` names a file there; its path in `path` (of
 * `size` bytes). */
static int fd_path_under(const struct fs_faults* f, int fd, char* path, size_t size) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, size - 1);
  if (n <= 0) return 0;
  path[n] = '\0';
  return is_under(f, path);
}

static int fd_under(const struct fs_faults* f, int fd) {
  char path[4096];
  return fd_path_under(f, fd, path, sizeof path);
}

/* A name the imitated file system refuses: its last part holds one of the
 * refused characters. */
static int name_refused(const struct fs_faults* f, const char* path) {
  if (f->refuse[0] == '\0' || !is_under(f, path)) return 0;
  const char* slash = strrchr(path, '/');
  return strpbrk(slash != NULL ? slash + 1 : path, f->refuse) != NULL;
}

/* A name longer than the imitated file system holds (namemax=). */
static int name_too_long(const struct fs_faults* f, const char* path) {
  if (f->namemax == 0 || !is_under(f, path)) return 0;
  const char* slash = strrchr(path, '/');
  return strlen(slash != NULL ? slash + 1 : path) > f->namemax;
}

#define REAL(name, type) ((type)dlsym(RTLD_NEXT, name))

/* Appends "call\tfirst[\tsecond]" to the record (record=), in one write so
 * that lines of several threads never mix. */
static void record_call(const struct fs_faults* f, const char* call, const char* first, const char* second) {
  if (f == NULL || f->record[0] == '\0') return;
  char line[8192];
  const int n = snprintf(line, sizeof line, "%s\t%s%s%s\n", call, first, second != NULL ? "\t" : "",
                         second != NULL ? second : "");
  if (n <= 0 || (size_t)n >= sizeof line) return;
  const int saved = errno;
  const int fd =
      REAL("open", int (*)(const char*, int, ...))(f->record, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    const ssize_t put = write(fd, line, (size_t)n);
    (void)put;
    REAL("close", int (*)(int))(fd);
  }
  errno = saved;
}

/* A rename or link to or from there that succeeded is recorded (record=),
 * once made. */
static int record_move(const char* call, const char* from, const char* to, int rc) {
  const struct fs_faults* f = faults();
  if (rc == 0 && f != NULL && f->record[0] != '\0' && (is_under(f, from) || is_under(f, to)))
    record_call(f, call, from, to);
  return rc;
}

/* A sync of a file or folder there that succeeded is recorded (record=),
 * once made. */
static int record_sync(const char* call, int fd, int rc) {
  const struct fs_faults* f = faults();
  char path[4096];
  if (rc == 0 && f != NULL && f->record[0] != '\0' && fd_path_under(f, fd, path, sizeof path))
    record_call(f, call, path, NULL);
  return rc;
}

int fsync(int fd) { return record_sync("fsync", fd, REAL("fsync", int (*)(int))(fd)); }

int fdatasync(int fd) { return record_sync("fdatasync", fd, REAL("fdatasync", int (*)(int))(fd)); }

int syncfs(int fd) { return record_sync("syncfs", fd, REAL("syncfs", int (*)(int))(fd)); }

/* Whether this process holds `path` open: one of its descriptors names it. */
static int held_open(const char* path) {
  char want[PATH_MAX];
  if (realpath(path, want) == NULL) return 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == NULL) return 0;
  int found = 0;
  for (struct dirent* e = readdir(dir); e != NULL && !found; e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    char got[PATH_MAX];
    const ssize_t n = readlinkat(dirfd(dir), e->d_name, got, sizeof got - 1);
    if (n <= 0) continue;
    got[n] = '\0';
    found = strcmp(got, want) == 0;
  }
  closedir(dir);
  return found;
}

/* What a rename of `from` to `to` meets there: the errno of a refusal, or 0
 * to let it through. A plain rename (`plain`) onto a file this process holds
 * open fails with held=; one onto an empty file there is where a landing
 * replaces its placeholder: kill=placeholder ends the process at that
 * moment. */
static int rename_fault(const char* from, const char* to, int plain) {
  const struct fs_faults* f = faults();
  if (f == NULL) return 0;
  if (name_too_long(f, to)) return ENAMETOOLONG;
  if (f->busy != 0 && is_under(f, from) && held_open(from)) return f->busy;
  if (plain && f->held != 0 && is_under(f, to) && held_open(to)) return f->held;
  struct stat st;
  if (plain && f->kill_at_placeholder && is_under(f, to) && lstat(to, &st) == 0 && S_ISREG(st.st_mode) &&
      st.st_size == 0)
    raise(SIGKILL);
  return 0;
}

/* A plain rename onto `to` that failed with `rc` is counted when `to` lies
 * under the folder. */
static int counted(int rc, const char* to) {
  const struct fs_faults* f = faults();
  if (rc != 0 && f != NULL && is_under(f, to)) {
    const int saved = errno;
    atomic_fetch_add(&renames_refused, 1);
    errno = saved;
  }
  return rc;
}

static int renameat2_here(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned int flags) {
  const int err = rename_fault(oldpath, newpath, flags == 0);
  if (err != 0) {
    errno = err;
    return -1;
  }
  const struct fs_faults* f = faults();
  if (f != NULL && is_under(f, newpath)) {
    if (flags != 0 && f->renameat2 != 0) {
      errno = f->renameat2;
      return -1;
    }
    if (name_refused(f, newpath)) {
      errno = EINVAL;
      return -1;
    }
  }
  return record_move("renameat2", oldpath, newpath,
                     REAL("renameat2", int (*)(int, const char*, int, const char*, unsigned int))(
                         olddirfd, oldpath, newdirfd, newpath, flags));
}

int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned int flags) {
  const int rc = renameat2_here(olddirfd, oldpath, newdirfd, newpath, flags);
  return flags == 0 ? counted(rc, newpath) : rc;
}

int rename(const char* oldpath, const char* newpath) {
  const int err = rename_fault(oldpath, newpath, 1);
  if (err != 0) {
    errno = err;
    return counted(-1, newpath);
  }
  return record_move("rename", oldpath, newpath,
                     counted(REAL("rename", int (*)(const char*, const char*))(oldpath, newpath), newpath));
}

int renameat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath) {
  const int err = rename_fault(oldpath, newpath, 1);
  if (err != 0) {
    errno = err;
    return counted(-1, newpath);
  }
  return record_move(
      "renameat", oldpath, newpath,
      counted(REAL("renameat", int (*)(int, const char*, int, const char*))(olddirfd, oldpath, newdirfd, newpath),
              newpath));
}

int link(const char* oldpath, const char* newpath) {
  const struct fs_faults* f = faults();
  if (f != NULL && name_too_long(f, newpath)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  if (f != NULL && is_under(f, newpath) && (f->link != 0 || name_refused(f, newpath))) {
    errno = f->link != 0 ? f->link : EINVAL;
    return -1;
  }
  return record_move("link", oldpath, newpath, REAL("link", int (*)(const char*, const char*))(oldpath, newpath));
}

static void forget_size(const char* path, struct statvfs* buf) {
  const struct fs_faults* f = faults();
  if (f == NULL || !is_under(f, path)) return;
  if (f->no_blocks) buf->f_blocks = buf->f_bfree = buf->f_bavail = 0;
  if (f->namemax != 0) buf->f_namemax = f->namemax;
}

int statvfs(const char* path, struct statvfs* buf) {
  const int rc = REAL("statvfs", int (*)(const char*, struct statvfs*))(path, buf);
  if (rc == 0) forget_size(path, buf);
  return rc;
}

int statvfs64(const char* path, struct statvfs64* buf) {
  const int rc = REAL("statvfs64", int (*)(const char*, struct statvfs64*))(path, buf);
  if (rc == 0) forget_size(path, (struct statvfs*)buf);
  return rc;
}

static int write_refused(int fd) {
  const struct fs_faults* f = faults();
  if (f == NULL || f->pwrite == 0 || !fd_under(f, fd)) return 0;
  errno = f->pwrite;
  return 1;
}

/* A positioned write anywhere but at the file's end, where such writes are
 * refused (seek=). */
static int offset_refused(int fd, off_t offset) {
  const struct fs_faults* f = faults();
  struct stat st;
  if (f == NULL || f->seek == 0 || !fd_under(f, fd) || fstat(fd, &st) != 0 || st.st_size == offset) return 0;
  errno = f->seek;
  return 1;
}

ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) {
  if (write_refused(fd) || offset_refused(fd, offset)) return -1;
  return REAL("pwrite", ssize_t(*)(int, const void*, size_t, off_t))(fd, buf, count, offset);
}

ssize_t pwrite64(int fd, const void* buf, size_t count, off64_t offset) {
  if (write_refused(fd) || offset_refused(fd, (off_t)offset)) return -1;
  return REAL("pwrite64", ssize_t(*)(int, const void*, size_t, off64_t))(fd, buf, count, offset);
}

/* An ftruncate that would make the file longer, where that is refused
 * (grow=). */
static int grow_refused(int fd, off_t length) {
  const struct fs_faults* f = faults();
  struct stat st;
  if (f == NULL || f->grow == 0 || !fd_under(f, fd) || fstat(fd, &st) != 0 || length <= st.st_size) return 0;
  errno = f->grow;
  return 1;
}

int ftruncate(int fd, off_t length) {
  if (grow_refused(fd, length)) return -1;
  return REAL("ftruncate", int (*)(int, off_t))(fd, length);
}

int ftruncate64(int fd, off64_t length) {
  if (grow_refused(fd, (off_t)length)) return -1;
  return REAL("ftruncate64", int (*)(int, off64_t))(fd, length);
}

/* Opening a file that exists there for reading and writing, where that is
 * refused (rdwr=). */
static int rdwr_refused(int flags, const char* path) {
  const struct fs_faults* f = faults();
  if (f == NULL || f->rdwr == 0 || (flags & O_ACCMODE) != O_RDWR || !is_under(f, path) || access(path, F_OK) != 0)
    return 0;
  errno = f->rdwr;
  return 1;
}

/* After a file was created there exclusively: once, another file takes its
 * name (excl_taken=), as another program could in that moment. The caller
 * keeps its descriptor of the file it made, which no name shows any more. */
static void after_open(int fd, int flags, const char* path) {
  struct fs_faults* f = atomic_load(&current);
  if (fd < 0 || f == NULL || f->under[0] == '\0' || f->excl_taken[0] == '\0' ||
      (flags & (O_CREAT | O_EXCL)) != (O_CREAT | O_EXCL) || !is_under(f, path) || atomic_exchange(&f->excl_done, 1))
    return;
  const int saved = errno;
  unlink(path);
  const int other = REAL("open", int (*)(const char*, int, ...))(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (other >= 0) {
    const ssize_t put = write(other, f->excl_taken, strlen(f->excl_taken));
    (void)put;
    close(other);
  }
  errno = saved;
}

static int create_refused(int flags, const char* path) {
  const struct fs_faults* f = faults();
  if (f == NULL || (flags & O_CREAT) == 0) return 0;
  if (name_too_long(f, path)) {
    errno = ENAMETOOLONG;
    return 1;
  }
  if (!name_refused(f, path)) return 0;
  errno = EINVAL;
  return 1;
}

#define OPEN_MODE(flags, mode)             \
  do {                                     \
    if ((flags) & (O_CREAT | O_TMPFILE)) { \
      va_list args;                        \
      va_start(args, flags);               \
      mode = va_arg(args, int);            \
      va_end(args);                        \
    }                                      \
  } while (0)

int open(const char* path, int flags, ...) {
  int mode = 0;
  OPEN_MODE(flags, mode);
  if (create_refused(flags, path) || rdwr_refused(flags, path)) return -1;
  const int fd = REAL("open", int (*)(const char*, int, ...))(path, flags, mode);
  after_open(fd, flags, path);
  return fd;
}

int open64(const char* path, int flags, ...) {
  int mode = 0;
  OPEN_MODE(flags, mode);
  if (create_refused(flags, path) || rdwr_refused(flags, path)) return -1;
  const int fd = REAL("open64", int (*)(const char*, int, ...))(path, flags, mode);
  after_open(fd, flags, path);
  return fd;
}

int openat(int dirfd, const char* path, int flags, ...) {
  int mode = 0;
  OPEN_MODE(flags, mode);
  if (create_refused(flags, path) || rdwr_refused(flags, path)) return -1;
  const int fd = REAL("openat", int (*)(int, const char*, int, ...))(dirfd, path, flags, mode);
  after_open(fd, flags, path);
  return fd;
}

int openat64(int dirfd, const char* path, int flags, ...) {
  int mode = 0;
  OPEN_MODE(flags, mode);
  if (create_refused(flags, path) || rdwr_refused(flags, path)) return -1;
  const int fd = REAL("openat64", int (*)(int, const char*, int, ...))(dirfd, path, flags, mode);
  after_open(fd, flags, path);
  return fd;
}

/* mknod makes a regular file as an exclusive create does: the same names
 * are refused, and excl_taken= takes its name the same way. */
int mknod(const char* path, mode_t mode, dev_t dev) {
  if (S_ISREG(mode) && create_refused(O_CREAT, path)) return -1;
  const int rc = REAL("mknod", int (*)(const char*, mode_t, dev_t))(path, mode, dev);
  if (rc == 0 && S_ISREG(mode)) after_open(0, O_CREAT | O_EXCL, path);
  return rc;
}

/* Closing a file there fails so (close=), the descriptor gone all the same,
 * as the kernel's close does where a network or FUSE file system writes the
 * file out only then: NFS and FUSE report a failed flush, a full disk among
 * them, at the close. close_names= limits it to names ending so. */
/* Whether `path` ends with `suffix`. */
static int ends_with(const char* path, const char* suffix) {
  const size_t n = strlen(path), m = strlen(suffix);
  return n >= m && strcmp(path + n - m, suffix) == 0;
}

/* Once, at the close of a file whose name ends with save_at: while the file
 * save_into is there and empty, another program writes `save` into it. */
static void save_meanwhile(const char* closed) {
  struct fs_faults* f = atomic_load(&current);
  if (f == NULL || f->under[0] == '\0' || f->save_into[0] == '\0' || !ends_with(closed, f->save_at)) return;
  char into[1300];
  snprintf(into, sizeof into, "%s/%s", f->under, f->save_into);
  struct stat st;
  if (lstat(into, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0 || atomic_exchange(&f->save_done, 1)) return;
  const int saved = errno;
  const int other = REAL("open", int (*)(const char*, int, ...))(into, O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (other >= 0) {
    const ssize_t put = write(other, f->save, strlen(f->save));
    (void)put;
    REAL("close", int (*)(int))(other);
  }
  errno = saved;
}

int close(int fd) {
  const struct fs_faults* f = faults();
  int err = 0;
  char path[4096];
  const int under = f != NULL && (f->close != 0 || f->save_into[0] != '\0') && fd_path_under(f, fd, path, sizeof path);
  if (under && f->close != 0 && ends_with(path, f->close_names)) err = f->close;
  const int rc = REAL("close", int (*)(int))(fd);
  if (under) save_meanwhile(path);
  if (rc == 0 && err != 0) {
    errno = err;
    return -1;
  }
  return rc;
}
