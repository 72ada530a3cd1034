/*
 * Checks extractOptions and optionsHelp from outside, through the values and messages they return.
 * Each command-line test hands its arguments to parse, which builds an argv, runs the extraction
 * and returns the verdict, options, positional names and error together. Tests of accepted input
 * assert the verdict first, so a refusal stops the test and prints its message before any option
 * is compared. The help test reads the returned text directly and needs no command line.
 */
#include "driver/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Parsed {
  bool ok;
  RunOptions options;
  std::vector<std::string> positional;
  std::string error;
};

// Takes args by value because argv needs writable characters, and puts a program name in front
// since extraction starts at argv[1]. The pointers are collected only after that insertion, which
// may move the strings.
Parsed parse(std::vector<std::string> args) {
  args.insert(args.begin(), "vornkape");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  Parsed p;
  std::vector<char*> positional;
  p.ok = extractOptions(static_cast<int>(argv.size()), argv.data(), &p.options,
                        &positional, &p.error);
  // Copied into strings, because args and its characters are gone once this function returns.
  for (char* a : positional) p.positional.push_back(a);
  return p;
}

TEST(OptionsTest, PositionalNamesKeepTheirOrderAroundOptions) {
  Parsed p = parse({"t.trc", "--explain", "r.rpt", "--json=-", "/N"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.positional, (std::vector<std::string>{"t.trc", "r.rpt", "/N"}));
  EXPECT_TRUE(p.options.explain);
  EXPECT_EQ(p.options.jsonFile, "-");
}

TEST(OptionsTest, DoubleDashEndsTheOptions) {
  Parsed p = parse({"--explain", "--", "--x", "-", "?"});
  ASSERT_TRUE(p.ok) << p.error;
  // The "--" itself is dropped, while "--x" after it is kept as a name instead of being refused as
  // unknown.
  EXPECT_EQ(p.positional, (std::vector<std::string>{"--x", "-", "?"}));
}

TEST(OptionsTest, ValuesAreCheckedForTheirForm) {
  Parsed p = parse({"--top=3", "--summary", "--color=auto", "--app=12",
                    "--app=0", "--table=A.B", "--jobs=4", "--no-progress"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.options.top, 3);
  EXPECT_TRUE(p.options.summary);
  EXPECT_EQ(p.options.summaryFile, "");
  EXPECT_EQ(p.options.colour, ColourMode::kAuto);
  // Zero is a valid number for --app, unlike --top and --jobs, which start at 1.
  EXPECT_EQ(p.options.apps, (std::vector<int>{12, 0}));
  EXPECT_EQ(p.options.jobs, 4);
  EXPECT_EQ(p.options.progress, ProgressMode::kOff);
  EXPECT_TRUE(p.options.filtering());
}

TEST(OptionsTest, FurtherTracesKeepTheirOrderBesideThePositionalNames) {
  Parsed p = parse({"--trace=b.trc", "a.trc", "r.rpt", "--trace=c.trc", "/N",
                    "--trace=b.trc"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.positional, (std::vector<std::string>{"a.trc", "r.rpt", "/N"}));
  // A trace named twice stays in the list twice, at both places.
  EXPECT_EQ(p.options.traces,
            (std::vector<std::string>{"b.trc", "c.trc", "b.trc"}));
}

TEST(OptionsTest, RefusedArguments) {
  static const struct {
    const char* arg;
    const char* error;
  } cases[] = {
      {"--colour=auto", "Unknown option '--colour'."},
      {"--expl", "Unknown option '--expl'."},  // no abbreviations
      {"--explain=yes", "Option --explain takes no value."},
      {"--json", "Option --json needs a value: --json=FILE."},
      {"--json=", "Option --json needs a value: --json=FILE."},
      {"--top=0", "Option --top needs a number of 1 or more."},
      {"--top=3x", "Option --top needs a number of 1 or more."},
      {"--jobs=-1", "Option --jobs needs a number of 1 or more."},
      {"--app=x", "Option --app needs a number."},
      {"--bucket=2h", "Option --bucket takes 10m, 1h or 1d."},
      {"--color=maybe", "Option --color takes auto, always or never."},
      {"--trace=", "Option --trace needs a value: --trace=FILE."},
      // Standard input holds the first trace, the one the prompts ask for.
      {"--trace=-",
       "Option --trace needs a file: standard input can only be the first "
       "trace."},
  };
  for (const auto& c : cases) {
    // The valid name in front shows that an ordinary argument before the bad one does not prevent
    // the refusal.
    Parsed p = parse({"t.trc", c.arg});
    EXPECT_FALSE(p.ok) << c.arg;
    EXPECT_EQ(p.error, c.error) << c.arg;
  }
}

TEST(OptionsTest, HelpNamesEveryOption) {
  std::string help = optionsHelp();
  // Every line fits a terminal of 80 columns.
  size_t start = 0;
  // The length excludes the line feed, so 79 characters pass and 80 fail.
  for (size_t end; (end = help.find('\n', start)) != std::string::npos;
       start = end + 1) {
    EXPECT_LT(end - start, 80u) << help.substr(start, end - start);
  }
  for (const char* name :
       {"--help", "--explain", "--dot=FILE", "--summary[=FILE]",
        "--victims-only", "--jobs=N", "--"}) {
    EXPECT_NE(help.find(name), std::string::npos) << name;
  }
}

}  // namespace
