#pragma once

// Every text of the metrics endpoint in one place: its diagnostic lines and its front page.

#include <string>
#include <string_view>

struct TListenAddress;

std::string BadMetricsSettingLine(std::string_view key, std::string_view value,
                                  std::string_view fallback);
std::string ListeningLine(const TListenAddress& address);
std::string CannotListenLine(const TListenAddress& address);
std::string StoppedLine(const TListenAddress& address);
std::string EndpointNotBuiltLine();
// zlib refused to compress a page: "<call> failed".
std::string DeflateFailedText(std::string_view call);

// The page at "/", pointing to "/metrics".
std::string_view FrontPage();
