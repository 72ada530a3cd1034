/*
 * Decodes a catalog row by table lookup: the index picks a line of kLayouts, and decodeField
 * interprets its specs one by one against the two byte parts. Each spec is checked against the
 * lengths given before the bytes it names are read. The result is all or nothing, since one field
 * that does not fit discards those decoded before it.
 */
#include "report/row_key_fields.h"

#include "trace/deadlock_model.h"

namespace {

enum class Source : int8_t { kNone, kFixedText, kVariableText, kNumber };

// One field of a layout. Fixed texts and numbers lie at F[first..last]; a
// variable text starts at V[F[offsetByte]] (V[0] for kFromStart) and takes
// F[lengthByte] bytes.
struct FieldSpec {
  // Layouts with fewer than three fields leave their last slots at these defaults, and kNone then
  // marks the end of the layout.
  Source source = Source::kNone;
  int8_t first = 0;
  int8_t last = 0;
  int8_t offsetByte = 0;
  int8_t lengthByte = 0;
};
constexpr int8_t kFromStart = -1;
constexpr int kMaxFields = 3;

constexpr FieldSpec fixedText(int8_t first, int8_t last) {
  return {Source::kFixedText, first, last, 0, 0};
}
constexpr FieldSpec variableText(int8_t offsetByte, int8_t lengthByte) {
  return {Source::kVariableText, 0, 0, offsetByte, lengthByte};
}
constexpr FieldSpec number(int8_t first) {
  // last is the number's high byte, so the one check of last against the fixed length covers both
  // bytes.
  return {Source::kNumber, first, static_cast<int8_t>(first + 1), 0, 0};
}

// The position in this table is the catalog index, so the lines must keep the order of the tables.
// Within a line the order is that of the output, not of the bytes: SYSPLAN gives F[8..15] before
// F[0..7].
constexpr FieldSpec kLayouts[kCatalogTables][kMaxFields] = {
    {fixedText(4, 11), variableText(kFromStart, 2)},    // SYSTABLES
    {fixedText(8, 15), variableText(2, 6),              // SYSCOLUMNS
     variableText(kFromStart, 2)},
    {fixedText(4, 11), variableText(kFromStart, 2)},    // SYSINDEXES
    {fixedText(4, 11), variableText(kFromStart, 2)},    // SYSVIEWS
    {fixedText(17, 24), variableText(2, 15)},           // SYSVIEWDEP
    {fixedText(8, 15), fixedText(0, 7)},                // SYSPLAN
    {fixedText(21, 28), fixedText(13, 20)},             // SYSPLANDEP
    {fixedText(8, 15), fixedText(0, 7), number(18)},    // SYSSECTION
    {fixedText(8, 15), fixedText(0, 7), number(16)},    // SYSSTMT
    {fixedText(8, 15)},                                 // SYSDBAUTH
    {fixedText(8, 31)},                                 // SYSPLANAUTH
    {fixedText(8, 23), variableText(kFromStart, 26)},   // SYSTABAUTH
    {fixedText(8, 15), fixedText(20, 27),               // SYSINDEXAUTH
     variableText(kFromStart, 18)},
    {fixedText(0, 7), variableText(kFromStart, 10),     // SYSRELS
     fixedText(12, 19)},
};

std::string textOf(const unsigned char* bytes, int length) {
  std::string text;
  for (int i = 0; i < length && bytes[i] != '\0'; ++i) {
    text.push_back(static_cast<char>(bytes[i]));
  }
  return text;
}

// The field spec describes, or false when it reaches past the bytes.
bool decodeField(const FieldSpec& spec, const unsigned char* fixed,
                 int fixedLength, const unsigned char* variable,
                 int variableLength, RowKeyField* field) {
  switch (spec.source) {
    case Source::kFixedText:
      // last is inclusive: fixedText(4, 11) needs a fixed part of at least 12 bytes.
      if (spec.last >= fixedLength) return false;
      field->text = textOf(fixed + spec.first, spec.last - spec.first + 1);
      return true;
    case Source::kNumber:
      if (spec.last >= fixedLength) return false;
      field->isNumber = true;
      // The low byte comes first: FE FF gives 0xFFFE, which the cast to 16 bits turns into -2.
      field->number = static_cast<int16_t>(fixed[spec.first] |
                                           (fixed[spec.first + 1] << 8));
      return true;
    case Source::kVariableText: {
      // Both positions are checked before either is used as an index. kFromStart is negative and
      // passes, so it must be told apart before F is read.
      if (spec.offsetByte >= fixedLength || spec.lengthByte >= fixedLength) {
        return false;
      }
      int offset = spec.offsetByte == kFromStart ? 0 : fixed[spec.offsetByte];
      int length = fixed[spec.lengthByte];
      // Offset and length are unsigned bytes, so the sum is at most 510 and cannot overflow. A
      // text may end exactly at the end of V: offset 2 and length 3 fit 5 bytes.
      if (offset + length > variableLength) return false;
      field->text = textOf(variable + offset, length);
      return true;
    }
    case Source::kNone:
      break;
  }
  return false;
}

}  // namespace

bool decodeCatalogRow(const unsigned char* fixed, int fixedLength,
                      const unsigned char* variable, int variableLength,
                      int16_t index, std::vector<RowKeyField>* fields) {
  // Cleared before the index is checked, so that a bad index also leaves no fields from an earlier
  // call.
  fields->clear();
  if (index < 0 || index >= kCatalogTables) return false;
  for (const FieldSpec& spec : kLayouts[index]) {
    if (spec.source == Source::kNone) break;
    RowKeyField field;
    if (!decodeField(spec, fixed, fixedLength, variable, variableLength,
                     &field)) {
      // For a SYSSECTION row of 19 fixed bytes both texts are already in the list when the number,
      // which needs byte 19, fails.
      fields->clear();
      return false;
    }
    fields->push_back(std::move(field));
  }
  return true;
}
