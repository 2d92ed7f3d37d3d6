import QtQuick 2.15
import QtTest 1.2

WindowTestCase {
    name: "Certificates"

    readonly property var someCertificates: [
        { issuedTo: "ANA PEREIRA:12345678901", issuedBy: "AC Exemplo v5", validUntil: "07/03/2031" },
        { issuedTo: "EMPRESA EXEMPLO LTDA:11222333000181", issuedBy: "AC Exemplo v5", validUntil: "01/01/2030" }
    ]

    // The visible item of that name (rows repeat their delegates).
    function visibleChild(root, name) {
        if (root.objectName === name && root.visible)
            return root
        for (var i = 0; i < root.children.length; ++i) {
            var found = visibleChild(root.children[i], name)
            if (found !== null)
                return found
        }
        return null
    }

    function visibleItem(name) {
        var found = null
        tryVerify(function() {
            found = visibleChild(window.contentItem, name)
            return found !== null
        }, 3000, "no visible item named " + name)
        return found
    }

    function openList() {
        certificateTableModel.load(someCertificates)
        var page = showTab(2)
        var table = item("certificateTable", page)
        tryCompare(table, "rowCount", 2)
        return table
    }

    // Clicks the middle of a table row's first 40 pixels.
    function clickRow(table, row, twice) {
        var y = table.__listView.headerItem.height + row * 40 + 20
        if (twice)
            mouseDoubleClickSequence(table, 60, y)
        else
            mouseClick(table, 60, y)
    }

    function test_rowActions_data() {
        return [
            { tag: "Detalhes", action: "detailAction", stage: 1, backups: 0 },
            { tag: "Testar", action: "testAction", stage: 2, backups: 0 },
            { tag: "Backup", action: "backupAction", stage: 0, backups: 1 }
        ]
    }

    function test_rowActions(data) {
        var table = openList()
        certificateDetailModel.fingerprint = "aa bb cc"
        clickRow(table, 1)
        mouseClick(visibleItem(data.action))
        compare(certificateTableModel.detailRows, [1])
        compare(certificateDetailModel.stage, data.stage)
        compare(certificateBackup.backedUp.length, data.backups)
        if (data.backups > 0) {
            compare(certificateBackup.backedUp, ["aa bb cc"])
            verify(item("certificateBackupPanel").visible)
        }
    }

    function test_doubleClickOpensTheDetail() {
        var table = openList()
        clickRow(table, 0, true)
        compare(certificateTableModel.detailRows[0], 0)
        compare(certificateDetailModel.stage, 1)
        verify(item("certificateDetail").visible)
    }

    function test_detailButtonsNeedAPrivateKey_data() {
        return [
            { tag: "checking", privateKey: "<em>Aguarde...</em>", enabled: false },
            { tag: "without key", privateKey: "NÃO", enabled: false },
            { tag: "with key", privateKey: "SIM", enabled: true }
        ]
    }

    function test_detailButtonsNeedAPrivateKey(data) {
        openList()
        certificateDetailModel.privateKey = data.privateKey
        certificateDetailModel.stage = 1
        compare(item("detailTestButton").enabled, data.enabled)
        compare(item("detailBackupButton").enabled, data.enabled)
    }

    function test_detailShowsCertificateTextsAsWritten() {
        openList()
        certificateDetailModel.issuedTo = "<b>ANA</b>"
        certificateDetailModel.privateKey = "<em>Aguarde...</em>"
        certificateDetailModel.keyUsages = "Assinatura digital\nNão repúdio"
        certificateDetailModel.stage = 1
        var detail = item("certificateDetail")
        compare(item("detailSubject", detail).text, "<b>ANA</b>")
        compare(item("detailSubject", detail).textFormat, Text.PlainText)

        var candidates = ["<img src=\"qrc:/images/img_logo.png\">AC", "AC <a href=\"x\">Exemplo</a> & filhos"]
        for (var i = 0; i < candidates.length; ++i) {
            certificateDetailModel.issuedBy = candidates[i]
            var shown = visibleChild(detail, "itemContent")
            var reference = Qt.createQmlObject("import QtQuick 2.15; Text { textFormat: Text.PlainText }", shown)
            reference.font = shown.font
            reference.text = candidates[i]
            fuzzyCompare(shown.implicitWidth, reference.implicitWidth, 1, candidates[i])
            reference.destroy()
        }
        // The program's own emphasis and the key usages' line breaks stay.
        var privateKey = item("itemContent", item("privateKeyItem", detail))
        verify(privateKey.text.indexOf("<em>Aguarde...</em>") >= 0)
    }

    function test_chainRowsOpenTheirCertificate() {
        openList()
        chainTableModel.load(["ANA PEREIRA:12345678901", "AC Exemplo v5", "AC Raiz Exemplo"])
        certificateDetailModel.stage = 1
        var chain = item("certChainView")
        tryCompare(chain, "rowCount", 3)
        waitForRendering(chain)
        mouseClick(chain, 40, chain.__listView.headerItem.height + chain.__listView.contentItem.children[0].height * 2 - 5)
        compare(chainTableModel.selectedRows.length, 1)
    }

    function test_signatureTest() {
        openList()
        certificateDetailModel.issuedTo = "ANA PEREIRA:12345678901"
        certificateDetailModel.stage = 2
        var typed = visibleItem("signText")
        typed.text = "texto de teste"
        typed.cursorPosition = typed.length
        clickButton(visibleItem("signButton"))
        compare(certificateDetailModel.signedTexts, ["texto de teste"])

        certificateDetailModel.signingInBackground = true
        verify(!visibleItem("signButton").enabled)
        certificateDetailModel.signingInBackground = false

        certificateDetailModel.stampVerification = "ICP-Brasil"
        certificateDetailModel.policiesVerification = "Política A<br>Política B"
        certificateDetailModel.signMessage = "MIIBexemplo"
        certificateDetailModel.signSuccess = true
        compare(visibleItem("signMessage").text, "MIIBexemplo")
        // The user clicked into the signature to copy it; a new test gives a
        // shorter one.
        var signature = visibleItem("signMessage")
        signature.cursorPosition = signature.length
        certificateDetailModel.signMessage = "MIIB"
        compare(signature.text, "MIIB")
        signature.cursorPosition = signature.length
        verify(visibleItem("signSuccessText").visible)
        compare(decodeURIComponent(visibleItem("stampVerification").source.toString()).split("/").pop(), "logo-icpbrasil.gif")
        compare(visibleItem("policiesVerification").lineCount, 2)

        clickButton(visibleItem("backToDetailButton"))
        compare(certificateDetailModel.stage, 1)
        compare(certificateDetailModel.signMessage, "")
        compare(certificateDetailModel.signSuccess, false)
        certificateDetailModel.stage = 2
        compare(visibleItem("signText").text, "")
    }

    function test_backToDetailOnlyOnTheFirstTab() {
        openList()
        certificateDetailModel.stage = 2
        var tabs = item("signatureTabs")
        var back = item("backToDetailButton")
        for (var i = 0; i < tabs.count; ++i) {
            tabs.currentIndex = i
            compare(back.visible, i === 0, "tab " + i)
        }
        // Left from another tab, the test panel opens on the first again.
        certificateDetailModel.stage = 1
        certificateDetailModel.stage = 2
        compare(tabs.currentIndex, 0)
        verify(back.visible)
    }

    function test_signatureErrorIsShown() {
        openList()
        certificateDetailModel.stage = 2
        certificateDetailModel.errorMessage = "Não há texto a ser assinado!"
        certificateDetailModel.signError = true
        compare(visibleItem("signErrorText").text, "Não há texto a ser assinado!")
    }

    function test_hierarchy() {
        openList()
        chainTableModel.load(["ANA PEREIRA:12345678901", "AC Exemplo v5", "AC Raiz Exemplo"])
        certificateDetailModel.stage = 2
        var tabs = item("signatureTabs")
        tabs.currentIndex = 3
        tryVerify(function() { return tabs.getTab(3).item !== null })
        waitForRendering(tabs)
        var rows = []
        var column = tabs.getTab(3).item
        for (var i = 0; i < column.children.length; ++i)
            if (column.children[i].objectName === "hierarchyRow")
                rows.push(column.children[i])
        compare(rows.length, 3)
        // Each certificate sits further right than the one before it.
        var icons = []
        for (i = 0; i < rows.length; ++i) {
            for (var j = 0; j < rows[i].children.length; ++j) {
                var child = rows[i].children[j]
                if (child.source !== undefined && child.source.toString().indexOf("hierarquia") >= 0)
                    icons.push(child)
            }
        }
        compare(icons.length, 3)
        verify(icons[0].source.toString().endsWith("ico-hierarquia1.gif"))
        verify(icons[1].source.toString().endsWith("ico-hierarquia1a.gif"))
        verify(icons[0].x < icons[1].x && icons[1].x < icons[2].x)

        // The chain of another certificate replaces the rows while they show.
        chainTableModel.load(["EMPRESA EXEMPLO LTDA:11222333000181", "AC Raiz Exemplo"])
        waitForRendering(tabs)
        var count = 0
        for (i = 0; i < column.children.length; ++i)
            if (column.children[i].objectName === "hierarchyRow")
                ++count
        compare(count, 2)
    }

    function test_backupPanel() {
        openList()
        certificateBackup.stage = 1
        var panel = item("certificateBackupPanel")
        verify(panel.visible)
        item("backupPassword1", panel).text = "segredo"
        item("backupPassword2", panel).text = "outro"
        clickButton(item("saveBackupButton", panel))
        compare(item("backupError", panel).text, "As senhas digitadas não estão idênticas")
        compare(certificateBackup.savedFiles.length, 0)

        certificateBackup.error = "O certificado selecionado não possui chave privada associada."
        certificateBackup.impossibleToBackup = true
        verify(!item("saveBackupButton", panel).enabled)
        verify(!item("backupPassword1", panel).enabled)

        clickButton(item("backToDetailsButton", panel))
        compare(certificateBackup.stage, 0)
        compare(certificateDetailModel.stage, 1)
    }

    function test_backupAndRestoreLabelsFit() {
        openList()
        certificateBackup.stage = 1
        certificateBackup.error = "As senhas digitadas não estão idênticas"
        var backup = item("certificateBackupPanel")
        compare(textsThatDoNotFit(backup), [], "backup")
        certificateBackup.impossibleToBackup = true
        compare(textsThatDoNotFit(backup), [], "backup, greyed")
        certificateBackup.stage = 0

        clickButton(item("importButton"))
        var wizard = item("certificateRestoring")
        var slides = item("restoreSlides", wizard)
        compare(textsThatDoNotFit(item("restoreSlide0", wizard)), [], "restore, file")
        backupRestoring.errorMessage = "Um erro ocorreu ao extrair PFX: Cannot open the archive"
        slides.advance()
        waitForSlide(slides)
        var names = ["certificado-ana-pereira.pfx",
                     "copia_de_seguranca_do_certificado_digital_e-CPF_de_ana_pereira_da_silva_feita_antes_da_troca_do_computador_do_escritorio_2026.pfx"]
        for (var i = 0; i < names.length; ++i) {
            backupRestoring.backupFilePath = "file:///home/ana/Documentos/" + names[i]
            compare(textsThatDoNotFit(item("restoreSlide1", wizard)), [], "restore, pass phrase for " + names[i])
        }
    }

    // Qt's own widget dialog, as the program shows it: in the user's home
    // folder (not the program's working folder) and in Portuguese.
    function test_fileDialogs_data() {
        return [
            { tag: "backup", accept: "Salvar" },
            { tag: "restore", accept: "Abrir" }
        ]
    }

    function test_fileDialogs(data) {
        openList()
        if (data.tag === "backup") {
            certificateBackup.stage = 1
            var panel = item("certificateBackupPanel")
            item("backupPassword1", panel).text = "segredo"
            item("backupPassword2", panel).text = "segredo"
            clickButton(item("saveBackupButton", panel))
        } else {
            clickButton(item("importButton"))
            clickButton(item("openFileButton", item("certificateRestoring")))
        }
        var shown = {}
        tryVerify(function() {
            shown = fileDialogs.shown()
            return shown.folder !== undefined
        }, 5000, "no file dialog shows")
        fileDialogs.reject()
        compare(shown.folder, fileDialogs.homePath())
        compare(shown.accept, data.accept)
        compare(shown.reject, "Cancelar")
        verify(shown.labels.indexOf("Nome do arquivo:") >= 0, shown.labels.join(", "))
    }

    function test_restoring() {
        openList()
        clickButton(item("importButton"))
        var wizard = item("certificateRestoring")
        compare(wizard.state, "ACTIVE")
        backupRestoring.backupFilePath = "file:///home/ana/backup/ana.pfx"
        item("restoreSlides", wizard).advance()
        waitForSlide(item("restoreSlides", wizard))
        compare(item("passPhraseLabel", wizard).text, "Digite a Senha do Arquivo \"ana.pfx\":")

        backupRestoring.nextError = "Senha inválida"
        item("restorePassPhrase", wizard).text = "errada"
        clickButton(item("restoreFinishButton", wizard))
        compare(wizard.state, "ACTIVE")
        compare(item("restoreError", wizard).text, "Senha inválida")

        backupRestoring.nextError = ""
        item("restorePassPhrase", wizard).text = "certa"
        clickButton(item("restoreFinishButton", wizard))
        compare(backupRestoring.passPhrases, ["errada", "certa"])
        compare(wizard.state, "INACTIVE")
        compare(item("restoreSlides", wizard).currentPosition, 0)
        compare(item("restorePassPhrase", wizard).text, "")
    }

    // A panel left while one of its fields holds the keyboard: what the user
    // types next, on whatever shows then, must not go into the hidden field,
    // and no pass phrase waits there for the next visit.
    function test_leftFieldsTakeNoKeys_data() {
        var restore = ["restorePassPhrase"]
        var backup = ["backupPassword1", "backupPassword2"]
        return [
            { tag: "restore, Voltar", panel: "restore", leave: "back", fields: restore },
            { tag: "restore, tab left", panel: "restore", leave: "tab", fields: restore },
            { tag: "backup, Voltar aos Detalhes", panel: "backup", leave: "back", fields: backup },
            { tag: "backup, tab left", panel: "backup", leave: "tab", fields: backup },
            { tag: "backup, closed by the saved file", panel: "backup", leave: "saved", fields: backup },
            { tag: "signature test, Detalhes do Certificado", panel: "signature", leave: "back", fields: ["signText"] }
        ]
    }

    // Opens the panel as the user does and answers its fields, shown.
    function openPanel(panel, names) {
        var root
        if (panel === "restore") {
            clickButton(item("importButton"))
            root = item("certificateRestoring")
            // What the open dialog does with the file chosen.
            backupRestoring.backupFilePath = "file:///home/ana/backup/ana.pfx"
            item("restoreSlides", root).advance()
            waitForSlide(item("restoreSlides", root))
        } else if (panel === "backup") {
            certificateBackup.stage = 1
            root = item("certificateBackupPanel")
        } else {
            certificateDetailModel.stage = 2
            root = item("certificateSignatureTest")
        }
        verify(root.visible)
        var fields = []
        for (var i = 0; i < names.length; ++i) {
            fields.push(visibleChild(root, names[i]))
            verify(fields[i] !== null, names[i] + " is not shown")
        }
        return fields
    }

    function leavePanel(panel, how) {
        if (how === "tab") {
            showTab(0)
        } else if (how === "saved") {
            // The model closes the panel once it wrote the file.
            certificateBackup.saveFile("file:///home/ana/copia.pfx")
        } else if (panel === "restore") {
            clickButton(item("passPhraseBackButton", item("certificateRestoring")))
        } else if (panel === "backup") {
            clickButton(item("backToDetailsButton", item("certificateBackupPanel")))
        } else {
            clickButton(visibleItem("backToDetailButton"))
        }
    }

    function test_leftFieldsTakeNoKeys(data) {
        openList()
        var fields = openPanel(data.panel, data.fields)
        for (var i = 0; i < fields.length; ++i)
            typeInto(fields[i], "segredo" + i)

        leavePanel(data.panel, data.leave)
        for (i = 0; i < fields.length; ++i) {
            verify(!fields[i].activeFocus, data.fields[i] + " keeps the focus")
            compare(fields[i].text, "", data.fields[i] + " keeps its text")
        }
        var focused = window.activeFocusItem
        if (data.leave !== "tab")
            verify(focused === null || focused.visible, "a hidden item holds the focus: " + focused)
        // On what shows now: the list, the detail, another tab.
        typeOnWindow("abcde")
        if (data.leave === "tab")
            showTab(2)

        fields = openPanel(data.panel, data.fields)
        for (i = 0; i < fields.length; ++i)
            compare(fields[i].text, "", data.fields[i] + " took the keys typed after it was left")
        // The fields take the keyboard again when clicked.
        for (i = 0; i < fields.length; ++i)
            typeInto(fields[i], "outra" + i)
    }

    // The panels of the tab overlap: whatever lies under the panel on top
    // must take neither a click, a wheel turn nor the keyboard, though Qt
    // Quick still reports it visible.
    function holds(outer, node) {
        for (; node !== null; node = node.parent) {
            if (node === outer)
                return true
        }
        return false
    }

    function centreOf(target) {
        return target.mapToItem(window.contentItem, target.width / 2, target.height / 2)
    }

    // Whether the panel has a control of its own under the window point: a
    // button, a field, a table or a mouse area, shown and enabled.
    function hasControlAt(node, point) {
        if (!node.visible || !node.enabled)
            return false
        var takesInput = typeof node.clicked === "function" || node.cursorPosition !== undefined
        if (takesInput) {
            var local = node.mapFromItem(window.contentItem, point.x, point.y)
            if (local.x >= 0 && local.y >= 0 && local.x < node.width && local.y < node.height)
                return true
        }
        for (var i = 0; i < node.children.length; ++i) {
            if (hasControlAt(node.children[i], point))
                return true
        }
        return false
    }

    // Everything a stray click or key could change.
    function inputRecords(table) {
        return JSON.stringify({
            detailRows: certificateTableModel.detailRows,
            detailStage: certificateDetailModel.stage,
            backedUp: certificateBackup.backedUp,
            backupStage: certificateBackup.stage,
            chainRows: chainTableModel.selectedRows,
            issuing: item("certificateIssuing").state,
            issuingSlide: item("issuingAllScreens").currentPosition,
            issuingCalls: issuingOrderModel.calls,
            restore: item("certificateRestoring").state,
            restoreSlide: item("restoreSlides").currentPosition,
            currentRow: table.currentRow,
            scrolled: table.__listView.contentY,
            chainRow: item("certChainView").currentRow,
            chainSelected: item("certChainView").selection.count
        })
    }

    // The focus is nowhere, in the tab bar or on the panel on top.
    function verifyFocusOn(top, when) {
        var focused = window.activeFocusItem
        verify(focused === null || focused === window.contentItem || holds(item("tabBar"), focused)
               || holds(top, focused), when + ": the focus is on a covered item: " + focused + " "
               + (focused === null ? "" : focused.objectName))
    }

    // A list long enough to scroll, its second row selected with its actions
    // open; answers the points of the list's controls.
    function openListWithASelectedRow() {
        var rows = []
        for (var i = 0; i < 20; ++i)
            rows.push({ issuedTo: "TITULAR " + i + ":1234567890" + (i % 10), issuedBy: "AC Exemplo v5",
                        validUntil: "01/01/2030" })
        certificateTableModel.load(rows)
        var page = showTab(2)
        var table = item("certificateTable", page)
        tryCompare(table, "rowCount", 20)
        waitForRendering(table)
        clickRow(table, 1)
        var actions = [visibleItem("detailAction"), visibleItem("testAction"), visibleItem("backupAction")]
        tryVerify(function() { return actions[0].parent.parent.parent.height === 80 }, 3000, "the row does not open")
        waitForRendering(table)
        var row = table.mapToItem(window.contentItem, 60, table.__listView.headerItem.height + 40 + 20)
        return {
            table: table,
            row: row,
            clicks: [centreOf(actions[0]), centreOf(actions[1]), centreOf(actions[2]),
                     centreOf(item("issueButton", page)), centreOf(item("importButton", page))]
        }
    }

    function openIssuingSlide(position, renew) {
        clickButton(item("issueButton"))
        var slides = item("issuingAllScreens")
        issuingOrderModel.name = "ANA PEREIRA"
        issuingOrderModel.willIssueAtFile = true
        issuingOrderModel.willIssueAtSystem = true
        issuingOrderModel.willRenew = renew
        if (renew)
            item("certificateIssuing").renew = true
        slides.currentPosition = position
        waitForSlide(slides)
        return item("certificateIssuing")
    }

    // Opens the situation as the user does, with the row selected, and
    // answers the panel on top.
    function openOnTop(situation, list) {
        if (situation === "detail") {
            // The double click leaves the keyboard with the table.
            clickRow(list.table, 1, true)
            return item("certificateDetail")
        }
        if (situation === "signature") {
            mouseClick(visibleItem("testAction"))
            return item("certificateSignatureTest")
        }
        if (situation === "backup") {
            clickRow(list.table, 1, true)
            clickButton(item("detailBackupButton"))
            return item("certificateBackupPanel")
        }
        if (situation === "restore0" || situation === "restore1") {
            clickButton(item("importButton"))
            var wizard = item("certificateRestoring")
            if (situation === "restore1") {
                backupRestoring.backupFilePath = "file:///home/ana/backup/ana.pfx"
                item("restoreSlides", wizard).advance()
                waitForSlide(item("restoreSlides", wizard))
            }
            return wizard
        }
        if (situation === "renewal") {
            var issuing = openIssuingSlide(2, true)
            var renewalTable = item("renewalTable", issuing)
            tryCompare(renewalTable, "rowCount", 20)
            waitForRendering(renewalTable)
            mouseClick(renewalTable, 60, renewalTable.__listView.headerItem.height + 20)
            // The row click loads the detail, which then lies under the wizard.
            compare(certificateDetailModel.stage, 1)
            return issuing
        }
        return openIssuingSlide(Number(situation.charAt(situation.length - 1)), false)
    }

    function test_onlyThePanelOnTopTakesInput_data() {
        var rows = [
            { tag: "detail, opened by a double click", situation: "detail" },
            { tag: "signature test", situation: "signature" },
            { tag: "backup over the detail", situation: "backup" },
            { tag: "restore, file", situation: "restore0" },
            { tag: "restore, pass phrase", situation: "restore1" },
            { tag: "renewal list after a row click", situation: "renewal" }
        ]
        for (var i = 0; i < 6; ++i)
            rows.push({ tag: "issuing, slide " + i, situation: "issuing" + i })
        return rows
    }

    // The points of the detail's own controls: its way back to the list,
    // its two actions and its chain, whose rows fill the table.
    function detailControls() {
        var detail = item("certificateDetail")
        return [centreOf(item("backToListButton", detail)), centreOf(item("detailTestButton", detail)),
                centreOf(item("detailBackupButton", detail)), centreOf(item("certChainView", detail))]
    }

    function test_onlyThePanelOnTopTakesInput(data) {
        var list = openListWithASelectedRow()
        // The detail's actions work and its chain has rows: were it to take
        // input while covered, a click would show.
        certificateDetailModel.privateKey = "SIM"
        var chain = []
        for (var i = 0; i < 20; ++i)
            chain.push("AC Exemplo " + i)
        chainTableModel.load(chain)
        var top = openOnTop(data.situation, list)
        verify(top.visible)
        wait(600)  // slides and rows done moving
        var before = inputRecords(list.table)

        var clicked = 0
        if (!hasControlAt(top, list.row)) {
            mouseWheel(window.contentItem, list.row.x, list.row.y, 0, -360)
            mouseDoubleClickSequence(window.contentItem, list.row.x, list.row.y)
            ++clicked
        }
        var covered = list.clicks
        var detailCovered = top !== item("certificateDetail") && item("certificateDetail").visible
        if (detailCovered)
            covered = covered.concat(detailControls())
        var detailClicked = 0
        for (i = 0; i < covered.length; ++i) {
            if (hasControlAt(top, covered[i]))
                continue
            mouseClick(window.contentItem, covered[i].x, covered[i].y)
            ++clicked
            if (i >= list.clicks.length)
                ++detailClicked
        }
        verify(clicked > 0, "the panel on top covers every control of the list with its own")
        verify(!detailCovered || detailClicked > 0, "the panel on top covers every control of the detail with its own")
        compare(inputRecords(list.table), before, "a click went through the panel on top")

        activateWindow()
        verifyFocusOn(top, "opened")
        var keys = [Qt.Key_Down, Qt.Key_Up, Qt.Key_End, Qt.Key_Space, Qt.Key_Return]
        for (i = 0; i < keys.length; ++i)
            keyClick(keys[i])
        compare(inputRecords(list.table), before, "a key reached a covered panel")
        for (i = 0; i < 40; ++i) {
            keyClick(Qt.Key_Tab)
            verifyFocusOn(top, "Tab " + (i + 1))
        }
        for (i = 0; i < 40; ++i) {
            keyClick(Qt.Key_Backtab, Qt.ShiftModifier)
            verifyFocusOn(top, "Shift+Tab " + (i + 1))
        }
    }

    // Once the panel on top goes, the list it covered works again, by mouse
    // and by keyboard.
    function test_uncoveredListTakesInputAgain() {
        var list = openListWithASelectedRow()
        mouseClick(visibleItem("detailAction"))
        compare(certificateDetailModel.stage, 1)
        clickButton(item("backToListButton"))
        compare(certificateDetailModel.stage, 0)

        activateWindow()
        var reached = {}
        for (var i = 0; i < 40; ++i) {
            keyClick(Qt.Key_Tab)
            var focused = window.activeFocusItem
            verifyFocusOn(item("certificateList"), "Tab " + (i + 1))
            if (holds(list.table, focused))
                reached.table = true
            if (holds(item("issueButton"), focused))
                reached.issueButton = true
            if (holds(item("importButton"), focused))
                reached.importButton = true
        }
        compare(reached, { table: true, issueButton: true, importButton: true })

        mouseClick(window.contentItem, list.clicks[1].x, list.clicks[1].y)
        compare(certificateDetailModel.stage, 2)
        compare(certificateTableModel.detailRows, [1, 1])
        certificateDetailModel.stage = 0
        var scrolled = list.table.__listView.contentY
        mouseWheel(window.contentItem, list.row.x, list.row.y, 0, -360)
        tryVerify(function() { return list.table.__listView.contentY > scrolled }, 3000, "the wheel does not scroll the list")
    }
}
