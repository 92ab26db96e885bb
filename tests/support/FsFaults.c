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

#include <dlfcn.h>
#include <errno.h>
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
};

/* Replaced whole, never changed in place: a call in flight keeps reading the
 * settings it started with. Old settings are therefore never freed (a test
 * sets a few); each new one holds the one it replaced, so none is lost. */
static _Atomic(struct fs_faults*) current;

static int errno_named(const char* text) {
  static const struct {
    const char* name;
    int value;
  } names[] = {{"EINVAL", EINVAL}, {"EPERM", EPERM},   {"EIO", EIO},       {"EACCES", EACCES},
               {"EROFS", EROFS},   {"ENOSPC", ENOSPC}, {"ENOSYS", ENOSYS}, {"EOPNOTSUPP", EOPNOTSUPP},
               {"EMLINK", EMLINK}, {"EDQUOT", EDQUOT}, {"EEXIST", EEXIST}, {"ENAMETOOLONG", ENAMETOOLONG}};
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
  }
  f->older = atomic_exchange(&current, f);
}

/* A program started with the library preloaded takes its settings from the
 * environment. */
__attribute__((constructor)) static void from_environment(void) {
  const char* spec = getenv("CORVANTA_FS_FAULTS");
  if (spec != NULL && *spec != '\0') corvanta_fs_faults_set(spec);
}

static const struct fs_faults* faults(void) {
  const struct fs_faults* f = atomic_load(&current);
  return f != NULL && f->under[0] != '\0' ? f : NULL;
}

static int is_under(const struct fs_faults* f, const char* path) {
  if (path == NULL) return 0;
  const size_t n = strlen(f->under);
  return strncmp(path, f->under, n) == 0 && (path[n] == '\0' || path[n] == '/');
}

static int fd_under(const struct fs_faults* f, int fd) {
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return 0;
  path[n] = '\0';
  return is_under(f, path);
}

/* A name the imitated file system refuses: its last part holds one of the
 * refused characters. */
static int name_refused(const struct fs_faults* f, const char* path) {
  if (f->refuse[0] == '\0' || !is_under(f, path)) return 0;
  const char* slash = strrchr(path, '/');
  return strpbrk(slash != NULL ? slash + 1 : path, f->refuse) != NULL;
}

#define REAL(name, type) ((type)dlsym(RTLD_NEXT, name))

int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned int flags) {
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
  return REAL("renameat2", int (*)(int, const char*, int, const char*, unsigned int))(olddirfd, oldpath, newdirfd,
                                                                                      newpath, flags);
}

int link(const char* oldpath, const char* newpath) {
  const struct fs_faults* f = faults();
  if (f != NULL && is_under(f, newpath) && (f->link != 0 || name_refused(f, newpath))) {
    errno = f->link != 0 ? f->link : EINVAL;
    return -1;
  }
  return REAL("link", int (*)(const char*, const char*))(oldpath, newpath);
}

static void forget_size(const char* path, struct statvfs* buf) {
  const struct fs_faults* f = faults();
  if (f != NULL && f->no_blocks && is_under(f, path)) buf->f_blocks = buf->f_bfree = buf->f_bavail = 0;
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

ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) {
  if (write_refused(fd)) return -1;
  return REAL("pwrite", ssize_t(*)(int, const void*, size_t, off_t))(fd, buf, count, offset);
}

ssize_t pwrite64(int fd, const void* buf, size_t count, off64_t offset) {
  if (write_refused(fd)) return -1;
  return REAL("pwrite64", ssize_t(*)(int, const void*, size_t, off64_t))(fd, buf, count, offset);
}

static int create_refused(int flags, const char* path) {
  const struct fs_faults* f = faults();
  if (f == NULL || (flags & O_CREAT) == 0 || !name_refused(f, path)) return 0;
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
  if (create_refused(flags, path)) return -1;
  return REAL("open", int (*)(const char*, int, ...))(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  int mode = 0;
  OPEN_MODE(flags, mode);
  if (create_refused(flags, path)) return -1;
  return REAL("open64", int (*)(const char*, int, ...))(path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  int mode = 0;
  OPEN_MODE(flags, mode);
  if (create_refused(flags, path)) return -1;
  return REAL("openat", int (*)(int, const char*, int, ...))(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  int mode = 0;
  OPEN_MODE(flags, mode);
  if (create_refused(flags, path)) return -1;
  return REAL("openat64", int (*)(int, const char*, int, ...))(dirfd, path, flags, mode);
}
