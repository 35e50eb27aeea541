/*
 * A dialog that turns pasted lines, or an imported batch, into targets for the main window. Check
 * parses the lines with the chosen group, marking hosts the window already has. StartResolving
 * then fills in addresses: literal IPv4/IPv6 addresses at once, and names through up to four
 * detached threads sharing a TShared. Each result queues Delivered on the dialog's thread, which
 * updates progress and calls Finish once all names are done; Finish moves unresolved targets into
 * the refusals and enables Add. Stop, reject, edits and destruction abandon a running check, and
 * AddClick hands the accepted targets to the window and emits Added.
 */
#include "BulkAddDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "HostConfigManager.h"
#include "HostMatch.h"
#include "ICMPMonitor.h"
#include "MainWindow.h"
#include "StatisticsList.h"
#include "WindowTexts.h"

namespace {

// Enough to hide a slow name server's delays, few enough to spare it.
constexpr std::size_t kResolverThreads = 4;

QString Qt8(const std::string& text) {
  return QString::fromStdString(text);
}

// Literal addresses are resolved in place, without the worker threads.
bool NeedsNoResolver(const std::string& host) {
  return TICMPMonitor::IsValidIPv4Address(host) || TICMPMonitor::IsValidIPv6Address(host);
}

}  // namespace

// The names of one check, resolved by a few detached threads. A stopped or closed dialog marks
// it abandoned: the threads take no further name, and the results of names still resolving are
// dropped; nobody waits for a slow name server.
struct TBulkAddDialog::TShared {
  std::mutex Lock;
  bool Abandoned = false;
  std::vector<std::string> Hosts;
  // One slot per entry of Hosts, in the same order; Finish maps slot n back to
  // FBatch.Targets[FNames[n]].
  std::vector<std::vector<std::string>> Results;
  // Index of the next host a thread takes; Done counts stored results, which Delivered compares
  // with FNames.size().
  std::size_t Next = 0;
  std::size_t Done = 0;
  TResolveFunction Resolve;
  std::function<void()> Wake;  // called under the lock, so never after the dialog is gone

  // Each pass takes one index under the lock and resolves it without the lock so the other threads
  // proceed. It then stores the result under the lock again unless the check was abandoned
  // meanwhile. A thread ends when the check is abandoned or every host has been taken.
  void Run() {
    for (;;) {
      std::size_t index = 0;
      std::string host;
      {
        std::lock_guard<std::mutex> hold(Lock);
        if (Abandoned || Next >= Hosts.size()) return;
        index = Next++;
        host = Hosts[index];
      }
      std::vector<std::string> addresses;
      try {
        addresses = Resolve(host);
      } catch (const std::exception&) {
        // A failed lookup counts as an empty result, which Finish turns into an Unresolved
        // refusal.
        addresses.clear();  // a name that cannot be resolved
      }
      std::lock_guard<std::mutex> hold(Lock);
      // Checked again under the lock: once Stop or Finish set Abandoned, Wake must not run, since
      // the dialog may already be gone.
      if (Abandoned) return;
      Results[index] = std::move(addresses);
      ++Done;
      Wake();
    }
  }
};

