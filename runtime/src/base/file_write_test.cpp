/*
 * Runs the file writer against the real file system and checks what ends up on disk. Tests that
 * need a folder work in a TempDir: they plant files with put, call write_file_atomically or
 * check_output_path, then compare contents with read_file and the folder's exact set of names with
 * names_in, so that a leftover temporary file fails them. Related inputs sit in tables of cases,
 * and expected failures are compared by their full text. Some tests touch state of the whole
 * process, such as the file size limit, signal handling and descriptors, and have to put it back.
 */
#include "runtime/src/base/file_write.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "runtime/src/base/test_files.h"

namespace kestro {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

// Every name in the folder, so a test can see that nothing temporary is left.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// The stream is a temporary, so the file is flushed and closed when the statement ends and the
// next line can read it. A failed write isn't reported here.
void put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(FileWrite, StandardStreamNames) {
  struct Case {
    const char* path;
    std::optional<int> fd;
  };
  // A stream's name must match whole: digits are required after the folder, and nothing may follow
  // them. The last number, 1234567890, would fit a 32-bit int (at most 2147483647), so it is
  // refused for something other than overflow.
  const Case cases[] = {
      {"-", 1},
      {"/dev/stdout", 1},
      {"/dev/stderr", 2},
      {"/dev/stdin", 0},
      {"/dev/fd/7", 7},
      {"/proc/self/fd/12", 12},
      {"/dev/fd/", std::nullopt},
      {"/dev/fd/1x", std::nullopt},
      {"--", std::nullopt},
      {"./-", std::nullopt},
      {"/dev/null", std::nullopt},
      {"out.png", std::nullopt},
      {"/dev/fd/1234567890", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(standard_stream_fd(c.path), c.fd) << c.path;
  EXPECT_TRUE(writes_to_standard_output("-"));
  EXPECT_FALSE(writes_to_standard_output("/dev/stderr"));
}

TEST(FileWrite, WritesNewAndExistingFilesCreatingFolders) {
  TempDir dir;
  const std::string existing = dir.file("existing.json");
  // Much longer than the five bytes of "short" that replace it, so a write over the old content
  // without truncating would leave a tail and fail the comparison.
  put(existing, std::string(10000, 'x'));
  const std::string big(1 << 20, 'y');
  struct Case {
    const char* what;
    std::string path;
    std::string text;
  };
  const Case cases[] = {
      {"a new file", dir.file("new.png"), "new"},
      {"an existing file is replaced", existing, "short"},
      {"a megabyte", dir.file("big.bin"), big},
      {"nothing", dir.file("empty"), ""},
      {"missing folders, all levels", (dir.path / "a" / "b" / "c" / "deep.png").string(), "deep"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(write_file_atomically(c.path, c.text)) << c.what;
    EXPECT_EQ(read_file(c.path), c.text) << c.what;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(c.path))) << c.what;
  }
  // One name for each case: the nested file shows up as its topmost folder "a", and existing.json
  // was replaced under its own name. Any temporary file left by the five writes would be an extra
  // name.
  EXPECT_EQ(names_in(dir.path), (std::set<std::string>{"a", "big.bin", "empty", "existing.json", "new.png"}));
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("new.png").c_str(), &st), 0);
  // Only the owner's read and write bits are checked. A temporary file's mode carries over to the
  // target with the rename, so a mode without them would show up here.
  EXPECT_EQ(st.st_mode & 0600, 0600u);
}

TEST(FileWrite, SymlinkAtTheTargetIsReplacedNotFollowed) {
  TempDir dir;
  const std::string reference = dir.file("ref.png");
  put(reference, "the reference");
  const std::string link = dir.file("cap.png");
  fs::create_symlink(reference, link);
  const std::string dangling = dir.file("dangling.png");
  // The link's target lies in a folder that doesn't exist, so opening the path through the link
  // would fail. Replacing the link works all the same.
  fs::create_symlink(dir.file("nowhere/else.png"), dangling);

  for (const std::string& path : {link, dangling}) {
    ASSERT_TRUE(write_file_atomically(path, std::string("the capture"))) << path;
    // symlink_status looks at the name itself. With a status that follows links, a link still in
    // place and leading to a regular file would pass unnoticed.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << path;
    EXPECT_EQ(read_file(path), "the capture") << path;
  }
  EXPECT_EQ(read_file(reference), "the reference");
  EXPECT_FALSE(fs::exists(dir.file("nowhere")));
}

