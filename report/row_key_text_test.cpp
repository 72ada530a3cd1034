/*
 * Checks the text of a row's key data at three levels. Dump lines come straight from
 * appendHexDump; the fixture sends a scripted engine answer through readRowKeyData and
 * appendRowKeyText to get the end of a lock line; the last tests call catalogRowFields on bytes
 * built by hand. Expected dumps are spelled out with dumpLine, but some cases use hexDump, which
 * runs the tested function itself, so those rely on HexDumpTest for the dump's layout. Both
 * unnamed namespace blocks are one namespace, so helpers of the same name in them are overloads.
 */
#include "report/row_key_text.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "db/catalog_queries.h"
#include "db/row_key_data.h"
#include "tests/support/console_capture.h"
#include "tests/support/scripted_engine.h"

namespace {

using RowAnswer = ScriptedEngine::RowAnswer;

// One dump line: 23 blanks, the label (or 4 blanks), 25 columns of groups,
// 3 blanks, the 10-character column.
std::string dumpLine(const std::string& label, const std::string& groups,
                     const std::string& column) {
  // groups may hold at most 25 characters and column at most 10: the subtractions are unsigned,
  // and a longer text would ask for a huge string. A full line has five groups of a blank and four
  // digits, exactly 25.
  return std::string(23, ' ') + label + groups +
         std::string(25 - groups.size(), ' ') + "   " + column +
         std::string(10 - column.size(), ' ') + "\n";
}
// Stands in the label's place on the second and later lines of a dump, so their groups line up
// under the first line's.
const std::string kNoLabel = "    ";

// The size is narrowed to the 16-bit count appendHexDump takes, so bytes must stay below 32768.
std::string hexDump(const std::string& bytes, const char* label) {
  std::string out;
  appendHexDump(&out, reinterpret_cast<const unsigned char*>(bytes.data()),
                static_cast<int16_t>(bytes.size()), label);
  return out;
}

TEST(HexDumpTest, Layout) {
  // For "ABC" the groups are " 4142" and " 43  ", ten characters; dumpLine pads them with 15
  // blanks, the width of three groups. The case with a NUL byte gives its length of 7, since a
  // string made from the bare literal would end before the NUL.
  const struct {
    const char* name;
    std::string bytes;
    std::string printed;
  } cases[] = {
      {"3 bytes: a last odd byte and three blank groups", "ABC",
       dumpLine("Fix:", " 4142 43  ", "ABC")},
      {"4 bytes", "ABCD", dumpLine("Fix:", " 4142 4344", "ABCD")},
      {"10 bytes: one full line", "0123456789",
       dumpLine("Fix:", " 3031 3233 3435 3637 3839", "0123456789")},
      {"11 bytes: a second line with one byte", "0123456789A",
       dumpLine("Fix:", " 3031 3233 3435 3637 3839", "0123456789") +
           dumpLine(kNoLabel, " 41  ", "A")},
      {"20 bytes: two full lines", "0123456789abcdefghij",
       dumpLine("Fix:", " 3031 3233 3435 3637 3839", "0123456789") +
           dumpLine(kNoLabel, " 6162 6364 6566 6768 696A", "abcdefghij")},
      {"bytes of 0x80 and above are unsigned; they, DEL and the control "
       "bytes are shown as '.'",
       std::string("\x12\x80\xff\x20\x7f\x00\x1f", 7),
       dumpLine("Fix:", " 1280 FF20 7F00 1F  ", "... ...")},
      {"nothing to dump", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hexDump(c.bytes, "Fix:"), c.printed) << c.name;
  }
}

// A reply of a fixed part and a variable part: F, the fixed bytes, the
// variable bytes; the token length counts both parts.
RowAnswer reply(const std::string& fixed, const std::string& variable) {
  // The first token byte holds the fixed part's size, so that part can be at most 255 bytes here.
  // The token length leaves this byte out: reply("ABC", "DE") has length 5 and six token bytes.
  return RowAnswer{
      0, static_cast<int16_t>(fixed.size() + variable.size()),
      std::string(1, static_cast<char>(fixed.size())) + fixed + variable};
}

// A fixed part of size bytes, zero but for the given texts and bytes.
std::string fixedPart(size_t size,
                      std::vector<std::pair<size_t, std::string>> fields) {
  // Zero filling makes each length or offset byte that a case does not set read as 0.
  std::string part(size, '\0');
  // A text must end within the part; one that ran past its end would make the part longer than
  // size.
  for (const auto& [offset, text] : fields)
    part.replace(offset, text.size(), text);
  return part;
}
// Builds a length or offset byte for fixedPart from a plain number.
std::string byte(int value) { return std::string(1, static_cast<char>(value)); }

// Runs the tested code on what readRowKeyData makes of a raw answer, so a case covers the
// splitting into fixed and variable part as well as the text.
class RowKeyTextTest : public testing::Test {
 protected:
  void SetUp() override {
    initRowDataRequest();
    useEngine(&engine);
    // No expected text depends on these values: appendRowKeyText sees the key bytes and the
    // catalog index, not the lock.
    lock.lockName = {0x123456, 0x0102, 0x0304, 'R'};
    lock.heldMode = 5;
    lock.convertMode = 3;
  }
  // Runs before the fixture's members are destroyed, so the engine is taken out of use while it
  // still exists.
  void TearDown() override { useEngine(nullptr); }

