#include "EchoService.h"

bool TProbeCancel::Arm(TCancelHook& hook) {
  std::lock_guard<std::mutex> hold(lock_);
  if (cancelled_) return false;
  hook_ = &hook;
  return true;
}

void TProbeCancel::Disarm() {
  // Waits for a CancelWait() in progress: it runs under this lock.
  std::lock_guard<std::mutex> hold(lock_);
  hook_ = nullptr;
}

void TProbeCancel::Cancel() {
  std::lock_guard<std::mutex> hold(lock_);
  if (cancelled_) return;
  cancelled_ = true;
  if (hook_) hook_->CancelWait();
}

bool TProbeCancel::Cancelled() const {
  std::lock_guard<std::mutex> hold(lock_);
  return cancelled_;
}
