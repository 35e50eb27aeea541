#pragma once

#include <cstdint>
#include <string>

// Every sentence of the file layer: its two file messages, worded as the runtime words them,
// and the reasons it gives in them where the system has no text of its own.

inline std::string OpenFailureText(const std::string& path, const std::string& reason) {
  return "Cannot open file \"" + path + "\". " + reason;
}

inline std::string CreateFailureText(const std::string& path, const std::string& reason) {
  return "Cannot create file \"" + path + "\". " + reason;
}

inline std::string LinkOfAnotherUserText(const std::string& link) {
  return "符号链接 \"" + link + "\" 属于其他用户，为安全起见不跟随它。";
}

inline std::string TooManyLinksText() {
  return "符号链接的层数过多。";
}

inline std::string NotARegularFileText() {
  return "它不是普通文件。";
}

inline std::string FileTooLargeText(std::uint64_t maxBytes) {
  return "文件超过 " + std::to_string(maxBytes / (1024 * 1024)) + " MB，未读取。";
}
