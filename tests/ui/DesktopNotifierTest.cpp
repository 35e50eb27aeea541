#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QVariantMap>
#include <vector>

#include "AlertTracker.h"
#include "DesktopNotifier.h"
#include "TempDirectory.h"

namespace {

// What a notification service was asked to show.
struct TNotifyCall {
  QString App;
  uint32_t Replaces = 0;
  QString Icon;
  QString Title;
  QString Body;
  QVariantMap Hints;
  uint32_t Answer = 0;  // the id the service gave it
};

}  // namespace

// A notification service for the tests' own bus: it answers org.freedesktop.Notifications.Notify
// as a desktop's service does, with a fresh id (or the replaced one), and keeps every call.
class TNotificationRecorder : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  std::vector<TNotifyCall> Calls;

 public slots:
  uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary,
              const QString& body, const QStringList&, const QVariantMap& hints, int) {
    const uint id = replaces != 0 ? replaces : ++FLastId;
    Calls.push_back({app, replaces, icon, summary, body, hints, id});
    return id;
  }

 private:
  uint FLastId = 100;
};

namespace {

// A private session bus: dbus-daemon on a socket in a directory of the test's own.
class NotifierOnBus : public testing::Test {
 protected:
  void SetUp() override {
    WriteBusConfig();
    Daemon.start("dbus-daemon", {"--nofork", "--print-address",
                                 QString::fromStdString("--config-file=" + Dir.File("bus.conf"))});
    ASSERT_TRUE(Daemon.waitForStarted(10000)) << "dbus-daemon is not installed";
    ASSERT_TRUE(QTest::qWaitFor([&] { return Daemon.canReadLine(); }, 10000));
    Address = QString::fromUtf8(Daemon.readLine()).trimmed();
    Service = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(Address, "service"));
    Client = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(Address, "client"));
    ASSERT_TRUE(Service->isConnected() && Client->isConnected());
    Notifier = std::make_unique<TDesktopNotifier>(Planner, nullptr, *Client);
    QObject::connect(Notifier.get(), &TDesktopNotifier::Shown,
                     [this](const TNotification&, bool viaBus) { ShownVia.push_back(viaBus); });
  }

  void TearDown() override {
    Notifier.reset();
    Service.reset();
    Client.reset();
    QDBusConnection::disconnectFromBus("service");
    QDBusConnection::disconnectFromBus("client");
    Daemon.kill();
    Daemon.waitForFinished(10000);
  }

  // A session bus on a socket of the test's own that starts only the services of the test's own
  // directory, none of those this machine has installed.
  void WriteBusConfig() {
    const std::string services = Dir.File("services");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(services)));
    QFile config(QString::fromStdString(Dir.File("bus.conf")));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(("<busconfig><type>session</type><listen>unix:path=" + Dir.File("bus") +
                  "</listen><auth>EXTERNAL</auth><servicedir>" + services +
                  "</servicedir><policy context=\"default\">"
                  "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                  "<allow own=\"*\"/></policy></busconfig>")
                     .c_str());
    if (ActivatedService.empty()) return;
    QFile service(QString::fromStdString(services + "/notifications.service"));
    ASSERT_TRUE(service.open(QIODevice::WriteOnly));
    service.write(
        ("[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=" + ActivatedService + "\n")
            .c_str());
  }

  void StartService() {
    ASSERT_TRUE(Service->registerObject("/org/freedesktop/Notifications", &Recorder,
                                        QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(Service->registerService(TDesktopNotifier::kService));
  }

  bool WaitForCalls(std::size_t count) {
    return QTest::qWaitFor([&] { return Recorder.Calls.size() >= count; }, 10000);
  }

  static TAlertEvent Change(const std::string& key, const std::string& memo, TAlertState from,
                            TAlertState to, bool notify = true) {
    TAlertEvent event;
    event.Key = key;
    event.Memo = memo;
    event.Notify = notify;
    event.OldState = from;
    event.NewState = to;
    if (from == TAlertState::Down) {
      event.Duration = std::chrono::seconds(192);
      event.ProbesLost = 190;
    }
    return event;
  }

  // A program the bus starts for the notification service on the first call; none by default.
  std::string ActivatedService;
  TTempDirectory Dir;
  QProcess Daemon;
  QString Address;
  std::unique_ptr<QDBusConnection> Service;
  std::unique_ptr<QDBusConnection> Client;
  TNotificationRecorder Recorder;
  // Short windows, so that the timer's work is seen within the test.
  TNotificationPlanner Planner{TNotificationPlanner::DefaultClock(),
                               {std::chrono::milliseconds(300), std::chrono::milliseconds(600), 8}};
  std::unique_ptr<TDesktopNotifier> Notifier;
  std::vector<bool> ShownVia;
};

TEST_F(NotifierOnBus, TellsAnOutageAndLaterItsEndWithTheDuration) {
  StartService();
  Notifier->Add(Change("10.0.0.1", "办公室", TAlertState::Normal, TAlertState::Down));
  ASSERT_TRUE(WaitForCalls(1));
  const TNotifyCall& down = Recorder.Calls[0];
  EXPECT_EQ(down.App, "Halvoro");
  EXPECT_EQ(down.Replaces, 0u);
  EXPECT_EQ(down.Title, "办公室 (10.0.0.1)");
  EXPECT_EQ(down.Body, "中断");
  EXPECT_EQ(down.Hints.value("desktop-entry").toString(), down.Icon);

  // Held back by the per-target limit, then told when the timer wakes the planner.
  Notifier->Add(Change("10.0.0.1", "办公室", TAlertState::Down, TAlertState::Normal));
  ASSERT_TRUE(WaitForCalls(2));
  ASSERT_TRUE(QTest::qWaitFor([&] { return ShownVia.size() == 2; }, 10000));
  EXPECT_EQ(Recorder.Calls[1].Title, "办公室 (10.0.0.1)");
  EXPECT_EQ(Recorder.Calls[1].Body, "恢复，中断了 3 分 12 秒");
  EXPECT_EQ(Recorder.Calls[1].Replaces, 0u);
  EXPECT_EQ(ShownVia, (std::vector<bool>{true, true}));
}

TEST_F(NotifierOnBus, AStormIsOneNotificationThatTheSummaryReplaces) {
  StartService();
  for (int i = 1; i <= 50; ++i) {
    const std::string memo = i == 2 ? "A&<B>" : "机房" + std::to_string(i);
    Notifier->Add(
        Change("10.0.0." + std::to_string(i), memo, TAlertState::Normal, TAlertState::Down));
  }
  ASSERT_TRUE(WaitForCalls(2));
  const TNotifyCall& first = Recorder.Calls[0];
  const TNotifyCall& summary = Recorder.Calls[1];
  EXPECT_EQ(summary.Replaces, first.Answer);
  EXPECT_EQ(summary.Title, "50 个目标中断");
  // The names reach a service that reads markup as text.
  EXPECT_NE(summary.Body.indexOf("A&amp;&lt;B&gt;"), -1) << summary.Body.toStdString();
  // Nothing more comes once the storm is over.
  QTest::qWait(1000);
  EXPECT_EQ(Recorder.Calls.size(), 2u);
}

TEST_F(NotifierOnBus, TargetsNotMarkedNotifyAndMutedChangesAreNotTold) {
  StartService();
  Notifier->Add(Change("10.0.0.1", "静默", TAlertState::Normal, TAlertState::Down, false));
  Notifier->MuteForAnHour();
  EXPECT_TRUE(Notifier->Muted());
  Notifier->Add(Change("10.0.0.2", "静音时", TAlertState::Normal, TAlertState::Down));
  Notifier->Unmute();
  Notifier->Add(Change("10.0.0.3", "之后", TAlertState::Normal, TAlertState::Down));
  ASSERT_TRUE(WaitForCalls(1));
  QTest::qWait(1000);  // the storm window of the last one has passed
  ASSERT_EQ(Recorder.Calls.size(), 1u);
  EXPECT_EQ(Recorder.Calls[0].Title, "之后 (10.0.0.3)");
}

TEST_F(NotifierOnBus, WithoutAServiceTheTrayMessageIsTheWay) {
  Notifier->Add(Change("10.0.0.1", "办公室", TAlertState::Normal, TAlertState::Down));
  ASSERT_EQ(ShownVia, std::vector<bool>{false});
  // A service that starts later is used from then on.
  StartService();
  QTest::qWait(700);  // past the per-target limit
  Notifier->Add(Change("10.0.0.1", "办公室", TAlertState::Down, TAlertState::Normal));
  ASSERT_TRUE(QTest::qWaitFor([&] { return ShownVia.size() == 2; }, 10000));
  EXPECT_EQ(ShownVia, (std::vector<bool>{false, true}));
  EXPECT_EQ(Recorder.Calls.size(), 1u);
}

// The bus knows how to start a service that then fails: the user is told in the tray instead.
class NotifierWithBrokenService : public NotifierOnBus {
 protected:
  NotifierWithBrokenService() { ActivatedService = "/bin/false"; }
};

TEST_F(NotifierWithBrokenService, FallsBackToTheTrayWhenTheServiceCannotStart) {
  Notifier->Add(Change("10.0.0.1", "办公室", TAlertState::Normal, TAlertState::Down));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !ShownVia.empty(); }, 30000));
  EXPECT_EQ(ShownVia, std::vector<bool>{false});
}

}  // namespace

#include "DesktopNotifierTest.moc"
