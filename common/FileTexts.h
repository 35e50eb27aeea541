#pragma once

#include <cstdint>
#include <string>

// The reasons this layer gives in its file messages, where the system has no text of its own.
// They follow 'Cannot open file "<path>". ' or 'Cannot create file "<path>". '.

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
