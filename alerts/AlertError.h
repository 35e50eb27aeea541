#pragma once

#include <stdexcept>

// The alerts' failures: an alert command that cannot be started. The message is the reason that
// the diagnostic line CommandNotStartedLine quotes.
class TAlertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
