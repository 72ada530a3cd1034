// The run's outputs: the list of DeadlockWriters each deadlock value is
// handed to, in order, built from the run's options. The classic report
// comes first; every further output the options ask for is added here.
#ifndef VORNKAPE_DRIVER_OUTPUT_WRITERS_H_
#define VORNKAPE_DRIVER_OUTPUT_WRITERS_H_

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "driver/options.h"
#include "report/analysis/table_names.h"
#include "report/writers/deadlock_writer.h"

using WriterList = std::vector<std::unique_ptr<DeadlockWriter>>;

// Fills *writers with the outputs of options, the classic report to report
// first, then the DOT file (--dot), JSON Lines (--json) and the HTML page
// (--html), each in a file of its own that its writer's finish completes.
// Returns false, with *error a one-line message without line feed, when an
// output cannot be set up: its file cannot be opened, it names the trace
// (runNames.inputName, never written over), the names file (--names), the
// report or another output's file, under any spelling and whether the file
// exists yet or not, or a second output names standard output ("-").
//
// A JSON or HTML file that cannot be written completely says so on the
// console when it is finished ("Error writing output file 'NAME': reason.")
// and its finish returns false; its target then keeps what it held.
//
// names (may be nullptr, and stay the caller's) are the names the summary
// reckons shapes with: JSON Lines names each deadlock's shape with them.
//
// appendedJson (a follower's): JSON Lines go to that stream, which stays
// the caller's, instead of a file of their own.
bool buildWriters(const RunOptions& options, FILE* report, WriterList* writers,
                  std::string* error, const TableNames* names = nullptr,
                  FILE* appendedJson = nullptr);

// The name checks of buildWriters alone, which open nothing: the run makes
// them before it opens the report, since a file written in place
// (base/output_file.h) is emptied when it is opened. False with *error as
// buildWriters gives it.
bool checkOutputNames(const RunOptions& options, std::string* error);

#endif  // VORNKAPE_DRIVER_OUTPUT_WRITERS_H_