// A write that fails part way (the file size limit stops it) leaves the earlier
// file as it was and no temporary file.
TEST(FileWrite, FailedWriteLeavesTheEarlierFileAndNoTemporary) {
  TempDir dir;
  const std::string path = dir.file("shot.png");
  put(path, "the earlier picture");
  const std::set<std::string> before = names_in(dir.path);

  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Writing past the limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, the write call fails with EFBIG instead, the "File too large" expected below.
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Only the soft limit is lowered, as a process may raise that again up to the hard limit without
  // privileges. With 4096 bytes allowed, the 100000-byte write has to fail after it has started.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The limit and the signal's handling are put back before the result is checked: a failing
  // ASSERT returns from the test at once and would leave the limit on for the tests that follow.
  Status written = write_file_atomically(path, std::string(100000, 'z'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);

  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), path + ": File too large");
  EXPECT_EQ(read_file(path), "the earlier picture");
  EXPECT_EQ(names_in(dir.path), before);
}

// A run killed while writing leaves its temporary file; the next write to the
// same target removes it, and only it: the name must be of this program's
// pattern for that target, its process gone and its lock free.
TEST(FileWrite, TheNextWriteRemovesTheTemporaryFilesOfKilledRuns) {
  TempDir dir;
  // Gets the number of a process that is surely over: the child exits at once and waitpid reaps
  // it, so it doesn't linger as a zombie that still counts as existing. _exit keeps the child from
  // running the parent's exit handlers or flushing its copied buffers.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const std::string dead = std::to_string(child);
  // The parent of the test is a running process with a number other than the test's own.
  const std::string alive = std::to_string(::getppid());
  const std::string hex = "0123456789abcdef";
  struct Case {
    std::string name;
    bool removed;
  };
  const Case cases[] = {
      {".shot.png.kestro-" + dead + "-" + hex + ".tmp", true},
      {".shot.png.kestro-" + dead + "-fedcba9876543210.tmp", true},
      {".shot.png.kestro-" + alive + "-" + hex + ".tmp", false},  // its run goes on
      {".other.png.kestro-" + dead + "-" + hex + ".tmp", false},  // another target's
      {".shot.png.kestro-" + dead + "-0123.tmp", false},          // not of the pattern
      {".shot.png.kestro-" + dead + "-" + hex + ".png", false},
      {".shot.png." + hex + ".tmp", false},
      {"shot.png.kestro-" + dead + "-" + hex + ".tmp", false},
  };
  for (const Case& c : cases) put(dir.file(c.name), "left behind");
  // A file whose lock is held belongs to a live writer, whatever its name says.
  const std::string held = ".shot.png.kestro-" + dead + "-aaaaaaaaaaaaaaaa.tmp";
  put(dir.file(held), "held");
  // A flock lock belongs to the open file description, not to the process. The lock held here
  // therefore conflicts with one tried through another open of the same file, even from within
  // this process.
  const int lock = ::open(dir.file(held).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);

  // The lock is still held during this write and released only afterwards. The file's name alone
  // would have it removed, as its process is gone, so the lock is the one thing that keeps it.
  ASSERT_TRUE(write_file_atomically(dir.file("shot.png"), std::string("new")).ok());
  ::close(lock);
  std::set<std::string> expected = {"shot.png", held};
  for (const Case& c : cases) {
    if (!c.removed) expected.insert(c.name);
  }
  EXPECT_EQ(names_in(dir.path), expected);
  EXPECT_EQ(read_file(dir.file("shot.png")), "new");
}

TEST(FileWrite, TargetsThatCannotBeFiles) {
  TempDir dir;
  put(dir.file("file"), "a file");
  fs::create_directory(dir.file("folder"));
  struct Case {
    const char* what;
    std::string path;
    std::string error;
  };
  // The error names the path that is in the way, not always the one asked for: for "file/a.png" it
  // is "file" that is not a directory. A trailing slash leaves no file name to write.
  const Case cases[] = {
      {"a directory", dir.file("folder"), dir.file("folder") + ": Is a directory"},
      {"inside a file", dir.file("file") + "/a.png", dir.file("file") + ": Not a directory"},
      {"a folder's name", dir.file("x") + "/", dir.file("x") + "/: not a file name"},
  };
  for (const Case& c : cases) {
    Status written = write_file_atomically(c.path, std::string("data"));
    ASSERT_FALSE(written.ok()) << c.what;
    EXPECT_EQ(written.error(), c.error) << c.what;
    // The check made ahead of the work must refuse the same paths with the same text as the write
    // itself.
    Status checked = check_output_path(c.path);
    ASSERT_FALSE(checked.ok()) << c.what;
    EXPECT_EQ(checked.error(), c.error) << c.what;
  }
  EXPECT_EQ(read_file(dir.file("file")), "a file");
  // The folder "x" is missing here: a path refused for its trailing slash creates nothing.
  EXPECT_EQ(names_in(dir.path), (std::set<std::string>{"file", "folder"}));
}

