#pragma once

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <QAbstractListModel>
#include <QList>
#include <QPair>
#include <QString>

#include "installer/Backlog.h"

class EmitterQueue;

// The list of proposed fixes behind the "Ajustes" screen: one row per backlog
// item, with its tick and its title. adjust() runs the ticked items on a
// background task; afterwards only the unticked and the failed items stay.
//
// Rows and backlog change together, on the model's thread. A backlog handed
// over while an adjustment runs is applied when the run ends, so the rows the
// runner reports on stay the rows it was given.
class BacklogListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(bool runningAdjusts READ runningAdjusts WRITE setRunningAdjusts NOTIFY runningAdjustsChanged)
    Q_PROPERTY(QString adjustsIndicator READ adjustsIndicator WRITE setAdjustsIndicator NOTIFY adjustsIndicatorChanged)
    Q_PROPERTY(int runningIndex READ runningIndex WRITE setRunningIndex NOTIFY runningIndexChanged)
public:
    using Backlog = velko::installer::application::Backlog;
    using BacklogItem = velko::installer::application::BacklogItem;
    using AdjustNotification = velko::installer::application::AdjustNotification;
    using Elements = QList<QPair<bool, QString>>;
    // Runs every item of a backlog, reporting through the notification.
    using Runner = std::function<void(Backlog&, AdjustNotification&)>;

    enum Roles { CheckedRole = Qt::UserRole + 1, DescriptionRole = Qt::UserRole + 2 };

    explicit BacklogListModel(QObject* parent = nullptr);
    // The runner is the seam for tests; the program uses the real one.
    BacklogListModel(QObject* parent, Runner runner);
    // Waits for a running adjustment.
    ~BacklogListModel() override;

    // From any thread: builds the rows (every item titled, ticked as given)
    // on the calling thread, then hands backlog and rows to the model's thread.
    void setBacklog(std::shared_ptr<Backlog> backlog, bool checked);
    static QString backlogItemTitle(const BacklogItem& item);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    bool runningAdjusts() const { return runningAdjusts_; }
    void setRunningAdjusts(bool running);
    QString adjustsIndicator() const { return adjustsIndicator_; }
    void setAdjustsIndicator(const QString& indicator);
    int runningIndex() const { return runningIndex_; }
    void setRunningIndex(int index);

signals:
    void backlogsChanged(QList<QPair<bool, QString>> backlogElements);
    // index: the runner's item index; description: that item's title carrying
    // the failure text.
    void errorAtElement(uint index, QString description);
    void runningAdjustsChanged();
    void adjustsIndicatorChanged();
    void adjustFinished();
    void runningIndexChanged();

public slots:
    void updateElements(QList<QPair<bool, QString>> backlogElements);
    void addErrorAtElement(uint index, QString description);
    void updateStatus(int index, bool checked);
    void adjust();
    void mergeUnmarkedBacklog();
    void setExecutionIndex(uint executionIndex);
    void markBusyState();

private:
    friend class EmitterAdjustNotification;
    struct Proposal {
        std::shared_ptr<Backlog> backlog;
        Elements rows;
    };

    void applyProposal(Proposal proposal);
    void runAdjustment(const std::shared_ptr<Backlog>& run);
    void finishAdjustment(bool runnerReturned);

    Runner runner_;
    EmitterQueue* queue_;
    bool runningAdjusts_ = false;
    QString adjustsIndicator_;
    int runningIndex_ = -1;
    Elements elements_;
    std::shared_ptr<Backlog> backlog_;
    // Entry i is the row of the i-th item handed to the runner.
    std::vector<int> executedRows_;
    // Rows of this run whose item reported a failure.
    std::set<int> failedRows_;
    // The newest backlog handed over during a run.
    std::optional<Proposal> pending_;
    bool adjusting_ = false;
    int busyCursors_ = 0;
    std::future<void> task_;
};
