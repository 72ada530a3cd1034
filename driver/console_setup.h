// How the run's console is set up from its options: the colour choice, the
// stream the console writes to and the progress line.
#ifndef VORNKAPE_DRIVER_CONSOLE_SETUP_H_
#define VORNKAPE_DRIVER_CONSOLE_SETUP_H_

#include <vector>

#include "base/progress.h"
#include "driver/options.h"

// The report name that means standard output, and the trace name that
// means standard input.
constexpr char kStandardStreamName[] = "-";

// True when the positional arguments (argv[1] on, as extractOptions left
// them) name "-" as the report: the second name, counted as the command
// line counts names ("?" and "/N" arguments are no names).
bool reportNamedStandardOutput(const std::vector<char*>& positional);

// True when an output option (--dot, --json, --html, --summary) names "-",
// standard output, as its file.
bool optionNamesStandardOutput(const RunOptions& options);

// Applies --color (--help without it colours as --color=auto does). When
// reportToStdout is set, console messages go to standard error from here
// on, so that they never mix with the report (or with an output an option
// sends there); --help still writes to standard output.
void applyConsoleOptions(const RunOptions& options, bool reportToStdout);

// The progress line's choice of --progress / --no-progress.
ProgressChoice progressChoice(const RunOptions& options);

#endif  // VORNKAPE_DRIVER_CONSOLE_SETUP_H_
