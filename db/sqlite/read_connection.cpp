/*
 * Chooses how to open a database that a run will only read. openForReading first looks at the
 * header: outside WAL mode a plain read-only open is enough. For WAL it tries a writable
 * connection with query_only, and only an answer of SQLITE_READONLY leads on to the immutable or
 * plain read-only open; other errors go straight back to the caller.
 */
#include "db/sqlite/read_connection.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "db/sqlite/embedded_engine.h"
#include "db/sqlite/embedded_paths.h"

namespace {

constexpr off_t kWriteVersionOffset = 18;  // then the read version
constexpr unsigned char kWalVersion = 2;
constexpr char kHexDigits[] = "0123456789ABCDEF";

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '/' || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// True when the file system that holds path is mounted read-only.
bool onReadOnlyFileSystem(const std::string& path) {
  struct statvfs info;
  return statvfs(path.c_str(), &info) == 0 && (info.f_flag & ST_RDONLY) != 0;
}

// SQLITE_OPEN_URI asks SQLite to parse the "file:" form, on which the immutable parameter depends.
int openWithUri(const std::string& uri, sqlite3** db) {
  int rc = sqlite3_open_v2(uri.c_str(), db,
                           SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_extended_result_codes(*db, 1);
    sqlite3_busy_timeout(*db, kBusyWaitMs);
  }
  return rc;
}

// The WAL database opened read-write with query_only on, or SQLITE_READONLY
// (nothing left open) when this user may not write the file.
int openQueryOnly(const std::string& path, sqlite3** db) {
  if (access(path.c_str(), W_OK) != 0) return SQLITE_READONLY;
  int rc = openDatabase(path, false, db);
  if (rc == SQLITE_OK && sqlite3_db_readonly(*db, "main") == 1) {
    rc = SQLITE_READONLY;  // SQLite fell back to reading only
  }
  if (rc == SQLITE_OK) {
    rc = sqlite3_exec(*db, "PRAGMA query_only = ON", nullptr, nullptr, nullptr);
  }
  // Closed and cleared here because openForReading opens again into the same pointer, which would
  // lose this handle; after other errors the caller closes it.
  if (rc == SQLITE_READONLY) {
    sqlite3_close(*db);
    *db = nullptr;
  }
  return rc;
}

}  // namespace

// A missing, unreadable or too short file counts as not WAL, which leaves the error to the open
// that follows.
bool isWalDatabase(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char versions[2] = {0, 0};
  bool read = pread(fd, versions, sizeof versions, kWriteVersionOffset) ==
              static_cast<ssize_t>(sizeof versions);
  close(fd);
  return read && versions[0] == kWalVersion && versions[1] == kWalVersion;
}

std::string immutableUri(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return "";
  std::string uri = "file:";
  for (const char* p = resolved; *p != '\0'; ++p) {
    // Unsigned, so that a byte above 0x7F does not give a negative table index; a space (0x20)
    // becomes "%20".
    unsigned char c = static_cast<unsigned char>(*p);
    if (isUnreserved(c)) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHexDigits[c >> 4];
      uri += kHexDigits[c & 0x0F];
    }
  }
  return uri + "?immutable=1";
}

int openForReading(const std::string& path, sqlite3** db) {
  if (!isWalDatabase(path)) return openDatabase(path, true, db);
  int rc = openQueryOnly(path, db);
  if (rc != SQLITE_READONLY) return rc;
  bool walFilesThere = isRegularFile(path + "-wal");
  if (!walFilesThere && !isRegularFile(path + "-shm") &&
      onReadOnlyFileSystem(path)) {
    std::string uri = immutableUri(path);
    if (!uri.empty()) return openWithUri(uri, db);
  }
  return openDatabase(path, true, db);
}
