#include "driver/db_command.h"

#include <charconv>
#include <filesystem>
#include <new>
#include <optional>
#include <string_view>

#include "common/board_files.h"
#include "common/console.h"
#include "common/format.h"
#include "common/status.h"
#include "database/board_check.h"
#include "database/satel_view.h"
#include "documents/journal_reader.h"
#include "driver/preview.h"
#include "platform/board.h"
#include "platform/file.h"

#ifndef ORBNOTE_VERSION
// Has to be a string literal, since parse_options joins it to the neighbouring literals at compile
// time.
#define ORBNOTE_VERSION "unknown"
#endif

namespace orbnote {
namespace {

constexpr int kDone = 0;
// For preview, 1 has another meaning: that handler passes on the exit status the run itself would
// have.
constexpr int kFound = 1;  // a difference, a finding, nothing found
constexpr int kTrouble = 2;

constexpr std::string_view kProgram = "orbnote-db";

// Declared ahead so that Handler, and through it Command, can name a pointer to a member of a
// class that is defined further down.
class Invocation;
using Handler = int (Invocation::*)(const std::vector<std::string>& args);

// A row of the command table: what help prints, and what runs the command.
struct Command {
  std::string_view name;
  std::string_view synopsis;
  std::string_view help;
  Handler handler;
};

// The table, after the handlers it names.
constexpr size_t kCommandCount = 6;
// Declared with its size here because find_command and general_help loop over the table before its
// definition. The count has to match the rows: too small does not compile, and too large adds an
// empty row with a null handler, which an empty command name would match.
extern const Command kCommands[kCommandCount];

// Matches the whole name, case included. The pointer refers to the static table, so it stays valid
// for the life of the program; null means there is no such command.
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

// A lone "-" is not an option and passes as an ordinary argument, while a negative number such as
// "-5" does count as one. That is why show leaves its object number to parse_object instead of
// testing it here.
bool is_option(std::string_view arg) { return arg.size() > 1 && arg[0] == '-'; }

// The journal's part of the board check. A journal is left only by a run
// that was stopped: a finding that says what the next run does about it.
// One that cannot be read (a FIFO, a directory) is a finding too.
void check_journal(const BoardDir& dir, Findings& findings) {
  JournalFinding journal;
  platform::ReadOnlyBoard board(dir, false);
  Status status = examine_journal(board, &journal);
  if (!status.ok()) {
    findings.add(kJournalName,
                 escaped(status.message() + ": the next run stops there until it is removed"));
    return;
  }
  if (journal.kind == JournalFinding::Kind::kNone) return;
  std::string text = "left by a stopped run; the next run ";
  switch (journal.kind) {
    case JournalFinding::Kind::kCutBack:
      text += "repairs it: ";
      for (const JournalCut& cut : journal.cuts) {
        if (&cut != &journal.cuts.front()) text += ", ";
        text += describe_cut_back(cut, false);
      }
      break;
    case JournalFinding::Kind::kDamaged:
      text += "deletes it, touching no document: it " + journal.problem;
      break;
    case JournalFinding::Kind::kUntrusted:
      text += "touches no file: it " + journal.problem;
      break;
    default:
      text += "deletes it: its blocks are whole or never began";
      break;
  }
  if (journal.kind != JournalFinding::Kind::kDamaged &&
      journal.kind != JournalFinding::Kind::kUntrusted && !journal.cut_short) {
    text += "; a run of " + journal.contents.run.bulletin_name +
            " unchanged first files what it did not";
  }
  findings.add(kJournalName, escaped(text));
}

// One command on one board: its arguments, the files it reads, the board's
// run lock while it reads them, and its report on `out`.
class Invocation {
 public:
  Invocation(DbContext& context, std::ostream& out, BoardDir dir, const Command& command)
      : context_(context), out_(out), dir_(std::move(dir)), command_(command) {}

  // args holds only what follows the command's name; each handler checks the number and form of
  // its own arguments.
  int run(const std::vector<std::string>& args) { return (this->*command_.handler)(args); }

  int list(const std::vector<std::string>& args) {
    ListFormat format = ListFormat::kTable;
    std::optional<std::string> name;
    // The flag and the file name may come in either order. A second name or any other option ends
    // in a usage error before a lock is taken or a file opened.
    for (const std::string& arg : args) {
      if (arg == "--csv") {
        format = ListFormat::kCsv;
      } else if (!name && !is_option(arg)) {
        name = arg;
      } else {
        return usage("unexpected argument '" + arg + "'");
      }
    }
    // Only the default database is read under the run lock; a file named on the command line is
    // opened without it.
    if (!name) lock_board();
    platform::File file;
    Status status = open(name.value_or(std::string(kDatabaseName)), &file);
    unlock_board();
    if (status.ok()) status = list_records(file, format, out_);
    return status.ok() ? kDone : fail(status);
  }

