/*
 * Gives a test its own directory under the system's temporary directory and deletes it with all
 * its contents when the object goes. The helpers take names relative to that directory and turn
 * them into full paths through path(), so the process's working directory plays no part. Failures
 * to write or read throw, while the destructor ignores errors. The last function builds a database
 * record in memory for tests to store.
 */
#include "testing/scratch_dir.h"

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "common/coding.h"
#include "database/satel_record.h"

namespace orbnote::testing {
namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
  // Shared by all objects in the process, so two of them differ in name even if the random part
  // repeats.
  static std::atomic<unsigned> counter{0};
  std::random_device seed;
  const fs::path base = fs::temp_directory_path();
  for (;;) {
    fs::path candidate =
        base / ("orbnote-test-" + std::to_string(seed()) + "-" + std::to_string(counter++));
    // False means the directory exists already, so another name is tried; other failures throw.
    if (fs::create_directory(candidate)) {
      path_ = candidate.string();
      return;
    }
  }
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // Tests may leave read-only directories behind; make them removable.
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // The permissions are added before the iterator moves on, because the next increment is what
    // enters this directory.
    if (it->is_directory(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

std::string ScratchDir::path(std::string_view name) const {
  return (fs::path(path_) / fs::path(std::string(name))).string();
}

void ScratchDir::write(std::string_view name, std::string_view bytes) const {
  std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A stream that did not open also fails its write, so this one test covers both.
  if (!out) throw std::runtime_error("cannot write " + path(name));
}

void ScratchDir::make_dir(std::string_view name) const { fs::create_directories(path(name)); }

std::optional<std::string> ScratchDir::read(std::string_view name) const {
  std::error_code error;
  // Follows symbolic links, unlike exists(), which also reports a link whose target is gone.
  if (!fs::is_regular_file(path(name), error)) return std::nullopt;
  return read_file(path(name));
}

bool ScratchDir::exists(std::string_view name) const {
  std::error_code error;
  return fs::exists(fs::symlink_status(path(name), error));
}

std::map<std::string, std::string> ScratchDir::files() const {
  std::map<std::string, std::string> result;
  // Looks at the top level only; files in subdirectories are not listed.
  for (const fs::directory_entry& entry : fs::directory_iterator(path_)) {
    if (entry.is_regular_file()) {
      result[entry.path().filename().string()] = read_file(entry.path().string());
    }
  }
  return result;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string satel_record(std::string_view name, int32_t object_number, double frequency,
                         uint8_t fill) {
  SatelRecord record;
  // The fill comes first, so the fields written below replace it.
  record.bytes().fill(fill);
  std::memset(&record.bytes()[kNameOffset], 0, kNameSize);
  // A long name is cut to kNameSize; a short one keeps the zeros after it.
  std::memcpy(&record.bytes()[kNameOffset], name.data(), std::min(name.size(), kNameSize));
  encode_fixed32(&record.bytes()[kObjectNumberOffset], static_cast<uint32_t>(object_number));
  record.set_beacon_frequency(frequency);
  return std::string(reinterpret_cast<const char*>(record.bytes().data()), kSatelRecordSize);
}

}  // namespace orbnote::testing
