#pragma once

#include <chrono>
#include <memory>

// A waiting thread's wake-ups: another thread's call, a deadline, or a change of the machine's
// network (an interface, an address or a route that comes or goes) where the system tells it
// cheaply. On Linux a netlink socket is told of every such change; elsewhere only the first two
// wake the thread.
class TNetworkChangeWait {
 public:
  enum class TReason { Woken, Deadline, NetworkChanged };

  TNetworkChangeWait();
  ~TNetworkChangeWait();
  TNetworkChangeWait(const TNetworkChangeWait&) = delete;
  TNetworkChangeWait& operator=(const TNetworkChangeWait&) = delete;

  // Any thread: ends the current or the next wait. Wake-ups do not add up.
  void Wake();
  // One thread at a time. A change reported once is not reported again.
  TReason WaitUntil(std::chrono::steady_clock::time_point deadline);

 private:
  struct TState;
  std::unique_ptr<TState> FState;
};
