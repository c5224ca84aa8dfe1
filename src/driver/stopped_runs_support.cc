#include "driver/stopped_runs_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "database/satel_record.h"

namespace orbnote::stopped_runs {

using testing::ChildOptions;
using testing::ChildResult;
using testing::run_child;
using testing::satel_record;

std::string bulletin() {
  std::string text = "13001: BIRD-1 overview\n";
  for (int i = 0; i < 4500; ++i) {
    text += ":     line " + std::to_string(100000 + i) + " " + std::string(52, 'x') + "\n";
  }
  text += "21002: BIRD-2\n:     a new document\n";
  text += "13001: BIRD-1 again\n:     second block\n";
  text += "Beacon frequency:\n13001: BIRD-1 B145.870\n";
  return text;
}

void set_up_board(const ScratchDir& board, const std::string& text) {
  board.write("SATEL.DAT", satel_record("BIRD-1", 13001, 145.5));
  board.write("SATEL.BAK", satel_record("BIRD-1", 13001, 100.0));
  board.write("13001.SAT", kOldDocument);
  board.write("b.txt", text);
  board.write("e.txt", "");
}

ChildResult run_board(const ScratchDir& board, const std::string& bulletin_name,
                      const std::string& strace_expression) {
  ChildOptions options;
  options.strace_expression = strace_expression;
  return run_child(ORBNOTE_BINARY, {bulletin_name}, board.path(), options);
}

size_t stamp_length(const std::string& text, size_t at) {
  const char* shape = "\r\n#/#/# - #:#:#\r\n";  // '#': one digit or more
  size_t i = at;
  for (const char* p = shape; *p != '\0'; ++p) {
    if (*p != '#') {
      if (i >= text.size() || text[i] != *p) return 0;
      ++i;
      continue;
    }
    const size_t digits = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == digits) return 0;
  }
  return i - at;
}

std::string document(const ScratchDir& board, const std::string& name) {
  std::optional<std::string> bytes = board.read(name);
  if (!bytes) return kAbsent;
  std::string text;
  for (size_t i = 0; i < bytes->size();) {
    const size_t stamp = stamp_length(*bytes, i);
    if (stamp > 0) {
      text += "\r\n@\r\n";
      i += stamp;
    } else {
      text += (*bytes)[i++];
    }
  }
  return text;
}

std::map<std::string, Blocks> clean_blocks(const std::string& text) {
  ScratchDir board;
  set_up_board(board, text);
  ChildResult run = run_board(board, "b.txt");
  EXPECT_EQ(run.exit_status, 0) << run.err;
  std::map<std::string, Blocks> result;
  const std::pair<const char*, const char*> documents[] = {{"13001.SAT", kOldDocument},
                                                           {"21002.SAT", kAbsent}};
  for (auto [name, before] : documents) {
    Blocks& b = result[name];
    b.before = before;
    b.base = b.before == kAbsent ? "" : b.before.substr(0, b.before.size() - 1);
    const std::string doc = document(board, name);
    size_t at = b.base.size();
    while (at < doc.size()) {
      size_t next = doc.find("\r\n@\r\n", at + 1);
      if (next == std::string::npos) next = doc.size();
      b.blocks.push_back(doc.substr(at, next - at));
      at = next;
    }
  }
  EXPECT_GE(result["13001.SAT"].blocks.size(), 2u);
  EXPECT_GE(result["21002.SAT"].blocks.size(), 1u);
  return result;
}

double stored_frequency(const ScratchDir& board) {
  std::optional<std::string> bytes = board.read("SATEL.DAT");
  if (!bytes || bytes->size() != kSatelRecordSize) return -1;
  SatelRecord record;
  std::copy(bytes->begin(), bytes->end(), record.bytes().begin());
  return record.beacon_frequency();
}

std::set<std::string> stamps_after(const std::string& bytes, size_t from) {
  std::set<std::string> stamps;
  for (size_t i = from; i < bytes.size(); ++i) {
    const size_t stamp = stamp_length(bytes, i);
    if (stamp > 0) stamps.insert(bytes.substr(i, stamp));
  }
  return stamps;
}

std::string without_stamp(const std::string& console) {
  const size_t at = console.find("\n\n");
  if (at == std::string::npos) return console;
  const size_t end = console.find('\n', at + 2);
  return console.substr(0, at) + console.substr(end);
}

