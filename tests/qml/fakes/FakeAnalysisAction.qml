import QtQuick 2.15

// Stands for the analysis model: the tests set its values and count calls.
QtObject {
    property real progressAnalysis: 0
    property string analysisContent: ""
    property string analysisIndicator: ""
    readonly property bool runningAnalysis: progressAnalysis > 0.01 && progressAnalysis < 0.98
    readonly property bool analysisDone: progressAnalysis === 1.0

    property int analyzeCalls: 0
    function analyze() { analyzeCalls += 1 }

    function resetFake() {
        progressAnalysis = 0
        analysisIndicator = ""
        analysisContent = ""
        analyzeCalls = 0
    }
}
