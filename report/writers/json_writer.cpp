/*
 * Writes results as JSON lines: one object for each deadlock, and one for the summary. The summary
 * is built as an ordered nlohmann document and dumped at once; a deadlock goes through JsonOut,
 * which writes each member as the code reaches it. A deadlock's line can be streamed straight to
 * the file, or its members after the number can be made as text first and completed with a number
 * later. Both ways run through writeDeadlockFields and the same counter, so their lines agree. The
 * order of the calls is the order of the members, and JsonOut's finish must come last to write out
 * its block.
 */
#include "report/writers/json_writer.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "report/analysis/deadlock_shape.h"
#include "report/analysis/summary.h"
#include "report/iso_time.h"
#include "report/latin1.h"
#include "report/row_key_text.h"
#include "report/vocabulary.h"

namespace {

using Json = nlohmann::ordered_json;

// Nothing here derives the two limits, so if they change, this text has to be changed by hand.
constexpr const char* kRefusedReason =
    "more than 255 transactions or 4096 locks";

// Each trace byte counts as one Latin-1 character, so no sequence of bytes is invalid: 0xE4
// becomes the two bytes 0xC3 0xA4. A text given to Json without this step would have its bytes
// from 0x80 up taken as UTF-8.
Json text(std::string_view bytes) { return latin1ToUtf8(bytes); }

// One line of JSON. Every text went through latin1ToUtf8, so the dump never
// meets invalid UTF-8; replacing is the guard that keeps it from throwing.
// The dump escapes the control characters below U+0020; DEL and the C1
// controls U+0080 to U+009F (the bytes 0x80 to 0x9F) are escaped here, so
// that no control character reaches a terminal that shows the line. They
// occur only inside strings.
std::string dumped(const Json& json) {
  // An indent of -1 keeps the object on one line. With ensure_ascii false, characters beyond ASCII
  // stay UTF-8, so a C1 control arrives below as 0xC2 and a second byte.
  std::string line = json.dump(-1, ' ', false, Json::error_handler_t::replace);
  // 0xC2 leads U+0080 to U+00BF, so finding one does not yet mean a control character; the loop
  // decides by the byte after it. A line with neither byte needs no copy.
  if (line.find('\x7F') == std::string::npos &&
      line.find('\xC2') == std::string::npos) {
    return line;
  }
  std::string escaped;
  escaped.reserve(line.size() + 16);
  for (size_t i = 0; i < line.size(); ++i) {
    auto byte = static_cast<unsigned char>(line[i]);
    unsigned code = 0;
    if (byte == 0x7F) {
      code = byte;
    } else if (byte == 0xC2 && i + 1 < line.size() &&
               static_cast<unsigned char>(line[i + 1]) <= 0x9F) {
      code = static_cast<unsigned char>(line[++i]);
    } else {
      escaped.push_back(line[i]);
      continue;
    }
    // The escape takes six characters and the terminating null, and code is at most 0x9F, so four
    // digits are enough.
    char text[8];
    std::snprintf(text, sizeof text, "\\u%04x", code);
    escaped += text;
  }
  return escaped;
}

// Cuts blanks at both ends and keeps those inside. In "  IX " first is 2 and last is 3, so two
// characters are taken from place 2. An empty name, or one of blanks alone, gives an empty string.
std::string trimmed(std::string_view name) {
  size_t first = name.find_first_not_of(' ');
  if (first == std::string_view::npos) return "";
  size_t last = name.find_last_not_of(' ');
  return std::string(name.substr(first, last - first + 1));
}

// A lock mode's name without its alignment blanks ("IX"), or null for a
// mode without a name.
Json modeName(uint8_t mode) {
  if (lockModeName(mode) == nullptr) return nullptr;
  return lockModeWord(mode);
}

Json timeOf(int64_t seconds, int milliseconds) {
  std::string iso = isoLocalTime(seconds, milliseconds);
  if (iso.empty()) return nullptr;
  return iso;
}

// Copies no bytes: the result points into data's two vectors, so data must outlive it and stay
// unchanged while it is used.
RowKeyBytes rowKeyBytesOf(const RowKeyData& data) {
  return RowKeyBytes{data.fixed.data(), static_cast<int>(data.fixed.size()),
                     data.variable.data(),
                     static_cast<int>(data.variable.size()), data.fixedCut};
}

// A transaction --victims-only leaves out: its locks and replay are not
// written.
bool isHidden(const Deadlock& deadlock, int transaction) {
  // An index outside the list counts as not hidden, so an application whose transaction is unknown
  // is still written.
  return transaction >= 0 &&
         transaction < static_cast<int>(deadlock.transactions.size()) &&
         deadlock.transactions[transaction].hidden;
}

// Appends the counts behind the members the caller has set. The ordered document keeps them in
// that place, so a row's identity comes first.
Json withCounts(Json json, const SummaryCounts& c) {
  json["count"] = c.count;
  json["victim_count"] = c.victimCount;
  json["share"] = c.share;
  return json;
}

// An unknown mode is tested for before modeName is asked, and becomes null like a mode without a
// name. The lock type is one byte, made a text of length one.
Json shapeStepOf(const ShapeStep& step) {
  return Json{
      {"file_id", step.fileId},
      {"table", text(step.table)},
      {"type", text(std::string(1, static_cast<char>(step.lockType)))},
      {"asked_mode", step.askedMode == kUnknownMode ? Json(nullptr)
                                                    : modeName(step.askedMode)},
      {"held_mode",
       step.heldMode == kUnknownMode ? Json(nullptr) : modeName(step.heldMode)},
      {"plan_creator", text(step.statement.planCreator)},
      {"plan_name", text(step.statement.planName)},
      {"section", step.statement.section}};
}

Json applicationsOf(const std::vector<SummaryApplication>& list) {
  Json json = Json::array();
  for (const SummaryApplication& a : list) {
    json.push_back(withCounts(Json{{"pid", a.pid}}, a.counts));
  }
  return json;
}

// Puts the five ranked lists into the caller's object, in the order of the assignments at the end.
// Missing table names and first lines become null, not empty strings.
void addRanked(const Summary& s, Json* json) {
  Json tables = Json::array();
  for (const SummaryTable& t : s.tables) {
    tables.push_back(withCounts(
        Json{{"file_id", t.fileId},
             {"name", t.name.empty() ? Json(nullptr) : text(t.name)}},
        t.counts));
  }
  Json statements = Json::array();
  for (const SummaryStatement& st : s.statements) {
    statements.push_back(withCounts(
        Json{{"plan_creator", text(st.planCreator)},
             {"plan_name", text(st.planName)},
             {"section", st.section},
             {"first_line",
              st.firstLine.empty() ? Json(nullptr) : text(st.firstLine)}},
        st.counts));
  }
  Json shapes = Json::array();
  for (const SummaryShape& shape : s.shapes) {
    Json cycles = Json::array();
    for (const auto& cycle : shape.cycles) {
      Json steps = Json::array();
      for (const ShapeStep& step : cycle) steps.push_back(shapeStepOf(step));
      cycles.push_back(std::move(steps));
    }
    Json item{{"shape_key", shape.key},
              {"cycles", std::move(cycles)},
              {"count", shape.count},
              {"first_offset", shape.firstOffset},
              {"last_offset", shape.lastOffset}};
    // A summary of several traces says which trace each offset is in.
    if (!shape.firstTrace.empty()) {
      // The test looks at firstTrace alone, so whoever fills a shape must set both names together.
      item["first_trace"] = text(shape.firstTrace);
      item["last_trace"] = text(shape.lastTrace);
    }
    shapes.push_back(std::move(item));
  }
  (*json)["tables"] = std::move(tables);
  (*json)["statements"] = std::move(statements);
  (*json)["applications"] = applicationsOf(s.applications);
  (*json)["victim_applications"] = applicationsOf(s.victimApplications);
  (*json)["shapes"] = std::move(shapes);
}

// Like withCounts, but for a trend: json comes with the members that identify the row, the same
// ones addRanked writes, so that a reader can match the two lists.
Json trendOf(Json json, const SummaryTrend& trend) {
  json["counts"] = trend.counts;
  json["seen_in"] = trend.seenIn;
  json["new"] = trend.isNew;
  return json;
}

// The trends of a summary made from the store (--trends).
Json trendsOf(const Summary& s) {
  Json starts = Json::array();
  for (int64_t start : s.trendStarts) {
    starts.push_back(
        Json{{"start_epoch_seconds", start}, {"start_time", timeOf(start, 0)}});
  }
  Json tables = Json::array(), statements = Json::array(),
       applications = Json::array(), shapes = Json::array();
  // Trend i belongs to row i of the ranked list, so the two lists must keep the same order.
  // Stopping at the shorter one means a row without a trend is left out instead of read past the
  // end.
  for (size_t i = 0; i < s.tables.size() && i < s.tableTrends.size(); ++i) {
    tables.push_back(
        trendOf(Json{{"file_id", s.tables[i].fileId}}, s.tableTrends[i]));
  }
  for (size_t i = 0; i < s.statements.size() && i < s.statementTrends.size();
       ++i) {
    const SummaryStatement& st = s.statements[i];
    statements.push_back(trendOf(Json{{"plan_creator", text(st.planCreator)},
                                      {"plan_name", text(st.planName)},
                                      {"section", st.section}},
                                 s.statementTrends[i]));
  }
  for (size_t i = 0;
       i < s.applications.size() && i < s.applicationTrends.size(); ++i) {
    applications.push_back(
        trendOf(Json{{"pid", s.applications[i].pid}}, s.applicationTrends[i]));
  }
  for (size_t i = 0; i < s.shapes.size() && i < s.shapeTrends.size(); ++i) {
    shapes.push_back(
        trendOf(Json{{"shape_key", s.shapes[i].key}}, s.shapeTrends[i]));
  }
  return Json{{"bucket", s.trendBucket},
              {"starts", std::move(starts)},
              {"tables", std::move(tables)},
              {"statements", std::move(statements)},
              {"applications", std::move(applications)},
              {"shapes", std::move(shapes)}};
}

// The list's name decides which members identify the row. Any name other than the three tested is
// taken as an application and written with its pid, so a new kind of list needs a branch of its
// own.
Json changesOf(const std::vector<SummaryChange>& rows) {
  Json list = Json::array();
  for (const SummaryChange& c : rows) {
    Json row{{"list", c.list}};
    if (c.list == "shape") {
      row["shape_key"] = c.shape;
    } else if (c.list == "table") {
      row["file_id"] = c.fileId;
      row["name"] = c.table.empty() ? Json(nullptr) : text(c.table);
    } else if (c.list == "statement") {
      row["plan_creator"] = text(c.planCreator);
      row["plan_name"] = text(c.planName);
      row["section"] = c.section;
    } else {
      row["pid"] = c.pid;
    }
    row["baseline"] = c.baseline;
    row["period"] = c.period;
    // Counted from the baseline to the period: 3 before and 8 now give 5.
    row["change"] = c.period - c.baseline;
    list.push_back(std::move(row));
  }
  return list;
}

// The comparison with a baseline period (--compare).
Json comparisonOf(const SummaryComparison& c) {
  return Json{{"baseline", text(c.baseline)},
              {"baseline_deadlocks", c.baselineDeadlocks},
              {"added", changesOf(c.added)},
              {"gone", changesOf(c.gone)},
              {"grown", changesOf(c.grown)},
              {"shrunk", changesOf(c.shrunk)}};
}

// A deadlock's line, written as each value is reached: no document is
// built. The output is the one the summary's dump gives for the same
// values: members in the order written, no blanks, texts escaped as
// `dumped` escapes them (the short escapes, \u00xx for every other
// control character, DEL and 0x80 to 0x9F, each other byte from 0x80 up
// as its Latin-1 character in UTF-8). Written to a file, the text goes
// out in blocks of 64 KiB, so a deadlock with a long replay
// needs no more memory than that.
class JsonOut {
 public:
  // file nullptr: the text gathers whole in *whole instead.
  JsonOut(FILE* file, std::string* whole)
      : file_(file),
        whole_(whole),
        block_(new char[kBlock]),
        at_(block_.get()),
        end_(block_.get() + kBlock) {}

