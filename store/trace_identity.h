// Which trace a run reads, as the store knows traces: the host it is read
// on, its path, its device and inode, its size, and a hash of its first
// 64 KiB (of the bytes the scan reads, after any decompression). A trace
// that grows keeps its identity: the bytes the store hashed before are
// still its first bytes. Another file at the same path (another inode, or
// other first bytes) is another trace.
#ifndef VORNKAPE_STORE_TRACE_IDENTITY_H_
#define VORNKAPE_STORE_TRACE_IDENTITY_H_

#include <cstdint>
#include <string>

constexpr int64_t kTraceHeadBytes = 64 * 1024;

struct TraceIdentity {
  std::string host;
  std::string path;  // absolute; "-" for standard input
  int64_t device = 0;
  int64_t inode = 0;
  int64_t size = 0;
  int64_t headLength = 0;  // min(size of the content, kTraceHeadBytes)
  std::string headHash;    // headHashOf the first headLength bytes
  // The content, to hash a shorter head that the store knows (the
  // caller's; -1 when it cannot be read again).
  int contentFd = -1;
};

// The identity of the trace named name whose content fd reads (at any
// position; fd's offset is left alone). False with *error when fd cannot
// be read.
bool traceIdentityOf(const std::string& name, int fd, TraceIdentity* identity,
                     std::string* error);

// The hash of the first length bytes of fd's content (16 hex digits), or
// "" when fd holds fewer.
std::string headHashOf(int fd, int64_t length);

#endif  // VORNKAPE_STORE_TRACE_IDENTITY_H_
