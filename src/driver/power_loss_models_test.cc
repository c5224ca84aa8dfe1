// A power cut replayed under the published rules of each file system a
// board lives on. A run is recorded through a board that notes, at every
// call, what changed on the board since the call before (a file's bytes, a
// name) and every sync the call asks for; a model of a file system then
// says which boards a power cut after any of those steps may leave: which
// names reached the disk, and for each file which of its writes, torn
// anywhere, and whether its length reached the disk before its bytes. The
// boards are sampled with a fixed seed. On each crashed board the same
// bulletin runs again, and every block must then be in its document once,
// the database updated; a cut after the run's exit 0 must lose nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/run_stamp.h"
#include "driver/run.h"
#include "platform/board.h"
#include "platform/file.h"
#include "testing/scratch_dir.h"

namespace orbnote {
namespace {

namespace fs = std::filesystem;
using testing::satel_record;

// A scratch board, removed afterwards, in memory where the system has a
// place for it (/dev/shm): the models, not the disk, say what is durable,
// and a busy disk would make each board's creation and removal slow.
class ScratchDir {
 public:
  ScratchDir() {
    static std::atomic<unsigned> counter{0};
    std::error_code error;
    const fs::path base =
        fs::is_directory("/dev/shm", error) ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::random_device seed;
    do {
      path_ = (base /
               ("orbnote-power-loss-" + std::to_string(seed()) + "-" + std::to_string(counter++)))
                  .string();
    } while (!fs::create_directory(path_));
  }
  ~ScratchDir() {
    std::error_code error;
    fs::remove_all(path_, error);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string path(std::string_view name) const { return (fs::path(path_) / name).string(); }
  void write(std::string_view name, std::string_view bytes) const {
    std::ofstream file(path(name), std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file) throw std::runtime_error("cannot write " + path(name));
  }
  std::optional<std::string> read(std::string_view name) const {
    std::error_code error;
    if (!fs::is_regular_file(path(name), error)) return std::nullopt;
    return testing::read_file(path(name));
  }
  bool exists(std::string_view name) const {
    std::error_code error;
    return fs::exists(path(name), error);
  }
  // Every regular file of the board itself, by name, with its bytes.
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> all;
    for (const auto& entry : fs::directory_iterator(path_)) {
      if (entry.is_regular_file()) {
        all[entry.path().filename().string()] = testing::read_file(entry.path().string());
      }
    }
    return all;
  }

 private:
  std::string path_;
};

const RunStamp kStamp{1995, 3, 15, 9, 5, 7};
constexpr int64_t kCalendarTime = 795258307;  // 1995-03-15 09:05:07 UTC
constexpr char kBulletin[] = "b.txt";

// A file of the board, by the order in which the recording first met it.
using FileId = int;
using Names = std::map<std::string, FileId>;

// One step of a recorded run.
struct Step {
  enum class Kind { kWrite, kNames, kSyncFile, kSyncDirectory, kSyncAll };
  Kind kind;
  FileId file = -1;           // kWrite, kSyncFile
  std::string before, after;  // kWrite: the file's bytes
  Names names;                // kNames: every name after the step
};

// The recording board: before and after each call it looks at every file of
// the board (the bulletin aside) and notes what changed as steps, then the
// syncs the call asked for. The syncs themselves go nowhere: the model, not
// the disk, says what they made durable (and the replay costs no disk time).
class RecordingBoard final : public platform::BoardWrapper {
 public:
  // `numbers_anew`: the board is shown as a file system whose file numbers
  // a mount makes anew (FAT), as the model that restores it says.
  RecordingBoard(platform::Board* target, bool numbers_anew)
      : BoardWrapper(target), numbers_anew_(numbers_anew) {
    look();
    // Asked once of the system: the answer does not change.
    static const bool has_file_system_sync = [target] {
      bool has = false;
      if (target->lock([] {}).ok()) {
        has = !target->sync_file_system().is_not_supported();
        target->unlock();
      }
      return has;
    }();
    has_file_system_sync_ = has_file_system_sync;
  }

