// Graphviz draws every DOT file the tool writes: each one the golden cases
// hold (the outputs of their runs, compared byte for byte there) and one
// written from a deadlock whose table name holds every byte value. Needs
// graphviz's `dot` (scripts/install-deps installs it); without it the test
// is skipped with a message.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "report/analysis/summary.h"
#include "report/writers/dot_writer.h"
#include "tests/support/test_files.h"
#include "tests/support/wait_fixture.h"

// Golden DOT files and one written here by DotWriter take the same path: expectDrawn runs dot on
// the file through draw and accepts it on exit status 0, silence on standard error and an SVG
// element in the output. The fixture finds dot on PATH before a test body runs and owns the
// temporary directory for the drawing and the captured messages. The environment declared here is
// handed to the spawned dot.
extern char** environ;

namespace {

const std::string kCasesDir =
    std::string(VORNKAPE_SOURCE_DIR) + "/tests/e2e/cases";

// The path of program on PATH, or "".
std::string onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  // The bound is inclusive because end falls back to the length for the last entry, which puts
  // start one past it. "/usr/bin:/bin" (13 characters) gives ends 8 and 13, then start 14 stops
  // the loop.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + program;
    if (fileExists(candidate)) return candidate;
    start = end + 1;
  }
  return "";
}

struct Drawing {
  // Stays -1 when dot could not be started, and is set to -1 when it did not exit by itself, for
  // example on a signal.
  int status = -1;
  std::string messages;  // what dot wrote to standard error
};

// Runs `dot -Tsvg file -o svg`, standard error into errors.
Drawing draw(const std::string& dot, const std::string& file,
             const std::string& svg, const std::string& errors) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The redirection takes place in the child alone. O_TRUNC empties the file, so the messages of
  // the file drawn before do not count against this one.
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> args = {dot, "-Tsvg", file, "-o", svg};
  // These pointers refer to the strings in args, so args must stay unchanged until the spawn. The
  // null pointer ends the list, as posix_spawn requires.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  Drawing d;
  if (posix_spawn(&pid, dot.c_str(), &actions, nullptr, argv.data(), environ) ==
      0) {
    int status = 0;
    waitpid(pid, &status, 0);
    d.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  d.messages = readFile(errors);
  return d;
}

// A case without an expected/files folder is passed over. If the cases directory cannot be opened
// the list is empty, which the calling test treats as a failure.
std::vector<std::string> goldenDotFiles() {
  std::vector<std::string> files;
  DIR* cases = opendir(kCasesDir.c_str());
  if (cases == nullptr) return files;
  while (dirent* c = readdir(cases)) {
    std::string dir = kCasesDir + "/" + c->d_name + "/expected/files";
    DIR* outputs = opendir(dir.c_str());
    if (outputs == nullptr) continue;
    while (dirent* f = readdir(outputs)) {
      std::string name = f->d_name;
      if (name.size() > 4 && name.substr(name.size() - 4) == ".dot") {
        files.push_back(dir + "/" + name);
      }
    }
    closedir(outputs);
  }
  closedir(cases);
  return files;
}

class DotRenderTest : public testing::Test {
 protected:
  void SetUp() override {
    dot_ = onPath("dot");
    if (dot_.empty()) {
      // A skip in SetUp keeps the test body from running, so dot_ is not empty in a body that
      // runs.
      GTEST_SKIP() << "graphviz's dot is not on PATH: scripts/install-deps "
                      "installs it";
    }
    ASSERT_TRUE(work_.valid());
  }
  void expectDrawn(const std::string& file) {
    Drawing d = draw(dot_, file, work_.file("out.svg"), work_.file("errors"));
    EXPECT_EQ(d.status, 0) << file << "\n" << d.messages;
    EXPECT_EQ(d.messages, "") << file;
    EXPECT_NE(readFile(work_.file("out.svg")).find("<svg"), std::string::npos)
        << file;
  }

  std::string dot_;
  TempDirectory work_;
};

TEST_F(DotRenderTest, EveryDotFileOfTheGoldenCases) {
  std::vector<std::string> files = goldenDotFiles();
  ASSERT_FALSE(files.empty()) << "no golden case holds a DOT file";
  for (const std::string& file : files) expectDrawn(file);
}

TEST_F(DotRenderTest, TableNameWithEveryByteValue) {
  std::string name;
  // Appending byte by byte puts the zero byte into the string too, which a C string literal would
  // end at.
  for (int b = 0; b < 256; ++b) name += static_cast<char>(b);
  const LockLine t = table(14), r = row(14, 1, 2);
  DeadlockLock named = held(t, 2);
  named.table.known = true;
  named.table.creator = name;
  named.table.name = name;
  // The first party waits for the row the second holds, and the second for the table the first
  // holds, which closes the cycle.
  Deadlock d = deadlockOf(
      1, {waiter(10, 1, r, {named}), waiter(20, 2, t, {held(r, 5)})});
  std::string path = work_.file("bytes.dot");
  FILE* out = std::fopen(path.c_str(), "w");
  ASSERT_NE(out, nullptr);
  DotWriter writer(out);
  writer.write(d, analyseWaits(d));
  writer.finish(Summary{});
  // Closing flushes the buffered text, so the file is whole before it is read back and drawn.
  std::fclose(out);
  std::string text = readFile(path);
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    // Of the 256 byte values put in, the control bytes other than newline and those from 0x7F up
    // must not reach the file raw. Even a tab fails here.
    ASSERT_TRUE(byte == '\n' || (byte >= 0x20 && byte < 0x7F))
        << "byte " << static_cast<int>(byte) << " in the DOT file";
  }
  expectDrawn(path);
}

}  // namespace
