import QtQuick 2.15
import QtQuick.Window 2.15

Item {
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

    // Keys go to the item holding the active focus, shown or not: a panel
    // that hides while one of its fields holds the focus would leave that
    // field taking, unseen, what the user types on the panel beneath or on
    // another tab. The page, which takes no keys, holds the focus instead.
    function takeFocusFromHiddenItem() {
        var focused = Window.activeFocusItem
        if (focused === null || focused.visible)
            return
        for (var item = focused; item !== null; item = item.parent) {
            if (item === certificates) {
                certificates.forceActiveFocus()
                return
            }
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
        onIssuingButtonClicked: issuingView.state = "ACTIVE"
        onRestoringButtonClicked: restoreBackupView.state = "ACTIVE"
        onVisibleChanged: if (!visible) certificates.takeFocusFromHiddenItem()
    }

    CertificateDetail {
        objectName: "certificateDetail"
        z: 10
        visible: certificateDetailModel.stage === 1
        onVisibleChanged: if (!visible) certificates.takeFocusFromHiddenItem()
    }

    CertificateSignatureTest {
        objectName: "certificateSignatureTest"
        z: 20
        visible: certificateDetailModel.stage === 2
        onVisibleChanged: if (!visible) certificates.takeFocusFromHiddenItem()
    }

    CertificateIssuing {
        id: issuingView
        objectName: "certificateIssuing"
        z: 12
        anchors.fill: parent
        anchors.topMargin: 10
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        onCertificateListRequested: certificates.resetCertificate()
        onVisibleChanged: if (!visible) certificates.takeFocusFromHiddenItem()
    }

    CertificateRestoring {
        id: restoreBackupView
        objectName: "certificateRestoring"
        z: 10
        anchors.fill: parent
        anchors.topMargin: 10
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        onVisibleChanged: if (!visible) certificates.takeFocusFromHiddenItem()
    }

    CertificateBackup {
        objectName: "certificateBackupPanel"
        z: 20
        visible: certificateBackup.stage === 1
        onVisibleChanged: if (!visible) certificates.takeFocusFromHiddenItem()
    }
}
