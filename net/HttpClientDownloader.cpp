/*
 * Parses a URL into scheme, host, port and base path, then fetches paths below that base as
 * buffered streams, keeping at most one open response at a time. The setters only store values in
 * the shared implementation, and each later request is built from them. getMetadata reads the
 * status of the current response, opening it first if needed. forEachFile lists the matching files
 * first and then opens each in turn, so a body stream stays valid only until the next file is
 * requested.
 */
#include "net/HttpClientDownloader.h"

#include <cwctype>
#include <stdexcept>

#include <boost/lexical_cast.hpp>

#include "foundation/Globals.h"
#include "foundation/StopRequest.h"
#include "foundation/TextConversion.h"
#include "net/HttpClientDownloaderImpl.h"

namespace velko::net {

namespace {

// Buffer and put-back sizes of the boost stream that wraps each response.
constexpr std::streamsize kStreamBufferSize = 4096;
constexpr std::streamsize kPutBackSize = 4;

std::wstring lowerCase(std::wstring text) {
    for (auto& c : text) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return text;
}

}  // namespace

HostNotFoundException::HostNotFoundException(const std::wstring& text) : message_(toNarrow(text) + ": Unreachable") {}

// A slash is added only when both parts are non-empty and base lacks one: "/files" + "a.exe" and
// "/files/" + "a.exe" both give "/files/a.exe", while an empty rel leaves base unchanged.
std::wstring joinUrlPath(const std::wstring& base, const std::wstring& rel) {
    if (!base.empty() && !rel.empty() && base.back() != L'/') return base + L"/" + rel;
    return base + rel;
}

HttpClientDownloader::HttpClientDownloaderImpl::HttpClientDownloaderImpl(const std::wstring& url,
                                                                         unsigned int timeoutMs, bool follow)
    : timeout(timeoutMs), followRedirects(follow) {
    // The length is checked before matching, so the pattern never runs on overlong text.
    if (url.size() > UrlPattern::maxLength)
        throw std::invalid_argument("URL longa demais (mais de " + std::to_string(UrlPattern::maxLength) +
                                    " caracteres)");
    UrlParts parts;
    if (!urlPattern.match(url, parts)) throw std::invalid_argument("Irregular URL");
    // Without a scheme, port and secure keep the values the members already hold.
    if (parts.hasScheme) {
        const std::wstring scheme = lowerCase(parts.scheme);
        if (scheme == L"http") {
            port = 80;
            secure = false;
        } else if (scheme == L"https") {
            port = 443;
            secure = true;
        } else {
            throw std::invalid_argument("Only http or https supported");
        }
    }
    host = parts.host;
    // An explicit port overrides the scheme's default; text that does not fit an unsigned short,
    // such as "70000", makes lexical_cast throw.
    if (parts.hasPort) port = boost::lexical_cast<unsigned short>(parts.port);
    basePath = parts.rest;
    connection_ = makeHttpConnection();
}

std::istream& HttpClientDownloader::HttpClientDownloaderImpl::getStream(const std::wstring& rel) {
    // Asking again for the open path returns the same stream without resetting it. This lets
    // getMetadata and getStream share one request.
    if (currentStream_ && rel == currentPath) return *currentStream_;
    HttpRequest request;
    request.connection = connection_;
    request.secure = secure;
    request.followRedirects = followRedirects;
    request.stoppable = stoppable;
    request.verb = method == 1 ? L"POST" : L"GET";
    request.host = host;
    request.port = port;
    request.path = joinUrlPath(basePath, rel);
    request.body = body;
    request.acceptTypes = acceptTypes;
    request.headers = headers;
    request.timeout = timeout;
    // The new request must succeed before the open response is given up.
    auto next = std::make_unique<boost::iostreams::stream<HttpSource>>(HttpSource(request), kStreamBufferSize,
                                                                       kPutBackSize);
    currentStream_ = std::move(next);
    currentPath = rel;
    return *currentStream_;
}

void HttpClientDownloader::HttpClientDownloaderImpl::getMetadata(Metadata& out) {
    // Without an open response, this sends the request for currentPath itself, so a later
    // getStream of that path reads the same response.
    if (!currentStream_) getStream(currentPath);
    out = (*currentStream_)->metadata();
}

// Defaults are a 60000 ms time-out and followed redirects.
HttpClientDownloader::HttpClientDownloader(const std::wstring& url)
    : impl_(std::make_shared<HttpClientDownloaderImpl>(url, 60000, true)) {}

void HttpClientDownloader::setContentType(const std::wstring& value) { impl_->headers[L"Content-Type"] = value; }

void HttpClientDownloader::setMethod(unsigned int method) { impl_->method = method; }

void HttpClientDownloader::setBody(std::vector<char>&& body) { impl_->body = std::move(body); }

void HttpClientDownloader::setTimeout(unsigned int milliseconds) { impl_->timeout = milliseconds; }

void HttpClientDownloader::setFollowRedirects(bool follow) { impl_->followRedirects = follow; }

void HttpClientDownloader::setStoppable(bool stoppable) { impl_->stoppable = stoppable; }

std::istream& HttpClientDownloader::getStream() { return impl_->getStream(L""); }

void HttpClientDownloader::getMetadata(Metadata& out) { impl_->getMetadata(out); }

// The whole walk finishes before any file is fetched, so the callback receives the final file
// count.
void HttpClientDownloader::forEachFile(const std::wstring& patterns, const FileCallback& callback) {
    const std::vector<std::wstring> files = impl_->listFiles(patterns);
    for (const auto& path : files) {
        // A walk that is stopped asks for no further file; it ends with the
        // stop itself, not with the broken transfer a request would give.
        if (impl_->stoppable) throwIfStopRequested();
        std::istream& body = impl_->getStream(path);
        Metadata metadata;
        impl_->getMetadata(metadata);
        callback(files.size(), path, metadata, body);
    }
}

}  // namespace velko::net
