/*
 * Drives OutputFile on real files, links and devices, and compares what a reader of the directory
 * sees before commit(), after it and after an abandoned run. The usual path is open(), a write
 * through stream(), then commit(), with the target's text and the directory's names checked around
 * those steps. Several tests run over one shared table, once with an unnamed temporary file and
 * once with a named one. Small helpers list names, read links and take inode numbers, since much
 * of what is promised concerns names and identity rather than contents.
 */
#include "base/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_files.h"

namespace {

// A directory that cannot be opened gives an empty list, the same as an empty one. The names come
// in readdir's order, which is unspecified, so callers compare a count or a single name.
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  return names;
}

// The names in dir that are temporary files.
std::vector<std::string> temporariesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const std::string& name : namesIn(dir)) {
    // With position 0, rfind can match at the start of the name and nowhere else, which makes this
    // a "starts with" test. The six characters after the prefix are not checked.
    if (name.rfind(kTemporaryNamePrefix, 0) == 0) names.push_back(name);
  }
  return names;
}

// Gives -1 when stat fails. Links are followed, so the number is that of the file a write through
// the name would reach.
int inodeOf(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_ino) : -1;
}

// Both ways of making the temporary file: without a name where the file
// system allows it, and under a temporary name.
const struct {
  const char* what;
  bool unnamed;
  // The 0 of the unnamed row holds where the temporary directory's file system has unnamed files;
  // elsewhere the file would show its temporary name.
  size_t namesWhileWriting;  // temporary names beside the target
} kTemporaryKinds[] = {
    {"unnamed", true, 0},
    {"named", false, 1},
};

TEST(OutputFileTest, TheTargetChangesOnlyAtCommit) {
  for (const auto& kind : kTemporaryKinds) {
    TempDirectory temp;
    const std::string target = temp.path() + "/out.txt";
    writeFile(target, "old\n");
    // chmod is not subject to the umask, so the bits are exactly 0640. They differ from the
    // temporary file's 0600, so a commit that left those in place would be noticed below.
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    {
      // The inner block ends this object's life without a commit, so its destructor abandons the
      // file before the checks that follow the brace.
      OutputFile file(kind.unnamed);
      std::string reason;
      ASSERT_TRUE(file.open(target, &reason)) << kind.what << ": " << reason;
      EXPECT_TRUE(file.replacesTarget()) << kind.what;
      std::fputs("new\n", file.stream());
      // Moves the text out of the stream's buffer into the temporary file. Without it the old
      // contents of the target would prove little, as the new ones would still be in memory.
      std::fflush(file.stream());
      EXPECT_EQ(readFile(target), "old\n") << kind.what << ": not committed";
      EXPECT_EQ(temporariesIn(temp.path()).size(), kind.namesWhileWriting)
          << kind.what;
    }
    EXPECT_EQ(readFile(target), "old\n") << kind.what << ": abandoned";
    EXPECT_EQ(namesIn(temp.path()), std::vector<std::string>{"out.txt"})
        << kind.what;

    OutputFile file(kind.unnamed);
    std::string reason;
    ASSERT_TRUE(file.open(target, &reason)) << kind.what << ": " << reason;
    std::fputs("new\n", file.stream());
    ASSERT_TRUE(file.commit(&reason)) << kind.what << ": " << reason;
    EXPECT_EQ(readFile(target), "new\n") << kind.what;
    EXPECT_EQ(namesIn(temp.path()), std::vector<std::string>{"out.txt"})
        << kind.what;
    struct stat info;
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    // The mask drops the file type and keeps the permission, set-id and sticky bits: 0100640 &
    // 07777 is 0640.
    EXPECT_EQ(info.st_mode & 07777, 0640u) << kind.what << ": the old bits";
  }
}

// A name of the longest length a file may have is written like any other;
// one byte more is refused as the system refuses it.
TEST(OutputFileTest, ANameAsLongAsAFileNameMayBeIsWritten) {
  for (const auto& kind : kTemporaryKinds) {
    TempDirectory temp;
    // NAME_MAX bounds the last part of the path alone, not the directory before it. On Linux it is
    // 255, so the name below with one more "r" has 256 bytes and fails at open().
    const std::string longest = temp.path() + "/" + std::string(NAME_MAX, 'r');
    OutputFile file(kind.unnamed);
    std::string reason;
    ASSERT_TRUE(file.open(longest, &reason)) << kind.what << ": " << reason;
    std::fputs("new\n", file.stream());
    ASSERT_TRUE(file.commit(&reason)) << kind.what << ": " << reason;
    EXPECT_EQ(readFile(longest), "new\n") << kind.what;

    OutputFile tooLong(kind.unnamed);
    EXPECT_FALSE(tooLong.open(longest + "r", &reason)) << kind.what;
    EXPECT_EQ(reason, "File name too long") << kind.what;
  }
}

