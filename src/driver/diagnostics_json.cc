#include "driver/diagnostics_json.h"

#include <cstdint>

#include "common/format.h"

namespace orbnote {
namespace {

// The first code point a lone byte takes: U+DC00 plus the byte.
constexpr unsigned kLoneByteBase = 0xdc00;

void append_u_escape(std::string& text, unsigned code) {
  text += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) text += kHexDigits[(code >> shift) & 0xf];
}

}  // namespace

void append_json_string(std::string& text, std::string_view bytes) {
  text += '"';
  for (size_t i = 0; i < bytes.size();) {
    const uint8_t byte = static_cast<uint8_t>(bytes[i]);
    if (byte >= 0x80) {
      const size_t length = utf8_length(bytes, i);
      if (length == 0) {
        append_u_escape(text, kLoneByteBase + byte);
        ++i;
      } else if (length == 2 && byte == 0xc2 && static_cast<uint8_t>(bytes[i + 1]) < 0xa0) {
        // A C1 control, kept off a terminal that shows the line.
        append_u_escape(text, static_cast<uint8_t>(bytes[i + 1]));
        i += 2;
      } else {
        text.append(bytes, i, length);
        i += length;
      }
      continue;
    }
    ++i;
    switch (byte) {
      case '"':
        text += "\\\"";
        break;
      case '\\':
        text += "\\\\";
        break;
      case '\n':
        text += "\\n";
        break;
      case '\r':
        text += "\\r";
        break;
      case '\t':
        text += "\\t";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          append_u_escape(text, byte);
        } else {
          text += static_cast<char>(byte);
        }
    }
  }
  text += '"';
}

std::string diagnostic_json(std::string_view file, const Diagnostic& diagnostic) {
  std::string text = "{\"file\": ";
  append_json_string(text, file);
  text += ", \"line\": ";
  append_number(text, diagnostic.line);
  text += ", \"lines\": [";
  for (size_t i = 0; i < diagnostic.lines.size(); ++i) {
    if (i > 0) text += ", ";
    text += '[';
    append_number(text, diagnostic.lines[i].first);
    text += ", ";
    append_number(text, diagnostic.lines[i].last);
    text += ']';
  }
  text += "], \"kind\": ";
  append_json_string(text, kind_name(diagnostic.kind));
  // The words as the text form gives them, through the terminal rule.
  text += ", \"text\": ";
  append_json_string(text, escaped(diagnostic.text));
  text += ", \"fixes\": [";
  for (size_t i = 0; i < diagnostic.fixes.size(); ++i) {
    const LineFix& fix = diagnostic.fixes[i];
    if (i > 0) text += ", ";
    text += "{\"line\": ";
    append_number(text, fix.line);
    text += fix.action == LineFix::Action::kReplace ? ", \"replace\": " : ", \"insert\": ";
    append_json_string(text, fix.text);
    text += '}';
  }
  text += "]}\n";
  return text;
}

void JsonDiagnostics::take(const Diagnostic& diagnostic) {
  const std::string line = diagnostic_json(
      diagnostic.file.empty() ? std::string_view(warnings_.bulletin()) : diagnostic.file,
      diagnostic);
  out_.write(line.data(), static_cast<std::streamsize>(line.size()));
}

}  // namespace orbnote
