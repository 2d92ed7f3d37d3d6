/*
 * Each Printer call builds an HTML fragment and posts it to the analysis action as a ReportUpdate.
 * append covers plain fragments, while title and progress fill the indicator and progress fields
 * themselves. Lists and tables are written as opening, content and closing fragments in separate
 * calls, so a caller must pair each begin call with its end call for the markup to close.
 */
#include "gui/EmitterPrinter.h"

#include <utility>

#include "gui/AnalysisAction.h"

namespace {

QString text(const wchar_t* value) {
    // A null pointer gives an empty text rather than a failure.
    return value ? QString::fromWCharArray(value) : QString();
}

QString text(const std::wstring& value) {
    return QString::fromStdWString(value);
}

QString indicatorLine(const char* indicatorClass, const QString& value) {
    // Wraps a status text in a full-width grid row; success and failure lines differ only in the
    // class.
    return QStringLiteral("<div class=\"row\"><label class=\"") + QLatin1String(indicatorClass) +
           QStringLiteral(" col-xs-12 col-md-12\">") + value + QStringLiteral("</label></div>");
}

}  // namespace

EmitterPrinter::EmitterPrinter(AnalysisAction& action) : action_(action) {}

QString EmitterPrinter::failureHtml(const QString& value) {
    return indicatorLine("failureIndicator", value);
}

void EmitterPrinter::append(QString html, bool notify) {
    AnalysisAction::ReportUpdate update;
    update.html = std::move(html);
    update.notify = notify;
    action_.postReport(std::move(update));
}

void EmitterPrinter::title(const wchar_t* value) {
    AnalysisAction::ReportUpdate update;
    // The title goes both into the report as a heading and, without markup, into the indicator.
    update.html = QStringLiteral("<h1>") + text(value) + QStringLiteral("</h1>\n");
    update.setsIndicator = true;
    update.indicator = text(value);
    action_.postReport(std::move(update));
}

void EmitterPrinter::separator() {
    append(QStringLiteral("<hr/>\n"));
}

void EmitterPrinter::keyValue(const wchar_t* key, const std::wstring& value, int status) {
    // Status 1 marks the value as success, 2 as failure, and any other value leaves it unmarked;
    // for status 2 the span's class becomes "value failureIndicator col-xs-8 col-md-9".
    const QString statusClass = status == 1   ? QStringLiteral("successIndicator")
                                : status == 2 ? QStringLiteral("failureIndicator")
                                              : QString();
    append(QStringLiteral("<div class=\"row\"><label class=\"key col-xs-4 col-md-3\">") + text(key) +
           QStringLiteral("</label><span class=\"value ") + statusClass + QStringLiteral(" col-xs-8 col-md-9\">") +
           text(value) + QStringLiteral("</span></div>\n"));
}

void EmitterPrinter::beginList() {
    append(QStringLiteral("<ul class=\"list-unstyled\">\n"));
}

void EmitterPrinter::listItem(const std::wstring& value) {
    append(QStringLiteral("<li>") + text(value) + QStringLiteral("</li>\n"));
}

void EmitterPrinter::endList() {
    append(QStringLiteral("</ul><hr/>\n"));
}

void EmitterPrinter::beginTable(const std::vector<const wchar_t*>& headers) {
    // The header row closes the thead; rows from tableRow follow it directly until endTable closes
    // the table.
    QString html = QStringLiteral("<table class=\"table\"><thead><tr>");
    for (const wchar_t* header : headers)
        html += QStringLiteral("<th>") + text(header) + QStringLiteral("</th>");
    append(html + QStringLiteral("</tr></thead>\n"));
}

void EmitterPrinter::tableRow(const std::vector<std::wstring>& cells) {
    QString html = QStringLiteral("<tr>");
    for (const std::wstring& cell : cells)
        html += QStringLiteral("<td>") + text(cell) + QStringLiteral("</td>");
    append(html + QStringLiteral("</tr>\n"));
}

void EmitterPrinter::endTable() {
    // Shows with the next notification.
    append(QStringLiteral("</table><hr/>\n"), false);
}

void EmitterPrinter::success(const wchar_t* value) {
    append(indicatorLine("successIndicator", text(value)));
}

void EmitterPrinter::failure(const wchar_t* value) {
    append(failureHtml(text(value)));
}

void EmitterPrinter::progress(float value) {
    // Carries only the progress: no HTML is added and the indicator is left as it is.
    AnalysisAction::ReportUpdate update;
    update.setsProgress = true;
    update.progress = value;
    action_.postReport(std::move(update));
}

void EmitterPrinter::endItem() {
    // An item ends with the same rule that a separator writes.
    separator();
}
