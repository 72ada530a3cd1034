// The files installed beside the program for its users: the man page reads
// without warnings and names every option; the bash completion offers the
// options, their choices, /N and the databases of the database directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "driver/options.h"
#include "tests/support/shell_run.h"
#include "tests/support/test_files.h"

namespace {

const std::string kDist = std::string(VORNKAPE_SOURCE_DIR) + "/dist";

TEST(InstalledFilesTest, TheManPageHasNoWarningsAndNamesEveryOption) {
  TempDirectory temp;
  ProgramRun man = runShell(temp.path(), "MANWIDTH=80 man --warnings -E UTF-8 -l '" +
                                             kDist + "/vornkape.1'");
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
    for (char c : option) roff += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_NE(page.find(roff), std::string::npos) << option;
  }
}

TEST(InstalledFilesTest, TheBashCompletionOffersWhatEachWordCanBe) {
  TempDirectory temp;
  const std::string dbs = temp.path() + "/databases";
  mkdir(dbs.c_str(), 0755);
  writeFile(dbs + "/EXAMPLE.db", "");
  writeFile(dbs + "/TESTDB.db", "");
  writeFile(dbs + "/TESTDB.db-journal", "");
  writeFile(temp.path() + "/trace.trc", "");
  const struct {
    const char* words;  // the command line; the last word is completed
    const char* offered;
  } kCases[] = {
      {"vornkape --col", "--color=|"},
      {"vornkape --color=a", "--color=auto|--color=always|"},
      {"vornkape --bucket=1", "--bucket=10m|--bucket=1h|--bucket=1d|"},
      {"vornkape --no-", "--no-progress|"},
      {"vornkape tr", "trace.trc|"},
      {"vornkape --json=tr", "--json=trace.trc|"},
      {"vornkape t.trc r.rpt ''", "/N|EXAMPLE|TESTDB|"},
      {"vornkape t.trc --explain r.rpt T", "TESTDB|"},
      {"vornkape /N t.trc tr", "trace.trc|"},
      {"vornkape -- --x r.rpt E", "EXAMPLE|"},
  };
  for (const auto& c : kCases) {
    std::string script =
        "source '" + kDist + "/vornkape.bash-completion'; "
        "COMP_WORDS=(" + c.words + "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); "
        "_vornkape; printf '%s|' \"${COMPREPLY[@]}\"";
    ProgramRun run = runShell(temp.path(), "bash -c \"$SCRIPT\"",
                              {"SCRIPT=" + script, "VORNKAPE_DB_DIR=" + dbs});
    EXPECT_EQ(run.console, c.offered) << c.words << "\n" << run.errors;
  }
}

}  // namespace
