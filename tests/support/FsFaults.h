#pragma once
// Faults of file systems the test machine cannot mount, answered at the C
// library's door (FsFaults.c) for paths under one folder:
//
//   under=FOLDER        the folder the faults apply in (nothing without it)
//   renameat2=ERRNO     a rename with flags (RENAME_NOREPLACE) fails so;
//                       FUSE mounts answer EINVAL
//   link=ERRNO          link() fails so: exfat-fuse answers EPERM, rclone's
//                       mount EIO
//   statvfs=noblocks    the file system reports 0 blocks and 0 free, as a
//                       FUSE FAT driver does
//   pwrite=ERRNO        positioned writes to files there fail so (ENOSPC:
//                       the disk is full)
//   refuse=CHARS        a file created (or renamed, linked) there under a
//                       name holding one of CHARS fails with EINVAL, as FAT
//                       and exFAT refuse ':' and '?'
//   rdwr=ERRNO          opening a file that exists there for reading and
//                       writing fails so: gvfs answers ENOTSUP
//   busy=ERRNO          renaming a file there that this process holds open
//                       fails so: SMB shares answer EBUSY
//   held=ERRNO          a plain rename onto a file there that this process
//                       holds open fails so: a Windows server's share
//                       mounted by the kernel's SMB client (cifs) answers
//                       EACCES while another program holds the file open
//                       without letting it be deleted (the server says
//                       access denied). The test machine's kernel has no
//                       SMB client to mount a share with, and smbnetfs
//                       answers such a rename otherwise (EBUSY, EEXIST)
//   grow=ERRNO          an ftruncate that makes a file there longer fails
//                       so: rclone's plain mount and fusefat answer EPERM
//   seek=ERRNO          a positioned write anywhere but at the file's end
//                       fails so: rclone's plain mount answers ESPIPE
//   excl_taken=TEXT     once: right after a file is created there with
//                       O_CREAT|O_EXCL (or mknod), another file holding
//                       TEXT takes its name (an open creator keeps a
//                       descriptor of its own, now nameless, file)
//   kill=placeholder    the process ends (SIGKILL) at a plain rename onto an
//                       empty file there: the moment between a landing's
//                       placeholder and the rename that replaces it
//   namemax=N           names there hold at most N bytes: statvfs says so,
//                       and a longer one created (renamed, linked) there
//                       fails with ENAMETOOLONG, as encfs's short names do
//   close=ERRNO         closing a file there fails so, the descriptor gone
//                       all the same (NFS and FUSE report a failed flush, a
//                       full disk among them, at the close)
//   close_names=TEXT    close= only for files whose name ends with TEXT
//   record=FILE         nothing refused: every sync (fsync, fdatasync,
//                       syncfs) of a file or folder there and every rename
//                       or link to or from there is appended to FILE as a
//                       line, in the order made: the call's name and its
//                       path (two paths for a rename or link), separated
//                       by tabs
//   save_into=NAME      once: when a file there whose name ends with
//   save_at=SUFFIX      SUFFIX is closed while NAME there is an empty file,
//   save=TEXT           another program writes TEXT into NAME, as one that
//                       saves under that name at that very moment would
//
// Whatever is set, the plain renames onto a path there that fail are
// counted (corvanta_fs_faults_renames_refused): a test waits for a refusal
// it expects with it.
//
// Items are separated by ';', ERRNO is a name (EINVAL, EPERM, EIO, ...) or
// a number. Two ways in: a test program linked with the fs_faults library
// calls corvanta_fs_faults_set itself (the program's own definitions take
// the place of the C library's for every library it loads); a program
// started with libcorvanta-fs-faults.so in LD_PRELOAD reads the settings
// from CORVANTA_FS_FAULTS. Calls outside the folder, and every call while
// nothing is set, go to the C library unchanged.
#ifdef __cplusplus
extern "C" {
#endif

// Replaces the settings (an empty text turns every fault off).
void corvanta_fs_faults_set(const char* spec);
// How many plain renames onto a path under the folder failed so far.
int corvanta_fs_faults_renames_refused(void);

#ifdef __cplusplus
}
#endif
