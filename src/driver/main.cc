// orbnote: files a satellite bulletin into the board's documents and beacon
// frequency database. See README.md.
#include <iostream>
#include <string>
#include <vector>

#include "driver/run.h"
#include "platform/board.h"
#include "platform/clock.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  orbnote::platform::SystemClock clock;
  orbnote::platform::SystemBoard board{orbnote::BoardDir()};
  orbnote::RunContext context{std::cout, std::cerr, clock, board};
  return orbnote::run_orbnote(args, context);
}
