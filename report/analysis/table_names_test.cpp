/*
 * Checks the parsing, loading and applying of noted table names through the public methods of
 * TableNames. The parse tests feed text directly and compare whole error messages, so a changed
 * wording or line number fails them. The load tests use real paths, among them a FIFO, a directory
 * and files stretched to the size limit. The last test applies names to a deadlock built in
 * memory, first without and then with a database.
 */
#include "report/analysis/table_names.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/deadlock_values.h"
#include "tests/support/test_files.h"

namespace {

// Gives "-" for a file id without a name; no stored name can equal it, since each contains a dot.
std::string nameOf(const TableNames& names, uint16_t fileId) {
  std::string creator, name;
  if (!names.find(fileId, &creator, &name)) return "-";
  return creator + "." + name;
}

// The lines cover one case each: a comment, a carriage return, an empty line, blanks around both
// fields, and the highest file id on a line that ends with the text.
TEST(TableNamesTest, ReadsNamesPassingOverCommentsBlanksAndCarriageReturns) {
  TableNames names;
  std::string error;
  ASSERT_TRUE(
      names.parse("# noted by the DBA\n"
                  "12,APPL.ORDERS\r\n"
                  "\n"
                  "  14 , APPL.STOCK  \n"
                  "65535,SYS.LAST",  // no line feed at the end
                  "names.csv", &error))
      << error;
  EXPECT_EQ(nameOf(names, 12), "APPL.ORDERS");
  EXPECT_EQ(nameOf(names, 14), "APPL.STOCK");
  EXPECT_EQ(nameOf(names, 65535), "SYS.LAST");
  EXPECT_EQ(nameOf(names, 15), "-");
}

struct BadCase {
  const char* text;
  const char* error;
};

const BadCase kBadFiles[] = {
    {"12 APPL.ORDERS\n",
     "names.csv line 1: '12 APPL.ORDERS' is not fileid,CREATOR.NAME."},
    {"12,APPL.ORDERS\nx,APPL.STOCK\n",
     "names.csv line 2: 'x,APPL.STOCK' has no file id of 0 to 65535."},
    {"65536,APPL.BIG\n",
     "names.csv line 1: '65536,APPL.BIG' has no file id of 0 to 65535."},
    {"-1,APPL.NEG\n",
     "names.csv line 1: '-1,APPL.NEG' has no file id of 0 to 65535."},
    {"\n\n12,ORDERS\n",
     "names.csv line 3: '12,ORDERS' has no table name CREATOR.NAME."},
    {"12,APPL.ORD ERS\n",
     "names.csv line 1: '12,APPL.ORD ERS' has no table name CREATOR.NAME."},
    {"12,A.B.C\n",
     "names.csv line 1: '12,A.B.C' has no table name CREATOR.NAME."},
    {"12,APPL.\n",
     "names.csv line 1: '12,APPL.' has no table name CREATOR.NAME."},
    {"12,APPL.ORDERS,extra\n",
     "names.csv line 1: '12,APPL.ORDERS,extra' has no table name "
     "CREATOR.NAME."},
    {"12,APPL.\x01X\n",
     "names.csv line 1: '12,APPL.?X' has no table name CREATOR.NAME."},
    {"12,APPL.ORDERS\n012,APPL.OTHER\n",
     "names.csv line 2: file id 12 is named a second time."},
};

TEST(TableNamesTest, NamesTheLineOfEveryBadEntry) {
  for (const BadCase& c : kBadFiles) {
    // A new object for each case, because parse keeps the names read before a bad line; file id 12
    // would otherwise count as a duplicate in later cases.
    TableNames names;
    std::string error;
    EXPECT_FALSE(names.parse(c.text, "names.csv", &error)) << c.text;
    EXPECT_EQ(error, c.error);
  }
}

TEST(TableNamesTest, AMissingFileIsAnError) {
  TableNames names;
  std::string error;
  EXPECT_FALSE(names.load("/nonexistent/names.csv", &error));
  EXPECT_EQ(error, "Cannot read the names file '/nonexistent/names.csv'.");
}

// A name that leads to a FIFO would keep the run waiting for a writer,
// /dev/zero or a huge file would fill memory: each is refused unread.
TEST(TableNamesTest, OnlyARegularFileOfAtMost16MiBIsRead) {
  TempDirectory dir;
  ASSERT_TRUE(dir.valid());
  ASSERT_EQ(mkfifo(dir.file("fifo.csv").c_str(), 0600), 0);
  // Both files must exist before truncate, which changes a file's length but does not create it.
  writeFile(dir.file("huge.csv"), "");
  writeFile(dir.file("limit.csv"), "12,APPL.ORDERS\n");
  // One byte over the limit. Growing a file this way fills it with NUL bytes without writing them
  // out here.
  ASSERT_EQ(truncate(dir.file("huge.csv").c_str(), (16 << 20) + 1), 0);
  ASSERT_EQ(truncate(dir.file("limit.csv").c_str(), 16 << 20), 0);
  const struct {
    std::string path;
    std::string error;  // "" when it is read
  } cases[] = {
      {dir.file("fifo.csv"),
       "The names file '" + dir.file("fifo.csv") + "' is not a regular file."},
      {"/dev/zero", "The names file '/dev/zero' is not a regular file."},
      {dir.path(),
       "The names file '" + dir.path() + "' is not a regular file."},
      {dir.file("huge.csv"), "The names file '" + dir.file("huge.csv") +
                                 "' is larger than 16777216 bytes."},
      // At the limit it is read: the NUL bytes after the name are one
      // bad line.
      {dir.file("limit.csv"), dir.file("limit.csv") + " line 2: '" +
                                  std::string(60, '?') +
                                  "...' is not fileid,CREATOR.NAME."},
  };
  // Every case expects load to fail, also the file at the limit: that one is read, and it is parse
  // that refuses it.
  for (const auto& c : cases) {
    TableNames names;
    std::string error;
    EXPECT_FALSE(names.load(c.path, &error)) << c.path;
    EXPECT_EQ(error, c.error);
  }
}

TEST(TableNamesTest, NamesTheTableLocksOfARunWithoutDatabase) {
  TableNames names;
  std::string error;
  ASSERT_TRUE(names.parse("12,APPL.ORDERS\n1,OTHER.BOOT\n", "n", &error));
  Deadlock d = deadlockOf(
      0, 0, 1,
      {partyOf(1, 1, 12, 5, 1,
               {tableLockOf(1, 1, "SYSKEL.SYSBOOT"), tableLockOf(12, 2),
                rowLockOf(12, 5, 1, 5), tableLockOf(13, 2)})});
  // One of the four locks is named: file id 1 already has a name, the second lock takes the noted
  // one, the row lock is passed over for its type, and nothing is noted for file id 13.
  EXPECT_EQ(names.apply(&d), 1);
  const auto& locks = d.transactions[0].locks;
  // A name already known (file id 1) is not replaced.
  EXPECT_EQ(locks[0].table.creator + "." + locks[0].table.name,
            "SYSKEL.SYSBOOT");
  EXPECT_TRUE(locks[1].table.known);
  EXPECT_EQ(locks[1].table.creator, "APPL");
  EXPECT_EQ(locks[1].table.name, "ORDERS");
  // The noted name chooses no row layout.
  EXPECT_EQ(locks[1].table.catalogIndex, -1);
  EXPECT_FALSE(locks[3].table.known);

  // With a database the catalog's answers stand.
  Deadlock withDatabase = d;
  withDatabase.usedDatabase = true;
  // The lock gets a noted file id and a fresh table value, so that usedDatabase is the only thing
  // left that can keep apply from naming it.
  withDatabase.transactions[0].locks[3].fileId = 12;
  withDatabase.transactions[0].locks[3].table = TableName();
  EXPECT_EQ(names.apply(&withDatabase), 0);
  EXPECT_FALSE(withDatabase.transactions[0].locks[3].table.known);
}

}  // namespace