  void beginObject() {
    separate();
    put('{');
  }
  // Goes on as if an object had just been opened (whose brace another
  // part of the line writes).
  void insideObject() { last_ = '{'; }
  // Closing needs no comma, so separate is not called. The bracket becomes the last character, and
  // that makes a following value or member get its comma.
  void endObject() { put('}'); }
  void beginArray() {
    separate();
    put('[');
  }
  void endArray() { put(']'); }

  // A member's name (a literal of plain ASCII), then its value.
  template <size_t N>
  void key(const char (&name)[N]) {
    separate();
    // N counts the literal's terminating null, so the name has N - 1 characters; two quotes and a
    // colon make N + 2. The name is copied without escaping, so it must not hold a quote or a
    // backslash.
    room(N + 2);
    *at_++ = '"';
    std::memcpy(at_, name, N - 1);
    at_ += N - 1;
    *at_++ = '"';
    *at_++ = ':';
    // A colon as the last character tells separate that the value follows without a comma.
    last_ = ':';
  }

  void null() {
    separate();
    raw("null");
  }
  void boolean(bool value) {
    separate();
    raw(value ? "true" : "false");
  }
  void number(int64_t value) {
    separate();
    // The longest int64_t, -9223372036854775808, takes 20 characters, so to_chars cannot run out
    // of space and its error code needs no look.
    room(24);
    at_ = std::to_chars(at_, at_ + 24, value).ptr;
    // Stands for whichever digit came last: separate asks only whether the last character was an
    // opening bracket, a colon or nothing.
    last_ = '0';
  }
  // Bytes of the trace or the database, each a Latin-1 character.
  void string(std::string_view bytes) {
    separate();
    put('"');
    static constexpr char kHex[] = "0123456789abcdef";
    // Six bytes for each of 4096 make 24576, which fits the block. A longer text is taken in
    // pieces, with a possible spill before each; one request for a whole text could exceed what
    // the block holds.
    static constexpr size_t kPiece = 4096;
    for (size_t from = 0; from < bytes.size(); from += kPiece) {
      std::string_view piece = bytes.substr(from, kPiece);
      room(6 * piece.size());
      char* at = at_;
      for (char c : piece) {
        auto byte = static_cast<unsigned char>(c);
        // Three ways: printable ASCII is copied, 0xA0 and above becomes two UTF-8 bytes, and the
        // rest gets a backslash. For 0xE4 the shift leaves 3 and the mask 0x24, which gives 0xC3
        // 0xA4.
        if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') {
          *at++ = c;
        } else if (byte >= 0xA0) {
          *at++ = static_cast<char>(0xC0 | (byte >> 6));
          *at++ = static_cast<char>(0x80 | (byte & 0x3F));
        } else {
          *at++ = '\\';
          switch (byte) {
            case '"':
              *at++ = '"';
              break;
            case '\\':
              *at++ = '\\';
              break;
            case '\b':
              *at++ = 'b';
              break;
            case '\f':
              *at++ = 'f';
              break;
            case '\n':
              *at++ = 'n';
              break;
            case '\r':
              *at++ = 'r';
              break;
            case '\t':
              *at++ = 't';
              break;
            default:
              *at++ = 'u';
              *at++ = '0';
              *at++ = '0';
              *at++ = kHex[byte >> 4];
              *at++ = kHex[byte & 0xF];
          }
        }
      }
      at_ = at;
    }
    put('"');
  }
  // The pointer must not be null, since a string_view made from it looks for the terminating null;
  // stringOrNull takes the other case.
  void string(const char* ascii) { string(std::string_view(ascii)); }
  // A text or null when there is none.
  void stringOrNull(const char* ascii) {
    if (ascii == nullptr) {
      null();
    } else {
      string(ascii);
    }
  }
  void numbers(const std::vector<int>& list) {
    beginArray();
    for (int value : list) number(value);
    endArray();
  }

