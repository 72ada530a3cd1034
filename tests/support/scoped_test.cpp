// The scoped helpers bring back what a test changed, also when it changed
// it again on the way.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "tests/support/scoped_env.h"
#include "tests/support/test_files.h"

namespace {

constexpr char kName[] = "VORNKAPE_SCOPED_TEST";

std::string valueOf(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "<unset>";
}

TEST(ScopedEnvTest, BringsBackTheValueFromBefore) {
  const struct {
    const char* before;  // nullptr: unset before the scope
    const char* inside;
    const char* later;  // set() again inside the scope
  } cases[] = {
      {nullptr, "a", nullptr},   {nullptr, nullptr, "b"}, {"old", "a", "b"},
      {"old", nullptr, nullptr}, {"", "a", "old"},
  };
  for (const auto& c : cases) {
    if (c.before != nullptr) {
      setenv(kName, c.before, 1);
    } else {
      unsetenv(kName);
    }
    std::string before = valueOf(kName);
    {
      ScopedEnv scope(kName, c.inside);
      EXPECT_EQ(valueOf(kName), c.inside ? c.inside : "<unset>");
      scope.set(c.later);
      EXPECT_EQ(valueOf(kName), c.later ? c.later : "<unset>");
    }
    EXPECT_EQ(valueOf(kName), before);
  }
  unsetenv(kName);
}

TEST(ScopedTimeZoneTest, TakesTheZoneIntoUseAndBack) {
  ScopedTimeZone outer("UTC0");
  time_t noon = 12 * 3600;
  struct tm fields;
  {
    ScopedTimeZone inner("XXX-3");
    localtime_r(&noon, &fields);
    EXPECT_EQ(fields.tm_hour, 15);
  }
  localtime_r(&noon, &fields);
  EXPECT_EQ(fields.tm_hour, 12);
  EXPECT_EQ(valueOf("TZ"), "UTC0");
}

// The directory goes with everything in it, whatever the test did to the
// permissions inside.
TEST(TempDirectoryTest, RemovesItselfWithEverythingInIt) {
  std::string path;
  {
    TempDirectory dir;
    ASSERT_TRUE(dir.valid());
    path = dir.path();
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    writeFile(dir.file("sub/file"), "x");
    ASSERT_EQ(mkdir(dir.file("closed").c_str(), 0755), 0);
    writeFile(dir.file("closed/file"), "x");
    ASSERT_EQ(chmod(dir.file("closed").c_str(), 0), 0);
    EXPECT_TRUE(fileExists(dir.file("sub/file")));
  }
  EXPECT_FALSE(fileExists(path));
}

}  // namespace
