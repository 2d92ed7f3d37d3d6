#include <cctype>
#include <cwctype>
#include <optional>
// GCC 12 with the address sanitizer sees an uninitialised std::function inside
// the regex automaton where there is none.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#include <stdexcept>
#include <unordered_set>

#include "foundation/StopRequest.h"
#include "foundation/TextConversion.h"
#include "net/HttpClientDownloader.h"
#include "net/HttpClientDownloaderImpl.h"

namespace velko::net {

namespace {

// Listing pages are small; a server that sends more is not serving a listing.
constexpr std::size_t kMaxListingPage = 16 * 1024 * 1024;
// No server's listing goes this deep; a server that answers every path with
// the same page would otherwise be walked for ever.
constexpr int kMaxListingDepth = 32;
// The depth limit alone does not bound a page that links several
// sub-directories which all answer with that page again: the walk would fan
// out without end.
constexpr std::size_t kMaxListingPages = 1000;
// Longer link targets are no file names, and matching them would only cost.
constexpr std::size_t kMaxLinkLength = 2048;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

void skipBlanks(const std::string& text, std::size_t& pos) {
    while (pos < text.size() && isBlank(text[pos])) ++pos;
}

bool takeNoCase(const std::string& text, std::size_t& pos, const char* word) {
    std::size_t p = pos;
    for (; *word; ++word, ++p) {
        if (p >= text.size() || std::tolower(static_cast<unsigned char>(text[p])) != *word) return false;
    }
    pos = p;
    return true;
}

// The character references servers put into link targets (a name with "&" is
// written "&amp;"); a target is a URL again only once they are decoded.
std::string decodeReferences(const std::string& text) {
    if (text.find('&') == std::string::npos) return text;
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '&') {
            const std::size_t semi = text.find(';', i + 1);
            if (semi != std::string::npos && semi - i <= 8) {
                const std::string name = text.substr(i + 1, semi - i - 1);
                int code = -1;
                if (name == "amp") code = '&';
                else if (name == "lt") code = '<';
                else if (name == "gt") code = '>';
                else if (name == "quot") code = '"';
                else if (name == "apos") code = '\'';
                else if (name.size() > 1 && name[0] == '#') {
                    const bool hex = name[1] == 'x' || name[1] == 'X';
                    const std::string digits = name.substr(hex ? 2 : 1);
                    if (!digits.empty() && digits.size() <= 4 &&
                        digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") == std::string::npos)
                        code = std::stoi(digits, nullptr, hex ? 16 : 10);
                    if (code < 1 || code > 0x7F) code = -1;  // only ASCII: the target is bytes
                }
                if (code >= 0) {
                    out.push_back(static_cast<char>(code));
                    i = semi + 1;
                    continue;
                }
            }
        }
        out.push_back(text[i++]);
    }
    return out;
}

std::wstring lowerCase(std::wstring text) {
    for (auto& c : text) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return text;
}

// Removes "." and ".." segments of an absolute path (the query is left alone).
// An encoded dot ("%2e") is a dot to the server, so it is one here too.
std::wstring removeDotSegments(const std::wstring& target) {
    const auto q = target.find(L'?');
    std::wstring path = target.substr(0, q);
    for (std::size_t at = path.find(L'%'); at != std::wstring::npos; at = path.find(L'%', at + 1)) {
        if (path.compare(at, 3, L"%2e") == 0 || path.compare(at, 3, L"%2E") == 0) path.replace(at, 3, L".");
    }
    const std::wstring query = q == std::wstring::npos ? L"" : target.substr(q);
    std::vector<std::wstring> segments;
    std::size_t start = 1;  // path begins with "/"
    bool trailingSlash = false;
    while (start <= path.size()) {
        std::size_t end = path.find(L'/', start);
        if (end == std::wstring::npos) end = path.size();
        const std::wstring segment = path.substr(start, end - start);
        const bool last = end == path.size();
        if (segment == L".") {
            trailingSlash = last;
        } else if (segment == L"..") {
            if (!segments.empty()) segments.pop_back();
            trailingSlash = last;
        } else {
            segments.push_back(segment);
            trailingSlash = false;
        }
        start = end + 1;
    }
    std::wstring out;
    for (const auto& s : segments) out += L"/" + s;
    if (trailingSlash || out.empty()) out += L"/";
    return out + query;
}

}  // namespace

