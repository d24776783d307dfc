// A preload library that records, from the calls the program makes into the
// C library, every change to the files under one folder: writes with their
// bytes, truncations, creations, renames, links, removals, new folders and
// the syncs. The crash-state explorer replays the recording to build the
// states a power cut may leave.
//
//   ZELFW_RECORD_ROOT  the folder whose files are recorded (a canonical path)
//   ZELFW_RECORD_FILE  the recording, appended to
//
// Each call that changes a recorded file is made and recorded under one
// lock, so that the recording's order is the order in which the calls took
// effect, whichever thread made them. The format is in recording.h.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include "tools/crash_states/record_ops.h"

// Wrappers named after C library calls pass through to the next definition of the same name, which
// REAL looks up, and add records around it. A typical wrapper runs Setup, works out from a name or
// descriptor whether the target lies under g_root, takes g_lock, notes any earlier state it needs,
// makes the call and hands the outcome to Emit before unlocking. A failed call adds no record. The
// lock does not nest, so code running under it must not call one of these wrappers on a recorded
// file; the recording itself is written through raw system calls.
static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static char g_root[PATH_MAX];
static size_t g_root_len;
static int g_out = -1;
// Stays 0 until SetupOnce has run. Since -1 is also true in a condition, callers compare with 1.
static int g_ready;  // 1: recording, -1: off
static pthread_once_t g_once = PTHREAD_ONCE_INIT;

