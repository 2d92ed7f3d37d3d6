#include "foundation/Globals.h"

#include <cstdlib>

#include "foundation/TextConversion.h"

namespace velko {

// The host is under ".example", which never resolves: a build that is not
// pointed at a real download area fails cleanly instead of reaching a stranger.
const std::wstring downloadBaseUrl = L"http://downloads.velko.example/temp/Produtos/VelkoInstaller";

// The scheme group stops at the first "/" or "?", so a URL whose query holds
// another URL ("http://h/x?r=https://y") keeps "http" as its scheme.
const std::wregex urlPattern(L"(?:([^:/?#]*)://)?([^:/?#]*)(?:\\:(\\d+))?(.*)", std::regex::icase);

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
