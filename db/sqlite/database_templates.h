// The databases the tool ships as templates (the example database EXAMPLE),
// and their copy into a database directory on the first use of a name.
//
// A template is a database file NAME.db in the template directory
// (findTemplateDir, db/sqlite/embedded_paths.h). Templates are never opened as
// databases: they may be read-only and shared by every user, and a run binds
// its package into the database it uses. Instead, a name that the database
// directory does not hold but the template directory does is copied there
// first, and the copy is what the engine opens from then on.
#ifndef VORNKAPE_DB_SQLITE_DATABASE_TEMPLATES_H_
#define VORNKAPE_DB_SQLITE_DATABASE_TEMPLATES_H_

#include <string>

// Makes the database file of name (databaseFilePath) in databaseDir from
// the template of the same name in templateDir, when databaseDir holds no
// file of that name. The copy is written beside its place under another
// name and linked into it only when complete, so that a run never opens a
// half-written copy and two runs copying at once both end with one whole
// copy; it is never written over a file (or a link) already there. Its
// permissions are those of a new file (0666 less the umask). When
// makeDirectory is set, databaseDir and its parents are made first if
// missing (mode 0700: a database directory of the user's own).
//
// Answers true when the database file exists afterwards (copied now, or
// there before); false when name has no template, or the copy could not be
// made (the database directory is then as it was).
bool copyTemplateOnFirstUse(const std::string& templateDir,
                            const std::string& databaseDir, const char* name,
                            bool makeDirectory);

#endif  // VORNKAPE_DB_SQLITE_DATABASE_TEMPLATES_H_
