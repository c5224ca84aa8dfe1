// The one error convention of orbnote: every operation that can fail returns
// a Status. A failed Status carries a message that names what failed and the
// system's reason ("cannot create SATEL.$$$: No space left on device"); the
// not-found case has a code of its own so callers can treat it apart.
#ifndef ORBNOTE_COMMON_STATUS_H_
#define ORBNOTE_COMMON_STATUS_H_

#include <string>
#include <utility>

namespace orbnote {

class [[nodiscard]] Status {
 public:
  enum class Code { kOk, kNotFound, kNotSupported, kNotRegular, kIoError, kNoMemory };

  Status() = default;
  static Status Ok() { return Status(); }
  static Status NotFound(std::string message) {
    return Status(Code::kNotFound, std::move(message));
  }
  // The file system cannot do this operation at all (for example, hard links).
  static Status NotSupported(std::string message) {
    return Status(Code::kNotSupported, std::move(message));
  }
  // The name is there but is no regular file (a directory, a FIFO, a device).
  static Status NotRegular(std::string message) {
    return Status(Code::kNotRegular, std::move(message));
  }
  static Status IoError(std::string message) { return Status(Code::kIoError, std::move(message)); }
  static Status NoMemory() { return Status(Code::kNoMemory, "out of memory"); }

  bool ok() const { return code_ == Code::kOk; }
  bool is_not_found() const { return code_ == Code::kNotFound; }
  bool is_not_supported() const { return code_ == Code::kNotSupported; }
  bool is_not_regular() const { return code_ == Code::kNotRegular; }
  Code code() const { return code_; }
  const std::string& message() const { return message_; }

 private:
  Status(Code code, std::string message) : code_(code), message_(std::move(message)) {}

  Code code_ = Code::kOk;
  std::string message_;
};

}  // namespace orbnote

// Returns from the enclosing function when `expr` yields a failed Status.
#define ORBNOTE_RETURN_IF_ERROR(expr)                  \
  do {                                                 \
    ::orbnote::Status orbnote_status_ = (expr);        \
    if (!orbnote_status_.ok()) return orbnote_status_; \
  } while (0)

#endif  // ORBNOTE_COMMON_STATUS_H_
