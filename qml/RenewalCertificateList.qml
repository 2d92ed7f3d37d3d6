import QtQuick 2.15
import QtQuick.Controls 1.4

// The person certificates the user may renew with.
WhitePanel {
    id: renewalPanel
    title: qsTr("Certificados Digitais e-CPF")
    visibleBorderImage: false

    // The renewal signature reached the server and the order came back.
    signal renewalSigned()

    function clearChoice() {
        renewalTable.clearChoice()
    }

    function signRenewal() {
        // A failed signature must not pass on the result of an earlier test.
        certificateDetailModel.signSuccess = false
        certificateDetailModel.signError = false
        issuingOrderModel.startRenewalSignature()
        // The detail model signs with the certificate it last loaded, which
        // may be another one than the row highlighted here.
        certificateTableModel.loadCurrentDetail(renewalTable.chosenRow)
        certificateDetailModel.sign()
        if (certificateDetailModel.signSuccess)
            issuingOrderModel.certificateRenewalSign(certificateDetailModel.signMessage)
        issuingOrderModel.endRenewalSignature()
        if (certificateDetailModel.signSuccess && !issuingOrderModel.hasError)
            renewalSigned()
    }

    Text {
        id: chooseLabel
        anchors.top: parent.top
        anchors.left: parent.left
        text: qsTr("Escolha o certificado que deseja renovar")
        textFormat: Text.PlainText
        color: descriptionTextColor
        font.family: openSansSemibold.name
        font.weight: Font.DemiBold
        font.pixelSize: 16
    }

    CertificateTable {
        id: renewalTable
        objectName: "renewalTable"
        anchors.top: chooseLabel.bottom
        anchors.topMargin: 10
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: messages.top
        anchors.bottomMargin: 10
        withActions: false
        onClicked: {
            certificateTableModel.loadCurrentDetail(row)
            certificateDetailModel.stage = 1
        }
        onDoubleClicked: {
            certificateTableModel.loadCurrentDetail(row)
            certificateDetailModel.stage = 1
        }
    }

    Column {
        id: messages
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: selectButton.top
        anchors.bottomMargin: 10

        ErrorText {
            objectName: "renewalIssuingError"
            width: parent.width
            message: certificateDetailModel.signError ? "" : issuingOrderModel.error
            markup: true
        }
        ErrorText {
            objectName: "renewalSignError"
            width: parent.width
            message: certificateDetailModel.signError ? certificateDetailModel.errorMessage : ""
        }
    }

    Button {
        id: selectButton
        objectName: "selectCertificateButton"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 10
        style: ActiveButtonStyle {}
        text: qsTr("Selecionar Certificado")
        enabled: renewalTable.rowChosen && !issuingOrderModel.processingRenewalInBackground
        onClicked: renewalPanel.signRenewal()
    }
}
