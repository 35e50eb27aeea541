#include "EchoService.h"

bool TProbeCancel::Arm(TCancelHook& hook) {
  std::lock_guard<std::mutex> hold(FLock);
  if (FCancelled) return false;
  FHook = &hook;
  return true;
}

void TProbeCancel::Disarm() {
  // Waits for a CancelWait() in progress: it runs under this lock.
  std::lock_guard<std::mutex> hold(FLock);
  FHook = nullptr;
}

void TProbeCancel::Cancel() {
  std::lock_guard<std::mutex> hold(FLock);
  if (FCancelled) return;
  FCancelled = true;
  if (FHook) FHook->CancelWait();
}

bool TProbeCancel::Cancelled() const {
  std::lock_guard<std::mutex> hold(FLock);
  return FCancelled;
}
