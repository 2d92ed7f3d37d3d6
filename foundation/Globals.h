#pragma once

#include <cstddef>
#include <string>

namespace velko {

// The base of the maker's download area, without a trailing slash. The
// installer catalogue is "/config.txt" and the chain directory "/cadeias/"
// below it.
extern const std::wstring downloadBaseUrl;

// The parts of a URL "[scheme://]host[:port]rest".
struct UrlParts {
    bool hasScheme = false;
    std::wstring scheme;  // without "://"
    std::wstring host;    // up to the first ":", "/", "?" or "#"
    bool hasPort = false;
    std::wstring port;    // the digits after ":"
    std::wstring rest;    // path, query and fragment, possibly empty
};

// Splits URLs for the HTTP client in one pass, so that a URL of any length
// costs no more than its length (URLs reach the client from web pages and
// Location headers).
class UrlPattern {
public:
    // URLs longer than this are refused before they are split.
    static constexpr std::size_t maxLength = 8192;

    // False when the rest holds a line break, which no URL may carry, and
    // when the authority holds user information ("user:pw@host"): the host
    // would be read here as "user" while a library connects to "host".
    bool match(const std::wstring& url, UrlParts& out) const;
};

// Used by the HTTP client's URL parsing only.
extern const UrlPattern urlPattern;

// True when the URL starts with scheme (given in lower case) + "://", compared
// without regard to case, as URL schemes are.
bool hasUrlScheme(const std::wstring& url, const std::wstring& scheme);

// The download base in force: VELKO_DOWNLOAD_BASE_URL when it is set and not
// empty (tests, or another download area), else downloadBaseUrl. Read at every
// call, so a change of the environment takes effect at once.
std::wstring currentDownloadBaseUrl();

// The download base in force followed by path ("/config.txt", "/cadeias/", or
// a catalogue location), with exactly one "/" between them.
std::wstring prefixWithDownloadBase(const std::wstring& path);

}  // namespace velko