  // Plain ASCII, written as it is.
  void raw(std::string_view bytes) {
    // Adds no comma and escapes nothing. The bytes must fit one block, because room can do no more
    // than empty it. Callers may leave off after a colon: the last byte is remembered, so the
    // value that follows joins on correctly.
    room(bytes.size());
    std::memcpy(at_, bytes.data(), bytes.size());
    at_ += bytes.size();
    if (!bytes.empty()) last_ = bytes.back();
  }

  // Writes what is left; false when any write to the file failed.
  bool finish() {
    // Has to be called after the last value, since there is no destructor that writes the rest. A
    // failure in an earlier spill is still reported here.
    spill();
    return ok_;
  }

 private:
  // What one block holds before it is written out; a piece of a text
  // takes at most 6 bytes of it for each of its 4096 bytes.
  static constexpr size_t kBlock = 64 * 1024;

  // Checks once and does not look again after the spill, so a caller may ask for at most kBlock
  // bytes.
  void room(size_t bytes) {
    if (static_cast<size_t>(end_ - at_) < bytes) spill();
  }
  void put(char c) {
    room(1);
    *at_++ = c;
    last_ = c;
  }
  // The comma before a value or member that is not the first of its list.
  void separate() {
    // Zero means nothing has been written yet, so the line's first brace gets no comma either. put
    // makes the comma the last character, which the value or member that follows then replaces.
    if (last_ != '{' && last_ != '[' && last_ != ':' && last_ != 0) put(',');
  }
  void spill() {
    size_t size = static_cast<size_t>(at_ - block_.get());
    // The block is emptied before the write and whatever its outcome. After a failed write the
    // bytes are dropped and writing goes on, while ok_ stays false for finish to return.
    at_ = block_.get();
    if (size == 0) return;
    if (file_ == nullptr) {
      whole_->append(block_.get(), size);
    } else if (std::fwrite(block_.get(), 1, size, file_) != size) {
      ok_ = false;
    }
  }