// The report goes out in blocks of the stream's buffer: less than a buffer
// stays in memory until commit, more is all on the disk after it.
TEST(OutputFileTest, TheTemporaryFileIsWrittenInLargeBlocks) {
  TempDirectory temp;
  const std::string target = temp.path() + "/out.txt";
  OutputFile file;
  std::string reason;
  ASSERT_TRUE(file.open(target, &reason)) << reason;
  std::string temporary;
  for (const std::string& name : namesIn(temp.path())) {
    temporary = temp.path() + "/" + name;
  }
  // Half a buffer, 32768 bytes, fits in the stream without filling it.
  const std::string block(kOutputBufferBytes / 2, 'a');
  std::fwrite(block.data(), 1, block.size(), file.stream());
  EXPECT_EQ(readFile(temporary), "") << "still in the stream's buffer";

  std::string written = block;
  for (int i = 0; i < 7; ++i) {
    // 65536 / 3 is 21845, so the seven pieces are 21845 to 21851 bytes, 152936 together. With the
    // first block that makes 185704: two full buffers and 54632 bytes, so commit() has a partial
    // buffer to write too. The sizes make pieces straddle buffer borders, and a letter for each
    // piece shows a lost or swapped part.
    std::string more(kOutputBufferBytes / 3 + i, static_cast<char>('b' + i));
    std::fwrite(more.data(), 1, more.size(), file.stream());
    written += more;
  }
  ASSERT_TRUE(file.commit(&reason)) << reason;
  EXPECT_EQ(readFile(target), written);
}

// A flush of the data made while it was written that failed fails the
// commit, though the last flush succeeds: the target keeps its old
// contents.
std::atomic<bool> flushFailed{false};
// Fails as fsync does, with -1 and errno. The flag is set before the return, so the waiting test
// may call commit() while this call is still finishing, and the failure has to be reported even
// then.
int failingFlush(int) {
  flushFailed = true;
  errno = EIO;
  return -1;
}

TEST(OutputFileTest, AFailedFlushWhileWritingFailsTheCommit) {
  TempDirectory temp;
  const std::string target = temp.path() + "/out.txt";
  writeFile(target, "old\n");
  // A step of 1 byte makes the four bytes written below enough to call for a flush.
  OutputFile file(failingFlush, 1);
  std::string reason;
  ASSERT_TRUE(file.open(target, &reason)) << reason;
  std::fputs("new\n", file.stream());
  // The file grows only when the stream hands over its bytes; four bytes would otherwise wait in
  // the buffer until commit().
  std::fflush(file.stream());
  // Bounds the wait, so that a flush that is never called fails the assertion after 30 seconds
  // instead of hanging the test. The steady clock is not moved by changes to the system time.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!flushFailed && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(flushFailed);
  EXPECT_FALSE(file.commit(&reason));
  // The error number of the earlier flush has to survive until commit(), since a later flush would
  // not bring it back.
  EXPECT_EQ(reason, std::strerror(EIO));
  EXPECT_EQ(readFile(target), "old\n");
  EXPECT_EQ(namesIn(temp.path()).size(), 1u) << "the temporary file removed";
}

TEST(OutputFileTest, TargetsThatCannotBeOpenedSayWhy) {
  TempDirectory temp;
  const struct {
    std::string target;
    const char* reason;
  } kCases[] = {
      {temp.path() + "/no-such-dir/out.txt", "No such file or directory"},
      {temp.path() + "/file/out.txt", "Not a directory"},
      {"", "No such file or directory"},
      {temp.path() + "/loop", "Too many levels of symbolic links"},
      {temp.path() + "/to-no-dir", "No such file or directory"},
  };
  writeFile(temp.path() + "/file", "");
  // The link names itself, so following it never ends and the system gives ELOOP.
  ASSERT_EQ(symlink("loop", (temp.path() + "/loop").c_str()), 0);
  // A link to a missing file would be accepted and its target made; here the directory of the
  // target is missing as well, which is an error.
  ASSERT_EQ(
      symlink("no-such-dir/out.txt", (temp.path() + "/to-no-dir").c_str()), 0);
  for (const auto& c : kCases) {
    OutputFile file;
    std::string reason;
    EXPECT_FALSE(file.open(c.target, &reason)) << c.target;
    EXPECT_EQ(reason, c.reason) << c.target;
  }
  // The three names are the ones made above: file, loop and to-no-dir.
  EXPECT_EQ(namesIn(temp.path()).size(), 3u) << "nothing made";
}