std::vector<std::string> extractListingLinks(const std::string& html) {
    // The anchors <a href="..."> with nothing but blanks around the parts;
    // anchors with other attributes are not listing entries.
    std::vector<std::string> links;
    for (std::size_t lt = html.find('<'); lt != std::string::npos; lt = html.find('<', lt + 1)) {
        std::size_t p = lt + 1;
        skipBlanks(html, p);
        if (!takeNoCase(html, p, "a")) continue;
        const std::size_t afterName = p;
        skipBlanks(html, p);
        if (p == afterName) continue;
        if (!takeNoCase(html, p, "href")) continue;
        skipBlanks(html, p);
        if (p >= html.size() || html[p] != '=') continue;
        ++p;
        skipBlanks(html, p);
        if (p >= html.size() || html[p] != '"') continue;
        const std::size_t close = html.find('"', p + 1);
        if (close == std::string::npos) break;  // no anchor can be complete from here on
        std::size_t end = close + 1;
        skipBlanks(html, end);
        if (end >= html.size() || html[end] != '>') continue;
        links.push_back(decodeReferences(html.substr(p + 1, close - p - 1)));
        lt = end;
    }
    return links;
}

namespace {

class WildcardSet {
public:
    explicit WildcardSet(const std::wstring& patterns) {
        std::size_t start = 0;
        for (;;) {
            const std::size_t comma = patterns.find(L',', start);
            std::wstring token = patterns.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start);
            std::wstring expression;
            for (wchar_t c : token) {
                if (c == L'.') expression += L"\\.";
                else if (c == L'*') expression += L".*";
                else expression.push_back(c);
            }
            expressions_.emplace_back(expression, std::regex::ECMAScript);
            if (comma == std::wstring::npos) break;
            start = comma + 1;
        }
    }

    bool matches(const std::wstring& name) const {
        for (const auto& e : expressions_) {
            if (std::regex_match(name, e)) return true;
        }
        return false;
    }

private:
    std::vector<std::wregex> expressions_;
};

}  // namespace

bool matchesWildcard(const std::wstring& name, const std::wstring& patterns) {
    return WildcardSet(patterns).matches(name);
}

struct HttpClientDownloader::HttpClientDownloaderImpl::Walk {
    std::optional<WildcardSet> wildcards;
    const std::wstring* patterns = nullptr;
    std::wstring baseDir;  // the base path as a folder, without query
    std::unordered_set<std::wstring> visitedPages;
    std::unordered_set<std::wstring> seenFiles;
    std::vector<std::wstring> files;

    bool matches(const std::wstring& name) {
        if (!wildcards) wildcards.emplace(*patterns);  // an invalid pattern fails only once a file is tested
        return wildcards->matches(name);
    }
};

