/*
 * Runs the connection functions against a ScriptedEngine and compares console text, engine calls
 * and SQLCA contents. A test scripts the codes that the engine calls give back, runs the function
 * under a ConsoleCapture, then checks the captured text, the input left unread or the calls
 * recorded. The functions take no engine or scan argument, so the fixture puts both in place
 * first. Colour changes appear in the captured text as a number in angle brackets, which lets a
 * test check their order among the printed lines.
 */
#include "db/connection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "db/db_scan.h"
#include "tests/support/console_capture.h"
#include "tests/support/fresh_scan.h"
#include "tests/support/scripted_engine.h"
#include "trace/deadlock_model.h"
#include "trace/run_config.h"
#include "trace/scan_state.h"

namespace {

using namespace std::string_literals;
using Calls = std::vector<std::string>;

// Printed before each attempt to take the database into use, so a path with three attempts holds
// it three times.
const std::string kStart = "Executing Start Using Database.\n";
const std::string kSuccess = "Start Using Database Successful.\n";
const std::string kStartCall = "DbStartUsing SAMPLE '' S";
// The buffer size, line width and message file that dumpSqlca passes; a test appends the SQLCODE
// it expects to be explained.
const std::string kMessageCall = "DbGetErrorMessage 255 75 orvmsg01.mo ";
// The end of a dump. Colour 2 is replaced at once by 14 for the prompt, and 2 is selected again
// before the wait.
const std::string kPause = "\n\n<2><14>Press ENTER to Continue.\n<2>\n\n\n";

class ConnectionTest : public testing::Test {
 protected:
  // The fresh scan has to come first: setDatabaseName writes into the scan in progress, so a name
  // stored earlier would not belong to it.
  void SetUp() override {
    startFreshScan();
    setDatabaseName("SAMPLE");
    useEngine(&engine);
  }
  // The engine is a member of the fixture, so it is taken out of use before it is destroyed.
  void TearDown() override { useEngine(nullptr); }

