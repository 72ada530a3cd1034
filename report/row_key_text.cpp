#include "report/row_key_text.h"

#include "base/text.h"
#include "trace/deadlock_model.h"

namespace {

constexpr int kDumpBytesPerLine = 10;
constexpr const char* kFixedLabel = "Fix:";
constexpr const char* kVariableLabel = "Var:";

// One field a catalog layout shows. Offsets are byte offsets in the fixed
// part.
enum class FieldKind : int8_t {
  kFixedText,     // bytes first to last of the fixed part
  kVariableText,  // lengthAt's value of bytes of the variable part, from
                  // offset 0 or from offsetAt's value
  kFixedNumber,   // the 16-bit little-endian number at first
};
constexpr int8_t kFromStart = -1;

struct LayoutField {
  FieldKind kind;
  int8_t first;  // kFixedText, kFixedNumber; kVariableText: offsetAt
  int8_t last;   // kFixedText; kVariableText: lengthAt
};

constexpr LayoutField fixedText(int8_t first, int8_t last) {
  return {FieldKind::kFixedText, first, last};
}
constexpr LayoutField variableText(int8_t offsetAt, int8_t lengthAt) {
  return {FieldKind::kVariableText, offsetAt, lengthAt};
}
constexpr LayoutField fixedNumber(int8_t at) {
  return {FieldKind::kFixedNumber, at, static_cast<int8_t>(at + 1)};
}

struct CatalogLayout {
  int fieldCount;
  LayoutField fields[3];
};

constexpr CatalogLayout kLayouts[kCatalogTables] = {
    {2, {fixedText(4, 11), variableText(kFromStart, 2)}},  // SYSTABLES
    // SYSCOLUMNS: the column name follows the first variable field.
    {3, {fixedText(8, 15), variableText(2, 6), variableText(kFromStart, 2)}},
    {2, {fixedText(4, 11), variableText(kFromStart, 2)}},  // SYSINDEXES
    {2, {fixedText(4, 11), variableText(kFromStart, 2)}},  // SYSVIEWS
    {2, {fixedText(17, 24), variableText(2, 15)}},         // SYSVIEWDEP
    {2, {fixedText(8, 15), fixedText(0, 7)}},              // SYSPLAN
    {2, {fixedText(21, 28), fixedText(13, 20)}},           // SYSPLANDEP
    {3, {fixedText(8, 15), fixedText(0, 7), fixedNumber(18)}},  // SYSSECTION
    {3, {fixedText(8, 15), fixedText(0, 7), fixedNumber(16)}},  // SYSSTMT
    {1, {fixedText(8, 15)}},                                    // SYSDBAUTH
    {1, {fixedText(8, 31)}},                                    // SYSPLANAUTH
    {2, {fixedText(8, 23), variableText(kFromStart, 26)}},      // SYSTABAUTH
    {3,
     {fixedText(8, 15), fixedText(20, 27),
      variableText(kFromStart, 18)}},  // SYSINDEXAUTH
    {3,
     {fixedText(0, 7), variableText(kFromStart, 10),
      fixedText(12, 19)}},  // SYSRELS
};

// The fixed bytes a field reads: up to and including this offset.
int lastFixedByte(const LayoutField& field) {
  if (field.kind != FieldKind::kVariableText) return field.last;
  return field.first > field.last ? field.first : field.last;
}

int variableOffset(const RowKeyBytes& b, const LayoutField& field) {
  return field.first == kFromStart ? 0 : b.fixed[field.first];
}

// A text field: up to length bytes, ending early at a NUL.
std::string textOf(const unsigned char* bytes, int length) {
  std::string text;
  for (int i = 0; i < length && bytes[i] != '\0'; ++i) {
    text.push_back(static_cast<char>(bytes[i]));
  }
  return text;
}

// The field of a reply that fits its layout.
RowKeyField fieldOf(const RowKeyBytes& b, const LayoutField& field) {
  RowKeyField out;
  switch (field.kind) {
    case FieldKind::kFixedText:
      out.text = textOf(b.fixed + field.first, field.last - field.first + 1);
      break;
    case FieldKind::kVariableText:
      out.text = textOf(b.variable + variableOffset(b, field),
                        b.fixed[field.last]);
      break;
    case FieldKind::kFixedNumber:
      out.isNumber = true;
      out.number = static_cast<int16_t>(b.fixed[field.first] |
                                        (b.fixed[field.first + 1] << 8));
      break;
  }
  return out;
}

// A layout's line: three blanks, then its fields separated by one blank.
void printCatalogLayout(FILE* stream, const std::vector<RowKeyField>& fields) {
  std::fprintf(stream, "  ");
  for (const RowKeyField& field : fields) {
    std::fprintf(stream, " ");
    if (field.isNumber) {
      std::fprintf(stream, "%d", field.number);
    } else {
      // Control and 8-bit bytes show as '.', as in the dump's character
      // column: a line feed never starts a line of its own.
      std::string shown = shownText(field.text);
      std::fwrite(shown.data(), 1, shown.size(), stream);
    }
  }
  std::fprintf(stream, "\n");
}

void printGenericForm(FILE* stream, const RowKeyBytes& b) {
  std::fprintf(stream, "\n");
  if (b.fixedLength != 0) {
    printHexDump(stream, b.fixed, static_cast<int16_t>(b.fixedLength),
                 kFixedLabel);
  }
  if (b.variableLength != 0) {
    printHexDump(stream, b.variable, static_cast<int16_t>(b.variableLength),
                 kVariableLabel);
  }
}

}  // namespace

