#pragma once

#include <stdexcept>

// The ping engine's refusals. The message is the sentence the window shows (EngineTexts).
class TEngineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// AddTarget's failure when the system gives no thread for the target's worker: nothing is
// registered, and the same target may well start later. Its own type because the pending
// targets retry it, while every other refusal of an addition is final.
class TThreadStartError : public TEngineError {
 public:
  using TEngineError::TEngineError;
};
