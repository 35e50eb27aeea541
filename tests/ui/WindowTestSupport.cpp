/*
 * Builds a test fixture around the main window: the constructor routes every diagnostic line into
 * a mutex-guarded list, Open creates the window in the temporary directory and then its chart, and
 * the destructor tears both down before unhooking the sink. File helpers read and write inside
 * that directory. ProcessEventsUntil polls the Qt event loop until a condition holds or a deadline
 * passes, and SettleSavedTargets and ProcessEventsFor build on it. The row helpers read the
 * statistics list's model, so they need Open to have run.
 */
#include "WindowTestSupport.h"

#include <sys/stat.h>

#include <QEventLoop>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "Diagnostics.h"
#include "PendingTargets.h"
#include "StatisticsList.h"

TWindowFixture::TWindowFixture() {
  // Each line is appended under FLinesLock, the lock Lines() copies under, so a reader never sees
  // the vector mid-append.
  SetDiagnosticSink([this](std::string_view line) {
    std::lock_guard<std::mutex> hold(FLinesLock);
    FLines.emplace_back(line);
  });
}

TWindowFixture::~TWindowFixture() {
  // FormDestroy runs while the chart still exists, and the sink is cleared last so that lines
  // written during shutdown are still caught.
  if (FForm) FForm->FormDestroy();
  FChart.reset();
  FForm.reset();
  SetDiagnosticSink({});
}

void TWindowFixture::WriteConfig(const std::string& json) const {
  WriteFile("hostconfig.json", "\xEF\xBB\xBF" + json);
}

void TWindowFixture::WriteFile(const std::string& name, const std::string& bytes) const {
  // Binary mode writes the bytes exactly as given; the temporary stream flushes and closes at the
  // end of the statement.
  std::ofstream(Directory.File(name), std::ios::binary) << bytes;
}

std::string TWindowFixture::ReadFile(const std::string& name) const {
  std::ifstream in(Directory.File(name), std::ios::binary);
  // A missing file yields an empty string, since the stream reads nothing.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool TWindowFixture::Exists(const std::string& name) const {
  struct stat info {};
  return ::stat(Directory.File(name).c_str(), &info) == 0;
}

TForm1& TWindowFixture::Open() {
  FChart.reset();  // owned by the old window, so it goes first
  FForm.reset();
  // With SystemEcho set, the window is given no echo service (nullptr) instead of the fake.
  FForm = std::make_unique<TForm1>(Desktop, QString::fromStdString(Directory.File("halvoro")),
                                   SystemEcho ? nullptr : Echo);
  FChart = std::make_unique<TFormFloatChart>(FForm.get());
  // The chart is created with the new form as its parent and then handed to it, the same order the
  // program uses.
  FForm->SetFloatChart(FChart.get());
  return *FForm;
}

void TWindowFixture::Close() {
  FForm->close();
  FForm->FormDestroy();
}

bool TWindowFixture::ProcessEventsUntil(const std::function<bool()>& done,
                                        std::chrono::milliseconds limit) {
  const auto giveUp = std::chrono::steady_clock::now() + limit;
  // done is tested before the deadline, so a condition already true returns true even with a zero
  // limit. Each pass handles events for up to 10 ms, then sleeps 2 ms.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= giveUp) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void TWindowFixture::ProcessEventsFor(std::chrono::milliseconds period) {
  // A condition that never holds makes this run the whole period; the false result is discarded.
  ProcessEventsUntil([] { return false; }, period);
}

std::vector<std::string> TWindowFixture::Lines() const {
  std::lock_guard<std::mutex> hold(FLinesLock);
  return FLines;
}

std::size_t TWindowFixture::CountLines(const std::string& line) const {
  std::size_t n = 0;
  // Counts exact whole-line matches on a copy, so the lock is not held while comparing.
  for (const auto& l : Lines()) n += (l == line);
  return n;
}

QStringList TWindowFixture::RowTexts(int item) const {
  const TStatisticsModel& items = FForm->lvStatistics->Items();
  return QStringList{items.Row(item).Caption} + items.SubItems(item);
}

int TWindowFixture::RowImage(int item) const {
  // A row's image is the image of its caption cell.
  return CellImage(item, TColumn::Caption);
}

int TWindowFixture::CellImage(int item, TColumn column) const {
  const std::optional<TListImage> image = FForm->lvStatistics->Items().CellImage(item, column);
  return image ? static_cast<int>(*image) : -1;
}

bool TWindowFixture::SettleSavedTargets(std::chrono::milliseconds limit) {
  return ProcessEventsUntil([this] { return FForm->PendingTargets().Count() == 0; }, limit);
}

int TWindowFixture::RowCount() const {
  return FForm->lvStatistics->Items().Count();
}
