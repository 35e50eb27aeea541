#pragma once

#include <QObject>
#include <memory>

class TDesktop;
class TForm1;

// The history windows and the list's CSV in the row menu, where the history is built (nothing
// where it is not). Destroy the result before the main window.
std::unique_ptr<QObject> AddHistoryFeatures(TForm1& form, TDesktop& desktop);
