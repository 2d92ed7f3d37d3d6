/*
 * Backs a list of backlog items shown as ticked titles, and runs the ticked ones in the
 * background. `setBacklog` builds rows on any thread and hands them to `applyProposal` on the
 * model's thread. While a run is active, `applyProposal` parks the newest proposal in `pending_`.
 * `adjust` copies the ticked items into a separate run backlog and records their rows in
 * `executedRows_`. `runAdjustment` then calls the runner on a worker thread and posts
 * `finishAdjustment` back through the queue. `finishAdjustment` emits `adjustFinished`, whose
 * connected slot `mergeUnmarkedBacklog` keeps the unticked and failed items; any parked proposal
 * is applied after that.
 */
#include "gui/BacklogListModel.h"

#include <iostream>
#include <system_error>
#include <utility>

#include <QCursor>
#include <QGuiApplication>
#include <QThread>

#include "gui/EmitterAdjustNotification.h"
#include "gui/EmitterFailureText.h"
#include "gui/EmitterQueue.h"

namespace {

// `noexcept` with a swallowing catch: building the failure text can itself throw, and callers rely
// on logging never interrupting them.
void logFailure(const std::exception_ptr& failure) noexcept {
    try {
        std::clog << failureText(failure).toStdString() << std::flush;
    } catch (...) {
        // Nothing left to report with; the run still has to end.
    }
}

}  // namespace

BacklogListModel::BacklogListModel(QObject* parent)
    : BacklogListModel(parent, velko::installer::application::runBacklogs) {}

BacklogListModel::BacklogListModel(QObject* parent, Runner runner)
    : QAbstractListModel(parent), runner_(std::move(runner)), queue_(new EmitterQueue(this)) {
    // Registering the row list type lets signals carrying it cross threads through queued
    // connections.
    qRegisterMetaType<Elements>();
    // These are same-object connections, so emits from the model's thread run the slots
    // immediately; `finishAdjustment` depends on `adjustFinished` triggering the merge
    // synchronously.
    connect(this, &BacklogListModel::backlogsChanged, this, &BacklogListModel::updateElements);
    connect(this, &BacklogListModel::errorAtElement, this, &BacklogListModel::addErrorAtElement);
    connect(this, &BacklogListModel::adjustFinished, this, &BacklogListModel::mergeUnmarkedBacklog);
    connect(this, &BacklogListModel::runningAdjustsChanged, this, &BacklogListModel::markBusyState);
}

BacklogListModel::~BacklogListModel() {
    // The worker lambda captures `this`, so the task must finish before any member is destroyed.
    if (task_.valid())
        task_.wait();
    // Every override cursor this model pushed is popped, so none outlives it.
    for (; busyCursors_ > 0; --busyCursors_)
        QGuiApplication::restoreOverrideCursor();
}

QString BacklogListModel::backlogItemTitle(const BacklogItem& item) {
    return QString::fromStdWString(item.title());
}

void BacklogListModel::setBacklog(std::shared_ptr<Backlog> backlog, bool checked) {
    Proposal proposal{std::move(backlog), {}};
    try {
        if (proposal.backlog)
            for (const auto& item : proposal.backlog->items)
                proposal.rows.append(qMakePair(checked, backlogItemTitle(*item)));
    } catch (...) {
        logFailure(std::current_exception());
        return;
    }
    if (QThread::currentThread() == thread()) {
        applyProposal(std::move(proposal));
        return;
    }
    // The lambda holds a copy of the proposal, keeping the backlog alive until the model's thread
    // applies it.
    queue_->post([this, proposal] { applyProposal(proposal); });
}

void BacklogListModel::applyProposal(Proposal proposal) {
    if (adjusting_) {
        // A later proposal overwrites an earlier pending one; only the newest survives the run.
        pending_ = std::move(proposal);
        return;
    }
    backlog_ = std::move(proposal.backlog);
    emit backlogsChanged(proposal.rows);
}

int BacklogListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: only the invisible root has children.
    return parent.isValid() ? 0 : elements_.size();
}

QVariant BacklogListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.parent().isValid() || index.row() < 0 || index.row() >= elements_.size())
        return {};
    const auto& element = elements_[index.row()];
    switch (role) {
    case CheckedRole:
        return element.first;
    case DescriptionRole:
        return element.second;
    default:
        return {};
    }
}

QHash<int, QByteArray> BacklogListModel::roleNames() const {
    return {{CheckedRole, "checked"}, {DescriptionRole, "description"}};
}

void BacklogListModel::setRunningAdjusts(bool running) {
    if (running == runningAdjusts_)
        return;
    runningAdjusts_ = running;
    emit runningAdjustsChanged();
}

void BacklogListModel::setAdjustsIndicator(const QString& indicator) {
    if (indicator == adjustsIndicator_)
        return;
    adjustsIndicator_ = indicator;
    emit adjustsIndicatorChanged();
}

void BacklogListModel::setRunningIndex(int index) {
    if (index == runningIndex_)
        return;
    runningIndex_ = index;
    emit runningIndexChanged();
}

