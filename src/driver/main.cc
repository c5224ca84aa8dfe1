// orbnote: files a satellite bulletin into the board's documents and beacon
// frequency database. See README.md.
#include <iostream>
#include <string>
#include <vector>

#include "driver/run.h"
#include "platform/board.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  // Before any file is opened: a closed standard descriptor must never
  // become a board file.
  const orbnote::Status prepared = orbnote::platform::prepare_process();
  if (!prepared.ok()) {
    std::cerr << "orbnote: " << prepared.message() << '\n';
    return 1;
  }
  // On a terminal the console goes through the C library's standard output,
  // which shows each line as it ends; to a file or a pipe it stays buffered
  // in the stream and goes out in large pieces.
  if (!orbnote::platform::is_terminal(stdout)) std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  orbnote::platform::SystemClock clock;
  orbnote::platform::SystemBoard board{orbnote::BoardDir()};
  orbnote::RunContext context{std::cout, std::cerr, clock, board};
  return orbnote::run_orbnote(args, context);
}
