#include "report/row_key_text.h"

#include "base/number_text.h"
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
    {2, {fixedText(4, 11), variableText(kFromStart, 2)}},       // SYSINDEXES
    {2, {fixedText(4, 11), variableText(kFromStart, 2)}},       // SYSVIEWS
    {2, {fixedText(17, 24), variableText(2, 15)}},              // SYSVIEWDEP
    {2, {fixedText(8, 15), fixedText(0, 7)}},                   // SYSPLAN
    {2, {fixedText(21, 28), fixedText(13, 20)}},                // SYSPLANDEP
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
      out.text =
          textOf(b.variable + variableOffset(b, field), b.fixed[field.last]);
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
void appendCatalogLayout(std::string* out,
                         const std::vector<RowKeyField>& fields) {
  out->append("  ");
  for (const RowKeyField& field : fields) {
    out->push_back(' ');
    if (field.isNumber) {
      appendDecimal(out, field.number);
    } else {
      // Control and 8-bit bytes show as '.', as in the dump's character
      // column: a line feed never starts a line of its own.
      for (char c : field.text) {
        out->push_back(shownByte(static_cast<unsigned char>(c)));
      }
    }
  }
  out->push_back('\n');
}

void appendGenericForm(std::string* out, const RowKeyBytes& b) {
  out->push_back('\n');
  if (b.fixedLength != 0) {
    appendHexDump(out, b.fixed, static_cast<int16_t>(b.fixedLength),
                  kFixedLabel);
  }
  if (b.variableLength != 0) {
    appendHexDump(out, b.variable, static_cast<int16_t>(b.variableLength),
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

void appendRowKeyText(std::string* out, const RowKeyBytes& bytes,
                      int16_t catalogIndex) {
  std::vector<RowKeyField> fields;
  if (catalogRowFields(bytes, catalogIndex, &fields)) {
    appendCatalogLayout(out, fields);
  } else {
    appendGenericForm(out, bytes);
  }
}

void appendHexDump(std::string* out, const unsigned char* bytes, int16_t count,
                   const char* label) {
  if (count <= 0) return;
  char column[kDumpBytesPerLine];
  for (int j = 0; j < count; ++j) {
    if (j % kDumpBytesPerLine == 0) {
      if (j == 0) {
        out->append("                       ");
        out->append(label);
      } else {
        out->append("   ");
        out->append(column, kDumpBytesPerLine);
        out->append("\n                           ");
      }
    }
    if (j % 2 == 0) {
      out->push_back(' ');
      if (j == count - 1) {
        appendHex(out, bytes[j], 2);
        out->append("  ");
      } else {
        appendHex(out, (bytes[j] << 8) | bytes[j + 1], 4);
      }
    }
    column[j % kDumpBytesPerLine] = shownByte(bytes[j]);
  }
  int filled = count % kDumpBytesPerLine;
  if (filled != 0) {
    for (int k = filled; k < kDumpBytesPerLine; ++k) {
      column[k] = ' ';
      if (k % 2 == 0) out->append("     ");
    }
  }
  out->append("   ");
  out->append(column, kDumpBytesPerLine);
  out->push_back('\n');
}
