#pragma once

#include <functional>
#include <memory>

// The signals a service manager sends: reload (SIGHUP) and stop (SIGTERM, SIGINT). Made first in
// main(), before any other thread exists, so that no thread but its own ever takes them; each
// arrival calls the handler on that thread.
class TAgentSignals {
 public:
  TAgentSignals();
  ~TAgentSignals();
  TAgentSignals(const TAgentSignals&) = delete;
  TAgentSignals& operator=(const TAgentSignals&) = delete;

  // The calls for each signal from now on; they run on the signals' own thread.
  void Handle(std::function<void()> onReload, std::function<void()> onStop);

 private:
  class TImpl;
  std::unique_ptr<TImpl> FImpl;
};
