import QtQuick 2.15
import QtQuick.Window 2.15
import QtQuick.Controls 1.4
import QtQuick.Controls.Styles 1.4

ApplicationWindow {
    id: window
    objectName: "mainWindow"

    width: 850
    height: 620
    maximumWidth: 850
    maximumHeight: 620
    visible: true
    title: qsTr("VelkoInstaller")

    readonly property color activeButtonColor: "#F78700"
    readonly property color inactiveButtonColor: "#CCCCCC"
    readonly property color pressedButtonColor: "#034E9D"
    readonly property color titleColor: "#034E9D"
    readonly property color descriptionTextColor: "#333333"
    readonly property int tabHeight: 40

    // Raised when the "Certificados" tab is left; the certificate screens
    // then drop whatever panel or wizard was open.
    signal certificateWillExit()

    FontLoader { id: openSansRegular; source: "qrc:/font/OpenSans-Regular.ttf" }
    FontLoader { id: openSansSemibold; source: "qrc:/font/OpenSans-Semibold.ttf" }
    FontLoader { id: openSansLight; source: "qrc:/font/OpenSans-Light.ttf" }
    FontLoader { id: openSansBold; source: "qrc:/font/OpenSans-Bold.ttf" }
    FontLoader { id: dejaVuSansMono; source: "qrc:/font/DejaVuSansMono.ttf" }

    property Component activeButtonStyle: ButtonStyle {
        background: Rectangle {
            implicitWidth: Math.max(160, 16 + buttonContent.width)
            implicitHeight: 38
            radius: 6
            color: !control.enabled ? inactiveButtonColor
                                    : (control.pressed ? pressedButtonColor : activeButtonColor)

            Row {
                id: buttonContent
                anchors.centerIn: parent
                spacing: 5

                Image {
                    anchors.verticalCenter: parent.verticalCenter
                    source: control.iconSource
                    visible: control.iconSource != ""
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: control.text
                    textFormat: Text.PlainText
                    color: "white"
                    font.family: openSansSemibold.name
                    font.weight: Font.DemiBold
                    font.pixelSize: 15
                }
            }
        }
        label: Item {}
    }

    BorderImage {
        id: logoStrip
        objectName: "logoStrip"
        x: 0
        y: 0
        width: parent.width
        height: 87
        source: "images/img_logo.png"
        asynchronous: true
        border { left: 200; top: 73; right: 0; bottom: 4 }
    }

    TabView {
        id: tabView
        objectName: "tabView"
        x: 0
        y: 87 - tabHeight
        width: parent.width
        height: window.height - 16 - y

        // The tab shown last, so that entering and leaving "Certificados"
        // are told apart from moves between the other tabs.
        property int shownIndex: 0

        onCurrentIndexChanged: {
            var left = shownIndex
            shownIndex = currentIndex
            if (left === 2 && currentIndex !== 2)
                window.certificateWillExit()
            if (currentIndex === 2 && left !== 2)
                certificateTableModel.loadCertificates()
        }

        style: TabViewStyle {
            tabsAlignment: Qt.AlignRight
            tabOverlap: 0
            frameOverlap: 0
            frame: Item {}
            rightCorner: Item { implicitWidth: 60; implicitHeight: tabHeight }
            tab: Item {
                implicitWidth: Math.max(tabTitle.implicitWidth + 8, 120)
                implicitHeight: tabHeight

                BorderImage {
                    anchors.fill: parent
                    source: styleData.selected ? "images/menu_ativo.png" : "images/menu_transparente.png"
                    border { top: 8; bottom: 8 }
                }

                Text {
                    id: tabTitle
                    anchors.centerIn: parent
                    text: styleData.title
                    textFormat: Text.PlainText
                    color: "#666666"
                    font.family: openSansSemibold.name
                    font.weight: Font.DemiBold
                    font.pixelSize: 15
                }
            }
        }

        // By file name, so that a tab's documents (and the modules they
        // import) are read only when the tab is first shown.
        Tab {
            title: qsTr("Análise")
            source: "Analysis.qml"
        }
        Tab {
            title: qsTr("Ajustes")
            source: "Adjust.qml"
        }
        Tab {
            title: qsTr("Certificados")
            source: "Certificates.qml"
        }
    }

    BorderImage {
        id: footer
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 16
        source: "images/gb_gradiente_bottom.jpg"
        asynchronous: true
        border { left: 4; right: 4 }
    }

    Text {
        objectName: "versionText"
        x: window.width - 42
        y: window.height - 12
        text: "v. " + version
        textFormat: Text.PlainText
        color: "white"
        font.family: openSansRegular.name
        font.pixelSize: 8
    }
}
