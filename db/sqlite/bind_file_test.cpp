/*
 * Checks the package's path from source text through parsePackageSource, writeBindFile and
 * readBindFile, and that damaged input is refused at both reading steps. One small source,
 * kSource, feeds the round trip, the token comparisons and the damaged files; the latter are made
 * by altering a bind file that was just written, so they follow the format without a stored copy.
 */
#include "db/sqlite/bind_file.h"

#include <gtest/gtest.h>

namespace {

// Section numbers need not be consecutive, and the input list may be empty, as in section 4. The
// first line is a plain comment, since it does not open a section.
constexpr char kSource[] =
    "-- a package\n"
    "-- section 1 in 500:2 out 460:9 460:19\n"
    "SELECT a, b\n"
    "  FROM t WHERE c = ?1;\n"
    "\n"
    "-- section 4 in out 460:27\n"
    "SELECT 'x';\n";

TEST(BindFile, SourceToBindFileAndBack) {
  BindPackage package;
  std::string error;
  ASSERT_TRUE(parsePackageSource(kSource, &package, &error)) << error;
  ASSERT_EQ(package.sections.size(), 2u);
  // The line break and the indentation after it become one blank, and the closing ';' is dropped.
  EXPECT_EQ(package.sections[0].sql, "SELECT a, b FROM t WHERE c = ?1");
  EXPECT_EQ(package.sections[0].inputs.size(), 1u);
  EXPECT_EQ(package.sections[0].outputs[1].length, 19);
  EXPECT_TRUE(package.sections[1].inputs.empty());
  EXPECT_EQ(package.token.size(), 8u);

  BindPackage read;
  ASSERT_TRUE(readBindFile(writeBindFile(package), &read, &error)) << error;
  EXPECT_EQ(read.token, package.token);
  EXPECT_EQ(read.header, "VKPKG001");
  EXPECT_EQ(read.creator, "NULLID");
  EXPECT_EQ(read.name, "VORNBIND");
  ASSERT_EQ(read.sections.size(), 2u);
  EXPECT_EQ(read.sections[0].sql, package.sections[0].sql);
  EXPECT_EQ(read.sections[1].outputs[0].sqlType, 460);
}

TEST(BindFile, TokenFollowsTheStatements) {
  BindPackage a;
  BindPackage b;
  BindPackage c;
  std::string error;
  std::string changed = kSource;
  changed.replace(changed.find("'x'"), 3, "'y'");
  std::string retyped = kSource;
  // Only a declared length changes here, from 27 to 26, while the SQL stays the same: the token
  // must cover the host variables as well as the statements.
  retyped.replace(retyped.find("460:27"), 6, "460:26");
  ASSERT_TRUE(parsePackageSource(kSource, &a, &error));
  ASSERT_TRUE(parsePackageSource(changed, &b, &error));
  ASSERT_TRUE(parsePackageSource(retyped, &c, &error));
  EXPECT_NE(a.token, b.token);
  EXPECT_NE(a.token, c.token);
  // Comments and layout of the source do not change the token.
  BindPackage d;
  ASSERT_TRUE(parsePackageSource(
      std::string("-- another comment\n") + kSource + "\n\n", &d, &error));
  EXPECT_EQ(a.token, d.token);
}

TEST(BindFile, MalformedSourcesAreRefused) {
  static const struct {
    const char* why;
    const char* source;
  } cases[] = {
      {"no section", "-- nothing\n"},
      {"statement without ';'", "-- section 1 in out 460:2\nSELECT 1\n"},
      {"';' missing before the next section",
       "-- section 1 in out 460:2\nSELECT 1\n-- section 2 in out 460:2\n"
       "SELECT 2;\n"},
      {"section given twice",
       "-- section 1 in out 460:2\nSELECT 1;\n-- section 1 in out 460:2\n"
       "SELECT 2;\n"},
      {"statement outside a section", "SELECT 1;\n"},
      {"no out list", "-- section 1 in 500:2\nSELECT 1;\n"},
      {"bad declaration", "-- section 1 in 500 out 460:2\nSELECT 1;\n"},
      {"zero length", "-- section 1 in out 460:0\nSELECT 1;\n"},
      {"section 0", "-- section 0 in out 460:2\nSELECT 1;\n"},
      {"empty statement", "-- section 1 in out 460:2\n;\n"},
  };
  for (const auto& c : cases) {
    BindPackage package;
    // Declared anew for each case, so a reason left by an earlier one cannot satisfy the check
    // that error is filled.
    std::string error;
    EXPECT_FALSE(parsePackageSource(c.source, &package, &error)) << c.why;
    EXPECT_FALSE(error.empty()) << c.why;
  }
}

TEST(BindFile, DamagedBindFilesAreRefused) {
  BindPackage package;
  std::string error;
  ASSERT_TRUE(parsePackageSource(kSource, &package, &error));
  std::string good = writeBindFile(package);
  std::string edited = good;
  // The replacement has the same length, so the file keeps its size and line structure and only
  // its contents can give the edit away.
  edited.replace(edited.find("FROM t"), 6, "FROM u");
  // Searches from the back, so that only the final line is removed even if a statement contained
  // "end ".
  std::string noEnd = good.substr(0, good.rfind("end "));
  const struct {
    const char* why;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"cut in the middle", good.substr(0, good.size() / 2)},
      {"no end line", noEnd},
      {"end line cut", good.substr(0, good.size() - 3)},
      {"statement edited", edited},
      {"lower-case checksum", noEnd + "end " +
                                  [&] {
                                    // Skips the four characters of "end " and takes the 16 hex
                                    // digits. The value stays the same and only the spelling
                                    // changes, so this case relies on the checksum of kSource
                                    // holding at least one letter; digits have no lower case.
                                    std::string sum =
                                        good.substr(good.rfind("end ") + 4, 16);
                                    for (char& ch : sum) ch = tolower(ch);
                                    return sum;
                                  }() +
                                  "\n"},
  };
  for (const auto& c : cases) {
    BindPackage read;
    EXPECT_FALSE(readBindFile(c.text, &read, &error)) << c.why;
  }
}

}  // namespace
