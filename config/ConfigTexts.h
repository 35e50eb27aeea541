#pragma once

#include <string>
#include <string_view>

// Every sentence of the configuration layer: the group of an entry saved without one, and the
// file's conversion messages, worded as the runtime words them (the window shows them after
// "配置文件加载错误: ").
namespace ConfigTexts {

// The group of an entry whose object has no "groupname".
inline constexpr const char* kDefaultGroup = "关注";

std::string NotAnInteger(const std::string& text);  // '%s' is not a valid integer value
std::string NotABoolean(const std::string& text);   // '%s' is not a valid boolean value
// Conversion from %0:s to %1:s is not supported; `from` is "object" or "array".
std::string ConversionNotSupported(std::string_view from, std::string_view to);
std::string InvalidTypecast();  // Invalid class typecast
// The file's bytes are not UTF-8.
std::string NoUnicodeMapping();

}  // namespace ConfigTexts