namespace {

// Resolves a link of the page at pagePath (an absolute path) against it. The
// result is the absolute path of the target on this server, or nothing when
// the link leads to another server or is no web link at all.
std::optional<std::wstring> resolveLink(std::wstring href, const std::wstring& pagePath, bool secure,
                                        const std::wstring& host, unsigned short port) {
    if (const auto hash = href.find(L'#'); hash != std::wstring::npos) href.erase(hash);
    std::size_t schemeEnd = 0;
    while (schemeEnd < href.size() &&
           (std::iswalnum(static_cast<wint_t>(href[schemeEnd])) || href[schemeEnd] == L'+' ||
            href[schemeEnd] == L'-' || href[schemeEnd] == L'.'))
        ++schemeEnd;
    const bool hasScheme = schemeEnd > 0 && schemeEnd < href.size() && href[schemeEnd] == L':' &&
                           std::iswalpha(static_cast<wint_t>(href[0]));
    bool linkSecure = secure;
    if (hasScheme) {
        const std::wstring scheme = lowerCase(href.substr(0, schemeEnd));
        if (scheme != L"http" && scheme != L"https") return std::nullopt;
        linkSecure = scheme == L"https";
        href.erase(0, schemeEnd + 1);
        if (href.compare(0, 2, L"//") != 0) return std::nullopt;
    }
    std::wstring path;
    if (href.compare(0, 2, L"//") == 0) {
        const std::size_t authorityEnd = href.find_first_of(L"/?", 2);
        const std::wstring authority = href.substr(2, authorityEnd == std::wstring::npos ? std::wstring::npos
                                                                                         : authorityEnd - 2);
        std::wstring linkHost = authority;
        unsigned short linkPort = linkSecure ? 443 : 80;
        if (const auto colon = authority.rfind(L':'); colon != std::wstring::npos) {
            linkHost = authority.substr(0, colon);
            const std::wstring digits = authority.substr(colon + 1);
            if (!digits.empty()) {
                if (digits.size() > 5 || digits.find_first_not_of(L"0123456789") != std::wstring::npos)
                    return std::nullopt;
                const unsigned long n = std::stoul(digits);
                if (n > 65535) return std::nullopt;
                linkPort = static_cast<unsigned short>(n);
            }
        }
        if (linkSecure != secure || lowerCase(linkHost) != lowerCase(host) || linkPort != port) return std::nullopt;
        path = authorityEnd == std::wstring::npos ? L"/" : href.substr(authorityEnd);
        if (path.front() == L'?') path.insert(0, L"/");
    } else if (!href.empty() && href.front() == L'/') {
        path = href;
    } else if (!href.empty() && href.front() == L'?') {
        path = pagePath.substr(0, pagePath.find(L'?')) + href;
    } else if (href.empty()) {
        path = pagePath;
    } else {
        const std::wstring page = pagePath.substr(0, pagePath.find(L'?'));
        path = page.substr(0, page.rfind(L'/') + 1) + href;
    }
    return removeDotSegments(path);
}

}  // namespace

std::vector<std::wstring> HttpClientDownloader::HttpClientDownloaderImpl::listFiles(const std::wstring& patterns) {
    Walk walk;
    walk.patterns = &patterns;
    walk.baseDir = basePath.substr(0, basePath.find(L'?'));
    if (walk.baseDir.empty() || walk.baseDir.front() != L'/') walk.baseDir.insert(0, L"/");
    if (walk.baseDir.back() != L'/') walk.baseDir.push_back(L'/');
    walk.visitedPages.insert(L"");
    listFiles(L"", walk, 0);
    return std::move(walk.files);
}

void HttpClientDownloader::HttpClientDownloaderImpl::listFiles(const std::wstring& path, Walk& walk, int depth) {
    if (stoppable) throwIfStopRequested();  // as for the files of the walk
    std::string page;
    {
        std::streambuf* pageBody = getStream(path).rdbuf();
        char chunk[8192];
        // Read through the buffer itself, so that a transfer that broke off
        // reaches the caller as its own error instead of ending the page.
        for (std::streamsize n; (n = pageBody->sgetn(chunk, sizeof chunk)) > 0;) {
            page.append(chunk, static_cast<std::size_t>(n));
            if (page.size() > kMaxListingPage)
                throw std::runtime_error("Listing page " + toNarrow(path) + " is larger than a listing can be");
        }
    }

    const std::wstring pagePath = walk.baseDir + path;
    for (const std::string& link : extractListingLinks(page)) {
        if (link.size() > kMaxLinkLength) continue;
        const std::wstring href = toWide(link);
        const bool directory = !href.empty() && href.back() == L'/' && href.find(L"..") == std::wstring::npos;
        if (!directory && !walk.matches(href)) continue;
        const auto target = resolveLink(href, pagePath, secure, host, port);
        // Only what lies below the listing's base is part of it.
        if (!target || target->compare(0, walk.baseDir.size(), walk.baseDir) != 0) continue;
        const std::wstring rel = target->substr(walk.baseDir.size());
        if (directory) {
            if (depth + 1 > kMaxListingDepth || !walk.visitedPages.insert(rel).second) continue;
            if (walk.visitedPages.size() > kMaxListingPages)
                throw std::runtime_error("Listing below " + toNarrow(basePath) +
                                         " has more pages than a listing can have");
            listFiles(rel, walk, depth + 1);
        } else if (walk.seenFiles.insert(rel).second) {
            walk.files.push_back(rel);
        }
    }
}

}  // namespace velko::net