  int show(const std::vector<std::string>& args) {
    if (args.empty() || args.size() > 2) return usage("show takes an object number");
    std::optional<int32_t> object = parse_object(args[0]);
    if (!object) return usage("'" + args[0] + "' is not an object number");
    if (args.size() == 1) lock_board();
    const std::string name = args.size() == 2 ? args[1] : std::string(kDatabaseName);
    platform::File file;
    int64_t found = 0;
    Status status = open(name, &file);
    unlock_board();
    if (status.ok()) status = show_object(file, *object, out_, &found);
    if (!status.ok()) return fail(status);
    if (found == 0) {
      // Pushes out whatever the report holds before the complaint, so that the two keep their
      // order when both streams end in the same place.
      out_.flush();
      context_.err << kProgram << ": no record of object " << *object << " in " << escaped(name)
                   << '\n';
      return kFound;
    }
    return kDone;
  }

  int diff(const std::vector<std::string>& args) {
    if (args.size() != 0 && args.size() != 2) return usage("diff takes two files or none");
    if (args.empty()) lock_board();
    const std::string old_name = args.empty() ? std::string(kBackupName) : args[0];
    const std::string new_name = args.empty() ? std::string(kDatabaseName) : args[1];
    platform::File old_db;
    platform::File new_db;
    bool differ = false;
    Status status = open(old_name, &old_db);
    const bool no_backup = status.is_not_found() && args.empty();
    if (status.ok()) status = open(new_name, &new_db);
    unlock_board();
    if (no_backup) {
      return fail(Status::NotFound(std::string(kBackupName) +
                                   " is not there: no run has rotated this board's database yet, "
                                   "so there is nothing to compare"));
    }
    if (status.ok()) status = diff_databases(old_db, new_db, out_, &differ);
    if (!status.ok()) return fail(status);
    return differ ? kFound : kDone;
  }

  int check(const std::vector<std::string>& args) {
    if (args.size() > 1) return usage("check takes one file or none");
    int64_t findings = 0;
    if (args.size() == 1) {
      platform::File file;
      Status status = open(args[0], &file);
      if (status.ok()) {
        status =
            check_records(file, escaped(args[0]), context_.clock.calendar_time(), out_, &findings);
      }
      if (!status.ok()) return fail(status);
    } else {
      // SATEL.DAT and the files beside it, looked at under the run lock;
      // the report is written once it is let go.
      BoardCheck board(dir_, check_journal);
      lock_board();
      board.look();
      unlock_board();
      Status status = board.report(context_.clock.calendar_time(), out_, &findings);
      if (!status.ok()) return fail(status);
    }
    return findings == 0 ? kDone : kFound;
  }

  int preview(const std::vector<std::string>& args) {
    const bool json = !args.empty() && args[0] == "--json";
    if (args.size() != (json ? 2u : 1u) || is_option(args.back())) {
      return usage("preview takes one bulletin");
    }
    Preview result = print_preview_run(
        path(args.back()), dir_, context_.clock, out_, [this] { say_waiting(); }, json);
    if (!result.trouble.ok()) return fail(result.trouble);
    if (result.stop.code() == Status::Code::kNoMemory) return fail(result.stop);
    // The JSON lines are warnings only: why the run would stop goes apart.
    if (json && result.exit_status != 0 && !result.stop.ok()) {
      out_.flush();
      context_.err << kProgram << ": the run would stop: " << escaped(result.stop.message())
                   << '\n';
    }
    return result.exit_status;
  }

  int help(const std::vector<std::string>& args) {
    if (args.empty()) {
      out_ << general_help();
      return kDone;
    }
    // Stays null for an unknown command and also when more than one argument is given.
    const Command* about = args.size() == 1 ? find_command(args[0]) : nullptr;
    if (!about) {
      context_.err << kProgram << ": no help for '" << escaped(args[0])
                   << "'; 'orbnote-db help' lists the commands\n";
      return kTrouble;
    }
    out_ << command_help(*about);
    return kDone;
  }

