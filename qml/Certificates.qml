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
    // that closes over a field of its own would leave that field taking what
    // the user types on the panel beneath. The page, which takes no keys,
    // holds the focus instead.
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
        onVisibleChanged: if (!visible) certificates.takeFocusFromHiddenItem()
        z: 0
        onIssuingButtonClicked: issuingView.state = "ACTIVE"
        onRestoringButtonClicked: restoreBackupView.state = "ACTIVE"
    }

    CertificateDetail {
        objectName: "certificateDetail"
        onVisibleChanged: if (!visible) certificates.takeFocusFromHiddenItem()
        z: 10
        visible: certificateDetailModel.stage === 1
    }

    CertificateSignatureTest {
        objectName: "certificateSignatureTest"
        onVisibleChanged: if (!visible) certificates.takeFocusFromHiddenItem()
        z: 20
        visible: certificateDetailModel.stage === 2
    }

    CertificateIssuing {
        id: issuingView
        objectName: "certificateIssuing"
        onVisibleChanged: if (!visible) certificates.takeFocusFromHiddenItem()
        z: 12
        anchors.fill: parent
        anchors.topMargin: 10
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        onCertificateListRequested: certificates.resetCertificate()
    }

    CertificateRestoring {
        id: restoreBackupView
        objectName: "certificateRestoring"
        onVisibleChanged: if (!visible) certificates.takeFocusFromHiddenItem()
        z: 10
        anchors.fill: parent
        anchors.topMargin: 10
        anchors.leftMargin: 20
        anchors.rightMargin: 20
    }

    CertificateBackup {
        objectName: "certificateBackupPanel"
        onVisibleChanged: if (!visible) certificates.takeFocusFromHiddenItem()
        z: 20
        visible: certificateBackup.stage === 1
    }
}
