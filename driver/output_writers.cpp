#include "driver/output_writers.h"

#include <sys/stat.h>

#include <memory>
#include <utility>

#include "base/console.h"
#include "base/output_file.h"
#include "report/classic_report.h"
#include "report/dot_writer.h"
#include "report/html_writer.h"
#include "report/json_writer.h"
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

// An output in a file of its own (--json, --html): the writer that fills
// it and the file, written beside its target and put in its place when
// finish has written it whole (base/output_file.h); "-" is standard
// output. A run that ends before finish leaves the target as it was.
class FileOutput : public DeadlockWriter {
 public:
  explicit FileOutput(std::string name) : name_(std::move(name)) {}

  bool open(std::string* error) {
    std::string reason;
    if (!file_.open(name_, &reason)) {
      *error = "Cannot open output file '" + name_ + "': " + reason + ".";
      return false;
    }
    return true;
  }
  FILE* stream() const { return file_.stream(); }
  void setWriter(std::unique_ptr<DeadlockWriter> writer) {
    writer_ = std::move(writer);
  }

  bool write(const Deadlock& deadlock, const WaitAnalysis& analysis) override {
    return writer_->write(deadlock, analysis);
  }

  // Finishes the output and puts the file in place; a failure is an error
  // line on the console.
  bool finish(const Summary& summary) override {
    bool done = writer_->finish(summary);
    std::string reason = "the output could not be written";
    done = file_.commit(&reason) && done;
    if (!done) {
      setConsoleColour(kColourError);
      consolePrint("Error writing output file '%s': %s.\n", name_.c_str(),
                   reason.c_str());
    }
    return done;
  }

 private:
  std::string name_;
  OutputFile file_;
  std::unique_ptr<DeadlockWriter> writer_;
};

// Checks that the JSON and HTML outputs neither overwrite the trace or the
// report nor share a file with another output, and that at most one output
// (the report, the DOT and the summary file among them) goes to standard
// output. The DOT and summary files' own checks speak for the rest of them.
bool checkFileTargets(const RunOptions& options, std::string* error) {
  const RunConfig& s = runConfig;
  int toStandardOutput = 0;
  for (const std::string* name : {&s.outputName, &options.dotFile,
                                  &options.summaryFile, &options.jsonFile,
                                  &options.htmlFile}) {
    if (*name == kStandardOutput && ++toStandardOutput > 1) {
      *error = "Only one output can go to standard output ('-').";
      return false;
    }
  }
  std::vector<std::string> taken = {s.outputName};
  for (const std::string* name : {&options.dotFile, &options.summaryFile}) {
    if (!name->empty()) taken.push_back(*name);
  }
  for (const std::string* name : {&options.jsonFile, &options.htmlFile}) {
    if (name->empty() || *name == kStandardOutput) continue;
    if (*name == s.inputName || sameFile(*name, s.inputName)) {
      *error = "Output file '" + *name +
               "' is the input file; it is left untouched.";
      return false;
    }
    for (const std::string& other : taken) {
      if (*name == other || sameFile(*name, other)) {
        *error = "Output file '" + *name + "' is named for two outputs.";
        return false;
      }
    }
    taken.push_back(*name);
  }
  return true;
}

// Adds the file output named by name, its writer made by makeWriter from
// the file's stream.
template <typename MakeWriter>
bool addFileOutput(const std::string& name, MakeWriter makeWriter,
                   WriterList* writers, std::string* error) {
  auto output = std::make_unique<FileOutput>(name);
  if (!output->open(error)) return false;
  output->setWriter(makeWriter(output->stream()));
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
  if (!checkFileTargets(options, error)) return false;
  if (!options.jsonFile.empty() &&
      !addFileOutput(
          options.jsonFile,
          [](FILE* out) { return std::make_unique<JsonWriter>(out); },
          writers, error)) {
    return false;
  }
  if (!options.htmlFile.empty() &&
      !addFileOutput(
          options.htmlFile,
          [](FILE* out) {
            return std::make_unique<HtmlWriter>(out, runConfig.inputName);
          },
          writers, error)) {
    return false;
  }
  return true;
}
