#pragma once

#include <QString>

#include "installer/Printer.h"

class AnalysisAction;

// Turns the analysis report into HTML (Bootstrap grid and table classes, and
// the report's own successIndicator and failureIndicator) and appends it to
// the analysis model. Texts go into the HTML unchanged: the driver's texts
// carry markup of their own ("<br>", "&#10003;"), so whoever prints a text
// from outside escapes it first. Called on the analysis worker; each call
// reaches the model on its own thread, in order.
class EmitterPrinter final : public velko::installer::application::Printer {
public:
    explicit EmitterPrinter(AnalysisAction& action);

    void title(const wchar_t* text) override;
    void separator() override;
    void keyValue(const wchar_t* key, const std::wstring& value, int status) override;
    void beginList() override;
    void listItem(const std::wstring& text) override;
    void endList() override;
    void beginTable(const std::vector<const wchar_t*>& headers) override;
    void tableRow(const std::vector<std::wstring>& cells) override;
    void endTable() override;
    void success(const wchar_t* text) override;
    void failure(const wchar_t* text) override;
    void progress(float value) override;
    void endItem() override;

    // The HTML of a failure line holding the given (already escaped) text.
    static QString failureHtml(const QString& text);

private:
    void append(QString html, bool notify = true);

    AnalysisAction& action_;
};
