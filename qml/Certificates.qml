import QtQuick 2.15
import QtQuick.Window 2.15

FocusScope {
    id: certificates
    objectName: "certificates"

    // Closes every panel and wizard of the tab and forgets what they showed.
    function resetCertificate() {
        certificateTableModel.loadCertificates()
        issuingOrderModel.resetAll()
        issuingView.resetCertificateIssuing()
        certificateDetailModel.stage = 0
        certificateDetailModel.signSuccess = false
        certificateDetailModel.signError = false
        certificateDetailModel.signMessage = ""
        certificateDetailModel.errorMessage = ""
        restoreBackupView.resetRestoring()
        certificateBackup.stage = 0
    }

    // The panels overlap, and Qt Quick hands a click or a wheel turn to
    // whatever lies under an item that does not take it, lets Tab stop on
    // covered items and leaves the keyboard with an item however much of it
    // is covered: a click on a blank spot of a wizard would press a row
    // action of the list beneath. Only the panel on top takes input: the
    // shown one with the highest z, the one declared later on a tie. The
    // others, covered or hidden, are disabled, which also takes the keyboard
    // from whatever of them held it.
    readonly property var panels: [listView, detailView, signatureTestView, issuingView, restoreBackupView,
                                   backupView]
    readonly property Item topPanel: {
        var top = null
        for (var i = 0; i < panels.length; ++i) {
            if (panels[i].visible && (top === null || panels[i].z >= top.z))
                top = panels[i]
        }
        return top
    }

    function holds(outer, item) {
        for (; item !== null; item = item.parent) {
            if (item === outer)
                return true
        }
        return false
    }

    // The keyboard taken from a covered or hidden panel falls back to the
    // page, from where Tab would walk on as if nothing were on top, and a
    // covered control may still claim it (a table does once it handled the
    // double click that opened the detail): the panel on top takes it
    // instead. Focus given to a panel whose enabling is still to come
    // becomes active as soon as it is enabled.
    function keepKeyboardOnTop() {
        var focused = Window.activeFocusItem
        if (topPanel !== null && focused !== null && holds(certificates, focused) && !holds(topPanel, focused))
            topPanel.forceActiveFocus()
    }
    onTopPanelChanged: keepKeyboardOnTop()
    Connections {
        target: certificates.Window.window
        function onActiveFocusItemChanged() {
            certificates.keepKeyboardOnTop()
        }
    }

    Connections {
        target: window
        function onCertificateWillExit() {
            certificates.resetCertificate()
        }
    }

    CertificateList {
        id: listView
        objectName: "certificateList"
        z: 0
        enabled: certificates.topPanel === listView
        onIssuingButtonClicked: issuingView.state = "ACTIVE"
        onRestoringButtonClicked: restoreBackupView.state = "ACTIVE"
    }

    CertificateDetail {
        id: detailView
        objectName: "certificateDetail"
        z: 10
        visible: certificateDetailModel.stage === 1
        enabled: certificates.topPanel === detailView
    }

    CertificateSignatureTest {
        id: signatureTestView
        objectName: "certificateSignatureTest"
        z: 20
        visible: certificateDetailModel.stage === 2
        enabled: certificates.topPanel === signatureTestView
    }

    CertificateIssuing {
        id: issuingView
        objectName: "certificateIssuing"
        z: 12
        enabled: certificates.topPanel === issuingView
        anchors.fill: parent
        anchors.topMargin: 10
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        onCertificateListRequested: certificates.resetCertificate()
    }

    CertificateRestoring {
        id: restoreBackupView
        objectName: "certificateRestoring"
        z: 10
        enabled: certificates.topPanel === restoreBackupView
        anchors.fill: parent
        anchors.topMargin: 10
        anchors.leftMargin: 20
        anchors.rightMargin: 20
    }

    CertificateBackup {
        id: backupView
        objectName: "certificateBackupPanel"
        z: 20
        visible: certificateBackup.stage === 1
        enabled: certificates.topPanel === backupView
    }
}
