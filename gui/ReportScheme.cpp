#include "gui/ReportScheme.h"

#include <QBuffer>
#include <QFile>
#include <QThread>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QtWebEngine/QQuickWebEngineProfile>

namespace {

const char* const kReportPath = "/analysis.html";

const char* const kDocumentHead =
    "<meta charset=\"utf-8\">"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
    "<link rel=\"stylesheet\" href=\"css/bootstrap.min.css\">"
    "<link rel=\"stylesheet\" href=\"css/style.css\">"
    "<div class=\"container-fluid\">";

const char* const kDocumentTail =
    "<script>console.log(document.body.scrollHeight);"
    // Every reload has the same address, so the engine would put the page
    // back where the one before it was.
    "history.scrollRestoration = 'manual';"
    "window.scrollTo(0, document.body.scrollHeight);"
    // Style sheets and fonts may still grow the page.
    "window.addEventListener('load', function() {"
    " window.scrollTo(0, document.body.scrollHeight); });</script>";

// The folders of the resources that the report's page reads, with the type
// of their files.
struct ResourceFolder {
    const char* prefix;
    const char* suffix;
    const char* contentType;
};

const ResourceFolder kResourceFolders[] = {
    {"/css/", ".css", "text/css"},
    {"/font/", ".ttf", "font/ttf"},
};

}  // namespace

const char* const ReportScheme::schemeName = "velko-report";

QUrl ReportScheme::reportUrl() {
    return QUrl(QLatin1String(schemeName) + QLatin1Char(':') + QLatin1String(kReportPath));
}

void ReportScheme::registerScheme() {
    QWebEngineUrlScheme scheme(schemeName);
    // "velko-report:/path": no host, and relative links resolve against
    // the path as they do under qrc:/.
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(scheme);
}

ReportScheme::ReportScheme(QObject* parent) : QWebEngineUrlSchemeHandler(parent) {}

void ReportScheme::setContent(const QString& content) {
    if (content == content_)
        return;
    content_ = content;
    emit contentChanged();
}

bool ReportScheme::installOn(QObject* profile) {
    auto* quickProfile = qobject_cast<QQuickWebEngineProfile*>(profile);
    if (quickProfile == nullptr)
        return false;
    // Each new view of the same profile asks again.
    if (quickProfile->urlSchemeHandler(schemeName) != this)
        quickProfile->installUrlSchemeHandler(schemeName, this);
    return true;
}

QByteArray ReportScheme::document(const QString& content) {
    const QByteArray body = content.toUtf8();
    QByteArray html;
    html.reserve(static_cast<int>(qstrlen(kDocumentHead) + qstrlen(kDocumentTail)) + body.size());
    html.append(kDocumentHead).append(body).append(kDocumentTail);
    return html;
}

std::optional<ReportScheme::Reply> ReportScheme::replyFor(const QString& path) const {
    // The engine of Qt 5 takes the whole type as the MIME type, parameters
    // included: the page declares its UTF-8 in its first bytes instead.
    if (path == QLatin1String(kReportPath))
        return Reply{"text/html", document(content_)};

    // Only files straight inside the report's folders: the page has no use
    // for the documents and images of the window.
    for (const ResourceFolder& folder : kResourceFolders) {
        if (!path.startsWith(QLatin1String(folder.prefix)) || !path.endsWith(QLatin1String(folder.suffix)))
            continue;
        const QString name = path.mid(static_cast<int>(qstrlen(folder.prefix)));
        if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.startsWith(QLatin1Char('.')))
            return std::nullopt;
        QFile file(QLatin1Char(':') + path);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return Reply{folder.contentType, file.readAll()};
    }
    return std::nullopt;
}

void ReportScheme::requestStarted(QWebEngineUrlRequestJob* job) {
    // The engine calls in on the thread of the application object, the one
    // that sets the content.
    Q_ASSERT(QThread::currentThread() == thread());
    if (job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    std::optional<Reply> reply = replyFor(job->requestUrl().path());
    if (!reply) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // The engine reads the buffer until the job goes.
    auto* buffer = new QBuffer(job);
    buffer->setData(reply->body);
    buffer->open(QIODevice::ReadOnly);
    job->reply(reply->contentType, buffer);
}
