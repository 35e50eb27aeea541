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

WindowFixture::WindowFixture() {
  SetDiagnosticSink([this](std::string_view line) {
    std::lock_guard<std::mutex> hold(FLinesLock);
    FLines.emplace_back(line);
  });
}

WindowFixture::~WindowFixture() {
  if (FForm) FForm->FormDestroy();
  FChart.reset();
  FForm.reset();
  SetDiagnosticSink({});
}

void WindowFixture::WriteConfig(const std::string& json) const {
  WriteFile("hostconfig.json", "\xEF\xBB\xBF" + json);
}

void WindowFixture::WriteFile(const std::string& name, const std::string& bytes) const {
  std::ofstream(directory.File(name), std::ios::binary) << bytes;
}

std::string WindowFixture::ReadFile(const std::string& name) const {
  std::ifstream in(directory.File(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool WindowFixture::Exists(const std::string& name) const {
  struct stat info {};
  return ::stat(directory.File(name).c_str(), &info) == 0;
}

TForm1& WindowFixture::Open() {
  FChart.reset();  // owned by the old window, so it goes first
  FForm.reset();
  FForm = std::make_unique<TForm1>(desktop, QString::fromStdString(directory.File("halvoro")),
                                   systemEcho ? nullptr : echo);
  FChart = std::make_unique<TFormFloatChart>(FForm.get());
  FForm->SetFloatChart(FChart.get());
  return *FForm;
}

void WindowFixture::Close() {
  FForm->close();
  FForm->FormDestroy();
}

bool WindowFixture::ProcessEventsUntil(const std::function<bool()>& done,
                                       std::chrono::milliseconds limit) {
  const auto giveUp = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= giveUp) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void WindowFixture::ProcessEventsFor(std::chrono::milliseconds period) {
  ProcessEventsUntil([] { return false; }, period);
}

std::vector<std::string> WindowFixture::Lines() const {
  std::lock_guard<std::mutex> hold(FLinesLock);
  return FLines;
}

std::size_t WindowFixture::CountLines(const std::string& line) const {
  std::size_t n = 0;
  for (const auto& l : Lines()) n += (l == line);
  return n;
}

QStringList WindowFixture::RowTexts(int item) const {
  const TStatisticsModel& items = FForm->lvStatistics->Items();
  return QStringList{items.Row(item).Caption} + items.SubItems(item);
}

int WindowFixture::RowImage(int item) const {
  return CellImage(item, TColumn::Caption);
}

int WindowFixture::CellImage(int item, TColumn column) const {
  const std::optional<TListImage> image = FForm->lvStatistics->Items().CellImage(item, column);
  return image ? static_cast<int>(*image) : -1;
}

bool WindowFixture::SettleSavedTargets(std::chrono::milliseconds limit) {
  return ProcessEventsUntil([this] { return FForm->PendingTargets().Count() == 0; }, limit);
}

int WindowFixture::RowCount() const {
  return FForm->lvStatistics->Items().Count();
}