  std::vector<Step> steps;
  // The files' bytes and names as the board was before the run.
  std::map<FileId, std::string> initial_bytes;
  Names initial_names;
  // What the recording knows of each file now: its identity on the disk.
  std::map<FileId, platform::FileFacts> identity;

  // Notes what changed since the last look.
  void look() {
    Names names;
    std::map<FileId, std::string> bytes;
    for (const auto& entry : fs::directory_iterator(dir().self())) {
      const std::string name = entry.path().filename().string();
      if (name == kBulletin || !entry.is_regular_file()) continue;
      platform::FileFacts facts;
      if (!platform::path_facts(entry.path().string(), &facts).ok()) continue;
      // The file the last look saw under this identity (a number the
      // system gave again to a new file is a new file).
      FileId id = -1;
      for (const auto& [seen, known] : names_) {
        if (identity[known].same_file(facts)) id = known;
      }
      if (id < 0) {
        id = static_cast<FileId>(identity.size());
        identity[id] = facts;
      }
      names[name] = id;
      bytes[id] = testing::read_file(entry.path().string());
    }
    if (!started_) {
      started_ = true;
      initial_names = names;
      initial_bytes = bytes;
      bytes_ = bytes;
      names_ = names;
      return;
    }
    for (const auto& [id, b] : bytes) {
      const auto old = bytes_.find(id);
      const std::string before = old == bytes_.end() ? "" : old->second;
      if (before != b) steps.push_back(Step{Step::Kind::kWrite, id, before, b, {}});
    }
    if (names != names_) steps.push_back(Step{Step::Kind::kNames, -1, "", "", names});
    for (const auto& [id, b] : bytes) bytes_[id] = b;
    names_ = names;
  }
  FileId id_of(std::string_view name) const {
    const auto found = names_.find(std::string(name));
    return found == names_.end() ? -1 : found->second;
  }
  void synced(Step::Kind kind, FileId file = -1) { steps.push_back(Step{kind, file, "", "", {}}); }

  Status open_append(std::string_view name, platform::File* file) override {
    return around([&] { return BoardWrapper::open_append(name, file); });
  }
  Status remove(std::string_view name) override {
    return around([&] { return BoardWrapper::remove(name); });
  }
  Status link(std::string_view from, std::string_view to) override {
    return around([&] { return BoardWrapper::link(from, to); });
  }
  Status replace(std::string_view from, std::string_view to) override {
    return around([&] { return BoardWrapper::replace(from, to); });
  }
  Status create_new(std::string_view name, platform::File* file) override {
    return around([&] { return BoardWrapper::create_new(name, file); });
  }
  Status copy(std::string_view from, std::string_view to) override {
    return around([&] {
      Status status = BoardWrapper::copy(from, to);
      look();
      if (status.ok()) synced(Step::Kind::kSyncFile, id_of(to));
      return status;
    });
  }
  Status truncate(std::string_view name, platform::File* file, uint64_t length) override {
    return around([&] { return BoardWrapper::truncate(name, file, length); });
  }
  Status open_journal(platform::File* file) override {
    return around([&] { return BoardWrapper::open_journal(file); });
  }
  // The journal's name is a change of names of its own, before its bytes.
  Status create_journal(platform::File* file) override {
    return around([&] { return BoardWrapper::create_journal(file); });
  }
  // A model whose mount numbers files anew restores every file under a new
  // number (and keeps the directory where it is): the run must know its
  // numbers are not stable, as the file system would tell it.
  Status file_system(platform::FileSystemFacts* facts) const override {
    Status status = BoardWrapper::file_system(facts);
    if (status.ok() && numbers_anew_) facts->stable_file_numbers = false;
    return status;
  }
  Status remove_journal() override {
    return around([&] { return BoardWrapper::remove_journal(); });
  }
  Status open_repair(std::string_view name, platform::File* file, bool* symbolic_link) override {
    return around([&] { return BoardWrapper::open_repair(name, file, symbolic_link); });
  }
  Status sync() override {
    look();
    synced(Step::Kind::kSyncDirectory);
    return Status::Ok();
  }
  Status sync_file_system() override {
    look();
    // As the board's own answer: NotSupported where the system has none.
    if (!has_file_system_sync_) return Status::NotSupported("no sync of a whole file system");
    synced(Step::Kind::kSyncAll);
    return Status::Ok();
  }
  Status sync_document(std::string_view name, platform::File*) override {
    look();
    synced(Step::Kind::kSyncFile, id_of(name));
    return Status::Ok();
  }
  Status sync_documents(std::vector<platform::BoardFile>& files) override {
    look();
    for (const platform::BoardFile& each : files) synced(Step::Kind::kSyncFile, id_of(each.name));
    return Status::Ok();
  }

