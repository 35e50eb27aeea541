/*
 * Builds the endpoint's user-facing texts, its diagnostic lines and front page, from the given
 * key, value or address; addresses are written through TListenAddress::Text.
 */
#include "MetricsTexts.h"

#include "MetricsSettings.h"

// Quotes the bad value and names the fallback taken.
std::string BadMetricsSettingLine(std::string_view key, std::string_view value,
                                  std::string_view fallback) {
  return "指标设置 [metrics] " + std::string(key) + " 的值 \"" + std::string(value) +
         "\" 无效，改用默认值 " + std::string(fallback);
}

std::string ListeningLine(const TListenAddress& address) {
  return "指标端点已在 http://" + address.Text() + "/metrics 上监听";
}

std::string CannotListenLine(const TListenAddress& address) {
  return "指标端点无法在 " + address.Text() + " 上监听（地址不可用或端口已被占用），指标不可用";
}

std::string StoppedLine(const TListenAddress& address) {
  return "指标端点已停止: " + address.Text();
}

std::string EndpointNotBuiltLine() {
  return "此版本未包含指标端点，[metrics] enabled=1 不起作用";
}

std::string_view FrontPage() {
  return "<!DOCTYPE html>\n"
         "<html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>Halvoro 指标</title></head>\n"
         "<body><h1>Halvoro 指标</h1><p><a href=\"/metrics\">/metrics</a></p></body></html>\n";
}

// The message for a failed zlib call: "deflate" gives "deflate failed".
std::string DeflateFailedText(std::string_view call) {
  return std::string(call) + " failed";
}
