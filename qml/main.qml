import QtQuick 2.15
import QtQuick.Window 2.15

// The window itself is plain Qt Quick, so that its first frame (header, tab
// bar, footer) does not wait for the controls library or the web engine's
// view: the tabs' documents bring those in, the first one right after that
// frame.
Window {
    id: window
    objectName: "mainWindow"

    width: 850
    height: 620
    maximumWidth: 850
    maximumHeight: 620
    visible: true
    title: qsTr("VelkoInstaller")
    flags: Qt.Window | Qt.WindowTitleHint | Qt.WindowSystemMenuHint | Qt.WindowMinMaxButtonsHint
           | Qt.WindowCloseButtonHint | Qt.WindowFullscreenButtonHint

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

    SystemPalette { id: palette; colorGroup: SystemPalette.Active }

    Rectangle {
        anchors.fill: parent
        color: palette.window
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

    FocusScope {
        id: tabView
        objectName: "tabView"
        x: 0
        y: 87 - tabHeight
        width: parent.width
        height: window.height - 16 - y

        property int currentIndex: 0
        readonly property var tabs: [analysisTab, adjustTab, certificatesTab]
        readonly property int count: tabs.length

        function getTab(index) {
            return tabs[index]
        }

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

        FocusScope {
            id: tabBar
            objectName: "tabBar"
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            height: tabHeight
            activeFocusOnTab: true
            Accessible.role: Accessible.PageTabList

            Keys.onRightPressed: {
                if (tabView.currentIndex < tabView.count - 1)
                    tabView.currentIndex = tabView.currentIndex + 1
            }
            Keys.onLeftPressed: {
                if (tabView.currentIndex > 0)
                    tabView.currentIndex = tabView.currentIndex - 1
            }

            Row {
                anchors.right: parent.right
                anchors.rightMargin: 60
                height: tabHeight

                Repeater {
                    model: tabView.count

                    MouseArea {
                        readonly property bool selected: tabView.currentIndex === index

                        implicitWidth: Math.max(tabTitle.implicitWidth + 8, 120)
                        implicitHeight: tabHeight
                        width: implicitWidth
                        height: implicitHeight
                        onPressed: tabView.currentIndex = index
                        Accessible.role: Accessible.PageTab
                        Accessible.name: tabTitle.text

                        BorderImage {
                            anchors.fill: parent
                            source: selected ? "images/menu_ativo.png" : "images/menu_transparente.png"
                            border { top: 8; bottom: 8 }
                        }

                        Text {
                            id: tabTitle
                            anchors.centerIn: parent
                            text: tabView.getTab(index).title
                            textFormat: Text.PlainText
                            color: "#666666"
                            font.family: openSansSemibold.name
                            font.weight: Font.DemiBold
                            font.pixelSize: 15
                        }
                    }
                }
            }
        }

        // A tab's document (and the modules it imports) is read when the tab
        // is first shown, and kept.
        Item {
            id: tabContent
            anchors.fill: parent
            anchors.topMargin: tabHeight

            TabPage {
                id: analysisTab
                index: 0
                title: qsTr("Análise")
                source: "Analysis.qml"
                // Shown at start: loaded after the window's first frame.
                asynchronous: true
            }
            TabPage {
                id: adjustTab
                index: 1
                title: qsTr("Ajustes")
                source: "Adjust.qml"
            }
            TabPage {
                id: certificatesTab
                index: 2
                title: qsTr("Certificados")
                source: "Certificates.qml"
            }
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
