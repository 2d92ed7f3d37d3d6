import QtQuick 2.15

// Stands for the list of proposed fixes.
ListModel {
    property bool runningAdjusts: false
    property string adjustsIndicator: ""
    property int runningIndex: -1

    signal adjustFinished()
    signal errorAtElement(int index, string description)

    property int adjustCalls: 0
    property var statusCalls: []

    function updateStatus(index, checked) {
        statusCalls.push([index, checked])
        if (index >= 0 && index < count)
            setProperty(index, "checked", checked)
    }
    function adjust() { adjustCalls += 1 }

    function load(descriptions) {
        clear()
        for (var i = 0; i < descriptions.length; ++i)
            append({ checked: true, description: descriptions[i] })
        runningIndex = -1
    }

    function resetFake() {
        clear()
        runningAdjusts = false
        adjustsIndicator = ""
        runningIndex = -1
        adjustCalls = 0
        statusCalls = []
    }
}
