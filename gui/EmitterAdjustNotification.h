#pragma once

#include "installer/AdjustNotification.h"
#include "installer/Backlog.h"

class BacklogListModel;

// Turns the runner's reports into the list model's status line, running row
// and failure marks. Called on the adjustment worker; every report reaches
// the model on its own thread, in order.
class EmitterAdjustNotification final : public velko::installer::application::AdjustNotification {
public:
    // running: the backlog being run, whose item i is the runner's index i.
    EmitterAdjustNotification(BacklogListModel& model, velko::installer::application::Backlog& running);

    void setIndicator(const std::wstring& text) override;
    void setExecutionIndex(std::uint32_t index) override;
    void errorAtElement(std::uint32_t index, const std::wstring& message) override;

private:
    BacklogListModel& model_;
    velko::installer::application::Backlog& running_;
};
