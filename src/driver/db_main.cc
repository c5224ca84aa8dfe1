// orbnote-db: looks at the board's satellite database, and at what a bulletin
// would do, without changing a byte. See README.md.
#include <iostream>
#include <string>
#include <vector>

#include "driver/db_command.h"
#include "platform/clock.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  orbnote::platform::SystemClock clock;
  orbnote::DbContext context{std::cout, std::cerr, clock};
  return orbnote::run_orbnote_db(args, context);
}