// Runs once per process. If either variable is missing, the root is too long or the recording
// cannot be opened, g_ready becomes -1 and the wrappers only pass calls through.
static void SetupOnce(void) {
  const char* root = getenv("ZELFW_RECORD_ROOT");
  const char* file = getenv("ZELFW_RECORD_FILE");
  if (!root || !file || strlen(root) + 2 > sizeof g_root) {
    g_ready = -1;
    return;
  }
  strcpy(g_root, root);
  g_root_len = strlen(g_root);
  // The raw system call avoids this library's own open, which would enter Setup again while
  // pthread_once is still running and never return. O_CLOEXEC keeps the descriptor out of programs
  // the process executes.
  g_out = (int)syscall(SYS_openat, AT_FDCWD, file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  g_ready = g_out >= 0 ? 1 : -1;
}

// Must come before any read of g_ready or g_root; pthread_once also makes other threads wait until
// both are set.
static void Setup(void) { pthread_once(&g_once, SetupOnce); }

// The character after the prefix must end the path or start a new part: with root /data/db, both
// /data/db and /data/db/a match, but /data/dbx does not. The root must therefore carry no trailing
// slash.
static int Under(const char* path) {
  return strncmp(path, g_root, g_root_len) == 0 && (path[g_root_len] == '/' || path[g_root_len] == 0);
}

// Loops because a write may be short: if 60 of 100 bytes go out, the next round sends the other 40
// from p + 60. A signal that interrupts the call only causes another try.
static void RawWrite(const void* data, size_t size) {
  const char* p = data;
  while (size > 0) {
    long n = syscall(SYS_write, g_out, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    size -= (size_t)n;
  }
}

// One record; data may be NULL with size given (the bytes are read back
// from fd at offset instead, for sendfile and copy_file_range).
static void Emit(uint32_t op, const char* path, const char* path2, int64_t offset, const void* data,
                 uint64_t size, int read_back_fd) {
  // The caller holds g_lock, because one record takes several writes and another thread's bytes
  // between them would break the layout.
  struct RecordHeader h;
  memset(&h, 0, sizeof h);
  h.magic = kRecordMagic;
  h.op = op;
  h.tid = (uint32_t)syscall(SYS_gettid);
  h.offset = offset;
  h.size = size;
  // The paths are written without a terminating zero, so these lengths are the reader's only way
  // to find where each one ends.
  h.path_len = (uint32_t)strlen(path);
  h.path2_len = path2 ? (uint32_t)strlen(path2) : 0;
  RawWrite(&h, sizeof h);
  RawWrite(path, h.path_len);
  if (path2) RawWrite(path2, h.path2_len);
  if (op != kOpWrite) return;
  if (data) {
    RawWrite(data, size);
    return;
  }
  char buffer[65536];
  uint64_t done = 0;
  while (done < size) {
    // Reads in pieces of at most 65536 bytes: a size of 100000 takes one full piece and then
    // 34464.
    size_t want = size - done < sizeof buffer ? (size_t)(size - done) : sizeof buffer;
    // pread leaves the descriptor's file position alone, so the program does not notice the extra
    // read.
    long n = syscall(SYS_pread64, read_back_fd, buffer, want, (long)(offset + (int64_t)done));
    // The header has already promised size bytes. Filling the piece with zeros when nothing can be
    // read keeps that count true, so the next header is still found where the reader expects it.
    if (n <= 0) {
      memset(buffer, 0, want);
      n = (long)want;
    }
    RawWrite(buffer, (size_t)n);
    done += (uint64_t)n;
  }
}

// The file's path as the kernel knows it; 0 when not recorded.
static int FdPath(int fd, char* out) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  // readlinkat does not terminate its result; asking for one byte less than the buffer holds
  // leaves room for the zero added below. Pipes and sockets yield names such as pipe:[123], which
  // do not lie under an absolute root.
  long n = syscall(SYS_readlinkat, AT_FDCWD, link, out, PATH_MAX - 1);
  if (n <= 0) return 0;
  out[n] = 0;
  return Under(out);
}

// An absolute path with its folder made canonical; the last part stays as
// it is, since it may not exist yet or be a link.
static int NamePath(int dirfd, const char* name, char* out) {
  // Twice PATH_MAX, since the folder and the name may each come close to PATH_MAX before they are
  // joined.
  char joined[PATH_MAX * 2];
  if (name[0] == '/') {
    snprintf(joined, sizeof joined, "%s", name);
  } else {
    char base[PATH_MAX];
    if (dirfd == AT_FDCWD) {
      if (!getcwd(base, sizeof base)) return 0;
    } else {
      // A relative name given with a folder descriptor starts from that folder, not from the
      // current one, so its path is asked of the kernel.
      char link[64];
      snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
      long n = syscall(SYS_readlinkat, AT_FDCWD, link, base, PATH_MAX - 1);
      if (n <= 0) return 0;
      base[n] = 0;
    }
    snprintf(joined, sizeof joined, "%s/%s", base, name);
  }
  // Trailing slashes go first, or the last part would be empty: /data/db/sub// becomes
  // /data/db/sub, which splits into /data/db and sub.
  size_t len = strlen(joined);
  while (len > 1 && joined[len - 1] == '/') joined[--len] = 0;
  char* slash = strrchr(joined, '/');
  if (!slash) return 0;
  *slash = 0;
  char folder[PATH_MAX];
  // For a name directly under the top, such as /a, cutting at the slash leaves an empty string, so
  // "/" is resolved in its place.
  if (!realpath(joined[0] ? joined : "/", folder)) return 0;
  // The 2 counts the joining slash and the terminating zero.
  if (strlen(folder) + strlen(slash + 1) + 2 > PATH_MAX) return 0;
  // A folder of "/" is printed as nothing, giving /a rather than //a, which would not match paths
  // reported by the kernel.
  snprintf(out, PATH_MAX, "%s/%s", strcmp(folder, "/") == 0 ? "" : folder, slash + 1);
  return Under(out);
}

// RTLD_NEXT searches the libraries loaded after this one, so it finds the C library's function
// instead of the wrapper itself. Each use declares its own static real, which keeps the address
// for later calls.
#define REAL(name) static __typeof__(name)* real = NULL; if (!real) real = (__typeof__(name)*)dlsym(RTLD_NEXT, #name)

static int OpenCommon(int dirfd, const char* name, int flags, mode_t mode,
                      int (*call)(int, const char*, int, mode_t)) {
  Setup();
  char path[PATH_MAX];
  // An open with neither O_CREAT nor O_TRUNC changes no file, so it skips the lock and the extra
  // stat calls.
  if (g_ready != 1 || !(flags & (O_CREAT | O_TRUNC)) || !NamePath(dirfd, name, path))
    return call(dirfd, name, flags, mode);
  pthread_mutex_lock(&g_lock);
  struct stat before;
  // Has to be asked before the call and under the lock: afterwards the file exists either way, and
  // a creation could no longer be told from a plain open.
  const int existed = lstat(path, &before) == 0;
  int fd = call(dirfd, name, flags, mode);
  if (fd >= 0) {
    struct stat after;
    const int regular = fstat(fd, &after) == 0 && S_ISREG(after.st_mode);
    if (regular && !existed && (flags & O_CREAT)) Emit(kOpCreate, path, NULL, 0, NULL, 0, -1);
    // Cutting a 500-byte file gives one truncate record with offset 0; a file already empty gives
    // none. The test of existed comes before st_size because before is filled only when lstat
    // succeeded.
    if (regular && existed && (flags & O_TRUNC) && (flags & O_ACCMODE) != O_RDONLY && before.st_size > 0)
      Emit(kOpTruncate, path, NULL, 0, NULL, 0, -1);
  }
  pthread_mutex_unlock(&g_lock);
  return fd;
}

// Gives the variadic openat the fixed four-argument shape that OpenCommon calls through. The mode
// is passed each time and has no effect when the flags create nothing.
static int CallOpenat(int dirfd, const char* name, int flags, mode_t mode) {
  REAL(openat);
  return real(dirfd, name, flags, mode);
}

// The mode argument is read only when the flags call for one, since fetching a variadic argument
// that was not passed is undefined. The test uses the bare __O_TMPFILE bit because O_TMPFILE also
// contains O_DIRECTORY and would match an ordinary folder open.
#define MODE_ARG(flags)                              \
  mode_t mode = 0;                                   \
  if ((flags) & (O_CREAT | __O_TMPFILE)) {           \
    va_list ap;                                      \
    va_start(ap, flags);                             \
    mode = (mode_t)va_arg(ap, int);                  \
    va_end(ap);                                      \
  }

int open(const char* name, int flags, ...) {
  MODE_ARG(flags);
  return OpenCommon(AT_FDCWD, name, flags, mode, CallOpenat);
}
int open64(const char* name, int flags, ...) {
  MODE_ARG(flags);
  return OpenCommon(AT_FDCWD, name, flags, mode, CallOpenat);
}
int openat(int dirfd, const char* name, int flags, ...) {
  MODE_ARG(flags);
  return OpenCommon(dirfd, name, flags, mode, CallOpenat);
}
int openat64(int dirfd, const char* name, int flags, ...) {
  MODE_ARG(flags);
  return OpenCommon(dirfd, name, flags, mode, CallOpenat);
}
int creat(const char* name, mode_t mode) {
  return OpenCommon(AT_FDCWD, name, O_WRONLY | O_CREAT | O_TRUNC, mode, CallOpenat);
}
int creat64(const char* name, mode_t mode) { return creat(name, mode); }
// The C library's fortified headers can turn an open without a mode argument into these _2 calls,
// so they are wrapped as well, with mode 0.
int __open_2(const char* name, int flags) { return OpenCommon(AT_FDCWD, name, flags, 0, CallOpenat); }
int __open64_2(const char* name, int flags) { return OpenCommon(AT_FDCWD, name, flags, 0, CallOpenat); }
int __openat_2(int dirfd, const char* name, int flags) { return OpenCommon(dirfd, name, flags, 0, CallOpenat); }
int __openat64_2(int dirfd, const char* name, int flags) { return OpenCommon(dirfd, name, flags, 0, CallOpenat); }

// fopen opens inside the C library, where no preload reaches: the creation
// or truncation its mode implies is recorded here.
static FILE* FopenCommon(const char* name, const char* how, FILE* (*call)(const char*, const char*)) {
  Setup();
  char path[PATH_MAX];
  // Modes starting with r neither create nor cut a file, so they go straight through.
  if (g_ready != 1 || (how[0] != 'w' && how[0] != 'a') || !NamePath(AT_FDCWD, name, path)) return call(name, how);
  pthread_mutex_lock(&g_lock);
  struct stat before;
  const int existed = lstat(path, &before) == 0;
  FILE* f = call(name, how);
  if (f) {
    // Mode a on an existing file changes nothing yet and leaves no record; only w cuts it, and
    // only if it held bytes.
    if (!existed) Emit(kOpCreate, path, NULL, 0, NULL, 0, -1);
    else if (how[0] == 'w' && before.st_size > 0) Emit(kOpTruncate, path, NULL, 0, NULL, 0, -1);
  }
  pthread_mutex_unlock(&g_lock);
  return f;
}
FILE* fopen(const char* name, const char* how) {
  REAL(fopen);
  return FopenCommon(name, how, real);
}
FILE* fopen64(const char* name, const char* how) {
  REAL(fopen64);
  return FopenCommon(name, how, real);
}

// The offset a write at the file position lands at: the end for O_APPEND.
static int64_t PositionOf(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_APPEND)) {
    struct stat st;
    return fstat(fd, &st) == 0 ? (int64_t)st.st_size : -1;
  }
  return (int64_t)lseek(fd, 0, SEEK_CUR);
}

