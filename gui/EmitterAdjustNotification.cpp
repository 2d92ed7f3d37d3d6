#include "gui/EmitterAdjustNotification.h"

#include <QString>

#include "gui/BacklogListModel.h"
#include "gui/EmitterQueue.h"

EmitterAdjustNotification::EmitterAdjustNotification(BacklogListModel& model,
                                                     velko::installer::application::Backlog& running)
    : model_(model), running_(running) {}

void EmitterAdjustNotification::setIndicator(const std::wstring& text) {
    BacklogListModel* model = &model_;
    model_.queue_->post([model, indicator = QString::fromStdWString(text)] { model->setAdjustsIndicator(indicator); });
}

void EmitterAdjustNotification::setExecutionIndex(std::uint32_t index) {
    BacklogListModel* model = &model_;
    model_.queue_->post([model, index] { model->setExecutionIndex(index); });
}

void EmitterAdjustNotification::errorAtElement(std::uint32_t index, const std::wstring& message) {
    // The row shows the item's title with its failure. The item belongs to
    // this thread while it runs, so the title is read here, with the note the
    // runner is about to store set already.
    QString description;
    if (index < running_.items.size() && running_.items[index]) {
        auto& item = *running_.items[index];
        item.note = message;
        try {
            description = BacklogListModel::backlogItemTitle(item);
        } catch (...) {
            description.clear();  // the row keeps its text; the merge shows the note
        }
    }
    BacklogListModel* model = &model_;
    model_.queue_->post([model, index, description] { emit model->errorAtElement(index, description); });
}
