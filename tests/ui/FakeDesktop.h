#pragma once

#include <QMenu>
#include <QStringList>

#include "Desktop.h"

// Records what the window asks of the desktop instead of doing it: no message box blocks, no
// browser opens, the clipboard stays untouched. Screen, work area and pointer are set by the test.
class TFakeDesktop final : public TDesktop {
 public:
  void ShowMessage(QWidget*, const QString& text) override { Messages.push_back(text); }
  bool Ask(QWidget*, const QString& text) override {
    Questions.push_back(text);
    return Answer;
  }
  void SetClipboardText(const QString& text) override {
    Clipboard = text;
    ++ClipboardWrites;
  }
  void OpenUrl(const QString& url) override { OpenedUrls.push_back(url); }
  QSize PrimaryScreenSize() const override { return Screen; }
  QRect PrimaryWorkArea() const override { return WorkArea; }
  QPoint CursorPos() const override { return Cursor; }
  void Popup(QMenu& menu, QPoint at) override {
    Popups.push_back(menu.actions().isEmpty() ? QString() : menu.actions().front()->text());
    PopupPositions.push_back(at);
  }
  QString GetSaveFileName(QWidget*, const QString& caption, const QString& suggested,
                          const QString&) override {
    SaveDialogs.push_back(caption);
    SuggestedNames.push_back(suggested);
    return SaveAnswer;
  }
  QString GetOpenFileName(QWidget*, const QString& caption, const QString&) override {
    OpenDialogs.push_back(caption);
    return OpenAnswer;
  }

  QSize Screen{1920, 1080};
  QRect WorkArea{0, 0, 1920, 1040};
  QPoint Cursor{500, 400};
  QStringList Messages;
  QStringList Questions;  // every question asked
  bool Answer = true;     // what the user answers to them
  QString Clipboard;
  int ClipboardWrites = 0;
  QStringList OpenedUrls;
  QStringList Popups;  // the menu's first caption each time it opened
  QList<QPoint> PopupPositions;
  QString SaveAnswer;          // what the save dialog answers; empty: cancelled
  QStringList SaveDialogs;     // the save dialog's caption each time it opened
  QStringList SuggestedNames;  // the name it proposed
  QString OpenAnswer;          // what the open dialog answers; empty: cancelled
  QStringList OpenDialogs;     // the open dialog's caption each time it opened
};
