// End-to-end golden tests: each folder under tests/e2e/cases is one run of
// the built program, compared byte for byte with the folder's expected/
// files (tests/support/golden_case.h describes a folder).
// Run with VORNKAPE_UPDATE_GOLDEN=1 to write what the program produced into
// expected/ (then read every changed file before committing it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/golden_case.h"
#include "tests/support/test_files.h"

namespace {

// Writes what run gave into the case's expected/ folder.
void updateExpected(const std::string& expected, const GoldenRun& run) {
  std::system(("mkdir -p '" + expected + "'").c_str());
  if (!run.outputs.empty()) {
    std::system(("mkdir -p '" + expected + "/files'").c_str());
  }
  for (const RunOutput& output : run.outputs) {
    std::string path = expected + "/files/" + output.name;
    if (output.written)
      writeFile(path, output.contents);
    else
      std::remove(path.c_str());
  }
  if (!run.program.errors.empty())
    writeFile(expected + "/errors", run.program.errors);
  else
    std::remove((expected + "/errors").c_str());
  writeFile(expected + "/console", run.program.console);
  writeFile(expected + "/exit", std::to_string(run.program.exitCode) + "\n");
  if (run.report.written)
    writeFile(expected + "/report", run.report.contents);
  else
    std::remove((expected + "/report").c_str());
}

// Compares a file the run wrote or not with the expected file at path: an
// absent expected file means the run must not have written it.
void expectOutput(const RunOutput& output, const std::string& path) {
  if (fileExists(path)) {
    ASSERT_TRUE(output.written) << output.name << " was not written";
    EXPECT_EQ(output.contents, readFile(path)) << output.name;
  } else {
    EXPECT_FALSE(output.written) << output.name << " must not be written";
  }
}

class GoldenTest : public testing::TestWithParam<std::string> {};

TEST_P(GoldenTest, MatchesExpectedOutput) {
  const std::string caseDir = goldenCasesDirectory() + "/" + GetParam();
  TempDirectory temp;
  ASSERT_TRUE(temp.valid());
  GoldenRun run;
  std::string error;
  ASSERT_TRUE(runGoldenCase(caseDir, temp.path(), {}, &run, &error)) << error;

  const std::string expected = caseDir + "/expected";
  if (const char* update = std::getenv("VORNKAPE_UPDATE_GOLDEN");
      update != nullptr && update[0] == '1') {
    updateExpected(expected, run);
  }

  EXPECT_EQ(run.program.console, readFile(expected + "/console"));
  EXPECT_EQ(std::to_string(run.program.exitCode) + "\n",
            readFile(expected + "/exit"));
  const std::string errorsPath = expected + "/errors";
  EXPECT_EQ(run.program.errors,
            fileExists(errorsPath) ? readFile(errorsPath) : "");
  for (const RunOutput& output : run.outputs) {
    expectOutput(output, expected + "/files/" + output.name);
  }
  expectOutput(run.report, expected + "/report");
}

INSTANTIATE_TEST_SUITE_P(Cases, GoldenTest,
                         testing::ValuesIn(goldenCaseNames()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           std::replace_if(
                               name.begin(), name.end(),
                               [](char c) { return !isalnum(c); }, '_');
                           return name;
                         });

}  // namespace
