#include "driver/db_command.h"

#include <charconv>
#include <filesystem>
#include <new>
#include <optional>
#include <string_view>

#include "common/board_files.h"
#include "common/status.h"
#include "database/satel_record.h"
#include "database/satel_view.h"
#include "driver/preview.h"
#include "platform/board.h"
#include "platform/file.h"
#include "scanner/journal.h"

#ifndef ORBNOTE_VERSION
#define ORBNOTE_VERSION "unknown"
#endif

namespace orbnote {
namespace {

constexpr int kDone = 0;
constexpr int kFound = 1;  // a difference, a finding, nothing found
constexpr int kTrouble = 2;

constexpr std::string_view kProgram = "orbnote-db";

struct Command {
  std::string_view name;
  std::string_view synopsis;
  std::string_view help;
};

constexpr Command kCommands[] = {
    {"list", "list [--csv] [FILE]",
     "Lists every record of SATEL.DAT (or FILE) in file order: position, object\n"
     "number, name, beacon frequency and update time (UTC, or \"never\"). Bytes\n"
     "of a name that do not print are shown as \\xNN.\n"
     "\n"
     "  --csv   comma-separated values with a header line, for scripts\n"},
    {"show", "show OBJECT [FILE]",
     "Shows every record of object number OBJECT in SATEL.DAT (or FILE): the\n"
     "name, object number, beacon frequency and update time, every other field\n"
     "by its offsets, then the record's bytes as a hex dump. Exit status 1 when\n"
     "there is no such record.\n"},
    {"diff", "diff [OLD NEW]",
     "Compares two databases record by record, by position, as a run keeps\n"
     "them: records added, removed, and each field that changed (old -> new).\n"
     "Without arguments, SATEL.BAK against SATEL.DAT: what the last run did.\n"
     "Exit status 0 when they are the same, 1 when they differ, 2 on trouble.\n"},
    {"check", "check [FILE]",
     "Checks that SATEL.DAT (or FILE) is whole: its length, object numbers\n"
     "outside 1 to 99999, objects that appear twice, names without a NUL,\n"
     "frequencies that are negative, infinite or not a number, update times\n"
     "after now. Without FILE, also a leftover SATEL.$$$ and a missing or cut\n"
     "SATEL.BAK. One line per finding; exit status 0 when clean, 1 with\n"
     "findings, 2 when the file cannot be read.\n"},
    {"preview", "preview BULLETIN",
     "Shows what 'orbnote BULLETIN' would do now, without writing a byte: the\n"
     "blocks each document would get, the records whose beacon frequency would\n"
     "change, the warnings the run would give and whether SATEL.DAT would be\n"
     "rewritten. Exit status: the run's (0 when it would finish, 1 when it\n"
     "would stop), 2 on a usage error.\n"},
    {"help", "help [COMMAND]", "Shows the commands, or what COMMAND does.\n"},
};

const Command* find_command(std::string_view name) {
  for (const Command& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

std::string general_help() {
  std::string text =
      "usage: orbnote-db [-C DIR] COMMAND [ARGUMENTS]\n"
      "\n"
      "Looks at an orbnote board's satellite database, and at what a bulletin\n"
      "would do to the board, without changing a byte of it.\n"
      "\n"
      "Commands:\n";
  for (const Command& command : kCommands) {
    text += "  ";
    text += command.synopsis;
    text += '\n';
  }
  text +=
      "\n"
      "Options:\n"
      "  -C DIR      work on the board in DIR instead of the current directory\n"
      "  --version   print the version\n"
      "\n"
      "'orbnote-db help COMMAND' or 'orbnote-db COMMAND --help' tells more.\n";
  return text;
}

std::string command_help(const Command& command) {
  std::string text = "usage: orbnote-db ";
  text += command.synopsis;
  text += "\n\n";
  text += command.help;
  return text;
}

class Invocation {
 public:
  Invocation(DbContext& context, BoardDir dir) : context_(context), dir_(std::move(dir)) {}

  int usage(const Command& command, std::string_view problem) {
    context_.err << kProgram << ": " << problem << "\nusage: orbnote-db " << command.synopsis
                 << '\n';
    return kTrouble;
  }
  int fail(const Status& status) {
    context_.out.flush();
    context_.err << kProgram << ": " << status.message() << '\n';
    return kTrouble;
  }

  // A FILE argument: relative to the board's directory, unless absolute.
  std::string path(std::string_view name) const {
    if (std::filesystem::path(std::string(name)).is_absolute()) return std::string(name);
    return dir_.path(name);
  }
  Status open(std::string_view name, platform::File* file) const {
    return platform::File::open_read(path(name), file);
  }

  int list(const std::vector<std::string>& args, const Command& command) {
    ListFormat format = ListFormat::kTable;
    std::optional<std::string> name;
    for (const std::string& arg : args) {
      if (arg == "--csv") {
        format = ListFormat::kCsv;
      } else if (!name && !is_option(arg)) {
        name = arg;
      } else {
        return usage(command, "unexpected argument '" + arg + "'");
      }
    }
    platform::File file;
    Status status = open(name.value_or(std::string(kDatabaseName)), &file);
    if (status.ok()) status = list_records(file, format, context_.out);
    if (!status.ok()) return fail(status);
    context_.out.flush();
    return kDone;
  }

  int show(const std::vector<std::string>& args, const Command& command) {
    if (args.empty() || args.size() > 2) return usage(command, "show takes an object number");
    std::optional<int32_t> object = parse_object(args[0]);
    if (!object) return usage(command, "'" + args[0] + "' is not an object number");
    const std::string name = args.size() == 2 ? args[1] : std::string(kDatabaseName);
    platform::File file;
    int64_t found = 0;
    Status status = open(name, &file);
    if (status.ok()) status = show_object(file, *object, context_.out, &found);
    if (!status.ok()) return fail(status);
    context_.out.flush();
    if (found == 0) {
      context_.err << kProgram << ": no record of object " << *object << " in " << name << '\n';
      return kFound;
    }
    return kDone;
  }

  int diff(const std::vector<std::string>& args, const Command& command) {
    if (args.size() != 0 && args.size() != 2) return usage(command, "diff takes two files or none");
    const std::string old_name = args.empty() ? std::string(kBackupName) : args[0];
    const std::string new_name = args.empty() ? std::string(kDatabaseName) : args[1];
    platform::File old_db;
    platform::File new_db;
    bool differ = false;
    Status status = open(old_name, &old_db);
    if (status.ok()) status = open(new_name, &new_db);
    if (status.ok()) status = diff_databases(old_db, new_db, context_.out, &differ);
    if (!status.ok()) return fail(status);
    context_.out.flush();
    return differ ? kFound : kDone;
  }

  int check(const std::vector<std::string>& args, const Command& command) {
    if (args.size() > 1) return usage(command, "check takes one file or none");
    const std::string name = args.empty() ? std::string(kDatabaseName) : args[0];
    platform::File file;
    int64_t findings = 0;
    Status status = open(name, &file);
    if (status.ok()) {
      status = check_records(file, name, context_.clock.calendar_time(), context_.out, &findings);
    }
    if (!status.ok()) return fail(status);
    if (args.empty()) {
      // What a run leaves beside the database.
      platform::File other;
      status = open(kNewDatabaseName, &other);
      if (status.ok()) {
        ++findings;
        context_.out << kNewDatabaseName << ": left over from a run that did not finish\n";
      } else if (!status.is_not_found()) {
        return fail(status);
      }
      platform::File backup;
      uint64_t length = 0;
      status = open(kBackupName, &backup);
      if (status.is_not_found()) {
        ++findings;
        context_.out << kBackupName << ": missing\n";
      } else if (status.ok() && (status = database_length(backup, &length)).ok()) {
        if (length % kSatelRecordSize != 0) {
          ++findings;
          context_.out << kBackupName << ": length " << length << " is not a multiple of "
                       << kSatelRecordSize << ": the cut record starts at offset "
                       << length / kSatelRecordSize * kSatelRecordSize << '\n';
        }
      } else {
        return fail(status);
      }
      // A journal is left only by a run that was stopped mid-block.
      JournalFinding journal;
      status = examine_journal(platform::ReadOnlyBoard(dir_), &journal);
      if (!status.ok()) return fail(status);
      if (journal.kind != JournalFinding::Kind::kNone) {
        ++findings;
        context_.out << kJournalName << ": left by a stopped run; the next run "
                     << (journal.kind == JournalFinding::Kind::kCutBack
                             ? "repairs it: " + describe_cut_back(journal, false)
                         : journal.kind == JournalFinding::Kind::kDamaged
                             ? "deletes it, touching no document: it " + journal.problem
                             : std::string("deletes it: its block is whole or never began"))
                     << '\n';
      }
    }
    context_.out.flush();
    return findings == 0 ? kDone : kFound;
  }

  int preview(const std::vector<std::string>& args, const Command& command) {
    if (args.size() != 1 || is_option(args[0])) return usage(command, "preview takes one bulletin");
    Preview result = print_preview_run(path(args[0]), dir_, context_.clock, context_.out);
    context_.out.flush();
    return result.exit_status;
  }

 private:
  static bool is_option(std::string_view arg) { return arg.size() > 1 && arg[0] == '-'; }

  static std::optional<int32_t> parse_object(std::string_view text) {
    int32_t value = 0;
    const char* last = text.data() + text.size();
    auto [end, error] = std::from_chars(text.data(), last, value);
    if (text.empty() || error != std::errc() || end != last) return std::nullopt;
    return value;
  }

  DbContext& context_;
  BoardDir dir_;
};

int dispatch(const std::vector<std::string>& args, DbContext& context) {
  size_t i = 0;
  std::string dir;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-C") {
      if (++i == args.size()) {
        context.err << kProgram << ": -C needs a directory\n";
        return kTrouble;
      }
      dir = args[i];
    } else if (arg == "--version") {
      context.out << "orbnote-db " ORBNOTE_VERSION "\n";
      return kDone;
    } else if (arg == "--help" || arg == "-h") {
      context.out << general_help();
      return kDone;
    } else if (arg.size() > 1 && arg[0] == '-') {
      context.err << kProgram << ": unknown option '" << arg << "'\n" << general_help();
      return kTrouble;
    } else {
      break;
    }
  }
  if (i == args.size()) {
    context.err << general_help();
    return kTrouble;
  }
  const Command* command = find_command(args[i]);
  if (!command) {
    context.err << kProgram << ": '" << args[i]
                << "' is not a command; 'orbnote-db help' lists them\n";
    return kTrouble;
  }
  std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
  for (const std::string& arg : rest) {
    if (arg == "--help" || arg == "-h") {
      context.out << command_help(*command);
      return kDone;
    }
  }
  if (command->name == "help") {
    if (rest.empty()) {
      context.out << general_help();
      return kDone;
    }
    const Command* about = rest.size() == 1 ? find_command(rest[0]) : nullptr;
    if (!about) {
      context.err << kProgram << ": no help for '" << rest[0]
                  << "'; 'orbnote-db help' lists the commands\n";
      return kTrouble;
    }
    context.out << command_help(*about);
    return kDone;
  }
  Invocation invocation(context, BoardDir(dir));
  if (command->name == "list") return invocation.list(rest, *command);
  if (command->name == "show") return invocation.show(rest, *command);
  if (command->name == "diff") return invocation.diff(rest, *command);
  if (command->name == "check") return invocation.check(rest, *command);
  return invocation.preview(rest, *command);
}

}  // namespace

int run_orbnote_db(const std::vector<std::string>& args, DbContext& context) {
  try {
    return dispatch(args, context);
  } catch (const std::bad_alloc&) {
    context.out.flush();
    context.err << kProgram << ": " << Status::NoMemory().message() << '\n';
    return kTrouble;
  }
}

}  // namespace orbnote
