#include "scanner/misplaced_lines.h"

#include <algorithm>
#include <cstring>

#include "common/board_files.h"
#include "scanner/beacon_table.h"
#include "scanner/words.h"

namespace orbnote {

void MisplacedLineWatch::warn_split_line(int64_t line_number) {
  if (!warnings_.count(WarningKind::kLineSplit)) return;
  warnings_.show_at(line_number,
                    "line of 161 characters or more before its line feed: read in pieces of at "
                    "most 161 characters, each taken as a line of its own");
}

void MisplacedLineWatch::keyword(int64_t line_number) {
  close_cut_section();
  candidate_size_ = 0;
  section_after_document_ = true;
  section_line_ = line_number;
}

// A beacon section ended at `line_number`: at a blank line (`by` empty) or
// at the object line that starts with `by`.
void MisplacedLineWatch::section_cut(int64_t line_number, std::string_view by) {
  close_cut_section();
  cut_line_ = line_number;
  cut_by_ = by;
  cut_entries_ = 0;
  cut_first_ = 0;
}

void MisplacedLineWatch::close_cut_section() {
  if (cut_line_ == 0) return;
  const int64_t line = cut_line_;
  cut_line_ = 0;
  if (cut_entries_ == 0 || !warnings_.count(WarningKind::kSectionCut)) return;
  std::string text =
      "the beacon section ended at line " + std::to_string(line) +
      (cut_by_.empty() ? ", a blank line" : ", " + quoted(cut_by_) + " (no valid object number)") +
      ": " + std::to_string(cut_entries_);
  text += cut_entries_ == 1
              ? " object line with a frequency from here on is filed as a documentation block, "
                "not a beacon entry"
              : " object lines with a frequency from here on are filed as documentation "
                "blocks, not beacon entries";
  warnings_.show_at(cut_first_, text);
}

// A valid object line that opens a document while a section was cut
// short or a line that looks like a keyword line waits. An entry under a
// keyword line written another way is told of there, not as one of the
// cut section's.
void MisplacedLineWatch::object_as_block(std::string_view line, int64_t line_number) {
  const bool entry = looks_like_beacon_entry(line);
  if (candidate_size_ != 0) {
    const std::string_view candidate(candidate_, candidate_size_);
    candidate_size_ = 0;
    if (entry) {
      close_cut_section();
      if (!warnings_.count(WarningKind::kKeywordNearMiss)) return;
      std::string_view text = candidate;
      while (!text.empty() && is_scan_space(text.back())) text.remove_suffix(1);
      warnings_.show_at(candidate_line_,
                        quoted(text) +
                            " does not open a beacon section (the keyword lines are "
                            "'Beacon frequency:' and 'Frequence balise:')");
      return;
    }
  }
  if (cut_line_ != 0 && entry) {
    if (cut_entries_++ == 0) cut_first_ = line_number;
  }
}

// What a line that is no object line did in place of one.
std::string MisplacedLineWatch::effect(ScanMode mode_before, bool valid_before,
                                       bool ends_section) const {
  if (mode_before == ScanMode::kBeacons) {
    return ends_section ? "it ended the beacon section" : "nothing filed";
  }
  if (valid_before && open_document_ != 0) {
    return "it ended the block of " + document_file_name(open_document_);
  }
  return "nothing filed";
}

// Told of, the line answers for the continuation lines after it too.
void MisplacedLineWatch::warn_object_near_miss(std::string_view line, size_t word_start,
                                               int64_t line_number, const std::string& reason,
                                               const std::string& effect) {
  continuation_warned_ = true;
  if (!warnings_.count(WarningKind::kObjectNearMiss)) return;
  std::string_view start = line.substr(word_start);
  start = start.substr(0, start.find(':') + 1);
  warnings_.show_at(line_number,
                    quoted(start) + " is not an object line (" + reason + "): " + effect);
}

void MisplacedLineWatch::invalid_object(const LineStep& step, ScanMode mode_before,
                                        bool valid_before, std::string_view line,
                                        int64_t line_number, bool later_piece) {
  std::string_view start = line.substr(step.word_start);
  start = start.substr(0, start.find(':') + 1);
  if (mode_before == ScanMode::kBeacons) {
    section_cut(line_number, start);
  } else if (valid_before) {
    block_end_line_ = line_number;
    block_end_object_ = true;
  }
  std::string reason;
  if (!later_piece && near_miss_start(line[step.word_start]) == kNumberStart &&
      is_object_near_miss(line, &reason)) {
    warn_object_near_miss(line, step.word_start, line_number, reason,
                          effect(mode_before, valid_before, true));
  }
}

// A line of free text that starts like a keyword line or an object line.
void MisplacedLineWatch::other_line(uint8_t start, const LineStep& step, ScanMode mode_before,
                                    bool valid_before, const ScanState& state,
                                    std::string_view line, int64_t line_number) {
  if (start == kNumberStart) {
    std::string reason;
    if (is_object_near_miss(line, &reason)) {
      warn_object_near_miss(line, step.word_start, line_number, reason,
                            effect(mode_before, valid_before, false));
    }
    return;
  }
  // Told of when an object line that looks like a beacon entry follows.
  if (state.mode != ScanMode::kDocuments) return;
  const std::string_view text = line.substr(step.word_start);
  if (!is_keyword_near_miss(text)) return;
  candidate_size_ = std::min(text.size(), sizeof candidate_);
  std::memcpy(candidate_, text.data(), candidate_size_);
  candidate_line_ = line_number;
}

// A continuation line, copied or not, after its block ended or into a
// document opened before a beacon section. Once per run of such lines.
void MisplacedLineWatch::continuation_elsewhere(bool copied, int64_t line_number) {
  if (continuation_warned_) return;
  continuation_warned_ = true;
  if (section_after_document_ && (!copied || open_document_ == 0)) {
    if (!warnings_.count(WarningKind::kContinuationNotCopied)) return;
    warnings_.show_at(line_number,
                      "continuation lines not filed from here on: no documentation block is "
                      "open after the beacon section at line " +
                          std::to_string(section_line_));
  } else if (section_after_document_) {
    if (!warnings_.count(WarningKind::kContinuationMisfiled)) return;
    const std::string name = document_file_name(open_document_);
    warnings_.show_at(line_number,
                      "continuation lines copied into " + name +
                          " from here on: it was opened at line " + std::to_string(open_line_) +
                          ", before the beacon section at line " + std::to_string(section_line_));
  } else {
    if (!warnings_.count(WarningKind::kContinuationNotCopied)) return;
    warnings_.show_at(line_number,
                      "continuation lines not copied from here on: line " +
                          std::to_string(block_end_line_) +
                          (block_end_object_ ? ", an object line without a valid number,"
                                             : ", a line of free text,") +
                          " ended the block of " + document_file_name(open_document_));
  }
}

}  // namespace orbnote
