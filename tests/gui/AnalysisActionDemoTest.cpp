// The analysis and adjustment screens' models against the demo machine: the
// real analysis driver and backlog runner on their workers, the download area
// over HTTPS, the platform root's stores and the SoftHSM2 token.
#include <filesystem>
#include <memory>
#include <vector>

#include <QSignalSpy>
#include <gtest/gtest.h>

#include "GuiTestSupport.h"
#include "gui/AnalysisAction.h"
#include "gui/BacklogListModel.h"
#include "gui/HardwareModel.h"
#include "tests/support/DemoMachine.h"

namespace fs = std::filesystem;
using velko::test::shownRows;
using velko::test::waitUntil;
using Rows = QList<QPair<bool, QString>>;

// Runs a full analysis against the demo machine. It then applies every proposed adjustment except
// Java and checks that only Java is offered again.
TEST(AnalysisActionDemo, AnalysisFeedsTheAdjustmentListAndTheDevice) {
    velko::test::DemoMachine::Options options;
    // The start script is found three folders up from this source file, and the seed program in
    // the build tree. The result of applyEnvironment is kept so that its settings hold for the
    // whole test.
    options.startScript = fs::path(__FILE__).parent_path().parent_path().parent_path() / "demo" / "start.sh";
    options.seedProgram = fs::path(VELKO_BUILD_DIR) / "demo" / "velko_demo_seed";
    const velko::test::DemoMachine demo(options);
    const auto environment = demo.applyEnvironment();

    BacklogListModel list;
    AnalysisAction action;
    action.setBacklogListModel(&list);
    std::vector<std::unique_ptr<HardwareModel>> devices;
    // hardwareFound hands over ownership of the device model, so each model is kept in a
    // unique_ptr and freed with the test.
    QObject::connect(&action, &AnalysisAction::hardwareFound, &action,
                     [&](HardwareModel* hardware) { devices.emplace_back(hardware); });

    action.analyze();
    // The run has ended only when progress is done and the indicator is cleared.
    ASSERT_TRUE(waitUntil([&] { return action.analysisDone() && action.analysisIndicator().isEmpty(); }));

    const QString report = action.analysisContent();
    for (const char* piece :
         {"<h1>Sistema Operacional</h1>\n", "<h1>Instalações de Java</h1>\n",
          "<td>Google Chrome</td><td>120.0.6099.110</td><td>&#10003;</td>",
          "col-xs-8 col-md-9\">C=BR<br>O=Fabricante Demo<br>OU=Infraestrutura Demo<br>CN=AC Intermediária Demo v1<",
          "<label class=\"failureIndicator col-xs-12 col-md-12\">[REQUER INSTALAÇÃO]</label>"})
        EXPECT_TRUE(report.contains(QString::fromUtf8(piece))) << piece;
    // No part of the report may carry the error marker.
    EXPECT_FALSE(report.contains(QStringLiteral("ERRO"))) << report.toStdString();

    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices.front()->type, HardwareModel::Token);
    EXPECT_EQ(devices.front()->manufacturer, QStringLiteral("Fabricante Demo"));
    EXPECT_TRUE(devices.front()->initialized);

    const QString java = QStringLiteral("Instalação da versão mais recente do Java: [1.8.0_401]");
    const Rows proposed = shownRows(list);
    // Five adjustments are proposed, all ticked, and the last is the Java installation.
    ASSERT_EQ(proposed.size(), 5);
    EXPECT_EQ(proposed.back(), qMakePair(true, java));

    // Everything but Java runs; Java is offered again.
    list.updateStatus(4, false);
    QSignalSpy finished(&list, &BacklogListModel::adjustFinished);
    QSignalSpy failed(&list, &BacklogListModel::errorAtElement);
    list.adjust();
    ASSERT_TRUE(waitUntil([&] { return !list.runningAdjusts(); }));
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(failed.count(), 0);
    EXPECT_EQ(list.adjustsIndicator(), QStringLiteral("Concluído"));
    EXPECT_EQ(shownRows(list), (Rows{{false, java}}));
}
