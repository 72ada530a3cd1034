/*
 * Turns the command line into a RunOptions and prints the help and version texts. One table,
 * kOptions, drives both directions: extractOptions looks each "--name" up there, checks from the
 * row whether a value may or must follow, and hands it to applyOption, which checks the value's
 * form and stores it; optionsHelp prints the same rows. Rules that join several options are
 * checked after the last argument, so the order on the command line does not matter to them. The
 * first error ends the parsing with a message in *error, and what was stored up to then stays in
 * the caller's objects.
 */
#include "driver/options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "db/sqlite/sqlite_version.h"

#ifndef VORNKAPE_VERSION
// A build may define VORNKAPE_VERSION itself, as a quoted string, since versionText appends it to
// a std::string.
#define VORNKAPE_VERSION "unknown"
#endif

namespace {

// How extractOptions treats "=": kNone refuses it even with nothing after it, kRequired wants at
// least one character after it, and kOptional takes "--summary", "--summary=" and
// "--summary=FILE", the first two alike with an empty value.
enum class Value { kNone, kRequired, kOptional };

// Ties a row of kOptions to its case in applyOption. That switch has no default, so an enumerator
// added with a row but no case would be accepted at run time and change nothing.
enum class Id {
  kHelp,
  kVersion,
  kExplain,
  kDot,
  kJson,
  kHtml,
  kSummary,
  kTop,
  kBucket,
  kFrom,
  kTo,
  kTable,
  kApp,
  kVictimsOnly,
  kMinParties,
  kNames,
  kColor,
  kProgress,
  kNoProgress,
  kJobs,
  kStore,
  kFollow,
  kState,
  kHistory,
  kHost,
  kTracePath,
  kTrace,
  kSummaryOnly,
  kTrends,
  kCompare,
  kFailOnNew,
};

// One row of the table. The name stands without its dashes, as findOption compares it. valueName
// also appears in the message for a missing value, so it has to read well after "--name=".
struct OptionSpec {
  const char* name;
  Id id;
  Value value;
  const char* valueName;  // for the help text
  const char* help;
};

// The order of the rows is the order of the help text. The help strings are broken into lines by
// wrappedHelp, so they hold no line breaks of their own; defaults and exit codes they mention are
// plain text and have to be kept in step with the code by hand.
const OptionSpec kOptions[] = {
    {"help", Id::kHelp, Value::kNone, "", "show this text and end"},
    {"version", Id::kVersion, Value::kNone, "",
     "show the version and the SQLite version, and end"},
    {"explain", Id::kExplain, Value::kNone, "",
     "explain each deadlock's cycles, bystanders and victim in the report"},
    {"dot", Id::kDot, Value::kRequired, "FILE",
     "write the wait-for graphs as Graphviz DOT to FILE"},
    {"json", Id::kJson, Value::kRequired, "FILE",
     "write JSON Lines to FILE (- for standard output)"},
    {"html", Id::kHtml, Value::kRequired, "FILE",
     "write one self-contained HTML page of every deadlock to FILE"},
    {"summary", Id::kSummary, Value::kOptional, "FILE",
     "rank what keeps deadlocking: at the report's end, or in FILE"},
    {"top", Id::kTop, Value::kRequired, "N",
     "length of the summary's ranked lists (default 10)"},
    {"bucket", Id::kBucket, Value::kRequired, "10m|1h|1d",
     "width of the summary's bars over time (default: from the span)"},
    {"from", Id::kFrom, Value::kRequired, "TIME",
     "show only deadlocks at or after TIME (ISO 8601, local or with offset)"},
    {"to", Id::kTo, Value::kRequired, "TIME",
     "show only deadlocks at or before TIME"},
    {"table", Id::kTable, Value::kRequired, "NAME",
     "show only deadlocks on table NAME (a file id without a database)"},
    {"app", Id::kApp, Value::kRequired, "PID",
     "show only deadlocks that involve application PID"},
    {"victims-only", Id::kVictimsOnly, Value::kNone, "",
     "show only the victim transaction's part of each deadlock"},
    {"min-parties", Id::kMinParties, Value::kRequired, "N",
     "show only deadlocks of N or more transactions"},
    {"names", Id::kNames, Value::kRequired, "FILE",
     "table names by file id from a CSV file of fileid,CREATOR.NAME"},
    {"color", Id::kColor, Value::kRequired, "auto|always|never",
     "colour the console (default always; NO_COLOR turns it off)"},
    {"progress", Id::kProgress, Value::kNone, "",
     "show progress on standard error even when it is not a terminal"},
    {"no-progress", Id::kNoProgress, Value::kNone, "", "never show progress"},
    {"jobs", Id::kJobs, Value::kRequired, "N",
     "scan on up to N cores, never more than the run may use nor than the "
     "trace's stretches (default: all, for a trace of 64 MiB or more); the "
     "outputs are the same for every N"},
    {"store", Id::kStore, Value::kRequired, "DEST",
     "keep every deadlock read, once, in a history store: an SQLite file (made "
     "on first use) or a PostgreSQL server (a postgresql:// URI or a "
     "conninfo)"},
    {"follow", Id::kFollow, Value::kNone, "",
     "after the trace's end, wait for more and write each deadlock as it "
     "comes (the report and JSON Lines appended), through rotation and "
     "truncation, until SIGTERM or SIGINT; on one core"},
    {"state", Id::kState, Value::kRequired, "FILE",
     "with --follow: keep in FILE how far the outputs go, so that a follower "
     "started again writes every deadlock once"},
    {"history", Id::kHistory, Value::kRequired, "DEST",
     "read no trace: write the outputs from the deadlocks the history store "
     "DEST holds (name only the report: vornkape --history=DEST REPORT)"},
    {"host", Id::kHost, Value::kRequired, "NAME",
     "with --history, show only deadlocks of traces read on host NAME"},
    {"trace-path", Id::kTracePath, Value::kRequired, "PATH",
     "with --history, show only deadlocks of the trace PATH"},
    {"trace", Id::kTrace, Value::kRequired, "FILE",
     "read FILE too, after the trace named first (repeatable): each trace is "
     "named in the outputs, stored as a trace of its own and summarised with "
     "the others"},
    {"summary-only", Id::kSummaryOnly, Value::kNone, "",
     "with --history, read no deadlock back: the outputs hold only the "
     "summary, which the store counts itself"},
    {"trends", Id::kTrends, Value::kOptional, "day|hour|week",
     "with --history, the summary's top rows per day (or hour, week) of the "
     "period, on how many of them each was seen, and which are new"},
    {"compare", Id::kCompare, Value::kRequired, "FROM..TO",
     "with --history, the summary's period (--from, --to) against the "
     "baseline period FROM..TO: what is new, gone, grown or shrunk"},
    {"fail-on-new", Id::kFailOnNew, Value::kNone, "",
     "with --compare, end with exit code 6 when the period holds a deadlock "
     "shape the baseline does not"},
};

// Only the whole name matches, with case, so an abbreviation such as "--sum" is unknown. The
// pointer returned points into the static table and stays valid; nullptr means no such option.
const OptionSpec* findOption(const std::string& name) {
  for (const OptionSpec& spec : kOptions) {
    if (name == spec.name) return &spec;
  }
  return nullptr;
}

// A decimal number from min to INT_MAX, whole text; false otherwise.
bool parseNumber(const std::string& text, int min, int* number) {
  // strtol would skip leading blanks and take a sign, so the first character must be a digit: "
  // 5", "+5" and "-5" are refused here.
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  errno = 0;
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  // errno catches a number too large for long, *end catches trailing text as in "12x", and the
  // INT_MAX test catches 2147483648 where long is wider than int. *number is left as it was on
  // failure.
  if (errno != 0 || *end != '\0' || value < min || value > INT_MAX) {
    return false;
  }
  *number = static_cast<int>(value);
  return true;
}

// Applies one option; false with *error set when its value has the wrong
// form.
bool applyOption(const OptionSpec& spec, const std::string& value,
                 RunOptions* o, std::string* error) {
  // Only the shared number case below uses this name; the other messages spell their option out.
  std::string name = std::string("--") + spec.name;
  int number = 0;
  // A single-valued option given twice keeps the last value, while --table, --app, --host,
  // --trace-path and --trace collect every one. A kRequired value is never empty here, so an empty
  // string in RunOptions can stand for "not given".
  switch (spec.id) {
    case Id::kHelp:
      o->help = true;
      break;
    case Id::kVersion:
      o->version = true;
      break;
    case Id::kExplain:
      o->explain = true;
      break;
    case Id::kDot:
      o->dotFile = value;
      break;
    case Id::kJson:
      o->jsonFile = value;
      break;
    case Id::kHtml:
      o->htmlFile = value;
      break;
    case Id::kSummary:
      o->summary = true;
      // Assigned even when empty: "--summary=F --summary" ends with no file name.
      o->summaryFile = value;
      break;
    case Id::kTop:
    case Id::kMinParties:
    case Id::kJobs:
    case Id::kApp:
      // An application number may be 0, the other three start at 1. For --min-parties that keeps 0
      // free to mean no such filter, which is how filtering() reads it.
      if (!parseNumber(value, spec.id == Id::kApp ? 0 : 1, &number)) {
        *error = "Option " + name + " needs a number" +
                 (spec.id == Id::kApp ? "." : " of 1 or more.");
        return false;
      }
      if (spec.id == Id::kTop) o->top = number;
      if (spec.id == Id::kMinParties) o->minParties = number;
      if (spec.id == Id::kJobs) o->jobs = number;
      if (spec.id == Id::kApp) o->apps.push_back(number);
      break;
    case Id::kBucket:
      if (value != "10m" && value != "1h" && value != "1d") {
        *error = "Option --bucket takes 10m, 1h or 1d.";
        return false;
      }
      o->bucket = value;
      break;
    case Id::kFrom:
      // Kept as text: whether it is a time is not checked here, so a wrong one passes
      // extractOptions.
      o->from = value;
      break;
    case Id::kTo:
      o->to = value;
      break;
    case Id::kTable:
      o->tables.push_back(value);
      break;
    case Id::kVictimsOnly:
      o->victimsOnly = true;
      break;
    case Id::kNames:
      o->namesFile = value;
      break;
    case Id::kColor:
      o->colourGiven = true;
      if (value == "always") {
        o->colour = ColourMode::kAlways;
      } else if (value == "auto") {
        o->colour = ColourMode::kAuto;
      } else if (value == "never") {
        o->colour = ColourMode::kNever;
      } else {
        *error = "Option --color takes auto, always or never.";
        return false;
      }
      break;
    case Id::kProgress:
      o->progress = ProgressMode::kOn;
      break;
    case Id::kNoProgress:
      o->progress = ProgressMode::kOff;
      break;
    case Id::kStore:
      o->store = value;
      break;
    case Id::kFollow:
      o->follow = true;
      break;
    case Id::kState:
      o->stateFile = value;
      break;
    case Id::kHistory:
      o->history = value;
      break;
    case Id::kHost:
      o->hosts.push_back(value);
      break;
    case Id::kTracePath:
      o->tracePaths.push_back(value);
      break;
    case Id::kTrace:
      if (value == "-") {
        *error =
            "Option --trace needs a file: standard input can only be the "
            "first trace.";
        return false;
      }
      o->traces.push_back(value);
      break;
    case Id::kSummaryOnly:
      o->summaryOnly = true;
      break;
    case Id::kTrends:
      if (!value.empty() && value != "day" && value != "hour" &&
          value != "week") {
        *error = "Option --trends takes day, hour or week.";
        return false;
      }
      // A bare --trends is stored as "day", because an empty trends string means the option was
      // not given.
      o->trends = value.empty() ? "day" : value;
      break;
    case Id::kCompare:
      // baselineOf in driver/history_run.cpp splits at the first ".." without testing that there
      // is one, so this check is its precondition. Either side may be empty: "2026-12-01.." has no
      // end.
      if (value.find("..") == std::string::npos) {
        *error =
            "Option --compare needs a baseline period FROM..TO, such as "
            "--compare=2026-12-01..2026-12-07.";
        return false;
      }
      o->compare = value;
      break;
    case Id::kFailOnNew:
      o->failOnNew = true;
      break;
  }
  return true;
}

}  // namespace

