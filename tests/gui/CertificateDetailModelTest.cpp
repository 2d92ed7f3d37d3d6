/*
 * Tests the certificate detail panel's model against fresh stores under a temporary platform root:
 * its static formatters for holder fields, the properties it fills after updateDetail, and its
 * signing. The panel is filled at once, while the private-key check answers later, and answers for
 * certificates no longer shown must not reach the panel. The background signature test
 * (signAndVerify) and the renewal signature (sign) are checked through the model's flags and the
 * wait cursor, and their Base64 output is verified again with the openssl command line. Properties
 * are read by name, so the tests depend on the model's property names.
 */
#include "gui/CertificateDetailModel.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QCursor>
#include <QGuiApplication>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "gui/CertificateDetailModelSupport.h"
#include "qavclient/Exchanges.h"
#include "signer/Base64.h"
#include "signer/PolicyDescription.h"
#include "tests/gui/CertificateTestSupport.h"

namespace velko::test::gui {
namespace {

using Model = CertificateDetailModel;

// QObject::property returns an invalid QVariant for an unknown name, so a misspelt property reads
// as "" or false and would pass the checks below that expect an empty panel.
QString text(const QObject& model, const char* property) { return model.property(property).toString(); }
bool flag(const QObject& model, const char* property) { return model.property(property).toBool(); }

// Expected policy text comes from the same library description the model uses, so the tests do not
// hard-code descriptions. The dotted OID is widened one char per wide char, which holds for its
// ASCII digits and dots.
QString policyText(const char* oid) {
    const std::string dotted(oid);
    return velko::gui::fromLibraryWideText(signer::policyDescription(std::wstring(dotted.begin(), dotted.end())));
}

// Index i here pairs with element i of the expected vector in the person test, so reordering one
// list means reordering the other.
const char* const kPersonTexts[] = {"ecpfBirthDate", "ecpfCpf", "ecpfPisPasep", "ecpfRg", "ecpfExpedidor", "ecpfCei",
                                    "ecpfVoterRegInscricao", "ecpfVoterRegZona", "ecpfVoterRegSecao",
                                    "ecpfVoterRegMunicipio"};
// Eight names, matched by index with the expected company vector; the two person-only voter and
// CEI names have no company counterparts except "ecnpjCei".
const char* const kCompanyTexts[] = {"ecnpjBirthDate", "ecnpjCpf", "ecnpjPisPasep", "ecnpjRg", "ecnpjExpedidor",
                                     "ecnpjRepresentativeName", "ecnpjCnpj", "ecnpjCei"};

// Waits until the private-key check of the shown certificate has answered.
QString settledPrivateKey(Model& model) {
    // EXPECT rather than ASSERT: on a timeout the caller still compares the text then shown, so
    // the failure reports the value that remained.
    EXPECT_TRUE(waitUntil([&] { return text(model, "privateKey") != "<em>Aguarde...</em>"; }));
    return text(model, "privateKey");
}

// The signer certificate and content of a Base64 SignedData, as the command
// line sees them when it verifies the signature against the test root.
struct CommandLineVerification {
    // Stays -1 if the command never ran; 0 is openssl's exit status for a signature that verified
    // against the chain.
    int status = -1;
    std::string content;
    std::string signerSubject;
    std::string structure;  // the SignedData as the command line prints it
};

// The intermediate and root go into the CA file, so the signer certificate's chain ends at the
// test root. "-purpose any" keeps the certificate's key usages from failing the check. "2>&1" puts
// openssl's errors into the output that ADD_FAILURE reports. Only when verification succeeds are
// the written content, the printed structure and the signer subject read back.
CommandLineVerification verifyWithOpenSsl(const QString& base64, const std::filesystem::path& folder) {
    const std::vector<unsigned char> der = signer::base64Decode(base64.toStdString());
    writeFile(folder / "signature.der", std::string(der.begin(), der.end()));
    writeChainPem(folder / "chain.pem", {&testPki().intermediate(), &testPki().root()});
    const std::string dir = folder.string();
    CommandLineVerification out;
    const CommandResult verified = runCommand("openssl cms -verify -inform DER -in '" + dir + "/signature.der' -CAfile '" + dir +
                            "/chain.pem' -purpose any -out '" + dir +
                            "/content.txt' -signer '" + dir + "/signer.pem' 2>&1");
    out.status = verified.status;
    // A non-fatal failure, so the caller's own checks on status and content still run and report.
    if (out.status != 0) ADD_FAILURE() << verified.output;
    if (out.status == 0) {
        out.content = readFile(folder / "content.txt");
        out.structure = runCommand("openssl cms -cmsout -print -inform DER -in '" + dir + "/signature.der'").output;
        out.signerSubject = runCommand("openssl x509 -noout -subject -nameopt RFC2253 -in '" + dir + "/signer.pem'").output;
    }
    return out;
}

// Worked cases: an 8-digit date "15031980" becomes "15/03/1980", and any other length, empty
// included, is returned unchanged. CPF is left-padded to 11 digits ("2345678909" to
// "023.456.789-09", "" to all zeros), and CNPJ to 14 digits. Stripping leading zeros turns "000"
// into "" but keeps trailing zeros ("1200"). Each raw value is streamed with its check so a
// failure names its case.
TEST(CertificateDetailFormatting, HolderFieldsAreShownInTheirUsualForms) {
    const std::map<std::string, std::string> dates{{"15031980", "15/03/1980"}, {"1503198", "1503198"}, {"", ""},
                                                   {"150319800", "150319800"}};
    for (const auto& [raw, shown] : dates) EXPECT_EQ(Model::formatDate(raw), shown) << raw;
    const std::map<std::string, std::string> cpfs{
        {"12345678909", "123.456.789-09"}, {"2345678909", "023.456.789-09"}, {"", "000.000.000-00"}};
    for (const auto& [raw, shown] : cpfs) EXPECT_EQ(Model::formatCpf(raw), shown) << raw;
    const std::map<std::string, std::string> cnpjs{
        {"11222333000181", "11.222.333/0001-81"}, {"1222333000181", "01.222.333/0001-81"}, {"", "00.000.000/0000-00"}};
    for (const auto& [raw, shown] : cnpjs) EXPECT_EQ(Model::formatCnpj(raw), shown) << raw;
    const std::map<std::string, std::string> rgs{
        {"000000012345678", "12345678"}, {"000", ""}, {"", ""}, {"1200", "1200"}};
    for (const auto& [raw, shown] : rgs) EXPECT_EQ(Model::stripLeadingZeros(raw), shown) << raw;
}

using CertificateDetailModelTest = CertificateStoreTest;

// The fingerprint is passed upper-case with colons, which the model must still find. chainUpdated
// echoes the string exactly as given, while the "fingerprint" property shows the stored form.
// Right after updateDetail returns, the key line still shows the waiting text, so only the key
// check runs later. The stamp reads "(Desconhecido)" because a default model has no known-root
// entry for the test root.
TEST_F(CertificateDetailModelTest, APersonCertificateShowsItsDetailsHolderAndKey) {
    const TestPki& pki = testPki();
    installWithKey(pki.person());
    Model model;
    QSignalSpy chain(&model, &Model::chainUpdated);
    const QString asPicked = fingerprintOf(pki.person()).toUpper().replace(' ', ':');
    model.updateDetail(asPicked);

    EXPECT_EQ(text(model, "privateKey"), "<em>Aguarde...</em>");
    ASSERT_EQ(chain.count(), 1);
    EXPECT_EQ(chain.at(0).at(0).toString(), asPicked);
    const auto detail = certificateOf(pki.person()).getDetail();
    // The subject name carries the CPF after a colon.
    EXPECT_EQ(text(model, "issuedTo"), "JOAO DA SILVA TESTE:12345678909");
    EXPECT_EQ(text(model, "issuedBy"), QString::fromStdString(certificateOf(pki.intermediate()).getNameEntry()));
    EXPECT_EQ(text(model, "serialNumber"), QString::fromStdString(detail->serial));
    EXPECT_EQ(text(model, "validSince"), QString::fromStdString(detail->validity.getBeginString("%d/%m/%Y")));
    EXPECT_EQ(text(model, "validUntil"), QString::fromStdString(detail->validity.getEndString("%d/%m/%Y")));
    EXPECT_EQ(text(model, "email"), icp::kPersonEmail);
    EXPECT_EQ(text(model, "keyUsages"),
              "Digital Signature\nNon-Repudiation\nKey Encipherment\nTLS Web Client Authentication\nE-mail Protection");
    // Policies are shown in certificate order, joined by a newline. The verification panel instead
    // sorts them and joins them with "<br>".
    EXPECT_EQ(text(model, "policies"), policyText(icp::kPolicyA1) + "\n" + policyText(icp::kPolicyA3));
    EXPECT_EQ(text(model, "fingerprint"), fingerprintOf(pki.person()));
    EXPECT_EQ(text(model, "stamp"), "(Desconhecido)");
    EXPECT_TRUE(flag(model, "ecpf"));
    EXPECT_FALSE(flag(model, "ecnpj"));
    const std::vector<QString> person{"15/03/1980", "123.456.789-09", icp::kPisPasep, "1234567890", icp::kExpedidor,
                                      icp::kCei, icp::kVoterInscricao, icp::kVoterZona, icp::kVoterSecao,
                                      icp::kVoterMunicipio};
    for (std::size_t i = 0; i < person.size(); ++i) EXPECT_EQ(text(model, kPersonTexts[i]), person[i]) << kPersonTexts[i];

    EXPECT_EQ(settledPrivateKey(model), "SIM");
}

// The signature-test panel shows the company block whenever the person flag
// is false, so no holder of an earlier certificate may remain.
TEST_F(CertificateDetailModelTest, EachCertificateShowsOnlyItsOwnHolder) {
    const TestPki& pki = testPki();
    installWithKey(pki.person());
    put("MY", pki.company());
    put("AddressBook", pki.expired());
    Model model;

    model.updateDetail(fingerprintOf(pki.person()));
    model.updateDetail(fingerprintOf(pki.company()));
    EXPECT_FALSE(flag(model, "ecpf"));
    EXPECT_TRUE(flag(model, "ecnpj"));
    for (const char* property : kPersonTexts) EXPECT_EQ(text(model, property), "") << property;
    const std::vector<QString> company{"15/03/1980", "987.654.321-00", icp::kPisPasep, "1234567890", icp::kExpedidor,
                                       icp::kCompanyName, "11.222.333/0001-81", icp::kCompanyCei};
    for (std::size_t i = 0; i < company.size(); ++i)
        EXPECT_EQ(text(model, kCompanyTexts[i]), company[i]) << kCompanyTexts[i];
    EXPECT_EQ(settledPrivateKey(model), "NÃO");

    model.updateDetail(fingerprintOf(pki.expired()));
    EXPECT_FALSE(flag(model, "ecpf"));
    EXPECT_FALSE(flag(model, "ecnpj"));
    for (const char* property : kCompanyTexts) EXPECT_EQ(text(model, property), "") << property;
    EXPECT_EQ(text(model, "issuedTo"), "Velko Test Expired");
    EXPECT_EQ(settledPrivateKey(model), "NÃO");
}

// Key checks run one at a time, newest request next: by the time the answer
// for the certificate shown arrives, the earlier one has arrived too.
TEST_F(CertificateDetailModelTest, ALateKeyAnswerForAnEarlierCertificateIsIgnored) {
    const TestPki& pki = testPki();
    installWithKey(pki.person());
    put("MY", pki.company());
    Model model;
    model.updateDetail(fingerprintOf(pki.person()));  // has a key; its answer comes after the next pick
    model.updateDetail(fingerprintOf(pki.company()));
    std::vector<QString> shown;
    QObject::connect(&model, &Model::detailsChanged, [&] { shown.push_back(text(model, "privateKey")); });
    EXPECT_EQ(settledPrivateKey(model), "NÃO");
    EXPECT_EQ(shown, std::vector<QString>{"NÃO"});
}

// The three absent forms are a real but uninstalled certificate, an empty string and non-hex text.
// Each empties the panel and emits detailsChanged once, so the spy counts 3, and none announces a
// chain.
TEST_F(CertificateDetailModelTest, AFingerprintNotInTheStoresEmptiesThePanel) {
    installWithKey(testPki().person());
    Model model;
    model.updateDetail(fingerprintOf(testPki().person()));
    QSignalSpy details(&model, &Model::detailsChanged);
    QSignalSpy chain(&model, &Model::chainUpdated);
    for (const QString& absent : {fingerprintOf(testPki().company()), QString(), QStringLiteral("zz")}) {
        model.updateDetail(absent);
        for (const char* property : {"issuedTo", "issuedBy", "fingerprint", "privateKey", "stamp", "ecpfCpf"})
            EXPECT_EQ(text(model, property), "") << property;
        EXPECT_FALSE(flag(model, "ecpf"));
    }
    EXPECT_EQ(details.count(), 3);
    EXPECT_EQ(chain.count(), 0);
    // The answer of the check started for the person belongs to nothing shown
    // now: it arrives before the next check's and changes nothing.
    std::vector<QString> shown;
    QObject::connect(&model, &Model::detailsChanged, [&] { shown.push_back(text(model, "privateKey")); });
    model.updateDetail(fingerprintOf(testPki().person()));
    EXPECT_EQ(settledPrivateKey(model), "SIM");
    // The waiting text comes from this pick, and "SIM" comes from this pick's own check. The stale
    // answer from the first pick added no entry between them.
    EXPECT_EQ(shown, (std::vector<QString>{"<em>Aguarde...</em>", "SIM"}));
}

// The known-root table maps the test root's fingerprint to the ICP-Brasil family, which turns the
// stamp into "ICP-Brasil". signAndVerify returns while the work runs, with the flag set and a wait
// cursor pushed. When it ends, the override stack is empty again. The non-ASCII text checks that
// the signed bytes compare equal to the expected text in openssl's output, and the printed
// structure shows a SHA-1 digest.
TEST_F(CertificateDetailModelTest, TheSignatureTestSignsWithTheShownCertificateAndVerifies) {
    const TestPki& pki = testPki();
    installWithKey(pki.person());
    const std::string rootFingerprint = certificateOf(pki.root()).getFingerprint();
    Model model(signer::KnownRootTable{{rootFingerprint, {"test root", signer::RootFamilyIcpBrasil}}}, nullptr);
    model.updateDetail(fingerprintOf(pki.person()));
    EXPECT_EQ(text(model, "stamp"), "ICP-Brasil");

    model.signAndVerify(QStringLiteral("Texto de teste ção"));
    EXPECT_TRUE(flag(model, "signingInBackground"));
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    ASSERT_TRUE(waitUntil([&] { return !flag(model, "signingInBackground"); }));
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

    EXPECT_TRUE(flag(model, "signSuccess")) << text(model, "errorMessage").toStdString();
    EXPECT_FALSE(flag(model, "signError"));
    EXPECT_EQ(text(model, "stampVerification"), "ICP-Brasil");
    // Here the policies come sorted and joined with "<br>", so min and max of the two expected
    // texts give the order.
    EXPECT_EQ(text(model, "policiesVerification"),
              std::min(policyText(icp::kPolicyA1), policyText(icp::kPolicyA3)) + "<br>" +
                  std::max(policyText(icp::kPolicyA1), policyText(icp::kPolicyA3)));
    const CommandLineVerification checked = verifyWithOpenSsl(text(model, "signMessage"), root_.path());
    EXPECT_EQ(checked.status, 0);
    EXPECT_EQ(checked.content, "Texto de teste ção");
    EXPECT_NE(checked.structure.find("algorithm: sha1 "), std::string::npos) << checked.structure;
    EXPECT_NE(checked.signerSubject.find("JOAO DA SILVA TESTE"), std::string::npos) << checked.signerSubject;
}

// An empty text is refused before any work starts. signingInBackgroundChanged still fires twice,
// once for setting the flag and once for clearing it, and the cursor ends unchanged.
TEST_F(CertificateDetailModelTest, AnEmptyTextIsRefusedWithoutLeavingTheCursorBusy) {
    Model model;
    QSignalSpy running(&model, &Model::signingInBackgroundChanged);
    model.signAndVerify(QString());
    EXPECT_EQ(running.count(), 2);
    EXPECT_FALSE(flag(model, "signingInBackground"));
    EXPECT_TRUE(flag(model, "signError"));
    EXPECT_EQ(text(model, "errorMessage"), "Não há texto a ser assinado!");
    EXPECT_FALSE(flag(model, "signSuccess"));
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    // The screens may write the flag themselves; the cursor follows it once.
    model.setProperty("signingInBackground", true);
    model.setProperty("signingInBackground", false);
    model.signingStatus();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// The renewal sends signMessage whenever signSuccess holds right after sign():
// neither may survive from an earlier test.
TEST_F(CertificateDetailModelTest, NoSignatureOutlivesTheTestThatMadeIt) {
    const TestPki& pki = testPki();
    installWithKey(pki.person());
    put("MY", pki.company());  // no key: its signature fails
    Model model;
    model.updateDetail(fingerprintOf(pki.person()));
    model.sign();
    ASSERT_TRUE(flag(model, "signSuccess")) << text(model, "errorMessage").toStdString();
    const CommandLineVerification renewal = verifyWithOpenSsl(text(model, "signMessage"), root_.path());
    EXPECT_EQ(renewal.status, 0);
    EXPECT_EQ(renewal.content, qavclient::textToSign("VelkoInstaller"));
    EXPECT_EQ(text(model, "stampVerification"), "");

    model.updateDetail(fingerprintOf(pki.company()));
    model.sign();
    EXPECT_FALSE(flag(model, "signSuccess"));
    EXPECT_EQ(text(model, "signMessage"), "");
    EXPECT_TRUE(flag(model, "signError"));
    EXPECT_FALSE(text(model, "errorMessage").isEmpty());

    // A background test clears the last result at once, and a renewal
    // signature asked for while it runs is refused rather than overwritten.
    model.updateDetail(fingerprintOf(pki.person()));
    model.sign();
    ASSERT_TRUE(flag(model, "signSuccess"));
    // Starting a background test clears signSuccess and signMessage at once. A sign() during the
    // run is refused with a message, and the success seen at the end comes from the background
    // test.
    model.signAndVerify(QStringLiteral("primeiro"));
    EXPECT_FALSE(flag(model, "signSuccess"));
    EXPECT_EQ(text(model, "signMessage"), "");
    model.sign();
    EXPECT_FALSE(flag(model, "signSuccess"));
    EXPECT_EQ(text(model, "errorMessage"), "Aguarde o fim do teste de assinatura em andamento.");
    ASSERT_TRUE(waitUntil([&] { return !flag(model, "signingInBackground"); }));
    EXPECT_TRUE(flag(model, "signSuccess"));
}

// Both holders have keys, so the certificate used can be told apart. The pick and the second test
// made during the run leave the result as "primeiro" signed by the person. The spy counts only the
// first test's start and end.
TEST_F(CertificateDetailModelTest, ARunningTestKeepsItsCertificateAndRefusesASecondOne) {
    const TestPki& pki = testPki();
    installWithKey(pki.person());
    installWithKey(pki.company());
    Model model;
    model.updateDetail(fingerprintOf(pki.person()));
    QSignalSpy running(&model, &Model::signingInBackgroundChanged);
    model.signAndVerify(QStringLiteral("primeiro"));
    // Neither another pick nor a second test changes the one that runs.
    model.updateDetail(fingerprintOf(pki.company()));
    model.signAndVerify(QStringLiteral("segundo"));
    ASSERT_TRUE(waitUntil([&] { return !flag(model, "signingInBackground"); }));
    ASSERT_TRUE(flag(model, "signSuccess")) << text(model, "errorMessage").toStdString();
    const CommandLineVerification checked = verifyWithOpenSsl(text(model, "signMessage"), root_.path());
    EXPECT_EQ(checked.content, "primeiro");
    EXPECT_NE(checked.signerSubject.find("JOAO DA SILVA TESTE"), std::string::npos) << checked.signerSubject;
    EXPECT_EQ(running.count(), 2);  // the refused test announced nothing
}

// The model is destroyed while its key check and signature test may still be running. This is
// repeated three times, and each time the destruction must leave no wait cursor pushed.
TEST_F(CertificateDetailModelTest, DestroyingTheModelWaitsForItsWorkers) {
    installWithKey(testPki().person());
    for (int i = 0; i < 3; ++i) {
        auto model = std::make_unique<Model>();
        model->updateDetail(fingerprintOf(testPki().person()));
        model->signAndVerify(QStringLiteral("ao sair"));
        model.reset();
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    }
}

}  // namespace
}  // namespace velko::test::gui