bool catalogLayoutFits(const RowKeyBytes& bytes, int16_t index) {
  if (index < 0 || index >= kCatalogTables) return false;
  const CatalogLayout& layout = kLayouts[index];
  for (int i = 0; i < layout.fieldCount; ++i) {
    if (lastFixedByte(layout.fields[i]) >= bytes.fixedLength) return false;
  }
  for (int i = 0; i < layout.fieldCount; ++i) {
    const LayoutField& field = layout.fields[i];
    if (field.kind != FieldKind::kVariableText) continue;
    if (variableOffset(bytes, field) + bytes.fixed[field.last] >
        bytes.variableLength) {
      return false;
    }
  }
  return true;
}

bool catalogRowFields(const RowKeyBytes& bytes, int16_t catalogIndex,
                      std::vector<RowKeyField>* fields) {
  fields->clear();
  if (bytes.fixedCut || !catalogLayoutFits(bytes, catalogIndex)) return false;
  const CatalogLayout& layout = kLayouts[catalogIndex];
  for (int i = 0; i < layout.fieldCount; ++i) {
    fields->push_back(fieldOf(bytes, layout.fields[i]));
  }
  return true;
}

void writeRowKeyText(FILE* stream, const RowKeyBytes& bytes,
                     int16_t catalogIndex) {
  std::vector<RowKeyField> fields;
  if (catalogRowFields(bytes, catalogIndex, &fields)) {
    printCatalogLayout(stream, fields);
  } else {
    printGenericForm(stream, bytes);
  }
}

void printHexDump(FILE* stream, const unsigned char* bytes, int16_t count,
                  const char* label) {
  if (count <= 0) return;
  char column[kDumpBytesPerLine + 1];
  column[kDumpBytesPerLine] = '\0';
  for (int j = 0; j < count; ++j) {
    if (j % kDumpBytesPerLine == 0) {
      if (j == 0) {
        std::fprintf(stream, "                       %s", label);
      } else {
        std::fprintf(stream, "   %s\n                           ", column);
      }
    }
    if (j % 2 == 0) {
      if (j == count - 1) {
        std::fprintf(stream, " %02X  ", bytes[j]);
      } else {
        std::fprintf(stream, " %04X", (bytes[j] << 8) | bytes[j + 1]);
      }
    }
    unsigned char byte = bytes[j];
    column[j % kDumpBytesPerLine] = shownByte(byte);
  }
  int filled = count % kDumpBytesPerLine;
  if (filled != 0) {
    for (int k = filled; k < kDumpBytesPerLine; ++k) {
      column[k] = ' ';
      if (k % 2 == 0) std::fprintf(stream, "     ");
    }
  }
  std::fprintf(stream, "   %s\n", column);
}