// Declares path and recorded in the calling function, and path may be used only when recorded is
// 1. UNLOCK must follow on every way out, so there can be no return between them. Descriptors
// outside the root never take the lock.
#define LOCKED_FD(fd, path)                                                   \
  Setup();                                                                    \
  char path[PATH_MAX];                                                        \
  const int recorded = g_ready == 1 && FdPath(fd, path);                      \
  if (recorded) pthread_mutex_lock(&g_lock);

#define UNLOCK() \
  if (recorded) pthread_mutex_unlock(&g_lock);

ssize_t write(int fd, const void* data, size_t size) {
  REAL(write);
  LOCKED_FD(fd, path);
  const int64_t at = recorded ? PositionOf(fd) : 0;
  ssize_t n = real(fd, data, size);
  // The record holds the n bytes that were accepted, not the size asked for: a 100-byte write that
  // returns 60 is recorded as 60. A negative position gives the bytes no place in the file, so
  // nothing is recorded.
  if (recorded && n > 0 && at >= 0) Emit(kOpWrite, path, NULL, at, data, (uint64_t)n, -1);
  UNLOCK();
  return n;
}

static ssize_t PwriteCommon(int fd, const void* data, size_t size, off_t offset,
                            ssize_t (*call)(int, const void*, size_t, off_t)) {
  LOCKED_FD(fd, path);
  ssize_t n = call(fd, data, size, offset);
  if (recorded && n > 0) Emit(kOpWrite, path, NULL, offset, data, (uint64_t)n, -1);
  UNLOCK();
  return n;
}
ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
  REAL(pwrite);
  return PwriteCommon(fd, data, size, offset, real);
}
ssize_t pwrite64(int fd, const void* data, size_t size, off_t offset) {
  REAL(pwrite64);
  return PwriteCommon(fd, data, size, offset, real);
}

