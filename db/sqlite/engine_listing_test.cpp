/*
 * Checks databaseDirectoryNote with a table of directory settings, each paired with the whole line
 * expected. The setting is passed through VORNKAPE_DB_DIR, which changes from case to case while
 * one temporary directory serves them all.
 */
#include "db/sqlite/engine_listing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "tests/support/scoped_env.h"
#include "tests/support/test_files.h"

namespace {

TEST(EngineListingTest, TheNoteOfADatabaseNotFound) {
  TempDirectory temp;
  const std::string dir = temp.path() + "/databases";
  const std::string file = temp.path() + "/plain";
  writeFile(file, "");
  const struct {
    const char* what;
    std::string setting;
    std::vector<std::string> files;  // made in dir first
    std::string note;
  } kCases[] = {
      {"no such directory",
       temp.path() + "/none",
       {},
       "Database directory '" + temp.path() +
           "/none': No such file or directory\n"},
      {"a file in its place",
       file,
       {},
       "Database directory '" + file + "': Not a directory\n"},
      {"an empty directory",
       dir,
       {},
       "Database directory '" + dir + "': no databases\n"},
      {"databases sorted, other files left out",
       dir,
       {"ZED.db", "A.db", "notes.txt", ".db", "B.db-journal"},
       "Database directory '" + dir + "': databases A, ZED\n"},
  };
  mkdir(dir.c_str(), 0755);
  ScopedEnv setting("VORNKAPE_DB_DIR", nullptr);
  for (const auto& c : kCases) {
    // Files stay in dir for later cases, so the empty-directory case has to come before the one
    // that fills it. There ".db" has no name before the suffix and "B.db-journal" does not end in
    // it, which leaves A and ZED.
    for (const std::string& name : c.files) writeFile(dir + "/" + name, "");
    setting.set(c.setting.c_str());
    EXPECT_EQ(databaseDirectoryNote(), c.note) << c.what;
  }
}

}  // namespace
