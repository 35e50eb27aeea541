#include <QApplication>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "AlertsUi.h"
#include "Desktop.h"
#include "Diagnostics.h"
#include "DisplayCheck.h"
#include "EchoService.h"
#include "FloatChart.h"
#include "HistoryMenu.h"
#include "ListMenu.h"
#include "MainWindow.h"
#include "SocketLibrary.h"
#include "TargetsMenu.h"
#include "ToolkitLockdown.h"
#include "WindowTexts.h"
#include "platform/ProcessPrivileges.h"

namespace {

// The toolkit's own warnings go through the diagnostic channel like every other line: written
// straight to standard error they would block the window whenever nobody reads it.
// A fatal one ends the program as soon as this returns, before the channel could write it.
void ToolkitMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
  const std::string line = WindowTexts::DebugToolkitMessage(message.toStdString());
  if (type == QtFatalMsg) {
    std::fprintf(stderr, "%s\n", line.c_str());
  } else {
    DebugOutput(line);
  }
}

}  // namespace

int main(int argc, char** argv) {
  IgnoreBrokenPipes();
  // The sockets that need a privilege are opened first, then every privilege goes, before the
  // display, the toolkit or any plugin is touched.
  PrepareEchoSockets();
  std::string why;
  if (!DropPrivileges(why)) {
    ShowStartupFailure(why);
    return 1;
  }
  if (!DesktopAvailable(why)) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  }
  std::optional<TSocketLibrary> sockets;
  try {
    sockets.emplace();
  } catch (const std::runtime_error& error) {
    ShowStartupFailure(error.what());  // the program does not start without its sockets
    return 1;
  }
  if (RunsWithPrivileges() && !LockDownToolkit(argc, why)) {
    ShowStartupFailure(why);
    return 1;
  }
  qInstallMessageHandler(ToolkitMessage);
  QApplication app(argc, argv);
  const std::unique_ptr<TDesktop> desktop = MakeQtDesktop();

  TForm1 form(*desktop, QCoreApplication::applicationFilePath());
  TFormFloatChart chart(&form);
  form.SetFloatChart(&chart);
  // The tray, the notifications and the outage log, beside the window.
  TAlertsUi alerts(form, *desktop);
  // The history windows and the list's CSV, in the row menu.
  THistoryMenu history(form, *desktop, [&form] { return form.HistoryStore(); });
  // The targets' settings, their order and several rows at once, after those in the row menu.
  TTargetsMenu targets(form, *desktop);
  // Bulk add, import and export of the targets, at the end of the row menu.
  TListMenu list(form, *desktop);
  form.show();
  form.WarnIfProbesCannotRun();
  const int result = app.exec();

  // Every worker is joined before any window goes, so no notification reaches a destroyed one.
  form.FormDestroy();
  return result;
}
