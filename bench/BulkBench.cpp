// halvoro-bulk-bench: what adding many targets at once costs the window. It pastes a network of
// N hosts, checks it (the lines read and expanded) and adds it to a main window on Qt's offscreen
// platform with a fake echo service (nothing is sent), and prints the time the window's thread
// is busy with each step, the save included; then the CSV of the N targets written and read
// back, as export and import do.
//
//   halvoro-bulk-bench [--prefix P] [--runs R]     (22: 1022 hosts, 5)
#include <QApplication>
#include <QFile>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Desktop.h"
#include "FakeEchoService.h"
#include "HostConfigManager.h"
#include "MainWindow.h"
#include "TargetLines.h"
#include "TargetsCsv.h"
#include "TempDirectory.h"

namespace {

using namespace std::chrono;

double Millis(steady_clock::duration d) {
  return duration<double, std::milli>(d).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Answers nothing and opens nothing.
class TSilentDesktop final : public TDesktop {
 public:
  void ShowMessage(QWidget*, const QString& text) override {
    std::fprintf(stderr, "message: %s\n", text.toUtf8().constData());
  }
  bool Ask(QWidget*, const QString&) override { return false; }
  void SetClipboardText(const QString&) override {}
  void OpenUrl(const QString&) override {}
  QSize PrimaryScreenSize() const override { return {1920, 1080}; }
  QRect PrimaryWorkArea() const override { return {0, 0, 1920, 1040}; }
  QPoint CursorPos() const override { return {}; }
  void Popup(QMenu&, QPoint) override {}
  QString GetSaveFileName(QWidget*, const QString&, const QString&, const QString&) override {
    return {};
  }
  QString GetOpenFileName(QWidget*, const QString&, const QString&) override { return {}; }
};

}  // namespace

int main(int argc, char** argv) {
  int prefix = 22;
  int runs = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--prefix") == 0) prefix = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const std::string lines = "10.20.0.0/" + std::to_string(prefix) + ",段,机房\n";

  std::vector<double> parse, add, total, write, read;
  std::size_t targets = 0;
  std::size_t fileBytes = 0;
  std::size_t csvBytes = 0;
  for (int run = 0; run < runs; ++run) {
    TTempDirectory directory;
    TSilentDesktop desktop;
    auto echo = std::make_shared<TFakeEchoService>();
    TForm1 form(desktop, QString::fromStdString(directory.File("halvoro")), echo);

    const auto t0 = steady_clock::now();
    TTargetBatch batch = ParseTargetLines(lines, "关注", [&form](std::string_view host) {
      return form.Manager->Find(host) != nullptr;
    });
    for (TTargetCandidate& target : batch.Targets) target.Addresses = {target.Host};
    const auto t1 = steady_clock::now();
    const int added = form.AddTargets(batch.Targets);
    const auto t2 = steady_clock::now();
    parse.push_back(Millis(t1 - t0));
    add.push_back(Millis(t2 - t1));
    total.push_back(Millis(t2 - t0));
    targets = static_cast<std::size_t>(added);
    fileBytes = static_cast<std::size_t>(QFile(form.HostConfigPath()).size());

    std::vector<const THostConfig*> entries;
    for (const THostConfig* entry : form.Manager->GetAll()) entries.push_back(entry);
    const auto t3 = steady_clock::now();
    const std::string csv = TargetsCsv(entries);
    const auto t4 = steady_clock::now();
    const TTargetFile file = ReadTargetFile(csv, "关注", nullptr);
    const auto t5 = steady_clock::now();
    write.push_back(Millis(t4 - t3));
    read.push_back(Millis(t5 - t4));
    csvBytes = csv.size();
    if (file.Batch.Targets.size() != targets) {
      std::fprintf(stderr, "the CSV read back %zu targets of %zu\n", file.Batch.Targets.size(),
                   targets);
      return 1;
    }
    form.FormDestroy();
  }

  std::printf("| step (median of %d runs, %zu targets) | ms |\n|---|---:|\n", runs, targets);
  std::printf("| lines read and expanded | %.2f |\n", Median(parse));
  std::printf("| added: rows, workers, list, one save (%zu bytes) | %.1f |\n", fileBytes,
              Median(add));
  std::printf("| the window's thread in all | %.1f |\n", Median(total));
  std::printf("| CSV written (%zu bytes) | %.2f |\n", csvBytes, Median(write));
  std::printf("| CSV read back | %.2f |\n", Median(read));
  return 0;
}
