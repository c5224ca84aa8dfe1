// Test support: a fresh directory per test, removed afterwards, with helpers
// to put files in it and to read back exactly what is on disk.
#ifndef ORBNOTE_TESTING_SCRATCH_DIR_H_
#define ORBNOTE_TESTING_SCRATCH_DIR_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orbnote::testing {

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string path(std::string_view name) const;

  void write(std::string_view name, std::string_view bytes) const;
  void make_dir(std::string_view name) const;
  // The file's bytes, or nothing when there is no regular file of that name.
  std::optional<std::string> read(std::string_view name) const;
  bool exists(std::string_view name) const;
  // Every regular file, by name, with its bytes.
  std::map<std::string, std::string> files() const;

 private:
  std::string path_;
};

// The bytes of a whole file (throws when it cannot be read).
std::string read_file(const std::string& path);

// Builds a 138-byte database record: every byte `fill` except the name, the
// object number and the beacon frequency.
std::string satel_record(std::string_view name, int32_t object_number, double frequency,
                         uint8_t fill = 0x5a);

}  // namespace orbnote::testing

#endif  // ORBNOTE_TESTING_SCRATCH_DIR_H_
