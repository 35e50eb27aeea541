/*
 * Creates the history menu with a callback that asks the form for its history store.
 */
#include "HistoryFeatures.h"

#include "HistoryMenu.h"
#include "MainWindow.h"

std::unique_ptr<QObject> AddHistoryFeatures(TForm1& form, TDesktop& desktop) {
  return std::make_unique<THistoryMenu>(form, desktop, [&form] { return form.HistoryStore(); });
}