bool RunOptions::filtering() const {
  // Hosts and traces count as filters here, unlike in historySelectionOf, whose filtered flag
  // leaves them out.
  return !from.empty() || !to.empty() || !tables.empty() || !apps.empty() ||
         victimsOnly || minParties > 0 || !hosts.empty() || !tracePaths.empty();
}

bool extractOptions(int argc, char** argv, RunOptions* options,
                    std::vector<char*>* positional, std::string* error) {
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    char* arg = argv[i];
    // A lone "-" and anything with a single dash, such as "-x", are names, as is every argument
    // after a bare "--". The pointers stored are argv's own, so argv must outlive the list.
    if (optionsEnded || std::strncmp(arg, "--", 2) != 0) {
      positional->push_back(arg);
      continue;
    }
    if (arg[2] == '\0') {
      optionsEnded = true;
      continue;
    }
    // The first "=" splits name from value, so a value may hold more of them, as a conninfo does.
    // In "--top=5" it stands at index 5, which gives a name of 5 - 2 = 3 characters.
    const char* equals = std::strchr(arg, '=');
    std::string name =
        equals != nullptr
            ? std::string(arg + 2, static_cast<size_t>(equals - (arg + 2)))
            : std::string(arg + 2);
    const OptionSpec* spec = findOption(name);
    if (spec == nullptr) {
      *error = "Unknown option '--" + name + "'.";
      return false;
    }
    if (spec->value == Value::kNone && equals != nullptr) {
      *error = "Option --" + name + " takes no value.";
      return false;
    }
    // The value has to be in the same argument: "--json out" is refused instead of taking "out" as
    // the file.
    if (spec->value == Value::kRequired &&
        (equals == nullptr || equals[1] == '\0')) {
      *error = "Option --" + name + " needs a value: --" + name + "=" +
               spec->valueName + ".";
      return false;
    }
    std::string value = equals != nullptr ? std::string(equals + 1) : "";
    if (!applyOption(*spec, value, options, error)) return false;
  }
  // The filters by host and trace choose among a store's traces.
  if (options->history.empty() &&
      (!options->hosts.empty() || !options->tracePaths.empty())) {
    *error = std::string("Option --") +
             (options->hosts.empty() ? "trace-path" : "host") +
             " needs --history=DEST.";
    return false;
  }
  // The summary's views of a store.
  const std::pair<bool, const char*> historyOnly[] = {
      {options->summaryOnly, "summary-only"},
      {!options->trends.empty(), "trends"},
      {!options->compare.empty(), "compare"}};
  // The first entry that breaks the rule is the one reported, in the order of the array.
  for (const auto& [given, option] : historyOnly) {
    if (given && options->history.empty()) {
      *error = std::string("Option --") + option + " needs --history=DEST.";
      return false;
    }
  }
  // By now --compare is known to come with --history, so this test ties --fail-on-new to a store
  // as well.
  if (options->failOnNew && options->compare.empty()) {
    *error = "Option --fail-on-new needs --compare=FROM..TO.";
    return false;
  }
  if (!options->history.empty() && !options->store.empty()) {
    *error =
        "Options --history and --store do not go together: a run reads its "
        "deadlocks from a trace or from a store.";
    return false;
  }
  return true;
}

