#pragma once

#include <optional>

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

class QWebEngineUrlRequestJob;

// Serves the analysis report to the report view at an address of the
// program's own. A page handed to the view inline travels as a data: URL,
// which the engine caps at 2 MB; a report of a large chain directory is longer
// than that. The screen hands over the report's HTML fragment before it loads
// the address, and the page is made of exactly that fragment, so the screen
// knows what its view shows. The view keeps one address for the report, so a
// reload shows the newest report where the last one was, and the page's style
// sheets and fonts come from the same place, under the paths the report
// names them by. Those addresses, written exactly so (no host, no query),
// are the only ones answered, and the page may load nothing but them.
class ReportScheme : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
    // The report's HTML fragment that the page is made of.
    Q_PROPERTY(QString content READ content WRITE setContent NOTIFY contentChanged)
    Q_PROPERTY(QUrl address READ address CONSTANT)
public:
    static const char* const schemeName;
    // The address the report view loads.
    static QUrl reportUrl();

    // Makes the scheme known to the web engine. Must run before the
    // application object exists.
    static void registerScheme();

    explicit ReportScheme(QObject* parent = nullptr);

    QUrl address() const { return reportUrl(); }
    QString content() const { return content_; }
    void setContent(const QString& content);

    // Answers the scheme's requests for the views of a web engine profile
    // (a QML view's "profile") until this object goes. The screen does this
    // when its view is made: the profile is then made after the window's
    // first frame, not before it.
    Q_INVOKABLE bool installOn(QObject* profile);

    void requestStarted(QWebEngineUrlRequestJob* job) override;

signals:
    void contentChanged();

private:
    struct Reply {
        QByteArray contentType;
        QByteArray body;
    };

    // The page's head: its policy first, then the style sheets of the
    // resources.
    static QByteArray documentHead();
    // The whole page around a report fragment: the head, the fragment, and
    // a script that shows the page's end.
    static QByteArray document(const QString& content);

    // What an address of the scheme answers; none for an address it does not
    // serve.
    std::optional<Reply> replyFor(const QUrl& url) const;

    QString content_;
};