  FILE* file_;
  std::string* whole_;
  // Must stay declared before at_ and end_: members are initialised in the order of declaration,
  // and both pointers are taken from this block.
  std::unique_ptr<char[]> block_;
  char* at_;
  char* end_;
  // Kept apart from the block, so the choice of a comma still works after a spill has emptied it.
  char last_ = 0;
  bool ok_ = true;
};

void writeLookup(JsonOut* out, const LookupAnswer& answer) {
  // The object's start up to the code, written at once.
  std::string_view start = "\"outcome\":\"not_asked\",\"code\":";
  switch (answer.outcome) {
    case LookupOutcome::kNotAsked:
      break;
    case LookupOutcome::kAnswered:
      start = "\"outcome\":\"answered\",\"code\":";
      break;
    case LookupOutcome::kNoRow:
      start = "\"outcome\":\"no_row\",\"code\":";
      break;
    case LookupOutcome::kFailed:
      start = "\"outcome\":\"failed\",\"code\":";
      break;
  }
  // raw does not separate, so the brace has to be written first and the outcome comes directly
  // after it.
  out->beginObject();
  out->raw(start);
  out->number(answer.code);
  out->endObject();
}

void writeModeName(JsonOut* out, uint8_t mode) {
  if (lockModeName(mode) == nullptr) {
    out->null();
  } else {
    out->string(lockModeWord(mode));
  }
}

// The local times of one deadlock's line: its requests fall within a few
// seconds, so each second is turned into text once and its milliseconds
// put in place.
class LocalTimes {
 public:
  // The view points into this object and holds until the next call, so it must be written out
  // before another time is asked for.
  std::string_view text(int64_t seconds, int milliseconds) {
    if (milliseconds < 0 || milliseconds > 999) {
      // Milliseconds outside 0 to 999 do not fit the three places, so this time is made whole and
      // kept apart; the text kept for the current second stays usable.
      other_ = isoLocalTime(seconds, milliseconds);
      return other_;
    }
    if (!known_ || seconds != seconds_) {
      // Made with zero milliseconds to get a text with the places to fill. known_ is needed
      // because seconds_ starts at 0, which is also a possible time.
      text_ = isoLocalTime(seconds, 0);
      seconds_ = seconds;
      known_ = true;
    }
    // "YYYY-MM-DDTHH:MM:SS.mmm+hh:mm": the milliseconds at 20 to 22.
    if (text_.size() > kMilliseconds + 2) {
      // For 47 milliseconds the three digits are 0, 4 and 7. The size test before this leaves an
      // empty or shorter text as it is, so a missing time stays empty and writeTime turns it into
      // null.
      text_[kMilliseconds] = static_cast<char>('0' + milliseconds / 100);
      text_[kMilliseconds + 1] =
          static_cast<char>('0' + milliseconds / 10 % 10);
      text_[kMilliseconds + 2] = static_cast<char>('0' + milliseconds % 10);
    }
    return text_;
  }

