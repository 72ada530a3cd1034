/*
 * Runs one end-to-end case from its directory and collects what the program left behind, for a
 * caller to compare. runGoldenCase copies the case's input files into the work directory, makes a
 * database when the case asks for one, runs the program, then reads the report and the other
 * listed outputs. Small control files steer this, with defaults for args, stdin, env, outputs and
 * report-name. Database times are masked in the report, since they differ between runs.
 */
#include "tests/support/golden_case.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <sstream>

#include "tests/support/test_database.h"
#include "tests/support/test_files.h"

namespace {

// Names that runGoldenCase does not copy into the work directory; everything else in a case counts
// as input for the program.
const char* const kCaseControlFiles[] = {
    "args",     "stdin",       "env",          "outputs",
    "expected", "report-name", "database.sql", "database-base"};
constexpr char kDatabaseTimeLine[] = "Database Current Time: ";

// Sorted because readdir gives no fixed order; a directory that cannot be opened gives an empty
// list.
std::vector<std::string> listDirectory(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

std::string caseFile(const std::string& dir, const std::string& name,
                     const std::string& fallback) {
  std::string path = dir + "/" + name;
  return fileExists(path) ? readFile(path) : fallback;
}

bool isControlFile(const std::string& name) {
  return std::find(std::begin(kCaseControlFiles), std::end(kCaseControlFiles),
                   name) != std::end(kCaseControlFiles);
}

// Makes the case's database TESTDB in work/databases; its environment
// entry is added to environment.
bool makeCaseDatabase(const std::string& caseDir, const std::string& work,
                      std::vector<std::string>* environment,
                      std::string* error) {
  std::string rows;
  if (fileExists(caseDir + "/database-base")) {
    // The first line is a path relative to the source tree; at(0) throws when the file is empty.
    std::string base = std::string(VORNKAPE_SOURCE_DIR) + "/" +
                       lines(readFile(caseDir + "/database-base")).at(0);
    if (!fileExists(base)) {
      *error = "no database script " + base;
      return false;
    }
    // The line feed keeps the base script's last line apart from the case's own rows.
    rows = readFile(base) + "\n";
  }
  rows += caseFile(caseDir, "database.sql", "");
  const std::string databases = work + "/databases";
  // mkdir fails on an existing directory, so the work directory must not hold a databases entry
  // yet.
  if (mkdir(databases.c_str(), 0777) != 0 ||
      !makeTestDatabase(databases + "/TESTDB.db", rows)) {
    *error = "the database of " + caseDir + " could not be made";
    return false;
  }
  environment->push_back("VORNKAPE_DB_DIR=" + databases);
  return true;
}

}  // namespace

RunOutput readRunOutput(const std::string& work, const std::string& name) {
  RunOutput output;
  output.name = name;
  output.written = fileExists(work + "/" + name);
  // An absent file leaves contents untouched, so written is what tells it from an empty one.
  if (output.written) output.contents = readFile(work + "/" + name);
  return output;
}

const std::string& goldenCasesDirectory() {
  static const std::string dir =
      std::string(VORNKAPE_SOURCE_DIR) + "/tests/e2e/cases";
  return dir;
}

std::vector<std::string> goldenCaseNames() {
  return listDirectory(goldenCasesDirectory());
}

std::string maskDatabaseTime(std::string text) {
  const std::string masked = "<database time>";
  // The label stays in the text, so the search resumes past its start; from at itself it would
  // find the same label forever.
  for (size_t at = text.find(kDatabaseTimeLine); at != std::string::npos;
       at = text.find(kDatabaseTimeLine, at + 1)) {
    size_t value = at + std::string(kDatabaseTimeLine).size();
    size_t end = text.find('\n', value);
    if (end == std::string::npos) end = text.size();
    text.replace(value, end - value, masked);
  }
  return text;
}

// False means that the database could not be made, with the reason in error; a program that fails
// still gives true, and its result is in run->program.
bool runGoldenCase(const std::string& caseDir, const std::string& work,
                   const std::vector<std::string>& leadingArgs, GoldenRun* run,
                   std::string* error,
                   const std::vector<std::string>& extraEnvironment) {
  for (const std::string& name : listDirectory(caseDir)) {
    if (!isControlFile(name)) {
      writeFile(work + "/" + name, readFile(caseDir + "/" + name));
    }
  }
  std::vector<std::string> args = leadingArgs;
  for (const std::string& arg :
       lines(caseFile(caseDir, "args", "trace.trc\nreport.txt\n/N\n"))) {
    args.push_back(arg);
  }
  std::vector<std::string> environment = lines(caseFile(caseDir, "env", ""));
  run->withDatabase = fileExists(caseDir + "/database-base") ||
                      fileExists(caseDir + "/database.sql");
  if (run->withDatabase &&
      !makeCaseDatabase(caseDir, work, &environment, error)) {
    return false;
  }
  environment.insert(environment.end(), extraEnvironment.begin(),
                     extraEnvironment.end());
  run->program =
      runVornkape(work, args, caseFile(caseDir, "stdin", ""), environment);
  run->report = readRunOutput(
      work, lines(caseFile(caseDir, "report-name", "report.txt\n")).at(0));
  if (run->withDatabase) {
    run->report.contents = maskDatabaseTime(run->report.contents);
  }
  // Cleared so that a GoldenRun used again keeps no outputs of an earlier case.
  run->outputs.clear();
  for (const std::string& name : lines(caseFile(caseDir, "outputs", ""))) {
    run->outputs.push_back(readRunOutput(work, name));
  }
  return true;
}
