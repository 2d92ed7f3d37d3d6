#include "gui/ReportScheme.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QThread>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QtWebEngine/QQuickWebEngineProfile>

namespace {

const char* const kReportPath = "/analysis.html";

// The page's one script: it shows the page's end. The page's policy names it
// by the digest of these very bytes.
const char* const kScrollScript =
    "console.log(document.body.scrollHeight);"
    // Every reload has the same address, so the engine would put the page
    // back where the one before it was.
    "history.scrollRestoration = 'manual';"
    "window.scrollTo(0, document.body.scrollHeight);"
    // Style sheets and fonts may still grow the page.
    "window.addEventListener('load', function() {"
    " window.scrollTo(0, document.body.scrollHeight); });";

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

// Letters, digits, dots, dashes and underscores, not starting with a dot.
bool isPlainFileName(const QByteArray& name) {
    if (name.isEmpty() || name.startsWith('.'))
        return false;
    for (const char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '-' || c == '_';
        if (!plain)
            return false;
    }
    return true;
}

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

QByteArray ReportScheme::documentHead() {
    // What the page may load, whatever the report's HTML holds: the style
    // sheets and fonts of this scheme and the page's own script, nothing else
    // (no other address, no form, no frame, no base). A reply of this handler
    // carries no headers, so the policy travels in the page; it governs only
    // what comes after it, so it comes first.
    const QByteArray scheme = QByteArray(schemeName) + ':';
    const QByteArray scriptDigest = QCryptographicHash::hash(kScrollScript, QCryptographicHash::Sha256).toBase64();
    const QByteArray policy = "default-src 'none'; style-src " + scheme + "; font-src " + scheme +
                              "; script-src 'sha256-" + scriptDigest + "'; base-uri 'none'; form-action 'none'";
    return "<html><head>"
           "<meta http-equiv=\"Content-Security-Policy\" content=\"" +
           policy +
           "\">"
           // Within the first bytes, where the engine looks for it before it
           // decodes the page.
           "<meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
           "<link rel=\"stylesheet\" href=\"css/bootstrap.min.css\">"
           "<link rel=\"stylesheet\" href=\"css/style.css\">"
           "</head><body><div class=\"container-fluid\">";
}

QByteArray ReportScheme::document(const QString& content) {
    static const QByteArray head = documentHead();
    static const QByteArray tail = QByteArray("<script>") + kScrollScript + "</script>";
    const QByteArray body = content.toUtf8();
    QByteArray html;
    html.reserve(head.size() + body.size() + tail.size());
    html.append(head).append(body).append(tail);
    return html;
}

std::optional<ReportScheme::Reply> ReportScheme::replyFor(const QUrl& url) const {
    // The address as the engine asked for it, escapes and all: the scheme, a
    // colon and one of the paths below, with no host, query or fragment.
    const QByteArray address = url.toEncoded();
    const QByteArray scheme = QByteArray(schemeName) + ':';
    if (!address.startsWith(scheme))
        return std::nullopt;
    const QByteArray path = address.mid(scheme.size());

    // The engine of Qt 5 takes the whole type as the MIME type, parameters
    // included: the page declares its UTF-8 in its first bytes instead.
    if (path == kReportPath)
        return Reply{"text/html", document(content_)};

    // Only files straight inside the report's folders, named plainly: the
    // page has no use for the documents and images of the window.
    for (const ResourceFolder& folder : kResourceFolders) {
        if (!path.startsWith(folder.prefix) || !path.endsWith(folder.suffix))
            continue;
        const QByteArray name = path.mid(static_cast<int>(qstrlen(folder.prefix)));
        if (!isPlainFileName(name))
            return std::nullopt;
        QFile file(QLatin1Char(':') + QString::fromLatin1(path));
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
    std::optional<Reply> reply = replyFor(job->requestUrl());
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
