#include "common/warnings.h"

namespace orbnote {
namespace {

// What each kind is about, for the line that counts those not shown.
constexpr std::string_view kKindNames[kWarningKinds] = {
    "frequency word's first character",
    "decimal comma",
    "characters after the frequency",
    "negative frequency",
    "no frequency",
    "beacon keyword near miss",
    "object line near miss",
    "beacon section cut short",
    "continuation lines not copied",
    "continuation lines in an older document",
    "characters lost in a copied line",
    "long line split",
    "block ended by a line meant for it",
    "line of a beacon section that is no entry",
    "block read as a beacon entry",
    "text after a Ctrl-Z",
    "nothing filed",
    "frequency given again",
    "object not in SATEL.DAT",
    "cut SATEL.DAT record",
    "frequency in kHz",
    "no SATEL.DAT",
};

}  // namespace

std::string_view kind_name(WarningKind kind) { return kKindNames[static_cast<size_t>(kind)]; }

// One write per line, so that the lines of a run stay whole on a shared
// error stream.
void Warnings::write_line(std::string_view head, std::string_view text) {
  std::string line = "orbnote: ";
  append_escaped(line, head);
  line += ": warning: ";
  append_escaped(line, text);
  line += '\n';
  err_->write(line.data(), static_cast<std::streamsize>(line.size()));
}

void Warnings::show(const Diagnostic& diagnostic) {
  if (err_ != nullptr && counts_[static_cast<size_t>(diagnostic.kind)] <= kShownPerKind) {
    const std::string& file = diagnostic.file.empty() ? bulletin_ : diagnostic.file;
    write_line(diagnostic.line == 0 ? file : file + ':' + std::to_string(diagnostic.line),
               diagnostic.text);
  }
  if (sink_ == nullptr) return;
  if (diagnostic.fixes.size() <= kMaxFixes) {
    sink_->take(diagnostic);
    return;
  }
  Diagnostic unfixed{diagnostic.kind, diagnostic.line, diagnostic.lines, diagnostic.text, {},
                     diagnostic.file};
  sink_->take(unfixed);
}

void Warnings::show_at(int64_t line, std::string_view text) {
  Diagnostic diagnostic;
  diagnostic.kind = last_kind_;
  diagnostic.line = line;
  diagnostic.lines.push_back({line, line});
  diagnostic.text = text;
  show(diagnostic);
}

void Warnings::show(std::string_view file, std::string_view text) {
  Diagnostic diagnostic;
  diagnostic.kind = last_kind_;
  diagnostic.text = text;
  if (file != bulletin_) diagnostic.file = file;
  show(diagnostic);
}

void Warnings::finish() {
  if (err_ == nullptr || total_ == 0) return;
  for (size_t kind = 0; kind < kWarningKinds; ++kind) {
    // With 11 of a kind, 10 were shown and this reports "1 more warning"; with exactly 10 it stays
    // silent.
    if (counts_[kind] > kShownPerKind) {
      *err_ << "orbnote: " << counts_[kind] - kShownPerKind << " more warning"
            << (counts_[kind] - kShownPerKind == 1 ? "" : "s") << " of the kind '"
            << kKindNames[kind] << "' not shown\n";
    }
  }
  *err_ << "orbnote: " << total_ << (total_ == 1 ? " warning\n" : " warnings\n");
  err_->flush();
}

}  // namespace orbnote
