/*
 * Reads the engine's directories one level deep and turns what it finds into file paths, database
 * names and a one-line note for the user. Directory reading goes through one helper that sorts, so
 * the order does not depend on the file system. The note checks the directory itself before
 * listing it, so a missing one is reported with the system's reason.
 */
#include "db/sqlite/engine_listing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "db/sqlite/embedded_paths.h"

namespace {

// Gives bare names, not paths, so callers join the directory back on. A directory that cannot be
// opened gives an empty list.
std::vector<std::string> entriesOf(const std::string& directory) {
  std::vector<std::string> names;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 &&
        std::strcmp(entry->d_name, "..") != 0) {
      names.push_back(entry->d_name);
    }
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::vector<std::string> engineFilePaths() {
  std::vector<std::string> directories;
  std::string path;
  // A directory that is not found is skipped and the others are still listed; path can be reused
  // because push_back stores a copy.
  if (findEngineInstallDir(&path)) directories.push_back(path);
  if (findEngineHome(&path)) directories.push_back(path);
  if (findDatabaseDir(&path)) directories.push_back(path);
  if (findTemplateDir(&path)) directories.push_back(path);
  std::vector<std::string> files;
  for (const std::string& directory : directories) {
    for (const std::string& name : entriesOf(directory)) {
      std::string file = directory + "/" + name;
      if (isRegularFile(file)) files.push_back(file);
    }
  }
  return files;
}

std::vector<std::string> listDatabases(const std::string& directory) {
  const size_t suffix = std::strlen(kDatabaseFileSuffix);
  std::vector<std::string> databases;
  for (const std::string& name : entriesOf(directory)) {
    // The strict comparison keeps a file named just ".db" from becoming a database with an empty
    // name; "A.db" gives "A".
    if (name.size() > suffix &&
        name.compare(name.size() - suffix, suffix, kDatabaseFileSuffix) == 0 &&
        isRegularFile(directory + "/" + name)) {
      databases.push_back(name.substr(0, name.size() - suffix));
    }
  }
  return databases;
}

std::string databaseDirectoryNote() {
  std::string directory;
  if (!findDatabaseDir(&directory)) {
    return "Database directory: the engine's installation cannot be found\n";
  }
  std::string line = "Database directory '" + directory + "': ";
  struct stat info;
  if (stat(directory.c_str(), &info) != 0) {
    return line + std::strerror(errno) + "\n";
  }
  // stat succeeds on a plain file too, so errno holds no reason here and ENOTDIR supplies it.
  if (!S_ISDIR(info.st_mode)) return line + std::strerror(ENOTDIR) + "\n";
  std::vector<std::string> databases = listDatabases(directory);
  if (databases.empty()) return line + "no databases\n";
  line += "databases";
  for (size_t i = 0; i < databases.size(); ++i) {
    line += (i == 0 ? " " : ", ") + databases[i];
  }
  return line + "\n";
}
