import QtQuick 2.15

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
    }

    CertificateDetail {
        objectName: "certificateDetail"
        z: 10
        visible: certificateDetailModel.stage === 1
    }

    CertificateSignatureTest {
        objectName: "certificateSignatureTest"
        z: 20
        visible: certificateDetailModel.stage === 2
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
    }

    CertificateRestoring {
        id: restoreBackupView
        objectName: "certificateRestoring"
        z: 10
        anchors.fill: parent
        anchors.topMargin: 10
        anchors.leftMargin: 20
        anchors.rightMargin: 20
    }

    CertificateBackup {
        objectName: "certificateBackupPanel"
        z: 20
        visible: certificateBackup.stage === 1
    }
}
