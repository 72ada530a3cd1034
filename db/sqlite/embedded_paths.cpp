/*
 * Resolves the engine's directories anew at each call, from environment settings or the running
 * executable's location, and turns database names into file paths. The home is derived from the
 * installation directory, and the database directory falls back on that home, so an engine
 * directory setting moves both. Templates depend on the executable alone. Nothing is cached here
 * and no directory is created; a caller checks a name with isValidDatabaseName before
 * databaseFilePath, which does not check it again.
 */
#include "db/sqlite/embedded_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char kBuildTreeEngineDir[] = "/engine/bin";
constexpr char kInstalledEngineDir[] = "/../lib/vornkape/engine/bin";
constexpr char kDatabaseSubdir[] = "/databases";
constexpr char kBuildTreeTemplateDir[] = "/engine/templates";
constexpr char kInstalledTemplateDir[] = "/../share/vornkape/databases";
constexpr char kUserDatabaseDir[] = "/vornkape/databases";

// A variable set to the empty string counts as unset, so callers go on to their fallback.
const char* setting(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

// The canonical form of path, or "" when it does not exist.
std::string canonical(const std::string& path) {
  char resolved[PATH_MAX];
  // realpath resolves symbolic links and "..", so findEngineHome can get the real parent by
  // cutting the last component.
  if (realpath(path.c_str(), resolved) == nullptr) return "";
  return resolved;
}

// The directory that holds the running executable, or "".
std::string executableDir() {
  char buffer[PATH_MAX];
  // readlink adds no terminating NUL; the byte held back leaves room for the one stored below.
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return "";
  buffer[length] = '\0';
  char* slash = std::strrchr(buffer, '/');
  if (slash == nullptr) return "";
  *slash = '\0';
  // For an executable directly in the root, such as "/tool", cutting at the slash leaves nothing,
  // so "/" is answered.
  return buffer[0] == '\0' ? "/" : buffer;
}

bool isNameChar(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '$' ||
         c == '#' || c == '@';
}

}  // namespace

bool isDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool isRegularFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool findEngineInstallDir(std::string* path) {
  if (const char* dir = setting(kEngineDirSetting)) {
    *path = canonical(dir);
    // A setting that names no directory fails here, without trying the candidates; *path may have
    // been changed by then.
    return !path->empty() && isDirectory(*path);
  }
  std::string exeDir = executableDir();
  if (exeDir.empty()) return false;
  for (const char* candidate : {kBuildTreeEngineDir, kInstalledEngineDir}) {
    std::string dir = canonical(exeDir + candidate);
    if (!dir.empty() && isDirectory(dir)) {
      *path = dir;
      return true;
    }
  }
  return false;
}

bool findEngineHome(std::string* path) {
  std::string installDir;
  if (!findEngineInstallDir(&installDir)) return false;
  // "/opt/x/engine/bin" gives "/opt/x/engine"; for "/bin" the slash is at 0 and the parent is "/".
  size_t slash = installDir.find_last_of('/');
  *path = slash == 0 ? "/" : installDir.substr(0, slash);
  return true;
}

bool findDatabaseDir(std::string* path, bool* userOwn) {
  if (userOwn != nullptr) *userOwn = false;
  if (const char* dir = setting(kDatabaseDirSetting)) {
    *path = dir;
    // The configured directory is returned as written, without checking that it exists.
    return true;
  }
  std::string home;
  if (findEngineHome(&home) && isDirectory(home + kDatabaseSubdir)) {
    *path = home + kDatabaseSubdir;
    return true;
  }
  // The user's data directory, as the XDG base directory convention names
  // it: a relative XDG_DATA_HOME is not one.
  const char* data = setting("XDG_DATA_HOME");
  std::string base;
  if (data != nullptr && data[0] == '/') {
    base = data;
  } else if (const char* user = setting("HOME")) {
    base = std::string(user) + "/.local/share";
  } else {
    return false;
  }
  *path = base + kUserDatabaseDir;
  if (userOwn != nullptr) *userOwn = true;
  return true;
}

bool findTemplateDir(std::string* path) {
  std::string exeDir = executableDir();
  if (exeDir.empty()) return false;
  for (const char* candidate : {kBuildTreeTemplateDir, kInstalledTemplateDir}) {
    std::string dir = canonical(exeDir + candidate);
    if (!dir.empty() && isDirectory(dir)) {
      *path = dir;
      return true;
    }
  }
  return false;
}

bool isValidDatabaseName(const char* name) {
  if (name == nullptr) return false;
  size_t length = std::strlen(name);
  if (length == 0 || length > kMaxDatabaseNameLength) return false;
  unsigned char first = static_cast<unsigned char>(name[0]);
  // Symbols are accepted only after the first character. Since isNameChar admits neither '.' nor
  // '/', a name cannot climb out of the directory.
  if (!isNameChar(first) || first == '_' || first == '-' || first == '$' ||
      first == '#' || first == '@') {
    return false;
  }
  for (size_t i = 0; i < length; ++i) {
    if (!isNameChar(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

std::string databaseFilePath(const std::string& databaseDir, const char* name) {
  std::string file = name;
  for (char& c : file) {
    // Only ASCII letters change, whatever the locale: "sales-1" becomes "SALES-1.db".
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return databaseDir + "/" + file + kDatabaseFileSuffix;
}
