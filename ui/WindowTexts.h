/*
 * Holds every user-visible text of the windows, the tray, the terminal and the debug log as inline
 * functions in one namespace, each returning a fresh string. Fixed texts use QStringLiteral, so
 * their QString is built at compile time; patterns fill %1, %2 … markers from their parameters
 * with QString::arg. A few return std::string or const char* instead, for code working outside
 * Qt's string type. Several texts are pieces that start with a newline or a comma and read as one
 * message only when appended after another. Some texts quote another text's caption, so changing
 * one caption can mean changing the text that names it.
 */
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <string>

// Every sentence the windows show, in one place. Each is a function, so that no text depends on
// the order in which statics are made; patterns take their values as arguments.
namespace WindowTexts {

// The main window: its captions, the row menu's items and what its commands say.
inline QString MainTitle(const QString& site) {
  // The site is appended after a fixed prefix that has three spaces on each side of the dash; an
  // empty site leaves the prefix with its trailing spaces.
  return QStringLiteral("Halvoro   -   ") + site;
}
inline QString HostLabel() {
  return QStringLiteral("目标 IP/主机名");
}
inline QString MemoLabel() {
  return QStringLiteral("备注/昵称");
}
inline QString GroupLabel() {
  return QStringLiteral("分组");
}
inline QString DefaultHost() {
  // Values rather than captions: a loopback address, with a memo and a group name to go with it.
  return QStringLiteral("127.0.0.1");
}
inline QString DefaultMemo() {
  return QStringLiteral("本机");
}
inline QString DefaultGroup() {
  return QStringLiteral("密切关注");
}
inline QString AddEdit() {
  return QStringLiteral("添加 / 修改");
}
inline QString ResetAllCounts() {
  return QStringLiteral("重置所有计数");
}
inline QString ShowFloatChart() {
  return QStringLiteral("显示动态图");
}
inline QString HomePage() {
  return QStringLiteral("项目主页");
}
inline QString MenuName() {
  return QStringLiteral("名称");
}
inline QString MenuResetCounts() {
  return QStringLiteral("重置计数");
}
inline QString MenuDelete() {
  return QStringLiteral("删除");
}
inline QString MenuEdit() {
  return QStringLiteral("修改");
}
inline QString MenuCopyIp() {
  return QStringLiteral("复制 IP");
}
inline QString MenuMoveUp() {
  // A second set of move captions, naming the group, appears at MenuMoveUpInGroup.
  return QStringLiteral("上移");
}
inline QString MenuMoveDown() {
  return QStringLiteral("下移");
}
inline QString MenuMoveToTop() {
  return QStringLiteral("置顶");
}
inline QString MenuMoveToBottom() {
  return QStringLiteral("置底");
}
inline QString MenuOutageLog() {
  return QStringLiteral("中断日志…");
}
inline QString AddFailed() {
  return QStringLiteral("添加失败，请检查输入！");
}
inline QString AddNotSaved() {
  return QStringLiteral("添加失败，目标未保存：");
}
inline QString DeleteQuestion(qsizetype count) {
  // count takes qsizetype, the type of a Qt container's size, so a selection's size passes without
  // a cast; 3 gives a question about 3 targets.
  return QStringLiteral("确定要删除选中的 %1 个目标吗？").arg(count);
}

// The main window at start-up: files it could not use, probes that cannot run.
inline QString IcmpCapabilityRemedy(const QString& program) {
  // The program path fills the only marker, inside a setcap command line the user can copy as
  // shown.
  return QStringLiteral(
             "解决办法（需要管理员权限）：允许本程序发送 ping：\n"
             "    sudo setcap cap_net_raw+ep %1\n"
             "   （程序启动时打开 ICMP 套接字后即放弃这一权限；程序文件更新后需要重新执行）")
      .arg(program);
}
inline QString IcmpGroupRemedy() {
  return QStringLiteral(
      "解决办法（需要管理员权限）：允许普通用户发送 ping：\n"
      "    sudo sysctl -w net.ipv4.ping_group_range=\"0 2147483647\"\n"
      "   （写入 /etc/sysctl.d/ 下的文件可长期生效；本机不能单独授予本程序发送 ping 的权限）");
}
inline QString IcmpUnavailable(uint32_t error, const QString& errorText, const QString& remedy) {
  // .arg(error) fills %1 first. The two-string .arg then fills %2 and %3 in one pass, so a "%3"
  // inside errorText is not replaced by remedy.
  return QStringLiteral(
             "无法打开 ICMP 套接字（错误 %1: %2），所有目标的探测都会失败，"
             "各行将一直显示 0。\n\n%3\n\n然后重新启动本程序。")
      .arg(error)
      .arg(errorText, remedy);
}
inline QString OutOfThreads(std::size_t waiting) {
  // waiting fills the count. The 30-second retry and the ulimit advice are fixed text, not
  // arguments.
  return QStringLiteral(
             "系统无法再为监控目标创建线程：%1 个已保存的目标暂未探测，"
             "程序每 30 秒重试一次。\n\n"
             "可以提高进程数上限（ulimit -u），或减少监控目标。")
      .arg(waiting);
}
inline const char* NotJsonText() {
  // A string literal, so the pointer stays valid for the whole run and needs no freeing.
  return "文件内容不是完整的 JSON 文本（可能已损坏或被截断），目标列表为空。";
}
inline QString ConfigLoadError(const QString& reason) {
  return QStringLiteral("配置文件加载错误: ") + reason;
}
inline QString ConfigKeptAs(const QString& path) {
  // This text and the three that follow start with a newline or a full-width comma, so each reads
  // as part of one message when appended after ConfigLoadError's text.
  return QStringLiteral("\n原文件已保留为 ") + path;
}
inline QString ConfigNotCopied() {
  return QStringLiteral("\n原文件也无法另存副本");
}
inline QString ConfigCopyFailure(const QString& failure) {
  return QStringLiteral("（%1）").arg(failure);
}
inline QString ConfigWillNotBeSaved() {
  return QStringLiteral("，本次运行不会保存配置，以免覆盖它。");
}
// The message of every save refused in a run that could neither use nor keep the file.
inline std::string ConfigSaveRefused(const std::string& path, const std::string& reason) {
  // A std::string built by concatenation; path and reason are inserted as given, with no escaping.
  return "配置文件未保存: 启动时无法使用 " + path + "（" + reason +
         "），也无法另存副本；为免丢失其内容，本次运行不会覆盖它。";
}
inline QString SettingsLoadError(const QString& reason) {
  return QStringLiteral("窗口设置文件加载错误: ") + reason;
}

// The history file: why it pauses, told once.
inline QString HistoryDiskFull() {
  // One of five short fault phrases, each able to fill HistoryPaused's parentheses.
  return QStringLiteral("磁盘已满");
}
inline QString HistoryReadOnly() {
  return QStringLiteral("文件或所在目录只读");
}
inline QString HistoryCannotOpen() {
  return QStringLiteral("无法打开或创建文件");
}
inline QString HistoryLocked() {
  return QStringLiteral("文件正被其他程序使用");
}
inline QString HistoryNotOurs() {
  return QStringLiteral("文件不是本程序的历史记录，或已损坏");
}
inline QString HistoryPaused(const QString& path, const QString& fault) {
  // One two-string arg puts path in %1 and fault in %2, in parameter order.
  return QStringLiteral(
             "历史记录暂停：无法写入 %1（%2）。\n\n"
             "探测照常进行；可以写入时历史记录自动恢复。")
      .arg(path, fault);
}

// The list of targets: column headers and the delete cell.
inline QString ColumnName() {
  return QStringLiteral("名称");
}
inline QString ColumnTarget() {
  return QStringLiteral("目标");
}
inline QString ColumnIp() {
  return QStringLiteral("IP");
}
inline QString ColumnLatest() {
  return QStringLiteral("最新");
}
inline QString ColumnAverage() {
  return QStringLiteral("平均");
}
inline QString ColumnLossRate() {
  return QStringLiteral("丢包率");
}
inline QString ColumnSent() {
  return QStringLiteral("发送");
}
inline QString ColumnReceived() {
  return QStringLiteral("接收");
}
inline QString ColumnLost() {
  return QStringLiteral("丢失");
}
inline QString ColumnMin() {
  return QStringLiteral("最低");
}
inline QString ColumnMax() {
  return QStringLiteral("最高");
}
inline QString ColumnDelete() {
  return QStringLiteral("删除");
}
inline QString DeleteCell() {
  // One character for each row's delete cell, while ColumnDelete labels the column itself.
  return QStringLiteral("删");
}

// The floating chart.
inline QString FloatChartTitle() {
  return QStringLiteral("FormFloatChart");
}
inline QString FloatChartEmptyTitle() {
  return QStringLiteral("TChart");
}
inline QString FloatChartSeries() {
  return QStringLiteral("延迟值");
}
inline QString FloatChartHostTitle(const QString& host) {
  // The host comes first and the suffix follows it, with its own leading space.
  return host + QStringLiteral(" 网络状态");
}

// The row menu's items for moving and settings, and the target settings dialog.
inline QString MenuSettings() {
  return QStringLiteral("设置…");
}
inline QString MenuMoveUpInGroup() {
  return QStringLiteral("组内上移");
}
inline QString MenuMoveDownInGroup() {
  return QStringLiteral("组内下移");
}
inline QString MenuMoveToTopOfGroup() {
  return QStringLiteral("组内置顶");
}
inline QString MenuMoveToBottomOfGroup() {
  return QStringLiteral("组内置底");
}
inline QString SettingsTitle() {
  return QStringLiteral("目标设置");
}
inline QString Unchanged() {
  // SeveralSelected quotes this very text inside “”, so the two must change together.
  return QStringLiteral("（不变）");
}
inline QString SeveralSelected(std::size_t count) {
  return QStringLiteral("已选择 %1 个目标；显示“（不变）”的项保持各目标原有的值。").arg(count);
}
inline QString MemoAndHost(const QString& memo, const QString& host) {
  return QStringLiteral("%1（%2）").arg(memo, host);
}
inline QString NotifyOnChange() {
  return QStringLiteral("状态变化时发送桌面通知");
}
inline QString Ok() {
  return QStringLiteral("确定");
}
inline QString Cancel() {
  return QStringLiteral("取消");
}
inline QString Interval() {
  return QStringLiteral("探测间隔");
}
inline QString Timeout() {
  return QStringLiteral("超时");
}
inline QString MillisecondRange(int low, int high) {
  // low and high fill the range in that order, with an en dash between them.
  return QStringLiteral("毫秒（%1 – %2）").arg(low).arg(high);
}
inline QString SavedOutOfRange(const QString& what, int value) {
  // what sits directly after 保存的 with no space and the value follows it, so what takes a caption
  // such as Interval() or Timeout(); Interval() and 90000 give "保存的探测间隔 90000 毫秒超出范围…".
  return QStringLiteral("保存的%1 %2 毫秒超出范围，目前仍按此值探测。").arg(what).arg(value);
}
inline QString ChangeTo(int value) {
  return QStringLiteral("改为 %1").arg(value);
}
inline QString SeveralOutOfRange(qsizetype count, const QString& what) {
  // Chained arg calls: count fills %1 first, then what fills %2, so the order of the calls follows
  // the marker numbers.
  return QStringLiteral(
             "有 %1 个目标保存的%2超出范围，目前仍按原值探测；"
             "填写新值即可统一修改。")
      .arg(count)
      .arg(what);
}
inline QString IntervalRefused(int low, int high) {
  // The same two bounds as MillisecondRange, here written as a sentence that asks for new input.
  return QStringLiteral("探测间隔必须是 %1 到 %2 之间的整数（毫秒），请重新输入！")
      .arg(low)
      .arg(high);
}
inline QString TimeoutRefused(int low, int high) {
  return QStringLiteral("超时必须是 %1 到 %2 之间的整数（毫秒），请重新输入！").arg(low).arg(high);
}

// Adding many targets: the row menu's items, the dialog, and what an import says.
inline QString MenuBulkAdd() {
  return QStringLiteral("批量添加…");
}
inline QString MenuImportTargets() {
  return QStringLiteral("导入目标…");
}
inline QString MenuExportTargets() {
  return QStringLiteral("导出目标…");
}
inline QString BulkAddTitle() {
  return QStringLiteral("批量添加目标");
}
inline QString BulkAddHint() {
  // The hint quotes Check()'s caption and names Ctrl+Enter and /22 as fixed text; changing that
  // caption, shortcut or limit means changing this text as well.
  return QStringLiteral(
      "每行一个目标：主机，或 主机,备注,分组。也可以写网段（如 "
      "192.168.1.0/24，最大 /22）或地址范围（如 192.168.1.10-20）。"
      "写好后点击“检查”（Ctrl+Enter）。");
}
inline QString BulkAddExample() {
  // Three example lines joined by \n: a host with a memo and a group, a host alone, and a network
  // in the form host,memo,group.
  return QStringLiteral("192.168.1.1,网关,机房\nwww.example.com\n10.0.0.0/24,核心交换,机房");
}
inline QString BulkAddGroup() {
  return QStringLiteral("未写分组的目标加入分组：");
}
inline QString Check() {
  return QStringLiteral("检查");
}
inline QString Stop() {
  return QStringLiteral("停止");
}
inline QString ColumnLine() {
  return QStringLiteral("行");
}
inline QString ColumnContent() {
  return QStringLiteral("内容");
}
inline QString ColumnReason() {
  return QStringLiteral("原因");
}
inline QString Add() {
  return QStringLiteral("添加");
}
inline QString ImportTitle(const QString& fileName) {
  return QStringLiteral("从 %1 导入目标").arg(fileName);
}
inline QString ImportHint(const QString& fileName) {
  return QStringLiteral("从 %1 导入：").arg(fileName);
}
inline QString Resolving(std::size_t done, std::size_t total) {
  // done, then total: 3 and 10 give "正在解析主机名… 3 / 10".
  return QStringLiteral("正在解析主机名… %1 / %2").arg(done).arg(total);
}
inline QString Stopped() {
  return QStringLiteral("已停止，未添加任何目标。");
}
inline QString PasteThenCheck() {
  // Also quotes Check()'s caption.
  return QStringLiteral("粘贴或输入目标后，点击“检查”。");
}
inline QString WillAdd(std::size_t count) {
  return QStringLiteral("将添加（%1）").arg(count);
}
inline QString WillNotAdd(std::size_t count) {
  return QStringLiteral("不添加（%1）").arg(count);
}
inline QString CheckSummary(std::size_t added, std::size_t refused) {
  // Only FullStop ends the sentence. Appended in order, CheckSummary(5, 3), OfWhichDuplicates(2)
  // and FullStop() give "将添加 5 个目标，3 项不添加（其中重复 2 项）。".
  return QStringLiteral("将添加 %1 个目标，%2 项不添加").arg(added).arg(refused);
}
inline QString OfWhichDuplicates(std::size_t count) {
  return QStringLiteral("（其中重复 %1 项）").arg(count);
}
inline QString FullStop() {
  return QStringLiteral("。");
}
inline QString ImportCaption() {
  return QStringLiteral("导入目标");
}
inline QString ImportFilter() {
  // Qt's file dialog filter form: ";;" separates the entries, and each entry's patterns sit in
  // parentheses.
  return QStringLiteral("目标列表 (*.csv *.txt *.json);;所有文件 (*)");
}
inline QString CannotOpenFile(const QString& path, const QString& reason) {
  return QStringLiteral("无法打开文件 %1: %2").arg(path, reason);
}
inline QString ImportTooLarge(const QString& path) {
  return QStringLiteral("无法导入 %1: 文件过大").arg(path);
}
inline QString CannotImport(const QString& path, const QString& reason) {
  return QStringLiteral("无法导入 %1: %2").arg(path, reason);
}
inline QString Imported(const QString& name, int count) {
  // Takes an int count, while the two texts after it take std::size_t; both of those start with
  // "\n", so appended after this one they add lines to one message.
  return QStringLiteral("已从 %1 导入 %2 个目标。").arg(name).arg(count);
}
inline QString SkippedDuplicates(std::size_t count) {
  return QStringLiteral("\n跳过重复的目标 %1 个。").arg(count);
}
inline QString NotImported(std::size_t count) {
  return QStringLiteral("\n另有 %1 项格式不正确或无法解析，未导入。").arg(count);
}
inline QString TargetsFileName(const QString& stamp) {
  // stamp fills the middle of the name, and the .csv suffix is fixed.
  return QStringLiteral("目标-%1.csv").arg(stamp);
}
inline QString ExportTargetsCaption() {
  return QStringLiteral("导出目标");
}

// Files saved from any window.
inline QString CsvFilter() {
  return QStringLiteral("CSV 文件 (*.csv)");
}
inline QString CannotSaveFile(const QString& path, const QString& reason) {
  return QStringLiteral("无法保存文件 %1: %2").arg(path, reason);
}

// The row menu's history items, and the history window with its chart.
inline QString MenuHistory() {
  return QStringLiteral("历史…");
}
inline QString MenuExportList() {
  return QStringLiteral("导出列表…");
}
inline QString HistoryUnavailable() {
  return QStringLiteral("历史记录不可用，无法打开历史窗口。");
}
inline QString ListFileName(const QString& stamp) {
  return QStringLiteral("列表-%1.csv").arg(stamp);
}
inline QString ExportListCaption() {
  return QStringLiteral("导出列表");
}
inline QString Span10Minutes() {
  return QStringLiteral("10 分钟");
}
inline QString Span1Hour() {
  return QStringLiteral("1 小时");
}
inline QString Span24Hours() {
  return QStringLiteral("24 小时");
}
inline QString Span7Days() {
  return QStringLiteral("7 天");
}
inline QString Span30Days() {
  return QStringLiteral("30 天");
}
inline QString FigureSent() {
  return QStringLiteral("发送");
}
inline QString FigureLost() {
  return QStringLiteral("丢失");
}
inline QString FigureLossRate() {
  return QStringLiteral("丢包率");
}
inline QString FigureStdDev() {
  return QStringLiteral("标准差");
}
inline QString FigureMin() {
  return QStringLiteral("最低");
}
inline QString FigureAverage() {
  return QStringLiteral("平均");
}
inline QString FigureMax() {
  return QStringLiteral("最高");
}
inline QString FigureJitter() {
  return QStringLiteral("抖动");
}
inline QString FigureMedian() {
  return QStringLiteral("中位数");
}
inline QString FigureP95() {
  return QStringLiteral("P95");
}
inline QString FigureP99() {
  return QStringLiteral("P99");
}
inline QString FigureRfc3550Jitter() {
  return QStringLiteral("RFC 3550 抖动");
}
inline QString FigureOutages() {
  return QStringLiteral("中断次数");
}
inline QString FigureLongestOutage() {
  return QStringLiteral("最长中断");
}
inline QString FigureColon() {
  return QStringLiteral("：");
}
inline QString NotAvailable() {
  return QStringLiteral("N/A");
}
// Marks a figure worked out from summaries rather than from every probe.
inline QString Estimated(const QString& figure) {
  // A "≈" prefix with no space, so "12.3 ms" becomes "≈12.3 ms".
  return QStringLiteral("≈") + figure;
}
inline QString NoOutage() {
  return QStringLiteral("无");
}
inline QString OutageLength(uint64_t probes, const QString& duration) {
  // The probe count comes first, then the duration as a text already formatted by the caller.
  return QStringLiteral("%1 次探测，%2").arg(probes).arg(duration);
}
inline QString ExportCsvButton() {
  return QStringLiteral("导出 CSV…");
}
inline QString ExportCsvCaption() {
  return QStringLiteral("导出 CSV");
}
inline QString HistoryTitle(const QString& memo, const QString& host) {
  return QStringLiteral("%1（%2） - 历史记录").arg(memo, host);
}
inline QString HistoryFileName(const QString& name, const QString& stamp) {
  // name and stamp are joined by a hyphen, and .csv is appended.
  return QStringLiteral("%1-%2.csv").arg(name, stamp);
}
inline QString Reading() {
  return QStringLiteral("正在读取…");
}
inline QString HistoryReadFailed(const QString& error) {
  return QStringLiteral("读取历史记录失败: ") + error;
}
inline QString EveryProbe() {
  return QStringLiteral("每次探测");
}
inline QString PerMinute() {
  return QStringLiteral("每分钟汇总");
}
inline QString PerHour() {
  return QStringLiteral("每小时汇总");
}
inline const char* LocalTimeCaption() {
  // Plain literals like NotJsonText, valid for the whole run.
  return "时间 (本地)";
}
inline const char* LocalStartCaption() {
  return "开始时间 (本地)";
}
inline QString NoRecords() {
  return QStringLiteral("此时间范围内没有记录");
}
inline QString HoverRoundTrip(const QString& time, const QString& roundTrip) {
  // time fills %1, and two spaces separate it from the round trip.
  return QStringLiteral("%1  往返时间 %2").arg(time, roundTrip);
}
inline QString HoverLost(const QString& time, uint32_t status) {
  // status is inserted as a decimal number.
  return QStringLiteral("%1  丢失（状态 %2）").arg(time).arg(status);
}
inline QString HoverTimes(const QString& from, const QString& to) {
  return QStringLiteral("%1 – %2").arg(from, to);
}
inline QString HoverLoss(uint32_t lost, uint32_t sent) {
  return QStringLiteral("丢包 %1 / %2").arg(lost).arg(sent);
}
inline QString HoverAllLost(const QString& times, const QString& loss) {
  // times and loss take texts of the forms HoverTimes and HoverLoss give.
  return QStringLiteral("%1  全部丢失，%2").arg(times, loss);
}
inline QString HoverFigures(const QString& times, const QString& median, const QString& min,
                            const QString& max, const QString& loss) {
  // The five-string arg fills %1 to %5 in one pass, in parameter order.
  return QStringLiteral("%1  中位数 %2，最低 %3，最高 %4，%5").arg(times, median, min, max, loss);
}

// The outage log.
inline QString OutageLogTitle() {
  return QStringLiteral("中断日志");
}
inline QString AllGroups() {
  return QStringLiteral("全部分组");
}
inline QString AllTargets() {
  return QStringLiteral("全部目标");
}
inline QString OutageExportCaption() {
  return QStringLiteral("导出中断日志");
}
inline QString OutageExportName() {
  return QStringLiteral("中断日志.csv");
}
inline QString ExportFailed(const QString& reason) {
  return QStringLiteral("导出失败: ") + reason;
}
inline QString NoStoreEventsSinceStart() {
  return QStringLiteral("历史记录不可用，只显示本次运行以来的事件");
}
inline QString CannotReadHistory(const QString& reason) {
  return QStringLiteral("无法读取历史记录: ") + reason;
}
inline QString ColumnTime() {
  return QStringLiteral("时间");
}
inline QString ColumnChange() {
  return QStringLiteral("状态变化");
}
inline QString ColumnDuration() {
  return QStringLiteral("持续");
}
inline QString ColumnDetail() {
  return QStringLiteral("详情");
}
inline QString StateChange(const QString& from, const QString& to) {
  // from and to are joined by an arrow with a space on each side.
  return from + QStringLiteral(" → ") + to;
}
inline const char* TimeCaption() {
  return "时间";
}

// The tray icon: its menu and its tooltip.
inline QString TrayShowHide() {
  return QStringLiteral("显示/隐藏窗口");
}
inline QString TrayMute() {
  // TTrayIcon::SetMuted swaps this caption with TrayUnmute's; the hour in it is text only.
  return QStringLiteral("静音 1 小时");
}
inline QString TrayUnmute() {
  return QStringLiteral("取消静音");
}
inline QString TrayQuit() {
  return QStringLiteral("退出");
}
inline QString TrayTipTitle() {
  // Ends with a newline, so TrayToolTip's state counts start on the second line, and
  // TrayDownNames, which opens with its own newline, puts the down names on a third.
  return QStringLiteral("Halvoro\n");
}
inline QString TrayNoTargets() {
  return QStringLiteral("没有监控目标");
}
inline QString TrayStateCount(const QString& state, int count) {
  // The state's name comes first, then the count: a name and 2 give "<name> 2 个".
  return QStringLiteral("%1 %2 个").arg(state).arg(count);
}
inline QString TrayStateSeparator() {
  return QStringLiteral("，");
}
inline QString TrayDownNames(const QString& names) {
  return QStringLiteral("\n中断：") + names;
}
inline QString TrayNameSeparator() {
  return QStringLiteral("、");
}
inline QString TrayMoreNames() {
  // TrayToolTip adds this as one more list item, so it is joined like a name: "a、b、…".
  return QStringLiteral("…");
}

// The desktop notifications' sender.
inline QString NotificationAppName() {
  return QStringLiteral("Halvoro");
}

// Said on the terminal when the program refuses to start.
inline std::string NoDisplay(const std::string& display, const std::string& program) {
  // An empty display drops the " at …" clause. ":0" and "./app" give "…: no display at :0 to open
  // the window on; without a screen, run it as: xvfb-run -a ./app".
  return "halvoro: no display" + (display.empty() ? std::string() : " at " + display) +
         " to open the window on; without a screen, run it as: xvfb-run -a " + program;
}
inline std::string UnsafeProgramDirectory(const std::string& directory) {
  // The directory is inserted inside the full-width parentheses.
  return "以 root 身份运行时，程序所在的目录必须属于 root 且只有 root 可写（" + directory +
         "），程序不会启动";
}

// Diagnostic lines for the debug channel, read in the log.
inline std::string DebugHistoryResumed(const std::string& path) {
  // These lines are std::string, with paths, hosts and reasons inserted as given.
  return "历史记录已恢复写入: " + path;
}
inline std::string DebugHistoryPaused(const std::string& path, const std::string& detail) {
  return "历史记录暂停写入: " + path + " (" + detail + ")";
}
inline std::string DebugTargetLoaded(const std::string& note, const std::string& host) {
  return "已加载监控项: " + note + " -> " + host + " ";
}
inline std::string DebugTargetAddFailed(const std::string& host, const std::string& why) {
  return "目标添加失败: " + host + " (" + why + ")";
}
inline std::string DebugTargetRestartFailed(const std::string& host, const std::string& why) {
  return "目标重新启动失败: " + host + " (" + why + ")";
}
inline std::string DebugLeftoverRemoved(const std::string& path) {
  return "已删除上次中断的保存留下的临时文件: " + path;
}
inline std::string DebugConfigEntryFailed(const std::string& why) {
  return "配置处理异常: " + why;
}
inline std::string DebugUnreadableConfigKept(const std::string& path) {
  return "已保留无法读取的配置文件: " + path;
}
inline std::string DebugUnreadableConfigNotKept(const std::string& why) {
  return "无法保留无法读取的配置文件: " + why;
}
// A warning of the toolkit itself.
inline std::string DebugToolkitMessage(const std::string& message) {
  // The "Qt: " prefix sets the toolkit's own warnings apart in the log.
  return "Qt: " + message;
}

}  // namespace WindowTexts
