import QtQuick 2.15
import QtTest 1.2

WindowTestCase {
    name: "Window"

    function test_frame() {
        compare(window.width, 850)
        compare(window.height, 620)
        compare(window.maximumWidth, 850)
        compare(window.maximumHeight, 620)
        compare(window.title, "VelkoInstaller")
        compare(item("versionText").text, "v. 1.2.3.4")
        var tabs = item("tabView")
        compare(tabs.count, 3)
        compare(tabs.getTab(0).title, "Análise")
        compare(tabs.getTab(1).title, "Ajustes")
        compare(tabs.getTab(2).title, "Certificados")
        compare(tabs.currentIndex, 0)
        compare(analysisAction.analyzeCalls, 0, "no analysis starts by itself")
    }

    function test_certificateTabLoadsOnEntryAndResetsOnExit() {
        showTab(1)
        compare(certificateTableModel.loadCalls.length, 0)

        showTab(2)
        compare(certificateTableModel.loadCalls, [false])

        certificateDetailModel.stage = 2
        certificateDetailModel.signSuccess = true
        certificateDetailModel.signMessage = "QUJD"
        certificateBackup.stage = 1
        item("certificateIssuing").state = "ACTIVE"

        showTab(0)
        compare(issuingOrderModel.callNames(), ["resetAll"])
        compare(certificateDetailModel.stage, 0)
        compare(certificateDetailModel.signSuccess, false)
        compare(certificateDetailModel.signMessage, "")
        compare(certificateBackup.stage, 0)
        compare(item("certificateIssuing").state, "INACTIVE")
        // Leaving reloads the list once; moving between other tabs does not.
        compare(certificateTableModel.loadCalls, [false, false])
        showTab(1)
        compare(certificateTableModel.loadCalls.length, 2)
    }
}
