// Name servers that answer late, for real: dnsdist inside the private network. The add command
// waits for its name while the window keeps painting and the other rows keep updating; start-up
// never waits for a name, and a saved name that resolves only after a minute has its row from
// the start and starts probing once it resolves.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "BulkAddDialog.h"
#include "HostConfigManager.h"
#include "ICMPMonitor.h"
#include "ListMenu.h"
#include "MountNamespace.h"
#include "PendingTargets.h"
#include "PrivateNetwork.h"
#include "ScopedConditions.h"
#include "SlowNameServer.h"
#include "StatisticsList.h"
#include "WindowTestSupport.h"
#include "WriteCounter.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

long long Milliseconds(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// Counts the paint events a widget gets.
class TPaintCounter : public QObject {
 public:
  explicit TPaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  int Paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++Paints;
    return false;
  }
};

class SlowNames : public ::testing::Test {
 protected:
  void Serve(const std::vector<TSlowNameServer::TName>& names) {
    REQUIRE_PRIVATE_NETWORK();
    window.SystemEcho = true;  // the real resolver and the real probes together
    try {
      server.emplace(names);
    } catch (const std::runtime_error& error) {
      SKIP_OR_FAIL_IN_CI(error.what());
    }
  }
  std::optional<TSlowNameServer> server;
  TWindowFixture window;
};

TEST_F(SlowNames, AddCommandKeepsTheWindowPaintingWhileItsNameTakesFiveSeconds) {
  Serve({{"slow.halvoro.test", "127.0.0.2", 5s, 0s}});
  if (IsSkipped() || HasFatalFailure()) return;
  // The resolver's own default gives up after 5 s, just when the answer comes.
  TScopedResolverText patient("nameserver 127.0.0.1\noptions timeout:15 attempts:1\n");
  window.WriteConfig(R"([{"memo": "busy", "hostname": "127.0.0.1", "frequency": 200}])");
  TForm1& form = window.Open();
  form.show();
  QApplication::setActiveWindow(&form);
  ASSERT_TRUE(TWindowFixture::ProcessEventsUntil([&] { return window.RowTexts(0)[6] != "0"; }));

  TPaintCounter counter(form.lvStatistics->viewport());
  const int sentBefore = window.RowTexts(0)[6].toInt();
  form.edtHost->setText("slow.halvoro.test");
  form.edtMemo->setText("slow");
  const auto start = Clock::now();
  form.BtnAddEditClick();
  const auto took = Clock::now() - start;
  const int updates = window.RowTexts(0)[6].toInt() - sentBefore;
  std::printf(
      "[ figure ] add with a 5 s name server: %lld ms, %d updates of another row, "
      "%d paints of the list\n",
      Milliseconds(took), updates, counter.Paints);

  EXPECT_GE(took, 4s) << "the command waited for its name";
  EXPECT_GE(updates, 10) << "the other row kept updating meanwhile";
  EXPECT_GE(counter.Paints, 5) << "the list kept painting meanwhile";
  // The command's outcome is the designed one.
  EXPECT_TRUE(window.Desktop.Messages.isEmpty());
  ASSERT_EQ(window.RowCount(), 2);
  EXPECT_EQ(window.RowTexts(1)[1], "slow.halvoro.test");
  const TMonitorThread* thread = form.Monitor().FindThread("slow.halvoro.test");
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(thread->IP(), "127.0.0.2");
  THostConfigManager saved;
  saved.LoadFromFile(window.ConfigPath());
  EXPECT_EQ(saved.GetAll().size(), 2u);
}

// Three saved names whose name server is silent for a minute (each costs the resolver 10 s
// before it gives up): the window opens at once with every row, the numeric target probing.
// The names are retried; once the server answers and the network changes, all three start.
TEST_F(SlowNames, SavedNamesResolvingAfterAMinuteHaveTheirRowsAndStartWhenTheyResolve) {
  Serve({{"late1.halvoro.test", "127.0.0.3", 0ms, 60s},
         {"late2.halvoro.test", "127.0.0.4", 0ms, 60s},
         {"late3.halvoro.test", "127.0.0.5", 0ms, 60s}});
  if (IsSkipped() || HasFatalFailure()) return;
  window.WriteConfig(R"([
    {"memo": "l1", "hostname": "late1.halvoro.test", "frequency": 500},
    {"memo": "here", "hostname": "127.0.0.1", "frequency": 500},
    {"memo": "l2", "hostname": "late2.halvoro.test", "frequency": 500},
    {"memo": "l3", "hostname": "late3.halvoro.test", "frequency": 500}])");
  const auto start = Clock::now();
  TForm1& form = window.Open();
  std::printf("[ figure ] start-up with three silent names: %lld ms\n",
              Milliseconds(Clock::now() - start));
  ASSERT_EQ(window.RowCount(), 4);
  EXPECT_NE(form.Monitor().FindThread("127.0.0.1"), nullptr) << "numbers start at once";
  for (const char* name : {"late1.halvoro.test", "late2.halvoro.test", "late3.halvoro.test"}) {
    EXPECT_EQ(form.Monitor().FindThread(name), nullptr);
  }
  EXPECT_EQ(
      window.CountLines("目标添加失败: late1.halvoro.test (无法解析主机: late1.halvoro.test)"), 0u)
      << "start-up did not wait for the name server";

  ASSERT_TRUE(TWindowFixture::ProcessEventsUntil(
      [&] { return Clock::now() - server->Started() > 61s; }, 90s));
  EXPECT_EQ(window.RowImage(0), 0) << "not probed yet";
  ASSERT_EQ(std::system("ip address del 127.0.0.61/8 dev lo 2>/dev/null;"
                        "ip address add 127.0.0.61/8 dev lo"),
            0);
  ASSERT_TRUE(TWindowFixture::ProcessEventsUntil(
      [&] { return form.PendingTargets().Count() == 0 && window.RowImage(0) == 1; }, 60s));
  std::printf("[ figure ] the minute's names all probing after %lld ms\n",
              Milliseconds(Clock::now() - start));
  EXPECT_EQ(window.RowTexts(0)[2], "127.0.0.3");
  for (const std::string name :
       {"late1.halvoro.test", "late2.halvoro.test", "late3.halvoro.test"}) {
    EXPECT_EQ(window.CountLines("目标添加失败: " + name + " (无法解析主机: " + name + ")"), 1u)
        << "said for the first failure only";
  }
}

