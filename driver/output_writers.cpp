#include "driver/output_writers.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/console.h"
#include "driver/console_setup.h"
#include "report/classic_report.h"
#include "report/html_writer.h"
#include "report/json_writer.h"
#include "trace/deadlock_model.h"

namespace {

// An output in a file of its own (--json, --html): the writer that fills
// it, and the file, opened when the writers are built and closed by
// finish. "-" is standard output, flushed instead of closed.
class FileOutput : public DeadlockWriter {
 public:
  FileOutput(std::string name, FILE* file)
      : name_(std::move(name)), file_(file) {}
  ~FileOutput() override {
    if (file_ != nullptr && file_ != stdout) std::fclose(file_);
  }
  FileOutput(const FileOutput&) = delete;
  FileOutput& operator=(const FileOutput&) = delete;

  FILE* file() const { return file_; }
  void setWriter(std::unique_ptr<DeadlockWriter> writer) {
    writer_ = std::move(writer);
  }

  bool write(const Deadlock& deadlock, const WaitAnalysis& analysis) override {
    return writer_->write(deadlock, analysis);
  }

  // Finishes the output and closes its file; a failure is an error line on
  // the console.
  bool finish(const Summary& summary) override {
    bool ok = writer_->finish(summary);
    ok = std::ferror(file_) == 0 && ok;
    int closed = file_ == stdout ? std::fflush(file_) : std::fclose(file_);
    int error = errno;
    file_ = nullptr;
    ok = closed == 0 && ok;
    if (!ok) {
      setConsoleColour(kColourError);
      consolePrint("Error writing output file '%s': %s.\n", name_.c_str(),
                   std::strerror(error != 0 ? error : EIO));
    }
    return ok;
  }

 private:
  std::string name_;
  FILE* file_;
  std::unique_ptr<DeadlockWriter> writer_;
};

bool isStandardOutput(const std::string& name) {
  return name == kStandardStreamName;
}

// True when both names are existing files that are the same file.
bool sameFile(const std::string& a, const std::string& b) {
  struct stat first, second;
  if (stat(a.c_str(), &first) != 0 || stat(b.c_str(), &second) != 0) {
    return false;
  }
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// Checks that the file outputs neither overwrite the trace or the report
// nor share standard output or a file with another output.
bool checkTargets(const RunOptions& options, std::string* error) {
  const ScanState& s = scanState;
  std::vector<std::string> targets;
  for (const std::string* name : {&options.jsonFile, &options.htmlFile}) {
    if (!name->empty()) targets.push_back(*name);
  }
  int toStandardOutput = isStandardOutput(s.outputName) ? 1 : 0;
  for (size_t i = 0; i < targets.size(); ++i) {
    const std::string& name = targets[i];
    if (isStandardOutput(name)) {
      if (++toStandardOutput > 1) {
        *error = "Only one output can go to standard output ('-').";
        return false;
      }
      continue;
    }
    if (name == s.inputName || sameFile(name, s.inputName)) {
      *error = "Output file '" + name + "' is the input file; it is left untouched.";
      return false;
    }
    bool clash = name == s.outputName || sameFile(name, s.outputName);
    for (size_t j = 0; j < i && !clash; ++j) {
      clash = name == targets[j] || sameFile(name, targets[j]);
    }
    if (clash) {
      *error = "Output file '" + name + "' is named for two outputs.";
      return false;
    }
  }
  return true;
}

// Opens name for an output ("-": standard output).
std::unique_ptr<FileOutput> openOutput(const std::string& name,
                                       std::string* error) {
  FILE* file = isStandardOutput(name) ? stdout : std::fopen(name.c_str(), "w");
  if (file == nullptr) {
    *error = "Cannot open output file '" + name + "': " +
             std::strerror(errno) + ".";
    return nullptr;
  }
  return std::make_unique<FileOutput>(name, file);
}

}  // namespace

bool fileOutputToStandardOutput(const RunOptions& options) {
  return isStandardOutput(options.jsonFile) ||
         isStandardOutput(options.htmlFile);
}

bool buildWriters(const RunOptions& options, FILE* report, WriterList* writers,
                  std::string* error) {
  writers->clear();
  writers->push_back(std::make_unique<ClassicReport>(report));
  if (!checkTargets(options, error)) return false;
  if (!options.jsonFile.empty()) {
    std::unique_ptr<FileOutput> output = openOutput(options.jsonFile, error);
    if (output == nullptr) return false;
    output->setWriter(std::make_unique<JsonWriter>(output->file()));
    writers->push_back(std::move(output));
  }
  if (!options.htmlFile.empty()) {
    std::unique_ptr<FileOutput> output = openOutput(options.htmlFile, error);
    if (output == nullptr) return false;
    output->setWriter(
        std::make_unique<HtmlWriter>(output->file(), scanState.inputName));
    writers->push_back(std::move(output));
  }
  return true;
}
