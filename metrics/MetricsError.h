#pragma once

#include <stdexcept>

// The metrics' failures: a page that cannot be compressed. The endpoint's library answers the
// scrape with its error status then.
class TMetricsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
