// The command line, the file-name prompts and the usage text.
//
//   vornkape [trcfmt] [dlfmt] [dbname | /N]
//
// Up to three positional arguments (further ones are ignored), "?" anywhere
// for the usage text, "/N" (its first two characters, letter case counts)
// for a run without a database. Missing file names are asked for on the
// console. Names are used whole and exactly as given.
#ifndef VORNKAPE_DRIVER_COMMAND_LINE_H_
#define VORNKAPE_DRIVER_COMMAND_LINE_H_

#include <cstddef>
#include <string>
#include <vector>

constexpr const char* kDefaultOutputName = "vornkape.fmt";

// parseCommandLine's answer when the run goes on.
constexpr int kContinueRun = -1;

// Settles runNames.inputName, outputName, databaseName and noDatabase from
// the arguments (argv[0] is not examined) and the prompts. Returns
// kContinueRun, or the exit code with which the run ends at once: 0 after
// the usage text, 1 when standard input ended at the input prompt (a
// message in the error colour says so), and 1 when the trace is standard
// input ("-", given or typed) and the output name or the database (no name
// and no /N, or an empty name) is missing: standard input holds the trace,
// not answers, so the usage text (unless shown already) and a message in
// the error colour say that they must be given. At the output prompt, asked
// once, the end of standard input ends the answer as a line feed does: an empty
// answer there gives kDefaultOutputName. moreTraces are the further traces
// the run reads (--trace): the console names each after the first, in
// order, before the output file.
int parseCommandLine(int argc, char** argv,
                     const std::vector<std::string>& moreTraces = {});

// Prints the usage text in the information colour, which stays selected.
void showUsage();

#endif  // VORNKAPE_DRIVER_COMMAND_LINE_H_
