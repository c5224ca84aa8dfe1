#include "testing/line_fixes.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace orbnote::testing {

std::string apply_fixes(const std::string& bulletin, const std::vector<LineFix>& fixes) {
  struct Line {
    std::string text;
    std::string end;
  };
  std::vector<Line> lines;
  for (size_t begin = 0; begin < bulletin.size();) {
    size_t end = bulletin.find('\n', begin);
    Line line;
    if (end == std::string::npos) {
      line.text = bulletin.substr(begin);
      end = bulletin.size();
    } else {
      line.text = bulletin.substr(begin, end - begin);
      line.end = "\n";
      if (!line.text.empty() && line.text.back() == '\r') {
        line.text.pop_back();
        line.end = "\r\n";
      }
      ++end;
    }
    lines.push_back(line);
    begin = end;
  }
  const int64_t count = static_cast<int64_t>(lines.size());
  std::vector<std::vector<std::string>> inserted(lines.size() + 1);
  std::vector<Line> fixed = lines;
  for (const LineFix& fix : fixes) {
    const bool insert = fix.action == LineFix::Action::kInsert;
    if (fix.line < 1 || fix.line > count + (insert ? 1 : 0)) {
      ADD_FAILURE() << "a fix of line " << fix.line << " in a bulletin of " << count << " lines";
      continue;
    }
    const size_t at = static_cast<size_t>(fix.line - 1);
    if (insert) {
      inserted[at].push_back(fix.text);
    } else {
      fixed[at].text = fix.text;
    }
  }
  std::string text;
  for (size_t i = 0; i <= lines.size(); ++i) {
    const std::string end = i < lines.size() && !lines[i].end.empty() ? lines[i].end : "\n";
    if (i == lines.size() && !inserted[i].empty() && !lines.empty() && lines.back().end.empty()) {
      text += '\n';
    }
    for (const std::string& line : inserted[i]) text += line + end;
    if (i < lines.size()) text += fixed[i].text + fixed[i].end;
  }
  return text;
}

std::vector<LineFix> all_fixes(const std::vector<Diagnostic>& diagnostics) {
  std::vector<LineFix> fixes;
  for (const Diagnostic& diagnostic : diagnostics) {
    fixes.insert(fixes.end(), diagnostic.fixes.begin(), diagnostic.fixes.end());
  }
  return fixes;
}

}  // namespace orbnote::testing
