#include "detection/JREDetector.h"

#include <algorithm>
#include <cstdlib>
#include <list>
#include <stdexcept>
#include <utility>

#include "foundation/Globals.h"
#include "foundation/Logger.h"
#include "foundation/Registry.h"
#include "foundation/TextConversion.h"
#include "net/HttpClientDownloader.h"

namespace velko::detection {
namespace {

constexpr const char* kSource = "JREDetector";
// The line the vendor-site failure has always named in the log.
constexpr int kUnreachableLine = 167;
constexpr unsigned kTimeoutMs = 60000;
// The vendor's site when VELKO_JAVA_VENDOR_URL does not name another; under
// ".example", so it never resolves by accident.
constexpr const wchar_t* kBuiltInVendorUrl = L"https://www.java.example";
constexpr const wchar_t* kManualDownloadPath = L"/en/download/manual.jsp";
constexpr std::size_t kMaxLineSize = 1024 * 1024;

const wchar_t* const kVendorKeys[] = {
    L"SOFTWARE\\JavaSoft\\Java Runtime Environment",
    L"SOFTWARE\\Wow6432Node\\JavaSoft\\Java Runtime Environment",
};
const wchar_t* const kUninstallKeys[] = {
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
    L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
};

std::list<Registry> subKeysOf(const wchar_t* path) {
    std::list<Registry> keys;
    Registry(HKEY_LOCAL_MACHINE, path, L"").getSubKeys(keys);
    return keys;
}

std::wstring withoutFinalBackslash(std::wstring path) {
    if (!path.empty() && path.back() == L'\\') path.pop_back();
    return path;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The first href="..." of the line whose quoted value holds "BundleId" with
// something before and after it. Written out rather than as a regular
// expression: the library's matcher recurses once per character and a long
// line from the network would exhaust the stack.
std::optional<std::string> bundleLinkIn(const std::string& line) {
    static const std::string href = "href";
    static const std::string bundle = "BundleId";
    for (std::size_t at = line.find(href); at != std::string::npos; at = line.find(href, at + 1)) {
        std::size_t i = at + href.size();
        while (i < line.size() && isBlank(line[i])) ++i;
        if (i >= line.size() || line[i] != '=') continue;
        ++i;
        while (i < line.size() && isBlank(line[i])) ++i;
        if (i >= line.size() || line[i] != '"') continue;
        const std::size_t start = i + 1;
        const std::size_t end = line.find('"', start);
        if (end == std::string::npos) continue;
        const std::string value = line.substr(start, end - start);
        const std::size_t mark = value.find(bundle, 1);
        if (mark != std::string::npos && mark + bundle.size() < value.size()) return value;
    }
    return std::nullopt;
}

// Splits what the page gives into lines (without their "\n"), keeping at
// most kMaxLineSize bytes of each and reading no more than maxVendorPageSize.
// Reads through the stream, not its buffer, so that a broken transfer is the
// stream's bad state rather than an exception.
class LineReader {
public:
    explicit LineReader(std::istream& in) : in_(in) {}

    bool next(std::string& line) {
        line.clear();
        bool any = false;
        for (;;) {
            if (at_ == chunk_.size() && !refill()) return any;
            any = true;
            const std::size_t end = chunk_.find('\n', at_);
            const std::size_t stop = end == std::string::npos ? chunk_.size() : end;
            const std::size_t room = kMaxLineSize - std::min(kMaxLineSize, line.size());
            line.append(chunk_, at_, std::min(room, stop - at_));
            at_ = end == std::string::npos ? stop : end + 1;
            if (end != std::string::npos) return true;
        }
    }

private:
    bool refill() {
        const std::size_t want = std::min<std::size_t>(64 * 1024, budget_);
        if (want == 0 || !in_) return false;
        chunk_.resize(want);
        in_.read(chunk_.data(), static_cast<std::streamsize>(want));
        chunk_.resize(static_cast<std::size_t>(in_.gcount()));
        budget_ -= chunk_.size();
        at_ = 0;
        return !chunk_.empty();
    }

    std::istream& in_;
    std::string chunk_;
    std::size_t at_ = 0;
    std::size_t budget_ = maxVendorPageSize;
};

// "scheme://authority" of an absolute URL.
std::wstring originOf(const std::wstring& url) {
    const std::size_t authority = url.find(L"://");
    if (authority == std::wstring::npos) return url;
    const std::size_t path = url.find_first_of(L"/?#", authority + 3);
    return path == std::wstring::npos ? url : url.substr(0, path);
}

// A link or Location as a browser would take it relative to base (an absolute
// http or https URL).
std::wstring resolveAgainst(const std::wstring& base, const std::wstring& reference) {
    const std::size_t colon = reference.find(L':');
    if (colon != std::wstring::npos && reference.find_first_of(L"/?#") > colon) return reference;
    if (reference.compare(0, 2, L"//") == 0) return base.substr(0, base.find(L':') + 1) + reference;
    const std::wstring origin = originOf(base);
    if (!reference.empty() && reference[0] == L'/') return origin + reference;
    std::wstring path = base.substr(origin.size());
    path = path.substr(0, path.find_first_of(L"?#"));
    if (!reference.empty() && reference[0] == L'?') return origin + path + reference;
    const std::size_t slash = path.rfind(L'/');
    path = slash == std::wstring::npos ? L"/" : path.substr(0, slash + 1);
    return origin + path + reference;
}

}  // namespace

std::wstring javaVendorUrl() {
    const char* value = std::getenv("VELKO_JAVA_VENDOR_URL");
    std::wstring url = value && *value ? toWide(value) : std::wstring(kBuiltInVendorUrl);
    while (!url.empty() && url.back() == L'/') url.pop_back();
    return url;
}

std::optional<std::string> findOfflineInstallerLink(std::istream& page) {
    LineReader lines(page);
    std::string line;
    while (lines.next(line)) {
        if (line.size() < 15 || line.find("Windows Offline") == std::string::npos) continue;
        if (std::optional<std::string> link = bundleLinkIn(line)) return link;
    }
    return std::nullopt;
}

std::wstring javaVendorHomePage() {
    const std::wstring url = javaVendorUrl();
    const std::size_t separator = url.find(L"://");
    const std::size_t start = separator == std::wstring::npos ? 0 : separator + 3;
    const std::size_t end = url.find_first_of(L"/?#", start);
    return L"http://" + url.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
}

std::wstring findLatestJreDownloadUrl() {
    const std::wstring pageUrl = javaVendorUrl() + kManualDownloadPath;
    // The page picks the installer that the Java fix runs and the version
    // that decides whether the fix is proposed: whoever could answer a plain
    // http request would choose both.
    if (!hasUrlScheme(pageUrl, L"https")) throw net::HostNotFoundException(pageUrl + L" (sem https)");
    net::HttpClientDownloader page(pageUrl);
    page.setTimeout(kTimeoutMs);
    net::Metadata pageFacts;
    try {
        page.getMetadata(pageFacts);  // sends the request
    } catch (const std::invalid_argument&) {
        // Only the page's redirect to a URL with user information, which the
        // client refuses before it is followed: the page itself was never
        // read, as with any other site that cannot be.
        throw net::HostNotFoundException(pageUrl + L" (redirecionamento recusado)");
    }
    std::istream& body = page.getStream();
    // An error page or a broken transfer says nothing about the latest
    // version: it counts as a site that could not be read.
    if (pageFacts.statusCode < 200 || pageFacts.statusCode > 299) {
        throw net::HostNotFoundException(pageUrl + L" (HTTP " + std::to_wstring(pageFacts.statusCode) + L")");
    }
    const std::optional<std::string> link = findOfflineInstallerLink(body);
    if (body.bad()) throw net::HostNotFoundException(pageUrl);
    if (!link) return L"";

    // The link's redirect names the installer: it must come over a verified
    // connection as much as the page does.
    const std::wstring linkUrl = resolveAgainst(pageUrl, toWide(*link));
    if (!hasUrlScheme(linkUrl, L"https")) return L"";
    std::optional<net::HttpClientDownloader> installer;
    try {
        installer.emplace(linkUrl);
    } catch (const std::exception&) {
        return L"";  // the page's link is not a URL the client can open
    }
    installer->setTimeout(kTimeoutMs);
    installer->setFollowRedirects(false);
    net::Metadata facts;
    installer->getMetadata(facts);
    if (facts.location.empty()) return L"";
    // The analysis hands this URL to the installer launcher: only a download
    // over a verified connection will do, from a URL that the client opens as
    // written: the client refuses user information and overlong URLs, and
    // where its splitter finds no host ("https:///u:p@host/") curl still
    // reads user information.
    const std::wstring target = resolveAgainst(linkUrl, facts.location);
    UrlParts parts;
    const bool usable = hasUrlScheme(target, L"https") && target.size() <= UrlPattern::maxLength &&
                        urlPattern.match(target, parts) && !parts.host.empty();
    return usable ? target : L"";
}

std::wstring jreVersionFromUrl(const std::wstring& url) {
    // jre-<digits>u<digits>-, written out for the reason given at bundleLinkIn.
    const auto digitsEnd = [&url](std::size_t i) {
        while (i < url.size() && url[i] >= L'0' && url[i] <= L'9') ++i;
        return i;
    };
    static const std::wstring mark = L"jre-";
    for (std::size_t at = url.find(mark); at != std::wstring::npos; at = url.find(mark, at + 1)) {
        const std::size_t majorStart = at + mark.size();
        const std::size_t majorEnd = digitsEnd(majorStart);
        if (majorEnd == majorStart || majorEnd >= url.size() || url[majorEnd] != L'u') continue;
        const std::size_t updateStart = majorEnd + 1;
        const std::size_t updateEnd = digitsEnd(updateStart);
        if (updateEnd == updateStart || updateEnd >= url.size() || url[updateEnd] != L'-') continue;
        return L"1." + url.substr(majorStart, majorEnd - majorStart) + L".0_" +
               url.substr(updateStart, updateEnd - updateStart);
    }
    return L"";
}

JREDetector::JREDetector(std::ostream& logStream) : log(logStream) {
    for (const wchar_t* path : kVendorKeys) {
        for (const Registry& key : subKeysOf(path)) {
            if (!key.openSubKey(L"MSI").isOpen()) continue;
            add({key.getName(), key.getString(L"JavaHome"), false});
        }
    }
    const std::wstring vendorHome = javaVendorHomePage();
    for (const wchar_t* path : kUninstallKeys) {
        for (const Registry& key : subKeysOf(path)) {
            if (key.getString(L"Contact") != vendorHome) continue;
            add({key.getString(L"DisplayVersion"), key.getString(L"InstallLocation"), false});
        }
    }
    if (const char* javaHome = std::getenv("JAVA_HOME"); javaHome && *javaHome) {
        add({L"(UNDEFINED)", toWide(javaHome), false});
    }

    try {
        downloadUrl = findLatestJreDownloadUrl();
        latestVersion = jreVersionFromUrl(downloadUrl);
    } catch (const net::HostNotFoundException& e) {
        logFailure(e, kSource, kUnreachableLine);
        latestVersion = L"--";
    }

    // Without a known latest version nothing can be called up to date.
    if (latestVersion.empty() || latestVersion == L"--") return;
    for (JRE_INSTANCE& instance : instances) {
        if (instance.version == latestVersion) {
            instance.isLatest = true;
            outdated = false;
        }
    }
}

void JREDetector::add(JRE_INSTANCE instance) {
    instance.path = withoutFinalBackslash(std::move(instance.path));
    if (!paths.insert(instance.path).second) return;
    instances.push_back(std::move(instance));
}

void JREDetector::forEachInstance(const std::function<void(const JRE_INSTANCE&)>& callback) const {
    for (const JRE_INSTANCE& instance : instances) callback(instance);
}

}  // namespace velko::detection