// Covers a device that accepts what it is given and one where writes fail with ENOSPC.
TEST(OutputFileTest, ANonRegularTargetIsWrittenDirectly) {
  OutputFile file;
  std::string reason;
  ASSERT_TRUE(file.open("/dev/null", &reason)) << reason;
  std::fputs("gone\n", file.stream());
  EXPECT_TRUE(file.commit(&reason)) << reason;

  OutputFile full;
  ASSERT_TRUE(full.open("/dev/full", &reason)) << reason;
  // The text goes into the stream's buffer, so the device's refusal first appears when commit()
  // flushes it. That is why the return value here says nothing.
  std::fputs("no room\n", full.stream());
  EXPECT_FALSE(full.commit(&reason));
  EXPECT_EQ(reason, "No space left on device");
}

std::string linkOf(const std::string& path) {
  char to[PATH_MAX];
  // readlink does not end the text with a zero byte, so the string is built from the returned
  // length. It fails on a regular file, so a link that was replaced by one no longer compares
  // equal to its old text.
  ssize_t length = readlink(path.c_str(), to, sizeof to);
  return length < 0 ? "" : std::string(to, static_cast<size_t>(length));
}

// A name that is a link writes the file the link points at; the link stays
// as it was.
TEST(OutputFileTest, ALinkIsFollowedToItsFile) {
  TempDirectory temp;
  const std::string dir = temp.path();
  mkdir((dir + "/sub").c_str(), 0755);
  const struct {
    const char* what;
    const char* link;  // made in dir
    std::string pointsAt;
    const char* written;  // the file the run writes, in dir
  } kCases[] = {
      {"a relative link", "rel", "sub/target.txt", "sub/target.txt"},
      {"a link from another directory", "sub/up", "../top.txt", "top.txt"},
      {"a chain of links", "chain", "rel", "sub/target.txt"},
      {"an absolute link", "abs", dir + "/sub/target.txt", "sub/target.txt"},
      {"a link to no file yet", "dangling", "sub/new.txt", "sub/new.txt"},
  };
  for (const auto& c : kCases) {
    // The links are made once, ahead of both kinds, because symlink fails on a name that exists.
    // The chain row needs the rel link of an earlier row.
    ASSERT_EQ(symlink(c.pointsAt.c_str(), (dir + "/" + c.link).c_str()), 0);
  }
  for (const auto& kind : kTemporaryKinds) {
    for (const auto& c : kCases) {
      writeFile(dir + "/sub/target.txt", "old\n");
      OutputFile file(kind.unnamed);
      std::string reason;
      ASSERT_TRUE(file.open(dir + "/" + c.link, &reason)) << c.what << reason;
      EXPECT_TRUE(file.replacesTarget()) << c.what;
      std::fputs("new\n", file.stream());
      ASSERT_TRUE(file.commit(&reason)) << c.what << ": " << reason;
      EXPECT_EQ(readFile(dir + "/" + c.written), "new\n")
          << kind.what << ", " << c.what;
      EXPECT_EQ(linkOf(dir + "/" + c.link), c.pointsAt) << c.what;
      EXPECT_TRUE(temporariesIn(dir).empty()) << c.what;
      // The temporary file belongs in the directory of the target, which for most rows is sub and
      // not the link's own, so both are searched.
      EXPECT_TRUE(temporariesIn(dir + "/sub").empty()) << c.what;
    }
  }
}

