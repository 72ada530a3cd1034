/*
 * Keeps a map from file id to table name, filled from text lines, and uses it to name tables in a
 * deadlock built without a database. load reads a whole file within a size bound and hands the
 * text to parse, which checks each entry and adds it to names_. find splits a stored name at its
 * dot, and both apply and tableNameFor go through it: apply writes into the deadlock's table
 * locks, tableNameFor only reads. parse adds to what names_ already holds, so a file id stays
 * unique over several calls on one object.
 */
#include "report/analysis/table_names.h"

#include <string>

#include "base/text.h"
#include "base/whole_file.h"
#include "report/vocabulary.h"

namespace {

constexpr unsigned kMaxFileId = 65535;
// A names file holds one short line per table: far below this.
constexpr size_t kMaxNamesFileBytes = 16 << 20;

// The limit of five characters bounds value to 99999, so the sum cannot overflow; "65536" passes
// the loop and fails the range check after it. Leading zeros are accepted: "012" gives 12. *fileId
// is written only on success.
bool readFileId(const std::string& text, uint16_t* fileId) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > kMaxFileId) return false;
  *fileId = static_cast<uint16_t>(value);
  return true;
}

// CREATOR.NAME: one dot between two non-empty parts of printable ASCII
// without blanks and commas.
bool isTableName(const std::string& text) {
  // Exactly one dot is let through, and find relies on this when it splits the stored name.
  size_t dot = text.find('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == text.size() ||
      text.find('.', dot + 1) != std::string::npos) {
    return false;
  }
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up would be negative; the cast makes them fail the
    // upper bound.
    auto byte = static_cast<unsigned char>(c);
    if (byte <= ' ' || byte >= 0x7F || c == ',') return false;
  }
  return true;
}

// The line's content shown in an error: printable, and not too long.
std::string shown(const std::string& line) {
  constexpr size_t kShownLength = 60;
  std::string text;
  for (char c : line.substr(0, kShownLength)) {
    auto byte = static_cast<unsigned char>(c);
    text += byte < ' ' || byte >= 0x7F ? '?' : c;
  }
  if (line.size() > kShownLength) text += "...";
  return "'" + text + "'";
}

}  // namespace

bool TableNames::parse(const std::string& text, const std::string& source,
                       std::string* error) {
  size_t start = 0;
  for (int lineNumber = 1; start < text.size(); ++lineNumber) {
    size_t end = text.find('\n', start);
    // A last line without a line feed ends at the text's end; start then becomes size + 1, which
    // ends the loop.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // Moved on before the continue below, or a skipped line would be read forever.
    start = end + 1;
    // Dropped from line itself, not only from content, so that an error does not show the carriage
    // return as '?'.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string content = trimmedBlanks(line);
    if (content.empty() || content[0] == '#') continue;

    std::string where = source + " line " + std::to_string(lineNumber) + ": ";
    // Only the first comma separates; a further one stays in the name, where isTableName refuses
    // it.
    size_t comma = content.find(',');
    uint16_t fileId = 0;
    if (comma == std::string::npos) {
      *error = where + shown(line) + " is not fileid,CREATOR.NAME.";
      return false;
    }
    if (!readFileId(trimmedBlanks(content.substr(0, comma)), &fileId)) {
      *error = where + shown(line) + " has no file id of 0 to 65535.";
      return false;
    }
    std::string name = trimmedBlanks(content.substr(comma + 1));
    if (!isTableName(name)) {
      *error = where + shown(line) + " has no table name CREATOR.NAME.";
      return false;
    }
    // emplace never overwrites, so the first name stays. The key is the number, so "12" and "012"
    // collide.
    if (!names_.emplace(fileId, name).second) {
      *error = where + "file id " + std::to_string(fileId) +
               " is named a second time.";
      return false;
    }
  }
  return true;
}

bool TableNames::load(const std::string& path, std::string* error) {
  std::string text;
  BoundedRead read = readBoundedFile(path, kMaxNamesFileBytes, &text);
  if (read == BoundedRead::kUnreadable) {
    *error = "Cannot read the names file '" + path + "'.";
    return false;
  }
  if (read != BoundedRead::kRead) {
    *error = "The names file '" + path + "' " +
             boundedReadProblem(read, kMaxNamesFileBytes) + ".";
    return false;
  }
  return parse(text, path, error);
}

bool TableNames::find(uint16_t fileId, std::string* creator,
                      std::string* name) const {
  auto found = names_.find(fileId);
  if (found == names_.end()) return false;
  size_t dot = found->second.find('.');
  *creator = found->second.substr(0, dot);
  *name = found->second.substr(dot + 1);
  return true;
}

int TableNames::apply(Deadlock* deadlock) const {
  if (deadlock->usedDatabase || names_.empty()) return 0;
  int named = 0;
  for (DeadlockTransaction& transaction : deadlock->transactions) {
    for (DeadlockLock& lock : transaction.locks) {
      if (lock.lockType != kTableLock || lock.table.known) continue;
      // find writes its outputs only when it has a name, so a lock without a noted one keeps its
      // table as it was.
      if (find(lock.fileId, &lock.table.creator, &lock.table.name)) {
        lock.table.known = true;
        ++named;
      }
    }
  }
  return named;
}

std::string qualifiedName(const TableName& table) {
  return table.creator + "." + table.name;
}

std::string tableNameFor(const Deadlock& deadlock, uint16_t fileId,
                         const TableNames* names) {
  const TableName* table = tableNameOf(deadlock, fileId);
  // A name known in the deadlock itself goes before the noted one.
  if (table != nullptr && table->known) return qualifiedName(*table);
  std::string creator, name;
  if (names != nullptr && !deadlock.usedDatabase &&
      names->find(fileId, &creator, &name)) {
    return creator + "." + name;
  }
  return "";
}