 private:
  static constexpr size_t kMilliseconds = 20;
  bool known_ = false;
  int64_t seconds_ = 0;
  std::string text_;
  std::string other_;
};

void writeTime(JsonOut* out, LocalTimes* times, int64_t seconds,
               int milliseconds) {
  std::string_view iso = times->text(seconds, milliseconds);
  if (iso.empty()) {
    out->null();
  } else {
    out->string(iso);
  }
}

// Two upper-case digits for each byte, the high half first: 0x3F becomes "3F". No bytes give an
// empty string, not null.
void writeHex(JsonOut* out, const std::vector<unsigned char>& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(2 * bytes.size());
  for (unsigned char byte : bytes) {
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 0xF]);
  }
  out->string(hex);
}

// The members of a lock's name, inside an object the caller opened.
void writeLockNameMembers(JsonOut* out, uint16_t fileId, uint32_t page,
                          uint16_t row, uint8_t type) {
  out->key("file_id");
  out->number(fileId);
  out->key("page");
  out->number(page);
  out->key("row");
  out->number(row);
  out->key("type");
  char typeText = static_cast<char>(type);
  out->string(std::string_view(&typeText, 1));
}

void writeLockName(JsonOut* out, uint16_t fileId, uint32_t page, uint16_t row,
                   uint8_t type) {
  out->beginObject();
  writeLockNameMembers(out, fileId, page, row, type);
  out->endObject();
}

void writeTable(JsonOut* out, const TableName& table) {
  out->beginObject();
  out->key("lookup");
  writeLookup(out, table.answer);
  out->key("known");
  out->boolean(table.known);
  // For an unknown table the two names are left out altogether, while the lookup and the catalog
  // index are still written.
  if (table.known) {
    out->key("creator");
    out->string(table.creator);
    out->key("name");
    out->string(table.name);
  }
  out->key("catalog_index");
  out->number(table.catalogIndex);
  out->endObject();
}

void writeRowData(JsonOut* out, const RowKeyData& data) {
  out->beginObject();
  out->key("lookup");
  writeLookup(out, data.answer);
  out->key("present");
  out->boolean(data.present);
  if (data.present) {
    out->key("catalog_index");
    out->number(data.catalogIndex);
    out->key("catalog_table");
    out->stringOrNull(catalogTableName(data.catalogIndex));
    std::vector<RowKeyField> fields;
    out->key("fields");
    // False from catalogRowFields gives null, which a reader can tell from an empty array. The
    // bytes are written in hex below in either case, so a row that could not be split into fields
    // still shows its contents.
    if (catalogRowFields(rowKeyBytesOf(data), data.catalogIndex, &fields)) {
      out->beginArray();
      for (const RowKeyField& field : fields) {
        if (field.isNumber) {
          out->number(field.number);
        } else {
          out->string(field.text);
        }
      }
      out->endArray();
    } else {
      out->null();
    }
    out->key("fixed_cut");
    out->boolean(data.fixedCut);
    out->key("fixed_hex");
    writeHex(out, data.fixed);
    out->key("variable_hex");
    writeHex(out, data.variable);
  }
  out->endObject();
}

void writeLock(JsonOut* out, const DeadlockLock& lock) {
  out->beginObject();
  // Writes into the object opened above, so the lock's name lies beside its modes and is not an
  // object of its own.
  writeLockNameMembers(out, lock.fileId, lock.page, lock.row, lock.lockType);
  out->key("type_code");
  out->number(lock.lockType);
  out->key("held_mode");
  writeModeName(out, lock.heldMode);
  out->key("held_mode_code");
  out->number(lock.heldMode);
  out->key("convert_mode");
  // A mode of 0 here is written as null without asking for a name; the code below still shows the
  // 0.
  if (lock.convertMode == 0) {
    out->null();
  } else {
    writeModeName(out, lock.convertMode);
  }
  out->key("convert_mode_code");
  out->number(lock.convertMode);
  out->key("waiters");
  out->numbers(lock.waiters);
  if (lock.lockType == kTableLock) {
    out->key("table");
    writeTable(out, lock.table);
  }
  if (lock.lockType == kRowLock) {
    out->key("row_data");
    writeRowData(out, lock.rowData);
  }
  out->endObject();
}

// The index written is the place in the list, from 0, while the graph's boxes show it plus 1.
void writeTransaction(JsonOut* out, const DeadlockTransaction& t, int index) {
  out->beginObject();
  out->key("index");
  out->number(index);
  out->key("pid");
  out->number(t.pid);
  out->key("tid");
  out->number(t.tid);
  out->key("victim");
  out->boolean(t.victim);
  out->key("hidden");
  out->boolean(t.hidden);
  out->key("lock_count");
  // The count without the field's other bits; the next member gives the field whole.
  out->number(t.lockCount & kLockCountMask);
  out->key("lock_count_field");
  out->number(t.lockCount);
  out->key("wait_lock");
  writeLockName(out, t.waitFileId, t.waitPage, t.waitRow, t.waitLockType);
  out->key("locks");
  out->beginArray();
  // A hidden transaction keeps its entry, with an empty list of locks. Leaving it out would shift
  // the places that edges, victims and cycles refer to.
  if (!t.hidden) {
    for (const DeadlockLock& lock : t.locks) writeLock(out, lock);
  }
  out->endArray();
  out->endObject();
}

