/* A library put before the C library (LD_PRELOAD) in runs of the tests: the
 * Nth call of read() on a pipe or FIFO, or the Nth call of pread() on any
 * file, fails with EIO, as a disk or a network file system may.
 *
 *   VORNKAPE_FAIL_CALL  "read" or "pread": the calls that are counted
 *   VORNKAPE_FAIL_AT    N, counted from 1
 *   VORNKAPE_FAIL_ALL   set: every counted call from the Nth on fails
 *   VORNKAPE_FAIL_BYTE  pread only: only the calls whose bytes hold this
 *                       file offset are counted, as where a disk has a bad
 *                       spot; the same spot whatever order, size and
 *                       number of reads a run makes (FAIL_AT=1 with
 *                       FAIL_ALL: it never reads; without: it reads on the
 *                       second try)
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static long counted;

/* Counted from every thread of the run. */
static int failsNow(const char* call) {
  const char* which = getenv("VORNKAPE_FAIL_CALL");
  const char* at = getenv("VORNKAPE_FAIL_AT");
  if (which == NULL || at == NULL || strcmp(which, call) != 0) return 0;
  long n = atol(at);
  long now = __atomic_add_fetch(&counted, 1, __ATOMIC_SEQ_CST);
  return now == n || (now > n && getenv("VORNKAPE_FAIL_ALL") != NULL);
}

/* Whether a pread of size bytes at offset is one that is counted. */
static int holdsFailingByte(size_t size, off_t offset) {
  const char* spot = getenv("VORNKAPE_FAIL_BYTE");
  if (spot == NULL) return 1;
  long long byte = atoll(spot);
  return offset <= byte && byte - offset < (long long)size;
}

static int isPipe(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode);
}

ssize_t read(int fd, void* buffer, size_t size) {
  static ssize_t (*real)(int, void*, size_t);
  if (real == NULL) *(void**)&real = dlsym(RTLD_NEXT, "read");
  if (isPipe(fd) && failsNow("read")) {
    errno = EIO;
    return -1;
  }
  return real(fd, buffer, size);
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
  static ssize_t (*real)(int, void*, size_t, off_t);
  if (real == NULL) *(void**)&real = dlsym(RTLD_NEXT, "pread");
  if (holdsFailingByte(size, offset) && failsNow("pread")) {
    errno = EIO;
    return -1;
  }
  return real(fd, buffer, size, offset);
}

ssize_t pread64(int fd, void* buffer, size_t size, off_t offset) {
  return pread(fd, buffer, size, offset);
}
