#include "ToolkitLockdown.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QProcessEnvironment>
#include <QStringList>

namespace {

// What a desktop session needs to reach its display, bus, language and home; nothing here names
// code to load.
bool Kept(const QString& name, const QString& value) {
  static const QStringList kNames = {QStringLiteral("DISPLAY"),
                                     QStringLiteral("XAUTHORITY"),
                                     QStringLiteral("WAYLAND_DISPLAY"),
                                     QStringLiteral("XDG_RUNTIME_DIR"),
                                     QStringLiteral("XDG_SESSION_TYPE"),
                                     QStringLiteral("XDG_CONFIG_HOME"),
                                     QStringLiteral("XDG_DATA_HOME"),
                                     QStringLiteral("XDG_STATE_HOME"),
                                     QStringLiteral("HOME"),
                                     QStringLiteral("USER"),
                                     QStringLiteral("LOGNAME"),
                                     QStringLiteral("PATH"),
                                     QStringLiteral("TERM"),
                                     QStringLiteral("TZ"),
                                     QStringLiteral("LANG"),
                                     QStringLiteral("LANGUAGE"),
                                     QStringLiteral("DBUS_SESSION_BUS_ADDRESS")};
  if (kNames.contains(name) || name.startsWith(QLatin1String("LC_"))) return true;
  // The platform's name only (xcb, wayland, offscreen), never a path to one.
  return name == QLatin1String("QT_QPA_PLATFORM") && !value.contains(QLatin1Char('/'));
}

}  // namespace

void LockDownToolkit(int& argc) {
  const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const QString& name : environment.keys()) {
    if (!Kept(name, environment.value(name))) qunsetenv(name.toLocal8Bit().constData());
  }
  // Before the application object exists nothing has read a qt.conf, so this is the directory
  // Qt was installed with; the manual list also keeps the executable's directory out.
  QCoreApplication::setLibraryPaths({QLibraryInfo::path(QLibraryInfo::PluginsPath)});
  argc = 1;
}
