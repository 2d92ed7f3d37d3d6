import QtQuick 2.15

// One tab of the window: its document is read the first time the tab is
// shown and kept while other tabs are shown.
Loader {
    property int index
    property string title

    anchors.fill: parent
    visible: tabView.currentIndex === index
    active: false
    Accessible.role: Accessible.LayeredPane

    onVisibleChanged: if (visible) active = true
    Component.onCompleted: if (visible) active = true
}
