#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <vector>

namespace velko::net {

// The facts of an open response (after redirects, those of the final one).
// Numbers start at 0 and texts empty; a header the response lacks leaves its
// field at that start value.
struct Metadata {
    uint64_t contentLength = 0;
    unsigned short statusCode = 0;
    std::wstring lastModified;
    std::wstring location;
};

// The request could not be sent or answered: name resolution, a refused
// connection, a time-out, a TLS failure. The message is "<host>:<port><path>:
// Unreachable".
class HostNotFoundException : public std::exception {
public:
    explicit HostNotFoundException(const std::wstring& text);
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// A blocking HTTP/HTTPS client bound to one base URL ("http[s]://host[:port][/path]",
// the scheme may be left out). One request at a time; the response body is a
// stream that reads from the network while it is consumed. The HTTP status is
// never judged here: callers read Metadata. Copies share one implementation; a
// client is used by one thread at a time. An https request follows redirects
// only to https: one that leads to http fails like an unreachable host. A
// redirect to a URL with user information ("https://user:pw@host/") is
// refused before it is followed, with the std::invalid_argument "Irregular
// URL" that such a URL gets here, from the call that sends.
//
// Proxies come from http_proxy, https_proxy and no_proxy. Peers are verified
// against the system's trust store; the environment variable VELKO_CA_BUNDLE
// (a PEM file) replaces that store, so that tests can trust their own
// certification authority.
//
// A transfer that breaks off (a body shorter than its Content-Length, a reset
// connection, no data for the time-out) is a read error of the stream: badbit,
// or a std::ios_base::failure when the stream's exception mask asks for it.
class HttpClientDownloader {
public:
    class HttpClientDownloaderImpl;

    // total: the number of files the walk found; path: relative to the base URL.
    using FileCallback =
        std::function<void(uint64_t total, const std::wstring& path, const Metadata& metadata, std::istream& body)>;

    // Throws std::invalid_argument "Irregular URL", "Only http or https
    // supported" or, for a URL longer than UrlPattern::maxLength characters,
    // "URL longa demais (...)"; boost::bad_lexical_cast for a port that does
    // not fit.
    explicit HttpClientDownloader(const std::wstring& url);

    void setContentType(const std::wstring& value);
    // 1 selects POST, anything else GET.
    void setMethod(unsigned int method);
    void setBody(std::vector<char>&& body);
    // Time-out in milliseconds for connecting and for a transfer that makes no
    // progress (60000 by default). A slow download that keeps moving never
    // times out.
    void setTimeout(unsigned int milliseconds);
    // Redirects are followed by default; a client that must see the 3xx
    // answer itself (its Location in Metadata) turns that off.
    void setFollowRedirects(bool follow);
    // Transfers end early, as broken ones, once the program's stop is
    // requested (foundation/StopRequest.h). A client whose answer must still
    // arrive after the window is gone (an issuing request already sent)
    // turns that off; its transfer then ends as a broken one when it has not
    // ended one time-out (setTimeout) after the stop.
    void setStoppable(bool stoppable);

    // The response for the base URL. A second call while that response is
    // still open returns the same stream, which continues where reading stopped.
    // The reference is valid until a request for another path or the end of
    // the client.
    std::istream& getStream();
    // The metadata of the open response, sending the request for the base URL
    // when none is open.
    void getMetadata(Metadata& out);

    // Walks the HTML directory listing at the base URL and its sub-directories,
    // and calls back once per file whose link matches one of the comma-separated
    // wildcard patterns ("*.p7b,*.crt"), with the file's response open. Only
    // links below the base URL are followed, each page once.
    void forEachFile(const std::wstring& patterns, const FileCallback& callback);

private:
    std::shared_ptr<HttpClientDownloaderImpl> impl_;
};

// base + "/" + rel when both are non-empty and base does not end in "/",
// else base + rel.
std::wstring joinUrlPath(const std::wstring& base, const std::wstring& rel);

// True when name matches one of the comma-separated patterns as a whole. Only
// "*" is a wildcard; "." is literal; other characters keep their regular-
// expression meaning. Case-sensitive. Throws std::regex_error for a pattern
// that is not a valid expression.
bool matchesWildcard(const std::wstring& name, const std::wstring& patterns);

// The link targets of the anchors of an HTML page, in document order: anchors
// that carry only an href attribute in double quotes (<a href="...">), with
// the common character references of the target (&amp; and the like) decoded.
std::vector<std::string> extractListingLinks(const std::string& html);

}  // namespace velko::net
