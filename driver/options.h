// The tool's long options: "--name" or "--name=value" arguments, taken out
// of the command line before the positional names, "?" and "/N" are read,
// so that those behave exactly as without options. "--" ends the options:
// every later argument is positional, even one that begins with "--". An
// argument that is just "-" is positional (standard input or output).
//
// Options are matched whole (no abbreviations). Each option's value is
// checked here as far as its form goes (a number is a number, a choice one
// of its choices); what a value means (a time, a file that can be opened)
// is checked by the module that uses it.
#ifndef VORNKAPE_DRIVER_OPTIONS_H_
#define VORNKAPE_DRIVER_OPTIONS_H_

#include <string>
#include <vector>

enum class ColourMode { kAlways, kAuto, kNever };
enum class ProgressMode { kAuto, kOn, kOff };

struct RunOptions {
  bool help = false;     // --help
  bool version = false;  // --version

  // Outputs beside the report. A file name "-" is standard output.
  bool explain = false;     // --explain
  std::string dotFile;      // --dot=FILE
  std::string jsonFile;     // --json=FILE
  std::string htmlFile;     // --html=FILE
  bool summary = false;     // --summary or --summary=FILE
  std::string summaryFile;  // empty: the summary ends the report
  int top = 10;             // --top=N, at least 1
  std::string bucket;       // --bucket=10m|1h|1d; empty: from the span

  // Filters; every one given must hold for a deadlock to be shown.
  std::string from;                 // --from=TIME, ISO 8601
  std::string to;                   // --to=TIME
  std::vector<std::string> tables;  // --table=NAME (repeatable: any of them)
  std::vector<int> apps;            // --app=PID (repeatable: any of them)
  bool victimsOnly = false;         // --victims-only
  int minParties = 0;               // --min-parties=N
  std::string namesFile;            // --names=FILE

  ColourMode colour = ColourMode::kAlways;      // --color=auto|always|never
  bool colourGiven = false;                     // --color was given
  ProgressMode progress = ProgressMode::kAuto;  // --progress, --no-progress
  int jobs = 0;  // --jobs=N, at least 1; 0: chosen from the machine

  // --store=DEST: keep every deadlock read in a history store, an SQLite
  // file or a PostgreSQL server (store/store_open.h); empty: none.
  std::string store;

  // --follow: wait at the trace's end for more (driver/follow_run.h);
  // --state=FILE: where a follower keeps how far its outputs go.
  bool follow = false;
  std::string stateFile;
  // --history=DEST: no trace is read; the outputs are written from the
  // deadlocks a history store holds (driver/history_run.h); empty: none.
  std::string history;
  // Filters of --history: the host that read the trace, the trace's path
  // (repeatable: any of them).
  std::vector<std::string> hosts;       // --host=NAME
  std::vector<std::string> tracePaths;  // --trace-path=PATH
  // The summary of --history (driver/history_run.h): made by the store
  // alone, no deadlock read back (--summary-only); with the trends of its
  // top rows per "day", "hour" or "week" (--trends[=...]; empty: none);
  // against a baseline period "FROM..TO" (--compare; empty: none), the run
  // failing with exit code 6 when the period has a new shape
  // (--fail-on-new).
  bool summaryOnly = false;
  std::string trends;
  std::string compare;
  bool failOnNew = false;

  // --trace=FILE (repeatable): further traces, read in order after the one
  // the command line names first. Never "-": standard input can only be
  // the first trace, the one the prompts may ask for.
  std::vector<std::string> traces;

  // Whether any filter is given.
  bool filtering() const;
};

// Takes the long options out of argv[1..argc-1] into *options and the
// other arguments, in order, into *positional (argv[0] not included).
// Returns true; false for an unknown option or a value of the wrong form,
// with *error set to a one-line message without line feed, such as
// "Unknown option '--colour'." or "Option --top needs a number of 1 or
// more.".
bool extractOptions(int argc, char** argv, RunOptions* options,
                    std::vector<char*>* positional, std::string* error);

// The options' help: one line or more per option, each ending with a line
// feed, for the usage text of --help.
std::string optionsHelp();

// The text of --version: the tool's name and version, and the version of
// the SQLite library it runs on, each on a line of its own.
std::string versionText();

#endif  // VORNKAPE_DRIVER_OPTIONS_H_
