// The example database as the tool ships it: a template (the build's
// engine/templates, an installed tree's share/vornkape/databases) that no
// run opens, copied into the database directory on the first use of its
// name. Runs the built program.
#include "db/sqlite/database_templates.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "driver/driver.h"
#include "tests/support/run_program.h"
#include "tests/support/test_files.h"

namespace {

const std::string kBuildEngineHome = VORNKAPE_ENGINE_HOME;
const std::string kTemplate = kBuildEngineHome + "/templates/EXAMPLE.db";
const std::string kExampleTrace =
    std::string(VORNKAPE_SOURCE_DIR) + "/examples/example.trc";
constexpr char kNotFound[] = "\nSQLCODE = -1013\n";
constexpr char kComplete[] = "Formatting complete.\n";
// A name only the example's catalog gives.
constexpr char kCatalogName[] = "APPL.ORDERS";

mode_t modeOf(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

class DatabaseTemplatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.valid());
    template_ = readFile(kTemplate);
    ASSERT_FALSE(template_.empty()) << kTemplate;
    writeFile(temp_.file("trace.trc"), readFile(kExampleTrace));
    // An engine home without a database directory, as an installed tree's
    // is: the database directory is then the user's own.
    home_ = temp_.file("engine");
    ASSERT_EQ(mkdir(home_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((home_ + "/bin").c_str(), 0755), 0);
    for (const char* file : {"/vornbind.bnd", "/orvmsg01.mo"}) {
      writeFile(home_ + file, readFile(kBuildEngineHome + file));
    }
  }
  void TearDown() override {
    EXPECT_EQ(readFile(kTemplate), template_) << "the template is never used";
  }

  ProgramRun run(const std::string& database,
                 const std::vector<std::string>& environment) {
    std::vector<std::string> env = {"NO_COLOR=1",
                                    "VORNKAPE_ENGINE_DIR=" + home_ + "/bin"};
    env.insert(env.end(), environment.begin(), environment.end());
    std::remove(temp_.file("report.txt").c_str());
    return runVornkape(temp_.path(), {"trace.trc", "report.txt", database},
                       "\n", env);
  }
  bool reportNamesTables() {
    return readFile(temp_.file("report.txt")).find(kCatalogName) !=
           std::string::npos;
  }

  TempDirectory temp_;
  std::string template_;
  std::string home_;
};

