#include "driver/output_writers.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <utility>

#include "base/console.h"
#include "base/output_file.h"
#include "report/writers/classic_report.h"
#include "report/writers/dot_writer.h"
#include "report/writers/html/html_writer.h"
#include "report/writers/json_writer.h"
#include "report/writers/summary_text.h"
#include "trace/deadlock_model.h"
#include "trace/run_config.h"
#include "trace/scan_state.h"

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

// How an output in a file of its own is named on the console, and how it
// tells a failure when the run finishes.
struct OutputKind {
  const char* name;   // "DOT file", in "Cannot open DOT file 'x': reason."
  const char* title;  // the same at the start of a sentence
  // True: "Error writing NAME 'x': reason." with the system's reason.
  // False: a blank line, then "Error writing NAME 'x'." with a reason only
  // when putting the file in place failed.
  bool reasonAlways;
};

constexpr OutputKind kDotFile = {"DOT file", "DOT file", false};
constexpr OutputKind kSummaryFile = {"summary file", "Summary file", false};
constexpr OutputKind kOutputFile = {"output file", "Output file", true};

// An output in a file of its own (--dot, --summary=FILE, --json, --html):
// the writer that fills it and the file, written beside its target and put
// in its place when finish has written it whole (base/output_file.h); "-"
// is standard output. A run that ends before finish, or a writer that
// fails, leaves the target as it was; a failure shows on the console.
class OwnFileOutput : public DeadlockWriter {
 public:
  OwnFileOutput(std::string name, const OutputKind& kind)
      : name_(std::move(name)), kind_(kind) {}

  // Opens the file; false with *error when it cannot be.
  bool open(std::string* error) {
    std::string reason;
    if (!file_.open(name_, &reason)) {
      *error = std::string("Cannot open ") + kind_.name + " '" + name_ +
               "': " + reason + ".";
      return false;
    }
    return true;
  }
  FILE* stream() const { return file_.stream(); }
  void setWriter(std::unique_ptr<DeadlockWriter> writer) {
    writer_ = std::move(writer);
    setFormatter(writer_->formatter());
  }

  bool write(const Deadlock& deadlock, const WaitAnalysis& analysis) override {
    return writer_->write(deadlock, analysis);
  }
  bool writeFormatted(const std::string& text) override {
    return writer_->writeFormatted(text);
  }

  bool finish(const Summary& summary) override {
    bool written = writer_->finish(summary);
    std::string reason;
    if (settle(written, &reason)) return true;
    setConsoleColour(kColourError);
    if (kind_.reasonAlways) {
      if (reason.empty()) reason = "the output could not be written";
      consolePrint("Error writing %s '%s': %s.\n", kind_.name, name_.c_str(),
                   reason.c_str());
    } else {
      if (!written) reason.clear();
      consolePrint("\nError writing %s '%s'%s%s.\n", kind_.name, name_.c_str(),
                   reason.empty() ? "" : ": ", reason.c_str());
    }
    return false;
  }

 private:
  // Puts the file in place when it was written whole; otherwise leaves the
  // target as it was. False on failure, with *reason the system's when the
  // stream has one (a failed stream also fails the commit, which says why).
  bool settle(bool written, std::string* reason) {
    if (written) return file_.commit(reason);
    if (std::ferror(file_.stream()) != 0) {
      file_.commit(reason);
    } else {
      file_.abandon();
    }
    return false;
  }

  std::string name_;
  const OutputKind& kind_;
  OutputFile file_;
  std::unique_ptr<DeadlockWriter> writer_;
};

// Adds the output of kind in the file name, its writer made by makeWriter
// from the file's stream; false with *error when the file cannot be opened.
template <typename MakeWriter>
bool addOwnFileOutput(const std::string& name, const OutputKind& kind,
                      MakeWriter makeWriter, WriterList* writers,
                      std::string* error) {
  auto output = std::make_unique<OwnFileOutput>(name, kind);
  if (!output->open(error)) return false;
  output->setWriter(makeWriter(output->stream()));
  writers->push_back(std::move(output));
  return true;
}

