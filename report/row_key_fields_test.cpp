/*
 * Runs decodeCatalogRow on rows built byte by byte and compares the fields as plain strings.
 * fixedPart lays out F over a filler, bytesOf makes V, and decoded flattens the result so that a
 * whole row compares in one step. The tests cover a fitting row for each of the 14 layouts, rows
 * that miss by a byte or more, and how texts end.
 */
#include "report/row_key_fields.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trace/deadlock_model.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The vector is exactly as long as text, with no NUL added, so the length checks see the size a
// case means.
Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A fixed part of n bytes of '.', with bytes set at given places.
Bytes fixedPart(int n, std::vector<std::pair<int, std::string>> at) {
  // The filler is visible on purpose: a field read from the wrong place shows dots. It also counts
  // as a value, 46, where a length or number byte is left unset.
  Bytes fixed(n, '.');
  for (const auto& [offset, text] : at) {
    // Nothing checks the range here: a text must end within the n bytes.
    for (size_t i = 0; i < text.size(); ++i) fixed[offset + i] = text[i];
  }
  return fixed;
}

std::vector<std::string> decoded(const Bytes& fixed, const Bytes& variable,
                                 int16_t index) {
  std::vector<RowKeyField> fields;
  if (!decodeCatalogRow(fixed.data(), static_cast<int>(fixed.size()),
                        variable.data(), static_cast<int>(variable.size()),
                        index, &fields)) {
    // Checked on each failing row, so the cases need not state that the output is left empty.
    EXPECT_TRUE(fields.empty());
    return {"(no fit)"};
  }
  std::vector<std::string> out;
  for (const RowKeyField& f : fields) {
    // The '#' tells a number from a text with the same digits.
    out.push_back(f.isNumber ? "#" + std::to_string(f.number) : f.text);
  }
  return out;
}

// SYSSTMT's number sets only its low byte: 7 + 46 * 256 gives 11783, the 46 being the filler.
// SYSSECTION's bytes FE FF check the sign. For SYSCOLUMNS, "QTSTK" with lengths 2 and 3 splits
// into "QT" and "STK", and the later piece is expected first.
TEST(RowKeyFieldsTest, EachCatalogLayoutTakesItsFields) {
  // One-character strings that hold a length byte, for placing in F like a text.
  const std::string l2("\x02", 1), l3("\x03", 1), l4("\x04", 1);
  struct Case {
    int16_t index;
    Bytes fixed;
    Bytes variable;
    std::vector<std::string> want;
  } cases[] = {
      // SYSTABLES: creator F[4..11], name V[0, F[2]].
      {0, fixedPart(12, {{2, l3}, {4, "APPL    "}}), bytesOf("ORDxx"),
       {"APPL    ", "ORD"}},
      // SYSCOLUMNS: creator, then the second variable field (at F[2],
      // F[6] long), then the first (F[2] long).
      {1, fixedPart(16, {{2, l2}, {6, l3}, {8, "SYSKEL  "}}),
       bytesOf("QTSTK"), {"SYSKEL  ", "STK", "QT"}},
      {2, fixedPart(12, {{2, l2}, {4, "IDXCR   "}}), bytesOf("I1"),
       {"IDXCR   ", "I1"}},
      {3, fixedPart(12, {{2, l2}, {4, "VWCR    "}}), bytesOf("V1"),
       {"VWCR    ", "V1"}},
      // SYSVIEWDEP: F[17..24], then V[F[2], F[15]].
      {4, fixedPart(25, {{2, l2}, {15, l3}, {17, "DEPCR   "}}),
       bytesOf("xxABC"), {"DEPCR   ", "ABC"}},
      {5, fixedPart(16, {{0, "PLANNAME"}, {8, "PLANCR  "}}), {},
       {"PLANCR  ", "PLANNAME"}},
      {6, fixedPart(29, {{13, "DEPNAME "}, {21, "DEPCR   "}}), {},
       {"DEPCR   ", "DEPNAME "}},
      // SYSSECTION: two names and the signed 16-bit number in F[18..19].
      {7, fixedPart(20, {{0, "SECPLAN "}, {8, "SECCR   "}, {18, "\xFE\xFF"}}),
       {}, {"SECCR   ", "SECPLAN ", "#-2"}},
      {8, fixedPart(18, {{0, "STMPLAN "}, {8, "STMCR   "}, {16, "\x07"}}), {},
       {"STMCR   ", "STMPLAN ", "#11783"}},
      {9, fixedPart(16, {{8, "GRANTEE "}}), {}, {"GRANTEE "}},
      {10, fixedPart(32, {{8, "ABCDEFGHIJKLMNOPQRSTUVWX"}}), {},
       {"ABCDEFGHIJKLMNOPQRSTUVWX"}},
      {11, fixedPart(27, {{8, "GRANTEE TABCR   "}, {26, l4}}),
       bytesOf("TABS"), {"GRANTEE TABCR   ", "TABS"}},
      {12, fixedPart(28, {{8, "GRANTEE "}, {18, l2}, {20, "IXCR    "}}),
       bytesOf("IX"), {"GRANTEE ", "IXCR    ", "IX"}},
      {13, fixedPart(20, {{0, "RELCR   "}, {10, l3}, {12, "PARENT  "}}),
       bytesOf("FK1"), {"RELCR   ", "FK1", "PARENT  "}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decoded(c.fixed, c.variable, c.index), c.want)
        << catalogTableNames[c.index];
  }
}

// Most cases miss by one byte: 11 fixed bytes where F[11] is read, length 3 in a V of 2, and 3 + 3
// = 6 in a V of 5. The rows for -1 and 14 have 40 fixed bytes, more than any layout reads, so only
// the index can reject them.
TEST(RowKeyFieldsTest, RowsThatDoNotFitTheirLayoutGiveNoFields) {
  const std::string l3("\x03", 1);
  struct Case {
    const char* why;
    int16_t index;
    Bytes fixed;
    Bytes variable;
  } cases[] = {
      {"fixed part one byte short of the creator", 0,
       fixedPart(11, {{2, l3}}), bytesOf("ORD")},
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

TEST(RowKeyFieldsTest, TextsEndAtANulAndKeep8BitBytes) {
  // The explicit length 8 carries the bytes after the NUL into F; without it the string would end
  // at "AB" and filler would follow.
  Bytes fixed = fixedPart(12, {{2, std::string("\x04", 1)},
                               {4, std::string("AB\0CDEFG", 8)}});
  // The length byte is 4 and V has 4 bytes, so the row fits; the text then stops at the NUL, and
  // 'X' is left out.
  Bytes variable = {0xE9, 0xFF, 0x00, 'X'};
  EXPECT_EQ(decoded(fixed, variable, 0),
            (std::vector<std::string>{"AB", "\xE9\xFF"}));
}

}  // namespace
