import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Dialogs 1.3
import "FileDialogs.js" as FileDialogs

// The import wizard: a backup file and its pass phrase.
Rectangle {
    id: restoring

    color: "white"
    state: "INACTIVE"
    states: [
        State {
            name: "INACTIVE"
            PropertyChanges { target: restoring; visible: false }
        },
        State {
            name: "ACTIVE"
            PropertyChanges { target: restoring; visible: true }
        }
    ]

    // The wizard closes but its field stays: it would keep the pass phrase
    // for the next restore.
    onStateChanged: {
        if (state === "INACTIVE") {
            passPhraseField.text = ""
            backupRestoring.backupFilePath = ""
        }
    }

    function resetRestoring() {
        passPhraseField.text = ""
        state = "INACTIVE"
        restoreSlides.reset()
        backupRestoring.errorMessage = ""
    }

    BorderImage {
        anchors.fill: parent
        source: "images/bg_gradiente_body.jpg"
        border.bottom: 270
    }

    FileDialog {
        id: openDialog
        objectName: "openDialog"
        title: qsTr("Selecione o arquivo de backup com extensão PFX ou P12")
        nameFilters: [qsTr("Repositório Pessoal (*.pfx *.p12)")]
        selectExisting: true
        selectMultiple: false
        selectFolder: false
        folder: shortcuts.home
        onAccepted: {
            backupRestoring.backupFilePath = fileUrl.toString()
            restoreSlides.advance()
        }
        onRejected: console.log("Canceled")
    }

    SlideView {
        id: restoreSlides
        objectName: "restoreSlides"
        anchors.fill: parent
        anchors.leftMargin: 20
        anchors.rightMargin: 20

        Item {
            objectName: "restoreSlide0"
            Column {
                anchors.fill: parent
                anchors.topMargin: 10
                spacing: 15
                SlideTitle { text: qsTr("Importação de Certificado") }
                SlideText { text: qsTr("Selecione o arquivo de backup com extensão PFX ou P12") }
            }
            Button {
                objectName: "restoreBackButton"
                anchors.left: parent.left
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 10
                style: ActiveButtonStyle {}
                iconSource: "images/ico_left_arrow.png"
                text: qsTr("Voltar")
                onClicked: restoring.resetRestoring()
            }
            Button {
                objectName: "openFileButton"
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 10
                style: ActiveButtonStyle {}
                iconSource: "images/ico_bt_restaurarBkp_26px.png"
                text: qsTr("Abrir Arquivo")
                onClicked: FileDialogs.openInHome(openDialog)
            }
        }

        Item {
            objectName: "restoreSlide1"
            Column {
                anchors.fill: parent
                anchors.topMargin: 10
                spacing: 15
                SlideTitle { text: qsTr("Restauração de Backup") }
                Row {
                    id: passPhraseRow
                    spacing: 10
                    Text {
                        objectName: "passPhraseLabel"
                        anchors.verticalCenter: parent.verticalCenter
                        // A long file name breaks onto a second line rather
                        // than push the field out of the panel.
                        width: Math.min(implicitWidth, passPhraseRow.parent.width - passPhraseField.width
                                                       - passPhraseRow.spacing)
                        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                        text: qsTr("Digite a Senha do Arquivo ") + "\"" + backupRestoring.backupFileName + "\":"
                        textFormat: Text.PlainText
                        color: descriptionTextColor
                        font.family: openSansRegular.name
                        font.pixelSize: 14
                    }
                    TextField {
                        id: passPhraseField
                        objectName: "restorePassPhrase"
                        width: 140
                        echoMode: TextInput.Password
                    }
                }
                ErrorText {
                    objectName: "restoreError"
                    width: parent.width
                    message: backupRestoring.errorMessage
                }
            }
            Button {
                objectName: "passPhraseBackButton"
                anchors.left: parent.left
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 10
                style: ActiveButtonStyle {}
                iconSource: "images/ico_left_arrow.png"
                text: qsTr("Voltar")
                onClicked: restoring.resetRestoring()
            }
            Button {
                objectName: "restoreFinishButton"
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 10
                style: ActiveButtonStyle {}
                iconSource: "images/ico_bt_ajustes_26px.png"
                text: qsTr("Concluir")
                onClicked: {
                    backupRestoring.extractBackup(passPhraseField.text)
                    if (backupRestoring.errorMessage === "")
                        restoring.resetRestoring()
                }
            }
        }
    }
}