  // The end of the lock line that shows the row data the service answers,
  // by catalogIndex.
  std::string rowData(const RowAnswer& answer, int16_t catalogIndex) {
    // Replaces the whole list, so an answer left from an earlier case cannot be used for this one.
    engine.rowAnswers = {answer};
    RowDataReply reply = readRowKeyData(&lock);
    // The line end comes from this helper, not from appendRowKeyText, which is not called when
    // there is no row data.
    if (!reply.present) return "\n";
    RowKeyBytes bytes;
    // bytes only points into reply's buffers, so reply has to live until the text is appended.
    bytes.fixed = reply.fixed.data();
    bytes.fixedLength = static_cast<int>(reply.fixed.size());
    bytes.variable = reply.variable.data();
    bytes.variableLength = static_cast<int>(reply.variable.size());
    bytes.fixedCut = reply.fixedCut;
    std::string text;
    appendRowKeyText(&text, bytes, catalogIndex);
    return text;
  }

  ScriptedEngine engine;
  LockEntry lock = {};
};

TEST_F(RowKeyTextTest, NoRowDataEndsTheLine) {
  // The answers carry well-formed tokens (F = 2, then five bytes), so the code or the token length
  // alone must suppress them. The literals are split after "\x02" because a hex escape takes every
  // hex digit that follows, and a to e are hex digits.
  const struct {
    const char* name;
    RowAnswer answer;
  } cases[] = {
      {"nonzero code",
       {-1024, 5,
        "\x02"
        "abcde"}},
      {"a warning code",
       {100, 5,
        "\x02"
        "abcde"}},
      {"no data bytes",
       {0, 0,
        "\x02"
        "abcde"}},
      {"negative token length",
       {0, -3,
        "\x02"
        "abcde"}},
  };
  for (const auto& c : cases) {
    // Made anew for each case, so that output from one case is not charged to the next.
    ConsoleCapture console;
    EXPECT_EQ(rowData(c.answer, 0), "\n") << c.name;
    EXPECT_EQ(rowData(c.answer, -1), "\n") << c.name;
    EXPECT_EQ(console.text(), "") << c.name;
  }
}

// The leading line feed ends the lock line, and an empty part gets no dump line at all. The
// indexes 14 and -300 must be turned away before they are used to look up a layout.
TEST_F(RowKeyTextTest, GenericForm) {
  const struct {
    const char* name;
    RowAnswer answer;
    int16_t catalogIndex;
    std::string printed;
  } cases[] = {
      {"fixed part only", reply("ABC", ""), -1,
       "\n" + dumpLine("Fix:", " 4142 43  ", "ABC")},
      {"variable part only", reply("", "xyz1"), -1,
       "\n" + dumpLine("Var:", " 7879 7A31", "xyz1")},
      {"both parts", reply("\x01\x02", "Hello, world"), -1,
       "\n" + dumpLine("Fix:", " 0102", "..") +
           dumpLine("Var:", " 4865 6C6C 6F2C 2077 6F72", "Hello, wor") +
           dumpLine(kNoLabel, " 6C64", "ld")},
      {"catalog index 14", reply("ABC", ""), 14,
       "\n" + dumpLine("Fix:", " 4142 43  ", "ABC")},
      {"any other negative index", reply("ABC", ""), -300,
       "\n" + dumpLine("Fix:", " 4142 43  ", "ABC")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rowData(c.answer, c.catalogIndex), c.printed) << c.name;
  }
}

struct LayoutCase {
  int16_t index;
  std::string fixed;
  std::string variable;
  std::string printed;
};

// Each catalog table's fields, on the lock line itself.
TEST_F(RowKeyTextTest, CatalogLayouts) {
  // Eight characters, the full width of the fixed field; its three blanks are kept and the
  // separator follows them, hence four blanks after SMITH in the printed lines.
  const std::string name = "SMITH   ";
  // In the case for index 1, F[2] = 6 and F[6] = 4: the second variable field is the 4 bytes from
  // offset 6, "CUST", and is shown before the first 6 bytes, "ORDERS". The trailing "zz" belongs
  // to no field and is not shown. Numbers are little-endian: 2C 01 is 0x012C, 300.
  const LayoutCase cases[] = {
      {0, fixedPart(12, {{2, byte(6)}, {4, name}}), "ORDERSxx",
       "   SMITH    ORDERS\n"},
      {1, fixedPart(16, {{2, byte(6)}, {6, byte(4)}, {8, name}}),
       "ORDERSCUSTzz", "   SMITH    CUST ORDERS\n"},
      {2, fixedPart(12, {{2, byte(5)}, {4, name}}), "IXORD",
       "   SMITH    IXORD\n"},
      {3, fixedPart(14, {{2, byte(5)}, {4, name}}), "VIEW1",
       "   SMITH    VIEW1\n"},
      {4, fixedPart(25, {{2, byte(3)}, {15, byte(5)}, {17, name}}), "ABCVIEW1",
       "   SMITH    VIEW1\n"},
      {5, fixedPart(16, {{0, "CREATOR "}, {8, "PLANNAME"}}), "",
       "   PLANNAME CREATOR \n"},
      {6, fixedPart(29, {{13, "CREATOR "}, {21, "PLANX   "}}), "",
       "   PLANX    CREATOR \n"},
      {7, fixedPart(20, {{0, "CREATOR "}, {8, "PLANNAME"}, {18, "\xfe\xff"}}),
       "", "   PLANNAME CREATOR  -2\n"},
      {8, fixedPart(18, {{0, "CREATOR "}, {8, "PLANNAME"}, {16, "\x2c\x01"}}),
       "", "   PLANNAME CREATOR  300\n"},
      {9, fixedPart(16, {{8, "GRANTEE1"}}), "", "   GRANTEE1\n"},
      {10, fixedPart(32, {{8, "GRANTEE1PLANNAMECREATOR "}}), "",
       "   GRANTEE1PLANNAMECREATOR \n"},
      {11, fixedPart(27, {{8, "GRANTEE1GRANTOR1"}, {26, byte(6)}}), "ORDERS",
       "   GRANTEE1GRANTOR1 ORDERS\n"},
      {12, fixedPart(28, {{8, "GRANTEE1"}, {18, byte(5)}, {20, "CREATOR "}}),
       "IXORD", "   GRANTEE1 CREATOR  IXORD\n"},
      {13, fixedPart(20, {{0, "CREATOR "}, {10, byte(7)}, {12, "REFTABLE"}}),
       "FK_CUST", "   CREATOR  FK_CUST REFTABLE\n"},
      // A text field ends early at a zero byte.
      {9, fixedPart(16, {{8, "AB"}}), "", "   AB\n"},
      {0, fixedPart(12, {{2, byte(6)}, {4, name}}), std::string("ORD\0RS", 6),
       "   SMITH    ORD\n"},
      // Control and 8-bit bytes of the row show as '.', as in the dump: a
      // line feed never starts a line of its own in the report.
      {5, fixedPart(16, {{0, "CR\nATOR "}, {8, "PLAN\x1b[2J"}}), "",
       "   PLAN.[2J CR.ATOR \n"},
      {0, fixedPart(12, {{2, byte(6)}, {4, "SM\xc3TH   "}}), "ORD\rRS",
       "   SM.TH    ORD.RS\n"},
  };
  for (const LayoutCase& c : cases) {
    EXPECT_EQ(rowData(reply(c.fixed, c.variable), c.index), c.printed)
        << "catalog index " << c.index << " (" << catalogTableNames[c.index]
        << ")";
  }
}

// Replies that do not fit their layout are shown in the generic form with
// the bytes that came back; nothing outside the token area is read.
TEST_F(RowKeyTextTest, RepliesThatDoNotFitTheirLayout) {
  // F[2] promises six variable bytes. With "ORD" behind it, 0 + 6 exceeds 3 and the layout is
  // refused.
  const std::string fixed12 = fixedPart(12, {{2, byte(6)}, {4, "SMITH   "}});
  // The second case announces 60 fixed bytes (0x3C) and delivers 20. Index 9 needs only F[8..15],
  // which did arrive, so fixedCut alone sends it to the generic form. In the last case offset 2
  // plus length 9 is 11, past the 6 variable bytes.
  const struct {
    const char* name;
    RowAnswer answer;
    int16_t catalogIndex;
    std::string printed;
  } cases[] = {
      {"fixed part longer than the data",
       {0, 3,
        "\x28"
        "ABC"},
       0,
       "\n" + dumpLine("Fix:", " 4142 43  ", "ABC")},
      {"fixed part longer than the data, long enough for the layout",
       {0, 20, "\x3c" + fixedPart(20, {{8, "GRANTEE1"}})},
       9,
       "\n" + hexDump(fixedPart(20, {{8, "GRANTEE1"}}), "Fix:")},
      {"fixed part longer than the data, generic",
       {0, 3,
        "\x28"
        "ABC"},
       -1,
       "\n" + dumpLine("Fix:", " 4142 43  ", "ABC")},
      {"fixed part too short for the layout (stale index)", reply("ABC", "DE"),
       10,
       "\n" + dumpLine("Fix:", " 4142 43  ", "ABC") +
           dumpLine("Var:", " 4445", "DE")},
      {"length byte reaching past the variable part", reply(fixed12, "ORD"), 0,
       "\n" + hexDump(fixed12, "Fix:") + dumpLine("Var:", " 4F52 44  ", "ORD")},
      {"second variable field reaching past the data",
       reply(fixedPart(16, {{2, byte(2)}, {6, byte(9)}}), "ABCDEF"), 1,
       "\n" + hexDump(fixedPart(16, {{2, byte(2)}, {6, byte(9)}}), "Fix:") +
           dumpLine("Var:", " 4142 4344 4546", "ABCDEF")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rowData(c.answer, c.catalogIndex), c.printed) << c.name;
  }
}

TEST_F(RowKeyTextTest, TokenLengthBeyondTheTokenAreaIsCutToIt) {
  // One byte for F and 69 of data, so lengths 200 and 32767 must give the same dump as 69. Index 0
  // also ends in the generic form, because an empty fixed part fits no layout.
  std::string tokens(70, 'v');
  tokens[0] = '\0';  // F = 0: all data is the variable part
  std::string shown = "\n" + hexDump(tokens.substr(1), "Var:");
  EXPECT_EQ(rowData({0, 200, tokens}, -1), shown);
  EXPECT_EQ(rowData({0, 69, tokens}, -1), shown);
  EXPECT_EQ(rowData({0, 32767, tokens}, 0), shown);
}

}  // namespace

