/* A library to preload into a run of vornkape (LD_PRELOAD) that makes one
 * kind of call fail, for the fault loops of scripts/fault-loops and the
 * runs of the tests that read a trace through a failing disk or pipe:
 *
 *   VORNKAPE_FAULT=read   read(), pread() and pread64() fail with EIO
 *   VORNKAPE_FAULT=pipe-read  only read() on a pipe or FIFO, as a trace
 *                         piped in may
 *   VORNKAPE_FAULT=pread  only pread() and pread64(), as a disk or a network
 *                         file system may
 *   VORNKAPE_FAULT=alloc  malloc(), calloc(), realloc() and posix_memalign()
 *                         return no memory (ENOMEM); not in the build for
 *                         the tests (VORNKAPE_FAULT_READS_ONLY), which also
 *                         preload it into runs under AddressSanitizer,
 *                         whose allocator must stay the one in use
 *   VORNKAPE_FAULT_AT=N   the Nth such call of the run fails (1 = the first),
 *                         counted across all of the run's threads
 *   VORNKAPE_FAULT_PERSIST=1  and so does every call after it
 *   VORNKAPE_FAULT_BYTE=OFFSET  with pread: only the calls whose bytes hold
 *                         this file offset are counted, as where a disk has
 *                         a bad spot; the same spot whatever order, size and
 *                         number of reads a run makes
 *   VORNKAPE_FAULT_COUNT=PATH  the number of such calls the run made is
 *                         written to PATH when it ends (a clean run with
 *                         VORNKAPE_FAULT_AT unset tells the loop how far
 *                         to go)
 *   VORNKAPE_FAULT_PROGRAM=PATH  only the program at PATH is touched, not
 *                         the helpers that start it (timeout, env)
 *
 * Only calls made while main() runs are counted and failed: the loader's
 * and the C library's start-up and exit are not part of the run. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

enum Kind { kNone, kRead, kPipeRead, kPread, kAlloc };

static enum Kind kind = kNone;
static long failAt = 0;
static int persist = 0;
static const char* countPath = NULL;
static long long failByte = -1; /* VORNKAPE_FAULT_BYTE, or none */
static long calls = 0;
static int inMain = 0;

/* True when this call of the chosen kind is to fail. The scan on several
 * cores reads on several threads: the count is one for the run. */
static int shouldFail(enum Kind callKind) {
  if (!inMain || callKind != kind) return 0;
  long now = __atomic_add_fetch(&calls, 1, __ATOMIC_SEQ_CST);
  if (failAt <= 0) return 0;
  return persist ? now >= failAt : now == failAt;
}

static int isPipe(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode);
}

/* Whether a pread of count bytes at offset is one that is counted. */
static int holdsFailingByte(size_t count, off_t offset) {
  return failByte < 0 ||
         (offset <= failByte && failByte - offset < (long long)count);
}

/* True when the running program is the one VORNKAPE_FAULT_PROGRAM names
 * (or none is named). */
static int isTheProgram(void) {
  const char* wanted = getenv("VORNKAPE_FAULT_PROGRAM");
  if (wanted == NULL || wanted[0] == '\0') return 1;
  char self[4096];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return 0;
  self[length] = '\0';
  char resolved[4096];
  return realpath(wanted, resolved) != NULL && strcmp(resolved, self) == 0;
}

static void readSettings(void) {
  if (!isTheProgram()) return;
  const char* what = getenv("VORNKAPE_FAULT");
  const char* at = getenv("VORNKAPE_FAULT_AT");
  const char* persistent = getenv("VORNKAPE_FAULT_PERSIST");
  if (what != NULL && strcmp(what, "read") == 0) kind = kRead;
  if (what != NULL && strcmp(what, "pipe-read") == 0) kind = kPipeRead;
  if (what != NULL && strcmp(what, "pread") == 0) kind = kPread;
#ifndef VORNKAPE_FAULT_READS_ONLY
  if (what != NULL && strcmp(what, "alloc") == 0) kind = kAlloc;
#endif
  const char* byte = getenv("VORNKAPE_FAULT_BYTE");
  if (byte != NULL && byte[0] != '\0') failByte = atoll(byte);
  failAt = at != NULL ? atol(at) : 0;
  persist = persistent != NULL && persistent[0] == '1';
  countPath = getenv("VORNKAPE_FAULT_COUNT");
}

static void writeCount(void) {
  if (countPath == NULL) return;
  char text[32];
  int length = snprintf(text, sizeof text, "%ld\n",
                        __atomic_load_n(&calls, __ATOMIC_SEQ_CST));
  int fd = (int)syscall(SYS_openat, AT_FDCWD, countPath,
                        O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  if (syscall(SYS_write, fd, text, (size_t)length) < 0) {
    /* nothing to be done: the loop sees no count */
  }
  syscall(SYS_close, fd);
}

typedef int (*MainFunction)(int, char**, char**);
static MainFunction realMain;

static int countedMain(int argc, char** argv, char** envp) {
  readSettings();
  inMain = kind != kNone;
  int result = realMain(argc, argv, envp);
  inMain = 0;
  writeCount();
  return result;
}

typedef int (*StartMain)(MainFunction, int, char**, void (*)(void),
                         void (*)(void), void (*)(void), void*);

int __libc_start_main(MainFunction main, int argc, char** argv,
                      void (*init)(void), void (*fini)(void),
                      void (*rtldFini)(void), void* stackEnd) {
  StartMain real;
  /* dlsym answers an object pointer; POSIX lets it hold a function. */
  void* symbol = dlsym(RTLD_NEXT, "__libc_start_main");
  memcpy(&real, &symbol, sizeof real);
  realMain = main;
  return real(countedMain, argc, argv, init, fini, rtldFini, stackEnd);
}

/* A run that ends through exit() still reports its count. */
__attribute__((destructor)) static void atEnd(void) {
  if (inMain) {
    inMain = 0;
    writeCount();
  }
}

ssize_t read(int fd, void* buffer, size_t count) {
  if (shouldFail(kRead) ||
      (kind == kPipeRead && isPipe(fd) && shouldFail(kPipeRead))) {
    errno = EIO;
    return -1;
  }
  return syscall(SYS_read, fd, buffer, count);
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  if (shouldFail(kRead) || (kind == kPread && holdsFailingByte(count, offset) &&
                            shouldFail(kPread))) {
    errno = EIO;
    return -1;
  }
  return syscall(SYS_pread64, fd, buffer, count, offset);
}

ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
  return pread(fd, buffer, count, offset);
}

#ifndef VORNKAPE_FAULT_READS_ONLY
extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* pointer, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);

void* malloc(size_t size) {
  if (shouldFail(kAlloc)) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
  if (shouldFail(kAlloc)) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size) {
  if (shouldFail(kAlloc)) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_realloc(pointer, size);
}

int posix_memalign(void** result, size_t alignment, size_t size) {
  if (shouldFail(kAlloc)) return ENOMEM;
  void* pointer = __libc_memalign(alignment, size);
  if (pointer == NULL) return ENOMEM;
  *result = pointer;
  return 0;
}
#endif
