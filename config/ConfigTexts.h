#pragma once

#include <cstddef>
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

// Why a pasted line or an imported target is not added.
inline constexpr const char* kMalformedLine = "格式不正确";
std::string RangeTooLarge(std::size_t maxHosts);  // 范围过大（最多 1024 个地址）
inline constexpr const char* kIpv6Range = "不支持 IPv6 地址段";
inline constexpr const char* kExistingTarget = "与已有目标重复";
std::string DuplicateOfLine(int line);  // 与第 3 行重复
inline constexpr const char* kUnresolvedName = "无法解析主机名";
// A file to import that starts like a configuration file but is none.
inline constexpr const char* kNotATargetFile = "文件不是可识别的目标列表";

}  // namespace ConfigTexts
