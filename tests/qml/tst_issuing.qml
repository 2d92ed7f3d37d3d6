import QtQuick 2.15
import QtTest 1.2

WindowTestCase {
    name: "Issuing"

    property var wizard: null
    property var slides: null

    function openWizard() {
        certificateTableModel.load([{ issuedTo: "ANA PEREIRA:12345678901", issuedBy: "AC Exemplo v5", validUntil: "07/03/2031" }])
        var page = showTab(2)
        clickButton(item("issueButton", page))
        wizard = item("certificateIssuing")
        slides = item("issuingAllScreens", wizard)
        compare(wizard.state, "ACTIVE")
        compare(slides.currentPosition, 0)
    }

    function press(name) {
        waitForSlide(slides)
        clickButton(item(name, wizard))
    }

    function atSlide(position) {
        compare(slides.currentPosition, position)
        waitForSlide(slides)
    }

    // Order found for a software (file) issuance.
    function findSoftwareOrder() {
        press("issueNewButton")
        atSlide(1)
        item("orderField", wizard).text = "1001"
        item("code1Field", wizard).text = "AB-CD"
        item("code2Field", wizard).text = "EF"
        press("lookupButton")
        issuingOrderModel.name = "ANA PEREIRA"
        issuingOrderModel.willIssueAtFile = true
        issuingOrderModel.willIssueAtSystem = true
        issuingOrderModel.finishTask("")
        atSlide(2)
    }

    function test_failedLookupStaysAndCanBeRetried() {
        openWizard()
        press("issueNewButton")
        atSlide(1)
        verify(item("code1Field", wizard).visible)
        item("orderField", wizard).text = "12a"
        press("lookupButton")
        compare(issuingOrderModel.calls, [["getOrderDetail", "12a", "", ""]])
        issuingOrderModel.finishTask("O Código de Pedido deve ter apenas dígitos.")
        atSlide(1)
        compare(item("lookupError", wizard).text, "O Código de Pedido deve ter apenas dígitos.")

        item("orderField", wizard).text = "12"
        press("lookupButton")
        issuingOrderModel.finishTask("")
        atSlide(2)
    }

    function test_softwareIssuance() {
        openWizard()
        findSoftwareOrder()
        compare(issuingOrderModel.calls[0], ["getOrderDetail", "1001", "AB-CD", "EF"])
        verify(!item("issueAtHardwareButton", wizard).visible)
        press("issueAtFileButton")
        atSlide(3)
        item("filePassword1", wizard).text = "senha"
        item("filePassword2", wizard).text = "senha"
        press("createFileButton")
        issuingOrderModel.finishTask("")
        atSlide(4)
        press("emitOnSystemButton")
        issuingOrderModel.finishTask("")
        atSlide(5)
        compare(issuingOrderModel.callNames(), ["getOrderDetail", "emitOnAFile", "emitOnSystem"])
        compare(issuingOrderModel.calls[1], ["emitOnAFile", "senha", "senha"])

        press("finishedListButton")
        compare(wizard.state, "INACTIVE")
        compare(slides.currentPosition, 0)
        compare(item("orderField", wizard).text, "")
        compare(issuingOrderModel.callNames().pop(), "resetAll")
    }

    function test_hardwareIssuance() {
        openWizard()
        press("issueNewButton")
        item("orderField", wizard).text = "1002"
        press("lookupButton")
        issuingOrderModel.willIssueAtHardware = true
        issuingOrderModel.finishTask("")
        atSlide(2)
        verify(!item("issueAtFileButton", wizard).visible)
        press("issueAtHardwareButton")
        atSlide(3)

        press("detectButton")
        issuingOrderModel.finishTask("Nenhum dispositivo conectado.")
        atSlide(3)
        compare(item("detectError", wizard).text, "Nenhum dispositivo conectado.")

        // The model's errors are rich text: its own line break breaks the line.
        press("detectButton")
        issuingOrderModel.finishTask("Encontrado mais de um dispositivo (token ou cartão).<br>"
                                     + "Por favor, mantenha apenas aquele em que será emitido o certificado.")
        atSlide(3)
        compare(item("detectError", wizard).lineCount, 2)

        press("detectButton")
        issuingOrderModel.hardwareName = "A&amp;B - X"
        issuingOrderModel.hardwareType = "Token"
        issuingOrderModel.finishTask("")
        atSlide(4)
        // The device name arrives escaped for rich text: it reads A&B - X.
        var shown = item("itemContent", item("deviceItem", wizard))
        var reference = Qt.createQmlObject("import QtQuick 2.15; Text { textFormat: Text.PlainText }", shown)
        reference.font = shown.font
        reference.text = "A&B - X"
        fuzzyCompare(shown.implicitWidth, reference.implicitWidth, 1)
        reference.destroy()
        compare(item("emitOnHardwareButton", wizard).text, "Emitir em Token")

        item("hardwarePassword", wizard).text = "1234"
        press("emitOnHardwareButton")
        issuingOrderModel.processingInBackground = true
        verify(!item("hardwarePassword", wizard).enabled)
        issuingOrderModel.hardwareEmissionProgress = "Passo 4 de 4"
        issuingOrderModel.processingInBackground = false
        atSlide(5)
        compare(issuingOrderModel.calls.pop(), ["emitOnHardware", "1234"])
    }

    function test_onlyTheTaskOfTheShownSlideMovesOn() {
        openWizard()
        press("issueNewButton")
        item("orderField", wizard).text = "1001"
        press("lookupButton")
        issuingOrderModel.processingInBackground = true
        // The user leaves while the lookup runs and comes back.
        press("lookupBackButton")
        compare(wizard.state, "INACTIVE")
        clickButton(item("issueButton"))
        atSlide(0)
        issuingOrderModel.processingInBackground = false
        atSlide(0)

        // A task the wizard did not start does not move it either.
        findSoftwareOrder()
        issuingOrderModel.finishTask("")
        atSlide(2)
    }

    function test_renewalOrderShowsOnlyTheOrderNumber() {
        openWizard()
        press("renewButton")
        atSlide(1)
        verify(item("orderField", wizard).visible)
        verify(!item("code1Field", wizard).visible)
        verify(!item("code2Field", wizard).visible)
    }

    function chooseRenewalCertificate() {
        openWizard()
        press("renewButton")
        item("orderField", wizard).text = "1003"
        press("lookupButton")
        issuingOrderModel.willRenew = true
        issuingOrderModel.finishTask("")
        atSlide(2)
        compare(certificateTableModel.loadCalls.pop(), true)
        verify(item("renewalList", wizard).visible)
        var select = item("selectCertificateButton", wizard)
        verify(!select.enabled)
        var table = item("renewalTable", wizard)
        tryCompare(table, "rowCount", 1)
        mouseClick(table, 60, table.__listView.headerItem.height + 20)
        verify(select.enabled)
        compare(certificateTableModel.detailRows, [0])
        return select
    }

    function test_renewal_data() {
        return [
            { tag: "signed and accepted", outcome: "success", server: "", sent: true, slide: 3 },
            { tag: "signature refused", outcome: "failure", server: "", sent: false, slide: 2 },
            { tag: "failure after an earlier success", outcome: "throw", server: "", sent: false, slide: 2 },
            { tag: "server error", outcome: "success", server: "Pedido de renovação inválido", sent: true, slide: 2 }
        ]
    }

    function test_renewal(data) {
        var select = chooseRenewalCertificate()
        // An earlier signature test left its success behind.
        certificateDetailModel.signSuccess = true
        certificateDetailModel.signMessage = "ANTIGA"
        certificateDetailModel.nextSignOutcome = data.outcome
        issuingOrderModel.nextRenewalError = data.server
        issuingOrderModel.calls = []
        clickButton(select)

        compare(certificateDetailModel.signCalls, 1)
        compare(certificateDetailModel.signedRow, 0)
        var expected = data.sent ? ["startRenewalSignature", "certificateRenewalSign", "endRenewalSignature"]
                                 : ["startRenewalSignature", "endRenewalSignature"]
        compare(issuingOrderModel.callNames(), expected)
        if (data.sent)
            compare(issuingOrderModel.calls[1][1], "U0lHTkFUVVJF")
        compare(issuingOrderModel.processingRenewalInBackground, false)
        atSlide(data.slide)
        if (data.server !== "")
            compare(item("renewalIssuingError", wizard).text, data.server)
        if (data.outcome !== "success")
            verify(item("renewalSignError", wizard).visible)
    }

    // The detail model may show another certificate than the chosen row
    // (the row was loaded, then the list tab or the chain showed another).
    function test_renewalSignsWithTheChosenRow() {
        var select = chooseRenewalCertificate()
        certificateTableModel.loadCurrentDetail(7)
        clickButton(select)
        compare(certificateDetailModel.signedRow, 0)
    }

    function test_renewalChoiceIsForgotten_data() {
        return [
            { tag: "list reloaded", reload: true },
            { tag: "tab left", reload: false }
        ]
    }

    readonly property var twoCertificates: [
        { issuedTo: "ANA PEREIRA:12345678901", issuedBy: "AC Exemplo v5", validUntil: "07/03/2031" },
        { issuedTo: "ANA PEREIRA:12345678901", issuedBy: "AC Exemplo v2", validUntil: "01/02/2027" }
    ]

    function test_renewalChoiceIsForgotten(data) {
        chooseRenewalCertificate()
        if (data.reload) {
            certificateTableModel.load(twoCertificates)
        } else {
            showTab(0)
            showTab(2)
        }
        if (wizard.state !== "ACTIVE") {
            clickButton(item("issueButton"))
            press("renewButton")
            item("orderField", wizard).text = "1003"
            press("lookupButton")
            issuingOrderModel.willRenew = true
            issuingOrderModel.finishTask("")
            atSlide(2)
        }
        var table = item("renewalTable", wizard)
        compare(table.rowChosen, false)
        compare(table.chosenRow, -1)
        verify(!item("selectCertificateButton", wizard).enabled)
    }

    // At the window's size no label of the wizard runs past its box, for
    // the longest texts each step shows.
    function test_labelsFit() {
        openWizard()
        issuingOrderModel.name = "ANA PEREIRA DA SILVA"
        issuingOrderModel.cpf = "123.456.789-01"
        issuingOrderModel.productDescription = "e-CPF A1 (1 ano)"
        issuingOrderModel.willIssueAtFile = true
        issuingOrderModel.willIssueAtHardware = true
        issuingOrderModel.willIssueAtSystem = true
        issuingOrderModel.hardwareName = "Token Exemplo (SoftHSM)"
        issuingOrderModel.hardwareType = "Cartão Inteligente"
        issuingOrderModel.hardwareEmissionProgress = "Passo 4 de 4"
        issuingOrderModel.error = "Nenhum dispositivo conectado."
        var steps = [
            { position: 0, renew: false },
            { position: 1, renew: false },
            { position: 1, renew: true },
            { position: 2, renew: false },
            { position: 2, renew: true },
            { position: 3, renew: false },
            { position: 4, renew: false },
            { position: 5, renew: false }
        ]
        for (var i = 0; i < steps.length; ++i) {
            wizard.renew = steps[i].renew
            issuingOrderModel.willRenew = steps[i].renew
            slides.currentPosition = steps[i].position
            waitForSlide(slides)
            var slide = item("issuingSlide" + steps[i].position, wizard)
            compare(textsThatDoNotFit(slide), [], "slide " + steps[i].position + (steps[i].renew ? " (renewal)" : ""))
        }
    }

    // Slides only move out of sight: a field of a slide left behind must not
    // take what the user types next, and the pass phrases and the PIN are not
    // kept once their slide is left; the order number stays until the wizard
    // closes.
    function test_leftSlideFieldsTakeNoKeys_data() {
        return [
            { tag: "order number, order found", step: "order", field: "orderField", leave: "task", kept: "1001" },
            { tag: "order number, Voltar", step: "order", field: "orderField", leave: "back", kept: "" },
            { tag: "order number, tab left", step: "order", field: "orderField", leave: "tab", kept: "" },
            { tag: "file pass phrase, file created", step: "file", field: "filePassword2", leave: "task", kept: "" },
            { tag: "file pass phrase, tab left", step: "file", field: "filePassword1", leave: "tab", kept: "" },
            { tag: "device PIN, issued", step: "device", field: "hardwarePassword", leave: "task", kept: "" },
            { tag: "device PIN, tab left", step: "device", field: "hardwarePassword", leave: "tab", kept: "" }
        ]
    }

    // Brings the wizard to the slide of that step, typing nothing.
    function reachStep(step) {
        openWizard()
        if (step === "file") {
            findSoftwareOrder()
            press("issueAtFileButton")
            atSlide(3)
            return
        }
        press("issueNewButton")
        atSlide(1)
        if (step === "order")
            return
        item("orderField", wizard).text = "1002"
        press("lookupButton")
        issuingOrderModel.willIssueAtHardware = true
        issuingOrderModel.finishTask("")
        atSlide(2)
        press("issueAtHardwareButton")
        atSlide(3)
        press("detectButton")
        issuingOrderModel.hardwareType = "Token"
        issuingOrderModel.finishTask("")
        atSlide(4)
    }

    readonly property var typedFor: ({ order: "1001", file: "senha", device: "1234" })
    readonly property var taskButton: ({ order: "lookupButton", file: "createFileButton", device: "emitOnHardwareButton" })

    function test_leftSlideFieldsTakeNoKeys(data) {
        reachStep(data.step)
        var field = item(data.field, wizard)
        typeInto(field, typedFor[data.step])
        var left = slides.currentPosition

        if (data.leave === "task") {
            press(taskButton[data.step])
            issuingOrderModel.finishTask("")
            compare(slides.currentPosition, left + 1)
        } else if (data.leave === "back") {
            press("lookupBackButton")
            compare(wizard.state, "INACTIVE")
        } else {
            showTab(0)
            compare(wizard.state, "INACTIVE")
        }
        verify(!field.activeFocus, data.field + " keeps the focus")
        compare(field.text, data.kept)
        // At once, while the slide left is still sliding away, and once it is
        // out of sight.
        typeOnWindow("987")
        compare(field.text, data.kept, data.field + " took the keys typed after its slide was left")
        waitForSlide(slides)
        typeOnWindow("654")
        compare(field.text, data.kept, data.field + " took the keys typed after its slide was out of sight")
        if (data.leave === "task") {
            var focused = window.activeFocusItem
            verify(focused === null || focused.visible, "a hidden item holds the focus: " + focused)
        }
        // Nor does the Tab key bring the keyboard back to it.
        for (var i = 0; i < 12; ++i) {
            keyClick(Qt.Key_Tab)
            verify(!field.activeFocus, "Tab gave " + data.field + " the focus")
        }
    }

    // Back on the slide after a reset, the field takes the keyboard when
    // clicked, as the first time.
    function test_fieldsTakeTheKeyboardAgainAfterAReset() {
        reachStep("order")
        typeInto(item("orderField", wizard), "1001")
        press("lookupBackButton")
        clickButton(item("issueButton"))
        press("issueNewButton")
        atSlide(1)
        typeInto(item("orderField", wizard), "1002")
        press("lookupButton")
        compare(issuingOrderModel.calls.pop(), ["getOrderDetail", "1002", "", ""])
    }
}