// Whether name is one of the run's traces: the first, or one --trace names.
bool isRunTrace(const std::string& name, const RunOptions& options) {
  if (name == traceScan().names.inputName ||
      sameFile(name, traceScan().names.inputName)) {
    return true;
  }
  for (const std::string& trace : options.traces) {
    if (name == trace || sameFile(name, trace)) return true;
  }
  return false;
}

// False with *error when name is a trace, the report or the names file
// (--names): none of them may be written over.
bool checkNotInputOrReport(const std::string& name, const OutputKind& kind,
                           const RunOptions& options, std::string* error) {
  if (name == kStandardOutput) return true;
  if (isRunTrace(name, options) ||
      (traceScan().names.outputName != kStandardOutput &&
       sameOutputTarget(name, traceScan().names.outputName))) {
    *error = std::string(kind.title) + " '" + name +
             "' is the input file or the report; it is left untouched.";
    return false;
  }
  if (!options.namesFile.empty() && sameOutputTarget(name, options.namesFile)) {
    *error = std::string(kind.title) + " '" + name +
             "' is the names file; it is left untouched.";
    return false;
  }
  return true;
}

// False with *error set when the DOT file options name is the trace, the
// report or the names file, or goes to standard output with the report.
bool checkDotName(const RunOptions& options, std::string* error) {
  const std::string& name = options.dotFile;
  if (name.empty()) return true;
  if (!checkNotInputOrReport(name, kDotFile, options, error)) return false;
  if (name == kStandardOutput &&
      traceScan().names.outputName == kStandardOutput) {
    *error = "The DOT file and the report cannot both go to standard output.";
    return false;
  }
  return true;
}

// False with *error set when the summary file options name is the trace,
// the report, the names file or the DOT file.
bool checkSummaryName(const RunOptions& options, std::string* error) {
  const std::string& name = options.summaryFile;
  if (!options.summary || name.empty()) return true;
  if (!checkNotInputOrReport(name, kSummaryFile, options, error)) {
    return false;
  }
  if (name != kStandardOutput && !options.dotFile.empty() &&
      sameOutputTarget(name, options.dotFile)) {
    *error = "Summary file '" + name + "' is named for two outputs.";
    return false;
  }
  return true;
}

// Opens the DOT file options name; false with *error set when it cannot
// be.
bool addDotOutput(const RunOptions& options, WriterList* writers,
                  std::string* error) {
  return addOwnFileOutput(
      options.dotFile, kDotFile,
      [](FILE* out) { return std::make_unique<DotWriter>(out); }, writers,
      error);
}

// The summary at the end of the report, or in the file options name;
// false with *error set when that file cannot be opened.
bool addSummaryOutput(const RunOptions& options, FILE* report,
                      WriterList* writers, std::string* error) {
  const std::string& name = options.summaryFile;
  if (name.empty()) {
    writers->push_back(std::make_unique<SummaryText>(report, true));
    return true;
  }
  return addOwnFileOutput(
      name, kSummaryFile,
      [](FILE* out) { return std::make_unique<SummaryText>(out); }, writers,
      error);
}

