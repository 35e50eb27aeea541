/*
 * Builds the configuration layer's messages, each a fixed sentence with the caller's text or
 * number set into it.
 */
#include "ConfigTexts.h"

namespace ConfigTexts {

// The offending text is put between single quotes exactly as it was read.
std::string NotAnInteger(const std::string& text) {
  return "'" + text + "' is not a valid integer value";
}

std::string NotABoolean(const std::string& text) {
  return "'" + text + "' is not a valid boolean value";
}

std::string ConversionNotSupported(std::string_view from, std::string_view to) {
  return "Conversion from " + std::string(from) + " to " + std::string(to) + " is not supported";
}

std::string InvalidTypecast() {
  return "Invalid class typecast";
}

std::string NoUnicodeMapping() {
  return "No mapping for the Unicode character exists in the target multi-byte code page";
}

std::string RangeTooLarge(std::size_t maxHosts) {
  return "范围过大（最多 " + std::to_string(maxHosts) + " 个地址）";
}

// The line number is written in decimal, as the caller gives it.
std::string DuplicateOfLine(int line) {
  return "与第 " + std::to_string(line) + " 行重复";
}

}  // namespace ConfigTexts
