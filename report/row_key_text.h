// How a row lock line shows the row's key data.
//
// Rows of the 14 catalog tables (catalogIndex 0 to 13, catalogTableNames)
// show their readable fields on the lock line itself; rows of any other
// table show as "Fix:" and "Var:" hex dumps on lines of their own. A reply
// that does not fit its catalog table's layout (its fixed part was cut to
// the data that came back; a fixed field, length byte or variable field of
// the layout reaching past the data, as a stale catalogIndex gives) is
// shown in the generic form, with the bytes that did come back.
#ifndef VORNKAPE_REPORT_ROW_KEY_TEXT_H_
#define VORNKAPE_REPORT_ROW_KEY_TEXT_H_

#include <cstdint>
#include <string>
#include <vector>

// A row's key data as the row-data service gave it; the bytes stay the
// caller's.
struct RowKeyBytes {
  const unsigned char* fixed = nullptr;
  int fixedLength = 0;
  const unsigned char* variable = nullptr;
  int variableLength = 0;
  bool fixedCut = false;  // the reply announced a longer fixed part
};

// Appends to *out the end of a row lock line with the key data: for
// catalogIndex 0 to 13 (when the bytes fit that layout) on the line itself,
// else as a line end and hex dump lines below it. Bytes outside 0x20 to
// 0x7E show as '.' in the layouts' text fields as in the dump's character
// column (shownByte).
void appendRowKeyText(std::string* out, const RowKeyBytes& bytes,
                      int16_t catalogIndex);

// Whether the bytes fit the layout of catalog table index (0 to 13).
bool catalogLayoutFits(const RowKeyBytes& bytes, int16_t index);

// One field a catalog layout shows: a text (its bytes as stored, 8-bit,
// ended early at a NUL; fixed-width texts keep their blanks) or a signed
// 16-bit number.
struct RowKeyField {
  bool isNumber = false;
  std::string text;
  int16_t number = 0;
};

// The fields the row lock line shows for a row of catalog table
// catalogIndex, in their order, into *fields. Returns false, with *fields
// empty, when the row shows in the generic form instead (an index outside
// 0 to 13, a cut fixed part, or bytes that do not fit the layout).
bool catalogRowFields(const RowKeyBytes& bytes, int16_t catalogIndex,
                      std::vector<RowKeyField>* fields);

// Appends to *out count bytes as dump lines of ten bytes: label (4
// characters) on the first line, groups of 4 upper-case hex digits (a last
// odd byte as two digits), and a 10-character column of the bytes as
// characters (0x20 to 0x7E as themselves, others as '.'). Appends nothing
// when count is 0 or negative.
void appendHexDump(std::string* out, const unsigned char* bytes, int16_t count,
                   const char* label);

#endif  // VORNKAPE_REPORT_ROW_KEY_TEXT_H_