void expect_one_run(const ScratchDir& board, const std::map<std::string, Blocks>& blocks) {
  for (const auto& [name, b] : blocks) {
    EXPECT_EQ(document(board, name), b.base + b.first(b.blocks.size())) << name;
    const std::optional<std::string> bytes = board.read(name);
    EXPECT_EQ(stamps_after(bytes.value_or(""), b.base.size()).size(), 1u) << name;
  }
  EXPECT_EQ(stored_frequency(board), 145.87);
  EXPECT_EQ(board.read("SATEL.BAK"), satel_record("BIRD-1", 13001, 145.5));
  EXPECT_FALSE(board.exists("ORBNOTE.JNL"));
  EXPECT_FALSE(board.exists("SATEL.$$$"));
}

void expect_rerun_finishes(const ScratchDir& board, const std::map<std::string, Blocks>& blocks,
                           const std::string& clean_console, const std::string& err) {
  ChildResult rerun = run_board(board, "b.txt");
  if (!err.empty()) {
    EXPECT_EQ(rerun.err, err);
  }
  EXPECT_EQ(rerun.exit_status, 0) << rerun.err;
  EXPECT_EQ(without_stamp(rerun.out), without_stamp(clean_console));
  const size_t lines = static_cast<size_t>(std::count(rerun.err.begin(), rerun.err.end(), '\n'));
  EXPECT_LE(lines, 1u) << rerun.err;
  if (lines == 1) {
    EXPECT_TRUE(rerun.err.rfind("orbnote: b.txt: ", 0) == 0 ||
                rerun.err.find("ORBNOTE.JNL") != std::string::npos)
        << rerun.err;
  }
  expect_one_run(board, blocks);
}

std::string clean_console() {
  ScratchDir board;
  set_up_board(board);
  return run_board(board, "b.txt").out;
}

std::vector<Call> writing_calls() {
  ScratchDir board;
  set_up_board(board);
  std::vector<Call> calls;
  std::map<std::string, int> seen;
  for (const std::string& line :
       testing::trace_syscalls(ORBNOTE_BINARY, {"b.txt"}, board.path(),
                               "write,pwrite64,ftruncate,syncfs,fsync,unlink,link,rename")) {
    const std::string name = testing::syscall_name(line);
    const bool after_work =
        !calls.empty() &&
        (calls.back().after_work || calls.back().line.rfind("unlink(\"ORBNOTE.JNL\")", 0) == 0);
    calls.push_back({name, ++seen[name], line, after_work});
  }
  return calls;
}

bool writes_journal(const Call& call) {
  return call.name == "pwrite64" && call.line.find("\"OJN") != std::string::npos;
}

std::string at_document_write(const std::string& action, int nth) {
  bool journal = false;
  for (const Call& call : writing_calls()) {
    journal = journal || writes_journal(call);
    if (journal && call.name == "write" && --nth == 0) {
      return "inject=write:" + action + ":when=" + std::to_string(call.occurrence);
    }
  }
  ADD_FAILURE() << "not so many document writes";
  return "";
}

std::string at_journal_write(const std::string& action, int nth) {
  for (const Call& call : writing_calls()) {
    if (writes_journal(call) && --nth == 0) {
      return "inject=pwrite64:" + action + ":when=" + std::to_string(call.occurrence);
    }
  }
  ADD_FAILURE() << "not so many journal writes";
  return "";
}

std::string stop_at(const Call& call, const char* signal) {
  return "inject=" + call.name + ":signal=" + signal + ":when=" + std::to_string(call.occurrence);
}

ChildResult stopped_run(const ScratchDir& board, const Call& call, const char* signal) {
  set_up_board(board);
  return run_board(board, "b.txt", stop_at(call, signal));
}

void stop_at_each(
    const std::vector<Call>& calls, const char* signal,
    const std::function<void(const Call&, const ScratchDir&, const ChildResult&)>& check) {
  for (const Call& call : calls) {
    SCOPED_TRACE(call.line);
    ScratchDir board;
    check(call, board, stopped_run(board, call, signal));
  }
}

ChildResult expect_repair_keeps_whole_blocks(const ScratchDir& board,
                                             const std::map<std::string, Blocks>& blocks) {
  ChildResult repair = run_board(board, "e.txt");
  EXPECT_EQ(repair.exit_status, 0) << repair.err;
  EXPECT_FALSE(board.exists("ORBNOTE.JNL"));
  for (const auto& [name, b] : blocks) {
    EXPECT_TRUE(b.whole_blocks(document(board, name))) << name;
  }
  return repair;
}

}  // namespace orbnote::stopped_runs
