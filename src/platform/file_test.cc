// The file layer's contract, the same on every system it is built for: no
// byte translated, appends that never truncate, replacing renames, and
// not-found failures told apart.
#include "platform/file.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/system_calls.h"
#include "testing/scratch_dir.h"

namespace orbnote::platform {
namespace {

using testing::ScratchDir;

// Bytes a text-mode layer would change: a lone LF, CR LF, a Ctrl-Z that
// would end a text read, and a NUL.
constexpr char kRawBytes[] =
    "a\nb\r\nc\x1a"
    "d\0e\r";
const std::string kRaw(kRawBytes, sizeof kRawBytes - 1);

std::string read_all(const std::string& path) {
  File file;
  Status status = File::open_read(path, &file);
  EXPECT_TRUE(status.ok()) << status.message();
  std::string data;
  char buffer[4];  // small, so that reads return short counts
  for (;;) {
    size_t got = 0;
    status = file.read(buffer, sizeof buffer, &got);
    EXPECT_TRUE(status.ok()) << status.message();
    if (!status.ok() || got == 0) break;
    data.append(buffer, got);
  }
  EXPECT_TRUE(file.close().ok());
  return data;
}

void write_all(File& file, const std::string& data) {
  Status status = file.write(data.data(), data.size());
  ASSERT_TRUE(status.ok()) << status.message();
  ASSERT_TRUE(file.sync().ok());
  ASSERT_TRUE(file.close().ok());
}

TEST(FileTest, BytesGoThroughUntranslated) {
  ScratchDir dir;
  File file;
  ASSERT_TRUE(File::create_new(dir.path("raw"), &file).ok());
  write_all(file, kRaw);
  EXPECT_EQ(dir.read("raw"), kRaw);
  dir.write("given", kRaw);
  EXPECT_EQ(read_all(dir.path("given")), kRaw);
}

TEST(FileTest, AppendCreatesThenAppendsAtTheEnd) {
  ScratchDir dir;
  File file;
  ASSERT_TRUE(File::open_append_regular(dir.path("doc"), &file).ok());
  write_all(file, "first\r\n");
  // An existing file ending in Ctrl-Z keeps it; new bytes follow it.
  dir.write("doc", "old\r\n\x1a");
  ASSERT_TRUE(File::open_append_regular(dir.path("doc"), &file).ok());
  write_all(file, kRaw);
  EXPECT_EQ(dir.read("doc"), "old\r\n\x1a" + kRaw);
}

// A document's open: only a regular file; then its length, its last byte
// and a cut back to an earlier length, with appends still at the end.
TEST(FileTest, RegularAppendReadsAtAndCutsBack) {
  ScratchDir dir;
  dir.make_dir("dir.SAT");
  File file;
  for (auto open : {&File::open_append_regular, &File::open_read_regular}) {
    Status status = open(dir.path("dir.SAT"), &file);
    EXPECT_EQ(status.message(), "cannot open " + dir.path("dir.SAT") + ": not a regular file");
    EXPECT_FALSE(file.is_open());
  }
  EXPECT_TRUE(File::open_read_regular(dir.path("none"), &file).is_not_found());

  dir.write("doc", "old\r\n\x1a");
  ASSERT_TRUE(File::open_append_regular(dir.path("doc"), &file).ok());
  uint64_t size = 0;
  ASSERT_TRUE(file.size(&size).ok());
  EXPECT_EQ(size, 6u);
  char last = 0;
  size_t got = 0;
  ASSERT_TRUE(file.read_at(size - 1, &last, 1, &got).ok());
  EXPECT_EQ(got, 1u);
  EXPECT_EQ(last, '\x1a');
  ASSERT_TRUE(file.truncate(size - 1).ok());
  ASSERT_TRUE(file.write("new block", 9).ok());
  ASSERT_TRUE(file.truncate(size - 1).ok());
  ASSERT_TRUE(file.write("\x1a", 1).ok());
  ASSERT_TRUE(file.size(&size).ok());
  EXPECT_EQ(size, 6u);
  ASSERT_TRUE(file.close().ok());
  EXPECT_EQ(dir.read("doc"), "old\r\n\x1a");
}

// The run lock: while one holder has it, a second one waits (and says so
// once), whatever path reaches the directory, and gets it when the first
// lets go. Two holders in one process meet as two processes do.
TEST(DirectoryLockTest, SecondHolderWaitsWhateverThePath) {
  namespace fs = std::filesystem;
  ScratchDir dir;
  dir.make_dir("sub");
  std::vector<std::string> paths = {dir.path(), dir.path("sub") + "/..", dir.path() + "/."};
  std::error_code error;
  fs::create_directory_symlink(dir.path(), dir.path("link"), error);
  if (!error) paths.push_back(dir.path("link"));
  std::string upper = dir.path();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Only where the file system ignores letter case.
  if (upper != dir.path() && fs::is_directory(upper, error)) paths.push_back(upper);

  for (const std::string& other : paths) {
    SCOPED_TRACE(other);
    DirectoryLock first;
    ASSERT_TRUE(first.acquire(dir.path(), nullptr).ok());
    std::atomic<int> waits{0};
    std::atomic<bool> got{false};
    std::thread second([&] {
      DirectoryLock lock;
      Status status = lock.acquire(other, [&] { ++waits; });
      EXPECT_TRUE(status.ok()) << status.message();
      got = status.ok();
    });
    for (int i = 0; i < 2000 && waits == 0 && !got; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(waits, 1);
    EXPECT_FALSE(got);
    first.release();
    second.join();
    EXPECT_TRUE(got);
    EXPECT_EQ(waits, 1);
  }

  dir.write("file", "");
  DirectoryLock lock;
  EXPECT_FALSE(lock.acquire(dir.path("file"), nullptr).ok());
  EXPECT_FALSE(lock.held());
}

// A run that waits for the lock is not overtaken by a reader that comes
// after it: the reader waits too (and says so once), and has the lock only
// once the run has had it and let go.
TEST(DirectoryLockTest, AWaitingRunGoesBeforeLaterReaders) {
  ScratchDir dir;
  std::mutex mutex;
  std::vector<std::string> events;
  auto event = [&](const std::string& what) {
    std::lock_guard<std::mutex> hold(mutex);
    events.push_back(what);
  };
  auto happened = [&](const std::string& what) {
    for (int i = 0; i < 2000; ++i) {
      {
        std::lock_guard<std::mutex> hold(mutex);
        if (std::find(events.begin(), events.end(), what) != events.end()) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  };
  DirectoryLock earlier;  // a reader that came first
  ASSERT_TRUE(earlier.acquire(dir.path(), nullptr, LockMode::kShared).ok());
  std::atomic<bool> run_may_end{false};
  std::thread run([&] {
    DirectoryLock lock;
    EXPECT_TRUE(lock.acquire(dir.path(), [&] { event("run waits"); }).ok());
    event("run has it");
    while (!run_may_end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    event("run lets go");
    lock.release();
  });
  ASSERT_TRUE(happened("run waits"));
  std::thread reader([&] {
    DirectoryLock lock;
    EXPECT_TRUE(lock.acquire(
                        dir.path(), [&] { event("reader waits"); }, LockMode::kShared)
                    .ok());
    event("reader has it");
  });
  EXPECT_TRUE(happened("reader waits"));
  earlier.release();
  EXPECT_TRUE(happened("run has it"));
  run_may_end = true;
  run.join();
  reader.join();
  EXPECT_EQ(events, (std::vector<std::string>{"run waits", "reader waits", "run has it",
                                              "run lets go", "reader has it"}));
}

// A file past 2 GiB (sparse here, so that it costs no disk): every open
// takes it and every offset and length counts in 64 bits. A 32-bit file
// offset refuses the open (EOVERFLOW) and the write past 2 GiB (EFBIG).
TEST(FileTest, FilesPastTwoGibibytes) {
  ScratchDir dir;
  constexpr uint64_t kHole = (uint64_t{1} << 31) + 100;
  const std::string path = dir.path("SATEL.DAT");
  dir.write("SATEL.DAT", "");
  std::error_code error;
  std::filesystem::resize_file(path, kHole, error);
  if (error) {
    GTEST_SKIP() << "the scratch directory's file system holds no sparse file past 2 GiB: "
                 << error.message();
  }
  {
    File file;
    Status status = File::open_append_regular(path, &file);
    ASSERT_TRUE(status.ok()) << status.message();
    write_all(file, "tail");
  }
  using Open = Status (*)(const std::string&, File*);
  const std::pair<const char*, Open> opens[] = {
      {"open_read", File::open_read},
      {"open_read_regular", File::open_read_regular},
      {"open_append_regular", File::open_append_regular},
      {"open_regular",
       [](const std::string& name, File* file) { return File::open_regular(name, file, nullptr); }},
  };
  for (const auto& [name, open] : opens) {
    SCOPED_TRACE(name);
    File file;
    Status status = open(path, &file);
    ASSERT_TRUE(status.ok()) << status.message();
    uint64_t size = 0;
    ASSERT_TRUE(file.size(&size).ok());
    EXPECT_EQ(size, kHole + 4);
    char buffer[8];
    size_t got = 0;
    ASSERT_TRUE(file.read_at(kHole - 2, buffer, sizeof buffer, &got).ok());
    EXPECT_EQ(std::string(buffer, got), std::string("\0\0tail", 6));
  }
}

TEST(FileTest, MissingFilesAreNotFound) {
  ScratchDir dir;
  const std::string missing = dir.path("missing");
  File file;
  Status status = File::open_read(missing, &file);
  EXPECT_TRUE(status.is_not_found());
  EXPECT_EQ(status.message().rfind("cannot open " + missing + ": ", 0), 0u) << status.message();
  EXPECT_FALSE(file.is_open());
  EXPECT_TRUE(remove_file(missing).is_not_found());
  EXPECT_TRUE(link_file(missing, dir.path("other")).is_not_found());
  EXPECT_TRUE(replace_file(missing, dir.path("other")).is_not_found());
  EXPECT_TRUE(rename_file(missing, dir.path("other")).is_not_found());
  // A directory in the way is a failure of another kind.
  dir.make_dir("13001.SAT");
  status = File::open_append_regular(dir.path("13001.SAT"), &file);
  EXPECT_FALSE(status.ok());
  EXPECT_FALSE(status.is_not_found());
}

TEST(FileTest, ReplaceTakesTheNameOfAnExistingFile) {
  ScratchDir dir;
  dir.write("SATEL.DAT", "old");
  dir.write("SATEL.$$$", "new");
  Status status = replace_file(dir.path("SATEL.$$$"), dir.path("SATEL.DAT"));
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(dir.files(), (std::map<std::string, std::string>{{"SATEL.DAT", "new"}}));
  EXPECT_TRUE(sync_directory(dir.path()).ok());
}

TEST(FileTest, LinkGivesASecondNameAndRemoveTakesOneAway) {
  ScratchDir dir;
  dir.write("SATEL.DAT", "old");
  Status status = link_file(dir.path("SATEL.DAT"), dir.path("SATEL.BAK"));
  // Only a file system without hard links may refuse, and it must say so.
  if (status.is_not_supported()) GTEST_SKIP() << status.message();
  ASSERT_TRUE(status.ok()) << status.message();
  // Replacing one name leaves the other with the old bytes.
  dir.write("SATEL.$$$", "new");
  ASSERT_TRUE(replace_file(dir.path("SATEL.$$$"), dir.path("SATEL.DAT")).ok());
  EXPECT_EQ(dir.files(),
            (std::map<std::string, std::string>{{"SATEL.BAK", "old"}, {"SATEL.DAT", "new"}}));
  // A second name that exists already is a failure, not a replacement.
  status = link_file(dir.path("SATEL.DAT"), dir.path("SATEL.BAK"));
  EXPECT_FALSE(status.ok());
  EXPECT_FALSE(status.is_not_supported());
  EXPECT_EQ(dir.read("SATEL.BAK"), "old");
  ASSERT_TRUE(remove_file(dir.path("SATEL.BAK")).ok());
  EXPECT_EQ(dir.files(), (std::map<std::string, std::string>{{"SATEL.DAT", "new"}}));
}

// Reads and writes at an offset leave the position that a scan reads from
// and a write goes on from: a bulletin read again at offsets is scanned on
// from where it was.
TEST(FileTest, ReadsAndWritesAtAnOffsetLeaveThePosition) {
  ScratchDir dir;
  dir.write("b.txt", "0123456789");
  File file;
  ASSERT_TRUE(File::open_read(dir.path("b.txt"), &file).ok());
  char buffer[4] = {};
  size_t got = 0;
  ASSERT_TRUE(file.read(buffer, 3, &got).ok());
  ASSERT_TRUE(file.read_at(7, buffer, 3, &got).ok());
  EXPECT_EQ(std::string(buffer, got), "789");
  ASSERT_TRUE(file.read(buffer, 3, &got).ok());
  EXPECT_EQ(std::string(buffer, got), "345");

  ASSERT_TRUE(File::open_update_regular(dir.path("ORBNOTE.JNL"), &file).ok());
  ASSERT_TRUE(file.write("abc", 3).ok());
  ASSERT_TRUE(file.write_at(10, "xyz", 3).ok());
  ASSERT_TRUE(file.write("d", 1).ok());
  ASSERT_TRUE(file.close().ok());
  EXPECT_EQ(dir.read("ORBNOTE.JNL"), std::string("abcd") + std::string(6, '\0') + "xyz");
}

// A pipe has no offsets: a read at one fails and takes nothing from what
// the reads in turn get (a bulletin from a pipe is never read again).
TEST(FileTest, APipeIsNotReadAtAnOffset) {
  ScratchDir dir;
#if defined(_WIN32)
  const std::string name = "\\\\.\\pipe\\orbnote-test-" + std::to_string(GetCurrentProcessId());
  HANDLE writer = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1, 4096,
                                   4096, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  File file;
  ASSERT_TRUE(File::open_read(name, &file).ok());
  DWORD wrote = 0;
  ASSERT_TRUE(WriteFile(writer, "abcdef", 6, &wrote, nullptr));
#else
  const std::string name = dir.path("b.fifo");
  ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
  const int writer = ::open(name.c_str(), O_RDWR);  // opens at once: it reads too
  ASSERT_GE(writer, 0);
  File file;
  ASSERT_TRUE(File::open_read(name, &file).ok());
  ASSERT_EQ(::write(writer, "abcdef", 6), 6);
#endif
  char buffer[8] = {};
  size_t got = 0;
  EXPECT_FALSE(file.read_at(0, buffer, 3, &got).ok());
  ASSERT_TRUE(file.read(buffer, 6, &got).ok());
  EXPECT_EQ(std::string(buffer, got), "abcdef");
#if defined(_WIN32)
  CloseHandle(writer);
#else
  ::close(writer);
#endif
}

// A file's facts name its owner and count its names, as the journal's
// trust asks them: a file this process made belongs to the user who runs
// (or to root, or, on Windows, to the administrators: 0), through its name
// and its open file alike.
TEST(FileTest, FactsNameTheOwnerAndCountTheNames) {
  ScratchDir dir;
  dir.write("ORBNOTE.JNL", "journal");
  FileFacts by_name;
  ASSERT_TRUE(path_facts(dir.path("ORBNOTE.JNL"), &by_name).ok());
  File file;
  ASSERT_TRUE(File::open_read(dir.path("ORBNOTE.JNL"), &file).ok());
  FileFacts open;
  ASSERT_TRUE(file.facts(&open).ok());
  EXPECT_EQ(open.owner, by_name.owner);
  EXPECT_TRUE(open.owner == current_user() || open.owner == 0) << open.owner;
  EXPECT_EQ(current_user(), current_user());
  EXPECT_EQ(open.links, 1u);
  Status status = link_file(dir.path("ORBNOTE.JNL"), dir.path("copy"));
  if (status.is_not_supported()) GTEST_SKIP() << status.message();
  ASSERT_TRUE(status.ok()) << status.message();
  ASSERT_TRUE(file.facts(&open).ok());
  EXPECT_EQ(open.links, 2u);
}

TEST(FileTest, RenameToAFreeName) {
  ScratchDir dir;
  dir.write("SATEL.DAT", "old");
  ASSERT_TRUE(rename_file(dir.path("SATEL.DAT"), dir.path("SATEL.BAK")).ok());
  EXPECT_EQ(dir.files(), (std::map<std::string, std::string>{{"SATEL.BAK", "old"}}));
}

// The database's own names: a new file never takes over an existing name,
// a copy is byte for byte, and only regular files are read.
TEST(FileTest, NewFilesAndCopiesNeverOverwrite) {
  ScratchDir dir;
  dir.write("SATEL.$$$", "left over");
  File file;
  Status status = File::create_new(dir.path("SATEL.$$$"), &file);
  EXPECT_FALSE(status.ok());
  EXPECT_FALSE(file.is_open());
  EXPECT_EQ(dir.read("SATEL.$$$"), "left over");

  dir.write("SATEL.DAT", kRaw);
  status = copy_file(dir.path("SATEL.DAT"), dir.path("SATEL.BK$"));
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(dir.read("SATEL.BK$"), kRaw);
  EXPECT_FALSE(copy_file(dir.path("SATEL.DAT"), dir.path("SATEL.$$$")).ok());
  EXPECT_EQ(dir.read("SATEL.$$$"), "left over");

  EXPECT_TRUE(File::open_regular(dir.path("missing"), &file, nullptr).is_not_found());
  dir.make_dir("SATEL.BAK");
  bool symbolic_link = true;
  status = File::open_regular(dir.path("SATEL.BAK"), &file, &symbolic_link);
  EXPECT_FALSE(status.ok());
  EXPECT_FALSE(status.is_not_found());
  EXPECT_FALSE(symbolic_link);
  EXPECT_FALSE(file.is_open());
}

// A read-only database: its successor is read-only too, and the program's
// own read-only files can still be replaced and deleted.
TEST(FileTest, ReadOnlyFilesKeepTheirModeAndStillRotate) {
  namespace fs = std::filesystem;
  auto read_only = [](const std::string& path) {
    return (fs::status(path).permissions() & fs::perms::owner_write) == fs::perms::none;
  };
  ScratchDir dir;
  dir.write("SATEL.DAT", "old");
  fs::permissions(dir.path("SATEL.DAT"),
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  File model;
  ASSERT_TRUE(File::open_regular(dir.path("SATEL.DAT"), &model, nullptr).ok());
  File fresh;
  ASSERT_TRUE(File::create_new(dir.path("SATEL.$$$"), &fresh).ok());
  Status status = fresh.copy_identity_from(model);
  ASSERT_TRUE(status.ok()) << status.message();
  write_all(fresh, "new");  // still writable through the open descriptor
  ASSERT_TRUE(model.close().ok());
  EXPECT_TRUE(read_only(dir.path("SATEL.$$$")));

  status = copy_file(dir.path("SATEL.DAT"), dir.path("SATEL.BAK"));
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_TRUE(read_only(dir.path("SATEL.BAK")));
  status = replace_file(dir.path("SATEL.$$$"), dir.path("SATEL.DAT"));
  ASSERT_TRUE(status.ok()) << status.message();
  status = remove_file(dir.path("SATEL.BAK"));
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(dir.files(), (std::map<std::string, std::string>{{"SATEL.DAT", "new"}}));
  EXPECT_TRUE(read_only(dir.path("SATEL.DAT")));
}

// Several files synced together: every one is synced whatever their number
// (one after another, or from several threads), a discarding file is passed
// over, and the first that cannot be synced is named, whichever thread met
// it. A file that is no file on a disk (/dev/null) refuses a sync.
TEST(FileTest, SyncFilesSyncsEachAndNamesTheFirstFailure) {
  File device;
  if (!File::open_read("/dev/null", &device).ok() || device.sync().ok()) {
    GTEST_SKIP() << "no /dev/null that refuses a sync here";
  }
  (void)device.close();
  const struct {
    const char* description;
    size_t files;
    int refusing;  // the index of /dev/null, or -1
  } cases[] = {
      {"one file", 1, -1},         {"three, in order", 3, -1},
      {"nine, in threads", 9, -1}, {"the first of nine refuses", 9, 0},
      {"the sixth of nine", 9, 5}, {"the second of three", 3, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    ScratchDir dir;
    std::vector<File> files(c.files);
    for (size_t i = 0; i < c.files; ++i) {
      const std::string path = dir.path("f" + std::to_string(i));
      if (static_cast<int>(i) == c.refusing) {
        ASSERT_TRUE(File::open_read("/dev/null", &files[i]).ok());
      } else {
        ASSERT_TRUE(File::open_append_regular(path, &files[i]).ok());
        ASSERT_TRUE(files[i].write("bytes", 5).ok());
      }
    }
    File discarding = File::discarding(dir.path("nowhere"));
    std::vector<File*> all = {&discarding};
    for (File& file : files) all.push_back(&file);
    const Status status = sync_files(all.data(), all.size());
    if (c.refusing < 0) {
      EXPECT_TRUE(status.ok()) << status.message();
    } else {
      EXPECT_FALSE(status.ok());
      EXPECT_EQ(status.message().rfind("cannot sync /dev/null: ", 0), 0u) << status.message();
    }
  }
}

#if !defined(_WIN32)
// A run killed between its named scratch file's creation and its removal
// leaves "orbnote-PID-XXXXXX"; the next one that needs such a file removes
// it, and nothing of a live process, of another name or kind.
TEST(FileTest, ScratchFilesOfGoneRunsAreRemoved) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  const std::string gone = std::to_string(child);
  const std::string live = std::to_string(::getppid());
  ScratchDir dir;
  const struct {
    std::string name;
    bool directory;
    bool stays;
  } cases[] = {
      {"orbnote-" + gone + "-a1B2c3", false, false},
      {"orbnote-" + live + "-a1B2c3", false, true},                        // its run lives
      {"orbnote-" + std::to_string(::getpid()) + "-a1B2c3", false, true},  // this one's
      {"orbnote-" + gone + "-a1B2c", false, true},                         // not a scratch name
      {"orbnote-" + gone + "x-a1B2c3", false, true},
      {"orbnote--a1B2c3", false, true},
      {"notes-" + gone + "-a1B2c3", false, true},
      {"orbnote-" + gone + "-d1B2c3", true, true},  // a directory
  };
  for (const auto& c : cases) {
    if (c.directory) {
      dir.make_dir(c.name);
    } else {
      dir.write(c.name, "x");
    }
  }
  sys::remove_left_scratch_files(dir.path());
  for (const auto& c : cases) EXPECT_EQ(name_exists(dir.path(c.name)), c.stays) << c.name;
}
#endif

}  // namespace
}  // namespace orbnote::platform