void writeRequest(JsonOut* out, const ReplayedRequest& r,
                  const Deadlock& deadlock, LocalTimes* times) {
  out->beginObject();
  out->key("offset");
  out->number(r.offset);
  out->key("tid");
  out->number(r.tid);
  out->key("tick");
  // The tick needs only the request's own time. The three members below need the deadlock's as
  // well, so a request can have a tick and still show null for its time.
  if (r.hasTime) {
    out->number(r.tick);
  } else {
    out->null();
  }
  // The request's time is reckoned from the deadlock's: without either
  // there is none.
  if (r.hasTime && deadlock.hasTime) {
    EventTime when = eventTimeOf(deadlock.seconds, deadlock.tick, r.tick);
    out->key("time");
    writeTime(out, times, when.seconds, when.milliseconds);
    out->key("epoch_seconds");
    out->number(when.seconds);
    out->key("milliseconds");
    out->number(when.milliseconds);
  } else {
    out->key("time");
    out->null();
    out->key("epoch_seconds");
    out->null();
    out->key("milliseconds");
    out->null();
  }
  out->key("kind");
  out->string(trimmed(requestKindName(r.kind)));
  out->key("kind_code");
  out->number(r.kind);
  out->key("listed");
  out->boolean(r.listed);
  out->key("plan_creator");
  out->string(r.planCreator);
  out->key("plan_name");
  out->string(r.planName);
  out->key("section");
  out->number(r.section);
  out->key("isolation_lookup");
  writeLookup(out, r.isolationAnswer);
  out->key("isolation");
  // The lookup's outcome decides, not the value: without an answer the member is null, whatever
  // the field holds. The statement's text below follows the same rule.
  if (r.isolationAnswer.outcome == LookupOutcome::kAnswered) {
    out->string(std::string_view(&r.isolation, 1));
  } else {
    out->null();
  }
  out->key("statement_lookup");
  writeLookup(out, r.textAnswer);
  out->key("statement_text");
  if (r.textAnswer.outcome == LookupOutcome::kAnswered) {
    out->string(r.statementText);
  } else {
    out->null();
  }
  out->key("text_lines");
  out->beginArray();
  for (std::string_view shown : r.textLines.lines()) {
    // Takes off one line end at most. A line that holds nothing else becomes an empty string and
    // stays in the array, so the number of lines is kept.
    if (!shown.empty() && shown.back() == '\n') shown.remove_suffix(1);
    out->string(shown);
  }
  out->endArray();
  out->endObject();
}

void writeApplication(JsonOut* out, const ReplayedApplication& a,
                      const Deadlock& deadlock, LocalTimes* times) {
  out->beginObject();
  out->key("transaction");
  out->number(a.transaction);
  // The index is checked before it is used. When it points at no transaction, pid and tid are left
  // out, and the index is written all the same.
  if (a.transaction >= 0 &&
      a.transaction < static_cast<int>(deadlock.transactions.size())) {
    out->key("pid");
    out->number(deadlock.transactions[a.transaction].pid);
    out->key("tid");
    out->number(deadlock.transactions[a.transaction].tid);
  }
  out->key("unit_of_work_start");
  out->number(a.unitOfWorkStart);
  out->key("positioned");
  out->boolean(a.positioned);
  out->key("requests");
  out->beginArray();
  for (const ReplayedRequest& r : a.requests) {
    writeRequest(out, r, deadlock, times);
  }
  out->endArray();
  out->endObject();
}

void writeVictim(JsonOut* out, const Deadlock& deadlock,
                 const WaitAnalysis& analysis) {
  std::vector<int> victims;
  for (size_t i = 0; i < deadlock.transactions.size(); ++i) {
    if (deadlock.transactions[i].victim) victims.push_back(static_cast<int>(i));
  }
  out->beginObject();
  out->key("tid");
  out->number(deadlock.victimTid);
  out->key("pid");
  if (victims.empty()) {
    out->null();
  } else {
    // Several transactions can be marked as victim; the pid is the first one's, and the list below
    // names them all by index.
    out->number(deadlock.transactions[victims.front()].pid);
  }
  out->key("transactions");
  out->numbers(victims);
  out->key("ambiguous");
  // True when more than one transaction is marked, or when the analysis itself says so; either is
  // enough.
  out->boolean(victims.size() > 1 || analysis.victimAmbiguous);
  out->endObject();
}

