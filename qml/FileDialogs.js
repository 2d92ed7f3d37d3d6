.pragma library

// In an application with widgets, FileDialog shows Qt's widget dialog, which
// takes a folder only while it is open: one set beforehand is lost and the
// dialog starts in the program's working folder. So the folder is given once
// the dialog shows.
function openInHome(dialog) {
    dialog.open()
    dialog.folder = dialog.shortcuts.home
}
