#pragma once

#include <QCoreApplication>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "FakeDesktop.h"
#include "FakeEchoService.h"
#include "FloatChart.h"
#include "MainWindow.h"
#include "StatisticsList.h"
#include "TempDirectory.h"

// Failing comparisons show texts as texts.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

// A main window in a directory of its own, with a recording desktop, the diagnostic lines
// caught and a fake echo service (every address silent until a test says otherwise), so that
// it needs neither privilege nor a private network. The chart window is created right after it, as
// the program does.
class TWindowFixture {
 public:
  TWindowFixture();
  ~TWindowFixture();

  // Writes hostconfig.json (the byte-order mark is added) or the settings file before Open().
  void WriteConfig(const std::string& json) const;
  void WriteFile(const std::string& name, const std::string& bytes) const;
  std::string ReadFile(const std::string& name) const;
  bool Exists(const std::string& name) const;
  std::string ConfigPath() const { return Directory.File("hostconfig.json"); }
  std::string SettingsPath() const { return Directory.File("halvoro.ini"); }

  TForm1& Open();
  TFormFloatChart& Chart() { return *FChart; }
  // Closes the window as the user would: the close handler, then the monitor stops.
  void Close();

  // Runs the event loop (notifications included) until `done` holds or `limit` passes.
  static bool ProcessEventsUntil(const std::function<bool()>& done,
                                 std::chrono::milliseconds limit = std::chrono::seconds(10));
  static void ProcessEventsFor(std::chrono::milliseconds period);

  std::vector<std::string> Lines() const;
  std::size_t CountLines(const std::string& line) const;

  // The texts of one row of the list, caption first.
  QStringList RowTexts(int item) const;
  int RowImage(int item) const;
  // The image number in front of a cell, -1 for none.
  int CellImage(int item, TColumn column) const;
  int RowCount() const;
  // Runs the event loop until every saved target has left the pending list (names resolved in
  // the background), or `limit` passes.
  bool SettleSavedTargets(std::chrono::milliseconds limit = std::chrono::seconds(10));

  TTempDirectory Directory;
  TFakeDesktop Desktop;
  std::shared_ptr<TFakeEchoService> Echo = std::make_shared<TFakeEchoService>();
  // Set before Open() by tests that probe for real, inside the private network.
  bool SystemEcho = false;

 private:
  std::unique_ptr<TForm1> FForm;
  std::unique_ptr<TFormFloatChart> FChart;
  mutable std::mutex FLinesLock;
  std::vector<std::string> FLines;
};
