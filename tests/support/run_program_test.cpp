// The program an unprivileged run starts is one that user can reach, also
// when the build tree lies under a directory only root may enter.
#include "tests/support/run_program.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/support/test_files.h"

namespace {

// True when every directory from / down to path's own lets other users
// pass (search permission), and path itself carries all of others_bits.
bool othersReach(const std::string& path, mode_t others_bits) {
  // The search starts after the leading slash, so for /a/b/c the loop checks /a and /a/b, and the
  // final stat checks /a/b/c itself. A directory that stat cannot examine counts as closed.
  struct stat info;
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    if (stat(path.substr(0, slash).c_str(), &info) != 0 ||
        (info.st_mode & S_IXOTH) == 0) {
      return false;
    }
  }
  // Every bit asked for must be set: with read and execute asked, a file that others may only read
  // fails.
  return stat(path.c_str(), &info) == 0 &&
         (info.st_mode & others_bits) == others_bits;
}

TEST(UnprivilegedProgramTest, IsACopyEveryUserReachesWithItsEngineFiles) {
  const std::string& program = unprivilegedProgram();
  ASSERT_FALSE(program.empty());
  EXPECT_NE(program, VORNKAPE_BINARY);
  EXPECT_TRUE(othersReach(program, S_IROTH | S_IXOTH)) << program;
  EXPECT_EQ(readFile(program), readFile(VORNKAPE_BINARY));
  EXPECT_EQ(unprivilegedProgram(), program) << "made once";

  const std::string home = program.substr(0, program.rfind('/')) + "/engine";
  for (const char* file : {"/vornbind.bnd", "/orvmsg01.mo"}) {
    EXPECT_TRUE(othersReach(home + file, S_IROTH)) << file;
    EXPECT_EQ(readFile(home + file),
              readFile(std::string(VORNKAPE_ENGINE_HOME) + file))
        << file;
  }
  // Only search permission is asked of these directories, so one that others can pass through but
  // not list is accepted.
  for (const char* dir : {"/bin", "/databases"}) {
    EXPECT_TRUE(othersReach(home + dir, S_IXOTH)) << dir;
  }
}

TEST(UnprivilegedProgramTest, CopiesEachFileOnceAndRefusesANameTaken) {
  TempDirectory temp;
  ASSERT_TRUE(temp.valid());
  ASSERT_EQ(mkdir(temp.file("other").c_str(), 0700), 0);
  // Both files have the same base name but different contents, so a mix-up would show in what the
  // copy holds.
  writeFile(temp.file("preload.so"), "first");
  writeFile(temp.file("other/preload.so"), "second");

  std::string copy = unprivilegedCopy(temp.file("preload.so"));
  ASSERT_FALSE(copy.empty());
  EXPECT_TRUE(othersReach(copy, S_IROTH | S_IXOTH)) << copy;
  EXPECT_EQ(readFile(copy), "first");
  // Asking again for the same source gives the same path; another source with that base name gets
  // an empty string, not the first file's copy.
  EXPECT_EQ(unprivilegedCopy(temp.file("preload.so")), copy);
  EXPECT_EQ(unprivilegedCopy(temp.file("other/preload.so")), "")
      << "the name is taken by another file";
  EXPECT_EQ(unprivilegedCopy(temp.file("missing.so")), "");
}

TEST(UnprivilegedProgramTest, RunsWithoutRootsPrivileges) {
  if (!canRunUnprivileged()) {
    GTEST_SKIP() << "root cannot run the program without its privileges";
  }
  TempDirectory temp;
  ASSERT_TRUE(temp.valid());
  // The unprivileged user has to create report.txt in this directory, which the test's own user
  // made.
  ASSERT_EQ(chmod(temp.path().c_str(), 0777), 0);
  writeFile(temp.file("trace.trc"), readFile(std::string(VORNKAPE_SOURCE_DIR) +
                                             "/examples/example.trc"));
  ProgramRun run = runVornkapeUnprivileged(
      temp.path(), {"trace.trc", "report.txt", "/N"}, "", {"NO_COLOR=1"});
  EXPECT_EQ(run.exitCode, 0) << run.console << run.errors;
  EXPECT_NE(run.console.find("Formatting complete."), std::string::npos)
      << run.console;
  struct stat report;
  ASSERT_EQ(stat(temp.file("report.txt").c_str(), &report), 0);
  // The report's owner shows which user the program ran as; it is compared only when the tests run
  // as root.
  if (runningAsRoot()) {
    EXPECT_EQ(report.st_uid, kUnprivilegedUser);
  }
}

}  // namespace
