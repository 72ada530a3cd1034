// Files and directories for tests: whole files read and written in one
// call, and temporary directories that are removed with everything in them
// when the test is done with them.
#ifndef VORNKAPE_TESTS_SUPPORT_TEST_FILES_H_
#define VORNKAPE_TESTS_SUPPORT_TEST_FILES_H_

#include <string>

// A fresh empty directory under $TMPDIR (or /tmp), mode 0700; "" when none
// could be made. The caller removes it (or uses TempDirectory instead).
std::string makeTempDirectory();

// Every byte of the file at path; "" when it cannot be read.
std::string readFile(const std::string& path);
// Makes or replaces the file at path with exactly contents.
void writeFile(const std::string& path, const std::string& contents);
bool fileExists(const std::string& path);

// Removes path and, when it is a directory, everything in it; whatever
// cannot be removed (or does not exist) is left as it is.
void removeTree(const std::string& path);

// A fresh empty directory (makeTempDirectory) for the lifetime of the
// object: the destructor removes it with everything in it, also when the
// test failed on the way. valid() is false when none could be made.
class TempDirectory {
 public:
  TempDirectory() : path_(makeTempDirectory()) {}
  ~TempDirectory() {
    if (!path_.empty()) removeTree(path_);
  }
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;

  bool valid() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  // The path of name inside the directory.
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

#endif  // VORNKAPE_TESTS_SUPPORT_TEST_FILES_H_
