/*
 * Implements the desktop interface with Qt's message boxes, clipboard, URL opener, screen queries,
 * popup menus and file dialogs, and adds one atomic file save. MakeQtDesktop hands out the Qt
 * implementation as the abstract TDesktop, so the window depends only on the interface.
 * SaveFileOrTell reports failures through whichever TDesktop it is given.
 */
#include "Desktop.h"

#include <QClipboard>
#include <QCursor>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QSaveFile>
#include <QScreen>
#include <QUrl>

#include "WindowTexts.h"

namespace {

class TQtDesktop final : public TDesktop {
 public:
  void ShowMessage(QWidget* parent, const QString& text) override {
    QMessageBox box(QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(), text,
                    QMessageBox::Ok, parent);
    box.exec();
  }
  bool Ask(QWidget* parent, const QString& text) override {
    QMessageBox box(QMessageBox::Question, QGuiApplication::applicationDisplayName(), text,
                    QMessageBox::Yes | QMessageBox::No, parent);
    // No is the default button, so pressing Enter declines and a hasty keypress never confirms.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
  }
  void SetClipboardText(const QString& text) override {
    QGuiApplication::clipboard()->setText(text);
  }
  void OpenUrl(const QString& url) override { QDesktopServices::openUrl(QUrl(url)); }
  QSize PrimaryScreenSize() const override {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen, an empty QSize is returned, which callers must be ready for.
    return screen ? screen->geometry().size() : QSize();
  }
  QRect PrimaryWorkArea() const override {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
  }
  QPoint CursorPos() const override { return QCursor::pos(); }
  // QMenu::exec blocks until the menu closes, which is what the interface promises.
  void Popup(QMenu& menu, QPoint screenPosition) override { menu.exec(screenPosition); }
  QString GetSaveFileName(QWidget* parent, const QString& caption, const QString& fileName,
                          const QString& filter) override {
    return QFileDialog::getSaveFileName(parent, caption, fileName, filter);
  }
  QString GetOpenFileName(QWidget* parent, const QString& caption, const QString& filter) override {
    return QFileDialog::getOpenFileName(parent, caption, QString(), filter);
  }
};

}  // namespace

std::unique_ptr<TDesktop> MakeQtDesktop() {
  return std::make_unique<TQtDesktop>();
}

void SaveFileOrTell(TDesktop& desktop, QWidget* parent, const QString& path,
                    const std::string& bytes) {
  QSaveFile file(path);
  // QSaveFile writes to a temporary file and replaces the target only on commit. A failed open, a
  // short write or a failed commit all count as failure, and the old file stays whole.
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
          static_cast<qint64>(bytes.size()) ||
      !file.commit()) {
    // errorString gives the reason for whichever step failed first, since the checks stop at the
    // first failure.
    desktop.ShowMessage(parent, WindowTexts::CannotSaveFile(path, file.errorString()));
  }
}