  ScriptedEngine engine;
};

// The start-up paths that end without a dump.
struct StartCase {
  const char* name;
  // One SQLCODE for each expected start using, in order; the restart codes work the same way. An
  // empty list belongs to a call the path does not reach.
  std::vector<int32_t> startCodes;
  std::vector<int16_t> managerResults;
  std::vector<int32_t> restartCodes;
  int16_t result;
  std::string console;
  // The whole sequence is compared, so a surplus retry fails the case just as a lacking call does.
  Calls calls;
};

// In the longest path the first attempt gives -1032, the manager starts with 0, the second attempt
// gives -1015, the restart gives 0 and the third attempt succeeds. The manager check comes before
// the restart check in startUsingDatabase, which is why one run can pass through both.
TEST_F(ConnectionTest, StartPathsWithoutDump) {
  const StartCase cases[] = {
      {"in use at once", {0}, {}, {}, 0, kStart + kSuccess, {kStartCall}},
      {"manager started, then restart, three attempts",
       {-1032, -1015, 0},
       {0},
       {0},
       0,
       kStart +
           "Executing Start Database Manager.\n"
           "Start Database Manager Successful.\n" +
           kStart +
           "Executing Restart Database.\nRestart Database Successful.\n" +
           kStart + kSuccess,
       {kStartCall, "DbStartManager", kStartCall, "DbRestart SAMPLE ''",
        kStartCall}},
      {"restart only",
       {-1015, 0},
       {},
       {0},
       0,
       kStart + "Executing Restart Database.\nRestart Database Successful.\n" +
           kStart + kSuccess,
       {kStartCall, "DbRestart SAMPLE ''", kStartCall}},
      // The SQLCODE is still -1032: no restart, no dump, the manager's code.
      {"manager start fails",
       {-1032},
       {-3},
       {},
       -1,
       kStart + "Executing Start Database Manager.\n"
                "<12>Error in Start Database Manager.  Return Code = -3\n",
       {kStartCall, "DbStartManager"}},
      {"manager start fails with a code needing 16 bits",
       {-1032},
       {-32768},
       {},
       -1,
       kStart + "Executing Start Database Manager.\n"
                "<12>Error in Start Database Manager.  Return Code = -32768\n",
       {kStartCall, "DbStartManager"}},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new script for each case, so that its recorded calls hold nothing from the case before.
    ScriptedEngine script;
    script.startUsingCodes.assign(c.startCodes.begin(), c.startCodes.end());
    script.startManagerResults.assign(c.managerResults.begin(),
                                      c.managerResults.end());
    script.restartCodes.assign(c.restartCodes.begin(), c.restartCodes.end());
    useEngine(&script);
    ConsoleCapture console;
    EXPECT_EQ(startUsingDatabase(), c.result);
    EXPECT_EQ(console.text(), c.console);
    EXPECT_EQ(script.calls, c.calls);
    // startUsingDatabase chooses its next step from connectionCa.sqlcode, so the engine must be
    // handed that very SQLCA and not a copy.
    for (SQLCA* ca : script.connectionCas)
      EXPECT_EQ(ca, &dbScan().connectionCa);
  }
}

// The start-up paths that fail with a dump of connectionCa: the lines up to
// the dump, the calls, and which call's SQLCA is dumped.
struct FailCase {
  const char* name;
  std::vector<int32_t> startCodes;
  std::vector<int32_t> restartCodes;
  std::string beforeDump;
  // Ends with the message call, which dumpSqlca makes because the SQLCODE is not 0.
  Calls calls;
  std::string dumpedCode;
  // Names the call that wrote connectionCa last. It is padded to eight characters because the dump
  // prints the field at that fixed width.
  std::string dumpedFunction;
};

// The two positive codes are 65536 - 1032 = 64504 and 65536 - 1015 = 64521. A comparison cut to 16
// bits would take them for the negative ones and start the manager or restart the database; the
// expected calls show neither.
TEST_F(ConnectionTest, StartPathsWithDump) {
  const std::string kError = "<12>Error in Start Using or Restart Database.\n";
  const FailCase cases[] = {
      {"restart fails: its SQLCA is dumped, no further attempt",
       {-1015},
       {-1035},
       kStart + "Executing Restart Database.\n" + kError,
       {kStartCall, "DbRestart SAMPLE ''", kMessageCall + "-1035"},
       "-1035",
       "RESTART "},
      {"still -1015 after the restart: one restart only",
       {-1015, -1015},
       {0},
       kStart + "Executing Restart Database.\nRestart Database Successful.\n" +
           kStart + kError,
       {kStartCall, "DbRestart SAMPLE ''", kStartCall, kMessageCall + "-1015"},
       "-1015",
       "STARTUSE"},
      // Only the whole 32-bit value names the two conditions.
      {"low 16 bits of -1032 alone",
       {0xFBF8},
       {},
       kStart + kError,
       {kStartCall, kMessageCall + "64504"},
       "64504",
       "STARTUSE"},
      {"low 16 bits of -1015 alone",
       {0xFC09},
       {},
       kStart + kError,
       {kStartCall, kMessageCall + "64521"},
       "64521",
       "STARTUSE"},
      {"plain error",
       {-1024},
       {},
       kStart + kError,
       {kStartCall, kMessageCall + "-1024"},
       "-1024",
       "STARTUSE"},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one scan, so the SQLCA the last case left is replaced before the next one.
    dbScan().connectionCa = kConnectionCaAtStart;
    ScriptedEngine script;
    script.startUsingCodes.assign(c.startCodes.begin(), c.startCodes.end());
    script.restartCodes.assign(c.restartCodes.begin(), c.restartCodes.end());
    useEngine(&script);
    ConsoleCapture console;
    EXPECT_EQ(startUsingDatabase(), -1);
    std::string text = console.text();
    EXPECT_EQ(text.substr(0, c.beforeDump.size()), c.beforeDump);
    // The line breaks on both sides pin the match to a whole line, so a longer number that begins
    // with the same digits does not pass.
    EXPECT_NE(text.find("\nSQLCODE = " + c.dumpedCode + "\n"),
              std::string::npos);
    EXPECT_NE(text.find("\nRDS fn  = " + c.dumpedFunction + "\n"),
              std::string::npos);
    EXPECT_EQ(text.substr(text.size() - kPause.size()), kPause);
    EXPECT_EQ(script.calls, c.calls);
  }
}

// An empty stored name that was not refused leads to the prompt. Just one line is consumed, and
// the typed name stays in the configuration for later calls.
TEST_F(ConnectionTest, PromptsForTheNameWhenNoneIsKnown) {
  setDatabaseName("");
  ConsoleCapture console("MYDB\nrest\n");
  EXPECT_EQ(startUsingDatabase(), 0);
  EXPECT_EQ(console.text(),
            "<11>Enter Database Name ==> <2>" + kStart + kSuccess);
  EXPECT_EQ(engine.calls, Calls{"DbStartUsing MYDB '' S"});
  EXPECT_STREQ(traceScan().config.databaseName, "MYDB");
  EXPECT_EQ(console.unreadInput(), "rest\n");
}

// An empty line copies no characters, and at end of input the prompt returns true without touching
// the name. Both reach the engine with an empty name, hence the two spaces in the expected call.
TEST_F(ConnectionTest, EmptyLineOrEndOfInputAtThePromptTriesAnEmptyName) {
  for (const char* input : {"\n", ""}) {
    SCOPED_TRACE(testing::Message() << "input '" << input << "'");
    ScriptedEngine script;
    useEngine(&script);
    setDatabaseName("");
    ConsoleCapture console(input);
    EXPECT_EQ(startUsingDatabase(), 0);
    EXPECT_EQ(script.calls, Calls{"DbStartUsing  '' S"});
  }
}

// The longest name that fits: 79 characters, with the terminator in the last byte of the buffer.
TEST_F(ConnectionTest, TypedNameOf79CharactersIsUsed) {
  setDatabaseName("");
  std::string name(kMaxDatabaseName, 'D');
  ConsoleCapture console(name + "\n");
  EXPECT_EQ(startUsingDatabase(), 0);
  EXPECT_EQ(engine.calls, Calls{"DbStartUsing " + name + " '' S"});
}

// One character over the limit. The length is checked before the copy, so databaseName is still
// empty afterwards.
TEST_F(ConnectionTest, TypedNameTooLongIsRefusedWithoutEngineCall) {
  setDatabaseName("");
  ConsoleCapture console(std::string(kMaxDatabaseName + 1, 'D') + "\n");
  EXPECT_EQ(startUsingDatabase(), -1);
  EXPECT_EQ(console.text(),
            "<11>Enter Database Name ==> <2>"
            "<12>Database name is longer than 79 characters.\n");
  EXPECT_TRUE(engine.calls.empty());
  EXPECT_STREQ(traceScan().config.databaseName, "");
}

// What one run leaves in the connection is gone after resetConnection: the
// next run dumps an SQLCA that starts from the known pattern, and asks for
// a name although the last run's name was refused.
TEST_F(ConnectionTest, ResetForgetsWhatTheLastRunLeft) {
  // This code leads to neither a manager start nor a restart, so the first run ends in a dump; the
  // line break given as input answers its pause.
  engine.startUsingCodes = {-1013};
  {
    ConsoleCapture console("\n");
    EXPECT_EQ(startUsingDatabase(), -1);
  }
  // Shows that the run really changed the SQLCA; without this the equality after the fresh scan
  // would prove nothing.
  ASSERT_NE(
      std::memcmp(&dbScan().connectionCa, &kConnectionCaAtStart, sizeof(SQLCA)),
      0);
  // Leaves the refusal pending, since no run follows in this scan to use it up. Carried over, it
  // would make the next run return -1 without a prompt.
  EXPECT_FALSE(setDatabaseName(std::string(200, 'D').c_str()));

  startFreshScan();
  EXPECT_EQ(
      std::memcmp(&dbScan().connectionCa, &kConnectionCaAtStart, sizeof(SQLCA)),
      0);
  ScriptedEngine next;
  useEngine(&next);
  ConsoleCapture console("MYDB\n");
  EXPECT_EQ(startUsingDatabase(), 0);
  EXPECT_EQ(console.text(),
            "<11>Enter Database Name ==> <2>" + kStart + kSuccess);
  EXPECT_EQ(next.calls, Calls{"DbStartUsing MYDB '' S"});
}

// The refusal is tested before the empty name, so the run fails without asking and the waiting
// input stays unread.
TEST_F(ConnectionTest, GivenNameTooLongIsRefusedWithoutPrompt) {
  EXPECT_FALSE(setDatabaseName(std::string(200, 'D').c_str()));
  EXPECT_STREQ(traceScan().config.databaseName, "");
  ConsoleCapture console("MYDB\n");
  EXPECT_EQ(startUsingDatabase(), -1);
  EXPECT_EQ(console.text(),
            "<12>Database name is longer than 79 characters.\n");
  EXPECT_TRUE(engine.calls.empty());
  EXPECT_EQ(console.unreadInput(), "MYDB\n");
}

TEST_F(ConnectionTest, StopUsing) {
  {
    ConsoleCapture console;
    stopUsingDatabase();
    EXPECT_EQ(console.text(),
              "Executing Stop Using Database -- "
              "Stop Using Database was Successful.\n");
  }
  // Applies to the second stop; the first one ran without a scripted code and succeeded.
  engine.stopUsingCodes = {-1024};
  ConsoleCapture console;
  stopUsingDatabase();
  std::string text = console.text();
  // The error line keeps the colour in force; the dump follows.
  const std::string head =
      "Executing Stop Using Database -- Error in Stop Using Database.\n"
      "<12>\nError Message = \nScripted message.\n<3>";
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_NE(text.find("\nRDS fn  = STOPUSE \n"), std::string::npos);
  // Both stops are recorded on the same engine, and the message is requested for the failed one
  // alone.
  EXPECT_EQ(engine.calls,
            (Calls{"DbStopUsing", "DbStopUsing", kMessageCall + "-1024"}));
}

// The start-up SQLCA shows every field: its token length of 255 claims more
// than the 70-byte token area, of which the dump shows exactly the area.
TEST_F(ConnectionTest, DumpOfTheStartUpValues) {
  ConsoleCapture console;
  dumpSqlca(&kConnectionCaAtStart);
  EXPECT_EQ(console.text(),
            "<12>\nError Message = \nScripted message.\n"
            "<3>\nSQLCA  \n"
            "Size    = 136\n"
            "SQLCODE = 256\n"
            "Tokens  = " +
                std::string(44, 'x') + std::string(26, '\0') +
                "\n"
                "RDS fn  = yyyyyyyy\n"
                "RC      = 0x00FF = 255\n"
                "Reason  = 0x00FF = 255\n"
                "Reason2 = 0x00FF = 255\n"
                "Count   = 255\n"
                "Line #  = 255\n"
                "Warning flags = " +
                std::string(8, '\0') + kPause);
  EXPECT_EQ(engine.calls, Calls{kMessageCall + "256"});
  // The dump prints eight of the eleven warning flags and no state, so these are checked on the
  // constant itself.
  EXPECT_EQ(std::string(kConnectionCaAtStart.sqlwarn, 11),
            std::string(11, '\0'));
  EXPECT_EQ(std::string(kConnectionCaAtStart.sqlstate, 5),
            std::string(5, '\0'));
}

// An SQLCA with SQLCODE 0, no tokens and zero diagnostic words; a test sets just the fields it is
// about. The names are copied as eight bytes because the fields have no room for a terminator.
SQLCA plainCa() {
  SQLCA ca = {};
  std::memcpy(ca.sqlcaid, "SQLCA   ", 8);
  ca.sqlcabc = 136;
  std::memcpy(ca.sqlerrp, "SQLRUN  ", 8);
  return ca;
}

// Cuts out the text from one marker up to, but not including, the next. A marker that is not found
// gives an empty string, so the caller's comparison fails instead of substr throwing.
std::string fieldLines(const std::string& text, const std::string& from,
                       const std::string& to) {
  size_t begin = text.find(from);
  size_t end = text.find(to, begin);
  if (begin == std::string::npos || end == std::string::npos) return "";
  return text.substr(begin, end - begin);
}

TEST_F(ConnectionTest, DumpOfTokensAndDiagnosticWords) {
  SQLCA ca = plainCa();
  ca.sqlcode = -911;
  ca.sqlerrml = 3;
  // The literal is split because B is a hex digit and would otherwise be read as part of the
  // escape. The 0xFF byte separates tokens and is shown as 0xFE between two spaces.
  std::memcpy(ca.sqlerrmc,
              "A\xff"
              "B",
              3);
  // 74565 is 0x12345, of which the low 16 bits, 0x2345, are printed as 9029. In the next word
  // 0x18000 keeps 0x8000, which is -32768 when signed.
  ca.sqlerrd[0] = 74565;
  ca.sqlerrd[1] = 0x18000;
  ca.sqlerrd[2] = 0;
  ca.sqlerrd[4] = 0;
  ConsoleCapture console;
  dumpSqlca(&ca);
  std::string text = console.text();
  EXPECT_EQ(fieldLines(text, "Tokens", "Warning"),
            "Tokens  = A \xfe B\n"
            "RDS fn  = SQLRUN  \n"
            "RC      = 0x2345 = 9029\n"
            "Reason  = 0x8000 = -32768\n"
            "Reason2 = 0x0000 = 0\n");
}

TEST_F(ConnectionTest, DumpOfCountLineAndWarningFlags) {
  SQLCA ca = plainCa();
  // The same word is shown twice: cut to 16 bits it is 70000 - 65536 = 4464, while the count line
  // gives it whole.
  ca.sqlerrd[2] = 70000;
  ca.sqlerrd[4] = -7;
  // Y and Z lie beyond the eight flags shown and must not appear; zero bytes among the flags do
  // not end the output.
  std::memcpy(ca.sqlwarn, "W\0W\0\0\0\0XYZ", 11);
  ConsoleCapture console;
  dumpSqlca(&ca);
  std::string text = console.text();
  EXPECT_EQ(fieldLines(text, "Reason2", "\n\n<2>"),
            "Reason2 = 0x1170 = 4464\n"
            "Count   = 70000\n"
            "Line #  = -7\n"
            "Warning flags = W\0W\0\0\0\0X"s);
}

TEST_F(ConnectionTest, DumpWithCodeZeroAsksForNoMessage) {
  SQLCA ca = plainCa();
  // A negative length passes the upper limit unchanged, and the token loop then never runs.
  ca.sqlerrml = -4;  // no tokens
  ConsoleCapture console;
  dumpSqlca(&ca);
  EXPECT_EQ(console.text(),
            "<3>\nSQLCA   \n"
            "Size    = 136\n"
            "SQLCODE = 0\n"
            "Tokens  = \n"
            "RDS fn  = SQLRUN  \n"
            "RC      = 0x0000 = 0\n"
            "Reason  = 0x0000 = 0\n"
            "Reason2 = 0x0000 = 0\n"
            "Warning flags = " +
                std::string(8, '\0') + kPause);
  EXPECT_TRUE(engine.calls.empty());
}

// A failed message request must not cost the reader the fields. The colour change directly after
// the code shows that no line about the message file is added for this result.
TEST_F(ConnectionTest, FailingMessageServiceShowsItsCodeThenTheFields) {
  engine.messageResult = -2;
  SQLCA ca = plainCa();
  ca.sqlcode = -818;
  ConsoleCapture console;
  dumpSqlca(&ca);
  const std::string head =
      "<12>\nDbGetErrorMessage return code = -2\n<3>\nSQLCA   \n";
  std::string text = console.text();
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_NE(text.find("SQLCODE = -818\n"), std::string::npos);
}

TEST_F(ConnectionTest, PauseReadsOneLineUnlessStandardInputIsTheTrace) {
  const struct {
    const char* inputName;
    const char* unread;
  } cases[] = {
      {"t.trc", "next\n"},
      {"-", "typed at the pause\nnext\n"},  // a line of the trace
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inputName);
    traceScan().names.inputName = c.inputName;
    SQLCA ca = plainCa();
    ConsoleCapture console("typed at the pause\nnext\n");
    dumpSqlca(&ca);
    EXPECT_EQ(console.unreadInput(), c.unread);
    EXPECT_NE(console.text().find("Press ENTER to Continue.\n"),
              std::string::npos);
  }
  // While the name is "-" a dump reads no answer at its pause, so the last case's name is not left
  // behind.
  traceScan().names.inputName.clear();
}

// The count alone decides how much is written: a zero byte inside the range is printed, and a
// negative count prints nothing.
TEST_F(ConnectionTest, PrintChars) {
  const struct {
    int16_t count;
    std::string printed;
  } cases[] = {{0, ""}, {-1, ""}, {3, std::string("a\0b", 3)}};
  for (const auto& c : cases) {
    ConsoleCapture console;
    printChars("a\0bc", c.count);
    EXPECT_EQ(console.text(), c.printed) << c.count;
  }
}

}  // namespace