TBulkAddDialog::TBulkAddDialog(TForm1& form, TResolveFunction resolve)
    : QDialog(&form),
      FForm(form),
      FResolve(resolve ? std::move(resolve) : TResolveFunction(&TICMPMonitor::ResolveHostNameEx)) {
  setWindowTitle(WindowTexts::BulkAddTitle());
  resize(640, 640);

  Hint = new QLabel(WindowTexts::BulkAddHint(), this);
  Hint->setWordWrap(true);
  Lines = new QPlainTextEdit(this);
  Lines->setPlaceholderText(WindowTexts::BulkAddExample());

  FGroupLabel = new QLabel(WindowTexts::BulkAddGroup(), this);
  Group = new QComboBox(this);
  Group->setEditable(true);
  Group->setInsertPolicy(QComboBox::NoInsert);
  // The group box offers the main window's groups and starts at its current one; NoInsert keeps
  // typed text from becoming a new entry.
  for (int i = 0; i < FForm.ListGroup->count(); ++i) Group->addItem(FForm.ListGroup->itemText(i));
  Group->setEditText(FForm.ListGroup->currentText());
  Group->setMinimumWidth(160);
  CheckButton = new QPushButton(WindowTexts::Check(), this);
  auto* groupRow = new QHBoxLayout;
  groupRow->addWidget(FGroupLabel);
  groupRow->addWidget(Group);
  groupRow->addStretch(1);
  groupRow->addWidget(CheckButton);

  Progress = new QProgressBar(this);
  StopButton = new QPushButton(WindowTexts::Stop(), this);
  auto* progressRow = new QHBoxLayout;
  progressRow->addWidget(Progress, 1);
  progressRow->addWidget(StopButton);

  Summary = new QLabel(this);
  Accepted = new QTreeWidget(this);
  Accepted->setRootIsDecorated(false);
  Accepted->setHeaderLabels({WindowTexts::ColumnTarget(), WindowTexts::MemoLabel(),
                             WindowTexts::GroupLabel(), WindowTexts::ColumnIp()});
  Refused = new QTreeWidget(this);
  Refused->setRootIsDecorated(false);
  Refused->setHeaderLabels(
      {WindowTexts::ColumnLine(), WindowTexts::ColumnContent(), WindowTexts::ColumnReason()});
  AcceptedLabel = new QLabel(this);
  RefusedLabel = new QLabel(this);
  // Both lists in sight at once, the refusals below.
  auto* lists = new QSplitter(Qt::Vertical, this);
  auto* acceptedBox = new QWidget(lists);
  auto* acceptedLayout = new QVBoxLayout(acceptedBox);
  acceptedLayout->setContentsMargins(0, 0, 0, 0);
  acceptedLayout->addWidget(AcceptedLabel);
  acceptedLayout->addWidget(Accepted);
  auto* refusedBox = new QWidget(lists);
  auto* refusedLayout = new QVBoxLayout(refusedBox);
  refusedLayout->setContentsMargins(0, 0, 0, 0);
  refusedLayout->addWidget(RefusedLabel);
  refusedLayout->addWidget(Refused);
  lists->addWidget(acceptedBox);
  lists->addWidget(refusedBox);

  auto* buttons = new QDialogButtonBox(this);
  AddButton = buttons->addButton(WindowTexts::Add(), QDialogButtonBox::AcceptRole);
  CancelButton = buttons->addButton(WindowTexts::Cancel(), QDialogButtonBox::RejectRole);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Hint);
  layout->addWidget(Lines, 2);
  layout->addLayout(groupRow);
  layout->addLayout(progressRow);
  layout->addWidget(Summary);
  layout->addWidget(lists, 3);
  layout->addWidget(buttons);

  connect(CheckButton, &QPushButton::clicked, this, [this] { Check(); });
  // Enter belongs to the lines; Ctrl+Enter checks them.
  for (const QKeySequence& keys :
       {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
    // Two shortcuts cover both the main Return key and the keypad Enter.
    connect(new QShortcut(keys, this), &QShortcut::activated, this, [this] { Check(); });
  }
  connect(StopButton, &QPushButton::clicked, this, [this] { Stop(); });
  connect(AddButton, &QPushButton::clicked, this, [this] { AddClick(); });
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
  // Any edit to the lines or the group abandons a running check and disables Add until Check runs
  // again.
  connect(Lines, &QPlainTextEdit::textChanged, this, [this] { Invalidate(); });
  connect(Group, &QComboBox::editTextChanged, this, [this] { Invalidate(); });
  SetBusy(false);
  Invalidate();
}

TBulkAddDialog::~TBulkAddDialog() {
  // Abandons a running check so that no thread's Wake reaches a destroyed dialog.
  Stop();
}

void TBulkAddDialog::SetImported(const QString& fileName, TTargetBatch batch) {
  FImported = true;
  setWindowTitle(WindowTexts::ImportTitle(fileName));
  Hint->setText(WindowTexts::ImportHint(fileName));
  // The file gave each target its group already.
  Lines->hide();
  FGroupLabel->hide();
  Group->hide();
  CheckButton->hide();
  FBatch = std::move(batch);
  // The imported batch is resolved at once; with the inputs hidden, Check and Invalidate ignore
  // it.
  StartResolving();
}

