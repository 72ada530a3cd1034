// The readable fields of a catalog table's row: what the layout of each of
// the 14 catalog tables (catalogTableNames) takes out of a row's key data.
//
// A row's key data is a fixed part F and a variable part V. Each layout
// names fixed-width texts F[a..b], variable texts V[offset, length] whose
// offset and length are bytes of F, and 16-bit numbers in F (signed,
// little-endian). A text ends early at a NUL byte; fixed-width texts keep
// their blanks. The fields come in the order a row lock line shows them.
#ifndef VORNKAPE_REPORT_ROW_KEY_FIELDS_H_
#define VORNKAPE_REPORT_ROW_KEY_FIELDS_H_

#include <cstdint>
#include <string>
#include <vector>

struct RowKeyField {
  bool isNumber = false;
  std::string text;    // the field's bytes as stored (8-bit)
  int16_t number = 0;  // when isNumber
};

// Decodes the row of catalog table index (0 to 13) into *fields. Returns
// false, with *fields empty, for an index outside 0 to 13 or when a field,
// length byte or offset byte of the layout reaches past the bytes given.
bool decodeCatalogRow(const unsigned char* fixed, int fixedLength,
                      const unsigned char* variable, int variableLength,
                      int16_t index, std::vector<RowKeyField>* fields);

#endif  // VORNKAPE_REPORT_ROW_KEY_FIELDS_H_