// A thousand pasted lines: 750 addresses, 200 names that the name server answers 40 ms late each,
// and 50 lines that are no target. The names resolve while the window goes on probing and
// painting; then exactly the 950 good ones are added, with one save of the target list.
TEST_F(SlowNames, BulkAddOfAThousandLinesAddsTheGoodOnesWithOneSaveWhileTheNamesResolve) {
  std::vector<TSlowNameServer::TName> names;
  for (int i = 0; i < 200; ++i) {
    names.push_back({"n" + std::to_string(i) + ".halvoro.test",
                     "127.2." + std::to_string(i / 100) + "." + std::to_string(i % 100 + 1), 40ms,
                     0s});
  }
  Serve(names);
  if (IsSkipped() || HasFatalFailure()) return;
  window.WriteConfig(R"([{"memo": "busy", "hostname": "127.0.0.1", "frequency": 200}])");
  TForm1& form = window.Open();
  form.show();
  QApplication::setActiveWindow(&form);
  TListMenu menu(form, window.Desktop);  // the add command's own resolver
  ASSERT_TRUE(TWindowFixture::ProcessEventsUntil([&] { return window.RowTexts(0)[6] != "0"; }));

  QStringList lines;
  for (int i = 0, address = 0, name = 0; i < 1000; ++i) {
    if (i % 20 == 19) {
      lines << QStringLiteral("bad host %1").arg(i);
    } else if (i % 5 == 3) {
      lines << QStringLiteral("n%1.halvoro.test,名字 %1,名字").arg(name++);
    } else {
      lines << QStringLiteral("127.1.%1.%2,地址 %3,地址")
                   .arg(address / 250)
                   .arg(address % 250 + 1)
                   .arg(address);
      ++address;
    }
  }
  menu.BulkAdd->trigger();
  TBulkAddDialog* dialog = menu.Dialog();
  ASSERT_NE(dialog, nullptr);
  dialog->Lines->setPlainText(lines.join('\n'));
  TPaintCounter counter(form.lvStatistics->viewport());
  const int sentBefore = window.RowTexts(0)[6].toInt();
  const auto start = Clock::now();
  dialog->CheckButton->click();
  ASSERT_TRUE(dialog->Resolving());
  ASSERT_TRUE(TWindowFixture::ProcessEventsUntil([&] { return !dialog->Resolving(); }, 60s));
  const int updates = window.RowTexts(0)[6].toInt() - sentBefore;
  std::printf(
      "[ figure ] 200 names at 40 ms each resolved in %lld ms; meanwhile %d updates of "
      "another row, %d paints of the list\n",
      Milliseconds(Clock::now() - start), updates, counter.Paints);
  EXPECT_GE(updates, 3) << "the other row kept updating meanwhile";
  EXPECT_GE(counter.Paints, 2) << "the list kept painting meanwhile";
  EXPECT_EQ(dialog->Accepted->topLevelItemCount(), 950);
  ASSERT_EQ(dialog->Refused->topLevelItemCount(), 50);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(dialog->Refused->topLevelItem(i)->text(2), "格式不正确");

  TWriteCounter writes(window.Directory.File(""));
  dialog->AddButton->click();
  EXPECT_EQ(writes.Count("hostconfig.json"), 1);
  EXPECT_EQ(window.RowCount(), 951);
  THostConfigManager saved;
  saved.LoadFromFile(window.ConfigPath());
  EXPECT_EQ(saved.GetAll().size(), 951u);
  const TMonitorThread* named = form.Monitor().FindThread("n199.halvoro.test");
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(named->IP(), "127.2.1.100");
  EXPECT_TRUE(window.Desktop.Messages.isEmpty())
      << window.Desktop.Messages.join('\n').toStdString();
}

}  // namespace