TEST(OutputFileTest, ALinkToADeviceWritesTheDevice) {
  TempDirectory temp;
  const std::string link = temp.path() + "/null";
  ASSERT_EQ(symlink("/dev/null", link.c_str()), 0);
  OutputFile file;
  std::string reason;
  ASSERT_TRUE(file.open(link, &reason)) << reason;
  // What counts is the file at the end of the link. Replacing would put a regular file where a
  // device was meant.
  EXPECT_FALSE(file.replacesTarget());
  std::fputs("gone\n", file.stream());
  EXPECT_TRUE(file.commit(&reason)) << reason;
  EXPECT_EQ(linkOf(link), "/dev/null");
  EXPECT_EQ(namesIn(temp.path()), std::vector<std::string>{"null"});
}

// A run killed outright leaves its temporary file under its temporary
// name; the next file opened in that directory removes it, and only it.
TEST(OutputFileTest, TemporaryFilesOfDeadRunsAreRemoved) {
  const struct {
    const char* name;
    bool removed;
    // More than a label for messages: the loop below finds the other user's row by this text, so
    // the two must stay the same.
    const char* why;
  } kCases[] = {
      {".vornkape.Ab12Cd", true, "a dead run's"},
      {".vornkape.Xy34Zw", false, "held by a live run"},
      {".vornkape.Short", false, "five letters"},
      {".vornkape.Ab12Cd7", false, "seven letters"},
      {".vornkape.Ab-2Cd", false, "no letter or digit"},
      {".out.txt.Ab12Cd", false, "not a temporary name of this tool"},
      {".vornkape.Folder", false, "a directory"},
      {".vornkape.Other1", false, "another user's"},
  };
  for (const auto& kind : kTemporaryKinds) {
    TempDirectory temp;
    for (const auto& c : kCases) writeFile(temp.file(c.name), "partial");
    // The loop above made a regular file for each row, so this one is turned into a directory. Its
    // name has the right form, six letters after the prefix, and its type alone must protect it.
    ASSERT_EQ(std::remove(temp.file(".vornkape.Folder").c_str()), 0);
    ASSERT_EQ(mkdir(temp.file(".vornkape.Folder").c_str(), 0700), 0);
    // Giving a file away needs privilege. When chown fails, or the test itself runs as user 65534,
    // the file is the user's own and may rightly be removed, so the row is skipped.
    bool otherUser =
        chown(temp.file(".vornkape.Other1").c_str(), 65534, 65534) == 0 &&
        geteuid() != 65534;
    int live = ::open(temp.file(".vornkape.Xy34Zw").c_str(), O_RDONLY);
    ASSERT_GE(live, 0);
    // An flock belongs to the open file, not to the process, so a second open() of the same name
    // in this process meets the lock as another run would. The descriptor must stay open until the
    // names have been checked.
    ASSERT_EQ(flock(live, LOCK_EX), 0);

    OutputFile file(kind.unnamed);
    std::string reason;
    // The dead runs' files are removed by open(), so the names are checked before commit().
    ASSERT_TRUE(file.open(temp.file("out.txt"), &reason)) << reason;
    for (const auto& c : kCases) {
      if (std::string(c.why) == "another user's" && !otherUser) continue;
      EXPECT_EQ(fileExists(temp.file(c.name)), !c.removed)
          << kind.what << ": " << c.name << ", " << c.why;
    }
    ASSERT_TRUE(file.commit(&reason)) << reason;
    close(live);
  }
}