// The fields of catalog rows, as the JSON Lines and the HTML page show them.
namespace {

using Bytes = std::vector<unsigned char>;

Bytes bytesOf(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// A fixed part of n bytes of '.', with bytes set at given places.
Bytes fixedPart(int n, std::vector<std::pair<int, std::string>> at) {
  // With an int size this overload is chosen over the size_t one above. The filler '.' is 0x2E,
  // not zero, so a field read from the wrong place shows, and a length byte left unset counts as
  // 46. Each text must end within n, as the writes below are not bounds-checked.
  Bytes fixed(n, '.');
  for (const auto& [offset, text] : at) {
    for (size_t i = 0; i < text.size(); ++i) fixed[offset + i] = text[i];
  }
  return fixed;
}

std::vector<std::string> decoded(const Bytes& fixed, const Bytes& variable,
                                 int16_t index) {
  // fixedCut is false, so only the index and the layout's own bounds can refuse a row here.
  RowKeyBytes bytes{fixed.data(), static_cast<int>(fixed.size()),
                    variable.data(), static_cast<int>(variable.size()), false};
  std::vector<RowKeyField> fields;
  if (!catalogRowFields(bytes, index, &fields)) {
    EXPECT_TRUE(fields.empty());
    return {"(no fit)"};
  }
  std::vector<std::string> out;
  for (const RowKeyField& f : fields) {
    // The "#" keeps a number apart from a text field with the same digits.
    out.push_back(f.isNumber ? "#" + std::to_string(f.number) : f.text);
  }
  return out;
}

TEST(CatalogRowFieldsTest, EachCatalogLayoutTakesItsFields) {
  const std::string l2("\x02", 1), l3("\x03", 1), l4("\x04", 1);
  // Index 8 sets only F[16] to 0x07; F[17] keeps the filler 0x2E, which gives 0x2E07, 11783. In
  // the case for index 1, offset 2 plus length 3 reaches exactly the end of the 5 variable bytes,
  // which still fits.
  struct Case {
    int16_t index;
    Bytes fixed;
    Bytes variable;
    std::vector<std::string> want;
  } cases[] = {
      // SYSTABLES: creator F[4..11], name V[0, F[2]].
      {0,
       fixedPart(12, {{2, l3}, {4, "APPL    "}}),
       bytesOf("ORDxx"),
       {"APPL    ", "ORD"}},
      // SYSCOLUMNS: creator, then the second variable field (at F[2],
      // F[6] long), then the first (F[2] long).
      {1,
       fixedPart(16, {{2, l2}, {6, l3}, {8, "SYSKEL  "}}),
       bytesOf("QTSTK"),
       {"SYSKEL  ", "STK", "QT"}},
      {2,
       fixedPart(12, {{2, l2}, {4, "IDXCR   "}}),
       bytesOf("I1"),
       {"IDXCR   ", "I1"}},
      {3,
       fixedPart(12, {{2, l2}, {4, "VWCR    "}}),
       bytesOf("V1"),
       {"VWCR    ", "V1"}},
      // SYSVIEWDEP: F[17..24], then V[F[2], F[15]].
      {4,
       fixedPart(25, {{2, l2}, {15, l3}, {17, "DEPCR   "}}),
       bytesOf("xxABC"),
       {"DEPCR   ", "ABC"}},
      {5,
       fixedPart(16, {{0, "PLANNAME"}, {8, "PLANCR  "}}),
       {},
       {"PLANCR  ", "PLANNAME"}},
      {6,
       fixedPart(29, {{13, "DEPNAME "}, {21, "DEPCR   "}}),
       {},
       {"DEPCR   ", "DEPNAME "}},
      // SYSSECTION: two names and the signed 16-bit number in F[18..19].
      {7,
       fixedPart(20, {{0, "SECPLAN "}, {8, "SECCR   "}, {18, "\xFE\xFF"}}),
       {},
       {"SECCR   ", "SECPLAN ", "#-2"}},
      {8,
       fixedPart(18, {{0, "STMPLAN "}, {8, "STMCR   "}, {16, "\x07"}}),
       {},
       {"STMCR   ", "STMPLAN ", "#11783"}},
      {9, fixedPart(16, {{8, "GRANTEE "}}), {}, {"GRANTEE "}},
      {10,
       fixedPart(32, {{8, "ABCDEFGHIJKLMNOPQRSTUVWX"}}),
       {},
       {"ABCDEFGHIJKLMNOPQRSTUVWX"}},
      {11,
       fixedPart(27, {{8, "GRANTEE TABCR   "}, {26, l4}}),
       bytesOf("TABS"),
       {"GRANTEE TABCR   ", "TABS"}},
      {12,
       fixedPart(28, {{8, "GRANTEE "}, {18, l2}, {20, "IXCR    "}}),
       bytesOf("IX"),
       {"GRANTEE ", "IXCR    ", "IX"}},
      {13,
       fixedPart(20, {{0, "RELCR   "}, {10, l3}, {12, "PARENT  "}}),
       bytesOf("FK1"),
       {"RELCR   ", "FK1", "PARENT  "}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decoded(c.fixed, c.variable, c.index), c.want)
        << catalogTableNames[c.index];
  }
}

TEST(CatalogRowFieldsTest, RowsThatDoNotFitTheirLayoutGiveNoFields) {
  const std::string l3("\x03", 1);
  // Several cases miss by a single byte: the creator needs F[11] but 11 bytes end at F[10], offset
  // 3 plus length 3 is 6 against 5 variable bytes, and the number needs F[19] of 19 bytes. The bad
  // indexes get 40 fixed bytes, so size cannot be what refuses them.
  struct Case {
    const char* why;
    int16_t index;
    Bytes fixed;
    Bytes variable;
  } cases[] = {
      {"fixed part one byte short of the creator", 0, fixedPart(11, {{2, l3}}),
       bytesOf("ORD")},
      {"variable field longer than the variable part", 0,
       fixedPart(12, {{2, l3}}), bytesOf("OR")},
      {"second variable field beyond the part", 1,
       fixedPart(16, {{2, l3}, {6, l3}}), bytesOf("ABCDE")},
      {"number one byte short", 7, fixedPart(19, {}), {}},
      {"no catalog table: -1", -1, fixedPart(40, {}), {}},
      {"no catalog table: 14", 14, fixedPart(40, {}), {}},
      {"empty fixed part", 9, {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decoded(c.fixed, c.variable, c.index),
              std::vector<std::string>{"(no fit)"})
        << c.why;
  }
}

TEST(CatalogRowFieldsTest, TextsEndAtANulAndKeep8BitBytes) {
  Bytes fixed = fixedPart(
      12, {{2, std::string("\x04", 1)}, {4, std::string("AB\0CDEFG", 8)}});
  // F[2] is 4, so the field covers all four bytes, yet the NUL ends it after two. The bytes come
  // back as stored; only appendRowKeyText turns them into '.'.
  Bytes variable = {0xE9, 0xFF, 0x00, 'X'};
  EXPECT_EQ(decoded(fixed, variable, 0),
            (std::vector<std::string>{"AB", "\xE9\xFF"}));
}

}  // namespace
