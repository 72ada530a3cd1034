#include "driver/output_writers.h"

#include <sys/stat.h>

#include <memory>
#include <utility>

#include "base/console.h"
#include "base/output_file.h"
#include "report/classic_report.h"
#include "report/dot_writer.h"
#include "report/summary_text.h"
#include "trace/deadlock_model.h"
#include "trace/run_config.h"

namespace {

constexpr const char* kStandardOutput = "-";

// True when both names are existing files and the same one.
bool sameFile(const std::string& a, const std::string& b) {
  struct stat first, second;
  if (stat(a.c_str(), &first) != 0 || stat(b.c_str(), &second) != 0) {
    return false;
  }
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// A DOT file of its own (--dot=FILE), written to a temporary file and put
// in place when the run finishes (base/output_file.h). A failure shows on
// the console there, and leaves an old file of that name as it was.
class DotOutput : public DeadlockWriter {
 public:
  explicit DotOutput(std::string name) : name_(std::move(name)) {}

  // Opens the file; false with *reason when it cannot be.
  bool open(std::string* reason) {
    if (!file_.open(name_, reason)) return false;
    dot_ = std::make_unique<DotWriter>(file_.stream());
    return true;
  }

  bool write(const Deadlock& deadlock, const WaitAnalysis& analysis) override {
    return dot_->write(deadlock, analysis);
  }

  bool finish(const Summary& summary) override {
    bool written = dot_->finish(summary);
    std::string reason;
    bool done = written && file_.commit(&reason);
    if (!done) {
      if (!written) file_.abandon();
      setConsoleColour(kColourError);
      consolePrint("\nError writing DOT file '%s'%s%s.\n", name_.c_str(),
                   reason.empty() ? "" : ": ", reason.c_str());
    }
    return done;
  }

 private:
  std::string name_;
  OutputFile file_;
  std::unique_ptr<DotWriter> dot_;
};

// Opens the DOT file named by name; false with *error set when it cannot
// be, or when it is the trace or the report (neither may be written over).
bool addDotOutput(const std::string& name, WriterList* writers,
                  std::string* error) {
  if (name != kStandardOutput && (sameFile(name, runConfig.inputName) ||
                                  sameFile(name, runConfig.outputName))) {
    *error = "DOT file '" + name +
             "' is the input file or the report; it is left untouched.";
    return false;
  }
  if (name == kStandardOutput && runConfig.outputName == kStandardOutput) {
    *error = "The DOT file and the report cannot both go to standard output.";
    return false;
  }
  auto output = std::make_unique<DotOutput>(name);
  std::string reason;
  if (!output->open(&reason)) {
    *error = "Cannot open DOT file '" + name + "': " + reason + ".";
    return false;
  }
  writers->push_back(std::move(output));
  return true;
}

// The summary in a file of its own (--summary=FILE), written to a
// temporary file and put in place when the run finishes
// (base/output_file.h). A failure shows on the console there.
class SummaryOutput : public DeadlockWriter {
 public:
  explicit SummaryOutput(std::string name) : name_(std::move(name)) {}

  // Opens the file; false with *reason when it cannot be.
  bool open(std::string* reason) { return file_.open(name_, reason); }

  bool write(const Deadlock&, const WaitAnalysis&) override { return true; }

  bool finish(const Summary& summary) override {
    writeSummaryText(file_.stream(), summary);
    bool written = std::ferror(file_.stream()) == 0;
    std::string reason;
    // A failed commit leaves the old file as it was.
    bool done = written && file_.commit(&reason);
    if (!done) {
      if (!written) file_.abandon();
      setConsoleColour(kColourError);
      consolePrint("\nError writing summary file '%s'%s%s.\n", name_.c_str(),
                   reason.empty() ? "" : ": ", reason.c_str());
    }
    return done;
  }

 private:
  std::string name_;
  OutputFile file_;
};

// The summary at the end of the report, or in the file options name;
// false with *error set when that file cannot be opened, or is the trace or
// the report.
bool addSummaryOutput(const RunOptions& options, FILE* report,
                      WriterList* writers, std::string* error) {
  const std::string& name = options.summaryFile;
  if (name.empty()) {
    writers->push_back(std::make_unique<SummaryText>(report));
    return true;
  }
  auto output = std::make_unique<SummaryOutput>(name);
  if (name != kStandardOutput && (sameFile(name, runConfig.inputName) ||
                                  sameFile(name, runConfig.outputName))) {
    *error = "Summary file '" + name +
             "' is the input file or the report; it is left untouched.";
    return false;
  }
  std::string reason;
  if (!output->open(&reason)) {
    *error = "Cannot open summary file '" + name + "': " + reason + ".";
    return false;
  }
  writers->push_back(std::move(output));
  return true;
}

}  // namespace

bool buildWriters(const RunOptions& options, FILE* report, WriterList* writers,
                  std::string* error) {
  writers->clear();
  writers->push_back(std::make_unique<ClassicReport>(report, options.explain));
  if (!options.dotFile.empty() &&
      !addDotOutput(options.dotFile, writers, error)) {
    return false;
  }
  if (options.summary && !addSummaryOutput(options, report, writers, error)) {
    return false;
  }
  return true;
}