// Where a regular file may be written but not replaced, it is written in
// place: the same file, its old contents gone at open().
TEST(OutputFileTest, AFileThatCannotBeReplacedIsWrittenInPlace) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for another user's file";
  TempDirectory temp;
  const std::string sticky = temp.file("sticky");
  ASSERT_EQ(mkdir(sticky.c_str(), 0777), 0);
  // The mode given to mkdir is cut by the umask; chmod sets the sticky bit and the full
  // permissions exactly.
  ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
  // Directory and file both go to another user, because owning either one would allow the file to
  // be replaced.
  ASSERT_EQ(chown(sticky.c_str(), 65534, 65534), 0);
  writeFile(sticky + "/report.txt", "old\n");
  ASSERT_EQ(chown((sticky + "/report.txt").c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod((sticky + "/report.txt").c_str(), 0666), 0);
  writeFile(temp.file("mounted.txt"), "old\n");
  writeFile(temp.file("other.txt"), "other\n");
  // Binds other.txt over mounted.txt, and a rename onto a mount point fails with EBUSY. Some
  // environments refuse the mount even to root, so its result decides whether that case runs.
  bool mounted =
      mount(temp.file("other.txt").c_str(), temp.file("mounted.txt").c_str(),
            nullptr, MS_BIND, nullptr) == 0;
  const struct {
    const char* what;
    std::string target;
  } kCases[] = {
      {"another user's file in a sticky directory", sticky + "/report.txt"},
      {"a mount point", temp.file("mounted.txt")},
  };
  for (const auto& c : kCases) {
    if (c.target == temp.file("mounted.txt") && !mounted) {
      std::cerr << "no bind mount here: " << c.what << " not tried\n";
      continue;
    }
    // Taken before open(). For the mount point it is the inode of other.txt, the file seen through
    // the mount.
    int inode = inodeOf(c.target);
    OutputFile file;
    std::string reason;
    ASSERT_TRUE(file.open(c.target, &reason)) << c.what << ": " << reason;
    EXPECT_FALSE(file.replacesTarget()) << c.what;
    EXPECT_EQ(readFile(c.target), "") << c.what << ": emptied at open";
    std::fputs("new\n", file.stream());
    EXPECT_TRUE(file.commit(&reason)) << c.what << ": " << reason;
    EXPECT_EQ(readFile(c.target), "new\n") << c.what;
    EXPECT_EQ(inodeOf(c.target), inode) << c.what << ": the same file";
  }
  // A mount point cannot be unlinked while it is mounted, so the directory could not be cleared
  // with it in place.
  if (mounted) umount(temp.file("mounted.txt").c_str());
  EXPECT_TRUE(temporariesIn(sticky).empty());
  EXPECT_TRUE(temporariesIn(temp.path()).empty());
}

TEST(OutputFileTest, SameOutputTargetResolvesNamesOfFilesNotMadeYet) {
  TempDirectory temp;
  const std::string dir = temp.path();
  mkdir((dir + "/sub").c_str(), 0755);
  writeFile(dir + "/old.json", "");
  // The file sub/a.json is never made, so the link dangles and the two names can be matched by
  // resolving them, not by inode.
  ASSERT_EQ(symlink("sub/a.json", (dir + "/link").c_str()), 0);
  // The reverse case: two hard links have different resolved paths, and device and inode show them
  // to be one file.
  ASSERT_EQ(link((dir + "/old.json").c_str(), (dir + "/hard").c_str()), 0);
  const struct {
    std::string a, b;
    bool same;
  } kCases[] = {
      {dir + "/a.json", dir + "/./a.json", true},
      {dir + "/a.json", dir + "/sub/../a.json", true},
      {dir + "/sub/a.json", dir + "/link", true},
      {dir + "/old.json", dir + "/hard", true},
      {dir + "/a.json", dir + "/b.json", false},
      {dir + "/a.json", dir + "/sub/a.json", false},
      {dir + "/a.json", dir + "/no-dir/a.json", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(sameOutputTarget(c.a, c.b), c.same) << c.a << " " << c.b;
    // The answer must not depend on the order, though the names may differ in kind, such as a link
    // against a plain name.
    EXPECT_EQ(sameOutputTarget(c.b, c.a), c.same) << c.b << " " << c.a;
  }
  // A name relative to the working directory against its absolute name.
  char* cwd = getcwd(nullptr, 0);
  // Given a null buffer and size 0, getcwd allocates the string itself, an extension of the C
  // library, so it is freed below.
  ASSERT_NE(cwd, nullptr);
  EXPECT_TRUE(sameOutputTarget("x.json", std::string(cwd) + "/x.json"));
  std::free(cwd);
}

TEST(OutputFileTest, TargetIsOneOfComparesTheFilesThemselves) {
  TempDirectory temp;
  const std::string a = temp.path() + "/a.db";
  writeFile(a, "x");
  ASSERT_EQ(symlink("a.db", (temp.path() + "/link").c_str()), 0);
  OutputFile file;
  std::string reason;
  ASSERT_TRUE(file.open(temp.path() + "/link", &reason)) << reason;
  // The first path does not exist and must not end the search; the second is spelled unlike both
  // the link and its target, so comparing text would miss it.
  EXPECT_TRUE(
      file.targetIsOneOf({temp.path() + "/b.db", temp.path() + "/./a.db"}));
  EXPECT_FALSE(file.targetIsOneOf({temp.path() + "/b.db"}));
}

}  // namespace
