#include "WindowSettings.h"

#include <charconv>
#include <exception>
#include <optional>
#include <stdexcept>

#include "AtomicFile.h"
#include "FileTexts.h"
#include "IniFile.h"
#include "SettingsError.h"
#include "SettingsTexts.h"
#include "UserFile.h"

namespace {

constexpr std::string_view kSection = "config";
constexpr int32_t kDefaultWidth = 1106;
constexpr int32_t kDefaultHeight = 750;
// A column missing from an existing file; a first run uses the designed widths below instead.
constexpr int32_t kColumnWidthInFile = 200;
constexpr std::array<int32_t, 12> kFirstRunColumnWidths = {150, 150, 150, 65, 65, 65,
                                                           65,  65,  65,  65, 65, 65};

// In 64 bits so that no screen size overflows; '/' truncates toward zero, as the rule wants.
int32_t Centred(int32_t screenSize, int32_t windowSize) {
  return static_cast<int32_t>((int64_t{screenSize} - windowSize) / 2);
}

TWindowSettings FirstRunSettings(int32_t screenWidth, int32_t screenHeight) {
  return {kDefaultWidth, kDefaultHeight, Centred(screenWidth, kDefaultWidth),
          Centred(screenHeight, kDefaultHeight), kFirstRunColumnWidths};
}

std::string ColumnKey(std::size_t column) {
  return "col" + std::to_string(column);
}

int32_t ReadInteger(const TIniFile& ini, std::string_view key, int32_t defaultValue) {
  int32_t value = 0;
  return ParseSettingsInteger(ini.ReadString(kSection, key, ""), value) ? value : defaultValue;
}

// The most of the settings file that is read. Its section holds sixteen short lines; every line
// costs some dozens of bytes more once parsed, so a file of a hundred megabytes of blank lines
// would take gigabytes.
constexpr std::uint64_t kMaxSettingsBytes = 1024 * 1024;

// The file's bytes, or nothing when no file is there. Throws std::runtime_error with the reason
// when something is there that cannot be read (a directory, a FIFO, too large, a refused link).
std::optional<std::string> ReadFileIfPresent(const std::string& path) {
  if (!FileExists(path)) return std::nullopt;
  return ReadUserFile(path, kMaxSettingsBytes);
}

}  // namespace

std::string SettingsPathFor(const std::string& executablePath) {
  const std::size_t separator = executablePath.find_last_of("/\\");
  const std::size_t nameStart = separator == std::string::npos ? 0 : separator + 1;
  const std::size_t dot = executablePath.rfind('.');
  const bool hasExtension = dot != std::string::npos && dot >= nameStart;
  return executablePath.substr(0, hasExtension ? dot : executablePath.size()) + ".ini";
}

TWindowSettings LoadWindowSettings(const std::string& iniPath, int32_t screenWidth,
                                   int32_t screenHeight) {
  std::string bytes;
  try {
    const std::optional<std::string> file = ReadFileIfPresent(iniPath);
    if (!file) return FirstRunSettings(screenWidth, screenHeight);
    bytes = *file;
  } catch (const std::runtime_error&) {
    // Reading never fails: a file that is there but unreadable reads as one without any keys.
  }
  return ReadWindowSettings(TIniFile(bytes), screenWidth, screenHeight);
}

std::string ReadSettingsText(const std::string& iniPath) {
  try {
    return ReadFileIfPresent(iniPath).value_or("");
  } catch (const std::runtime_error&) {
    return {};
  }
}

void StoreWindowSettings(const std::string& iniPath, const TWindowSettings& settings) {
  try {
    TIniFile ini(ReadFileIfPresent(iniPath).value_or(""));
    WriteWindowSettings(ini, settings);
    WriteFileAtomically(iniPath, ini.Render());
  } catch (const std::runtime_error&) {
    std::throw_with_nested(TSettingsError(SettingsTexts::UnableToWrite(iniPath)));
  }
}

TWindowSettings ReadWindowSettings(const TIniFile& ini, int32_t screenWidth, int32_t screenHeight) {
  // The centring always uses the default size, whatever size the file gives.
  TWindowSettings settings{};
  settings.FormWidth = ReadInteger(ini, "formwidth", kDefaultWidth);
  settings.FormHeight = ReadInteger(ini, "formheight", kDefaultHeight);
  settings.FormLeft = ReadInteger(ini, "formleft", Centred(screenWidth, kDefaultWidth));
  settings.FormTop = ReadInteger(ini, "formtop", Centred(screenHeight, kDefaultHeight));
  for (std::size_t i = 0; i < settings.ColumnWidths.size(); ++i) {
    settings.ColumnWidths[i] = ReadInteger(ini, ColumnKey(i), kColumnWidthInFile);
  }
  return settings;
}

void WriteWindowSettings(TIniFile& ini, const TWindowSettings& settings) {
  ini.WriteString(kSection, "formwidth", std::to_string(settings.FormWidth));
  ini.WriteString(kSection, "formheight", std::to_string(settings.FormHeight));
  ini.WriteString(kSection, "formleft", std::to_string(settings.FormLeft));
  ini.WriteString(kSection, "formtop", std::to_string(settings.FormTop));
  for (std::size_t i = 0; i < settings.ColumnWidths.size(); ++i) {
    ini.WriteString(kSection, ColumnKey(i), std::to_string(settings.ColumnWidths[i]));
  }
}

bool ParseSettingsInteger(std::string_view text, int32_t& value) {
  int base = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(2);
    base = 16;
  } else if (text.starts_with('$')) {
    text.remove_prefix(1);
    base = 16;
  }
  // std::from_chars takes a '-' in every base, but a hexadecimal value has no sign.
  if (text.empty() || (base == 16 && text.front() == '-')) return false;
  int32_t parsed = 0;
  const char* const end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, parsed, base);
  if (error != std::errc() || stop != end) return false;
  value = parsed;
  return true;
}

std::string SettingsFileRefusal(const std::string& iniPath) {
  try {
    FinalTarget(iniPath);
  } catch (const TFileRefused& refused) {
    return OpenFailureText(iniPath, refused.what());
  }
  return {};
}
