#pragma once

#include <stdexcept>

// The settings file's failure: it could not be written. The file layer's reason is nested in it.
// (A section, key or value that no INI line can hold is the caller's mistake, and is refused
// with std::invalid_argument.)
class TSettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