namespace {

// help broken at blanks into lines that end before column 80, the lines
// after the first indented to column.
std::string wrappedHelp(const std::string& help, size_t column) {
  constexpr size_t kLineWidth = 79;
  // column must be less than 79: at 79 the width is 0 and the loop would stand still, beyond it
  // the subtraction wraps around.
  const size_t width = kLineWidth - column;
  std::string text;
  size_t start = 0;
  while (help.size() - start > width) {
    // The search starts one past a full line, so a line may fill the width exactly when a blank
    // follows. With column 29 the width is 50: the --html help breaks after "every", 43 characters
    // in, as "deadlock" would reach 52.
    size_t cut = help.rfind(' ', start + width);
    // A word longer than the line is cut at the width. Either way cut lies beyond start, so each
    // round moves on.
    if (cut == std::string::npos || cut <= start) cut = start + width;
    text += help.substr(start, cut - start) + "\n" + std::string(column, ' ');
    // The blank at the break is dropped; a cut inside a word drops nothing.
    start = cut < help.size() && help[cut] == ' ' ? cut + 1 : cut;
  }
  return text + help.substr(start);
}

}  // namespace

std::string optionsHelp() {
  // The help of each option starts in this column, two blanks at least
  // after the option's form (a longer form has its help on the next line).
  constexpr size_t kHelpColumn = 29;
  std::string text;
  for (const OptionSpec& spec : kOptions) {
    std::string form = std::string("  --") + spec.name;
    if (spec.value == Value::kRequired)
      form += std::string("=") + spec.valueName;
    if (spec.value == Value::kOptional) {
      form += std::string("[=") + spec.valueName + "]";
    }
    // The longest form in the table, "  --color=auto|always|never", has 27 characters and just
    // fits with its two blanks.
    if (form.size() + 2 <= kHelpColumn) {
      form.append(kHelpColumn - form.size(), ' ');
    } else {
      form += "\n" + std::string(kHelpColumn, ' ');
    }
    text += form + wrappedHelp(spec.help, kHelpColumn) + "\n";
  }
  // The bare "--" has no row in the table, since extractOptions handles it before the lookup. Its
  // four characters plus 25 blanks reach the help column.
  text += "  --" + std::string(kHelpColumn - 4, ' ') +
          "end of options: later arguments are names\n";
  text +=
      "\nA trace name of - reads standard input, a report name of - "
      "writes the report\nto standard output (the console then goes to "
      "standard error). Traces\ncompressed with gzip, zstd or xz are "
      "read as they are. With the trace on\nstandard input nothing is "
      "asked: a run that does not name the report and\nthe database (or "
      "/N) is refused with the usage text (exit code 1).\n";
  return text;
}

std::string versionText() {
  return std::string("vornkape ") + VORNKAPE_VERSION + "\nSQLite " +
         sqliteLibraryVersion() + "\n";
}
