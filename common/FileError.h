#pragma once

#include <stdexcept>

// The file layer's failures: a file that cannot be read, written or replaced, or a link that is
// not followed. The message names the file and is meant for the user (FileTexts.h).
class TFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
