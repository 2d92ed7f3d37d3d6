#pragma once

#include "gui/AnalysisAction.h"
#include "gui/BacklogListModel.h"
#include "gui/BackupRestoring.h"
#include "gui/CertificateBackup.h"
#include "gui/CertificateDetailModel.h"
#include "gui/CertificateTableModel.h"
#include "gui/ChainTableModel.h"
#include "gui/IssuingOrderModel.h"

class QQmlContext;

// The models behind the window, made and joined as the program needs them, so
// that the program and the tests that drive its window over the real models
// share one wiring. Members are declared in the order of creation: at the end
// they go in reverse order, each waiting for its running task, and the
// backup model, a child of the analysis model, leaves it before it goes.
struct ProgramModels {
    ProgramModels();
    ProgramModels(const ProgramModels&) = delete;
    ProgramModels& operator=(const ProgramModels&) = delete;

    // Sets every model, and the version text, as the context's properties.
    void publish(QQmlContext* context);

    BacklogListModel backlogListModel;
    AnalysisAction analysisAction;
    CertificateDetailModel certificateDetailModel;
    ChainTableModel chainTableModel;
    CertificateTableModel certificateTableModel;
    IssuingOrderModel issuingOrderModel;
    BackupRestoring backupRestoring;
    CertificateBackup certificateBackup;
};
