/*
 * Tests the chain model, a single-column list running from a chosen certificate to its root. It
 * checks the header and role name, that picks in range announce a fingerprint, and that absent
 * certificates empty the list. Through ProgramModels it then checks the order in which a list pick
 * reaches the detail panel and the chain.
 */
#include "gui/ChainTableModel.h"

#include <vector>

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "gui/CertificateDetailModel.h"
#include "gui/CertificateTableModel.h"
#include "gui/ProgramModels.h"
#include "tests/gui/CertificateTestSupport.h"

namespace velko::test::gui {
namespace {

// The same role number as in the list test, checked here against roleNames() too.
constexpr int kIssuedTo = 257;

std::vector<QString> subjects(const ChainTableModel& model) {
    std::vector<QString> out;
    for (int row = 0; row < model.rowCount(); ++row) out.push_back(model.data(model.index(row, 0), kIssuedTo).toString());
    return out;
}

QString subjectOf(const TestCert& cert) { return QString::fromStdString(certificateOf(cert).getDetail()->subject); }

using ChainTableModelTest = CertificateStoreTest;

// The colon form is accepted, and the rows run person, intermediate, root. With three rows, -1 and
// 3 emit nothing, and row 1 announces the intermediate's fingerprint in stored form. Each of the
// three absent forms resets the model to zero rows, so the spy counts 3.
TEST_F(ChainTableModelTest, TheChainRunsFromTheCertificateToItsRootInAnyFingerprintForm) {
    const TestPki& pki = testPki();
    installWithKey(pki.person());
    ChainTableModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(model.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "Cadeias de Certificados");
    EXPECT_EQ(model.headerData(0, Qt::Vertical, Qt::DisplayRole).toString(), "Cadeias de Certificados");
    EXPECT_FALSE(model.headerData(1, Qt::Horizontal, Qt::DisplayRole).isValid());
    EXPECT_EQ(model.roleNames().value(kIssuedTo), "issuedTo");

    const QString colons = fingerprintOf(pki.person()).toUpper().replace(' ', ':');
    model.loadChain(colons);
    EXPECT_EQ(subjects(model),
              (std::vector<QString>{subjectOf(pki.person()), subjectOf(pki.intermediate()), subjectOf(pki.root())}));
    EXPECT_EQ(model.columnCount(), 1);
    EXPECT_FALSE(model.data(model.index(0, 0), Qt::DisplayRole).isValid());
    EXPECT_FALSE(model.data(model.index(3, 0), kIssuedTo).isValid());

    QSignalSpy picked(&model, &ChainTableModel::detailUpdated);
    for (int row : {-1, 3}) model.loadSelectedCertificate(row);
    EXPECT_EQ(picked.count(), 0);
    model.loadSelectedCertificate(1);
    ASSERT_EQ(picked.count(), 1);
    EXPECT_EQ(picked.at(0).at(0).toString(), fingerprintOf(pki.intermediate()));

    // A certificate that is not in the stores empties the chain; the reset ends.
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    for (const QString& absent : {fingerprintOf(pki.company()), QString(), QStringLiteral("not hex")}) {
        model.loadChain(absent);
        EXPECT_EQ(model.rowCount(), 0);
    }
    EXPECT_EQ(reset.count(), 3);
}

// The start-up's wiring: a list pick fills the panel and its chain, a chain
// pick fills the panel and leaves the chain.
TEST_F(ChainTableModelTest, PicksFromTheListAndTheChainReachTheDetailPanel) {
    const TestPki& pki = testPki();
    installWithKey(pki.person());
    // Joined as the program joins them: the detail panel is filled before
    // the chain beside it is loaded.
    ProgramModels models;
    CertificateTableModel& table = models.certificateTableModel;
    ChainTableModel& chain = models.chainTableModel;
    CertificateDetailModel& detail = models.certificateDetailModel;
    std::vector<const char*> updates;
    QObject::connect(&detail, &CertificateDetailModel::detailsChanged, [&] { updates.push_back("detail"); });
    QObject::connect(&chain, &QAbstractItemModel::modelReset, [&] { updates.push_back("chain"); });

    table.loadCertificates();
    ASSERT_EQ(table.rowCount(), 1);
    table.loadCurrentDetail(0);
    EXPECT_EQ(detail.property("issuedTo").toString(), subjectOf(pki.person()));
    EXPECT_EQ(chain.rowCount(), 3);
    ASSERT_FALSE(updates.empty());
    EXPECT_STREQ(updates.front(), "detail");
    EXPECT_STREQ(updates.back(), "chain");
    chain.loadSelectedCertificate(2);
    EXPECT_EQ(detail.property("issuedTo").toString(), subjectOf(pki.root()));
    EXPECT_EQ(detail.property("fingerprint").toString(), fingerprintOf(pki.root()));
    EXPECT_EQ(chain.rowCount(), 3);
}

}  // namespace
}  // namespace velko::test::gui
