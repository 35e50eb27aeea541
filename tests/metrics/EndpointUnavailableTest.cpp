// A build without the HTTP library: asked to listen, the endpoint says it cannot, once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MetricsEndpoint.h"
#include "MetricsRegistry.h"
#include "MetricsTexts.h"

namespace {

TEST(EndpointUnavailable, RefusesToStartWithOneLine) {
  TMetricsRegistry registry;
  std::vector<std::string> lines;
  EXPECT_FALSE(TMetricsEndpoint::Available());
  const auto endpoint = StartMetricsEndpoint(
      {true, {}}, registry, [&](std::string_view line) { lines.emplace_back(line); });
  EXPECT_EQ(endpoint, nullptr);
  EXPECT_EQ(lines, std::vector<std::string>{EndpointNotBuiltLine()});
}

}  // namespace
