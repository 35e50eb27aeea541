// halvoro-notify-bench: how long from the probe that decides a change of state until the desktop's
// notification service has the notification, through the window's own path: TAlertTracker's
// event, TNotificationPlanner, TDesktopNotifier and an asynchronous D-Bus call on a real session
// bus (a dbus-daemon of the bench's own, on a socket in a temporary directory). The service is a
// recorder on its own thread and bus connection that answers Notify as a desktop's does.
//
//   halvoro-notify-bench [--samples N]
//
// Each sample is a fresh target that answers twice (正常, not told) and then loses three probes in
// a row: the third decides 中断. Then 50 targets go down at once: the first is told at once, the
// summary when the storm window closes.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QVariantMap>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "AlertTracker.h"
#include "DesktopNotifier.h"

namespace {

using TClock = std::chrono::steady_clock;

std::atomic<int64_t> LastArrivalNs{0};
std::atomic<int> Arrivals{0};

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(TClock::now().time_since_epoch())
      .count();
}

}  // namespace

class TRecorder : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public slots:
  uint Notify(const QString&, uint replaces, const QString&, const QString&, const QString&,
              const QStringList&, const QVariantMap&, int) {
    LastArrivalNs = NowNs();
    ++Arrivals;
    return replaces != 0 ? replaces : ++FLastId;
  }

 private:
  uint FLastId = 0;
};

namespace {

bool WaitFor(const std::function<bool()>& done, int limitMs) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > limitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  }
  return true;
}

TProbeOutcome Probe(int second, bool answered) {
  TProbeOutcome probe;
  probe.Time = TUtcTime(std::chrono::seconds(1'800'000'000 + second));
  if (answered) probe.RoundTrip = std::chrono::microseconds(1000);
  return probe;
}

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[index];
}

}  // namespace

int main(int argc, char** argv) {
  int samples = 50;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--samples") == 0) samples = std::max(1, std::atoi(argv[i + 1]));
  }
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  const QString socket = dir.filePath("bus");
  QFile config(dir.filePath("bus.conf"));
  if (!config.open(QIODevice::WriteOnly)) return 1;
  config.write(("<busconfig><type>session</type><listen>unix:path=" + socket.toStdString() +
                "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                "<allow own=\"*\"/></policy></busconfig>")
                   .c_str());
  config.close();
  QProcess daemon;
  daemon.start("dbus-daemon",
               {"--nofork", "--print-address", "--config-file=" + config.fileName()});
  if (!daemon.waitForStarted(10000) || !daemon.waitForReadyRead(10000)) {
    std::fprintf(stderr, "dbus-daemon did not start\n");
    return 1;
  }
  const QString address = QString::fromUtf8(daemon.readLine()).trimmed();

  // The service on a thread of its own, as a separate program would answer.
  QThread serviceThread;
  serviceThread.start();
  TRecorder recorder;
  recorder.moveToThread(&serviceThread);
  QDBusConnection service = QDBusConnection::connectToBus(address, "service");
  service.registerObject("/org/freedesktop/Notifications", &recorder,
                         QDBusConnection::ExportAllSlots);
  service.registerService(TDesktopNotifier::kService);
  QDBusConnection client = QDBusConnection::connectToBus(address, "client");

  std::vector<double> lone;
  for (int sample = 0; sample < samples; ++sample) {
    // A fresh planner each time, so that no sample falls into the storm window of the last.
    TNotificationPlanner planner;
    TDesktopNotifier notifier(planner, nullptr, client);
    TAlertTracker tracker({}, [&](const TAlertEvent& event) { notifier.Add(event); });
    const std::string key = "10.1.0." + std::to_string(sample);
    tracker.AddTarget(key, {"目标", "组", true});
    tracker.Probe(key, Probe(0, true));
    tracker.Probe(key, Probe(1, true));
    tracker.Probe(key, Probe(2, false));
    tracker.Probe(key, Probe(3, false));
    const int before = Arrivals;
    const int64_t decided = NowNs();
    tracker.Probe(key, Probe(4, false));
    if (!WaitFor([&] { return Arrivals > before; }, 10000)) {
      std::fprintf(stderr, "sample %d: no notification\n", sample);
      return 1;
    }
    lone.push_back(static_cast<double>(LastArrivalNs - decided) / 1e6);
    WaitFor([] { return false; }, 20);  // the reply comes back before the next sample
  }
  std::printf(
      "lone change, probe → service (%d samples): median %.3f ms, p90 %.3f ms, max %.3f ms\n",
      samples, Percentile(lone, 0.5), Percentile(lone, 0.9),
      *std::max_element(lone.begin(), lone.end()));

  TNotificationPlanner planner;
  TDesktopNotifier notifier(planner, nullptr, client);
  TAlertTracker tracker({}, [&](const TAlertEvent& event) { notifier.Add(event); });
  for (int target = 0; target < 50; ++target) {
    const std::string key = "10.2.0." + std::to_string(target);
    tracker.AddTarget(key, {"目标", "组", true});
    tracker.Probe(key, Probe(0, true));
    tracker.Probe(key, Probe(1, true));
    tracker.Probe(key, Probe(2, false));
    tracker.Probe(key, Probe(3, false));
  }
  const int before = Arrivals;
  const int64_t decided = NowNs();
  int64_t first = 0;
  for (int target = 0; target < 50; ++target) {
    tracker.Probe("10.2.0." + std::to_string(target), Probe(4, false));
  }
  WaitFor([&] { return Arrivals > before; }, 10000);
  first = LastArrivalNs;
  WaitFor([&] { return Arrivals > before + 1; }, 10000);
  std::printf(
      "50 targets down at once: first notification after %.3f ms, the summary after %.1f ms "
      "(the storm window is 2000 ms); %d notifications\n",
      static_cast<double>(first - decided) / 1e6,
      static_cast<double>(LastArrivalNs - decided) / 1e6, Arrivals - before);

  service.unregisterService(TDesktopNotifier::kService);
  serviceThread.quit();
  serviceThread.wait();
  QDBusConnection::disconnectFromBus("service");
  QDBusConnection::disconnectFromBus("client");
  daemon.kill();
  daemon.waitForFinished();
  return 0;
}

#include "NotifyBench.moc"