// Only the pointer chosen by positioned is called; the other one is NULL.
static ssize_t VectorCommon(int fd, const struct iovec* iov, int count, int64_t offset, int positioned,
                            ssize_t (*plain)(int, const struct iovec*, int),
                            ssize_t (*at)(int, const struct iovec*, int, off_t)) {
  LOCKED_FD(fd, path);
  const int64_t start = !recorded ? 0 : positioned ? offset : PositionOf(fd);
  ssize_t n = positioned ? at(fd, iov, count, (off_t)offset) : plain(fd, iov, count);
  if (recorded && n > 0 && start >= 0) {
    ssize_t left = n;
    int64_t pos = start;
    for (int i = 0; i < count && left > 0; ++i) {
      // Splits the n bytes over the buffers in order. With lengths 10 and 20, n of 15 and a start
      // of 100, it records 10 bytes at 100 and 5 at 110. Empty buffers get no record.
      size_t part = iov[i].iov_len < (size_t)left ? iov[i].iov_len : (size_t)left;
      if (part) Emit(kOpWrite, path, NULL, pos, iov[i].iov_base, part, -1);
      pos += (int64_t)part;
      left -= (ssize_t)part;
    }
  }
  UNLOCK();
  return n;
}
ssize_t writev(int fd, const struct iovec* iov, int count) {
  REAL(writev);
  return VectorCommon(fd, iov, count, 0, 0, real, NULL);
}
ssize_t pwritev(int fd, const struct iovec* iov, int count, off_t offset) {
  REAL(pwritev);
  return VectorCommon(fd, iov, count, offset, 1, NULL, real);
}
ssize_t pwritev64(int fd, const struct iovec* iov, int count, off_t offset) {
  REAL(pwritev64);
  return VectorCommon(fd, iov, count, offset, 1, NULL, real);
}

// Copies inside the kernel: the bytes are read back from the target.
ssize_t sendfile(int out, int in, off_t* offset, size_t size) {
  REAL(sendfile);
  LOCKED_FD(out, path);
  const int64_t at = recorded ? PositionOf(out) : 0;
  ssize_t n = real(out, in, offset, size);
  // There is no user buffer to copy from, so data is NULL and Emit reads the range back from out,
  // still under the lock so that no other recorded write can change it first.
  if (recorded && n > 0 && at >= 0) Emit(kOpWrite, path, NULL, at, NULL, (uint64_t)n, out);
  UNLOCK();
  return n;
}
ssize_t sendfile64(int out, int in, off_t* offset, size_t size) { return sendfile(out, in, offset, size); }

