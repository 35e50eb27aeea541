/*
 * Tests THistoryWindow over a THistoryStore holding two hours of one target's probes at one a
 * second, with a driven clock set to their end. The window queries the store and computes its
 * figures asynchronously, so each step waits through Settled before checking. Expected figures
 * come from filtering the same recorded probes with Between and passing them to ComputeStatistics.
 * The tests cover presets, wheel zoom, drag panning, live samples, hover text, CSV export of
 * probes and roll-ups, RttText's digits, and StatisticsListCsv for the main list.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <algorithm>
#include <chrono>
#include <vector>

#include "FakeDesktop.h"
#include "HistoryChart.h"
#include "HistoryTestSupport.h"
#include "HistoryWindow.h"
#include "ListCsv.h"
#include "RangeStatistics.h"
#include "StatisticsList.h"
#include "TempDirectory.h"

// The macros put PrintTo in Qt's namespace, if it has one, so argument-dependent lookup finds it
// for QString and failures show the text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

// At one probe a second this is 7200 probes.
constexpr int64_t kRecorded = 2 * kMicrosPerHour;  // of probes at 1 s, ending now

// QTest::qWait runs the event loop, so queued query results get delivered while polling. The 30 s
// deadline turns a hang into a false result.
bool WaitUntil(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QTest::qWait(5);
  }
  return true;
}

// A store filled with two hours of one target's probes at one a second (noise, losses and
// outages), the clock at their end, and the window on it.
class HistoryWindowTest : public testing::Test {
 protected:
  // The store must be flushed before the window opens so its first query sees every record. The
  // clock moves to the end of the recording only afterwards, making "now" the end of the data.
  void SetUp() override {
    THistoryStoreOptions options;
    options.Clock = clock.Function();
    store = std::make_unique<THistoryStore>(directory.File("history.db"), options);
    probes = ProbePattern(kMonday, kRecorded / kMicrosPerSecond, kMicrosPerSecond, 7);
    RecordAll(*store, kTarget, probes);
    ASSERT_TRUE(store->Flush());
    clock.Now = kMonday + kRecorded;
    window = std::make_unique<THistoryWindow>(*store, desktop, QString::fromStdString(kTarget),
                                              QStringLiteral("网关"), clock.Function());
    window->show();
    ASSERT_TRUE(Settled());
  }

  // The query answered and the figures computed.
  bool Settled() {
    // The spy only counts signals sent after it exists, so it must be created before waiting. Both
    // conditions are needed: loading can end before the figures are emitted.
    QSignalSpy figures(window.get(), &THistoryWindow::StatisticsUpdated);
    return WaitUntil([&] { return !window->Loading() && !figures.isEmpty(); });
  }

  // The recorded probes in [from, to).
  std::vector<THistorySample> Between(int64_t from, int64_t to) const {
    std::vector<THistorySample> inside;
    for (const THistorySample& sample : probes) {
      if (sample.UtcMicros >= from && sample.UtcMicros < to) inside.push_back(sample);
    }
    return inside;
  }

  THistoryChart& Chart() { return *window->Chart(); }
  int64_t Span() { return Chart().ViewTo() - Chart().ViewFrom(); }

  // An angle delta of 120 is one wheel notch, and a negative delta scrolls out. sendEvent delivers
  // it at once, so the span changes before this returns.
  void Wheel(QPoint at, int delta) {
    QWheelEvent event(at, Chart().mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&Chart(), &event);
  }

  // The two moves give the chart motion between press and release.
  void Drag(QPoint from, QPoint to) {
    QTest::mousePress(&Chart(), Qt::LeftButton, {}, from);
    QTest::mouseMove(&Chart(), (from + to) / 2);
    QTest::mouseMove(&Chart(), to);
    QTest::mouseRelease(&Chart(), Qt::LeftButton, {}, to);
  }

  // Members are destroyed in reverse order, so the window goes before the desktop and store it was
  // given. The directory outlives the store's file.
  const std::string kTarget = "gw.example";
  TTempDirectory directory;
  TDrivenClock clock;
  std::unique_ptr<THistoryStore> store;
  std::vector<THistorySample> probes;
  TFakeDesktop desktop;
  std::unique_ptr<THistoryWindow> window;
};

TEST_F(HistoryWindowTest, OpensOnTheLastHourWithItsFigures) {
  EXPECT_EQ(window->windowTitle(), "网关（gw.example） - 历史记录");
  EXPECT_EQ(Chart().ViewTo(), clock.Now.load());
  EXPECT_EQ(Span(), kMicrosPerHour);
  EXPECT_EQ(window->StatusText(), "每次探测");

  const std::vector<THistorySample> visible = Between(clock.Now - kMicrosPerHour, clock.Now);
  const TRangeStatistics expected = ComputeStatistics(visible);
  // Both are checked so the loss and outage figures below are not trivially zero.
  ASSERT_GT(expected.Lost, 0u);
  ASSERT_GT(expected.Outages, 0u);
  EXPECT_EQ(window->FigureText("发送"), QString::number(visible.size()));
  EXPECT_EQ(window->FigureText("丢失"), QString::number(expected.Lost));
  EXPECT_EQ(window->FigureText("丢包率"), QString::number(*expected.LossPercent, 'f', 2) + "%");
  EXPECT_EQ(window->FigureText("P95"), RttText(*expected.P95Micros));  // exact: no "≈"
  EXPECT_EQ(window->FigureText("P99"), RttText(*expected.P99Micros));
  EXPECT_EQ(window->FigureText("RFC 3550 抖动"), RttText(*expected.Rfc3550JitterMicros));
  EXPECT_EQ(window->FigureText("中断次数"), QString::number(expected.Outages));
  EXPECT_TRUE(window->FigureText("最长中断")
                  .startsWith(QString::number(expected.LongestOutageProbes) + " 次探测"));
}

// Each preset shows its span up to now, drawn from the records its length calls for; figures
// over roll-ups are marked as estimates where they are.
TEST_F(HistoryWindowTest, PresetsShowTheirSpanUpToNow) {
  // Buttons 0 to 4 are 10 minutes, an hour, a day, 7 days and 30 days. Spans over a day read
  // minute roll-ups.
  struct TCase {
    int Button;
    int64_t Span;
    const char* status;
  };
  const TCase cases[] = {{0, 10 * kMicrosPerMinute, "每次探测"},
                         {1, kMicrosPerHour, "每次探测"},
                         {2, kMicrosPerDay, "每次探测"},
                         {3, 7 * kMicrosPerDay, "每分钟汇总"},
                         {4, 30 * kMicrosPerDay, "每分钟汇总"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Button);
    // Moving three days back first makes each click a real change of range.
    window->ShowRange(kMonday - 3 * kMicrosPerDay, kMonday - 2 * kMicrosPerDay);  // elsewhere
    ASSERT_TRUE(Settled());
    QTest::mouseClick(window->PresetButton(c.Button), Qt::LeftButton);
    ASSERT_TRUE(Settled());
    EXPECT_EQ(Chart().ViewTo(), clock.Now.load());
    EXPECT_EQ(Span(), c.Span);
    EXPECT_TRUE(window->Following());
    EXPECT_EQ(window->StatusText(), c.status);
    // Over roll-ups the median is an estimate, marked with "≈", while the maximum stays exact.
    const bool rollups = c.Span > kMicrosPerDay;
    EXPECT_EQ(window->FigureText("发送"),
              QString::number(Between(clock.Now - c.Span, clock.Now).size()));
    EXPECT_EQ(window->FigureText("中位数").startsWith("≈"), rollups);
    EXPECT_FALSE(window->FigureText("最高").startsWith("≈"));
  }
}

TEST_F(HistoryWindowTest, WheelZoomsAroundThePointer) {
  const QRect plot = Chart().PlotRect();
  const QPoint at(plot.left() + plot.width() / 4, plot.center().y());
  // Maps a pixel to a time linearly across the plot; integer division can be off by up to one
  // pixel's worth.
  const auto timeAt = [&](int x) {
    return Chart().ViewFrom() +
           (Chart().ViewTo() - Chart().ViewFrom()) * (x - plot.left()) / plot.width();
  };
  const int64_t anchor = timeAt(at.x());
  const int64_t pixel = Span() / plot.width();

  Wheel(at, 120);  // one notch in
  // One notch in scales the span by 0.8, and two out by 1.25 squared, which is 1.5625. The time
  // under the pointer must stay within a pixel of where it was.
  EXPECT_NEAR(static_cast<double>(Span()), kMicrosPerHour * 0.8, 2.0);
  EXPECT_NEAR(timeAt(at.x()), anchor, pixel);
  EXPECT_FALSE(window->Following());  // the end moved away from now
  ASSERT_TRUE(Settled());
  const std::vector<THistorySample> visible = Between(Chart().ViewFrom(), Chart().ViewTo());
  EXPECT_EQ(window->FigureText("发送"), QString::number(visible.size()));

  Wheel(at, -240);  // two notches out
  EXPECT_NEAR(static_cast<double>(Span()), kMicrosPerHour * 0.8 * 1.5625, 2.0);
  EXPECT_NEAR(timeAt(at.x()), anchor, 2 * pixel);

  // Neither below ten minutes nor beyond five years.
  for (int i = 0; i < 20; ++i) Wheel(at, 120);
  // 0.8 to the 20th of an hour is under a minute, so the span clamps at kMinViewSpan. The 80
  // notches out clamp at kMaxViewSpan, where hourly roll-ups cover every recorded probe.
  EXPECT_EQ(Span(), kMinViewSpan);
  for (int i = 0; i < 80; ++i) Wheel(at, -120);
  EXPECT_EQ(Span(), kMaxViewSpan);
  ASSERT_TRUE(Settled());
  EXPECT_EQ(window->StatusText(), "每小时汇总");
  EXPECT_EQ(window->FigureText("发送"), QString::number(probes.size()));
}

TEST_F(HistoryWindowTest, DragPansAndLoadsWhatComesIntoView) {
  const QRect plot = Chart().PlotRect();
  const int64_t from = Chart().ViewFrom();
  // Dragging to the right shows what came before.
  Drag(QPoint(plot.left() + 100, plot.center().y()),
       QPoint(plot.left() + 100 + plot.width() / 2, plot.center().y()));
  EXPECT_EQ(Span(), kMicrosPerHour);
  EXPECT_NEAR(static_cast<double>(from - Chart().ViewFrom()), kMicrosPerHour / 2.0,
              static_cast<double>(kMicrosPerHour) / plot.width());
  EXPECT_FALSE(window->Following());
  ASSERT_TRUE(Settled());
  std::vector<THistorySample> visible = Between(Chart().ViewFrom(), Chart().ViewTo());
  EXPECT_EQ(window->FigureText("发送"), QString::number(visible.size()));

  // A full view further: beyond what was loaded around the first view, so a query runs.
  Drag(QPoint(plot.left(), plot.center().y()), QPoint(plot.right() + 1, plot.center().y()));
  ASSERT_TRUE(Settled());
  EXPECT_LE(Chart().ViewFrom(), kMonday + 2);
  visible = Between(Chart().ViewFrom(), Chart().ViewTo());
  ASSERT_FALSE(visible.empty());
  EXPECT_EQ(Chart().Samples().front(), probes.front());
  EXPECT_EQ(window->FigureText("发送"), QString::number(visible.size()));
}

TEST_F(HistoryWindowTest, LiveProbesKeepTheViewTheUserChose) {
  // Panned into the past: the view stays put while probes come.
  window->ShowRange(kMonday + 10 * kMicrosPerMinute, kMonday + 40 * kMicrosPerMinute);
  ASSERT_TRUE(Settled());
  const int64_t from = Chart().ViewFrom();
  // Each live sample is stamped 10 µs before the clock, with a 20 ms round trip and status 0.
  for (int i = 0; i < 5; ++i) {
    clock.Now += kMicrosPerSecond;
    window->AddSample({clock.Now - 10, 20'000u, 0});
  }
  EXPECT_EQ(Chart().ViewFrom(), from);
  EXPECT_EQ(Span(), 30 * kMicrosPerMinute);
  ASSERT_TRUE(Settled());
  EXPECT_EQ(window->FigureText("发送"),
            QString::number(Between(from, from + 30 * kMicrosPerMinute).size()));

  // Those probes were not read with the past; the range between shows all it holds.
  window->ShowRange(kMonday + 60 * kMicrosPerMinute, kMonday + 90 * kMicrosPerMinute);
  ASSERT_TRUE(Settled());
  EXPECT_EQ(window->FigureText("发送"),
            QString::number(
                Between(kMonday + 60 * kMicrosPerMinute, kMonday + 90 * kMicrosPerMinute).size()));

  // A view at the present follows it, keeps its zoom and counts the new probes.
  QTest::mouseClick(window->PresetButton(0), Qt::LeftButton);
  ASSERT_TRUE(Settled());
  const QString sentBefore = window->FigureText("发送");
  clock.Now += 3 * kMicrosPerSecond;
  window->AddSample({clock.Now - 10, 20'000u, 0});
  EXPECT_EQ(Chart().ViewTo(), clock.Now.load());
  EXPECT_EQ(Span(), 10 * kMicrosPerMinute);
  ASSERT_TRUE(Settled());
  // The ten-minute view slid 3 s forward: it gained the one live probe and lost the recorded
  // probes in the 3 s that left its start.
  EXPECT_EQ(window->FigureText("发送"),
            QString::number(
                sentBefore.toInt() + 1 -
                static_cast<int>(Between(clock.Now - 10 * kMicrosPerMinute - 3 * kMicrosPerSecond,
                                         clock.Now - 10 * kMicrosPerMinute)
                                     .size())));
  EXPECT_EQ(Chart().Samples().back().UtcMicros, clock.Now - 10);
}

// Live probes of a day in roll-ups join the chart as a new period.
TEST_F(HistoryWindowTest, LiveProbesExtendRollups) {
  // The 7-day preset shows minute roll-ups. A sample a minute later opens a new period whose
  // maximum is that sample's 30 ms.
  QTest::mouseClick(window->PresetButton(3), Qt::LeftButton);
  ASSERT_TRUE(Settled());
  const std::size_t before = Chart().Rollups().size();
  clock.Now += kMicrosPerMinute;
  window->AddSample({clock.Now - 10, 30'000u, 0});
  ASSERT_EQ(Chart().Rollups().size(), before + 1);
  EXPECT_EQ(Chart().Rollups().back().MaxMicros, 30'000u);
  EXPECT_EQ(Chart().ViewTo(), clock.Now.load());
}

TEST(HistoryRttText, FollowsFpingsDigits) {
  struct TCase {
    double Micros;
    const char* Text;
  };
  // Three significant digits: three decimals below 1 ms, two below 10, one below 100, none from
  // 100 on. So 9994 µs gives 9.99 ms and 2500400 µs gives 2500 ms.
  const TCase cases[] = {{0, "0.000 ms"},     {512, "0.512 ms"},     {999, "0.999 ms"},
                         {1'000, "1.00 ms"},  {9'994, "9.99 ms"},    {10'000, "10.0 ms"},
                         {18'234, "18.2 ms"}, {99'940, "99.9 ms"},   {100'000, "100 ms"},
                         {123'456, "123 ms"}, {2'500'400, "2500 ms"}};
  for (const TCase& c : cases) EXPECT_EQ(RttText(c.Micros), c.Text) << c.Micros;
}

TEST_F(HistoryWindowTest, HoverShowsTimeRoundTripAndLoss) {
  QTest::mouseClick(window->PresetButton(0), Qt::LeftButton);  // ten minutes: a probe per column
  ASSERT_TRUE(Settled());
  const QRect plot = Chart().PlotRect();
  // Inverse of the chart's mapping, placing the pointer over a given time.
  const auto xOf = [&](int64_t time) {
    return plot.left() + static_cast<int>((time - Chart().ViewFrom()) * plot.width() / Span());
  };
  const std::vector<THistorySample> visible = Between(Chart().ViewFrom(), Chart().ViewTo());
  // Picks the first answered and the first lost probe from the sixth visible one on.
  const auto answered = std::find_if(visible.begin() + 5, visible.end(),
                                     [](const THistorySample& s) { return s.Answered(); });
  const auto lost = std::find_if(visible.begin() + 5, visible.end(),
                                 [](const THistorySample& s) { return !s.Answered(); });
  ASSERT_NE(answered, visible.end());
  ASSERT_NE(lost, visible.end());

  QTest::mouseMove(&Chart(), QPoint(xOf(answered->UtcMicros), plot.center().y()));
  EXPECT_EQ(window->HoverText(), LocalTimeText(answered->UtcMicros) + "  往返时间 " +
                                     RttText(*answered->RoundTripMicros));
  QTest::mouseMove(&Chart(), QPoint(xOf(lost->UtcMicros), plot.center().y()));
  EXPECT_EQ(window->HoverText(),
            LocalTimeText(lost->UtcMicros) + QString("  丢失（状态 %1）").arg(lost->Status));

  // Zoomed out, a column holds many probes: their median, range and loss.
  QTest::mouseClick(window->PresetButton(2), Qt::LeftButton);
  ASSERT_TRUE(Settled());
  // At a day's span a column near the right edge covers many probes, so the hover text gives
  // aggregates.
  QTest::mouseMove(&Chart(), QPoint(plot.right() - 20, plot.center().y()));
  const QString text = window->HoverText();
  EXPECT_TRUE(text.contains("中位数 ")) << text.toStdString();
  EXPECT_TRUE(text.contains("丢包 ")) << text.toStdString();
}

// Returns an empty array when the file cannot be opened, so the checks on its lines fail instead
// of reading nothing silently.
QByteArray ReadAll(const std::string& path) {
  QFile file(QString::fromStdString(path));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Local time plus a six-digit microsecond fraction; 1500 µs into a second gives ".001500".
QString LocalCsvTime(int64_t utcMicros) {
  return LocalTimeText(utcMicros) +
         QString(".%1").arg(utcMicros % kMicrosPerSecond, 6, 10, QLatin1Char('0'));
}

TEST_F(HistoryWindowTest, ExportsTheVisibleProbesAsCsv) {
  QTest::mouseClick(window->PresetButton(0), Qt::LeftButton);
  ASSERT_TRUE(Settled());
  desktop.SaveAnswer = QString::fromStdString(directory.File("probes.csv"));
  QTest::mouseClick(window->ExportButton(), Qt::LeftButton);
  ASSERT_EQ(desktop.SaveDialogs, QStringList{"导出 CSV"});
  EXPECT_TRUE(desktop.SuggestedNames.front().startsWith("网关-"));

  const QList<QByteArray> lines = ReadAll(directory.File("probes.csv")).split('\n');
  const std::vector<THistorySample> visible = Between(Chart().ViewFrom(), Chart().ViewTo());
  // The split yields the header, one line per visible probe and an empty piece after the final CR
  // LF.
  ASSERT_EQ(lines.size(), static_cast<qsizetype>(visible.size()) + 2);  // header, last CR LF
  EXPECT_EQ(lines[0], "\xEF\xBB\xBF目标,时间 (本地),结果,往返时间 (ms),状态码\r");
  const THistorySample& first = visible.front();
  // An answered probe's round trip is written in ms with three decimals, so 18234 µs reads 18.234.
  // A lost probe leaves that field empty and writes its status.
  const QString row = first.Answered()
                          ? QString("gw.example,%1,接收,%2.%3,0\r")
                                .arg(LocalCsvTime(first.UtcMicros))
                                .arg(*first.RoundTripMicros / 1000)
                                .arg(*first.RoundTripMicros % 1000, 3, 10, QLatin1Char('0'))
                          : QString("gw.example,%1,丢失,,%2\r")
                                .arg(LocalCsvTime(first.UtcMicros))
                                .arg(first.Status);
  EXPECT_EQ(QString::fromUtf8(lines[1]), row);
}

TEST_F(HistoryWindowTest, ExportsRollupsWhenTheRangeShowsThem) {
  QTest::mouseClick(window->PresetButton(3), Qt::LeftButton);
  ASSERT_TRUE(Settled());
  desktop.SaveAnswer = QString::fromStdString(directory.File("minutes.csv"));
  window->ExportCsv();
  const QList<QByteArray> lines = ReadAll(directory.File("minutes.csv")).split('\n');
  // Two hours of minute roll-ups give 120 rows, plus the header and the empty piece after the
  // final CR LF.
  ASSERT_EQ(lines.size(), static_cast<qsizetype>(kRecorded / kMicrosPerMinute) + 2);
  EXPECT_TRUE(lines[0].startsWith("\xEF\xBB\xBF目标,开始时间 (本地),时长 (秒),发送,"));
  EXPECT_TRUE(QString::fromUtf8(lines[1]).startsWith(
      QString("gw.example,%1,60,").arg(LocalCsvTime(kMonday))))
      << lines[1].toStdString();
}

TEST_F(HistoryWindowTest, CancelledOrFailedExportWritesNothingOrSaysWhy) {
  // An empty answer acts as a cancelled dialog, writing nothing and showing no message. A path in
  // a missing directory must give exactly one message.
  desktop.SaveAnswer.clear();
  window->ExportCsv();
  EXPECT_TRUE(desktop.Messages.isEmpty());

  desktop.SaveAnswer = QString::fromStdString(directory.File("missing/dir/x.csv"));
  window->ExportCsv();
  ASSERT_EQ(desktop.Messages.size(), 1);
  EXPECT_TRUE(desktop.Messages.front().startsWith("无法保存文件 "))
      << desktop.Messages.front().toStdString();
}

TStatisticsRow Row(const QString& caption, const QString& host, int group, int latest) {
  TPingStatistics stats;
  stats.dstaddr = "192.0.2.1";
  stats.Sent = 8;
  // One loss in 8 sent is written as "12%"; minimum and maximum come out as 18 ms and 30 ms.
  stats.Lost = 1;
  stats.TotalLatency = 140;  // 20 ms on average over the 7 answers
  stats.MinLatency = 18;
  stats.MaxLatency = 30;
  stats.LastLatency = latest;
  TStatisticsRow row;
  row.Host = host;
  row.Caption = caption;
  row.GroupID = group;
  row.Stats = stats;
  return row;
}

// The list as shown: group by group, the delete column left out, user texts made harmless, and
// the figures as they read (a lost latest probe is "-1 ms", not a formula).
TEST(StatisticsListCsv, ExportsTheElevenColumnsInTheOrderShown) {
  // Grouped, rows follow their groups in the order added, the long caption with the first group.
  // Ungrouped, they follow the order appended. The caption starting with "=" gets a leading
  // apostrophe, and the 600-character caption is written whole.
  TStatisticsModel model;
  const int close = model.AddGroup("密切关注");
  const int other = model.AddGroup("其他");
  model.Append(Row("本机", "127.0.0.1", close, 1));
  model.Append(Row("=1+1", "gw.example", other, -1));
  model.Append(Row(QString(600, QChar(u'长')), "b.example", close, 3));

  const std::string header =
      "\xEF\xBB\xBF名称,目标,IP,最新,平均,丢包率,发送,接收,丢失,最低,最高\r\n";
  const std::string rest = "20 ms,12%,8,7,1,18 ms,30 ms\r\n";
  EXPECT_EQ(StatisticsListCsv(model), header + "本机,127.0.0.1,192.0.2.1,1 ms," + rest +
                                          QString(600, QChar(u'长')).toStdString() +
                                          ",b.example,192.0.2.1,3 ms," + rest +
                                          "'=1+1,gw.example,192.0.2.1,-1 ms," + rest);

  model.SetGroupView(false);
  EXPECT_EQ(StatisticsListCsv(model), header + "本机,127.0.0.1,192.0.2.1,1 ms," + rest +
                                          "'=1+1,gw.example,192.0.2.1,-1 ms," + rest +
                                          QString(600, QChar(u'长')).toStdString() +
                                          ",b.example,192.0.2.1,3 ms," + rest);
}

}  // namespace
