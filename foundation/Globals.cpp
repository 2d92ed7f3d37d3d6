#include "foundation/Globals.h"

#include <cstdlib>
#include <string>

#include "foundation/TextConversion.h"

namespace velko {

// The host is under ".example", which never resolves: a build that is not
// pointed at a real download area fails cleanly instead of reaching a stranger.
// Installers and trusted chains come from here, so only https will do.
const std::wstring downloadBaseUrl = L"https://downloads.velko.example/temp/Produtos/VelkoInstaller";

const UrlPattern urlPattern;

namespace {

bool endsAuthority(wchar_t c) { return c == L':' || c == L'/' || c == L'?' || c == L'#'; }

}  // namespace

bool UrlPattern::match(const std::wstring& url, UrlParts& out) const {
    out = UrlParts{};
    std::size_t pos = 0;
    // A scheme stands before the first ":", "/", "?" or "#" only when that is
    // the ":" of "://"; so a URL whose query holds another URL
    // ("http://h/x?r=https://y") keeps "http" as its scheme.
    std::size_t stop = 0;
    while (stop < url.size() && !endsAuthority(url[stop])) ++stop;
    if (url.compare(stop, 3, L"://") == 0) {
        out.hasScheme = true;
        out.scheme = url.substr(0, stop);
        pos = stop + 3;
    }
    stop = pos;
    while (stop < url.size() && !endsAuthority(url[stop])) ++stop;
    // "@" ends user information, which may itself hold a ":".
    const std::size_t authorityEnd = url.find_first_of(L"/?#", pos);
    if (url.find(L'@', pos) < authorityEnd) return false;
    out.host = url.substr(pos, stop - pos);
    pos = stop;
    if (pos < url.size() && url[pos] == L':') {
        std::size_t digits = pos + 1;
        while (digits < url.size() && url[digits] >= L'0' && url[digits] <= L'9') ++digits;
        if (digits > pos + 1) {
            out.hasPort = true;
            out.port = url.substr(pos + 1, digits - pos - 1);
            pos = digits;
        }
    }
    out.rest = url.substr(pos);
    return out.rest.find_first_of(L"\r\n") == std::wstring::npos;
}

bool hasUrlScheme(const std::wstring& url, const std::wstring& scheme) {
    if (url.size() < scheme.size() + 3 || url.compare(scheme.size(), 3, L"://") != 0) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        const wchar_t c = url[i];
        const wchar_t lower = c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
        if (lower != scheme[i]) return false;
    }
    return true;
}

std::wstring currentDownloadBaseUrl() {
    const char* override = std::getenv("VELKO_DOWNLOAD_BASE_URL");
    if (override && *override) {
        std::wstring base = toWide(override);
        while (!base.empty() && base.back() == L'/') base.pop_back();
        return base;
    }
    return downloadBaseUrl;
}

std::wstring prefixWithDownloadBase(const std::wstring& path) {
    std::wstring base = currentDownloadBaseUrl();
    if (path.empty()) return base;
    if (path.front() == L'/') return base + path;
    return base + L"/" + path;
}

}  // namespace velko