 private:
  // The problem may quote an argument, so it is escaped before it is printed. Handlers call this
  // before they write any report.
  int usage(std::string_view problem) {
    context_.err << kProgram << ": " << escaped(problem) << "\nusage: orbnote-db "
                 << command_.synopsis << '\n';
    return kTrouble;
  }
  int fail(const Status& status) {
    // The report is buffered, so it is flushed first; otherwise the error could show up ahead of
    // lines written before it.
    out_.flush();
    context_.err << kProgram << ": " << escaped(status.message()) << '\n';
    return kTrouble;
  }

  void say_waiting() {
    context_.err << kProgram << ": waiting for a run in this directory to finish\n";
    // Flushed at once because the process is about to block on the lock, and the user should see
    // the reason during the wait, not after it.
    context_.err.flush();
  }

  // Takes the board's run lock shared, for a command that reads the board's
  // own files: it opens and looks at them before or after a run, never in
  // the middle. Where it cannot be had, the command goes on and says so.
  // The command lets it go before it writes its report, so that a reader
  // that does not take the output never holds a run: a database it opened
  // stays the one it opened, since a run replaces SATEL.DAT by a rename.
  void lock_board() {
    Status status = lock_.acquire(
        dir_.self(), [this] { say_waiting(); }, platform::LockMode::kShared);
    // A failed lock changes neither the control flow nor the exit status: a check that finds
    // nothing still ends with 0 after this warning.
    if (!status.ok()) {
      context_.err << kProgram << ": " << escaped(status.message())
                   << "; reading the board without the run lock: a run may change it meanwhile\n";
    }
  }

  // Also reached when no lock was taken, as in `list FILE` or after a failed acquire, so release()
  // has to accept a lock that is not held.
  void unlock_board() { lock_.release(); }

  // A FILE argument: relative to the board's directory, unless absolute.
  std::string path(std::string_view name) const {
    if (std::filesystem::path(std::string(name)).is_absolute()) return std::string(name);
    return dir_.path(name);
  }
  // Opens a database as the run does, without waiting on a FIFO or a device:
  // anything but a regular file (or a symbolic link to one) is refused.
  Status open(std::string_view name, platform::File* file) const {
    return open_database(path(name), name, file);
  }

  // The whole text has to be a decimal number that fits in 32 bits. "13001" is accepted; "13001x"
  // leaves end short of last, and "99999999999" is out of range, so both give nullopt. from_chars
  // takes a minus sign but no leading plus or space.
  static std::optional<int32_t> parse_object(std::string_view text) {
    int32_t value = 0;
    const char* last = text.data() + text.size();
    auto [end, error] = std::from_chars(text.data(), last, value);
    if (text.empty() || error != std::errc() || end != last) return std::nullopt;
    return value;
  }

