#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TDesktop;

// What the settings dialog changes; a field the user left alone stays empty and is not written.
struct TTargetChange {
  std::optional<QString> Memo;
  std::optional<QString> Group;
  std::optional<int32_t> Interval;  // ms
  std::optional<int32_t> Timeout;   // ms
  std::optional<bool> Notify;

  bool Empty() const { return !Memo && !Group && !Interval && !Timeout && !Notify; }
};

// One target's saved values, as the dialog shows them.
struct TTargetValues {
  QString Host;
  QString Memo;
  QString Group;
  int32_t Interval = 1000;
  int32_t Timeout = 1000;
  bool Notify = true;
};

// What the dialog accepts; values outside come only from a file, and keep working there.
constexpr int32_t kMinInterval = 100;
constexpr int32_t kMaxInterval = 3600000;
constexpr int32_t kMinTimeout = 100;
constexpr int32_t kMaxTimeout = 60000;

// The settings of one target or of several at once. With several, a field whose values differ
// shows "（不变）" (the notify box is partly checked) and stays as it is unless the user
// changes it; only fields the user touched are written, for one target as for several.
class TTargetSettingsDialog : public QDialog {
  Q_OBJECT

 public:
  TTargetSettingsDialog(TDesktop& desktop, const std::vector<TTargetValues>& targets,
                        const QStringList& groups, QWidget* parent = nullptr);

  QLabel* Title;
  QLineEdit* Memo;
  QComboBox* Group;
  QLineEdit* Interval;
  QLineEdit* Timeout;
  QCheckBox* Notify;
  // Shown when a saved value lies outside what the dialog accepts; the button corrects it.
  QLabel* IntervalWarning;
  QPushButton* FixInterval;
  QLabel* TimeoutWarning;
  QPushButton* FixTimeout;
  QDialogButtonBox* Buttons;

  // The fields the user changed, with their values; complete once the dialog was accepted.
  TTargetChange Change() const;

  // Refuses values outside the ranges with a message and stays open.
  void accept() override;

 private:
  // A number field: the shared value or "（不变）", the range as a hint, and the warning with its
  // correction when the saved value is outside the range.
  void ShowNumber(QLineEdit* edit, QLabel* warning, QPushButton* fix, const QString& what,
                  const std::vector<int32_t>& values, int32_t low, int32_t high, bool& touched);
  std::optional<int32_t> Number(const QLineEdit* edit, bool touched) const;

  TDesktop& FDesktop;
  const bool FSeveral;
  bool FMemoTouched = false;
  bool FGroupTouched = false;
  bool FIntervalTouched = false;
  bool FTimeoutTouched = false;
  bool FNotifyTouched = false;
};
