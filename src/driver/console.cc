/*
 * Builds the driver's message texts as strings and leaves writing them to the caller. Each text
 * carries its own closing newline, and names go in byte for byte.
 */
#include "driver/console.h"

#include <cstdio>

namespace orbnote::console {

std::string source_not_found(std::string_view name) {
  std::string text = "\nFile '";
  text += name;
  text += "' not found\n";
  return text;
}

std::string updating_document(std::string_view name) {
  std::string text = "Updating document file '";
  text += name;
  text += "'\n";
  return text;
}

std::string document_error(std::string_view name, int64_t line_number) {
  std::string text = "Error: impossible to create document file '";
  text += name;
  text += "'\non line ";
  text += std::to_string(line_number);
  text += '\n';
  return text;
}

std::string record_changed(std::string_view name, int32_t object_number, double frequency) {
  std::string text(name);
  // Pads a short name to 17 columns so that the object numbers line up: BIRD-1 gets 11 spaces. A
  // longer name is kept whole and pushes the rest to the right.
  if (text.size() < 17) text.append(17 - text.size(), ' ');
  // A finite double printed with three decimals needs at most 309 integer
  // digits, a sign and the fraction.
  char number[400];
  // snprintf returns the length without the NUL, which is what append needs; 145.8 comes out as
  // 145.800.
  int n = std::snprintf(number, sizeof number, "  Object: %6ld     Beacon frequency: %5.3f\n",
                        static_cast<long>(object_number), frequency);
  text.append(number, static_cast<size_t>(n));
  return text;
}

std::string lines_processed(int64_t line_count) {
  return std::to_string(line_count) + " lines processed\n";
}

}  // namespace orbnote::console