bool TBulkAddDialog::Resolving() const {
  // A check is running exactly while FShared is set; Finish and Stop reset it.
  return FShared != nullptr;
}

void TBulkAddDialog::Check() {
  // Ignored for imported batches and while a check runs, which covers both the button and the
  // shortcuts.
  if (FImported || Resolving()) return;
  const std::string group = Group->currentText().toStdString();
  FBatch =
      ParseTargetLines(Lines->toPlainText().toStdString(), group, [this](std::string_view host) {
        const std::string key(host);
        return FForm.Monitor().FindThread(key) != nullptr || FForm.Manager->Find(key) != nullptr ||
               !FForm.lvStatistics->Items().RowsOfHost(Qt8(key)).isEmpty();
      });
  StartResolving();
}

void TBulkAddDialog::StartResolving() {
  FChecked = false;
  FNames.clear();
  auto shared = std::make_shared<TShared>();
  for (std::size_t i = 0; i < FBatch.Targets.size(); ++i) {
    TTargetCandidate& target = FBatch.Targets[i];
    if (NeedsNoResolver(target.Host)) {
      target.Addresses = TICMPMonitor::ResolveHostNameEx(target.Host);
    } else {
      FNames.push_back(i);
      shared->Hosts.push_back(target.Host);
    }
  }
  // With no names to look up, Finish runs at once, with no threads and no progress bar.
  if (FNames.empty()) {
    Finish();
    return;
  }
  shared->Results.resize(shared->Hosts.size());
  shared->Resolve = FResolve;
  // Wake runs on a worker thread; the queued call moves Delivered onto the dialog's thread.
  shared->Wake = [this] {
    QMetaObject::invokeMethod(
        this, [this] { Delivered(); }, Qt::QueuedConnection);
  };
  FShared = shared;
  Progress->setRange(0, static_cast<int>(FNames.size()));
  Progress->setValue(0);
  SetBusy(true);
  ShowBatch();
  Summary->setText(WindowTexts::Resolving(0, FNames.size()));
  std::size_t started = 0;
  // At most kResolverThreads threads, and never more than there are names: two names start two
  // threads.
  for (; started < std::min(kResolverThreads, FNames.size()); ++started) {
    try {
      // Each thread holds its own copy of the shared pointer, so TShared outlives the dialog's
      // reference to it.
      std::thread(&TShared::Run, shared).detach();
    } catch (const std::system_error&) {
      break;
    }
  }
  // Run then resolves every name on this thread. The queued Delivered calls arrive afterwards; the
  // first one sees Done equal to the count and finishes.
  if (started == 0) shared->Run();  // no thread to be had: resolved here, the window waits
}

void TBulkAddDialog::Delivered() {
  // Queued calls that arrive after Finish or Stop find FShared reset and do nothing.
  if (!FShared) return;
  std::size_t done = 0;
  {
    std::lock_guard<std::mutex> hold(FShared->Lock);
    done = FShared->Done;
  }
  Progress->setValue(static_cast<int>(done));
  Summary->setText(WindowTexts::Resolving(done, FNames.size()));
  if (done == FNames.size()) Finish();
}

void TBulkAddDialog::Finish() {
  if (FShared) {
    std::vector<std::vector<std::string>> results;
    {
      std::lock_guard<std::mutex> hold(FShared->Lock);
      // The results are taken and Abandoned is set under one lock, so any thread still running
      // drops its result.
      results = std::move(FShared->Results);
      FShared->Abandoned = true;
    }
    FShared.reset();
    for (std::size_t n = 0; n < FNames.size(); ++n) {
      FBatch.Targets[FNames[n]].Addresses = std::move(results[n]);
    }
  }
  FNames.clear();
  // Names that did not resolve join the refusals, in line order.
  std::vector<TTargetCandidate> resolved;
  for (TTargetCandidate& target : FBatch.Targets) {
    if (target.Addresses.empty()) {
      FBatch.Refusals.push_back({target.Line, target.Host, TRefusalReason::Unresolved, 0});
    } else {
      resolved.push_back(std::move(target));
    }
  }
  FBatch.Targets = std::move(resolved);
  // Unresolved names were appended after the parser's refusals; sorting by line merges them, and
  // stability keeps the earlier order within a line.
  std::stable_sort(
      FBatch.Refusals.begin(), FBatch.Refusals.end(),
      [](const TTargetRefusal& a, const TTargetRefusal& b) { return a.Line < b.Line; });
  FChecked = true;
  SetBusy(false);
  ShowBatch();
  // The focused Add button lets Enter add the targets.
  if (AddButton->isEnabled()) AddButton->setFocus();  // Enter adds them
}

