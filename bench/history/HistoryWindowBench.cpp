// halvoro-history-window-bench: the history window's first paint and its frames while zooming,
// offscreen, on a file that `halvoro-history-bench fill --dir DIR` left (its clock ends on
// 2030-01-01 00:00 UTC, its first target is target-0.bench.example).

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QWheelEvent>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "Desktop.h"
#include "HistoryChart.h"
#include "HistoryStore.h"
#include "HistoryWindow.h"

namespace {

constexpr int64_t kEnd = 1'893'456'000 * kMicrosPerSecond;
const char* const kTarget = "target-0.bench.example";

// Drops the file from the page cache, so that a first open reads the disk.
void DropCache(const std::string& path) {
  for (const std::string& file : {path, path + "-wal"}) {
    const int fd = ::open(file.c_str(), O_RDONLY);
    if (fd < 0) continue;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

bool WaitUntil(const std::function<bool()>& condition) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > 60'000) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 1);
  }
  return true;
}

double Percentile(std::vector<double> values, double q) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
}

// From the call until the records are in and the window has painted them.
double FirstPaint(THistoryStore& store, TDesktop& desktop, int64_t span, bool cold,
                  const std::string& path) {
  if (cold) DropCache(path);
  QElapsedTimer timer;
  timer.start();
  THistoryWindow window(store, desktop, kTarget, "bench", [] { return kEnd; });
  window.resize(1280, 720);
  window.ShowLatest(span);
  window.show();
  if (!WaitUntil([&] { return !window.Loading(); })) return -1;
  window.repaint();
  return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fputs("Usage: halvoro-history-window-bench DIR/history.db\n", stderr);
    return 2;
  }
  const std::string path = argv[1];
  THistoryStoreOptions options;
  options.Clock = [] { return kEnd; };
  THistoryStore store(path, options);
  const std::unique_ptr<TDesktop> desktop = MakeQtDesktop();

  struct TCase {
    const char* Name;
    int64_t Span;
  };
  for (const TCase& c :
       {TCase{"24 hours (raw)", kMicrosPerDay}, TCase{"5 years (hour roll-ups)", kMaxViewSpan}}) {
    const double cold = FirstPaint(store, *desktop, c.Span, true, path);
    std::vector<double> warm;
    for (int i = 0; i < 10; ++i) warm.push_back(FirstPaint(store, *desktop, c.Span, false, path));
    std::printf("first paint, %s: cold %.1f ms, warm median %.1f ms (max %.1f)\n", c.Name, cold,
                Percentile(warm, 0.5), Percentile(warm, 1.0));
  }

  // Frames while zooming: 50,000 raw probes in view, the wheel turned in and out by one notch
  // at a time at the middle of the plot, each event followed by a paint.
  THistoryWindow window(store, *desktop, kTarget, "bench", [] { return kEnd; });
  window.resize(1280, 720);
  window.ShowRange(kEnd - 50'000 * kMicrosPerSecond, kEnd);
  window.show();
  if (!WaitUntil([&] { return !window.Loading(); })) return 1;
  THistoryChart& chart = *window.Chart();
  const QPoint at = chart.PlotRect().center();
  std::vector<double> frames;
  std::size_t visibleMin = SIZE_MAX, visibleMax = 0;
  for (int i = 0; i < 400; ++i) {
    const int delta = i % 2 == 0 ? 120 : -120;
    QElapsedTimer timer;
    timer.start();
    QWheelEvent event(at, chart.mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&chart, &event);
    chart.repaint();
    frames.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    QApplication::processEvents();  // query answers and figures, between frames as live
    const auto& samples = chart.Samples();
    const auto inView = std::count_if(samples.begin(), samples.end(), [&](const auto& s) {
      return s.UtcMicros >= chart.ViewFrom() && s.UtcMicros < chart.ViewTo();
    });
    visibleMin = std::min<std::size_t>(visibleMin, inView);
    visibleMax = std::max<std::size_t>(visibleMax, inView);
  }
  std::printf(
      "zoom frames (%zu–%zu visible probes, 1280×720): median %.2f ms, p99 %.2f ms, max %.2f ms "
      "(%.0f frames per second at the median)\n",
      visibleMin, visibleMax, Percentile(frames, 0.5), Percentile(frames, 0.99),
      Percentile(frames, 1.0), 1000 / Percentile(frames, 0.5));
  return 0;
}
