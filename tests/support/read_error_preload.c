/* A library put before the C library (LD_PRELOAD) in runs of the tests: the
 * Nth call of read() on a pipe or FIFO, or the Nth call of pread() on any
 * file, fails with EIO, as a disk or a network file system may.
 *
 *   VORNKAPE_FAIL_CALL  "read" or "pread": the calls that are counted
 *   VORNKAPE_FAIL_AT    N, counted from 1
 *   VORNKAPE_FAIL_ALL   set: every counted call from the Nth on fails
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static long counted;

static int failsNow(const char* call) {
  const char* which = getenv("VORNKAPE_FAIL_CALL");
  const char* at = getenv("VORNKAPE_FAIL_AT");
  if (which == NULL || at == NULL || strcmp(which, call) != 0) return 0;
  long n = atol(at);
  ++counted;
  return counted == n || (counted > n && getenv("VORNKAPE_FAIL_ALL") != NULL);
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
  if (failsNow("pread")) {
    errno = EIO;
    return -1;
  }
  return real(fd, buffer, size, offset);
}

ssize_t pread64(int fd, void* buffer, size_t size, off_t offset) {
  return pread(fd, buffer, size, offset);
}