void writeEdge(JsonOut* out, const WaitEdge& e) {
  out->beginObject();
  out->key("waiter");
  out->number(e.waiter);
  out->key("holder");
  out->number(e.holder);
  out->key("lock");
  writeLockName(out, e.fileId, e.page, e.row, e.lockType);
  out->key("holder_lock");
  out->number(e.holderLock);
  out->key("asked_mode");
  // An edge whose asked mode is unknown has null for both name and code, so the marker value
  // kUnknownMode does not reach the output here.
  if (e.askedMode == kUnknownMode) {
    out->null();
  } else {
    writeModeName(out, e.askedMode);
  }
  out->key("asked_mode_code");
  if (e.askedMode == kUnknownMode) {
    out->null();
  } else {
    out->number(e.askedMode);
  }
  out->key("held_mode");
  writeModeName(out, e.heldMode);
  out->key("held_mode_code");
  out->number(e.heldMode);
  out->endObject();
}

// The members after "number", and the object's closing brace.
void writeDeadlockFields(JsonOut* out, const Deadlock& deadlock,
                         const WaitAnalysis& analysis,
                         const TableNames* names) {
  out->key("offset");
  out->number(deadlock.offset);
  // Only a deadlock read back from a history store names its trace (and
  // host), and one of a run of several traces its trace: the objects of a
  // run of one trace stay as they always were.
  if (!deadlock.source.empty()) {
    out->key("trace");
    out->string(deadlock.source.trace);
    out->key("host");
    out->string(deadlock.source.host);
  } else if (!deadlock.traceName.empty()) {
    out->key("trace");
    out->string(std::string_view(deadlock.traceName));
  }
  out->key("refused");
  out->boolean(deadlock.refused);
  if (deadlock.refused) {
    out->key("reason");
    out->string(kRefusedReason);
    // This way out closes the object itself, as the end of the function does. A refused deadlock
    // therefore lacks the members below, where an untimed one has them as null.
    out->endObject();
    return;
  }
  out->key("cut_short");
  out->boolean(deadlock.cutShort);
  // One for the whole line: the requests below share the second's text with the deadlock's own
  // time and with each other.
  LocalTimes times;
  // Without its time record the deadlock has no time, not 1970's.
  bool timed = deadlock.hasTime;
  out->key("time");
  if (timed) {
    writeTime(out, &times, deadlock.seconds, 0);
  } else {
    out->null();
  }
  out->key("epoch_seconds");
  if (timed) {
    out->number(deadlock.seconds);
  } else {
    out->null();
  }
  out->key("tick");
  if (timed) {
    out->number(deadlock.tick);
  } else {
    out->null();
  }
  out->key("victim");
  writeVictim(out, deadlock, analysis);
  out->key("used_database");
  out->boolean(deadlock.usedDatabase);
  out->key("shape_key");
  // The shape is worked out again for each line from the analysis and the table names, so the
  // names passed here can affect the key.
  out->string(shapeId(deadlockShape(deadlock, analysis, names)));
  out->key("transactions");
  out->beginArray();
  for (size_t i = 0; i < deadlock.transactions.size(); ++i) {
    writeTransaction(out, deadlock.transactions[i], static_cast<int>(i));
  }
  out->endArray();
  out->key("edges");
  out->beginArray();
  for (const WaitEdge& e : analysis.edges) writeEdge(out, e);
  out->endArray();
  out->key("cycles");
  out->beginArray();
  for (const WaitCycle& c : analysis.cycles) {
    out->beginObject();
    out->key("transactions");
    out->numbers(c.transactions);
    out->key("edges");
    out->numbers(c.edges);
    out->key("other_edges");
    out->numbers(c.otherEdges);
    out->key("victims");
    out->numbers(c.victims);
    out->endObject();
  }
  out->endArray();
  out->key("bystanders");
  out->beginArray();
  for (const Bystander& b : analysis.bystanders) {
    out->beginObject();
    out->key("transaction");
    out->number(b.transaction);
    out->key("edges");
    out->numbers(b.edges);
    out->endObject();
  }
  out->endArray();
  out->key("applications");
  out->beginArray();
  for (const ReplayedApplication& a : deadlock.applications) {
    // Left out completely, unlike the transaction, which keeps its place: an application carries
    // its transaction's index itself.
    if (isHidden(deadlock, a.transaction)) continue;
    writeApplication(out, a, deadlock, &times);
  }
  out->endArray();
  out->endObject();
}

void writeDeadlock(JsonOut* out, const Deadlock& deadlock,
                   const WaitAnalysis& analysis, int number,
                   const TableNames* names) {
  out->beginObject();
  // These three members are also spelled out in numberedDeadlockJson; a change here has to be made
  // there too, or the two ways of writing a line differ.
  out->key("schema");
  out->number(kJsonSchemaVersion);
  out->key("kind");
  out->string("deadlock");
  out->key("number");
  out->number(number);
  writeDeadlockFields(out, deadlock, analysis, names);
}

}  // namespace