ssize_t copy_file_range(int in, off_t* in_off, int out, off_t* out_off, size_t size, unsigned flags) {
  REAL(copy_file_range);
  LOCKED_FD(out, path);
  // The kernel advances *out_off during the call, so the starting offset is saved beforehand. With
  // a NULL out_off the file position is used and moved instead.
  const int64_t at = !recorded ? 0 : out_off ? (int64_t)*out_off : PositionOf(out);
  ssize_t n = real(in, in_off, out, out_off, size, flags);
  if (recorded && n > 0 && at >= 0) Emit(kOpWrite, path, NULL, at, NULL, (uint64_t)n, out);
  UNLOCK();
  return n;
}

int ftruncate(int fd, off_t size) {
  REAL(ftruncate);
  LOCKED_FD(fd, path);
  int rc = real(fd, size);
  // The offset field carries the new length, whether the file shrank or grew.
  if (recorded && rc == 0) Emit(kOpTruncate, path, NULL, (int64_t)size, NULL, 0, -1);
  UNLOCK();
  return rc;
}
int ftruncate64(int fd, off_t size) { return ftruncate(fd, size); }

int truncate(const char* name, off_t size) {
  REAL(truncate);
  Setup();
  char path[PATH_MAX];
  // Set by hand because LOCKED_FD needs a descriptor; UNLOCK relies on the name recorded.
  const int recorded = g_ready == 1 && NamePath(AT_FDCWD, name, path);
  if (recorded) pthread_mutex_lock(&g_lock);
  int rc = real(name, size);
  if (recorded && rc == 0) Emit(kOpTruncate, path, NULL, (int64_t)size, NULL, 0, -1);
  UNLOCK();
  return rc;
}
int truncate64(const char* name, off_t size) { return truncate(name, size); }

// The lock is held throughout the sync, so a recorded write stands either wholly before it or
// wholly after it in the recording. The sync is recorded only once it has succeeded.
static int SyncCommon(int fd, uint32_t op, int (*call)(int)) {
  LOCKED_FD(fd, path);
  int rc = call(fd);
  if (recorded && rc == 0) {
    struct stat st;
    const int folder = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    // Programs sync folders through the same fsync call, so the descriptor's type decides the
    // record: a folder gives kOpSyncFolder, whatever op was passed.
    Emit(folder ? kOpSyncFolder : op, path, NULL, 0, NULL, 0, -1);
  }
  UNLOCK();
  return rc;
}
int fsync(int fd) {
  REAL(fsync);
  return SyncCommon(fd, kOpSync, real);
}
int fdatasync(int fd) {
  REAL(fdatasync);
  return SyncCommon(fd, kOpSync, real);
}
int syncfs(int fd) {
  REAL(syncfs);
  Setup();
  int rc = real(fd);
  if (g_ready == 1 && rc == 0) {
    pthread_mutex_lock(&g_lock);
    // This sync is not tied to one file, so the root stands in for the path.
    Emit(kOpSyncAll, g_root, NULL, 0, NULL, 0, -1);
    pthread_mutex_unlock(&g_lock);
  }
  return rc;
}
void sync(void) {
  REAL(sync);
  Setup();
  real();
  if (g_ready == 1) {
    pthread_mutex_lock(&g_lock);
    Emit(kOpSyncAll, g_root, NULL, 0, NULL, 0, -1);
    pthread_mutex_unlock(&g_lock);
  }
}

// sync_file_range writes pages back but promises nothing of the file's
// metadata: it is recorded and the explorer gives it no weight.
int sync_file_range(int fd, off64_t offset, off64_t size, unsigned int flags) {
  REAL(sync_file_range);
  LOCKED_FD(fd, path);
  int rc = real(fd, offset, size, flags);
  if (recorded && rc == 0) Emit(kOpSyncRange, path, NULL, offset, NULL, 0, -1);
  UNLOCK();
  return rc;
}

