import QtQuick 2.15

// Steps laid side by side; the one at currentPosition is in view and a change
// of position slides every step one width along.
Item {
    id: slideView

    property int currentPosition: 0
    default property alias stepItems: holder.children

    // The position the steps are drawn at; it follows currentPosition in a
    // 500 ms slide that starts one step behind it.
    property real shownPosition: 0

    signal advance()
    signal reset()

    onAdvance: {
        if (currentPosition < holder.children.length - 1)
            currentPosition = currentPosition + 1
    }
    onReset: currentPosition = 0

    onCurrentPositionChanged: {
        slide.stop()
        slide.from = currentPosition - 1
        slide.to = currentPosition
        slide.start()
    }

    NumberAnimation {
        id: slide
        target: slideView
        property: "shownPosition"
        duration: 500
        easing.type: Easing.Linear
    }

    function placeSteps() {
        for (var i = 0; i < holder.children.length; ++i) {
            var step = holder.children[i]
            step.width = Qt.binding(function() { return holder.width })
            step.height = Qt.binding(function() { return holder.height })
            step.y = 0
            step.x = Qt.binding(stepX(i))
            step.enabled = Qt.binding(stepInSight(i))
        }
    }

    // A step slid out of sight is still shown as far as Qt Quick is concerned:
    // its fields could hold the keyboard focus, be reached by the Tab key and
    // take what the user types on the step in view. Disabled, they cannot.
    // The step that slides away keeps its looks until it is gone.
    function stepInSight(i) {
        return function() {
            return Math.abs(i - slideView.shownPosition) < 1
        }
    }

    function stepX(i) {
        return function() {
            return (i - slideView.shownPosition) * (holder.width + holder.anchors.rightMargin)
        }
    }

    Component.onCompleted: placeSteps()

    Item {
        id: holder
        objectName: "slideHolder"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: progressDots.top
        clip: true
    }

    DottedLineProgress {
        id: progressDots
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 40
        numberOfSteps: holder.children.length
        currentStep: slideView.currentPosition
    }
}
