#include "ToolkitLockdown.h"

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStringList>

#include "WindowTexts.h"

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

// Only root may change what the toolkit finds beside the executable.
bool DirectoryOnlyRootCanChange(const QString& directory) {
  const QFileInfo info(directory);
  return info.isDir() && info.ownerId() == 0 &&
         !(info.permissions() & (QFileDevice::WriteGroup | QFileDevice::WriteOther));
}

}  // namespace

bool LockDownToolkit(int& argc, std::string& why) {
  // Only a privileged process comes here, and only on a system with /proc.
  const QString executable = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
  const QString directory = QFileInfo(executable).absolutePath();
  if (!DirectoryOnlyRootCanChange(directory)) {
    why = WindowTexts::UnsafeProgramDirectory(directory.toStdString());
    return false;
  }
  const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const QString& name : environment.keys()) {
    if (!Kept(name, environment.value(name))) qunsetenv(name.toLocal8Bit().constData());
  }
  argc = 1;
  return true;
}
