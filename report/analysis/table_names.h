// Table names a DBA has noted, for runs without a database (/N): a small
// CSV file of "fileid,CREATOR.NAME" lines read by --names.
//
// The names are put into the deadlock value as soon as it is built, as if
// the catalog had given them, so that every output (the report's table lock
// lines, the summary, the pictures, JSON Lines) shows the same name. Only a
// value built without a database takes them: with a database the catalog
// is the authority, and a name it did not give stays unknown. A name from
// the file never chooses a catalog table's row layout: row locks keep
// showing their key data as the run without names does.
//
// The file: one name a line, "12,APPL.ORDERS"; blanks around a field are
// dropped, a carriage return before the line feed too; empty lines and
// lines starting with '#' are passed over. A file id is 0 to 65535; a name
// is CREATOR.NAME, both parts non-empty, printable ASCII without blanks or
// commas. Anything else, or a file id given twice, is an error naming the
// line.
#ifndef VORNKAPE_REPORT_ANALYSIS_TABLE_NAMES_H_
#define VORNKAPE_REPORT_ANALYSIS_TABLE_NAMES_H_

#include <cstdint>
#include <map>
#include <string>

#include "report/deadlock.h"

class TableNames {
 public:
  // Reads the names in text; source names it in errors. Returns false with
  // *error a one-line message without line feed, such as "names.csv line 3:
  // 'x,APPL.ORDERS' has no file id of 0 to 65535.". The names read before a
  // bad line are kept.
  bool parse(const std::string& text, const std::string& source,
             std::string* error);

  // Reads the file at path as parse does; false with *error also when it
  // cannot be read, is not a regular file (a FIFO, a device) or is larger
  // than 16 MiB: "The names file 'x' is not a regular file.".
  bool load(const std::string& path, std::string* error);

  bool empty() const { return names_.empty(); }

  // The noted name of fileId, split at its dot, or false.
  bool find(uint16_t fileId, std::string* creator, std::string* name) const;

  // Puts the noted names into the table locks of a deadlock built without
  // a database whose name is not known yet. Returns how many it named.
  int apply(Deadlock* deadlock) const;

 private:
  std::map<uint16_t, std::string> names_;  // "CREATOR.NAME" by file id
};

// "CREATOR.NAME" of a known name.
std::string qualifiedName(const TableName& table);

// The name of fileId in deadlock as the summary and the filters use it:
// the name one of its table locks knows, else, for a deadlock built without
// a database, the name noted in names (which may be nullptr), so that a
// table only row locks name still has its noted name; "" when none.
std::string tableNameFor(const Deadlock& deadlock, uint16_t fileId,
                         const TableNames* names);

#endif  // VORNKAPE_REPORT_ANALYSIS_TABLE_NAMES_H_