void TBulkAddDialog::Stop() {
  if (!FShared) return;
  {
    std::lock_guard<std::mutex> hold(FShared->Lock);
    FShared->Abandoned = true;
  }
  FShared.reset();
  FNames.clear();
  // The batch is cleared, so a stopped import shows empty lists and can add nothing.
  FBatch = TTargetBatch();
  FChecked = false;
  SetBusy(false);
  ShowBatch();
  Summary->setText(WindowTexts::Stopped());
}

void TBulkAddDialog::AddClick() {
  if (!FChecked || Resolving()) return;
  // An empty batch adds nothing without calling the window; otherwise FAdded holds the window's
  // count.
  FAdded = FBatch.Targets.empty() ? 0 : FForm.AddTargets(FBatch.Targets);
  hide();  // what is said about the added targets is said over the main window
  // Added carries the count and the whole batch, refusals included.
  emit Added(FAdded, FBatch);
  accept();
}

void TBulkAddDialog::reject() {
  // Cancel, Escape and closing the window all pass through here, so a running check is abandoned
  // first.
  Stop();
  QDialog::reject();
}

void TBulkAddDialog::Invalidate() {
  if (FImported) return;
  if (Resolving()) Stop();
  FChecked = false;
  AddButton->setEnabled(false);
  Summary->setText(WindowTexts::PasteThenCheck());
}

void TBulkAddDialog::SetBusy(bool busy) {
  Progress->setVisible(busy);
  StopButton->setVisible(busy);
  CheckButton->setEnabled(!busy);
  Lines->setReadOnly(busy);
  Group->setEnabled(!busy && !FImported);
  // Add is enabled only when idle, checked and holding at least one target.
  AddButton->setEnabled(!busy && FChecked && !FBatch.Targets.empty());
}

void TBulkAddDialog::ShowBatch() {
  Accepted->clear();
  Refused->clear();
  QList<QTreeWidgetItem*> accepted;
  for (const TTargetCandidate& target : FBatch.Targets) {
    accepted.push_back(new QTreeWidgetItem(
        {Qt8(target.Host), Qt8(target.Memo), Qt8(target.Group),
         target.Addresses.empty() ? QString() : Qt8(target.Addresses.front())}));
  }
  Accepted->addTopLevelItems(accepted);
  QList<QTreeWidgetItem*> refused;
  for (const TTargetRefusal& refusal : FBatch.Refusals) {
    refused.push_back(new QTreeWidgetItem(
        {QString::number(refusal.Line), Qt8(refusal.Text), Qt8(RefusalReasonText(refusal))}));
  }
  Refused->addTopLevelItems(refused);
  AcceptedLabel->setText(WindowTexts::WillAdd(FBatch.Targets.size()));
  RefusedLabel->setText(WindowTexts::WillNotAdd(FBatch.Refusals.size()));
  for (QTreeWidget* tree : {Accepted, Refused}) {
    for (int column = 0; column < tree->columnCount(); ++column)
      tree->resizeColumnToContents(column);
  }
  // Written only after a finished check; while names resolve, StartResolving and Delivered set the
  // summary.
  if (FChecked) {
    const std::size_t duplicates = FBatch.CountRefused(TRefusalReason::Existing) +
                                   FBatch.CountRefused(TRefusalReason::EarlierLine);
    QString text = WindowTexts::CheckSummary(FBatch.Targets.size(), FBatch.Refusals.size());
    if (duplicates > 0) text += WindowTexts::OfWhichDuplicates(duplicates);
    Summary->setText(text + WindowTexts::FullStop());
  }
}