 private:
  template <typename Call>
  Status around(Call call) {
    look();
    Status status = call();
    look();
    return status;
  }

  bool numbers_anew_ = false;
  bool started_ = false;
  bool has_file_system_sync_ = false;
  std::map<FileId, std::string> bytes_;
  Names names_;
};

// A file system's published rules, as far as a run meets them.
struct Model {
  const char* name;
  // Names reach the disk in the order they were made (a journal of the
  // metadata); otherwise each change of names on its own, in any order.
  bool names_in_order;
  // A file's sync commits every name made before it (a journal committed
  // whole); `own_name`: it commits the file's own names.
  bool file_sync_commits_names;
  bool own_name;
  // A file's length may reach the disk before its bytes: the rest reads as
  // zeros.
  bool length_before_data;
  // The file system's own sync reaches the disk without a flush of the
  // disk's cache: only a later sync of a file or of the directory makes
  // it (and all before it) durable.
  bool cache_needs_flush;
  // A rename is no single write: both names may be left.
  bool torn_rename;
  // File numbers are made anew at every mount.
  bool new_identities;
};

constexpr Model kModels[] = {
    {"ext4 ordered", true, true, true, false, false, false, false},
    {"ext4 data=writeback", true, true, true, true, false, false, false},
    {"xfs", true, true, true, true, false, false, false},
    {"btrfs", true, false, true, false, false, false, false},
    {"POSIX", false, false, false, false, false, false, false},
    {"FAT", false, false, true, true, false, true, true},
    {"FAT with a write cache", false, false, true, true, true, true, true},
};

// The unit a file system keeps a file's bytes and length by.
constexpr size_t kBlockSize = 4096;

// A board a power cut leaves: each name's file, and each file's bytes.
struct Crashed {
  Names names;
  std::map<FileId, std::string> bytes;
};

// The board a power cut after the first `cut` steps may leave under
// `model`, one of many, chosen with `random`.
Crashed crash(const RecordingBoard& run, size_t cut, const Model& model, std::mt19937& random) {
  const std::vector<Step>& steps = run.steps;
  auto coin = [&random] { return (random() & 1) == 0; };
  // The steps whose durability a flush waits for: on a disk with a cache,
  // the file system's own sync counts only when a flush follows it.
  size_t last_flush = 0;  // one past the last step that flushes
  for (size_t i = 0; i < cut; ++i) {
    if (steps[i].kind == Step::Kind::kSyncFile || steps[i].kind == Step::Kind::kSyncDirectory ||
        (steps[i].kind == Step::Kind::kSyncAll && !model.cache_needs_flush)) {
      last_flush = i + 1;
    }
  }
  auto effective = [&](size_t i) {
    return steps[i].kind != Step::Kind::kSyncAll || !model.cache_needs_flush || i < last_flush;
  };

  // == Names: the changes, each the names before and after it.
  std::vector<size_t> changes;
  for (size_t i = 0; i < cut; ++i) {
    if (steps[i].kind == Step::Kind::kNames) changes.push_back(i);
  }
  auto names_after = [&](size_t change) -> const Names& { return steps[changes[change]].names; };
  auto names_before = [&](size_t change) -> const Names& {
    return change == 0 ? run.initial_names : names_after(change - 1);
  };
  // Which changes are durable for sure: those before a sync that commits
  // them.
  std::vector<bool> forced(changes.size(), false);
  for (size_t c = 0; c < changes.size(); ++c) {
    for (size_t i = changes[c] + 1; i < cut && !forced[c]; ++i) {
      const Step& step = steps[i];
      if (!effective(i)) continue;
      if (step.kind == Step::Kind::kSyncAll || step.kind == Step::Kind::kSyncDirectory) {
        forced[c] = true;
      } else if (step.kind == Step::Kind::kSyncFile) {
        if (model.file_sync_commits_names) forced[c] = true;
        if (model.own_name) {
          for (const auto& [name, id] : names_after(c)) {
            const auto was = names_before(c).find(name);
            if (id == step.file && (was == names_before(c).end() || was->second != id)) {
              forced[c] = true;
            }
          }
        }
      }
    }
  }
  Crashed crashed;
  if (model.names_in_order) {
    // A prefix of the changes, at least every forced one.
    size_t least = 0;
    for (size_t c = 0; c < changes.size(); ++c) {
      if (forced[c]) least = c + 1;
    }
    const size_t kept = least + random() % (changes.size() - least + 1);
    crashed.names = kept == 0 ? run.initial_names : names_after(kept - 1);
  } else {
    // Each change on its own, applied to the names as they are.
    crashed.names = run.initial_names;
    for (size_t c = 0; c < changes.size(); ++c) {
      if (!forced[c] && coin()) continue;
      const Names& before = names_before(c);
      const Names& after = names_after(c);
      const bool adds = std::any_of(after.begin(), after.end(), [&](const auto& entry) {
        const auto was = before.find(entry.first);
        return was == before.end() || was->second != entry.second;
      });
      const bool torn = model.torn_rename && adds && !forced[c] && coin();
      for (const auto& [name, id] : after) {
        const auto was = before.find(name);
        if (was == before.end() || was->second != id) crashed.names[name] = id;
      }
      if (torn) continue;  // the old name stays beside the new one
      for (const auto& [name, id] : before) {
        if (after.count(name) == 0) crashed.names.erase(name);
      }
    }
  }

  // == Each named file's bytes: a prefix of its writes, at least up to its
  // last sync, the last of them torn anywhere; where lengths may go first,
  // the bytes of an earlier write under a later length.
  for (const auto& [name, id] : crashed.names) {
    if (crashed.bytes.count(id) != 0) continue;
    std::vector<size_t> writes;
    size_t least = 0;  // writes durable for sure
    for (size_t i = 0; i < cut; ++i) {
      const Step& step = steps[i];
      if (step.kind == Step::Kind::kWrite && step.file == id) writes.push_back(i);
      if (!effective(i)) continue;
      if (step.kind == Step::Kind::kSyncAll ||
          (step.kind == Step::Kind::kSyncFile && step.file == id)) {
        least = writes.size();
      }
    }
    const auto initial = run.initial_bytes.find(id);
    auto bytes_after = [&](size_t count) {
      if (count > 0) return steps[writes[count - 1]].after;
      return initial == run.initial_bytes.end() ? std::string() : initial->second;
    };
    const size_t kept = least + random() % (writes.size() - least + 1);
    std::string bytes = bytes_after(kept);
    if (kept > least && coin()) {
      // The last write torn: the bytes before it, then part of it. A file
      // system keeps a write's length and bytes by its blocks (the length
      // that reaches the disk is a whole write's, or ends where one of the
      // file's 4096-byte blocks ends; a block's bytes reach the disk
      // whole), so a tear ends at such a boundary, or where the write
      // ends. A disk that tears inside one of its 4096-byte units is no
      // file system's rule and is not modelled.
      const std::string before = bytes_after(kept - 1);
      size_t same = 0;
      while (same < before.size() && same < bytes.size() && before[same] == bytes[same]) ++same;
      std::vector<size_t> ends{same};
      for (size_t at = (same / kBlockSize + 1) * kBlockSize; at < bytes.size(); at += kBlockSize) {
        ends.push_back(at);
      }
      if (bytes.size() > same) bytes.resize(ends[random() % ends.size()]);
    }
    if (model.length_before_data && kept > least && coin()) {
      // The length reached the disk, the bytes only as an earlier write
      // left them: zeros past those.
      const size_t data = least + random() % (kept - least);
      std::string earlier = bytes_after(data);
      earlier.resize(std::min(earlier.size(), bytes.size()));
      bytes = earlier + std::string(bytes.size() - earlier.size(), '\0');
    }
    crashed.bytes[id] = bytes;
  }
  return crashed;
}

// Puts the crashed board in place of `board`'s files, each file under its
// own identity where it still has one (a model that numbers files anew
// gives every file a new one).
void restore(const ScratchDir& board, const RecordingBoard& run, const Crashed& crashed,
             bool new_identities) {
  const fs::path aside = fs::path(board.path()) / "aside";
  fs::create_directory(aside);
  std::map<FileId, fs::path> alive;
  for (const auto& entry : fs::directory_iterator(board.path())) {
    const std::string name = entry.path().filename().string();
    if (name == kBulletin || !entry.is_regular_file()) continue;
    platform::FileFacts facts;
    ASSERT_TRUE(platform::path_facts(entry.path().string(), &facts).ok());
    fs::path moved = aside / name;
    fs::rename(entry.path(), moved);
    // The newest file of that identity (numbers are given again).
    for (auto known = run.identity.rbegin(); known != run.identity.rend(); ++known) {
      if (known->second.same_file(facts)) {
        alive[known->first] = moved;
        break;
      }
    }
  }
  std::map<FileId, fs::path> placed;
  for (const auto& [name, id] : crashed.names) {
    const fs::path to = fs::path(board.path()) / name;
    const std::string& bytes = crashed.bytes.at(id);
    if (placed.count(id) != 0 && !new_identities) {
      fs::create_hard_link(placed[id], to);
      continue;
    }
    if (alive.count(id) != 0 && !new_identities) {
      fs::rename(alive[id], to);
      alive.erase(id);
      // The bytes in place, the file's identity kept.
      fs::resize_file(to, 0);
      std::fstream file(to, std::ios::in | std::ios::out | std::ios::binary);
      file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    } else {
      board.write(name, bytes);
    }
    placed[id] = to;
  }
  fs::remove_all(aside);
}

struct Outcome {
  int boards = 0;
  int failed = 0;
  int lost_after_exit = 0;  // of the boards cut after exit 0
  std::string first_failure;
};

// The bulletin's board: two documents that exist, two that the run makes,
// a beacon line; `beacons` false leaves the database alone.
void set_up(const ScratchDir& board, bool beacons) {
  board.write("SATEL.DAT",
              satel_record("BIRD-1", 13001, 145.5) + satel_record("BIRD-2", 21002, 29.5));
  board.write("13001.SAT", "old text\r\n");
  board.write("21002.SAT", "older text\r\n\x1a");
  std::string text = "Weekly news\n13001: BIRD-1\n:     first line\n:     second line\n";
  text += "21002: BIRD-2\n:     a line\n40001: NEW-1\n:     new\n40002: NEW-2\n:     new too\n";
  text += "13001: BIRD-1 again\n:     more\n";
  // A block longer than a piece: its writes end where the document's
  // 4096-byte units do, and a tear may keep some of them.
  text += "21002: BIRD-2 in full\n";
  for (int line = 0; line < 200; ++line)
    text += ":     line " + std::to_string(line) + " of the long block\n";
  if (beacons) text += "Beacon frequency:\n13001: BIRD-1 B145.870\n";
  board.write(kBulletin, text);
}

int run_once(const ScratchDir& board, platform::Board& files, std::string* err) {
  std::ostringstream out, errors;
  FixedClock clock(kStamp, kCalendarTime);
  RunContext context{out, errors, clock, files};
  const int status = run_orbnote({board.path(kBulletin)}, context);
  *err = errors.str();
  return status;
}

// Samples `samples` crashed boards of a run under `model`: a fresh board,
// its run recorded, a cut after a step chosen at random (the last step,
// after exit 0, one time in eight), then the same bulletin again.
Outcome replay(const Model& model, bool beacons, int samples, uint32_t seed) {
  Outcome outcome;
  std::mt19937 random(seed);
  for (int sample = 0; sample < samples; ++sample) {
    ScratchDir board;
    set_up(board, beacons);
    platform::SystemBoard system{BoardDir(board.path())};
    RecordingBoard recording(&system, model.new_identities);
    std::string err;
    if (run_once(board, recording, &err) != 0) {
      ADD_FAILURE() << "the recorded run failed: " << err;
      return outcome;
    }
    recording.look();
    const std::map<std::string, std::string> whole = board.files();
    const size_t steps = recording.steps.size();
    const size_t cut = random() % 8 == 0 ? steps : random() % steps;
    const Crashed crashed = crash(recording, cut, model, random);
    restore(board, recording, crashed, model.new_identities);
    ++outcome.boards;
    std::string what;
    if (cut == steps) {
      // After exit 0: on the disk already.
      for (const auto& [name, bytes] : whole) {
        if (name == kBulletin || name == "SATEL.BAK") continue;
        if (board.read(name) != bytes) what += " " + name + " lost after exit 0;";
      }
      if (!what.empty()) ++outcome.lost_after_exit;
    } else {
      platform::SystemBoard system_again{BoardDir(board.path())};
      RecordingBoard again(&system_again, model.new_identities);
      if (run_once(board, again, &err) != 0) what += " the run again failed: " + err;
      for (const auto& [name, bytes] : whole) {
        if (name == kBulletin || name == "SATEL.BAK") continue;
        const std::optional<std::string> now = board.read(name);
        if (now != bytes) {
          what += " " + name +
                  (now ? " holds " + std::to_string(now->size()) + " bytes, not " +
                             std::to_string(bytes.size())
                       : " is missing") +
                  ";";
        }
      }
      if (board.exists("ORBNOTE.JNL")) what += " a journal is left;";
    }
    if (!what.empty()) {
      ++outcome.failed;
      if (outcome.first_failure.empty()) {
        outcome.first_failure =
            "cut after step " + std::to_string(cut) + " of " + std::to_string(steps) + ":" + what;
      }
    }
  }
  return outcome;
}

// Every model, with and without a database update: nothing is lost after
// exit 0, and the same bulletin again leaves every block in its document
// once. Each model's figure is printed.
TEST(PowerLossModelsTest, EveryBlockOnceUnderEachFileSystemsRules) {
  const char* samples_asked = std::getenv("ORBNOTE_POWER_LOSS_SAMPLES");
  const int samples = samples_asked != nullptr ? std::max(1, std::atoi(samples_asked)) : 60;
  for (bool beacons : {true, false}) {
    for (const Model& model : kModels) {
      SCOPED_TRACE(std::string(model.name) + (beacons ? ", with beacons" : ", documents only"));
      const Outcome outcome =
          replay(model, beacons, samples, 1995u + static_cast<uint32_t>(&model - kModels));
      std::cout << model.name << (beacons ? ", with beacons: " : ", documents only: ")
                << outcome.boards - outcome.failed << " of " << outcome.boards
                << " boards every block once, " << outcome.lost_after_exit
                << " lost something after exit 0" << (outcome.failed ? "; " : "")
                << outcome.first_failure << "\n";
      EXPECT_EQ(outcome.boards, samples);
      EXPECT_EQ(outcome.lost_after_exit, 0) << outcome.first_failure;
      EXPECT_EQ(outcome.failed, 0) << outcome.first_failure;
    }
  }
}

}  // namespace
}  // namespace orbnote