// procfs refuses new files with "No such file or directory" although the
// folder is there: the reason given is what keeps files out of the folder (no
// write permission) or else that the folder takes none. A folder that is
// really missing, and can't be made, is called missing.
TEST(FileWrite, AFolderThatRefusesNewFilesIsNotCalledMissing) {
  if (!fs::is_directory("/proc/self")) GTEST_SKIP() << "no /proc";
  // The expected reason depends on the user running the test. AT_EACCESS asks for the effective
  // user's rights, as opening a file does; when they are lacking, errno from this call supplies
  // the text.
  const std::string refused = ::faccessat(AT_FDCWD, "/proc", W_OK | X_OK, AT_EACCESS) == 0
                                  ? "the folder does not accept new files"
                                  : std::strerror(errno);
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {"/proc/x.png", "/proc: " + refused},
      {"/proc/nonexistent-dir/x.png", "/proc/nonexistent-dir: No such file or directory"},
  };
  for (const Case& c : cases) {
    Status written = write_file_atomically(c.path, std::string("data"));
    ASSERT_FALSE(written.ok()) << c.path;
    EXPECT_EQ(written.error(), c.error) << c.path;
    Status checked = check_output_path(c.path);
    ASSERT_FALSE(checked.ok()) << c.path;
    EXPECT_EQ(checked.error(), c.error) << c.path;
  }
}

TEST(FileWrite, DevicesAndStreamsAreWrittenStraight) {
  if (fs::exists("/dev/full")) {
    // /dev/full accepts being opened but fails each write with ENOSPC, so it shows that an error
    // from the write itself is reported.
    Status full = write_file_atomically("/dev/full", std::string("data"));
    ASSERT_FALSE(full.ok());
    EXPECT_EQ(full.error(), "/dev/full: No space left on device");
    EXPECT_TRUE(check_output_path("/dev/full"));  // its failure shows only when written
  }
  if (fs::exists("/dev/null")) {
    EXPECT_TRUE(write_file_atomically("/dev/null", std::string("data")));
    // Had the writer renamed a temporary file over the path, a regular file would stand here now.
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
  }
  // A stream named by its descriptor, here a pipe's end.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const std::string name = "/dev/fd/" + std::to_string(ends[1]);
  EXPECT_TRUE(check_output_path(name));
  // The 16 bytes fit the pipe's buffer, so the write returns although nothing has read from the
  // other end yet.
  ASSERT_TRUE(write_file_atomically(name, std::string("through the pipe")));
  ::close(ends[1]);
  // Zeroed and larger than the 16 bytes expected, so the text read is null-terminated for the
  // comparison below.
  char got[64] = {};
  EXPECT_EQ(::read(ends[0], got, sizeof got), 16);
  EXPECT_EQ(std::string(got), "through the pipe");
  ::close(ends[0]);
  // A closed descriptor can't be written.
  Status closed = write_file_atomically(name, std::string("x"));
  ASSERT_FALSE(closed.ok());
  // The failure names the descriptor rather than the path that was passed in.
  EXPECT_EQ(closed.error(), "descriptor " + std::to_string(ends[1]) + ": Bad file descriptor");
  EXPECT_FALSE(check_output_path(name));
}

TEST(FileWrite, CheckingAnOutputPathCreatesItsFoldersAndLeavesNothing) {
  TempDir dir;
  const std::string deep = (dir.path / "x" / "y" / "out.png").string();
  ASSERT_TRUE(check_output_path(deep));
  EXPECT_TRUE(fs::is_directory(dir.path / "x" / "y"));
  // The probe file made during the check must be gone, while the folders made for it stay.
  EXPECT_TRUE(names_in(dir.path / "x" / "y").empty());
  put(dir.file("kept.png"), "kept");
  ASSERT_TRUE(check_output_path(dir.file("kept.png")));
  // Checking a path that already holds a file must neither truncate nor replace it.
  EXPECT_EQ(read_file(dir.file("kept.png")), "kept");
  EXPECT_EQ(names_in(dir.path), (std::set<std::string>{"kept.png", "x"}));
}

}  // namespace
}  // namespace kestro