// Checks that the JSON and HTML outputs neither overwrite the trace, the
// report or the names file nor share a file with another output (names
// compared as sameOutputTarget does), and that at most one output
// (the report, the DOT and the summary file among them) goes to standard
// output. checkDotName and checkSummaryName speak for the rest of them.
bool checkFileTargets(const RunOptions& options, std::string* error) {
  const RunNames& s = traceScan().names;
  int toStandardOutput = 0;
  for (const std::string* name :
       {&s.outputName, &options.dotFile, &options.summaryFile,
        &options.jsonFile, &options.htmlFile}) {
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
    if (isRunTrace(*name, options)) {
      *error = "Output file '" + *name +
               "' is the input file; it is left untouched.";
      return false;
    }
    if (!options.namesFile.empty() &&
        sameOutputTarget(*name, options.namesFile)) {
      *error = "Output file '" + *name +
               "' is the names file; it is left untouched.";
      return false;
    }
    for (const std::string& other : taken) {
      if (other != kStandardOutput && sameOutputTarget(*name, other)) {
        *error = "Output file '" + *name + "' is named for two outputs.";
        return false;
      }
    }
    taken.push_back(*name);
  }
  return true;
}

}  // namespace

bool checkOutputNames(const RunOptions& options, std::string* error) {
  if (!checkDotName(options, error) || !checkSummaryName(options, error) ||
      !checkFileTargets(options, error)) {
    return false;
  }
  // Refused here as open() would refuse it, before any file is opened.
  const std::string summaryFile = options.summary ? options.summaryFile : "";
  const struct {
    const std::string& name;
    const OutputKind& kind;
  } kFiles[] = {{options.dotFile, kDotFile},
                {summaryFile, kSummaryFile},
                {options.jsonFile, kOutputFile},
                {options.htmlFile, kOutputFile}};
  for (const auto& file : kFiles) {
    if (file.name.empty() || file.name == kStandardOutput) continue;
    if (isProtectedFile(file.name)) {
      *error = std::string("Cannot open ") + file.kind.name + " '" + file.name +
               "': " + kProtectedFileReason + ".";
      return false;
    }
  }
  return true;
}

namespace {

// The filters the run was given, as options: "--from=... --app=7".
std::string filtersText(const RunOptions& options) {
  std::string text;
  auto add = [&text](const std::string& option) {
    text += (text.empty() ? "" : " ") + option;
  };
  if (!options.from.empty()) add("--from=" + options.from);
  if (!options.to.empty()) add("--to=" + options.to);
  for (const std::string& table : options.tables) add("--table=" + table);
  for (int app : options.apps) add("--app=" + std::to_string(app));
  if (options.victimsOnly) add("--victims-only");
  if (options.minParties > 0) {
    add("--min-parties=" + std::to_string(options.minParties));
  }
  return text;
}

// What the page is of: the run's trace, or its traces ("a, b and c").
std::string pageTitle(const RunOptions& options) {
  std::string title = traceScan().names.inputName;
  for (size_t i = 0; i < options.traces.size(); ++i) {
    title += i + 1 == options.traces.size() ? " and " : ", ";
    title += options.traces[i];
  }
  return title;
}

}  // namespace

bool buildWriters(const RunOptions& options, FILE* report, WriterList* writers,
                  std::string* error, const TableNames* names,
                  FILE* appendedJson) {
  writers->clear();
  writers->push_back(std::make_unique<ClassicReport>(report, options.explain));
  // Every name is checked before any file is opened: a file written in
  // place is emptied when it is opened.
  if (!checkOutputNames(options, error)) return false;
  if (!options.dotFile.empty() && !addDotOutput(options, writers, error)) {
    return false;
  }
  if (options.summary && !addSummaryOutput(options, report, writers, error)) {
    return false;
  }
  auto json = [names](FILE* out) {
    return std::make_unique<JsonWriter>(out, names);
  };
  auto html = [&options, names](FILE* out) {
    return std::make_unique<HtmlWriter>(out, pageTitle(options),
                                        filtersText(options), names);
  };
  if (appendedJson != nullptr) {
    writers->push_back(json(appendedJson));
  } else if (!options.jsonFile.empty() &&
             !addOwnFileOutput(options.jsonFile, kOutputFile, json, writers,
                               error)) {
    return false;
  }
  if (!options.htmlFile.empty() &&
      !addOwnFileOutput(options.htmlFile, kOutputFile, html, writers, error)) {
    return false;
  }
  return true;
}
