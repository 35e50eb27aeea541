#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "AlertSettings.h"  // TLineWriter

class TIniFile;

// Where the endpoint listens: an IPv4 or IPv6 address literal and a port.
struct TListenAddress {
  std::string Host = "127.0.0.1";
  uint16_t Port = 9464;

  // "127.0.0.1:9464", "[::1]:9464".
  std::string Text() const;
  friend bool operator==(const TListenAddress&, const TListenAddress&) = default;
};

struct TMetricsSettings {
  bool Enabled = false;
  TListenAddress Listen;

  friend bool operator==(const TMetricsSettings&, const TMetricsSettings&) = default;
};

// "host:port" with an IPv4 literal, or "[address]:port" with an IPv6 literal; the port 1 to 65535.
// Names are refused, so that reading the settings never waits for a resolver and the address is
// exactly the one written.
std::optional<TListenAddress> ParseListenAddress(std::string_view text);

// Section "metrics" of the settings file, beside the window's "config" (never read or written
// here). Keys and defaults:
//   enabled  0               1 serves the metrics; with 0 nothing listens
//   listen   127.0.0.1:9464  the address and port to listen on (see ParseListenAddress)
// A missing key takes its default silently; a bad value takes the default and writes one line to
// `report`.
inline constexpr std::string_view kMetricsSection = "metrics";
TMetricsSettings ReadMetricsSettings(const TIniFile& ini, const TLineWriter& report);