// The path is resolved before expr runs, and expr runs once, under the lock. The macro ends in a
// return, so it must be the last thing in its function.
#define NAME_CALL(op, dirfd, name, expr)                           \
  Setup();                                                          \
  char path[PATH_MAX];                                              \
  const int recorded = g_ready == 1 && NamePath(dirfd, name, path); \
  if (recorded) pthread_mutex_lock(&g_lock);                        \
  int rc = (expr);                                                  \
  if (recorded && rc == 0) Emit(op, path, NULL, 0, NULL, 0, -1);    \
  UNLOCK();                                                         \
  return rc;

int unlink(const char* name) {
  REAL(unlink);
  NAME_CALL(kOpUnlink, AT_FDCWD, name, real(name));
}
int unlinkat(int dirfd, const char* name, int flags) {
  REAL(unlinkat);
  // With AT_REMOVEDIR the same call removes a folder instead of a file name, and the record has to
  // say which.
  NAME_CALL((flags & AT_REMOVEDIR) ? kOpRemoveFolder : kOpUnlink, dirfd, name, real(dirfd, name, flags));
}
int rmdir(const char* name) {
  REAL(rmdir);
  NAME_CALL(kOpRemoveFolder, AT_FDCWD, name, real(name));
}
int mkdir(const char* name, mode_t mode) {
  REAL(mkdir);
  NAME_CALL(kOpMakeFolder, AT_FDCWD, name, real(name, mode));
}
int mkdirat(int dirfd, const char* name, mode_t mode) {
  REAL(mkdirat);
  NAME_CALL(kOpMakeFolder, dirfd, name, real(dirfd, name, mode));
}

// remove() unlinks inside the C library: recorded as the unlink or rmdir it is.
int remove(const char* name) {
  REAL(remove);
  Setup();
  char path[PATH_MAX];
  const int recorded = g_ready == 1 && NamePath(AT_FDCWD, name, path);
  if (recorded) pthread_mutex_lock(&g_lock);
  struct stat st;
  // Looked up before the call, since afterwards the name is gone and its type cannot be asked for.
  const int folder = recorded && lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
  int rc = real(name);
  if (recorded && rc == 0) Emit(folder ? kOpRemoveFolder : kOpUnlink, path, NULL, 0, NULL, 0, -1);
  UNLOCK();
  return rc;
}

// What is recorded depends on which names lie under the root. With root /data, renaming /data/a to
// /data/b keeps op and both paths; /data/a to /tmp/a becomes an unlink of /data/a; /tmp/b to
// /data/b becomes kOpCopyIn with /data/b in both path fields. A link from inside to outside leaves
// no record, because no recorded name changed.
#define TWO_NAME_CALL(op, from_dir, from, to_dir, to, expr)                                     \
  Setup();                                                                                      \
  char path[PATH_MAX], path2[PATH_MAX];                                                         \
  const int a = g_ready == 1 && NamePath(from_dir, from, path);                                 \
  const int b = g_ready == 1 && NamePath(to_dir, to, path2);                                    \
  const int recorded = a || b;                                                                  \
  if (recorded) pthread_mutex_lock(&g_lock);                                                    \
  int rc = (expr);                                                                              \
  if (recorded && rc == 0) {                                                                    \
    if (a && b) Emit(op, path, path2, 0, NULL, 0, -1);                                          \
    else if (a && op == kOpRename) Emit(kOpUnlink, path, NULL, 0, NULL, 0, -1);                 \
    else if (b) Emit(kOpCopyIn, path2, path2, 0, NULL, 0, -1);                                   \
  }                                                                                             \
  UNLOCK();                                                                                     \
  return rc;

int rename(const char* from, const char* to) {
  REAL(rename);
  TWO_NAME_CALL(kOpRename, AT_FDCWD, from, AT_FDCWD, to, real(from, to));
}
int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  REAL(renameat);
  TWO_NAME_CALL(kOpRename, from_dir, from, to_dir, to, real(from_dir, from, to_dir, to));
}
int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
  REAL(renameat2);
  TWO_NAME_CALL(kOpRename, from_dir, from, to_dir, to, real(from_dir, from, to_dir, to, flags));
}
int link(const char* from, const char* to) {
  REAL(link);
  TWO_NAME_CALL(kOpLink, AT_FDCWD, from, AT_FDCWD, to, real(from, to));
}
int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  REAL(linkat);
  TWO_NAME_CALL(kOpLink, from_dir, from, to_dir, to, real(from_dir, from, to_dir, to, flags));
}
