import QtQuick 2.15
import QtTest 1.2

// Opens a fresh window over freshly reset fakes for every test, and fails a
// test that makes the documents write any warning.
TestCase {
    id: windowTest
    when: windowShown

    property var window: null

    function initTestCase() {
        warningLog.start()
    }

    function init() {
        analysisAction.resetFake()
        backlogListModel.resetFake()
        certificateTableModel.resetFake()
        chainTableModel.resetFake()
        certificateDetailModel.resetFake()
        issuingOrderModel.resetFake()
        backupRestoring.resetFake()
        certificateBackup.resetFake()
        warningLog.takeWarnings()

        var component = Qt.createComponent("qrc:/main.qml")
        compare(component.status, Component.Ready, component.errorString())
        window = component.createObject(null)
        verify(window !== null)
        tryCompare(window, "visible", true)
        // The first tab's document comes in after the window's first frame.
        var first = item("tabView").getTab(0)
        tryVerify(function() { return first.item !== null && first.item.width > 0 }, 5000, "first tab not loaded")
        waitForRendering(window.contentItem)
    }

    function cleanup() {
        if (window !== null) {
            window.close()
            window.destroy()
            window = null
        }
        wait(0)
        var warnings = warningLog.takeWarnings()
        compare(warnings.length, 0, "QML warnings:\n" + warnings.join("\n"))
    }

    function item(name, root) {
        var found = findChild(root === undefined ? window.contentItem : root, name)
        verify(found !== null, "no item named " + name)
        return found
    }

    // Shows tab i and answers its content once it is loaded.
    function showTab(index) {
        var tabs = item("tabView")
        tabs.currentIndex = index
        var tab = tabs.getTab(index)
        tryVerify(function() { return tab.item !== null && tab.item.width > 0 }, 5000, "tab " + index + " not loaded")
        waitForRendering(window.contentItem)
        return tab.item
    }

    // Waits until a slide view has finished sliding to its current step.
    function waitForSlide(slides) {
        tryCompare(slides, "shownPosition", slides.currentPosition, 3000)
    }

    // Every text shown under root fits the box it was given and stays inside
    // root: a label wider than its box runs under the field beside it or is
    // cut by it. Answers the texts that do not, as lines to report.
    function textsThatDoNotFit(root) {
        var found = []
        var visit = function(node) {
            if (!node.visible)
                return
            var isText = node.elide !== undefined && node.truncated !== undefined && node.lineCount !== undefined
            if (isText && node.text !== "") {
                var needed = node.wrapMode === Text.NoWrap && node.elide === Text.ElideNone ? node.implicitWidth
                                                                                            : node.contentWidth
                var left = node.mapToItem(root, 0, 0).x
                if (needed > node.width + 0.5 || node.truncated || left < -0.5 || left + node.width > root.width + 0.5)
                    found.push("\"" + node.text + "\": needs " + needed + " of " + node.width + " at " + left
                               + (node.truncated ? ", truncated" : ""))
            }
            for (var i = 0; i < node.children.length; ++i)
                visit(node.children[i])
        }
        visit(root)
        return found
    }

    // Keys go to the active window, and a new one is not active by itself
    // here.
    function activateWindow() {
        if (window.active)
            return
        window.requestActivate()
        tryVerify(function() { return window.active }, 5000, "the window does not become active")
    }

    // Types the text with real key events, as a user does on whatever the
    // window shows: they go to the item holding the active focus.
    function typeOnWindow(text) {
        activateWindow()
        for (var i = 0; i < text.length; ++i)
            keyClick(text.charAt(i))
    }

    // Clicks into the empty field and types the text on the keyboard.
    function typeInto(field, text) {
        compare(field.text, "", (field.objectName || "the field") + " is not empty")
        activateWindow()
        mouseClick(field)
        tryVerify(function() { return field.activeFocus }, 2000, (field.objectName || "the field") + " takes no focus")
        typeOnWindow(text)
        compare(field.text, text)
    }

    function clickButton(button) {
        verify(button.visible, (button.text || button.objectName) + " is hidden")
        verify(button.enabled, (button.text || button.objectName) + " is disabled")
        mouseClick(button)
    }
}
