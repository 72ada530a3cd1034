// The files installed beside the program for its users: the man page reads
// without warnings and names every option; the bash completion offers the
// options, their values, file names, /N and the databases of the database
// directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "driver/options.h"
#include "tests/support/shell_run.h"
#include "tests/support/test_files.h"

namespace {

const std::string kDist = std::string(VORNKAPE_SOURCE_DIR) + "/dist";

TEST(InstalledFilesTest, TheManPageHasNoWarningsAndNamesEveryOption) {
  TempDirectory temp;
  ProgramRun man =
      runShell(temp.path(), "MANWIDTH=80 man --warnings -E UTF-8 -l '" + kDist +
                                "/vornkape.1'");
  EXPECT_EQ(man.exitCode, 0) << man.errors;
  EXPECT_EQ(man.errors, "") << "man --warnings";
  // Every option of --help, as man shows it (hyphens may be U+2010).
  std::string help = optionsHelp();
  std::string page = readFile(kDist + "/vornkape.1");
  for (size_t at = help.find("  --"); at != std::string::npos;
       at = help.find("\n  --", at + 1)) {
    size_t start = help.find("--", at);
    size_t end = help.find_first_of(" =[\n", start + 2);
    std::string option = help.substr(start, end - start);
    if (option == "--") continue;
    std::string roff;
    for (char c : option)
      roff += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_NE(page.find(roff), std::string::npos) << option;
  }
}

// A command line typed into an interactive bash (in a tmux pane), which
// splits the words itself, at "=" and ":" among others: "tab" is one press
// of Tab, "all" inserts every completion (M-*); shown is the line the
// terminal then shows.
struct CompletionCase {
  const char* key;
  const char* typed;
  const char* shown;
};

// Types each case in a shell in dir with bash-completion loaded (mode "")
// or without it ("bare"), and the completion sourced.
void expectCompletions(const std::string& dir, const std::string& databases,
                       const std::vector<CompletionCase>& cases,
                       const char* mode,
                       const std::vector<std::string>& environment = {}) {
  std::string typed;
  for (const auto& c : cases)
    typed += std::string(c.key) + "\t" + c.typed + "\n";
  writeFile(dir + "/cases", typed);
  ProgramRun run =
      runShell(dir,
               "bash '" + std::string(VORNKAPE_SOURCE_DIR) +
                   "/tests/e2e/completion_in_tmux.sh' . '" + kDist +
                   "/vornkape.bash-completion' " + mode + " < cases",
               [&] {
                 std::vector<std::string> settings = environment;
                 settings.push_back("VORNKAPE_DB_DIR=" + databases);
                 return settings;
               }());
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  size_t at = 0;
  for (const auto& c : cases) {
    size_t end = run.console.find('\n', at);
    std::string shown = run.console.substr(at, end - at);
    at = end == std::string::npos ? run.console.size() : end + 1;
    EXPECT_EQ(shown, c.shown) << c.key << ": " << c.typed;
  }
}

// The completion as a user meets it, with bash-completion loaded.
TEST(InstalledFilesTest, TheBashCompletionOffersWhatEachWordCanBe) {
  TempDirectory temp;
  const std::string dbs = temp.path() + "/databases";
  mkdir(dbs.c_str(), 0755);
  writeFile(dbs + "/EXAMPLE.db", "");
  writeFile(dbs + "/TESTDB.db", "");
  writeFile(dbs + "/TESTDB.db-journal", "");
  writeFile(temp.path() + "/trace.trc", "");
  writeFile(temp.path() + "/notes.rpt", "");
  writeFile(temp.path() + "/a:b.trc", "");
  const std::vector<CompletionCase> kCases = {
      // Options and their values.
      {"tab", "vornkape --col", "vornkape --color="},
      {"all", "vornkape --color=a", "vornkape --color=always auto "},
      {"all", "vornkape --color=", "vornkape --color=always auto never "},
      {"all", "vornkape --bucket=1", "vornkape --bucket=10m 1d 1h "},
      {"tab", "vornkape --no-", "vornkape --no-progress "},
      {"all", "vornkape --summ",
       "vornkape --summary --summary-only --summary= "},
      {"tab", "vornkape --jobs=", "vornkape --jobs="},
      {"tab", "vornkape --sto", "vornkape --store="},
      {"tab", "vornkape --store=no", "vornkape --store=notes.rpt "},
      // File names, also as an option's value and after one.
      {"tab", "vornkape tr", "vornkape trace.trc "},
      {"tab", "vornkape datab", "vornkape databases/"},
      {"tab", "vornkape --json=tr", "vornkape --json=trace.trc "},
      {"tab", "vornkape --summary=no", "vornkape --summary=notes.rpt "},
      {"tab", "vornkape --json=x.jsonl trace.trc n",
       "vornkape --json=x.jsonl trace.trc notes.rpt "},
      {"tab", "vornkape --color=never trace.trc n",
       "vornkape --color=never trace.trc notes.rpt "},
      {"tab", "vornkape a:", "vornkape a:b.trc "},
      {"tab", "vornkape --json=a:", "vornkape --json=a:b.trc "},
      {"tab", "vornkape /N t.trc tr", "vornkape /N t.trc trace.trc "},
      // The third name: /N or a database.
      {"all", "vornkape t.trc r.rpt ",
       "vornkape t.trc r.rpt /N EXAMPLE TESTDB "},
      {"tab", "vornkape t.trc --explain r.rpt T",
       "vornkape t.trc --explain r.rpt TESTDB "},
      {"tab", "vornkape --json=x.jsonl t.trc r.rpt T",
       "vornkape --json=x.jsonl t.trc r.rpt TESTDB "},
      {"tab", "vornkape a:b.trc r.rpt T", "vornkape a:b.trc r.rpt TESTDB "},
      {"tab", "vornkape -- --x r.rpt E", "vornkape -- --x r.rpt EXAMPLE "},
  };
  expectCompletions(temp.path(), dbs, kCases, "");
}

// An installed program with no database directory of its own: the names
// are those of the user's own databases and of the templates a first use
// copies there.
TEST(InstalledFilesTest, TheBashCompletionOffersAnInstalledProgramsDatabases) {
  TempDirectory temp;
  const std::string prefix = temp.path() + "/prefix";
  std::filesystem::create_directories(prefix + "/bin");
  std::filesystem::create_directories(prefix + "/share/vornkape/databases");
  std::filesystem::create_directories(temp.path() +
                                      "/.local/share/vornkape/databases");
  writeFile(prefix + "/bin/vornkape", "#!/bin/sh\n");
  chmod((prefix + "/bin/vornkape").c_str(), 0755);
  writeFile(prefix + "/share/vornkape/databases/EXAMPLE.db", "");
  writeFile(temp.path() + "/.local/share/vornkape/databases/MINE.db", "");
  writeFile(temp.path() + "/.local/share/vornkape/databases/EXAMPLE.db", "");
  const std::vector<CompletionCase> kCases = {
      {"all", "vornkape t.trc r.rpt ", "vornkape t.trc r.rpt /N EXAMPLE MINE "},
  };
  expectCompletions(temp.path(), "", kCases, "",
                    {"COMPLETION_PATH=" + prefix + "/bin:/usr/bin:/bin"});
}

// Sourced by hand into a shell without bash-completion, the completion
// leaves the words to readline's file name completion, without an error.
TEST(InstalledFilesTest, TheBashCompletionWithoutBashCompletionCompletesFiles) {
  TempDirectory temp;
  writeFile(temp.path() + "/trace.trc", "");
  const std::vector<CompletionCase> kCases = {
      {"tab", "vornkape tr", "vornkape trace.trc "},
      {"tab", "vornkape --json=tr", "vornkape --json=trace.trc "},
  };
  expectCompletions(temp.path(), temp.path(), kCases, "bare");
}

}  // namespace