std::string summaryJson(const Summary& s) {
  Json json{{"schema", kJsonSchemaVersion}, {"kind", "summary"}};
  // Only a run whose trace could not be read to its end says so: the
  // summary of a whole trace stays as it always was.
  if (!s.readError.empty()) {
    json["complete"] = false;
    json["incomplete_reason"] = text(s.readError);
  }
  // A summary across several traces names them, in the order they were
  // read.
  if (!s.traceNames.empty()) {
    Json traces = Json::array();
    for (const std::string& name : s.traceNames) traces.push_back(text(name));
    json["traces"] = std::move(traces);
  }
  json["deadlocks_found"] = s.deadlocksFound;
  json["deadlocks"] = s.deadlocks;
  json["refused"] = s.refused;
  json["transactions"] = s.transactions;
  // The same two counts under names no deadlock object uses for another
  // type: a loader that types a column by its name reads these (docs/JSON.md).
  json["deadlocks_refused"] = s.refused;
  json["transactions_total"] = s.transactions;
  json["deadlocks_untimed"] = s.untimed;
  json["victims"] = s.victims;
  json["filtered"] = s.filtered;
  // True when at least one deadlock has a time. With 5 deadlocks of which 4 are untimed the span
  // is written; with 5 and 5 the four members below are null.
  bool spanned = s.deadlocks > s.untimed;  // the span is valid
  json["first_time"] = spanned ? timeOf(s.firstSeconds, 0) : Json(nullptr);
  json["first_epoch_seconds"] = spanned ? Json(s.firstSeconds) : Json(nullptr);
  json["last_time"] = spanned ? timeOf(s.lastSeconds, 0) : Json(nullptr);
  json["last_epoch_seconds"] = spanned ? Json(s.lastSeconds) : Json(nullptr);
  json["top"] = s.top;
  // The place of this call matters: it puts the ranked lists between "top" and the distinct
  // counts.
  addRanked(s, &json);
  json["distinct_tables"] = s.distinctTables;
  json["distinct_statements"] = s.distinctStatements;
  json["distinct_applications"] = s.distinctApplications;
  json["distinct_victim_applications"] = s.distinctVictimApplications;
  json["distinct_shapes"] = s.distinctShapes;
  json["bucket"] = s.bucket;
  json["bucket_seconds"] = s.bucketSeconds;
  Json buckets = Json::array();
  for (const SummaryBucket& b : s.buckets) {
    buckets.push_back(Json{{"start_epoch_seconds", b.start},
                           {"start_time", timeOf(b.start, 0)},
                           {"count", b.count}});
  }
  json["buckets"] = std::move(buckets);
  // Only a summary made from the store may show these.
  if (!s.trendBucket.empty()) json["trends"] = trendsOf(s);
  if (s.compared) json["comparison"] = comparisonOf(s.comparison);
  return dumped(json);
}

std::string deadlockJson(const Deadlock& deadlock, const WaitAnalysis& analysis,
                         int number, const TableNames* names) {
  std::string text;
  JsonOut out(nullptr, &text);
  writeDeadlock(&out, deadlock, analysis, number, names);
  // Moves what is still in the block into text; without it a short line would come back empty. The
  // result is not looked at, since only a write to a file can fail.
  out.finish();
  return text;
}

std::string numberedDeadlockJson(int number, const std::string& fields) {
  // The object's first fields, as the JSON dump writes them.
  return "{\"schema\":" + std::to_string(kJsonSchemaVersion) +
         ",\"kind\":\"deadlock\",\"number\":" + std::to_string(number) + "," +
         fields;
}

std::string deadlockJsonFields(const Deadlock& deadlock,
                               const WaitAnalysis& analysis,
                               const TableNames* names) {
  std::string text;
  JsonOut out(nullptr, &text);
  // Without this the last character would still be 0. That gives no comma either, but this states
  // that the text continues an object opened elsewhere.
  out.insideObject();
  writeDeadlockFields(&out, deadlock, analysis, names);
  out.finish();
  return text;
}

JsonWriter::JsonWriter(FILE* out, const TableNames* names)
    : out_(out), names_(names) {
  // Captures the pointer to the names and not the writer, so the names must outlive the formatter.
  // It gives no number: writeFormatted adds that when the line is written, so the numbers follow
  // the order of writing and not that of formatting.
  setFormatter([names](const Deadlock& deadlock, const WaitAnalysis& analysis) {
    return deadlockJsonFields(deadlock, analysis, names);
  });
}

bool JsonWriter::writeFormatted(const std::string& fields) {
  // Counted before the write, so a line that fails still uses up its number. write raises the same
  // counter, which keeps the numbers in one sequence if both are used.
  ++written_;
  return writeLine(numberedDeadlockJson(written_, fields));
}

bool JsonWriter::write(const Deadlock& deadlock, const WaitAnalysis& analysis) {
  ++written_;
  // Given the file, JsonOut writes each full block to it, so the line is not held whole. A failure
  // part of the way can leave an incomplete line behind.
  JsonOut out(out_, nullptr);
  writeDeadlock(&out, deadlock, analysis, written_, names_);
  // Goes through raw, which puts no comma after the closing brace, and has to come before finish
  // so that it leaves with the last block.
  out.raw("\n");
  return out.finish();
}

bool JsonWriter::finish(const Summary& summary) {
  // The C library may still hold bytes that fwrite accepted, so a full disk can show up only at
  // the flush. If the line itself fails, the flush is skipped.
  return writeLine(summaryJson(summary)) && std::fflush(out_) == 0;
}

bool JsonWriter::writeLine(const std::string& line) {
  // A short write counts as failure, and the line end is then not attempted.
  return std::fwrite(line.data(), 1, line.size(), out_) == line.size() &&
         std::fputc('\n', out_) != EOF;
}
