#pragma once

#include <string>
#include <string_view>

// Every sentence of the settings layer (the INI file and the window's section of it). The
// window shows UnableToWrite with the file layer's reason.
namespace SettingsTexts {

inline std::string UnableToWrite(const std::string& path) {
  return "Unable to write to " + path;
}

// A caller's mistake, for a debugger: names and values that no INI line can hold.
inline std::string SectionNotWritable(std::string_view section) {
  return "INI section name cannot be written: " + std::string(section);
}
inline std::string KeyNotWritable(std::string_view key) {
  return "INI key name cannot be written: " + std::string(key);
}
inline std::string ValueNotWritable(std::string_view key) {
  return "INI value cannot be written for key " + std::string(key);
}

}  // namespace SettingsTexts
