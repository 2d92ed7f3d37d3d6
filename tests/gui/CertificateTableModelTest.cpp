/*
 * Tests the certificate list model over fresh temporary stores. It covers the headers and role
 * names, which certificates of the personal store are listed, and the narrower renewal list. It
 * also checks that a row pick announces that row's fingerprint and that an unreadable store still
 * yields a matched pair of reset signals. QAbstractItemModelTester in fatal mode checks the
 * model's consistency during every change.
 */
#include "gui/CertificateTableModel.h"

#include <filesystem>
#include <string>
#include <vector>

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "tests/gui/CertificateTestSupport.h"

namespace velko::test::gui {
namespace {

// These role numbers are checked against roleNames() in the first test, so they must follow any
// change to the model's roles.
constexpr int kIssuedTo = 257;
constexpr int kIssuedBy = 258;
constexpr int kValidUntil = 259;

// Values are read from column 0 of every row, since the model answers by role rather than by
// column.
std::vector<QString> column(const QAbstractItemModel& model, int role) {
    std::vector<QString> out;
    for (int row = 0; row < model.rowCount(); ++row) out.push_back(model.data(model.index(row, 0), role).toString());
    return out;
}

using CertificateTableModelTest = CertificateStoreTest;

// Headers are the same for both orientations. Section 3 and every role other than display give an
// invalid QVariant.
TEST_F(CertificateTableModelTest, AnEmptyStoreHasNoRowsButItsHeaders) {
    CertificateTableModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.loadCertificates();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.columnCount(), 3);
    for (Qt::Orientation orientation : {Qt::Horizontal, Qt::Vertical}) {
        EXPECT_EQ(model.headerData(0, orientation, Qt::DisplayRole).toString(), "Certificado");
        EXPECT_EQ(model.headerData(1, orientation, Qt::DisplayRole).toString(), "Emitido Por");
        EXPECT_EQ(model.headerData(2, orientation, Qt::DisplayRole).toString(), "Validade");
        EXPECT_FALSE(model.headerData(3, orientation, Qt::DisplayRole).isValid());
        EXPECT_FALSE(model.headerData(0, orientation, Qt::ToolTipRole).isValid());
    }
    const auto roles = model.roleNames();
    EXPECT_EQ(roles.value(kIssuedTo), "issuedTo");
    EXPECT_EQ(roles.value(kIssuedBy), "issuedBy");
    EXPECT_EQ(roles.value(kValidUntil), "validUntil");
}

// Although the intermediate is also in "MY", only the person and the company are listed, and the
// "AddressBook" certificate is left out. With renewal set, only the person remains.
TEST_F(CertificateTableModelTest, ListsThePersonalStoreByRoleAndOnlyPersonsForARenewal) {
    const TestPki& pki = testPki();
    installWithKey(pki.person());   // also brings the authorities into "MY"
    put("MY", pki.company());
    put("AddressBook", pki.expired());  // other people's certificates are not the user's

    CertificateTableModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    model.loadCertificates(false);
    EXPECT_EQ(resets.count(), 1);

    // Store order is the order of the SHA-1 texts.
    std::vector<const TestCert*> expected{&pki.person(), &pki.company()};
    // Rows follow ascending fingerprint text, so the expected order is swapped when the company's
    // fingerprint sorts first.
    if (fingerprintOf(pki.company()) < fingerprintOf(pki.person())) std::swap(expected[0], expected[1]);
    std::vector<QString> names, ends;
    for (const TestCert* cert : expected) {
        const auto detail = certificateOf(*cert).getDetail();
        names.push_back(QString::fromStdString(detail->subject));
        ends.push_back(QString::fromStdString(detail->validity.getEndString("%d/%m/%Y")));
    }
    EXPECT_EQ(column(model, kIssuedTo), names);
    EXPECT_TRUE(names[0] == "JOAO DA SILVA TESTE:12345678909" || names[1] == "JOAO DA SILVA TESTE:12345678909");
    const QString issuer = QString::fromStdString(certificateOf(pki.intermediate()).getNameEntry());
    EXPECT_EQ(column(model, kIssuedBy), (std::vector<QString>{issuer, issuer}));
    EXPECT_EQ(column(model, kValidUntil), ends);
    EXPECT_TRUE(QRegExp("\\d\\d/\\d\\d/\\d{4}").exactMatch(ends[0])) << ends[0].toStdString();
    // Values are given by role, whatever the column; nothing else is.
    EXPECT_EQ(model.data(model.index(0, 2), kIssuedTo), model.data(model.index(0, 0), kIssuedTo));
    // DisplayRole gives nothing, and row 2 is past the two rows, so both give invalid values.
    EXPECT_FALSE(model.data(model.index(0, 0), Qt::DisplayRole).isValid());
    EXPECT_FALSE(model.data(model.index(2, 0), kIssuedTo).isValid());

    model.loadCertificates(true);
    EXPECT_EQ(column(model, kIssuedTo), (std::vector<QString>{"JOAO DA SILVA TESTE:12345678909"}));
    // Announcing a reload brings the full list back.
    emit model.certificatesReloaded();
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(resets.count(), 3);
}

// With one row, -1, 1 and 7 are all out of range and emit nothing. Row 0 emits the fingerprint in
// the stored form.
TEST_F(CertificateTableModelTest, PickingARowAnnouncesItsFingerprintAndOtherRowsAreIgnored) {
    installWithKey(testPki().person());
    CertificateTableModel model;
    model.loadCertificates();
    ASSERT_EQ(model.rowCount(), 1);
    QSignalSpy picked(&model, &CertificateTableModel::detailUpdated);
    for (int row : {-1, 1, 7}) model.loadCurrentDetail(row);
    EXPECT_EQ(picked.count(), 0);
    model.loadCurrentDetail(0);
    ASSERT_EQ(picked.count(), 1);
    EXPECT_EQ(picked.at(0).at(0).toString(), fingerprintOf(testPki().person()));
}

// Replacing the store folder with a file makes opening fail. The model still emits aboutToBeReset
// and modelReset exactly once each, so views are not left waiting inside an open reset.
TEST_F(CertificateTableModelTest, AStoreThatCannotBeReadGivesAnEmptyListAndAFinishedReset) {
    installWithKey(testPki().person());
    CertificateTableModel model;
    model.loadCertificates();
    ASSERT_EQ(model.rowCount(), 1);
    // "MY" turned into a file: the store cannot be opened.
    std::filesystem::remove_all(root_.path() / "stores" / "MY");
    writeFile(root_.path() / "stores" / "MY", "not a folder");
    QSignalSpy aboutToReset(&model, &QAbstractItemModel::modelAboutToBeReset);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    model.loadCertificates();
    EXPECT_EQ(aboutToReset.count(), 1);
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(model.rowCount(), 0);
}

}  // namespace
}  // namespace velko::test::gui
