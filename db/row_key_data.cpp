#include "db/row_key_data.h"

#include <cstring>

#include "db/catalog_queries.h"

RowDataRequest rowDataRequest;

namespace {

constexpr int16_t kRequestVersion = 16;
constexpr int16_t kLockEntryLength = static_cast<int16_t>(sizeof(LockEntry));
constexpr uint8_t kRequestTypeRow = 'R';
constexpr uint8_t kRequestCodeKeyData = 12;

// The most data bytes a reply holds after token byte 0.
constexpr int kMaxReplyData = static_cast<int>(sizeof(SQLCA::sqlerrmc)) - 1;

constexpr int kDumpBytesPerLine = 10;
constexpr const char* kFixedLabel = "Fix:";
constexpr const char* kVariableLabel = "Var:";

bool requestInitialised = false;

// The parts of one reply, each bounded by the data that came back.
struct Reply {
  const unsigned char* fixed;
  int fixedLength;
  const unsigned char* variable;
  int variableLength;
};

// A text field of the reply: up to length bytes, ending early at a NUL.
struct Text {
  const unsigned char* bytes;
  int length;
};

Text fixedText(const Reply& r, int first, int last) {
  return Text{r.fixed + first, last - first + 1};
}

// n bytes of the variable part from its byte offset, cut at its end.
Text variableText(const Reply& r, int offset, int n) {
  if (offset >= r.variableLength) return Text{r.variable, 0};
  int available = r.variableLength - offset;
  return Text{r.variable + offset, n < available ? n : available};
}

void printText(FILE* stream, Text text) {
  for (int i = 0; i < text.length && text.bytes[i] != '\0'; ++i) {
    std::fputc(text.bytes[i], stream);
  }
}

int lengthByte(const Reply& r, int k) { return r.fixed[k]; }

int16_t fixedNumber(const Reply& r, int k) {
  return static_cast<int16_t>(r.fixed[k] | (r.fixed[k + 1] << 8));
}

// What each catalog layout reads: the fixed part up to fixedLength, and
// variable fields that start at offset 0 or at the value of the fixed byte
// offsetByte and take the value of the fixed byte lengthByte.
struct VariableField {
  int8_t offsetByte;  // kFromStart: the field starts the variable part
  int8_t lengthByte;
};
constexpr int8_t kFromStart = -1;

struct LayoutNeeds {
  int fixedLength;
  int fieldCount;
  VariableField fields[2];
};

constexpr LayoutNeeds kLayoutNeeds[kCatalogTables] = {
    {12, 1, {{kFromStart, 2}}},          // SYSTABLES
    {16, 2, {{kFromStart, 2}, {2, 6}}},  // SYSCOLUMNS
    {12, 1, {{kFromStart, 2}}},          // SYSINDEXES
    {12, 1, {{kFromStart, 2}}},          // SYSVIEWS
    {25, 1, {{2, 15}}},                  // SYSVIEWDEP
    {16, 0, {}},                         // SYSPLAN
    {29, 0, {}},                         // SYSPLANDEP
    {20, 0, {}},                         // SYSSECTION
    {18, 0, {}},                         // SYSSTMT
    {16, 0, {}},                         // SYSDBAUTH
    {32, 0, {}},                         // SYSPLANAUTH
    {27, 1, {{kFromStart, 26}}},         // SYSTABAUTH
    {28, 1, {{kFromStart, 18}}},         // SYSINDEXAUTH
    {20, 1, {{kFromStart, 10}}},         // SYSRELS
};

// True when every field the layout reads lies within the reply's data.
bool layoutFits(const Reply& r, int16_t index) {
  const LayoutNeeds& needs = kLayoutNeeds[index];
  if (r.fixedLength < needs.fixedLength) return false;
  for (int i = 0; i < needs.fieldCount; ++i) {
    const VariableField& field = needs.fields[i];
    int offset =
        field.offsetByte == kFromStart ? 0 : lengthByte(r, field.offsetByte);
    if (offset + lengthByte(r, field.lengthByte) > r.variableLength) {
      return false;
    }
  }
  return true;
}

// "   %s %s\n": a fixed name and the first variable field.
void printNameAndFirstField(FILE* stream, const Reply& r, int first, int last,
                            int lengthAt) {
  std::fprintf(stream, "   ");
  printText(stream, fixedText(r, first, last));
  std::fprintf(stream, " ");
  printText(stream, variableText(r, 0, lengthByte(r, lengthAt)));
  std::fprintf(stream, "\n");
}

// "   %s" then " %s": two fixed names.
void printTwoNames(FILE* stream, const Reply& r, int first1, int last1,
                   int first2, int last2) {
  std::fprintf(stream, "   ");
  printText(stream, fixedText(r, first1, last1));
  std::fprintf(stream, " ");
  printText(stream, fixedText(r, first2, last2));
}

void printCatalogLayout(FILE* stream, const Reply& r, int16_t index) {
  switch (index) {
    case 0:  // SYSTABLES
    case 2:  // SYSINDEXES
    case 3:  // SYSVIEWS
      printNameAndFirstField(stream, r, 4, 11, 2);
      break;
    case 1:  // SYSCOLUMNS: the column name follows the first variable field
      std::fprintf(stream, "   ");
      printText(stream, fixedText(r, 8, 15));
      std::fprintf(stream, " ");
      printText(stream, variableText(r, lengthByte(r, 2), lengthByte(r, 6)));
      std::fprintf(stream, " ");
      printText(stream, variableText(r, 0, lengthByte(r, 2)));
      std::fprintf(stream, "\n");
      break;
    case 4:  // SYSVIEWDEP
      std::fprintf(stream, "   ");
      printText(stream, fixedText(r, 17, 24));
      std::fprintf(stream, " ");
      printText(stream, variableText(r, lengthByte(r, 2), lengthByte(r, 15)));
      std::fprintf(stream, "\n");
      break;
    case 5:  // SYSPLAN
      printTwoNames(stream, r, 8, 15, 0, 7);
      std::fprintf(stream, "\n");
      break;
    case 6:  // SYSPLANDEP
      printTwoNames(stream, r, 21, 28, 13, 20);
      std::fprintf(stream, "\n");
      break;
    case 7:  // SYSSECTION
      printTwoNames(stream, r, 8, 15, 0, 7);
      std::fprintf(stream, " %d\n", fixedNumber(r, 18));
      break;
    case 8:  // SYSSTMT
      printTwoNames(stream, r, 8, 15, 0, 7);
      std::fprintf(stream, " %d\n", fixedNumber(r, 16));
      break;
    case 9:  // SYSDBAUTH
      std::fprintf(stream, "   ");
      printText(stream, fixedText(r, 8, 15));
      std::fprintf(stream, "\n");
      break;
    case 10:  // SYSPLANAUTH
      std::fprintf(stream, "   ");
      printText(stream, fixedText(r, 8, 31));
      std::fprintf(stream, "\n");
      break;
    case 11:  // SYSTABAUTH
      printNameAndFirstField(stream, r, 8, 23, 26);
      break;
    case 12:  // SYSINDEXAUTH
      printTwoNames(stream, r, 8, 15, 20, 27);
      std::fprintf(stream, " ");
      printText(stream, variableText(r, 0, lengthByte(r, 18)));
      std::fprintf(stream, "\n");
      break;
    case 13:  // SYSRELS
      std::fprintf(stream, "   ");
      printText(stream, fixedText(r, 0, 7));
      std::fprintf(stream, " ");
      printText(stream, variableText(r, 0, lengthByte(r, 10)));
      std::fprintf(stream, " ");
      printText(stream, fixedText(r, 12, 19));
      std::fprintf(stream, "\n");
      break;
  }
}

void printGenericForm(FILE* stream, const Reply& r) {
  std::fprintf(stream, "\n");
  if (r.fixedLength != 0) {
    printHexDump(stream, r.fixed, static_cast<int16_t>(r.fixedLength),
                 kFixedLabel);
  }
  if (r.variableLength != 0) {
    printHexDump(stream, r.variable, static_cast<int16_t>(r.variableLength),
                 kVariableLabel);
  }
}

}  // namespace

