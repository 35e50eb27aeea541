#include <pthread.h>
#include <signal.h>

#include <mutex>
#include <thread>

#include "AgentSignals.h"

// The signals are blocked in every thread (the mask is inherited by each thread made later) and
// taken by one thread with sigwait, so a handler may lock and call anything.
class TAgentSignals::TImpl {
 public:
  TImpl() {
    sigemptyset(&FSet);
    for (const int signal : {SIGHUP, SIGTERM, SIGINT, SIGUSR2}) sigaddset(&FSet, signal);
    pthread_sigmask(SIG_BLOCK, &FSet, nullptr);
    FThread = std::thread([this] { Wait(); });
  }
  ~TImpl() {
    // SIGUSR2 to the thread itself is the end; nothing else sends it there.
    pthread_kill(FThread.native_handle(), SIGUSR2);
    FThread.join();
  }

  void Handle(std::function<void()> onReload, std::function<void()> onStop) {
    const std::lock_guard<std::mutex> hold(FLock);
    FOnReload = std::move(onReload);
    FOnStop = std::move(onStop);
  }

 private:
  void Wait() {
    for (;;) {
      int signal = 0;
      if (sigwait(&FSet, &signal) != 0) continue;
      if (signal == SIGUSR2) return;
      const std::lock_guard<std::mutex> hold(FLock);
      const auto& handler = signal == SIGHUP ? FOnReload : FOnStop;
      if (handler) handler();
    }
  }

  sigset_t FSet{};
  std::mutex FLock;
  std::function<void()> FOnReload, FOnStop;
  std::thread FThread;
};

TAgentSignals::TAgentSignals() : FImpl(std::make_unique<TImpl>()) {}
TAgentSignals::~TAgentSignals() = default;
void TAgentSignals::Handle(std::function<void()> onReload, std::function<void()> onStop) {
  FImpl->Handle(std::move(onReload), std::move(onStop));
}
