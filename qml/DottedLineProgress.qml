import QtQuick 2.15

// One dot per step on a line, the current one dark.
Canvas {
    id: dots

    property int numberOfSteps
    property int currentStep: 0

    onNumberOfStepsChanged: requestPaint()
    onCurrentStepChanged: requestPaint()
    onWidthChanged: requestPaint()

    onPaint: {
        var context = getContext("2d")
        context.reset()
        var radius = 3
        var first = width / 2 - 2 * (numberOfSteps - 1) * radius
        for (var i = 0; i < numberOfSteps; ++i) {
            context.beginPath()
            context.fillStyle = i === currentStep ? "#333" : "#CCC"
            context.arc(first + i * 12, height / 2, radius, 0, 2 * Math.PI, false)
            context.fill()
        }
    }
}