// Where the first use of EXAMPLE puts its copy, by the settings of the run.
TEST_F(DatabaseTemplatesTest,
       FirstUseCopiesTheTemplateIntoTheDatabaseDirectory) {
  const struct {
    const char* what;
    std::vector<std::string> environment;  // paths below the test directory
    const char* copy;                      // where the copy must be
    bool madeDirectory;                    // the run made its directory
  } kCases[] = {
      {"a database directory of the user's choice",
       {"VORNKAPE_DB_DIR=@/mine", "HOME=@/home"},
       "mine",
       false},
      {"the user's own, in the home directory",
       {"HOME=@/home"},
       "home/.local/share/vornkape/databases",
       true},
      {"the user's own, in XDG_DATA_HOME",
       {"HOME=@/home", "XDG_DATA_HOME=@/data"},
       "data/vornkape/databases",
       true},
      {"a relative XDG_DATA_HOME is none",
       {"HOME=@/home", "XDG_DATA_HOME=data"},
       "home/.local/share/vornkape/databases",
       true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    removeTree(temp_.file("mine"));
    removeTree(temp_.file("home"));
    removeTree(temp_.file("data"));
    ASSERT_EQ(mkdir(temp_.file("mine").c_str(), 0755), 0);
    std::vector<std::string> env;
    for (std::string entry : c.environment) {
      size_t at = entry.find('@');
      if (at != std::string::npos) entry.replace(at, 1, temp_.path());
      env.push_back(entry);
    }
    const std::string copy = temp_.file(c.copy) + "/EXAMPLE.db";

    ProgramRun first = run("example", env);  // names are not case-sensitive
    EXPECT_EQ(first.exitCode, 0) << first.console;
    EXPECT_NE(first.console.find(kComplete), std::string::npos)
        << first.console;
    EXPECT_TRUE(reportNamesTables());
    ASSERT_TRUE(fileExists(copy));
    EXPECT_NE(readFile(copy), template_) << "the first run bound its package";
    if (c.madeDirectory) {
      EXPECT_EQ(modeOf(temp_.file(c.copy)), 0700u);
    }
    // The copy is the user's from then on: the next run uses it as it is.
    const std::string bound = readFile(copy);
    ProgramRun second = run("EXAMPLE", env);
    EXPECT_EQ(second.exitCode, 0) << second.console;
    EXPECT_TRUE(reportNamesTables());
    EXPECT_EQ(readFile(copy), bound);
  }
}

TEST_F(DatabaseTemplatesTest, NothingIsMadeWhereNoTemplateOrAFileStands) {
  const std::string mine = temp_.file("mine");
  ASSERT_EQ(mkdir(mine.c_str(), 0755), 0);
  const struct {
    const char* what;
    const char* database;
    std::string dbDir;
  } kCases[] = {
      {"a name without a template", "NOPE", mine},
      {"a database directory that does not exist", "EXAMPLE",
       temp_.file("missing")},
  };
  for (const auto& c : kCases) {
    ProgramRun r = run(c.database, {"VORNKAPE_DB_DIR=" + c.dbDir});
    EXPECT_EQ(r.exitCode, kExitDatabaseOrClose) << c.what;
    EXPECT_NE(r.console.find(kNotFound), std::string::npos) << c.what << ":\n"
                                                            << r.console;
  }
  EXPECT_FALSE(fileExists(mine + "/NOPE.db"));
  EXPECT_FALSE(fileExists(temp_.file("missing")));
  // Without HOME there is no database directory of the user's own.
  ProgramRun homeless = run("EXAMPLE", {});
  EXPECT_EQ(homeless.exitCode, kExitDatabaseOrClose) << homeless.console;
}

// Several threads (the scan on several cores opens a connection for each)
// or processes may meet the first use at once: each ends with the one whole
// copy, and nothing of theirs is left beside it.
TEST(CopyTemplateOnFirstUseTest, CopiesAtOnceEndWithOneWholeCopy) {
  TempDirectory temp;
  ASSERT_TRUE(temp.valid());
  const std::string templates = temp.file("templates");
  const std::string databases = temp.file("databases");
  ASSERT_EQ(mkdir(templates.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(databases.c_str(), 0755), 0);
  const std::string contents(1 << 20, 'x');
  writeFile(templates + "/SHIPPED.db", contents);

  std::vector<std::thread> threads;
  bool copied[8] = {};
  for (bool& result : copied) {
    threads.emplace_back([&] {
      result = copyTemplateOnFirstUse(templates, databases, "shipped", false);
    });
  }
  for (std::thread& t : threads) t.join();
  for (bool result : copied) EXPECT_TRUE(result);
  EXPECT_EQ(readFile(databases + "/SHIPPED.db"), contents);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(databases)) {
    names.push_back(entry.path().filename());
  }
  EXPECT_EQ(names, std::vector<std::string>{"SHIPPED.db"});
}

TEST(CopyTemplateOnFirstUseTest, KeepsWhatStandsAndMakesOnlyItsOwnDirectory) {
  TempDirectory temp;
  ASSERT_TRUE(temp.valid());
  const std::string templates = temp.file("templates");
  ASSERT_EQ(mkdir(templates.c_str(), 0755), 0);
  writeFile(templates + "/SHIPPED.db", "template");
  const std::string databases = temp.file("databases");
  ASSERT_EQ(mkdir(databases.c_str(), 0755), 0);

  // A database of the user's own of that name stays as it is.
  writeFile(databases + "/SHIPPED.db", "mine");
  EXPECT_TRUE(copyTemplateOnFirstUse(templates, databases, "SHIPPED", false));
  EXPECT_EQ(readFile(databases + "/SHIPPED.db"), "mine");
  // A link in its place is neither followed nor replaced.
  std::remove((databases + "/SHIPPED.db").c_str());
  ASSERT_EQ(symlink("../target.db", (databases + "/SHIPPED.db").c_str()), 0);
  EXPECT_FALSE(copyTemplateOnFirstUse(templates, databases, "SHIPPED", false));
  EXPECT_FALSE(fileExists(temp.file("target.db")));
  // A missing directory is made only when asked for.
  const std::string own = temp.file("data/vornkape/databases");
  EXPECT_FALSE(copyTemplateOnFirstUse(templates, own, "SHIPPED", false));
  EXPECT_FALSE(fileExists(temp.file("data")));
  EXPECT_TRUE(copyTemplateOnFirstUse(templates, own, "SHIPPED", true));
  EXPECT_EQ(readFile(own + "/SHIPPED.db"), "template");
  // No template of that name.
  EXPECT_FALSE(copyTemplateOnFirstUse(templates, own, "OTHER", true));
  EXPECT_FALSE(fileExists(own + "/OTHER.db"));
}

}  // namespace
