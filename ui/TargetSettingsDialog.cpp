/*
 * Builds and runs the settings dialog for one target or several at once. The constructor fills
 * each field with the value all targets share, or leaves it empty with an "unchanged" hint when
 * the values differ. It then wires user edits to per-field touched flags; `textEdited` and
 * `clicked` fire only on user action, so prefilling marks nothing. `ShowNumber` also warns about
 * saved numbers outside the accepted range and offers a button that corrects them. `accept`
 * refuses touched numbers that are out of range, and `Change` then gathers only the touched
 * fields.
 */
#include "TargetSettingsDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "Desktop.h"
#include "WindowTexts.h"

namespace {

// Compares each target's field with the first target's, so with one target it is always true. With
// no targets `all_of` calls the lambda zero times, so `front()` is never reached; callers check
// for emptiness first anyway.
template <typename T, typename F>
bool AllSame(const std::vector<TTargetValues>& targets, F field) {
  return std::all_of(targets.begin(), targets.end(), [&](const TTargetValues& target) {
    return field(target) == field(targets.front());
  });
}

}  // namespace

TTargetSettingsDialog::TTargetSettingsDialog(TDesktop& desktop,
                                             const std::vector<TTargetValues>& targets,
                                             const QStringList& groups, QWidget* parent)
    : QDialog(parent), FDesktop(desktop), FSeveral(targets.size() > 1) {
  setWindowTitle(WindowTexts::SettingsTitle());
  // The title names the count when several targets are selected, or the memo and host of the
  // single target.
  if (FSeveral) {
    Title = new QLabel(WindowTexts::SeveralSelected(targets.size()), this);
  } else if (!targets.empty()) {
    Title = new QLabel(WindowTexts::MemoAndHost(targets.front().Memo, targets.front().Host), this);
  } else {
    Title = new QLabel(this);
  }
  Title->setWordWrap(true);

  Memo = new QLineEdit(this);
  Group = new QComboBox(this);
  // The combo is editable so a new group name can be typed, and `NoInsert` keeps typed names out
  // of the list; `Change` reads the typed name back through `currentText`.
  Group->setEditable(true);
  Group->setInsertPolicy(QComboBox::NoInsert);
  Group->addItems(groups);
  Interval = new QLineEdit(this);
  Timeout = new QLineEdit(this);
  Notify = new QCheckBox(WindowTexts::NotifyOnChange(), this);
  IntervalWarning = new QLabel(this);
  FixInterval = new QPushButton(this);
  TimeoutWarning = new QLabel(this);
  FixTimeout = new QPushButton(this);
  Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  Buttons->button(QDialogButtonBox::Ok)->setText(WindowTexts::Ok());
  Buttons->button(QDialogButtonBox::Cancel)->setText(WindowTexts::Cancel());

  // A text shared by every target is shown; differing ones leave the field empty.
  const auto showText = [this](QLineEdit* edit, bool same, const QString& text) {
    if (same) edit->setText(text);
    if (FSeveral) edit->setPlaceholderText(WindowTexts::Unchanged());
  };
  if (!targets.empty()) {
    showText(Memo, AllSame<QString>(targets, [](const auto& t) { return t.Memo; }),
             targets.front().Memo);
    const bool sameGroup = AllSame<QString>(targets, [](const auto& t) { return t.Group; });
    // Clears any selected entry so the edit text shows the shared group, or nothing when the
    // groups differ.
    Group->setCurrentIndex(-1);
    Group->setEditText(sameGroup ? targets.front().Group : QString());
    if (FSeveral) Group->lineEdit()->setPlaceholderText(WindowTexts::Unchanged());
    if (AllSame<bool>(targets, [](const auto& t) { return t.Notify; })) {
      Notify->setChecked(targets.front().Notify);
    } else {
      // A partly checked box stands for differing values; while it stays partly checked, `Change`
      // writes nothing for notify.
      Notify->setTristate(true);
      Notify->setCheckState(Qt::PartiallyChecked);
    }
  }
  // With no targets these vectors stay empty, and `ShowNumber` then only hides its warning and
  // button.
  std::vector<int32_t> intervals, timeouts;
  for (const TTargetValues& target : targets) {
    intervals.push_back(target.Interval);
    timeouts.push_back(target.Timeout);
  }
  ShowNumber(Interval, IntervalWarning, FixInterval, WindowTexts::Interval(), intervals,
             kMinInterval, kMaxInterval, FIntervalTouched);
  ShowNumber(Timeout, TimeoutWarning, FixTimeout, WindowTexts::Timeout(), timeouts, kMinTimeout,
             kMaxTimeout, FTimeoutTouched);

  connect(Memo, &QLineEdit::textEdited, this, [this] { FMemoTouched = true; });
  connect(Group->lineEdit(), &QLineEdit::textEdited, this, [this] { FGroupTouched = true; });
  // Picking an entry from the list counts as touching the group, just as typing does.
  connect(Group, &QComboBox::activated, this, [this] { FGroupTouched = true; });
  connect(Interval, &QLineEdit::textEdited, this, [this] { FIntervalTouched = true; });
  connect(Timeout, &QLineEdit::textEdited, this, [this] { FTimeoutTouched = true; });
  connect(Notify, &QCheckBox::clicked, this, [this] { FNotifyTouched = true; });
  connect(Buttons, &QDialogButtonBox::accepted, this, &TTargetSettingsDialog::accept);
  connect(Buttons, &QDialogButtonBox::rejected, this, &TTargetSettingsDialog::reject);

  // A number field with its range, and under it the warning about a saved value, which takes
  // no room while hidden.
  const auto numberField = [this](QLineEdit* edit, const QString& range, QLabel* warning,
                                  QPushButton* fix) {
    auto* field = new QWidget(this);
    auto* column = new QVBoxLayout(field);
    column->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout;
    auto* hint = new QLabel(range, field);
    // Keeps the range hints the same width, so the interval and timeout edits line up.
    hint->setMinimumWidth(150);
    row->addWidget(edit, 1);
    row->addWidget(hint);
    auto* warningRow = new QHBoxLayout;
    warningRow->addWidget(warning, 1);
    warningRow->addWidget(fix, 0, Qt::AlignTop);
    column->addLayout(row);
    column->addLayout(warningRow);
    return field;
  };
  auto* form = new QFormLayout;
  form->addRow(WindowTexts::MemoLabel(), Memo);
  form->addRow(WindowTexts::GroupLabel(), Group);
  form->addRow(WindowTexts::Interval(),
               numberField(Interval, WindowTexts::MillisecondRange(kMinInterval, kMaxInterval),
                           IntervalWarning, FixInterval));
  form->addRow(WindowTexts::Timeout(),
               numberField(Timeout, WindowTexts::MillisecondRange(kMinTimeout, kMaxTimeout),
                           TimeoutWarning, FixTimeout));
  form->addRow(QString(), Notify);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Title);
  layout->addLayout(form);
  layout->addWidget(Buttons);
  setMinimumWidth(480);
}

