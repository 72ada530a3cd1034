/*
 * Reads the first bytes of a content with pread and hashes them with 64-bit FNV-1a. Both public
 * functions share one read loop but differ on short content: traceIdentityOf hashes what there is
 * and records its length, while headHashOf gives no hash.
 */
#include "store/trace_identity.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/fnv1a.h"

namespace {

// The content's bytes from the start, up to length; fewer at its end.
bool readHead(int fd, int64_t length, std::vector<unsigned char>* bytes) {
  bytes->resize(static_cast<size_t>(length));
  size_t got = 0;
  while (got < bytes->size()) {
    ssize_t n = pread(fd, bytes->data() + got, bytes->size() - got,
                      static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // Content that ends early is no error: with 10 bytes and a length of 65536, the loop stops at
    // got = 10 and the resize below trims the buffer to 10.
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  bytes->resize(got);
  return true;
}

}  // namespace

std::string headHashOf(int fd, int64_t length) {
  std::vector<unsigned char> bytes;
  if (!readHead(fd, length, &bytes) ||
      static_cast<int64_t>(bytes.size()) < length) {
    return "";
  }
  return fnv1a64Hex(std::string_view(
      reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool traceIdentityOf(const std::string& name, int fd, TraceIdentity* identity,
                     std::string* error) {
  char host[HOST_NAME_MAX + 1] = {};
  // The last byte is held back so that a truncated name still ends in a null.
  if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  identity->host = host;
  identity->path = name;
  if (name != "-") {
    char* absolute = realpath(name.c_str(), nullptr);
    // If the path cannot be resolved, the name stays as given.
    if (absolute != nullptr) identity->path = absolute;
    free(absolute);
    struct stat info;
    if (stat(name.c_str(), &info) == 0) {
      identity->device = static_cast<int64_t>(info.st_dev);
      identity->inode = static_cast<int64_t>(info.st_ino);
      identity->size = static_cast<int64_t>(info.st_size);
    }
  }
  std::vector<unsigned char> head;
  if (!readHead(fd, kTraceHeadBytes, &head)) {
    *error = std::strerror(errno);
    return false;
  }
  // Standard input has no path to stat, so its size comes from fd.
  if (name == "-") {
    struct stat info;
    if (fstat(fd, &info) == 0)
      identity->size = static_cast<int64_t>(info.st_size);
  }
  identity->contentFd = fd;
  identity->headLength = static_cast<int64_t>(head.size());
  identity->headHash = fnv1a64Hex(std::string_view(
      reinterpret_cast<const char*>(head.data()), head.size()));
  return true;
}
