// Where the embedded engine keeps its files, and which database names it
// accepts.
//
// The engine's installation directory is VORNKAPE_ENGINE_DIR when that is
// set and not empty; otherwise it is found from the running executable's
// own location: "engine/bin" beside it (the build tree), else
// "../lib/vornkape/engine/bin" from it (an installed tree). Its parent, the
// engine's home, holds the bind file and the message file. Databases are
// the files NAME.db in the database directory: VORNKAPE_DB_DIR when set and
// not empty, else "databases" in the engine's home when that directory
// exists (the build tree's), else the user's own "vornkape/databases" in
// XDG_DATA_HOME (when set to an absolute path), or in ~/.local/share (an
// installed tree: its engine home is not the user's to write). The
// databases shipped as templates (db/sqlite/database_templates.h) are in
// "engine/templates" beside the executable (the build tree), else in
// "../share/vornkape/databases" from it (an installed tree).
#ifndef VORNKAPE_DB_SQLITE_EMBEDDED_PATHS_H_
#define VORNKAPE_DB_SQLITE_EMBEDDED_PATHS_H_

#include <string>

constexpr char kEngineDirSetting[] = "VORNKAPE_ENGINE_DIR";
constexpr char kDatabaseDirSetting[] = "VORNKAPE_DB_DIR";
constexpr char kDatabaseFileSuffix[] = ".db";
constexpr size_t kMaxDatabaseNameLength = 64;

// The engine's installation directory into *path; false when it cannot be
// found (the setting names no directory, or neither candidate exists).
bool findEngineInstallDir(std::string* path);

// The engine's home (parent of the installation directory); false when the
// installation directory cannot be found.
bool findEngineHome(std::string* path);

// The database directory; false when it cannot be settled. *userOwn, when
// given, is set when the directory is the user's own default one, which
// the engine may make (it need not exist yet).
bool findDatabaseDir(std::string* path, bool* userOwn = nullptr);

// The directory of the shipped database templates into *path; false when
// neither candidate exists.
bool findTemplateDir(std::string* path);

// True when name is 1 to kMaxDatabaseNameLength ASCII letters, digits and
// the symbols _ - $ # @, starting with a letter or digit: such a name can
// only name a file directly inside the database directory.
bool isValidDatabaseName(const char* name);

// The database file of a valid name: the name upper-cased (names are not
// case-sensitive) with kDatabaseFileSuffix, inside the database directory.
std::string databaseFilePath(const std::string& databaseDir, const char* name);

// True when path names an existing directory / regular file.
bool isDirectory(const std::string& path);
bool isRegularFile(const std::string& path);

#endif  // VORNKAPE_DB_SQLITE_EMBEDDED_PATHS_H_
