// The issuing model's own decisions: the order lookup and its errors, the
// device choice, the checks made before a task starts, the cursor, and where
// the issued file goes.

#include <thread>

#include <QCursor>
#include <QGuiApplication>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "gui/DesktopFolder.h"
#include "gui/HardwareModel.h"
#include "gui/IssuingOrderModel.h"
#include "gui/IssuingProcess.h"
#include "tests/gui/IssuingTestSupport.h"
#include "tests/support/TempDir.h"

namespace velko::test {
namespace {

// Path of the order lookup on the fake server; requestsFor selects the recorded requests made to
// it.
const std::string kLookupPath = "/cliente/emissao/iniciar";

// Runs on IssuingFixture's model, server and wizard watcher under its own suite name.
class IssuingLookup : public IssuingFixture {};

TEST_F(IssuingLookup, SoftwareOrderShowsItsHolderAndTargets) {
    lookUp(kSoftware);
    EXPECT_EQ(model.error(), "");
    EXPECT_EQ(model.name(), QString::fromUtf8("João da Silva"));
    EXPECT_EQ(model.cpf(), "12345678909");
    EXPECT_EQ(model.productDescription(), "e-CPF A1 (1 ano)");
    EXPECT_TRUE(model.willIssueAtFile());
    EXPECT_TRUE(model.willIssueAtSystem());
    EXPECT_FALSE(model.willIssueAtHardware());
    EXPECT_FALSE(model.willRenew());
    // One lookup toggles the busy flag on and then off, and moves the wizard forward once.
    EXPECT_EQ(wizard.processing(), (std::vector<bool>{true, false}));
    EXPECT_EQ(wizard.advances(), 1);
}

TEST_F(IssuingLookup, OrderCodeIsCheckedBeforeAnythingIsSent) {
    const QString digitsOnly = QString::fromUtf8("O Código de Pedido deve ter apenas dígitos.");
    // Letters, a minus, an inner space and a sign alone all get the digits-only text; only an
    // empty code gets the required-field text.
    const std::pair<QString, QString> cases[] = {
        {"", QString::fromUtf8("Código do pedido é obrigatório.")},
        {"12a", digitsOnly},
        {"-12", digitsOnly},
        {"1 2", digitsOnly},
        {"+", digitsOnly},
        {"18446744073709551616", digitsOnly},  // one past the largest order number
    };
    for (const auto& [code, message] : cases) {
        SCOPED_TRACE(code.toStdString());
        model.getOrderDetail(code, "1111", "2222");
        ASSERT_TRUE(waitUntilIdle(model));
        EXPECT_EQ(model.error(), message);
    }
    // No request reached the server and the wizard never moved, so every refusal happens before
    // anything is sent.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(wizard.advances(), 0);
}

TEST_F(IssuingLookup, PlusSignAndCodeDecorationsAreAccepted) {
    lookUp(kSoftware);
    // "+1001" is read as order 1001, and the spaces, dashes and tab around the codes are dropped,
    // leaving 1111 and 2222.
    model.getOrderDetail("+1001", "  11-11 ", "2-2-2-2\t");
    ASSERT_TRUE(waitUntilIdle(model));
    EXPECT_EQ(model.error(), "");
    // Index 0 belongs to the earlier lookUp(kSoftware); index 1 is the decorated lookup.
    const auto lookups = requestsFor(kLookupPath);
    ASSERT_EQ(lookups.size(), 2u);
    EXPECT_EQ(lookups[1].json["ped_cli"].asUInt64(), kSoftware);
    const auto authentications = requestsFor("/cliente/emissao/passo/2");
    ASSERT_EQ(authentications.size(), 2u);
    EXPECT_EQ(authentications[1].json["pin1"], "1111");
    EXPECT_EQ(authentications[1].json["pin2"], "2222");
}

TEST_F(IssuingLookup, FailuresBecomeTheErrorText) {
    lookUp(kHardware);
    // The server's texts are shown as rich text: they arrive escaped.
    server.replyOnce(kLookupPath, CannedReply::erroObject("\t<b>Pedido</b> & inv\xC3\xA1lido "));
    lookUp(kSoftware);
    EXPECT_EQ(model.error(), QString::fromUtf8("Resposta do QAV: &lt;b&gt;Pedido&lt;/b&gt; &amp; inválido"));

    // An HTTP 500 becomes a <br>-separated text with the status code and the body.
    server.replyOnce(kLookupPath, CannedReply::httpStatus(500, "oops"));
    lookUp(kSoftware);
    EXPECT_EQ(model.error(), "Erro de HTTP<br>Status Code : 500<br>Resposta textual : oops<br>");

    // A failed lookup keeps what the last good one showed.
    EXPECT_TRUE(model.willIssueAtHardware());
    EXPECT_EQ(model.name(), QString::fromUtf8("João da Silva"));
    // Still one advance: only the first successful lookup moved the wizard.
    EXPECT_EQ(wizard.advances(), 1);
}

TEST_F(IssuingLookup, UnknownCertificateTypeNamesItsException) {
    lookUp(kHardware);
    Json::Value params(Json::objectValue);
    params["pedId"] = "1001";
    params["nome"] = "Fulano";
    params["tipoCertificado"] = "software";
    // Step 3's answer is replaced after the server handled it, with a certificate type the model
    // rejects; the error gives the exception's class name and message.
    server.replyAfterHandlingOnce("/cliente/emissao/passo/3", CannedReply::params(params));
    lookUp(kSoftware);
    EXPECT_EQ(model.error(), "(velko::gui::InvalidOptionException) Invalid Option");
    // The targets stay as the hardware order set them.
    EXPECT_TRUE(model.willIssueAtHardware());
    EXPECT_FALSE(model.willIssueAtFile());
}

TEST(IssuingLookupOffline, UnreachableServerGivesTheConnectionText) {
    // Port 1 on loopback refuses connections; the lookup must end with the connection text and the
    // busy flag off.
    ScopedIssuanceSettings settings("http://127.0.0.1:1");
    IssuingOrderModel model;
    model.getOrderDetail("1001", "1111", "2222");
    ASSERT_TRUE(waitUntilIdle(model));
    EXPECT_EQ(model.error(),
              QString::fromUtf8("Não foi possível se conectar ao QAV. Verifique a sua conexão à internet."));
    EXPECT_FALSE(model.processingInBackground());
}

TEST_F(IssuingLookup, WillRenewFollowsEachLookup) {
    QSignalSpy renewSignals(&model, &IssuingOrderModel::willRenewChanged);
    // A renewal lookup with empty codes skips the step 2 authentication entirely.
    lookUp(kRenewal, "", "");
    EXPECT_EQ(model.error(), "");
    EXPECT_TRUE(model.willRenew());
    EXPECT_EQ(model.name(), "");  // the renewal's answer brings the holder
    EXPECT_TRUE(requestsFor("/cliente/emissao/passo/2").empty());
    EXPECT_EQ(wizard.advances(), 1);

    lookUp(kSoftware);
    EXPECT_FALSE(model.willRenew());
    // Two signals: one into renewal and one back out of it.
    EXPECT_EQ(renewSignals.count(), 2);
}

TEST_F(IssuingLookup, RenewalAnswerFillsTheOrder) {
    lookUp(kRenewal, "", "");
    model.startRenewalSignature();
    // Signed with the holder certificate the fake server issued for the renewal order; the name
    // and targets then come from the renewal answer.
    model.certificateRenewalSign(QString::fromStdString(renewalSignature(issuance::holderCertificate(order(kRenewal)))));
    model.endRenewalSignature();
    EXPECT_EQ(model.error(), "");
    EXPECT_EQ(model.name(), QString::fromUtf8("João da Silva"));
    EXPECT_TRUE(model.willIssueAtFile());
    EXPECT_TRUE(model.willIssueAtSystem());
    EXPECT_FALSE(model.processingRenewalInBackground());
}

TEST_F(IssuingLookup, RenewalSignedByAnyoneElseIsRefused) {
    CertOptions outsider;
    outsider.subject = issuance::holderSubject(order(kRenewal));
    outsider.subjectAltNames = issuance::holderAltNames(order(kRenewal));
    const TestCert signers[] = {
        TestPki::instance().company(),  // chained to the authority, but not the order's holder
        issue(outsider),                // the holder's data, but not issued by the authority
    };
    for (const TestCert& signer : signers) {
        SCOPED_TRACE(signer.subjectLine());
        lookUp(kRenewal, "", "");
        model.certificateRenewalSign(QString::fromStdString(renewalSignature(signer)));
        // The server refuses both signers with the same prefix, and the order stays empty: no name
        // and no file target.
        EXPECT_TRUE(model.error().startsWith(
            QString::fromUtf8("Resposta do QAV: Assinatura de renovação inválida")))
            << model.error().toStdString();
        EXPECT_EQ(model.name(), "");
        EXPECT_FALSE(model.willIssueAtFile());
    }
}

class IssuingDeviceChoice : public ::testing::Test {
protected:
    IssuingOrderModel model;
};

TEST_F(IssuingDeviceChoice, DetectionBecomesNameTypeAndError) {
    struct Case {
        const char* label;
        void (*adjust)(HardwareModel&);
        QString name;
        QString type;
        QString error;
    };
    // Each case changes one field of a usable device. The name is manufacturer " - " model,
    // HTML-escaped: "A&B" becomes "A&amp;B". An unknown kind gives an empty type but no error.
    const Case cases[] = {
        {"usable token", [](HardwareModel&) {}, "A&amp;B - &lt;X&gt;", "Token", ""},
        {"smart card", [](HardwareModel& d) { d.type = HardwareModel::Smartcard; }, "A&amp;B - &lt;X&gt;",
         QString::fromUtf8("Cartão Inteligente"), ""},
        {"not initialized", [](HardwareModel& d) { d.initialized = false; }, "A&amp;B - &lt;X&gt;", "Token",
         QString::fromUtf8("O Token não está inicializado ou não é reconhecível.")},
        {"blocked", [](HardwareModel& d) { d.blocked = true; }, "A&amp;B - &lt;X&gt;", "Token",
         QString::fromUtf8("O Token está bloqueado.")},
        {"no V2", [](HardwareModel& d) { d.supportsV2 = false; }, "A&amp;B - &lt;X&gt;", "Token",
         QString::fromUtf8("O Token não suporta certificados V2.")},
        {"unknown kind", [](HardwareModel& d) { d.type = HardwareModel::Unknown; }, "A&amp;B - &lt;X&gt;", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto device = usableDevice("/nowhere/module.so", "A&B", "<X>");
        c.adjust(*device);
        QSignalSpy detected(&model, &IssuingOrderModel::hardwareDetectedChanged);
        QSignalSpy errors(&model, &IssuingOrderModel::errorChanged);
        model.setHardware(device.release());
        EXPECT_EQ(model.hardwareName(), c.name);
        EXPECT_EQ(model.hardwareType(), c.type);
        EXPECT_EQ(model.error(), c.error);
        // One shared model serves all cases, yet each setHardware emits both signals exactly once,
        // even when the error stays empty.
        EXPECT_EQ(detected.count(), 1);
        EXPECT_EQ(errors.count(), 1);
    }
}

TEST_F(IssuingDeviceChoice, NoDeviceOrSeveralAreErrorsThatKeepTheLastName) {
    model.setHardware(usableDevice("/m.so", "Velko", "Token").release());
    model.setHardware(nullptr);
    EXPECT_EQ(model.error(), "Nenhum dispositivo conectado.");
    // A default HardwareModel counts as no device, just like null.
    model.setHardware(new HardwareModel);
    EXPECT_EQ(model.error(), "Nenhum dispositivo conectado.");
    auto several = usableDevice("", "", "");
    several->type = HardwareModel::Ambiguous;
    model.setHardware(several.release());
    EXPECT_TRUE(model.error().startsWith(QString::fromUtf8("Encontrado mais de um dispositivo (token ou cartão).<br>")));
    // The name still shows the last usable device; the empty and ambiguous ones do not replace it.
    EXPECT_EQ(model.hardwareName(), "Velko - Token");

    // Nothing to issue on: refused before any task starts.
    model.emitOnHardware("1234");
    // With only the ambiguous device, emitOnHardware starts no task.
    EXPECT_FALSE(model.processingInBackground());
    model.setHardware(nullptr);
    model.emitOnHardware("1234");
    EXPECT_EQ(model.error(), "Nenhum dispositivo conectado.");
    EXPECT_FALSE(model.processingInBackground());
}

// Stands in for the analysis model: it hands its detections over from its worker.
class AnalysisSource : public QObject {
    Q_OBJECT
signals:
    // Carries a device made on a worker thread, as the analysis side hands it over.
    void hardwareFound(HardwareModel* hardwareModel);
};

TEST(IssuingDeviceHandOver, DevicesFromOtherThreadsAreTakenOnTheModelsThread) {
    AnalysisSource analysis;
    // Built with the source, so devices emitted on hardwareFound reach the model.
    IssuingOrderModel model(&analysis);
    QSignalSpy detected(&model, &IssuingOrderModel::hardwareDetectedChanged);
    std::thread worker([&] {
        emit analysis.hardwareFound(usableDevice("/a.so", "Analise", "Um").release());
        model.setHardware(usableDevice("/b.so", "Direto", "Dois").release());
    });
    worker.join();
    EXPECT_EQ(model.hardwareName(), "");  // nothing yet: both wait for the model's thread
    while (detected.count() < 2) ASSERT_TRUE(detected.wait(10000));
    EXPECT_EQ(model.hardwareName(), "Direto - Dois");
}

TEST(IssuingDetection, FailedDetectionIsAnError) {
    // No catalogue can be fetched from a closed port.
    ScopedEnv base("VELKO_DOWNLOAD_BASE_URL", std::string("http://127.0.0.1:1"));
    IssuingOrderModel model;
    WizardWatcher wizard(model);
    // Detection fails because the catalogue cannot be fetched; the error keeps a fixed prefix and
    // the wizard does not move.
    model.detectHardware();
    ASSERT_TRUE(waitUntilIdle(model));
    EXPECT_TRUE(model.error().startsWith(QString::fromUtf8("Não foi possível detectar o dispositivo: ")))
        << model.error().toStdString();
    EXPECT_EQ(wizard.advances(), 0);
}

TEST(IssuingStarts, ChecksMadeBeforeATaskStarts) {
    IssuingOrderModel model;
    WizardWatcher wizard(model);
    const std::tuple<QString, QString, QString> cases[] = {
        {"", "abc", "Obrigatório digitar as senhas"},
        {"abc", "", "Obrigatório digitar as senhas"},
        {"abc", "ABC", "As senhas não são iguais"},
    };
    // The password checks are synchronous: each sets the error without touching the busy flag.
    for (const auto& [first, second, message] : cases) {
        model.emitOnAFile(first, second);
        EXPECT_EQ(model.error(), message);
    }
    EXPECT_TRUE(wizard.processing().empty());

    // No file issuance left an archive: the task ends with an error.
    model.emitOnSystem();
    ASSERT_TRUE(waitUntilIdle(model));
    EXPECT_EQ(model.error(), QString::fromUtf8("Nenhum certificado emitido em arquivo aguarda a instalação no sistema."));
    EXPECT_EQ(wizard.processing(), (std::vector<bool>{true, false}));
    EXPECT_EQ(wizard.advances(), 0);
}

TEST(IssuingStarts, ResetClearsWhatTheScreensShow) {
    IssuingOrderModel model;
    model.setName("Fulano");
    model.setWillRenew(true);
    model.setWillIssueAtFile(true);
    model.setHardware(usableDevice("/m.so").release());
    model.setError("falhou");
    // The spies are attached after the set-up, so only resetAll's own signals count, once each.
    QSignalSpy errors(&model, &IssuingOrderModel::errorChanged);
    QSignalSpy detected(&model, &IssuingOrderModel::hardwareDetectedChanged);
    model.resetAll();
    EXPECT_EQ(model.name(), "");
    EXPECT_FALSE(model.willRenew());
    EXPECT_FALSE(model.willIssueAtFile());
    EXPECT_EQ(model.hardwareName(), "");
    EXPECT_FALSE(model.hasError());
    EXPECT_EQ(errors.count(), 1);
    EXPECT_EQ(detected.count(), 1);
}

TEST(IssuingCursor, WaitCursorFollowsTheBusyFlagsAndPopsOnlyItsOwn) {
    IssuingOrderModel model;
    // An outside cursor is pushed first, so the test can see that the model pops only the wait
    // cursors it pushed.
    QGuiApplication::setOverrideCursor(QCursor(Qt::PointingHandCursor));
    model.setProcessingInBackground(true);
    model.startRenewalSignature();
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    model.setProcessingInBackground(false);
    model.endRenewalSignature();
    // The second endRenewalSignature finds no renewal in progress and must leave the outside
    // cursor in place.
    model.endRenewalSignature();
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::PointingHandCursor);
    // Removes the test's own cursor, leaving the stack empty for later tests.
    QGuiApplication::restoreOverrideCursor();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(IssuedFile, NameKeepsTheHolderInsideTheFolder) {
    // Worked cases: separators and control characters vanish, leading dots go, inner dot runs
    // shrink to one ("a\..\b/../c" gives "a.b.c"), and a 300-character name is cut to 100 before
    // the order number and date.
    const std::pair<std::string, QString> cases[] = {
        {"FULANO DE TAL", "FULANO DE TAL (Ped. 98765) 2016-03-07"},
        {"Jo\xC3\xA3o Ac\xC3\xA1\x63io", QString::fromUtf8("João Acácio (Ped. 98765) 2016-03-07")},
        {"../../etc/passwd", "etcpasswd (Ped. 98765) 2016-03-07"},
        {"a\\..\\b/../c", "a.b.c (Ped. 98765) 2016-03-07"},
        {"....", " (Ped. 98765) 2016-03-07"},
        {".oculto", "oculto (Ped. 98765) 2016-03-07"},
        {"tab\there\nnew", "tabherenew (Ped. 98765) 2016-03-07"},
        {std::string(300, 'x'), QString(100, 'x') + " (Ped. 98765) 2016-03-07"},
    };
    for (const auto& [nome, expected] : cases) {
        EXPECT_EQ(gui::issuedFileBaseName(nome, 98765, "2016-03-07"), expected) << nome;
    }
}

TEST(IssuedFile, DesktopComesFromTheUserDirs) {
    TempDir home("desktop-home");
    ScopedEnv homeEnv("HOME", home.path().string());
    // With XDG_CONFIG_HOME unset, user-dirs.dirs is read from HOME/.config.
    ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    const auto userDirs = home.path() / ".config" / "user-dirs.dirs";
    std::filesystem::create_directories(userDirs.parent_path());
    // An empty file falls back to HOME/Desktop, $HOME expands, and absolute paths are kept.
    // Escaped quotes are unescaped and CRLF is tolerated. A relative path, a commented line or
    // $HOMEX falls back to the default, and the last assignment wins.
    const std::pair<std::string, std::filesystem::path> cases[] = {
        {"", home.path() / "Desktop"},
        {"XDG_DESKTOP_DIR=\"$HOME/\xC3\x81rea de Trabalho\"\n", home.path() / "\xC3\x81rea de Trabalho"},
        {"XDG_DESKTOP_DIR=\"/srv/mesa\"\n", "/srv/mesa"},
        {"XDG_DESKTOP_DIR=\"$HOME\"\n", home.path()},
        {"XDG_DESKTOP_DIR=\"$HOME/a \\\"b\\\"\"\r\n", home.path() / "a \"b\""},
        {"XDG_DESKTOP_DIR=\"relativo\"\n", home.path() / "Desktop"},
        {"# XDG_DESKTOP_DIR=\"/comentado\"\n", home.path() / "Desktop"},
        {"XDG_DESKTOP_DIR=\"$HOME/um\"\nXDG_DESKTOP_DIR=\"$HOME/dois\"\n", home.path() / "dois"},
        {"XDG_DESKTOP_DIR=\"$HOMEX/um\"\n", home.path() / "Desktop"},
    };
    for (const auto& [content, expected] : cases) {
        writeFile(userDirs, content);
        EXPECT_EQ(gui::desktopFolder(), expected) << content;
    }
    // XDG_CONFIG_HOME now points where no user-dirs.dirs exists, so the file under HOME is ignored
    // and the default is used.
    ScopedEnv ownConfig("XDG_CONFIG_HOME", (home.path() / "outra").string());
    EXPECT_EQ(gui::desktopFolder(), home.path() / "Desktop");
}

}  // namespace
}  // namespace velko::test

#include "IssuingOrderModelTest.moc"
