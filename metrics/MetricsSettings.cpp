/*
 * Reads the metrics section into TMetricsSettings, each key with kMissing as its default. That
 * sentinel lets a missing key, which takes its default silently, be told apart from a bad value,
 * which takes the default and writes one line. ParseListenAddress and TListenAddress::Text are the
 * two directions of the listen key's text.
 */
#include "MetricsSettings.h"

#include <charconv>

#include "ICMPMonitor.h"
#include "IniFile.h"
#include "MetricsTexts.h"
#include "WindowSettings.h"

namespace {

// Values are trimmed and hold no line break, so this never is one: it marks a missing key.
constexpr std::string_view kMissing = "\n";

std::optional<uint16_t> ParsePort(std::string_view text) {
  unsigned port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  // The whole text must be digits in range: "80x" stops before the x, "0" and "70000" fall outside
  // 1 to 65535, and all of them give nothing.
  if (error != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535) {
    return std::nullopt;
  }
  return static_cast<uint16_t>(port);
}

void Report(const TLineWriter& report, const std::string& line) {
  if (report) report(line);
}

bool ReadEnabled(const TIniFile& ini, const TLineWriter& report) {
  const std::string text = ini.ReadString(kMetricsSection, "enabled", kMissing);
  if (text == kMissing) return false;
  int32_t value = 0;
  // Only 0 or 1 is taken; "2" is reported with fallback "0" and leaves the endpoint off.
  if (ParseSettingsInteger(text, value) && (value == 0 || value == 1)) return value == 1;
  Report(report, BadMetricsSettingLine("enabled", text, "0"));
  return false;
}

TListenAddress ReadListen(const TIniFile& ini, const TLineWriter& report) {
  const TListenAddress fallback;
  const std::string text = ini.ReadString(kMetricsSection, "listen", kMissing);
  if (text == kMissing) return fallback;
  if (std::optional<TListenAddress> address = ParseListenAddress(text)) return *address;
  Report(report, BadMetricsSettingLine("listen", text, fallback.Text()));
  return fallback;
}

}  // namespace

std::string TListenAddress::Text() const {
  const bool v6 = Host.find(':') != std::string::npos;
  return (v6 ? "[" + Host + "]" : Host) + ":" + std::to_string(Port);
}

std::optional<TListenAddress> ParseListenAddress(std::string_view text) {
  // The last colon splits host from port, since an IPv6 host holds colons itself: "[::1]:9464"
  // gives "[::1]" and "9464".
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  const std::optional<uint16_t> port = ParsePort(text.substr(colon + 1));
  if (!port) return std::nullopt;
  // Brackets make the host an IPv6 literal; without them it is checked only as IPv4.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    if (!TICMPMonitor::IsValidIPv6Address(std::string(host))) return std::nullopt;
  } else if (!TICMPMonitor::IsValidIPv4Address(std::string(host))) {
    return std::nullopt;
  }
  return TListenAddress{std::string(host), *port};
}

TMetricsSettings ReadMetricsSettings(const TIniFile& ini, const TLineWriter& report) {
  TMetricsSettings settings;
  settings.Enabled = ReadEnabled(ini, report);
  settings.Listen = ReadListen(ini, report);
  return settings;
}