  DbContext& context_;
  // The stream over the CheckedBuffer, not context_.out: a write that went to context_.out
  // directly would escape the failure test at the end of run_orbnote_db.
  std::ostream& out_;
  BoardDir dir_;
  // A row of the static kCommands table; usage() takes the synopsis from it.
  const Command& command_;
  platform::DirectoryLock lock_;
};

const Command kCommands[kCommandCount] = {
    {"list", "list [--csv] [FILE]",
     "Lists every record of SATEL.DAT (or FILE) in file order: position, object\n"
     "number, name, beacon frequency and update time (UTC, or \"never\"). Control\n"
     "bytes of a name are shown as \\xNN.\n"
     "\n"
     "  --csv   comma-separated values with a header line, for scripts\n",
     &Invocation::list},
    {"show", "show OBJECT [FILE]",
     "Shows every record of object number OBJECT in SATEL.DAT (or FILE): the\n"
     "name, object number, beacon frequency and update time, every other field\n"
     "by its offsets, then the record's bytes as a hex dump. Exit status 1 when\n"
     "there is no such record.\n",
     &Invocation::show},
    {"diff", "diff [OLD NEW]",
     "Compares two databases record by record, by position, as a run keeps\n"
     "them: records added, removed, and each field that changed (old -> new).\n"
     "Without arguments, SATEL.BAK against SATEL.DAT: what the last run did.\n"
     "Exit status 0 when they are the same, 1 when they differ, 2 on trouble.\n",
     &Invocation::diff},
    {"check", "check [FILE]",
     "Checks that SATEL.DAT (or FILE) is whole: its length, object numbers\n"
     "outside 1 to 99999, objects that appear twice, names without a NUL,\n"
     "frequencies that are negative, infinite or not a number, update times\n"
     "before 1970 or after now. Without FILE, also a symbolic link SATEL.DAT,\n"
     "a leftover SATEL.$$$ or SATEL.BK$ and a cut SATEL.BAK. One line per\n"
     "finding; exit status 0 when clean, 1 with findings, 2 when the file\n"
     "cannot be read.\n",
     &Invocation::check},
    {"preview", "preview [--json] BULLETIN",
     "Shows what 'orbnote BULLETIN' would do now, without writing a byte: the\n"
     "blocks each document would get, the records whose beacon frequency would\n"
     "change, the warnings the run would give, whether SATEL.DAT would be\n"
     "rewritten and, when the run would stop, why. With --json, only the\n"
     "warnings, every one, one JSON object per line, with the lines each\n"
     "speaks of and the fixes it proposes. Exit status: the run's (0 when it\n"
     "would finish, 1 when it would stop), 2 on a usage error.\n",
     &Invocation::preview},
    {"help", "help [COMMAND]", "Shows the commands, or what COMMAND does.\n", &Invocation::help},
};

// The options before the command. Returns the index of the command, or
// the exit status in `*done` when the options ended the run.
size_t parse_options(const std::vector<std::string>& args, DbContext& context, std::ostream& out,
                     std::string* dir, std::optional<int>* done) {
  // Stops at the first argument that is not an option: for -C b list --csv, i ends at 2 and --csv
  // is left to list. Options of this program therefore have to come before the command.
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-C") {
      // Steps onto the directory, and the loop's own increment then steps past it. The value is
      // taken even if it starts with a dash, and a repeated -C replaces the earlier one.
      if (++i == args.size()) {
        context.err << kProgram << ": -C needs a directory\n";
        *done = kTrouble;
        return i;
      }
      *dir = args[i];
    } else if (arg == "--version") {
      out << "orbnote-db " ORBNOTE_VERSION "\n";
      *done = kDone;
      return i;
    } else if (arg == "--help" || arg == "-h") {
      out << general_help();
      *done = kDone;
      return i;
    } else if (is_option(arg)) {
      context.err << kProgram << ": unknown option '" << escaped(arg) << "'\n" << general_help();
      *done = kTrouble;
      return i;
    } else {
      break;
    }
  }
  // Reached with no arguments or with options alone. Setting *done here ensures that, whenever it
  // is left unset, the returned index is a valid one for dispatch.
  if (i == args.size()) {
    context.err << general_help();
    *done = kTrouble;
  }
  return i;
}

int dispatch(const std::vector<std::string>& args, DbContext& context, std::ostream& out) {
  std::string dir;
  std::optional<int> done;
  const size_t at = parse_options(args, context, out, &dir, &done);
  if (done) return *done;
  const Command* command = find_command(args[at]);
  if (!command) {
    context.err << kProgram << ": '" << escaped(args[at])
                << "' is not a command; 'orbnote-db help' lists them\n";
    return kTrouble;
  }
  std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(at) + 1, args.end());
  // A help request anywhere among the arguments wins before the handler starts, so no lock is
  // taken and no file is opened for it.
  for (const std::string& arg : rest) {
    if (arg == "--help" || arg == "-h") {
      out << command_help(*command);
      return kDone;
    }
  }
  return Invocation(context, out, BoardDir(dir), *command).run(rest);
}

}  // namespace

int run_orbnote_db(const std::vector<std::string>& args, DbContext& context) {
  // Standard output through a buffer that keeps its first failure: a report
  // that did not reach its file is no success.
  console::CheckedBuffer checked(context.out.rdbuf());
  std::ostream out(&checked);
  int status;
  try {
    // Only bad_alloc is turned into a status; any other exception passes on to the caller.
    status = dispatch(args, context, out);
  } catch (const std::bad_alloc&) {
    out.flush();
    context.err << kProgram << ": " << Status::NoMemory().message() << '\n';
    status = kTrouble;
  }
  // Has to come before failed(): a short report may sit in the buffer until now, and its write
  // error would only appear with this flush.
  out.flush();
  if (checked.failed()) {
    // A reader that has gone (`orbnote-db list | head`) wants no more: quietly.
    if (!checked.reader_gone()) {
      context.err << kProgram << ": cannot write standard output: " << checked.reason() << '\n';
    }
    // Replaces whatever the command returned: a diff that found differences but could not deliver
    // them ends with 2, not 1.
    return kTrouble;
  }
  return status;
}

}  // namespace orbnote
