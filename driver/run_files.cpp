/*
 * Checks output names, words file failures for the console and tells why a trace was not read to
 * its end. The refuse functions return true once they have printed their message, so they help
 * only when asked before the report is opened for writing. The text from traceReadError suits
 * markReportIncomplete, which writes the closing line into an already open report.
 */
#include "driver/run_files.h"

#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "base/console.h"
#include "db/engine.h"
#include "db/sqlite/engine_listing.h"
#include "report/incomplete_text.h"

void printFileReason(const std::string& name, const std::string& reason) {
  consolePrint("'%s': %s\n", name.c_str(), reason.c_str());
}

int failFileRun(const char* message, const std::string& name,
                const std::string& reason, int exitCode) {
  setConsoleColour(kColourError);
  consolePrint("%s", message);
  printFileReason(name, reason);
  DbBeep(400, 50);
  setConsoleColour(kColourNormal);
  return exitCode;
}

bool refuseEngineFileTarget(const std::string& name) {
  // The name "-" is never compared with the engine's files, so it is not refused here.
  if (name == "-" || !nameIsOneOf(name, engineFilePaths())) return false;
  setConsoleColour(kColourError);
  consolePrint(
      "Output file '%s' is a file of the database engine; it is left "
      "untouched.\n",
      name.c_str());
  return true;
}

bool refuseNamesFileTarget(const std::string& reportName,
                           const std::string& namesFile) {
  if (namesFile.empty() || reportName == "-" ||
      !sameOutputTarget(reportName, namesFile)) {
    return false;
  }
  setConsoleColour(kColourError);
  consolePrint("Output file '%s' is the names file; it is left untouched.\n",
               reportName.c_str());
  return true;
}

std::string traceReadError(const TraceSource& source, const TraceInput* input) {
  // When both the reader and the source failed, only the reader's error is told.
  if (input->readError != 0) {
    return std::string(std::strerror(input->readError)) + " (at offset " +
           std::to_string(input->readErrorPos) + ")";
  }
  if (source.readError.empty()) return "";
  struct stat copy;
  // The size of the file behind input->fd stands for the bytes that arrived before the source
  // failed; a failed fstat gives 0.
  long long readBytes = fstat(input->fd, &copy) == 0 ? copy.st_size : 0;
  return source.readError + " (after " + std::to_string(readBytes) +
         " bytes of trace)";
}

void markReportIncomplete(FILE* report, const std::string& inputName,
                          const std::string& readError) {
  std::string line = incompleteLine("report", inputName, readError);
  std::fprintf(report, "\n%s\n", line.c_str());
}

int64_t traceSize(const TraceSource& source) {
  struct stat info;
  // For a pipe or a terminal st_size tells nothing useful, so only regular files report a size.
  if (fstat(source.fd, &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  return static_cast<int64_t>(info.st_size);
}
