#include "HistoryFeatures.h"

// A build without the history (the Windows cross-build) has no history window.
std::unique_ptr<QObject> AddHistoryFeatures(TForm1&, TDesktop&) {
  return nullptr;
}
