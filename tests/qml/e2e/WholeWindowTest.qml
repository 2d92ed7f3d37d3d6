import QtQuick 2.15
import QtTest 1.2

// The program's window over its own models, used as a user would: the steps
// run in the order of their names, on one window, against the demo machine,
// the fake issuance server and the demo's SoftHSM2 token. Each step starts
// from the certificate list as the tab shows it when entered, and fails on
// any warning written while it ran.
TestCase {
    name: "WholeWindow"
    when: windowShown

    property var window: null
    readonly property string work: e2e.env("VELKO_E2E_WORK")
    readonly property string home: e2e.env("HOME")
    readonly property string desktop: home + "/Desktop"
    readonly property string authority: work + "/issuer/authority.pem"
    readonly property string holderName: "João da Silva"
    readonly property string holderSubject: "João da Silva:12345678909"
    // The emission codes of the demo's orders.
    readonly property string code1: "1111"
    readonly property string code2: "2222"
    readonly property string tokenPin: e2e.env("VELKO_DEMO_TOKEN_PIN")
    // Long enough for a 2048-bit key on the token and the server's answers.
    readonly property int taskTimeout: 60000

    // ---------------------------------------------------------------- set-up

    function initTestCase() {
        e2e.recordWarnings()
        verify(work !== "", "run through run.sh")
        var component = Qt.createComponent("qrc:///main.qml")
        compare(component.status, Component.Ready, component.errorString())
        window = component.createObject(null)
        verify(window !== null)
        tryCompare(window, "visible", true)
        var first = named("tabView").getTab(0)
        tryVerify(function() { return first.item !== null && first.item.width > 0 }, 10000, "first tab not loaded")
        waitForRendering(window.contentItem)
        activateWindow()
    }

    // Keys go to the active window: the test runner's own comes first, and
    // without a window manager a closed dialog hands the focus back to none.
    function activateWindow() {
        window.requestActivate()
        tryVerify(function() { return window.active }, 5000, "the window does not become active")
    }

    function cleanupTestCase() {
        if (window !== null) {
            window.close()
            window.destroy()
            window = null
        }
        wait(0)
        noWarnings()
    }

    // Every step starts on the certificate tab as entering it leaves it.
    function init() {
        clickTab("Análise")
        clickTab("Certificados")
        var page = named("tabView").getTab(2).item
        tryVerify(function() { return page !== null && page.width > 0 }, 10000, "certificate tab not loaded")
        waitForRendering(window.contentItem)
    }

    function cleanup() {
        // What a failed step left open must not be waited for by the next.
        tryVerify(function() { return !issuingOrderModel.processingInBackground }, taskTimeout)
        tryVerify(function() { return !certificateDetailModel.signingInBackground }, taskTimeout)
        tryVerify(function() { return !e2e.fileDialogOpen() || e2e.fileDialogShown() }, 5000)
        if (e2e.fileDialogOpen()) {
            e2e.cancelFileDialog()
            activateWindow()
        }
        noWarnings()
    }

    function noWarnings() {
        var warnings = e2e.takeWarnings()
        compare(warnings.length, 0, "warnings:\n" + warnings.join("\n"))
    }

    // ---------------------------------------------------------------- finding items

    function findVisible(root, accept) {
        if (root === null || root === undefined || !root.visible)
            return null
        if (accept(root))
            return root
        for (var i = 0; i < root.children.length; ++i) {
            var found = findVisible(root.children[i], accept)
            if (found !== null)
                return found
        }
        return null
    }

    // The visible item of that name (rows and slides repeat names), waited for.
    function named(name, root) {
        var found = null
        tryVerify(function() {
            found = findVisible(root === undefined ? window.contentItem : root,
                                function(item) { return item.objectName === name })
            return found !== null
        }, 5000, "no visible item named " + name)
        return found
    }

    function hasVisible(name, root) {
        return findVisible(root === undefined ? window.contentItem : root,
                           function(item) { return item.objectName === name }) !== null
    }

    // The visible item showing exactly that text.
    function showing(text, root) {
        var found = null
        tryVerify(function() {
            found = findVisible(root === undefined ? window.contentItem : root,
                                function(item) { return item.text === text })
            return found !== null
        }, 5000, "nothing shows " + JSON.stringify(text))
        return found
    }

    // ---------------------------------------------------------------- acting

    function clickTab(title) {
        mouseClick(showing(title, named("tabBar")))
    }

    function press(button) {
        tryVerify(function() { return button.visible && button.enabled }, 5000,
                  (button.text || button.objectName) + " is hidden or disabled")
        mouseClick(button)
    }

    function pressNamed(name, root) {
        press(named(name, root))
    }

    // Clicks into the field and types the text on the keyboard.
    function typeInto(field, text) {
        mouseClick(field)
        tryVerify(function() { return field.activeFocus }, 2000, "the field takes no focus")
        for (var i = 0; i < text.length; ++i)
            keyClick(text.charAt(i))
        compare(field.text, text)
    }

    // Empties a field as a user does: select all, delete.
    function clearField(field) {
        mouseClick(field)
        keyClick(Qt.Key_A, Qt.ControlModifier)
        keyClick(Qt.Key_Backspace)
        compare(field.text, "")
    }

    // Clicks a row of a certificate table, in its first 40 pixels (in the
    // list with actions the chosen row opens its action strip below them).
    function clickRow(table, row) {
        var rowItem = null
        tryVerify(function() {
            rowItem = findVisible(table.__listView.contentItem,
                                  function(item) { return item.rowIndex === row && item.height > 0 })
            return rowItem !== null
        }, 5000, "row " + row + " is not shown")
        mouseClick(rowItem, 60, Math.min(20, rowItem.height / 2))
    }

    // Waits until the wizard's slide view rests on that slide.
    function atSlide(slides, position, timeout) {
        tryCompare(slides, "currentPosition", position, timeout === undefined ? 5000 : timeout)
        tryCompare(slides, "shownPosition", position, 3000)
    }

    // The same for the issuing wizard, which stops early on the model's error.
    function wizardAt(slides, position, timeout) {
        tryVerify(function() {
            return slides.currentPosition === position
                   || (!issuingOrderModel.processingInBackground && issuingOrderModel.hasError)
        }, timeout === undefined ? 5000 : timeout)
        compare(slides.currentPosition, position, "the model's error: " + issuingOrderModel.error)
        tryCompare(slides, "shownPosition", position, 3000)
    }

    function subjects() {
        return e2e.column(certificateTableModel, "issuedTo")
    }

    function rowOf(subject) {
        var rows = subjects()
        var row = rows.indexOf(subject)
        verify(row >= 0, subject + " is not listed: " + JSON.stringify(rows))
        return row
    }

    // The file dialog the document opened, confirmed with that path.
    function chooseFile(path) {
        tryVerify(function() { return e2e.fileDialogShown() }, 5000, "no file dialog opened")
        verify(e2e.chooseInFileDialog(path))
        tryVerify(function() { return !e2e.fileDialogOpen() }, 5000, "the file dialog stays open")
        activateWindow()
    }

    // ---------------------------------------------------------------- cross-checks

    function openssl(arguments, input) {
        return e2e.run("openssl", arguments, input === undefined ? "" : input)
    }

    function normalized(fingerprint) {
        return fingerprint.replace(/^.*=/, "").replace(/[ :\n]/g, "").toLowerCase()
    }

    // Reads a PKCS#12 file with the openssl command line (legacy algorithms
    // when the file uses them): the SHA-1 of its end-entity certificate, and
    // whether a private key of that certificate is inside.
    function readArchive(file, passPhrase) {
        var pass = "pass:" + passPhrase
        var certificate = openssl(["pkcs12", "-in", file, "-passin", pass, "-clcerts", "-nokeys"])
        if (certificate.code !== 0)
            certificate = openssl(["pkcs12", "-legacy", "-in", file, "-passin", pass, "-clcerts", "-nokeys"])
        compare(certificate.code, 0, file + ": " + certificate.err)
        var keyArgs = ["pkcs12", "-in", file, "-passin", pass, "-nocerts", "-nodes"]
        var key = openssl(keyArgs)
        if (key.code !== 0)
            key = openssl(["pkcs12", "-legacy"].concat(keyArgs.slice(1)))
        compare(key.code, 0, file + ": " + key.err)
        var fingerprint = openssl(["x509", "-noout", "-fingerprint", "-sha1"], certificate.out)
        compare(fingerprint.code, 0, fingerprint.err)
        var certificateKey = openssl(["x509", "-noout", "-pubkey"], certificate.out)
        var privateKey = openssl(["pkey", "-pubout"], key.out)
        compare(privateKey.code, 0, "no private key in " + file + ": " + privateKey.err)
        return {
            fingerprint: normalized(fingerprint.out),
            keyMatches: certificateKey.out !== "" && certificateKey.out === privateKey.out
        }
    }

    // The certificate objects on the demo token, one line each, as the
    // PKCS#11 command line lists them.
    function tokenCertificates() {
        var listed = e2e.run("pkcs11-tool", ["--module", e2e.env("VELKO_E2E_TOKEN_MODULE"), "--list-objects",
                                             "--type", "cert"])
        compare(listed.code, 0, listed.err)
        return listed.out.split("\n").filter(function(line) { return line.indexOf("Certificate Object") >= 0 })
    }

    // The lines the fake issuance server wrote for each renewal answer:
    // "<order> <signer's SHA-1>".
    function renewalSigners() {
        return e2e.readFile(work + "/issuer/signers.log").split("\n").filter(function(line) { return line !== "" })
    }

    function personalStore() {
        return e2e.files(e2e.env("VELKO_PLATFORM_ROOT") + "/stores/MY")
    }

    // ---------------------------------------------------------------- the steps

    function openDetailOf(subject) {
        var table = named("certificateTable")
        tryVerify(function() { return subjects().indexOf(subject) >= 0 }, 5000, subject + " not listed")
        clickRow(table, rowOf(subject))
        pressNamed("detailAction")
        compare(certificateDetailModel.stage, 1)
        var detail = named("certificateDetail")
        compare(named("detailSubject", detail).text, subject)
        tryCompare(certificateDetailModel, "privateKey", "SIM", 10000)
        return detail
    }

    function test_1_listAndDetails() {
        tryVerify(function() { return subjects().indexOf(holderSubject) >= 0 }, 5000,
                  "the holder's certificate is not listed: " + JSON.stringify(subjects()))
        var detail = openDetailOf(holderSubject)
        compare(certificateDetailModel.ecpf, true)
        compare(certificateDetailModel.ecpfCpf, "123.456.789-09")
        var store = personalStore()
        verify(store.some(function(name) { return name.indexOf(normalized(certificateDetailModel.fingerprint)) === 0 }),
               "the detail's fingerprint names no certificate of the store: " + store.join(", "))
        // The holder, the issuing authority, its root; a click on the
        // authority shows it, without a key to test or back up.
        var chain = named("certChainView", detail)
        tryCompare(chain, "rowCount", 3)
        verify(named("detailTestButton", detail).enabled)
        compare(e2e.column(chainTableModel, "issuedTo"),
                [holderSubject, "Velko Test Intermediate CA", "Velko Test Root CA"])
        clickRow(chain, 1)
        compare(named("detailSubject", detail).text, "Velko Test Intermediate CA")
        tryCompare(certificateDetailModel, "privateKey", "NÃO", 10000)
        verify(!named("detailTestButton", detail).enabled)
        verify(!named("detailBackupButton", detail).enabled)
        compare(chain.rowCount, 3)
        pressNamed("backToListButton", detail)
        compare(certificateDetailModel.stage, 0)
    }

    function test_2_signatureTest() {
        openDetailOf(holderSubject)
        pressNamed("detailTestButton")
        compare(certificateDetailModel.stage, 2)
        var panel = named("certificateSignatureTest")
        var tabs = named("signatureTabs", panel)

        var typed = "Teste de assinatura 42"
        typeInto(named("signText", panel), typed)
        pressNamed("signButton", panel)
        tryCompare(certificateDetailModel, "signSuccess", true, taskTimeout)
        compare(certificateDetailModel.signError, false)
        var shownSignature = named("signMessage", panel)
        compare(shownSignature.text, certificateDetailModel.signMessage)
        // All of it readable by scrolling down: no line runs out of the box.
        waitForRendering(shownSignature)
        verify(shownSignature.flickableItem.contentWidth <= shownSignature.viewport.width,
               "the signature runs " + shownSignature.flickableItem.contentWidth + " wide in a box of "
               + shownSignature.viewport.width)
        verify(named("signSuccessText", panel).visible)
        // The shown signature is a CMS SignedData of the typed text by the
        // holder's certificate, chained to the issuing authority.
        var base64 = certificateDetailModel.signMessage
        var pem = "-----BEGIN CMS-----\n" + base64.match(/.{1,64}/g).join("\n") + "\n-----END CMS-----\n"
        var signer = work + "/signer.pem"
        var verified = openssl(["cms", "-verify", "-inform", "PEM", "-CAfile", authority, "-purpose", "any",
                                "-signer", signer], pem)
        compare(verified.code, 0, verified.err)
        compare(verified.out, typed)
        compare(normalized(openssl(["x509", "-in", signer, "-noout", "-fingerprint", "-sha1"]).out),
                normalized(certificateDetailModel.fingerprint))
        noWarnings()

        // The other three tabs, opened by their titles.
        openSignatureTab(tabs, "Informações do Certificado")
        var card = named("cardText", panel)
        verify(card.text.indexOf(holderName) >= 0 && card.text.indexOf("CPF: 123.456.789-09") >= 0, card.text)
        showing("Emitido para:\t" + holderName, panel)
        verify(!hasVisible("backToDetailButton", panel), "the return button shows under a tab other than the first")
        noWarnings()

        openSignatureTab(tabs, "Detalhes do Certificado")
        showing("Nome:\t\t" + holderName, panel)
        showing("CPF:\t\t123.456.789-09", panel)
        showing("Número de série:\t" + certificateDetailModel.serialNumber, panel)
        verify(!hasVisible("backToDetailButton", panel), "the return button shows under a tab other than the first")
        noWarnings()

        openSignatureTab(tabs, "Hierarquia do Certificado")
        var rows = []
        tryVerify(function() {
            rows = []
            findVisible(tabs, function(item) {
                if (item.objectName === "hierarchyRow")
                    rows.push(item)
                return false
            })
            return rows.length === 3
        }, 5000, "the hierarchy does not show three certificates")
        verify(!hasVisible("backToDetailButton", panel), "the return button shows under a tab other than the first")
        noWarnings()

        openSignatureTab(tabs, "Teste de assinatura")
        pressNamed("backToDetailButton", panel)
        compare(certificateDetailModel.stage, 1)
        compare(certificateDetailModel.signSuccess, false)
        // A second visit starts with an empty text.
        pressNamed("detailTestButton")
        compare(named("signText", named("certificateSignatureTest")).text, "")
    }

    // Opens a tab of the signature test's tab view by clicking its title.
    function openSignatureTab(tabs, title) {
        mouseClick(showing(title, tabs))
        tryVerify(function() { return tabs.getTab(tabs.currentIndex).title === title }, 3000, title + " not opened")
        var tab = tabs.getTab(tabs.currentIndex)
        tryVerify(function() { return tab.item !== null }, 5000, title + " not loaded")
        waitForRendering(tabs)
    }

    function test_3_backup() {
        var detail = openDetailOf(holderSubject)
        var fingerprint = normalized(certificateDetailModel.fingerprint)
        pressNamed("detailBackupButton", detail)
        tryCompare(certificateBackup, "stage", 1, 10000)
        var panel = named("certificateBackupPanel")

        // Two different pass phrases: refused, nothing asked for.
        typeInto(named("backupPassword1", panel), "copia-1")
        typeInto(named("backupPassword2", panel), "copia-2")
        pressNamed("saveBackupButton", panel)
        verify(certificateBackup.hasError)
        verify(!e2e.fileDialogOpen())

        clearField(named("backupPassword2", panel))
        typeInto(named("backupPassword2", panel), "copia-1")
        pressNamed("saveBackupButton", panel)
        // Named without an extension, as users do: the file gets ".pfx".
        chooseFile(home + "/copia-joao")
        compare(certificateBackup.error, "")
        tryCompare(certificateBackup, "stage", 0)
        compare(certificateDetailModel.stage, 1)
        var file = home + "/copia-joao.pfx"
        verify(e2e.exists(file), "no " + file + " among " + JSON.stringify(e2e.files(home)))
        var archive = readArchive(file, "copia-1")
        compare(archive.fingerprint, fingerprint)
        verify(archive.keyMatches, "the backup's key is not the certificate's")
    }

    function test_4_restore() {
        // An archive of a certificate the store does not hold, issued by an
        // authority of its own, made by the openssl command line in its
        // current format.
        var folder = work + "/restore"
        var archive = folder + "/maria.p12"
        compare(e2e.run("mkdir", ["-p", folder]).code, 0)
        var steps = [
            ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", folder + "/ac.key", "-out", folder + "/ac.pem",
             "-days", "30", "-subj", "/CN=AC Restauração Teste", "-utf8"],
            ["req", "-newkey", "rsa:2048", "-nodes", "-keyout", folder + "/maria.key", "-out", folder + "/maria.csr",
             "-subj", "/CN=Maria Restaurada"],
            ["x509", "-req", "-in", folder + "/maria.csr", "-CA", folder + "/ac.pem", "-CAkey", folder + "/ac.key",
             "-set_serial", "7", "-days", "30", "-out", folder + "/maria.pem"],
            ["pkcs12", "-export", "-in", folder + "/maria.pem", "-inkey", folder + "/maria.key",
             "-certfile", folder + "/ac.pem", "-out", archive, "-passout", "pass:restaurar"]
        ]
        for (var i = 0; i < steps.length; ++i) {
            var made = openssl(steps[i])
            compare(made.code, 0, steps[i].join(" ") + ": " + made.err)
        }
        var certificate = folder + "/maria.pem"
        verify(subjects().indexOf("Maria Restaurada") < 0)

        pressNamed("importButton")
        var wizard = named("certificateRestoring")
        compare(wizard.state, "ACTIVE")
        pressNamed("openFileButton", wizard)
        chooseFile(archive)
        var slides = named("restoreSlides", wizard)
        atSlide(slides, 1)
        compare(named("passPhraseLabel", wizard).text, "Digite a Senha do Arquivo \"maria.p12\":")

        typeInto(named("restorePassPhrase", wizard), "errada")
        pressNamed("restoreFinishButton", wizard)
        verify(named("restoreError", wizard).message !== "", "a wrong pass phrase shows no error")
        compare(wizard.state, "ACTIVE")
        verify(subjects().indexOf("Maria Restaurada") < 0)
        noWarnings()

        clearField(named("restorePassPhrase", wizard))
        typeInto(named("restorePassPhrase", wizard), "restaurar")
        pressNamed("restoreFinishButton", wizard)
        compare(backupRestoring.errorMessage, "")
        compare(wizard.state, "INACTIVE")
        tryVerify(function() { return subjects().indexOf("Maria Restaurada") >= 0 }, 5000,
                  "the restored certificate is not listed")
        openDetailOf("Maria Restaurada")
        var expected = openssl(["x509", "-in", certificate, "-noout", "-fingerprint", "-sha1"])
        compare(normalized(certificateDetailModel.fingerprint), normalized(expected.out))
    }

    // The wizard, opened from the list; answers [wizard, slides].
    function openWizard(renew) {
        pressNamed("issueButton")
        var wizard = named("certificateIssuing")
        compare(wizard.state, "ACTIVE")
        var slides = named("issuingAllScreens", wizard)
        wizardAt(slides, 0)
        pressNamed(renew ? "renewButton" : "issueNewButton", wizard)
        wizardAt(slides, 1)
        return [wizard, slides]
    }

    function lookUp(wizard, slides, order, first, second) {
        typeInto(named("orderField", wizard), order)
        if (first !== undefined) {
            typeInto(named("code1Field", wizard), first)
            typeInto(named("code2Field", wizard), second)
        }
        pressNamed("lookupButton", wizard)
        tryVerify(function() { return !issuingOrderModel.processingInBackground }, taskTimeout)
    }

    // A file issuance from slide 3 on: the archive on the desktop, then the
    // store. Answers the file's path.
    function issueToFileAndSystem(wizard, slides, order, passPhrase) {
        wizardAt(slides, 3)
        var before = e2e.files(desktop)
        typeInto(named("filePassword1", wizard), passPhrase)
        typeInto(named("filePassword2", wizard), passPhrase)
        pressNamed("createFileButton", wizard)
        wizardAt(slides, 4, taskTimeout)
        compare(issuingOrderModel.error, "")
        var made = e2e.files(desktop).filter(function(name) { return before.indexOf(name) < 0 })
        compare(made.length, 1, JSON.stringify(e2e.files(desktop)))
        verify(made[0].indexOf(holderName + " (Ped. " + order + ") ") === 0 && made[0].endsWith(".pfx"), made[0])
        var storeBefore = personalStore().length
        pressNamed("emitOnSystemButton", wizard)
        wizardAt(slides, 5, taskTimeout)
        compare(issuingOrderModel.error, "")
        verify(personalStore().length > storeBefore, "nothing was added to the personal store")
        return desktop + "/" + made[0]
    }

    // A device issuance from slide 3 on: detection, then the token (after a
    // mistyped PIN, when asked).
    function issueToToken(wizard, slides, mistype) {
        wizardAt(slides, 3)
        var before = tokenCertificates().length
        pressNamed("detectButton", wizard)
        wizardAt(slides, 4, taskTimeout)
        compare(issuingOrderModel.hardwareType, "Token")
        compare(named("emitOnHardwareButton", wizard).text, "Emitir em Token")
        if (mistype) {
            // Refused by the token; the step stays for another try.
            typeInto(named("hardwarePassword", wizard), "0000")
            pressNamed("emitOnHardwareButton", wizard)
            tryVerify(function() { return !issuingOrderModel.processingInBackground }, taskTimeout)
            compare(issuingOrderModel.error, "PIN incorreto")
            showing("PIN incorreto", wizard)
            wizardAt(slides, 4)
            compare(tokenCertificates().length, before)
            clearField(named("hardwarePassword", wizard))
        }
        typeInto(named("hardwarePassword", wizard), tokenPin)
        var steps = []
        var record = function() {
            var text = issuingOrderModel.hardwareEmissionProgress
            if (text !== "")
                steps.push(text.substring(0, 12))
        }
        issuingOrderModel.hardwareEmissionProgressChanged.connect(record)
        pressNamed("emitOnHardwareButton", wizard)
        wizardAt(slides, 5, taskTimeout)
        issuingOrderModel.hardwareEmissionProgressChanged.disconnect(record)
        compare(issuingOrderModel.error, "")
        compare(steps, ["Passo 1 de 4", "Passo 2 de 4", "Passo 3 de 4", "Passo 4 de 4"])
        compare(issuingOrderModel.hardwareEmissionProgress, "")
        compare(tokenCertificates().length, before + 1)
    }

    function finish(wizard) {
        pressNamed("finishedListButton", wizard)
        compare(wizard.state, "INACTIVE")
    }

    function test_5_softwareIssuance() {
        var opened = openWizard(false)
        var wizard = opened[0], slides = opened[1]
        // Codes as users copy them, with blanks and dashes.
        lookUp(wizard, slides, "1001", " 11-11", "22-22 ")
        wizardAt(slides, 2)
        compare(issuingOrderModel.error, "")
        showing(holderName, wizard)
        verify(named("issueAtFileButton", wizard).visible)
        verify(!hasVisible("issueAtHardwareButton", wizard))
        pressNamed("issueAtFileButton", wizard)
        var file = issueToFileAndSystem(wizard, slides, "1001", "emitida-1001")
        var archive = readArchive(file, "emitida-1001")
        verify(archive.keyMatches, "the issued file's key is not its certificate's")
        verify(personalStore().some(function(name) { return name.indexOf(archive.fingerprint) === 0 }),
               "the issued certificate is not in the personal store")
        finish(wizard)
        tryVerify(function() {
            return subjects().filter(function(subject) { return subject === holderSubject }).length >= 2
        }, 5000, "the issued certificate is not listed")
    }

    function test_6_hardwareIssuance() {
        var opened = openWizard(false)
        var wizard = opened[0], slides = opened[1]
        lookUp(wizard, slides, "1002", code1, code2)
        wizardAt(slides, 2)
        verify(!hasVisible("issueAtFileButton", wizard))
        pressNamed("issueAtHardwareButton", wizard)
        issueToToken(wizard, slides, true)
        finish(wizard)
    }

    // Chooses the first row of the renewal list whose certificate is not
    // the one to avoid (its details load with the click) and signs with it;
    // answers the fingerprint chosen and the server's line for the answer.
    function renewWith(wizard, slides, avoid) {
        var list = named("renewalList", wizard)
        var table = named("renewalTable", list)
        var select = named("selectCertificateButton", list)
        var fingerprint = ""
        for (var row = 0; row < table.rowCount && (fingerprint === "" || fingerprint === avoid); ++row) {
            clickRow(table, row)
            fingerprint = normalized(certificateDetailModel.fingerprint)
        }
        verify(fingerprint !== avoid, "no other certificate to renew with")
        verify(select.enabled, "a chosen row does not enable the button")
        var signersBefore = renewalSigners().length
        press(select)
        wizardAt(slides, 3, taskTimeout)
        compare(issuingOrderModel.error, "")
        var signers = renewalSigners()
        compare(signers.length, signersBefore + 1)
        return { chosen: fingerprint, signer: signers[signers.length - 1] }
    }

    // Opens a renewal order up to its list of person certificates, which must
    // come without a choice.
    function openRenewal(order) {
        var opened = openWizard(true)
        var wizard = opened[0], slides = opened[1]
        verify(!hasVisible("code1Field", wizard))
        lookUp(wizard, slides, order)
        wizardAt(slides, 2)
        compare(issuingOrderModel.willRenew, true)
        var list = named("renewalList", wizard)
        var table = named("renewalTable", list)
        tryVerify(function() { return table.rowCount >= 2 }, 5000, "fewer than two person certificates to renew")
        var select = named("selectCertificateButton", list)
        verify(!select.enabled, "a certificate is chosen before the user chose one")
        return opened
    }

    function test_7_renewals() {
        // The software renewal with the first person certificate...
        var opened = openRenewal("1003")
        var wizard = opened[0], slides = opened[1]
        var first = renewWith(wizard, slides, "")
        compare(first.signer, "1003 " + first.chosen)
        compare(issuingOrderModel.willIssueAtFile, true)
        issueToFileAndSystem(wizard, slides, "1003", "renovada-1003")
        finish(wizard)

        // ...then the device renewal with another one.
        opened = openRenewal("1004")
        wizard = opened[0]
        slides = opened[1]
        var second = renewWith(wizard, slides, first.chosen)
        compare(second.signer, "1004 " + second.chosen)
        compare(issuingOrderModel.willIssueAtHardware, true)
        issueToToken(wizard, slides, false)
        finish(wizard)
    }

    function test_8_wrongOrderAndCodes_data() {
        return [
            { tag: "unknown order", order: "9999", first: code1, second: code2, error: "Pedido 9999 não encontrado" },
            { tag: "wrong emission code", order: "1001", first: code1, second: "9999",
              error: "Códigos de emissão inválidos" },
            { tag: "order with letters", order: "10a1", first: code1, second: code2,
              error: "O Código de Pedido deve ter apenas dígitos." }
        ]
    }

    function test_8_wrongOrderAndCodes(data) {
        var opened = openWizard(false)
        var wizard = opened[0], slides = opened[1]
        lookUp(wizard, slides, data.order, data.first, data.second)
        verify(issuingOrderModel.hasError)
        var shown = named("lookupError", wizard)
        verify(shown.message.indexOf(data.error) >= 0, shown.message)
        wizardAt(slides, 1)
        // The user may correct the number and look again.
        compare(named("orderField", wizard).text, data.order)
        verify(named("lookupButton", wizard).enabled)
    }
}