// `touched` refers to a member flag; the fix button's lambda captures it by reference, which holds
// for the dialog's lifetime.
void TTargetSettingsDialog::ShowNumber(QLineEdit* edit, QLabel* warning, QPushButton* fix,
                                       const QString& what, const std::vector<int32_t>& values,
                                       int32_t low, int32_t high, bool& touched) {
  warning->setWordWrap(true);
  // Starts with the warning and button hidden; they appear only when some saved value is out of
  // range.
  warning->setStyleSheet(QStringLiteral("color: #B00000"));
  warning->hide();
  fix->hide();
  if (values.empty()) return;
  const bool same = std::all_of(values.begin(), values.end(),
                                [&](int32_t value) { return value == values.front(); });
  if (same) {
    edit->setText(QString::number(values.front()));
  }
  if (FSeveral) edit->setPlaceholderText(WindowTexts::Unchanged());
  // Counts the saved values outside [low, high]; when there are none, the field shows no warning.
  const auto outside = [&](int32_t value) { return value < low || value > high; };
  const auto count = std::count_if(values.begin(), values.end(), outside);
  if (count == 0) return;
  // Saved outside the range (edited by hand): probing goes on with it until it is corrected.
  if (same) {
    const int32_t corrected = std::clamp(values.front(), low, high);
    warning->setText(WindowTexts::SavedOutOfRange(what, values.front()));
    fix->setText(WindowTexts::ChangeTo(corrected));
    connect(fix, &QPushButton::clicked, this, [edit, warning, fix, corrected, &touched] {
      edit->setText(QString::number(corrected));
      touched = true;
      warning->hide();
      fix->hide();
    });
    fix->show();
  } else {
    warning->setText(WindowTexts::SeveralOutOfRange(count, what));
  }
  warning->show();
}

// Returns nothing for an untouched field, for a blank field when several targets are edited, or
// for text that is not an integer. The range is not checked here, because `accept` has already
// refused values outside it.
std::optional<int32_t> TTargetSettingsDialog::Number(const QLineEdit* edit, bool touched) const {
  if (!touched || (FSeveral && edit->text().trimmed().isEmpty())) return std::nullopt;
  bool ok = false;
  const int value = edit->text().trimmed().toInt(&ok);
  if (!ok) return std::nullopt;
  return value;
}

TTargetChange TTargetSettingsDialog::Change() const {
  TTargetChange change;
  // With several targets an empty field means "unchanged"; one target may get an empty text.
  if (FMemoTouched && (!FSeveral || !Memo->text().isEmpty())) change.Memo = Memo->text();
  // For an editable combo, `currentText` is the edit text, so a newly typed group name is returned
  // as it stands.
  if (FGroupTouched && (!FSeveral || !Group->currentText().isEmpty())) {
    change.Group = Group->currentText();
  }
  change.Interval = Number(Interval, FIntervalTouched);
  change.Timeout = Number(Timeout, FTimeoutTouched);
  if (FNotifyTouched && Notify->checkState() != Qt::PartiallyChecked) {
    change.Notify = Notify->checkState() == Qt::Checked;
  }
  return change;
}

// Must pass before `Change` is read, because it is the only place where ranges are enforced.
void TTargetSettingsDialog::accept() {
  const auto refuse = [this](QLineEdit* edit, bool touched, int32_t low, int32_t high,
                             const QString& message) {
    // Uses the same skip rule as `Number`. With a single target, a touched field left empty fails
    // `toInt` and is refused here rather than silently dropped.
    if (!touched || (FSeveral && edit->text().trimmed().isEmpty())) return false;
    bool ok = false;
    const int value = edit->text().trimmed().toInt(&ok);
    if (ok && value >= low && value <= high) return false;
    FDesktop.ShowMessage(this, message);
    edit->setFocus();
    edit->selectAll();
    return true;
  };
  // The `||` checks the interval first, so at most one message is shown; the timeout is checked
  // only once the interval passes.
  if (refuse(Interval, FIntervalTouched, kMinInterval, kMaxInterval,
             WindowTexts::IntervalRefused(kMinInterval, kMaxInterval)) ||
      refuse(Timeout, FTimeoutTouched, kMinTimeout, kMaxTimeout,
             WindowTexts::TimeoutRefused(kMinTimeout, kMaxTimeout))) {
    return;
  }
  // Closes the dialog and emits `accepted`, which the owner uses to read `Change`.
  QDialog::accept();
}
