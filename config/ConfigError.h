#pragma once

#include <stdexcept>

// The configuration file's refusals: a value that does not convert, a file that is no list or no
// text. The message is the file's message as the window shows it (ConfigTexts).
class TConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