void initRowDataRequest() {
  RowDataRequest& q = rowDataRequest;
  std::memset(&q, 0, sizeof q);
  std::memcpy(q.eyeCatcher, "SQLRA   ", sizeof q.eyeCatcher);
  q.length = static_cast<int32_t>(sizeof q);
  q.flags[0] = 0;
  q.flags[1] = 1;
  q.version = kRequestVersion;
  std::memcpy(q.creator, "NULLID  ", sizeof q.creator);
  std::memcpy(q.package, "VORNBIND", sizeof q.package);
  std::memcpy(q.requestId, kRowDataRequestId, sizeof q.requestId);
  q.replyArea = engineHandle(&queryCa);
  q.blanks[0] = ' ';
  q.blanks[1] = ' ';
  requestInitialised = true;
}

void printRowKeyData(FILE* stream, const LockEntry* lock,
                     int16_t catalogIndex) {
  if (!requestInitialised) initRowDataRequest();
  RowDataRequest& q = rowDataRequest;
  q.version = kRequestVersion;
  q.lockLength = kLockEntryLength;
  q.reserved2 = 0;
  q.lockAddress = engineHandle(const_cast<LockEntry*>(lock));
  q.reserved3 = 0;
  q.reserved4 = 0;
  q.requestType = kRequestTypeRow;
  q.requestCode = kRequestCodeKeyData;
  DbReadRowData(&q);

  int dataLength = queryCa.sqlerrml;
  if (queryCa.sqlcode != kSqlOk || dataLength <= 0) {
    std::fprintf(stream, "\n");
    return;
  }
  if (dataLength > kMaxReplyData) dataLength = kMaxReplyData;

  const auto* tokens = reinterpret_cast<const unsigned char*>(queryCa.sqlerrmc);
  int fixedLength = tokens[0];
  // A fixed part longer than the data is shown as the bytes that came.
  bool complete = fixedLength <= dataLength;
  if (!complete) fixedLength = dataLength;
  Reply reply{tokens + 1, fixedLength, tokens + 1 + fixedLength,
              dataLength - fixedLength};

  uint16_t layout = static_cast<uint16_t>(catalogIndex);
  if (layout >= kCatalogTables || !complete ||
      !layoutFits(reply, catalogIndex)) {
    printGenericForm(stream, reply);
  } else {
    printCatalogLayout(stream, reply, catalogIndex);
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
    column[j % kDumpBytesPerLine] =
        (byte >= 0x20 && byte <= 0x7F) ? static_cast<char>(byte) : '.';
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
