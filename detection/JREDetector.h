#pragma once

#include <functional>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <unordered_set>
#include <vector>

namespace velko::detection {

// One installed Java runtime.
struct JRE_INSTANCE {
    std::wstring version;  // registry key name (1.8.0_71), DisplayVersion, or "(UNDEFINED)"
    std::wstring path;     // installation folder, without a trailing backslash
    bool isLatest = false;
};

// Finds the installed Java runtimes (the vendor's registry keys, its uninstall
// entries, JAVA_HOME) and the newest published version (the vendor's download
// page, whose host is VELKO_JAVA_VENDOR_URL when set), all in the constructor.
class JREDetector {
public:
    // log: diagnostics stream (not owned; must outlive the detector).
    explicit JREDetector(std::ostream& log);

    // Once per runtime, each installation folder once, in the order found.
    void forEachInstance(const std::function<void(const JRE_INSTANCE&)>& callback) const;

    // True unless a runtime has the latest published version.
    bool isOutdated() const { return outdated; }
    // "1.<major>.0_<update>"; "" when the page gave no usable link; "--" when
    // the vendor's site could not be read.
    std::wstring getLatestVersion() const { return latestVersion; }
    // The newest offline installer's https URL; "" when not found.
    std::wstring getDownloadUrl() const { return downloadUrl; }

private:
    void add(JRE_INSTANCE instance);

    bool outdated = true;
    std::wstring latestVersion;
    std::wstring downloadUrl;
    std::vector<JRE_INSTANCE> instances;
    std::unordered_set<std::wstring> paths;
    // Kept as the caller gave it: the detector writes nothing here itself (a
    // site it cannot read goes to the program's log).
    [[maybe_unused]] std::ostream& log;
};

// The vendor's site in force: VELKO_JAVA_VENDOR_URL when set and not empty,
// else the built-in https address; without a trailing slash. Read at every
// call.
std::wstring javaVendorUrl();

// The vendor's home page as its uninstall entries name it in "Contact":
// "http://" and the host (with its port, if any) of javaVendorUrl(), without
// a path, whatever scheme the site itself is reached by.
std::wstring javaVendorHomePage();

// The direct URL of the newest Windows offline installer: the link of the
// vendor's manual-download page, resolved, whose redirect target it returns.
// "" when the page has no such link, the link is not https, the link answers
// without a redirect, or the target is not https. Throws
// net::HostNotFoundException when the vendor's site cannot be read (the page
// redirecting to a URL with user information among those), and when it is
// not an https address: a page fetched without a verified connection is not
// read at all.
std::wstring findLatestJreDownloadUrl();

// "1.8.0_71" for an installer URL containing "jre-8u71-"; "" otherwise.
std::wstring jreVersionFromUrl(const std::wstring& url);

// The link of the first line of a download page that mentions the Windows
// offline installer, as written in the page; nothing when there is none.
// Reads at most maxVendorPageSize bytes.
std::optional<std::string> findOfflineInstallerLink(std::istream& page);

// The download page is a few hundred kilobytes; reading stops beyond this.
constexpr std::size_t maxVendorPageSize = 4 * 1024 * 1024;

}  // namespace velko::detection
