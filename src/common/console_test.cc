#include "common/console.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <streambuf>
#include <string>

namespace orbnote::console {
namespace {

// A target that takes `room` characters, then refuses every write and sync
// with `error` in errno, as a full disk or a gone reader does.
class RefusingBuffer final : public std::streambuf {
 public:
  RefusingBuffer(size_t room, int error) : room_(room), error_(error) {}
  std::string taken;

 protected:
  int_type overflow(int_type c) override {
    if (taken.size() >= room_) return refuse();
    taken += traits_type::to_char_type(c);
    return c;
  }
  std::streamsize xsputn(const char* data, std::streamsize size) override {
    const size_t n = std::min(room_ - std::min(room_, taken.size()), static_cast<size_t>(size));
    taken.append(data, n);
    if (n < static_cast<size_t>(size)) errno = error_;
    return static_cast<std::streamsize>(n);
  }
  int sync() override {
    if (taken.size() < room_) return 0;
    errno = error_;
    return -1;
  }

 private:
  int_type refuse() {
    errno = error_;
    return traits_type::eof();
  }
  size_t room_;
  int error_;
};

// The checked buffer passes every write on and keeps the first failure,
// whichever call met it: a one-character write (put, which goes to
// overflow), a longer one, or the flush; with no target at all, every
// write fails as a write error and nothing is dereferenced.
TEST(CheckedBufferTest, KeepsTheFirstFailureOfAnyWrite) {
  enum class Write { kPut, kText, kFlush };
  const struct {
    const char* what;
    size_t room;
    Write write;
    bool failed;
    std::string taken;
  } cases[] = {
      {"a character with room", 1, Write::kPut, false, "x"},
      {"a character without room", 0, Write::kPut, true, ""},
      {"a text with room", 5, Write::kText, false, "hello"},
      {"a text cut short", 3, Write::kText, true, "hel"},
      {"a flush that works", 1, Write::kFlush, false, ""},
      {"a flush that fails", 0, Write::kFlush, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RefusingBuffer target(c.room, ENOSPC);
    CheckedBuffer checked(&target);
    std::ostream out(&checked);
    if (c.write == Write::kPut) out.put('x');
    if (c.write == Write::kText) out << "hello";
    if (c.write == Write::kFlush) out.flush();
    EXPECT_EQ(checked.failed(), c.failed);
    EXPECT_EQ(out.fail(), c.failed);
    EXPECT_EQ(checked.reason(), c.failed ? std::strerror(ENOSPC) : "");
    EXPECT_FALSE(checked.reader_gone());
    EXPECT_EQ(target.taken, c.taken);
  }

  for (Write write : {Write::kPut, Write::kText, Write::kFlush}) {
    SCOPED_TRACE(static_cast<int>(write));
    CheckedBuffer nowhere(nullptr);
    std::ostream out(&nowhere);
    if (write == Write::kPut) out.put('x');
    if (write == Write::kText) out << "hello";
    if (write == Write::kFlush) out.flush();
    EXPECT_TRUE(nowhere.failed());
    EXPECT_EQ(nowhere.reason(), "write error");
  }
}

// Only the first failure counts: a gone reader met after a full disk is
// not what the program reports, and one met first is.
TEST(CheckedBufferTest, ReaderGoneOnlyWhenTheFirstFailureIsAPipe) {
  RefusingBuffer full(0, ENOSPC);
  CheckedBuffer checked(&full);
  std::ostream out(&checked);
  out.put('x');
  RefusingBuffer pipe(0, EPIPE);
  CheckedBuffer piped(&pipe);
  std::ostream to_pipe(&piped);
  to_pipe.put('x');
  to_pipe.clear();
  errno = ENOSPC;
  to_pipe << "more";
  EXPECT_FALSE(checked.reader_gone());
  EXPECT_TRUE(piped.reader_gone());
  EXPECT_EQ(piped.reason(), std::strerror(EPIPE));
}

}  // namespace
}  // namespace orbnote::console