void BacklogListModel::updateElements(QList<QPair<bool, QString>> backlogElements) {
    beginResetModel();
    elements_.clear();
    executedRows_.clear();
    failedRows_.clear();
    // Rebuilt rows invalidate the previous run's bookkeeping, so the highlighted row and the
    // failure marks go too.
    runningIndex_ = -1;
    emit runningIndexChanged();
    elements_ = std::move(backlogElements);
    endResetModel();
}

void BacklogListModel::addErrorAtElement(uint index, QString description) {
    // The index counts items of the run, not rows: with `executedRows_` {0, 2, 5}, index 1 marks
    // row 2.
    if (index >= executedRows_.size())
        return;
    const int row = executedRows_[index];
    // The row counts as failed even when no description arrives; only the text update needs one.
    failedRows_.insert(row);
    if (row >= elements_.size() || description.isEmpty())
        return;
    elements_[row].second = description;
    const QModelIndex changed = this->index(row);
    emit dataChanged(changed, changed, {DescriptionRole});
}

void BacklogListModel::updateStatus(int index, bool checked) {
    if (index < 0 || index >= elements_.size() || elements_[index].first == checked)
        return;
    elements_[index].first = checked;
    const QModelIndex changed = this->index(index);
    emit dataChanged(changed, changed, {CheckedRole});
}

void BacklogListModel::adjust() {
    if (!backlog_ || adjusting_)
        return;
    auto run = std::make_shared<Backlog>();
    executedRows_.clear();
    failedRows_.clear();
    for (int row = 0; row < elements_.size(); ++row) {
        // Only ticked rows with a matching backlog item run: with rows 0 and 2 of 3 ticked, the
        // run gets items 0 and 2, and `executedRows_` becomes {0, 2}.
        if (elements_[row].first && static_cast<std::size_t>(row) < backlog_->items.size()) {
            run->items.push_back(backlog_->items[row]);
            executedRows_.push_back(row);
        }
    }
    // The previous run has already reported its end; its thread is only
    // returning.
    if (task_.valid())
        task_.wait();
    // Set before the launch, so proposals arriving from now on are parked in `pending_` rather
    // than replacing the rows the runner reports on.
    adjusting_ = true;
    setRunningAdjusts(true);
    try {
        // The lambda shares ownership of the run backlog, which outlives this call on the worker
        // thread.
        task_ = std::async(std::launch::async, [this, run] { runAdjustment(run); });
    } catch (const std::system_error&) {
        logFailure(std::current_exception());
        // When no thread can be started, the run ends at once as a failed one.
        finishAdjustment(false);
    }
}

void BacklogListModel::runAdjustment(const std::shared_ptr<Backlog>& run) {
    bool runnerReturned = false;
    try {
        EmitterAdjustNotification notification(*this, *run);
        runner_(*run, notification);
        runnerReturned = true;
    } catch (...) {
        logFailure(std::current_exception());
    }
    // The end is handled on the model's thread, where `adjusting_` and the rows are owned.
    queue_->post([this, runnerReturned] { finishAdjustment(runnerReturned); });
}

void BacklogListModel::finishAdjustment(bool runnerReturned) {
    // Cleared first, so the merge triggered by `adjustFinished` is not refused and its
    // `setBacklog` applies directly instead of being parked.
    adjusting_ = false;
    if (runnerReturned)
        emit adjustFinished();
    else
        setRunningIndex(-1);
    setRunningAdjusts(false);
    if (pending_) {
        Proposal proposal = std::move(*pending_);
        pending_.reset();
        // A backlog handed over during the run replaces the merged one.
        applyProposal(std::move(proposal));
    }
}

void BacklogListModel::mergeUnmarkedBacklog() {
    if (!backlog_ || adjusting_)
        return;
    // Items that ran and reported no failure are done; the unticked and the
    // failed ones are offered again.
    const std::set<int> executed(executedRows_.begin(), executedRows_.end());
    auto merged = std::make_shared<Backlog>();
    for (std::size_t i = 0; i < backlog_->items.size(); ++i) {
        const int row = static_cast<int>(i);
        // Example: four rows, `executedRows_` {0, 2} and `failedRows_` {2} keep items 1, 2 and 3,
        // which come back unticked.
        if (!executed.count(row) || failedRows_.count(row))
            merged->items.push_back(backlog_->items[i]);
    }
    setBacklog(std::move(merged), false);
}

void BacklogListModel::setExecutionIndex(uint executionIndex) {
    // An out-of-range index is ignored rather than moving the highlight.
    if (executionIndex >= executedRows_.size())
        return;
    runningIndex_ = executedRows_[executionIndex];
    emit runningIndexChanged();
}

void BacklogListModel::markBusyState() {
    // The cursor pushes are counted, so a late or repeated call can neither
    // leave a busy cursor behind nor pop one that another part pushed.
    const bool application = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
    if (runningAdjusts_) {
        if (busyCursors_ == 0 && application) {
            QGuiApplication::setOverrideCursor(QCursor(Qt::BusyCursor));
            ++busyCursors_;
        }
        return;
    }
    for (; busyCursors_ > 0; --busyCursors_)
        QGuiApplication::restoreOverrideCursor();
}
